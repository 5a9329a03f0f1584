// The library's C entry points: argument checks, backend choice and device
// index resolution. Nothing here knows how a backend reaches its boards, and
// no exception leaves these functions.
#include "backend.h"
#include "printable.h"
#include "vordaq/vordaq.h"

#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace {

constexpr int Slots = 8;
constexpr std::uint32_t SlotMask = (1u << Slots) - 1;
constexpr std::uint32_t MaxTransfer = 4096;
constexpr std::uint32_t ConfigLength = 21;

std::unique_ptr<vordaq::Backend> chooseBackend() {
    const char* value = std::getenv("VORDAQ_BACKEND");
    const std::string_view name = value ? value : "usb";
    if (name == "sim") {
        return vordaq::makeSimBackend();
    }
    if (name == "usb") {
        return vordaq::makeUsbBackend();
    }
    std::fprintf(stderr,
                 "vordaq: VORDAQ_BACKEND=\"%s\" is neither \"sim\" nor \"usb\"; "
                 "no devices are available\n",
                 board::Printable(value).c_str());
    return vordaq::makeNullBackend();
}

// The backend lives until the process ends and is never destroyed: exit()
// may come from any thread, even from inside a call that holds a backend's
// lock (a library that gives up, a signal), and tearing down there could
// block or crash. The system closes the devices.
vordaq::Backend& backend() {
    static vordaq::Backend* const instance = chooseBackend().release();
    return *instance;
}

// Maps a device index to a slot among the boards of mask, or returns the
// error for it.
std::uint32_t resolveIn(std::uint32_t mask, std::int32_t index, int& slot) {
    mask &= SlotMask;
    if (index == DeviceIndexOnly) {
        const int present = std::popcount(mask);
        if (present == 0) {
            return VORDAQ_ERR_NO_ONLY_DEVICE;
        }
        if (present > 1) {
            return VORDAQ_ERR_SEVERAL_DEVICES;
        }
        slot = std::countr_zero(mask);
        return VORDAQ_OK;
    }
    if (((mask >> index) & 1u) == 0) {
        return backend().absentError(index);
    }
    slot = index;
    return VORDAQ_OK;
}

// Maps a device index to a backend slot, or returns the error for it. A
// present board is found without a scan; an index that finds no board (or
// not exactly one, for DeviceIndexOnly) asks the backend to look again, as
// its board may have come back since the last scan.
std::uint32_t resolve(std::int32_t index, int& slot) {
    if (index != DeviceIndexOnly && (index < 0 || index >= Slots)) {
        return VORDAQ_ERR_NO_DEVICE;
    }
    if (resolveIn(backend().present(), index, slot) == VORDAQ_OK) {
        return VORDAQ_OK;
    }
    return resolveIn(backend().presentAfterMiss(), index, slot);
}

// Runs body(slot) for a resolved index; any exception becomes an error number.
template <class Body> std::uint32_t withDevice(std::int32_t index, Body&& body) noexcept {
    try {
        int slot = 0;
        if (const std::uint32_t error = resolve(index, slot); error != VORDAQ_OK) {
            return error;
        }
        return body(slot);
    } catch (...) {
        return VORDAQ_ERR_INTERNAL;
    }
}

} // namespace

std::mutex& vordaq::testing::tableLock() {
    return backend().tableLock();
}

extern "C" {

uint32_t GetDevices(void) {
    try {
        return backend().scan() & SlotMask;
    } catch (...) {
        return 0;
    }
}

uint32_t QueryDeviceInfo(int32_t index, uint32_t* productId, uint32_t* nameLength, char* name,
                         void* /*reserved1*/, void* /*reserved2*/) {
    if (name != nullptr && nameLength == nullptr) {
        return VORDAQ_ERR_NULL_POINTER;
    }
    // The name's length is reported on success only; any failure reports 0.
    const std::size_t capacity = nameLength != nullptr ? *nameLength : 0;
    if (nameLength != nullptr) {
        *nameLength = 0;
    }
    return withDevice(index, [&](int slot) {
        vordaq::DeviceInfo info;
        if (const std::uint32_t error = backend().queryInfo(slot, info); error != VORDAQ_OK) {
            return error;
        }
        if (productId != nullptr) {
            *productId = info.productId;
        }
        if (nameLength != nullptr) {
            const std::size_t copied = std::min(info.name.size(), capacity);
            if (name != nullptr) {
                std::memcpy(name, info.name.data(), copied);
                if (copied < capacity) {
                    name[copied] = '\0';
                }
            }
            *nameLength = static_cast<std::uint32_t>(copied);
        }
        return static_cast<std::uint32_t>(VORDAQ_OK);
    });
}

uint32_t GenericVendorWrite(int32_t index, uint8_t request, uint16_t value, uint16_t wIndex,
                            uint32_t length, const uint8_t* data) {
    if (length > MaxTransfer) {
        return VORDAQ_ERR_BAD_ARGUMENT;
    }
    if (length > 0 && data == nullptr) {
        return VORDAQ_ERR_NULL_POINTER;
    }
    return withDevice(index, [&](int slot) {
        return backend().vendorWrite(slot, request, value, wIndex,
                                     std::span<const std::uint8_t>(data, length));
    });
}

uint32_t GenericVendorRead(int32_t index, uint8_t request, uint16_t value, uint16_t wIndex,
                           uint32_t* length, uint8_t* buffer) {
    if (length == nullptr) {
        return VORDAQ_ERR_NULL_POINTER;
    }
    // Every failure reports 0 bytes received, an argument error included.
    const std::uint32_t wanted = *length;
    *length = 0;
    if (wanted > MaxTransfer) {
        return VORDAQ_ERR_BAD_ARGUMENT;
    }
    if (wanted > 0 && buffer == nullptr) {
        return VORDAQ_ERR_NULL_POINTER;
    }
    return withDevice(index, [&](int slot) {
        std::uint32_t received = 0;
        const std::uint32_t result = backend().vendorRead(
            slot, request, value, wIndex, std::span<std::uint8_t>(buffer, wanted), received);
        *length = result == VORDAQ_OK ? std::min(received, wanted) : 0;
        return result;
    });
}

uint32_t ADC_SetConfig(int32_t index, const uint8_t* block, uint32_t* length) {
    if (length == nullptr) {
        return VORDAQ_ERR_NULL_POINTER;
    }
    // The length reports the bytes taken: all 21 on success, none on any failure.
    const std::uint32_t given = *length;
    *length = 0;
    if (block == nullptr) {
        return VORDAQ_ERR_NULL_POINTER;
    }
    if (given != ConfigLength) {
        return VORDAQ_ERR_CONFIG_LENGTH;
    }
    const std::uint32_t result = withDevice(index, [&](int slot) {
        return backend().setConfig(slot, std::span<const std::uint8_t>(block, ConfigLength));
    });
    if (result == VORDAQ_OK) {
        *length = ConfigLength;
    }
    return result;
}

uint32_t ADC_QueryCal(int32_t index) {
    return withDevice(index, [&](int slot) { return backend().queryCal(slot); });
}

uint32_t ADC_SetCal(int32_t index, const char* source) {
    if (source == nullptr) {
        return VORDAQ_ERR_NULL_POINTER;
    }
    return withDevice(index, [&](int slot) { return backend().setCal(slot, source); });
}

} // extern "C"
