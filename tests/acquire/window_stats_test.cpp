// The sliding window's statistics against a recomputation from scratch: a
// window moving over random sequences of snapshots (fixed seeds), growing,
// shrinking, emptying and filling again, checked after its steps against
// the brute-force extremes, mean and noise of what it holds, and against
// ChannelSums of exactly those snapshots.
#include "window_stats.h"

#include "board_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace {

using acquire::ChannelStatistics;
using acquire::ChannelSums;
using acquire::WindowStatistics;
using Counts = std::array<std::uint16_t, c2::ChannelCount>;

// What the channels' values look like.
enum class Values {
    Uniform,   // anything from 0 to 65535
    Noise,     // a few counts of noise around a level of each channel's own
    RampUp,    // rising by channel + 1 counts a snapshot, wrapping at 65536
    RampDown,  // the same, falling
    Constant,  // one count per channel
    TwoLevels, // one of two counts, at random: many equal values
    Mixed,     // channel c of the kind c % 6 above
};

// How the window moves.
enum class Moves {
    Slide,       // fills up to its length, then one in and one out a step
    Breathe,     // at random: one in at the newest end, one out, one back in at the oldest
    EmptyRefill, // fills up, empties to nothing, grows back from the oldest end, empties
};

struct Case {
    const char* name;
    Values values;
    Moves moves;
    std::size_t length; // the window's length (Slide, EmptyRefill) or its most (Breathe)
    int steps;
    int checkEvery; // brute force after every this many steps
    unsigned seed;
};

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

class Generator {
public:
    Generator(Values values, unsigned seed) : values_(values), random_(seed) {}

    Counts next() {
        Counts counts{};
        for (std::size_t c = 0; c < counts.size(); ++c) {
            const Values kind = values_ == Values::Mixed ? static_cast<Values>(c % 6) : values_;
            counts[c] = value(kind, c);
        }
        ++i_;
        return counts;
    }

private:
    std::uint16_t value(Values kind, std::size_t c) {
        const auto step = static_cast<std::uint64_t>(c + 1);
        switch (kind) {
        case Values::Uniform:
            return static_cast<std::uint16_t>(
                std::uniform_int_distribution<int>(0, 0xFFFF)(random_));
        case Values::Noise: {
            const int level = 0x8000 + 100 * static_cast<int>(c);
            return static_cast<std::uint16_t>(level +
                                              std::uniform_int_distribution<int>(-4, 4)(random_));
        }
        case Values::RampUp:
            return static_cast<std::uint16_t>(i_ * step);
        case Values::RampDown:
            return static_cast<std::uint16_t>(0xFFFF - (i_ * step & 0xFFFF));
        case Values::Constant:
            return static_cast<std::uint16_t>(0x1234 + c);
        case Values::TwoLevels:
            return static_cast<std::uint16_t>(std::bernoulli_distribution(0.5)(random_) ? 7000
                                                                                        : 7003);
        case Values::Mixed:
            break;
        }
        return 0;
    }

    Values values_;
    std::mt19937 random_;
    std::uint64_t i_ = 0;
};

// The window as a range [lo, hi) of everything generated so far.
class Model {
public:
    Model(const Case& c) : generator_(c.values, c.seed) {}

    const Counts& pushNewest() {
        if (hi_ == history_.size()) {
            history_.push_back(generator_.next());
        }
        return history_[hi_++];
    }
    const Counts& popOldest() { return history_[lo_++]; }
    const Counts& pushOldest() { return history_[--lo_]; }
    std::size_t size() const { return hi_ - lo_; }
    bool canGrowBack() const { return lo_ > 0; }

