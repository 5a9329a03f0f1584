// The simulated board's timing and fault settings, read from the
// environment each time they are used, so a host can change them at run time.
#pragma once

#include <chrono>

namespace vordaq::sim {

enum class CalFault { None, Timeout, Bug };

// VORDAQ_SIM_CAL_MS: how long the frequency calibration blocks (default 2500).
std::chrono::milliseconds frequencyCalDuration();
// VORDAQ_SIM_AUTOCAL_MS: how long ":AUTO:" blocks (default 1500).
std::chrono::milliseconds autoCalDuration();
// VORDAQ_SIM_CAL_FAULT: "timeout" or "bug" make the frequency calibration fail.
CalFault frequencyCalFault();

} // namespace vordaq::sim
