// The figures over a span of a source against acquire's statistics of the
// same counts taken directly: spans that hold nothing, one entry, all of
// them, some of them, and some across the ring's wrap; at once and in steps,
// also with snapshots coming into the ring between two steps.
#include "span_figures.h"
#include "trace_ring.h"

#include "stats.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace {

using monitor::Counts;
using monitor::SpanFigures;
using monitor::TraceRing;

Counts CountsOf(int k) {
    Counts counts{};
    for (std::size_t ch = 0; ch < counts.size(); ++ch) {
        counts[ch] = static_cast<std::uint16_t>((k * 7919 + static_cast<int>(ch) * 104729) % 65536);
    }
    return counts;
}

// Seconds of snapshot k: half a second apart, snapshots 9 and 10 at one
// time (the same tick), as a late batch can give them.
double SecondsOf(int k) {
    return 0.5 * (k == 10 ? 9 : k);
}

// A ring of 10 that took 14 snapshots: its storage wraps after its 6th entry
// (seconds 2.0 to 6.5, oldest first).
void Fill(TraceRing& ring, int snapshots) {
    ring.reset(10);
    for (int k = 0; k < snapshots; ++k) {
        ring.push(SecondsOf(k), CountsOf(k));
    }
}

// What acquire gives for the ring's entries in [from, to], taken one by one.
acquire::RunStatistics Direct(const TraceRing& ring, double from, double to) {
    acquire::RunStatistics statistics;
    for (std::size_t i = 0; i < ring.size(); ++i) {
        if (ring.at(i).seconds >= from && ring.at(i).seconds <= to) {
            statistics.add(ring.at(i).counts);
        }
    }
    return statistics;
}

void ExpectSame(const acquire::RunStatistics& expected, const SpanFigures& span,
                const std::string& where) {
    ASSERT_TRUE(span.done()) << where;
    ASSERT_EQ(span.count(), expected.count()) << where;
    for (std::size_t ch = 0; ch < c2::ChannelCount; ++ch) {
        const auto e = expected.channel(ch).summarize();
        const auto s = span.statistics().channel(ch).summarize();
        for (const auto& info : acquire::Statistics) {
            // The same integer sums: the same doubles, to the last bit.
            EXPECT_EQ(acquire::ValueOf(s, info.statistic), acquire::ValueOf(e, info.statistic))
                << where << " channel " << ch << " " << info.name;
        }
    }
}

struct Case {
    const char* name;
    double from;
    double to;
    std::uint64_t count; // the entries of the span
};

constexpr double Infinity = std::numeric_limits<double>::infinity();
const Case Cases[] = {
    {"before every entry", -5, 1.5, 0},
    {"after every entry", 7, 100, 0},
    {"between two entries", 3.1, 3.4, 0},
    {"the wrong way round", 5, 3, 0},
    {"one entry", 5.5, 5.5, 1},
    {"in a gap of a second", 5.0, 5.0, 0},
    {"the oldest entry alone", 2.0, 2.2, 1},
    {"the latest entry alone", 6.5, 6.5, 1},
    {"two entries of the same seconds", 4.5, 4.5, 2},
    {"every entry", -Infinity, Infinity, 10},
    {"every entry, ends on the first and last", 2.0, 6.5, 10},
    {"some in the middle", 3.0, 5.25, 5},
    // Entries 4 to 8 of the ring, its storage's end and start.
    {"across the wrap", 4.0, 6.0, 5},
};

TEST(SpanFigures, EqualsTheStatisticsOfTheSameCounts) {
    TraceRing ring;
    Fill(ring, 14);
    ASSERT_EQ(ring.parts().second.size(), 4u); // the storage has wrapped
    const monitor::TraceSource& source = ring;
    for (const Case& c : Cases) {
        const acquire::RunStatistics expected = Direct(ring, c.from, c.to);
        ASSERT_EQ(expected.count(), c.count) << c.name;
        SpanFigures span;
        span.compute(source, c.from, c.to);
        ExpectSame(expected, span, std::string(c.name) + ", at once");
        EXPECT_EQ(span.empty(), c.count == 0) << c.name;
        // In steps of one, two and three entries: the same figures.
        for (const std::size_t step : {1u, 2u, 3u}) {
            SpanFigures stepped;
            stepped.start(source, c.from, c.to);
            int steps = 0;
            while (!stepped.step(step)) {
                ASSERT_LT(++steps, 20) << c.name;
            }
            ExpectSame(expected, stepped,
                       std::string(c.name) + ", steps of " + std::to_string(step));
        }
    }
}

// Snapshots coming between two steps shift every index of the span and let
// the oldest go: the steps follow the span by its seconds, so none of its
// entries is taken twice or missed.
TEST(SpanFigures, StepsFollowTheSpanWhileTheRingMoves) {
    TraceRing ring;
    Fill(ring, 14);
    const monitor::TraceSource& source = ring;
    const double from = 4.0;
    const double to = 6.0;
    const acquire::RunStatistics expected = Direct(ring, from, to);
    SpanFigures span;
    span.start(source, from, to);
    int k = 14;
    while (!span.step(1)) {
        ring.push(SecondsOf(k), CountsOf(k));
        ++k;
    }
    EXPECT_GT(k, 16); // the ring moved by more than one entry meanwhile
    ExpectSame(expected, span, "while the ring moves");
    EXPECT_EQ(span.count(), 5u);
}

TEST(SpanFigures, AnEmptySourceAndClearGiveNoFigures) {
    TraceRing ring;
    ring.reset(10);
    const monitor::TraceSource& source = ring;
    SpanFigures span;
    span.compute(source, -Infinity, Infinity);
    EXPECT_TRUE(span.done());
    EXPECT_TRUE(span.empty());

    Fill(ring, 3);
    span.compute(source, 0, 10);
    EXPECT_EQ(span.count(), 3u);
    span.start(source, 0, 10);
    EXPECT_FALSE(span.done());
    span.clear();
    EXPECT_TRUE(span.done());
    EXPECT_TRUE(span.empty());
}

} // namespace
