// The board's custom vendor request 0xC2 and every transfer made with it.
// The tool sends these and the simulated board answers them: this table is
// the one description of the protocol that both sides use.
#pragma once

#include <cstdint>

namespace c2 {

// The vendor request code (decimal 194), in both directions.
inline constexpr std::uint8_t RequestC2 = 0xC2;

enum class Direction { HostToDevice, DeviceToHost };

struct Transfer {
    Direction direction;
    std::uint16_t value;
    std::uint16_t index;  // for W-PHASE only the lowest index; see PhaseIndex
    std::uint16_t length; // data stage length in bytes
};

// Switch PYX_ELM off / on. No data stage.
inline constexpr Transfer W_OFF{Direction::HostToDevice, 0, 0, 0};
inline constexpr Transfer W_ON{Direction::HostToDevice, 0, 1, 0};
// Set the phase: index = phase div 100 (0 to 9), one data byte = phase mod 100 (0 to 99).
// W-ON and W-PHASE with index 1 differ only in their length.
inline constexpr Transfer W_PHASE{Direction::HostToDevice, 0, 0, 1};
// Run the blocking frequency calibration; four bytes xx yy hh ll come back.
inline constexpr Transfer R_CAL{Direction::DeviceToHost, 0, 1, 4};
// Sixteen status bytes. Same value and index as R-AD: only the length tells them apart.
inline constexpr Transfer R_STATUS{Direction::DeviceToHost, 0, 0, 16};
// A/D snapshot: sixteen 16-bit counts, channel 0 first, low byte first.
inline constexpr Transfer R_AD{Direction::DeviceToHost, 0, 0, 32};

inline constexpr int PhaseMin = 0;
inline constexpr int PhaseMax = 999;
inline constexpr int PhaseIndexMax = PhaseMax / 100;
inline constexpr int PhaseDataMax = 99;

constexpr std::uint16_t PhaseIndex(int phase) {
    return static_cast<std::uint16_t>(phase / 100);
}
constexpr std::uint8_t PhaseData(int phase) {
    return static_cast<std::uint8_t>(phase % 100);
}

inline constexpr int ChannelCount = 16;
inline constexpr int StatusLength = R_STATUS.length;
inline constexpr int CalResultLength = R_CAL.length;

// R-CAL's divisor hh ll divides the board's clock to give PYX_ELM's tick rate.
inline constexpr std::uint32_t BoardClockHz = 12'000'000;
// The divisor that marks the firmware's known calibration fault (the "bug"
// condition): the calibration should be issued again.
inline constexpr std::uint16_t BugDivisor = 0x02FF;

} // namespace c2
