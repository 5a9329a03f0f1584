#include "usb_errors.h"

#include "vordaq/vordaq.h"

#include <libusb.h>

namespace vordaq::usb {

namespace {

struct Mapping {
    int libusb;
    std::uint32_t result;
};

// Every libusb error code and the library number it becomes. Codes whose
// meaning the library already has a number for share it; the others have
// their own number, so a user can always tell a permission problem from an
// unplugged cable.
constexpr Mapping Table[] = {
    {LIBUSB_ERROR_IO, VORDAQ_ERR_USB_IO},
    {LIBUSB_ERROR_INVALID_PARAM, VORDAQ_ERR_BAD_ARGUMENT},
    {LIBUSB_ERROR_ACCESS, VORDAQ_ERR_ACCESS_DENIED},
    {LIBUSB_ERROR_NO_DEVICE, VORDAQ_ERR_DISCONNECTED},
    {LIBUSB_ERROR_NOT_FOUND, VORDAQ_ERR_USB_NOT_FOUND},
    {LIBUSB_ERROR_BUSY, VORDAQ_ERR_BUSY},
    {LIBUSB_ERROR_TIMEOUT, VORDAQ_ERR_TIMEOUT},
    {LIBUSB_ERROR_OVERFLOW, VORDAQ_ERR_OVERFLOW},
    {LIBUSB_ERROR_PIPE, VORDAQ_ERR_REFUSED},
    {LIBUSB_ERROR_INTERRUPTED, VORDAQ_ERR_INTERRUPTED},
    {LIBUSB_ERROR_NO_MEM, VORDAQ_ERR_INTERNAL},
    {LIBUSB_ERROR_NOT_SUPPORTED, VORDAQ_ERR_NOT_SUPPORTED},
    {LIBUSB_ERROR_OTHER, VORDAQ_ERR_USB_OTHER},
};

} // namespace

std::uint32_t resultFromLibusb(int code) {
    for (const Mapping& m : Table) {
        if (m.libusb == code) {
            return m.result;
        }
    }
    return VORDAQ_ERR_USB_OTHER;
}

} // namespace vordaq::usb
