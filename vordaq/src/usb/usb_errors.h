// The one place where libusb's error codes become the library's numbers.
#pragma once

#include <cstdint>

namespace vordaq::usb {

// The library error number for a libusb error code (a LIBUSB_ERROR_* value,
// or any other negative number). Codes libusb does not define map to
// VORDAQ_ERR_USB_OTHER.
std::uint32_t resultFromLibusb(int code);

} // namespace vordaq::usb
