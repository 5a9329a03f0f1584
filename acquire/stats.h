// Per-channel statistics of a run of snapshots, as a DC test of an A/D board
// takes them: mean, extremes, peak-to-peak span, RMS noise (the population
// standard deviation) in volts and in counts, and the effective and
// noise-free resolution in bits. The sums are kept exactly in integers, so
// the figures do not drift over a long run and a constant input has a noise
// of exactly 0; only the last step is done in double precision. One
// implementation for the client, the test plans, the calibration and the
// monitor.
#pragma once

#include "c2_transfers.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace acquire {

// The figures of one channel. Volts are the client's (board::CountToVolts).
struct ChannelStatistics {
    std::uint64_t count = 0; // snapshots used
    double mean_count = 0;
    double mean_v = 0;
    double min_v = 0;
    double max_v = 0;
    double pp_v = 0;            // max_v - min_v
    double noise_v = 0;         // population standard deviation, volts
    double noise_lsb = 0;       // the same in counts
    double pp_lsb = 0;          // max - min in counts
    double effective_bits = 0;  // 16 - log2(noise_lsb), at most 16
    double noise_free_bits = 0; // 16 - log2(pp_lsb), at most 16
};

// The statistics by the names that csv headers, json keys, plan limits and
// the Python package use, in the order every output lists them.
enum class Statistic {
    Count,
    MeanCount,
    MeanV,
    MinV,
    MaxV,
    PpV,
    NoiseV,
    NoiseLsb,
    PpLsb,
    EffectiveBits,
    NoiseFreeBits,
};

struct StatisticInfo {
    Statistic statistic;
    std::string_view name; // "mean_v"
    std::string_view unit; // "V", "LSB", "bits", or empty
};

inline constexpr std::array<StatisticInfo, 11> Statistics{{
    {Statistic::Count, "count", ""},
    {Statistic::MeanCount, "mean_count", "LSB"},
    {Statistic::MeanV, "mean_v", "V"},
    {Statistic::MinV, "min_v", "V"},
    {Statistic::MaxV, "max_v", "V"},
    {Statistic::PpV, "pp_v", "V"},
    {Statistic::NoiseV, "noise_v", "V"},
    {Statistic::NoiseLsb, "noise_lsb", "LSB"},
    {Statistic::PpLsb, "pp_lsb", "LSB"},
    {Statistic::EffectiveBits, "effective_bits", "bits"},
    {Statistic::NoiseFreeBits, "noise_free_bits", "bits"},
}};

// The statistic of that name, or none.
std::optional<Statistic> StatisticNamed(std::string_view name);
std::string_view NameOf(Statistic statistic);
// Its value (count as a double: exact up to 2^53 snapshots).
double ValueOf(const ChannelStatistics& s, Statistic statistic);
// Its value for a person, as a table on screen shows it: volts to the
// microvolt, counts to a thousandth, bits to a hundredth, the count whole; a
// figure that rounds to 0 has no sign (a mean of -0.0000001 V is 0.000000).
std::string RoundedText(const ChannelStatistics& s, Statistic statistic);
// A finite value with that many decimals, by the same rule, whatever the
// locale.
std::string RoundedText(double value, int decimals);

// The sums of one channel: exact for any run shorter than 2^47 snapshots.
// Values can be taken out again (for a sliding window), as long as they were
// added; extremes are the caller's when it does (see Summarize).
class ChannelSums {
public:
    void add(std::uint16_t count) {
        ++n_;
        sum_ += count;
        sumSquares_ += static_cast<std::uint64_t>(count) * count;
        min_ = count < min_ ? count : min_;
        max_ = count > max_ ? count : max_;
    }
    // Takes a value added before out of the sums (not out of the extremes).
    void remove(std::uint16_t count) {
        --n_;
        sum_ -= count;
        sumSquares_ -= static_cast<std::uint64_t>(count) * count;
    }
    std::uint64_t n() const { return n_; }
    std::uint16_t min() const { return min_; }
    std::uint16_t max() const { return max_; }
    // The figures with the extremes given (a sliding window keeps its own).
    ChannelStatistics summarize(std::uint16_t min, std::uint16_t max) const;
    // The figures with the extremes of everything added.
    ChannelStatistics summarize() const { return summarize(min_, max_); }

private:
    std::uint64_t n_ = 0;
    std::uint64_t sum_ = 0;
    // Up to 2^32 per snapshot: 2^47 snapshots before this overflows 2^79,
    // so the square sum is kept in 128 bits.
    __extension__ unsigned __int128 sumSquares_ = 0;
    std::uint16_t min_ = 0xFFFF;
    std::uint16_t max_ = 0;
};

// All 16 channels of a run.
class RunStatistics {
public:
    void add(std::span<const std::uint16_t, c2::ChannelCount> counts) {
        for (std::size_t c = 0; c < c2::ChannelCount; ++c) {
            channels_[c].add(counts[c]);
        }
    }
    void reset() { channels_ = {}; }
    std::uint64_t count() const { return channels_[0].n(); }
    const ChannelSums& channel(std::size_t c) const { return channels_[c]; }
    std::array<ChannelStatistics, c2::ChannelCount> summarize() const;

private:
    std::array<ChannelSums, c2::ChannelCount> channels_{};
};

} // namespace acquire
