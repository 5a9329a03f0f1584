// The trigger rule against the case table the Python port reads too, and
// the captures over several boards.
#include "trigger.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <fstream>
#include <string>
#include <vector>

namespace {

using nlohmann::json;
using namespace std::chrono;

// Parses the table again on every call. If the path in VORDAQ_TRIGGER_CASES cannot be opened, the
// parser meets an empty input and throws, so the calling test fails instead of passing with no
// cases.
json TriggerCases() {
    std::ifstream in(VORDAQ_TRIGGER_CASES);
    return json::parse(in);
}

std::string EdgeName(acquire::Edge edge) {
    switch (edge) {
    case acquire::Edge::Rising:
        return "rising";
    case acquire::Edge::Falling:
        return "falling";
    case acquire::Edge::Either:
        break;
    }
    return "either";
}

// Maps -5 V to 0, 0 V to 32768 and 2.5 V to 49152, rounding to the nearest count. The input must
// stay just below 5 V: 5 V itself gives 65536, which wraps to 0 in 16 bits.
std::uint16_t CountOf(double volts) {
    return static_cast<std::uint16_t>(std::lround((volts / 5 + 1) * 32768));
}

TEST(Trigger, ParsesAsTheTableSays) {
    const json cases = TriggerCases();
    for (const json& c : cases.at("parse")) {
        const std::string text = c.at("text");
        std::string why;
        const auto t = acquire::ParseTrigger(text, why);
        // A null expectation means the text must be refused, and the refusal must also give a
        // reason.
        if (c.at("expect").is_null()) {
            EXPECT_FALSE(t) << text;
            EXPECT_FALSE(why.empty()) << text;
            continue;
        }
        // Stops the test here on a refusal, because the lines below dereference t.
        ASSERT_TRUE(t) << text << ": " << why;
        EXPECT_EQ(t->channel, c.at("expect").at("channel").get<int>()) << text;
        EXPECT_EQ(EdgeName(t->edge), c.at("expect").at("edge").get<std::string>()) << text;
        EXPECT_EQ(t->level, c.at("expect").at("level").get<double>()) << text;
        EXPECT_EQ(t->hysteresis, c.at("expect").at("hysteresis").get<double>()) << text;
    }
}

TEST(Trigger, CapturesAsTheTableSays) {
    const json cases = TriggerCases();
    for (const json& c : cases.at("captures")) {
        const std::string name = c.at("name");
        std::string why;
        const auto trigger = acquire::ParseTrigger(c.at("trigger").get<std::string>(), why);
        ASSERT_TRUE(trigger) << name;
        acquire::CaptureLimits limits;
        limits.pre = c.at("pre");
        // A null count or duration in the table leaves that limit as CaptureLimits sets it by
        // default.
        if (!c.at("count").is_null()) {
            limits.count = c.at("count").get<std::uint64_t>();
        }
        if (!c.at("duration_ns").is_null()) {
            limits.duration = nanoseconds(c.at("duration_ns").get<std::int64_t>());
        }
        limits.captures = c.at("captures");
        acquire::TriggeredCapture capture(*trigger, 0, limits);

        std::vector<std::vector<std::int64_t>> kept; // [tick, capture, elapsed in us]
        std::vector<std::int64_t> triggers;
        std::optional<std::int64_t> doneAt;
        const std::vector<double> volts = c.at("volts");
        for (std::size_t i = 0; i < volts.size(); ++i) {
            acquire::Record r;
            // One tick per millisecond, so a tick's index can later be recovered from its elapsed
            // time.
            r.elapsed = milliseconds(static_cast<std::int64_t>(i));
            r.counts[0] = CountOf(volts[i]);
            // A trigger shows as a rise in captures() across one offer, which dates it to tick i.
            const std::uint64_t before = capture.captures();
            (void)capture.offer(
                {&r, 1},
                [&](std::span<const acquire::Record> tick, std::uint64_t n) -> std::optional<int> {
                    // The tick's index from its elapsed time, relative to the trigger.
                    EXPECT_EQ(tick.size(), 1u);
                    // The tick's index stays -1 for now: the writer runs inside offer, before this
                    // tick's trigger is entered in triggers.
                    kept.push_back({-1, static_cast<std::int64_t>(n), tick[0].elapsed.count()});
                    return std::nullopt;
                });
            if (capture.captures() != before) {
                triggers.push_back(static_cast<std::int64_t>(i));
            }
            // Notes the first tick that ends in Done. The loop goes on offering after it, so a
            // tick kept too late would show up in the comparison below.
            if (!doneAt && capture.state() == acquire::TriggeredCapture::State::Done) {
                doneAt = static_cast<std::int64_t>(i);
            }
        }
        // Each kept tick's own index: its capture's trigger plus its elapsed.
        for (auto& k : kept) {
            // Capture numbers count from 1. Both bounds are asserted because the number indexes
            // triggers next.
            ASSERT_GE(k[1], 1) << name;
            ASSERT_LE(static_cast<std::size_t>(k[1]), triggers.size()) << name;
            // With a trigger at tick 5, an elapsed of -2000 us gives 5 - 2 = 3. Division truncates
            // towards zero, so the next line checks that no part of a millisecond was dropped.
            k[0] = triggers[static_cast<std::size_t>(k[1] - 1)] + k[2] / 1000;
            EXPECT_EQ(k[2] % 1000, 0) << name;
        }
        std::vector<std::vector<std::int64_t>> expected;
        for (const json& e : c.at("kept")) {
            expected.push_back({e.at(0).get<std::int64_t>(), e.at(1).get<std::int64_t>()});
        }
        std::vector<std::vector<std::int64_t>> got;
        for (const auto& k : kept) {
            got.push_back({k[0], k[1]});
        }
        EXPECT_EQ(got, expected) << name;
        EXPECT_EQ(triggers, c.at("triggers").get<std::vector<std::int64_t>>()) << name;
        if (c.at("done_at").is_null()) {
            EXPECT_FALSE(doneAt) << name;
        } else {
            EXPECT_EQ(doneAt, c.at("done_at").get<std::int64_t>()) << name;
        }
    }
}

// Several boards: the trigger is judged on one board's record, and every
// board's records of a kept tick are kept, relative to the trigger record.
TEST(Trigger, EveryBoardOfAKeptTickIsKept) {
    acquire::Trigger t;
    t.channel = 3;
    t.level = 1.25;
    acquire::CaptureLimits limits;
    limits.pre = 1;
    limits.count = 2;
    // The 1 is the judged record's position in the tick, not its device number, which is 2 here.
    acquire::TriggeredCapture capture(t, 1, limits);
    std::vector<std::vector<std::pair<int, std::int64_t>>> kept;
    const double board2[] = {0, 0, 2.5, 0};
    for (int i = 0; i < 4; ++i) {
        acquire::Record a, b;
        a.device = 0;
        b.device = 2;
        a.elapsed = milliseconds(10 * i);
        // The 300 us offset between the boards shows which record's time is taken as zero.
        b.elapsed = milliseconds(10 * i) + microseconds(300);
        a.counts[3] = CountOf(2.5); // board 0 above the level throughout: not judged
        b.counts[3] = CountOf(board2[i]);
        const acquire::Record tick[] = {a, b};
        (void)capture.offer(tick, [&](std::span<const acquire::Record> records, std::uint64_t) {
            std::vector<std::pair<int, std::int64_t>> k;
            for (const acquire::Record& r : records) {
                k.emplace_back(r.device, r.elapsed.count());
            }
            kept.push_back(k);
            return std::optional<int>();
        });
    }
    using K = std::vector<std::pair<int, std::int64_t>>;
    // Board 2 crosses 1.25 V at tick 2, at 20300 us. One tick before it is kept, and the count of
    // 2 covers the trigger tick and the next. Board 0 at tick 1 gives 10000 - 20300 = -10300.
    const std::vector<K> expected = {
        {{0, -10300}, {2, -10000}}, {{0, -300}, {2, 0}}, {{0, 9700}, {2, 10000}}};
    EXPECT_EQ(kept, expected);
    EXPECT_EQ(capture.state(), acquire::TriggeredCapture::State::Done);
}

// A status from the writer ends the offer with it.
TEST(Trigger, AWritersStatusEndsTheOffer) {
    acquire::Trigger t;
    t.level = 1.25;
    acquire::CaptureLimits limits;
    limits.count = 3;
    acquire::TriggeredCapture capture(t, 0, limits);
    acquire::Record low, high;
    high.counts[0] = CountOf(2.5);
    const auto writer = [](std::span<const acquire::Record>, std::uint64_t) {
        return std::optional<int>(141);
    };
    // This writer returns 141 whenever it is called, so an empty result shows that nothing was
    // written before the trigger.
    EXPECT_EQ(capture.offer({&low, 1}, writer), std::nullopt);
    EXPECT_EQ(capture.offer({&high, 1}, writer), 141);
}

} // namespace
