// The names and texts of the library's result numbers: the one table that
// every program (the command-line client, the Python package, the docs'
// check) reads them from.
#include "vordaq/vordaq.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace {

// Both pointers refer to string literals, so what the lookups hand to C callers stays valid until
// the process ends and must never be freed or written to.
struct ErrorEntry {
    // Read only by the compile-time check; the lookups go by position and never compare it.
    std::uint32_t number;
    const char* name;
    const char* text;
};

// The name is the macro's own spelling, so the two cannot differ.
#define VORDAQ_ERROR_ENTRY(macro, text)                                                            \
    ErrorEntry {                                                                                   \
        macro, #macro, text                                                                        \
    }

// The element type and the count are deduced from the initialisers, so a new entry also widens the
// bound tested in find, with no count to update. A new result number goes at the end, with the
// next free value.
constexpr std::array Errors{
    VORDAQ_ERROR_ENTRY(VORDAQ_OK, "success"),
    VORDAQ_ERROR_ENTRY(VORDAQ_ERR_NO_DEVICE,
                       "no device at that index, and none has been there (USB)"),
    VORDAQ_ERROR_ENTRY(VORDAQ_ERR_NO_ONLY_DEVICE, "index -3, but no device is present"),
    VORDAQ_ERROR_ENTRY(VORDAQ_ERR_SEVERAL_DEVICES, "index -3, but more than one device is present"),
    VORDAQ_ERROR_ENTRY(VORDAQ_ERR_NULL_POINTER, "a pointer the call needs is null"),
    VORDAQ_ERROR_ENTRY(VORDAQ_ERR_BAD_ARGUMENT,
                       "an argument is out of range (a transfer over 4096 bytes)"),
    VORDAQ_ERROR_ENTRY(VORDAQ_ERR_NOT_SUPPORTED, "the backend or board does not support the call"),
    VORDAQ_ERROR_ENTRY(VORDAQ_ERR_REFUSED, "the board refused the transfer (a USB stall)"),
    VORDAQ_ERROR_ENTRY(VORDAQ_ERR_TIMEOUT, "the transfer did not complete in time"),
    VORDAQ_ERROR_ENTRY(VORDAQ_ERR_CONFIG_LENGTH, "ADC_SetConfig: length is not 21"),
    VORDAQ_ERROR_ENTRY(VORDAQ_ERR_CONFIG_VALUE,
                       "ADC_SetConfig: a byte holds a value the board rejects"),
    VORDAQ_ERROR_ENTRY(VORDAQ_ERR_CAL_NOT_FOUND, "calibration file does not exist"),
    VORDAQ_ERROR_ENTRY(VORDAQ_ERR_CAL_IS_DIRECTORY, "the path is a directory"),
    VORDAQ_ERROR_ENTRY(VORDAQ_ERR_CAL_NOT_REGULAR, "the path is a device, FIFO or socket"),
    VORDAQ_ERROR_ENTRY(VORDAQ_ERR_CAL_UNREADABLE, "the file cannot be opened or read"),
    VORDAQ_ERROR_ENTRY(VORDAQ_ERR_CAL_TOO_LARGE, "the file is over 64 KiB"),
    VORDAQ_ERROR_ENTRY(VORDAQ_ERR_CAL_EMPTY, "the file holds no calibration lines"),
    VORDAQ_ERROR_ENTRY(VORDAQ_ERR_CAL_BINARY, "the file holds bytes that are not text"),
    VORDAQ_ERROR_ENTRY(VORDAQ_ERR_CAL_MALFORMED, "the file is not in the calibration format"),
    VORDAQ_ERROR_ENTRY(VORDAQ_ERR_CAL_OUT_OF_RANGE, "a channel, gain or offset is out of range"),
    VORDAQ_ERROR_ENTRY(VORDAQ_ERR_INTERNAL, "an unexpected failure inside the library"),
    VORDAQ_ERROR_ENTRY(VORDAQ_ERR_ACCESS_DENIED,
                       "USB: no permission on the device node (install the udev rule)"),
    VORDAQ_ERROR_ENTRY(VORDAQ_ERR_BUSY, "USB: the device is busy"),
    VORDAQ_ERROR_ENTRY(VORDAQ_ERR_DISCONNECTED,
                       "USB: the board was unplugged; its index waits for it at its place"),
    VORDAQ_ERROR_ENTRY(VORDAQ_ERR_OVERFLOW, "USB: the device sent more than was asked for"),
    VORDAQ_ERROR_ENTRY(VORDAQ_ERR_USB_IO,
                       "USB: the transfer failed on the bus, or a write was cut short"),
    VORDAQ_ERROR_ENTRY(VORDAQ_ERR_USB_NOT_FOUND, "USB: libusb could not find what the call needed"),
    VORDAQ_ERROR_ENTRY(VORDAQ_ERR_INTERRUPTED, "USB: the call was interrupted"),
    VORDAQ_ERROR_ENTRY(VORDAQ_ERR_USB_OTHER, "USB: any other libusb failure"),
    VORDAQ_ERROR_ENTRY(VORDAQ_ERR_CAL_CHANGED,
                       "the file changed while it was read (rename a new file into place)"),
};

#undef VORDAQ_ERROR_ENTRY

// The table is indexed by number: entry i must be number i.
constexpr bool indexedByNumber() {
    for (std::size_t i = 0; i < Errors.size(); ++i) {
        // One comparison catches swaps, gaps and duplicates alike. Numbers 0, 1, 3 fail at i = 2
        // because 3 is not 2, and 0, 1, 1 fail there too.
        if (Errors[i].number != i) {
            return false;
        }
    }
    return true;
}
// Without this check a misplaced entry would still compile, and find would return another error's
// name and text for a perfectly valid number.
static_assert(indexedByNumber(), "the error table must list the numbers 0, 1, 2, ... in order");

// Returns a pointer into the constant table, or null for a number past its end, so each caller has
// to test the result before using it.
const ErrorEntry* find(std::uint32_t result) {
    // The number is unsigned, so the upper bound is the only one needed. With the 30 entries
    // above, 29 gives the last one and 30 gives null; a negative value converted by a C caller
    // arrives as a huge number and gives null too.
    return result < Errors.size() ? &Errors[result] : nullptr;
}

} // namespace

extern "C" {

// Never returns null, so a caller can print the result directly. It reads constant data only and
// needs no lock.
const char* VordaqErrorName(uint32_t result) {
    const ErrorEntry* entry = find(result);
    // This fallback is not the name of a table entry, so a caller can tell an unknown number from
    // a listed one.
    return entry ? entry->name : "VORDAQ_ERR_UNKNOWN";
}

// Uses the same lookup as VordaqErrorName, so a number unknown to one is unknown to the other.
const char* VordaqErrorText(uint32_t result) {
    const ErrorEntry* entry = find(result);
    return entry ? entry->text : "unknown error number";
}

} // extern "C"
