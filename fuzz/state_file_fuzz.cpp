// The simulated boards' state-file parser on any bytes: it must never crash,
// what it accepts must hold only values a board can have, and the text
// formatState writes for it must read back as the same states.
#include "state_file.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

bool plausible(const vordaq::sim::BoardStates& states) {
    for (const auto& [index, s] : states) {
        if (index < 0 || index > 7 || s.phase < 0 || s.phase > 999 ||
            static_cast<unsigned>(s.calState) > 2 ||
            static_cast<unsigned>(s.calibration.kind) > 2) {
            return false;
        }
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const vordaq::sim::StateParse parsed = vordaq::sim::parseState(text);
    if (!parsed.ok) {
        if (parsed.error.empty() || !parsed.states.empty()) {
            std::abort();
        }
        return 0;
    }
    if (!plausible(parsed.states)) {
        std::abort();
    }
    const vordaq::sim::StateParse again =
        vordaq::sim::parseState(vordaq::sim::formatState(parsed.states));
    if (!again.ok || again.states != parsed.states) {
        std::abort();
    }
    return 0;
}
