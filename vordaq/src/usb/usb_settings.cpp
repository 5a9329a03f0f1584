/*
 * Turns the USB settings into typed values. The vendor ID text is split at commas, and each item
 * is trimmed and checked before it counts. One bad item voids the whole list, and the parser only
 * returns the reason; the environment reader reports it.
 */
#include "usb_settings.h"

#include "env_setting.h"
#include "printable.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>

namespace vordaq::usb {

namespace {

std::string_view trim(std::string_view s) {
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!s.empty() && blank(s.front())) {
        s.remove_prefix(1);
    }
    while (!s.empty() && blank(s.back())) {
        s.remove_suffix(1);
    }
    return s;
}

} // namespace

VendorIdList parseVendorIds(std::string_view text) {
    VendorIdList list;
    if (trim(text).empty()) {
        list.error = "no vendor ID given";
        return list;
    }
    // Collected apart from the result, so an error return leaves list.ids empty even after good
    // items.
    std::vector<std::uint16_t> ids;
    while (true) {
        const std::size_t comma = text.find(',');
        const std::string_view item = trim(text.substr(0, comma));
        std::string_view digits = item;
        // from_chars takes no 0x prefix in base 16. A bare "0x" keeps its prefix and fails below,
        // where parsing stops at the x.
        if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
            digits.remove_prefix(2);
        }
        unsigned value = 0;
        const auto [ptr, ec] =
            std::from_chars(digits.data(), digits.data() + digits.size(), value, 16);
        // Four digits at most keep the value within 0xFFFF, so the cast below loses nothing. The
        // ptr check rejects trailing characters, as in "12g4".
        if (digits.empty() || digits.size() > 4 || ec != std::errc{} ||
            ptr != digits.data() + digits.size()) {
            list.error = "\"" + board::Printable(item) + "\" is not a hexadecimal vendor ID";
            return list;
        }
        if (std::find(ids.begin(), ids.end(), value) == ids.end()) {
            ids.push_back(static_cast<std::uint16_t>(value));
        }
        if (comma == std::string_view::npos) {
            break;
        }
        // After a trailing comma the text is empty, and the next round rejects it.
        text.remove_prefix(comma + 1);
    }
    list.ids = std::move(ids);
    return list;
}

std::optional<std::vector<std::uint16_t>> vendorIds() {
    const char* value = std::getenv("VORDAQ_USB_VID");
    if (value == nullptr || trim(value).empty()) {
        return std::nullopt;
    }
    VendorIdList list = parseVendorIds(value);
    if (!list.error.empty()) {
        reportOnce(std::string("VORDAQ_USB_VID=") + value,
                   "VORDAQ_USB_VID=\"" + board::Printable(value) + "\" is not valid (" +
                       list.error + "); no USB boards are looked for");
    }
    // After an error this is an empty list, not nullopt, so callers can tell invalid from unset.
    return std::move(list.ids);
}

std::chrono::milliseconds transferTimeout() {
    return millisecondsSetting("VORDAQ_USB_TIMEOUT_MS", 1, DefaultTimeoutMs);
}

} // namespace vordaq::usb