    // What the window must give, worked out from its snapshots alone.
    void check(const WindowStatistics& window, const std::string& where) const {
        ASSERT_EQ(window.count(), size()) << where;
        ASSERT_EQ(window.empty(), size() == 0) << where;
        for (std::size_t c = 0; c < c2::ChannelCount; ++c) {
            const ChannelStatistics s = window.summarize(c);
            if (size() == 0) {
                const ChannelStatistics none;
                EXPECT_EQ(s.count, 0u) << where;
                EXPECT_EQ(s.mean_v, none.mean_v) << where;
                EXPECT_EQ(s.noise_v, none.noise_v) << where;
                continue;
            }
            ChannelSums sums;
            std::uint16_t lo = 0xFFFF;
            std::uint16_t hi = 0;
            long double total = 0;
            for (std::size_t i = lo_; i < hi_; ++i) {
                const std::uint16_t v = history_[i][c];
                sums.add(v);
                lo = std::min(lo, v);
                hi = std::max(hi, v);
                total += v;
            }
            const long double n = static_cast<long double>(size());
            const long double mean = total / n;
            long double squares = 0;
            for (std::size_t i = lo_; i < hi_; ++i) {
                const long double d = history_[i][c] - mean;
                squares += d * d;
            }
            const double noise = static_cast<double>(std::sqrt(squares / n));
            const std::string at = where + ", channel " + std::to_string(c);
            ASSERT_EQ(window.min(c), lo) << at;
            ASSERT_EQ(window.max(c), hi) << at;
            EXPECT_EQ(s.min_v, board::CountToVolts(lo)) << at;
            EXPECT_EQ(s.max_v, board::CountToVolts(hi)) << at;
            EXPECT_NEAR(s.mean_count, static_cast<double>(mean), 1e-9) << at;
            EXPECT_NEAR(s.mean_v, static_cast<double>((mean - 32768) * 5 / 32768), 1e-12) << at;
            EXPECT_NEAR(s.noise_lsb, noise, 1e-9 * std::max(1.0, noise)) << at;
            EXPECT_NEAR(s.noise_v, noise * 10 / 65536, 1e-12) << at;
            // Exactly what the figures of a run of the same snapshots are.
            const ChannelStatistics run = sums.summarize();
            EXPECT_EQ(s.count, run.count) << at;
            EXPECT_EQ(s.mean_count, run.mean_count) << at;
            EXPECT_EQ(s.mean_v, run.mean_v) << at;
            EXPECT_EQ(s.min_v, run.min_v) << at;
            EXPECT_EQ(s.max_v, run.max_v) << at;
            EXPECT_EQ(s.pp_v, run.pp_v) << at;
            EXPECT_EQ(s.noise_v, run.noise_v) << at;
            EXPECT_EQ(s.noise_lsb, run.noise_lsb) << at;
            EXPECT_EQ(s.pp_lsb, run.pp_lsb) << at;
            EXPECT_EQ(s.effective_bits, run.effective_bits) << at;
            EXPECT_EQ(s.noise_free_bits, run.noise_free_bits) << at;
        }
    }

private:
    Generator generator_;
    std::vector<Counts> history_;
    std::size_t lo_ = 0;
    std::size_t hi_ = 0;
};

class Sliding : public ::testing::TestWithParam<Case> {};

