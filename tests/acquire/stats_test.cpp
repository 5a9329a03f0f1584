// Per-channel statistics against sequences worked out by hand.
#include "stats.h"

#include "board_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <string>
#include <vector>

namespace {

using acquire::ChannelStatistics;
using acquire::ChannelSums;

struct Sequence {
    const char* name;
    std::vector<std::pair<std::uint16_t, int>> runs; // count, how many times
    double mean_count;
    double noise_lsb;
    double pp_lsb;
    double effective_bits;
    double noise_free_bits;
};

void PrintTo(const Sequence& s, std::ostream* os) {
    *os << s.name;
}

class HandWorked : public ::testing::TestWithParam<Sequence> {};

TEST_P(HandWorked, GivesTheFiguresWorkedOut) {
    const Sequence& q = GetParam();
    ChannelSums sums;
    std::uint64_t n = 0;
    std::uint16_t lo = 0xFFFF;
    std::uint16_t hi = 0;
    for (const auto& [count, times] : q.runs) {
        for (int i = 0; i < times; ++i) {
            sums.add(count);
        }
        n += static_cast<std::uint64_t>(times);
        lo = std::min(lo, count);
        hi = std::max(hi, count);
    }
    const ChannelStatistics s = sums.summarize();
    EXPECT_EQ(s.count, n);
    EXPECT_DOUBLE_EQ(s.mean_count, q.mean_count);
    EXPECT_DOUBLE_EQ(s.noise_lsb, q.noise_lsb);
    EXPECT_EQ(s.pp_lsb, q.pp_lsb);
    EXPECT_NEAR(s.effective_bits, q.effective_bits, 1e-12);
    EXPECT_NEAR(s.noise_free_bits, q.noise_free_bits, 1e-12);
    // Volts as the client gives them: the extremes are the counts' volts, the
    // mean and the spreads scale by 10 V per 65536 counts.
    EXPECT_EQ(s.min_v, board::CountToVolts(lo));
    EXPECT_EQ(s.max_v, board::CountToVolts(hi));
    EXPECT_EQ(s.pp_v, s.max_v - s.min_v);
    EXPECT_DOUBLE_EQ(s.mean_v, (q.mean_count - 32768) * 5 / 32768);
    EXPECT_DOUBLE_EQ(s.noise_v, q.noise_lsb * 10 / 65536);
}

INSTANTIATE_TEST_SUITE_P(
    Sequences, HandWorked,
    ::testing::Values(
        // No noise and no span: full resolution on both counts.
        Sequence{"Constant", {{0x8123, 50}}, 0x8123, 0, 0, 16, 16},
        // Two levels one count apart each side of the mean: noise 1 LSB.
        Sequence{"TwoLevels", {{32768, 10}, {32770, 10}}, 32769, 1, 2, 16, 15},
        // 99 at 32768 and one 100 counts up: mean 32769, variance
        // (99 * 1 + 99^2) / 100 = 99.
        Sequence{"OneOutlier",
                 {{32768, 99}, {32868, 1}},
                 32769,
                 std::sqrt(99.0),
                 100,
                 16 - std::log2(std::sqrt(99.0)),
                 16 - std::log2(100.0)},
        // Half below one count of noise: the bits stay at 16.
        Sequence{
            "NoiseBelowOneCount", {{1000, 3}, {1001, 1}}, 1000.25, std::sqrt(3.0) / 4, 1, 16, 16},
        // The whole range: 0 and 65535 half each.
        Sequence{"FullScale",
                 {{0, 5}, {65535, 5}},
                 32767.5,
                 32767.5,
                 65535,
                 16 - std::log2(32767.5),
                 16 - std::log2(65535.0)}),
    [](const auto& test) { return std::string(test.param.name); });

// A long run of one count has a noise of exactly 0 (a method that subtracts
// large floating-point sums would leave a residue), and one step away from
// it is seen exactly.
TEST(Stats, ALongConstantRunHasNoNoiseAtAll) {
    ChannelSums sums;
    for (int i = 0; i < 3'000'000; ++i) {
        sums.add(0xFFFF);
    }
    EXPECT_EQ(sums.summarize().noise_lsb, 0.0);
    EXPECT_EQ(sums.summarize().mean_count, 65535.0);
    sums.add(0xFFFE);
    const double n = 3'000'001;
    EXPECT_DOUBLE_EQ(sums.summarize().noise_lsb, std::sqrt((n - 1) / (n * n)));
}

// What a sliding window takes out leaves the figures of what stays.
TEST(Stats, RemovingWhatWasAddedLeavesTheRest) {
    ChannelSums all;
    ChannelSums rest;
    for (const int c : {100, 40000, 7, 7, 12}) {
        all.add(static_cast<std::uint16_t>(c));
    }
    for (const int c : {7, 7, 12}) {
        rest.add(static_cast<std::uint16_t>(c));
    }
    all.remove(100);
    all.remove(40000);
    const ChannelStatistics a = all.summarize(7, 12);
    const ChannelStatistics b = rest.summarize();
    EXPECT_EQ(a.count, b.count);
    EXPECT_EQ(a.mean_count, b.mean_count);
    EXPECT_EQ(a.noise_lsb, b.noise_lsb);
    EXPECT_EQ(a.pp_lsb, b.pp_lsb);
}

TEST(Stats, NamesAreTheOnesEveryOutputUses) {
    std::string names;
    for (const auto& info : acquire::Statistics) {
        names += std::string(info.name) + " ";
        EXPECT_EQ(acquire::StatisticNamed(info.name), info.statistic);
        EXPECT_EQ(acquire::NameOf(info.statistic), info.name);
    }
    EXPECT_EQ(names, "count mean_count mean_v min_v max_v pp_v noise_v noise_lsb pp_lsb "
                     "effective_bits noise_free_bits ");
    EXPECT_EQ(acquire::StatisticNamed("noise"), std::nullopt);
    ChannelStatistics s;
    s.noise_lsb = 3.5;
    s.count = 12;
    EXPECT_EQ(acquire::ValueOf(s, acquire::Statistic::NoiseLsb), 3.5);
    EXPECT_EQ(acquire::ValueOf(s, acquire::Statistic::Count), 12.0);
}

// Figures for a person: decimals by unit, no sign on what rounds to 0.
TEST(Stats, RoundedTextByUnit) {
    using acquire::Statistic;
    ChannelStatistics s;
    s.count = 1000;
    s.mean_v = -0.00000015;
    s.min_v = -5;
    s.max_v = 4.999847412109375;
    s.noise_v = 0.000152587890625;
    s.noise_lsb = 1.0005;
    s.mean_count = 32767.9995;
    s.effective_bits = 15.994;
    const struct {
        Statistic statistic;
        const char* text;
    } cases[] = {
        {Statistic::Count, "1000"},          {Statistic::MeanV, "0.000000"},
        {Statistic::MinV, "-5.000000"},      {Statistic::MaxV, "4.999847"},
        {Statistic::NoiseV, "0.000153"},     {Statistic::NoiseLsb, "1.000"},
        {Statistic::MeanCount, "32768.000"}, {Statistic::EffectiveBits, "15.99"},
        {Statistic::PpV, "0.000000"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(acquire::RoundedText(s, c.statistic), c.text) << acquire::NameOf(c.statistic);
    }
}

TEST(Stats, AllSixteenChannelsOfARun) {
    acquire::RunStatistics run;
    std::array<std::uint16_t, c2::ChannelCount> counts{};
    for (std::uint16_t k = 0; k < 4; ++k) {
        for (std::size_t c = 0; c < counts.size(); ++c) {
            counts[c] = static_cast<std::uint16_t>(1000 * c + (k % 2) * 2);
        }
        run.add(counts);
    }
    const auto s = run.summarize();
    EXPECT_EQ(run.count(), 4u);
    for (std::size_t c = 0; c < counts.size(); ++c) {
        EXPECT_EQ(s[c].mean_count, 1000.0 * static_cast<double>(c) + 1) << c;
        EXPECT_EQ(s[c].noise_lsb, 1.0) << c;
    }
}

} // namespace
