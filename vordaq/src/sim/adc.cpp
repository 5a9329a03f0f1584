/*
 * Turns an input voltage into a 16-bit count in stages: scaling to the channel's range, averaged
 * noise, a fixed per-channel board error, then the calibration in force. A checked configuration
 * block supplies the range and averaging settings. Nothing here keeps state, so equal arguments
 * give equal counts and repeatable noise rests on the caller's snapshot number.
 */
#include "adc.h"

#include "vordaq/vordaq.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace vordaq::sim {

namespace {

constexpr double MidScale = 32768.0;
constexpr double NoisePeak = 16.0; // counts, for one sample

// splitmix64: a small, well-mixed hash for repeatable noise.
std::uint64_t mix(std::uint64_t x) {
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

// Mean of 2^exponent noise samples, each uniform in [-NoisePeak, NoisePeak].
double averagedNoise(int channel, std::uint32_t snapshot, std::uint8_t exponent) {
    const std::uint32_t samples = 1u << exponent;
    double sum = 0;
    for (std::uint32_t s = 0; s < samples; ++s) {
        // A checked exponent is at most 7, so s stays below 128 and fits the key's low 8 bits.
        // Channel takes the next 8 and snapshot the bits above, so no two samples share a key.
        const std::uint64_t key =
            (std::uint64_t{snapshot} << 16) | (static_cast<std::uint64_t>(channel) << 8) | s;
        const double unit = static_cast<double>(mix(key) >> 11) * 0x1.0p-53; // [0, 1)
        sum += (unit * 2.0 - 1.0) * NoisePeak;
    }
    return sum / samples;
}

} // namespace

std::uint32_t checkConfig(std::span<const std::uint8_t, ConfigLength> block) {
    for (int ch = 0; ch < Channels; ++ch) {
        if (block[static_cast<std::size_t>(ch)] > MaxRangeCode) {
            return VORDAQ_ERR_CONFIG_VALUE;
        }
    }
    if (block[17] > MaxAveragingExponent) {
        return VORDAQ_ERR_CONFIG_VALUE;
    }
    return VORDAQ_OK;
}

// Copies the codes unchecked, so the block must have passed checkConfig first.
AdcConfig configFromBlock(std::span<const std::uint8_t, ConfigLength> block) {
    AdcConfig config;
    std::copy(block.begin(), block.begin() + Channels, config.range.begin());
    config.averaging = block[17];
    config.loaded = true;
    std::copy(block.begin(), block.end(), config.block.begin());
    return config;
}

double boardGainError(int channel) {
    return 1.0 + 0.0025 * (channel - 7);
}
double boardOffsetError(int channel) {
    return 20.0 * (channel - 7);
}

Calibration automaticCalibration() {
    Calibration cal;
    cal.kind = CalKind::Automatic;
    for (int ch = 0; ch < Channels; ++ch) {
        const auto i = static_cast<std::size_t>(ch);
        // Inverts raw = g * x + o around mid-scale: x = raw / g - o / g, which is why the offset
        // is divided by the gain too.
        cal.gain[i] = 1.0 / boardGainError(ch);
        cal.offset[i] = -boardOffsetError(ch) / boardGainError(ch);
    }
    return cal;
}

double signalVolts(int channel, double t) {
    switch (channel) {
    case 0:
        return 0.0; // ground reference
    case 1:
        return 2.5; // positive reference
    case 2:
        return -4.0; // negative reference
    default: {
        // Channel 3 swings 1 V around -1.8 V every 4 s, channel 15 swings 2.2 V around 1.8 V every
        // 16 s.
        const double offset = 0.3 * (channel - 9);
        const double amplitude = 1.0 + 0.1 * (channel - 3);
        const double period = channel + 1.0; // seconds
        return offset + amplitude * std::sin(2.0 * std::numbers::pi * t / period);
    }
    }
}

std::uint16_t countOfVolts(int channel, double volts, std::uint32_t snapshot,
                           const AdcConfig& config, const Calibration& cal) {
    const auto i = static_cast<std::size_t>(channel);
    const double range = RangeVolts[config.range[i] & MaxRangeCode];
    // At code 0 (10 V), 2.5 V gives 32768 + 0.25 * 32768 = 40960 before noise.
    const double ideal =
        MidScale + volts / range * MidScale + averagedNoise(channel, snapshot, config.averaging);
    // Left unrounded and unclamped, so that calibration can still cancel the board error near the
    // ends of the range.
    const double raw =
        MidScale + boardGainError(channel) * (ideal - MidScale) + boardOffsetError(channel);
    const double corrected = MidScale + cal.gain[i] * (raw - MidScale) + cal.offset[i];
    // Positive full scale computes to 65536, one more than 16 bits hold, hence the clamp.
    return static_cast<std::uint16_t>(std::clamp(std::round(corrected), 0.0, 65535.0));
}

std::uint16_t sampleCount(int channel, double t, std::uint32_t snapshot, const AdcConfig& config,
                          const Calibration& cal) {
    return countOfVolts(channel, signalVolts(channel, t), snapshot, config, cal);
}

} // namespace vordaq::sim
