// The library's two list settings on any text: the simulated board set
// (VORDAQ_SIM_BOARDS) and the USB vendor IDs (VORDAQ_USB_VID). Neither parser
// may crash, and what either accepts must be within its documented limits.
#include "board_set.h"
#include "usb_settings.h"

#include <cstdint>
#include <cstdlib>
#include <set>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    const vordaq::sim::BoardSetResult boards = vordaq::sim::parseBoardSet(text);
    if (boards.ok) {
        std::set<int> indices;
        for (const auto& b : boards.boards) {
            if (b.index < 0 || b.index >= vordaq::sim::MaxBoards || b.productId > 0xFFFF ||
                !indices.insert(b.index).second) {
                std::abort();
            }
        }
    } else if (boards.error.empty() || !boards.boards.empty()) {
        std::abort();
    }

    const vordaq::usb::VendorIdList vendors = vordaq::usb::parseVendorIds(text);
    if (vendors.ids.empty() == vendors.error.empty()) {
        std::abort();
    }
    return 0;
}
