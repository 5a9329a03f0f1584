// The calibration-file parser on any bytes: it must never crash, and what it
// accepts must hold only values inside the documented ranges.
#include "cal_file.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const vordaq::sim::CalFileResult result = vordaq::sim::parseCalibration(text);
    if (result.error == 0) {
        for (std::size_t ch = 0; ch < result.cal.gain.size(); ++ch) {
            const double gain = result.cal.gain[ch];
            const double offset = result.cal.offset[ch];
            if (!(gain >= vordaq::sim::MinCalGain && gain <= vordaq::sim::MaxCalGain) ||
                !(offset >= -vordaq::sim::MaxCalOffset && offset <= vordaq::sim::MaxCalOffset)) {
                std::abort();
            }
        }
    }
    return 0;
}
