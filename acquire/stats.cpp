#include "stats.h"

#include "board_text.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace acquire {

namespace {

// Counts to volts is linear with an exact step (10 V over 65536 counts), so
// a mean or a spread in counts turns into volts exactly as a count does.
constexpr double VoltsPerCount = 10.0 / 65536;

double MeanToVolts(double meanCount) {
    return ((meanCount * 0x1p-16) * 2 - 1) * 5;
}

// 16 - log2(span in counts), at most 16: a span below one count is full
// resolution.
double BitsOf(double spanInCounts) {
    return spanInCounts < 1 ? 16.0 : std::min(16.0, 16.0 - std::log2(spanInCounts));
}

} // namespace

std::optional<Statistic> StatisticNamed(std::string_view name) {
    for (const StatisticInfo& info : Statistics) {
        if (info.name == name) {
            return info.statistic;
        }
    }
    return std::nullopt;
}

std::string_view NameOf(Statistic statistic) {
    return Statistics[static_cast<std::size_t>(statistic)].name;
}

double ValueOf(const ChannelStatistics& s, Statistic statistic) {
    switch (statistic) {
    case Statistic::Count:
        return static_cast<double>(s.count);
    case Statistic::MeanCount:
        return s.mean_count;
    case Statistic::MeanV:
        return s.mean_v;
    case Statistic::MinV:
        return s.min_v;
    case Statistic::MaxV:
        return s.max_v;
    case Statistic::PpV:
        return s.pp_v;
    case Statistic::NoiseV:
        return s.noise_v;
    case Statistic::NoiseLsb:
        return s.noise_lsb;
    case Statistic::PpLsb:
        return s.pp_lsb;
    case Statistic::EffectiveBits:
        return s.effective_bits;
    case Statistic::NoiseFreeBits:
        return s.noise_free_bits;
    }
    return 0;
}

std::string RoundedText(const ChannelStatistics& s, Statistic statistic) {
    if (statistic == Statistic::Count) {
        return std::to_string(s.count);
    }
    const std::string_view unit = Statistics[static_cast<std::size_t>(statistic)].unit;
    return RoundedText(ValueOf(s, statistic), unit == "V" ? 6 : unit == "LSB" ? 3 : 2);
}

std::string RoundedText(double value, int decimals) {
    // to_chars, not printf: the same point whatever the locale (the monitor's
    // Qt sets the user's).
    char buffer[400];
    const auto end =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals)
            .ptr;
    std::string text(buffer, end);
    if (text.starts_with('-') && text.find_first_not_of("-0.") == std::string::npos) {
        text.erase(0, 1);
    }
    return text;
}

ChannelStatistics ChannelSums::summarize(std::uint16_t min, std::uint16_t max) const {
    ChannelStatistics s;
    s.count = n_;
    if (n_ == 0) {
        return s;
    }
    const double n = static_cast<double>(n_);
    s.mean_count = static_cast<double>(sum_) / n;
    s.mean_v = MeanToVolts(s.mean_count);
    s.min_v = board::CountToVolts(min);
    s.max_v = board::CountToVolts(max);
    s.pp_v = s.max_v - s.min_v;
    // n * sum(x^2) - (sum x)^2 = n^2 * variance, exactly in integers: it is
    // never negative, and 0 for a constant input.
    __extension__ using Wide = unsigned __int128;
    const Wide scaled = static_cast<Wide>(n_) * sumSquares_ - static_cast<Wide>(sum_) * sum_;
    s.noise_lsb = std::sqrt(static_cast<double>(scaled) / (n * n));
    s.noise_v = s.noise_lsb * VoltsPerCount;
    s.pp_lsb = static_cast<double>(max - min);
    s.effective_bits = BitsOf(s.noise_lsb);
    s.noise_free_bits = BitsOf(s.pp_lsb);
    return s;
}

std::array<ChannelStatistics, c2::ChannelCount> RunStatistics::summarize() const {
    std::array<ChannelStatistics, c2::ChannelCount> out{};
    for (std::size_t c = 0; c < c2::ChannelCount; ++c) {
        out[c] = channels_[c].summarize();
    }
    return out;
}

} // namespace acquire
