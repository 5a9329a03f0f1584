/*
 * Maps environment text to values for the simulation and keeps nothing between calls.
 */
#include "settings.h"

#include "env_setting.h"

#include <cstdlib>
#include <string_view>

namespace vordaq::sim {

std::chrono::milliseconds frequencyCalDuration() {
    return millisecondsSetting("VORDAQ_SIM_CAL_MS", 0, 2500);
}

std::chrono::milliseconds autoCalDuration() {
    return millisecondsSetting("VORDAQ_SIM_AUTOCAL_MS", 0, 1500);
}

CalFault frequencyCalFault() {
    const char* value = std::getenv("VORDAQ_SIM_CAL_FAULT");
    // A variable that is set but empty counts as unset and gives no warning.
    if (value == nullptr || *value == '\0') {
        return CalFault::None;
    }
    const std::string_view v(value);
    if (v == "timeout") {
        return CalFault::Timeout;
    }
    if (v == "bug") {
        return CalFault::Bug;
    }
    // The match is exact: "Timeout" with a capital warns and counts as no fault.
    warnOnce("VORDAQ_SIM_CAL_FAULT", v, "no fault");
    return CalFault::None;
}

} // namespace vordaq::sim
