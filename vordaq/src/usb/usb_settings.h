// The USB backend's settings: which vendor IDs count as boards (when the
// udev rule's mark is not what finds them), and how long a control transfer
// may take.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vordaq::usb {

// Default time-out of one control transfer. The board's frequency
// calibration blocks for more than 2 seconds, so this leaves it room.
inline constexpr long DefaultTimeoutMs = 5000;

struct VendorIdList {
    std::vector<std::uint16_t> ids; // empty when the text is not valid
    std::string error;              // why it is not valid (the item escaped)
};

// Parses "VID[,VID...]": each VID is one to four hexadecimal digits, with an
// optional 0x prefix and blanks around it. Duplicates are kept once.
VendorIdList parseVendorIds(std::string_view text);

// VORDAQ_USB_VID, parsed. Unset or blank: nullopt, the boards are the
// devices the udev rule marks. Not valid: no vendor IDs, and one line on
// stderr saying why (once per distinct value).
std::optional<std::vector<std::uint16_t>> vendorIds();

// VORDAQ_USB_TIMEOUT_MS: 1 to 600000 ms, default DefaultTimeoutMs. Never 0,
// which libusb would take as no time-out at all.
std::chrono::milliseconds transferTimeout();

} // namespace vordaq::usb