TEST_P(Sliding, GivesTheFiguresOfWhatItHolds) {
    const Case& q = GetParam();
    Model model(q);
    WindowStatistics window;
    window.reset();
    std::mt19937 moves(q.seed + 1);
    bool draining = false;
    bool growingBack = false;
    int emptied = 0;
    for (int step = 1; step <= q.steps; ++step) {
        switch (q.moves) {
        case Moves::Slide:
            window.pushNewest(model.pushNewest());
            if (model.size() > q.length) {
                window.popOldest(model.popOldest());
            }
            break;
        case Moves::Breathe: {
            const int roll = std::uniform_int_distribution<int>(0, 99)(moves);
            if (roll < 45 && model.size() < q.length) {
                window.pushNewest(model.pushNewest());
            } else if (roll < 85 && model.size() > 0) {
                window.popOldest(model.popOldest());
            } else if (model.canGrowBack() && model.size() < q.length) {
                window.pushOldest(model.pushOldest());
            }
            break;
        }
        case Moves::EmptyRefill:
            // Up to the length at the newest end, down to nothing, back up
            // from the oldest end into what it let go, down again.
            if (draining) {
                window.popOldest(model.popOldest());
                if (model.size() == 0) {
                    draining = false;
                    growingBack = !growingBack;
                    ++emptied;
                    model.check(window, "emptied");
                }
            } else if (growingBack && model.canGrowBack()) {
                window.pushOldest(model.pushOldest());
                draining = model.size() == q.length || !model.canGrowBack();
            } else {
                window.pushNewest(model.pushNewest());
                draining = model.size() == q.length;
            }
            break;
        }
        if (step % q.checkEvery == 0) {
            model.check(window, "step " + std::to_string(step));
            if (HasFatalFailure()) {
                return;
            }
        }
    }
    model.check(window, "the end");
    if (q.moves == Moves::EmptyRefill) {
        EXPECT_GE(emptied, 2);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Sequences, Sliding,
    ::testing::Values(
        Case{"UniformSlide", Values::Uniform, Moves::Slide, 50, 4000, 1, 11},
        Case{"NoiseSlide", Values::Noise, Moves::Slide, 200, 5000, 7, 12},
        Case{"RampUpSlide", Values::RampUp, Moves::Slide, 300, 5000, 13, 13},
        Case{"RampDownSlide", Values::RampDown, Moves::Slide, 300, 5000, 13, 14},
        Case{"ConstantSlide", Values::Constant, Moves::Slide, 100, 3000, 11, 15},
        Case{"TwoLevelsSlide", Values::TwoLevels, Moves::Slide, 64, 4000, 1, 16},
        Case{"MixedSlideOfOne", Values::Mixed, Moves::Slide, 1, 500, 1, 17},
        Case{"UniformBreathe", Values::Uniform, Moves::Breathe, 120, 20000, 3, 21},
        Case{"TwoLevelsBreathe", Values::TwoLevels, Moves::Breathe, 80, 20000, 3, 22},
        Case{"MixedBreathe", Values::Mixed, Moves::Breathe, 500, 30000, 17, 23},
        Case{"RampUpBreathe", Values::RampUp, Moves::Breathe, 400, 20000, 7, 24},
        Case{"UniformEmptyRefill", Values::Uniform, Moves::EmptyRefill, 40, 2000, 1, 31},
        Case{"TwoLevelsEmptyRefill", Values::TwoLevels, Moves::EmptyRefill, 40, 2000, 1, 32},
        Case{"MixedEmptyRefill", Values::Mixed, Moves::EmptyRefill, 300, 6000, 5, 33},
        // Longer than the 65 536 values a count has: a rising input fills a
        // queue with one entry per value, then falls back to the bottom.
        Case{"RampUpLongerThanTheCounts", Values::RampUp, Moves::Slide, 70'000, 200'000, 9'973, 41},
        Case{"RampDownLongerThanTheCounts", Values::RampDown, Moves::Slide, 70'000, 200'000, 9'973,
             42}),
    [](const auto& test) { return std::string(test.param.name); });

// A queue holds one entry per value of its extremes' run, never more: one
// for a constant input however long, 65 536 for a full rising ramp.
TEST(WindowStats, AQueueHoldsOneEntryPerValue) {
    acquire::ExtremeQueue<acquire::Below> low;
    low.reset();
    for (int i = 0; i < 100'000; ++i) {
        low.pushNewest(0x4000);
    }
    EXPECT_EQ(low.size(), 1u);
    EXPECT_EQ(low.extreme(), 0x4000);
    low.reset();
    for (int i = 0; i <= 0xFFFF; ++i) {
        low.pushNewest(static_cast<std::uint16_t>(i));
    }
    EXPECT_EQ(low.size(), 65'536u);
    EXPECT_EQ(low.extreme(), 0);
    // Each rise leaves as its snapshot does, the next value becoming the minimum.
    for (int i = 0; i < 0xFFFF; ++i) {
        low.popOldest(static_cast<std::uint16_t>(i));
        ASSERT_EQ(low.extreme(), i + 1);
    }
    EXPECT_EQ(low.size(), 1u);
    low.popOldest(0xFFFF);
    EXPECT_TRUE(low.empty());
}

TEST(WindowStats, ResetEmptiesIt) {
    WindowStatistics window;
    window.reset();
    Counts counts{};
    counts.fill(0xFFFF);
    window.pushNewest(counts);
    counts.fill(0);
    window.pushNewest(counts);
    EXPECT_EQ(window.count(), 2u);
    window.reset();
    EXPECT_TRUE(window.empty());
    EXPECT_EQ(window.summarize(3).count, 0u);
    counts.fill(0x8000);
    window.pushNewest(counts);
    const ChannelStatistics s = window.summarize(3);
    EXPECT_EQ(s.count, 1u);
    EXPECT_EQ(s.min_v, 0.0);
    EXPECT_EQ(s.max_v, 0.0);
    EXPECT_EQ(s.mean_v, 0.0);
    EXPECT_EQ(s.noise_v, 0.0);
}

} // namespace
