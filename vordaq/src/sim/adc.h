// The simulated board's A/D converter: the test signal of each channel (or
// the DC level of inputs.h in its place), the configuration block, the
// board's own gain and offset error, and the calibration applied to the
// counts.
#pragma once

#include "c2_transfers.h"

#include <array>
#include <cstdint>
#include <span>

namespace vordaq::sim {

inline constexpr int Channels = c2::ChannelCount;
inline constexpr std::size_t ConfigLength = 21;

// Input range codes of the configuration block's channel bytes (bits 0-1).
inline constexpr std::array<double, 4> RangeVolts{10.0, 1.25, 2.5, 5.0};
inline constexpr std::uint8_t MaxRangeCode = 3;
inline constexpr std::uint8_t MaxAveragingExponent = 7;

struct AdcConfig {
    std::array<std::uint8_t, Channels> range{}; // power-up: code 0, +-10 V
    std::uint8_t averaging = 0;                 // 2^averaging samples per count
    bool loaded = false;                        // set by a valid ADC_SetConfig
    std::array<std::uint8_t, ConfigLength> block{};

    bool operator==(const AdcConfig&) const = default;
};

// Checks a configuration block; 0 or VORDAQ_ERR_CONFIG_VALUE.
std::uint32_t checkConfig(std::span<const std::uint8_t, ConfigLength> block);
AdcConfig configFromBlock(std::span<const std::uint8_t, ConfigLength> block);

enum class CalKind : std::uint8_t { None = 0, Automatic = 1, File = 2 };

// Per channel: corrected = 32768 + gain * (raw - 32768) + offset, in counts.
struct Calibration {
    CalKind kind = CalKind::None;
    std::array<double, Channels> gain{1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
    std::array<double, Channels> offset{};

    bool operator==(const Calibration&) const = default;
};

// The board's uncalibrated error, which :AUTO: removes exactly.
double boardGainError(int channel);   // raw = 32768 + g * (ideal - 32768) + o
double boardOffsetError(int channel); // in counts
Calibration automaticCalibration();

// The test signal of a channel, in volts, t seconds after the board came up.
double signalVolts(int channel, double t);

// One A/D count of a channel with volts at its input: range, noise averaged
// over the configured samples, board error, calibration; clamped to 0..65535.
// snapshot numbers the snapshots so that the noise is repeatable.
std::uint16_t countOfVolts(int channel, double volts, std::uint32_t snapshot,
                           const AdcConfig& config, const Calibration& cal);

// The same for the channel's test signal at t.
std::uint16_t sampleCount(int channel, double t, std::uint32_t snapshot, const AdcConfig& config,
                          const Calibration& cal);

} // namespace vordaq::sim
