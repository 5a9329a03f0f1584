// read --trigger in-process against the scripted test double: the double
// answers a chosen sequence of snapshots whose channel 0 crosses the level at
// a known tick, and channel 1 carries each tick's number, so every kept line
// says which tick it is. The pre-trigger lines, the t = 0 line and the count
// from it; --repeat's capture column in each format; the trigger board among
// several; the usage errors; the time-out's exit 4; the --meta keys.
#include "cli.h"
#include "run_client.h"
#include "vordaq_double.h"

#include <vordaq/vordaq.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <array>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace {

using vdouble::Fn;
using Bytes = std::vector<std::uint8_t>;
using json = nlohmann::json;

using clitest::Outcome;
using clitest::run;
using clitest::split;

// The count of exactly these volts on the board's +-5 V.
std::uint16_t countOf(double volts) {
    return static_cast<std::uint16_t>(std::lround((volts / 5.0 + 1.0) * 32768.0));
}

// Channel 1's count in the reply of tick n, to tell the ticks apart.
constexpr std::uint16_t TickBase = 1000;

// One R-AD reply: channel 0 at volts, channel 1 the tick's number, the
// others at mid-scale.
Bytes adReply(double volts, int tick) {
    std::array<std::uint16_t, 16> counts;
    counts.fill(0x8000);
    counts[0] = countOf(volts);
    counts[1] = static_cast<std::uint16_t>(TickBase + tick);
    Bytes bytes;
    for (const std::uint16_t c : counts) {
        bytes.push_back(static_cast<std::uint8_t>(c & 0xFF));
        bytes.push_back(static_cast<std::uint8_t>(c >> 8));
    }
    return bytes;
}

// The board (or the board at index) answers these volts, tick after tick.
void scriptVolts(const std::vector<double>& volts, std::optional<std::int32_t> index = {}) {
    for (std::size_t i = 0; i < volts.size(); ++i) {
        const vdouble::Reply reply{0, adReply(volts[i], static_cast<int>(i))};
        if (index) {
            vdouble::scriptFor(Fn::GenericVendorRead, *index, reply);
        } else {
            vdouble::script(Fn::GenericVendorRead, reply);
        }
    }
}

// The tick a CSV line is from (channel 1's count; capture and device
// columns before the timestamp skipped) and its elapsed_s.
struct CsvLine {
    int tick = -1;
    std::string elapsed;
};

CsvLine csvLine(const std::string& line, std::size_t before) {
    const auto fields = split(line, ",");
    CsvLine l;
    l.elapsed = fields.at(before + 1);
    l.tick = std::stoi(fields.at(before + 3)) - TickBase;
    return l;
}

std::vector<std::string> linesOf(const std::string& text, const std::string& eol) {
    auto lines = split(text, eol);
    EXPECT_EQ(lines.back(), "") << "the output ends with a whole line";
    lines.pop_back();
    return lines;
}

class Trigger : public ::testing::Test {
protected:
    void SetUp() override {
        vdouble::reset();
        for (std::int32_t i = 0; i < 8; ++i) {
            vdouble::setDevice(i, {0, 0x8040, "Test board"});
        }
        vdouble::setDevice(DeviceIndexOnly, {0, 0x8040, "Test board"});
        vdouble::setMask(1u << 3); // the one board present answers at index 3
    }
    void TearDown() override {
        std::signal(SIGINT, SIG_DFL);
        std::signal(SIGTERM, SIG_DFL);
    }
};

// Paced at 1 ms, so that the ticks' elapsed differ.
// Channel 0 is below 2.5 V until tick 5, where it reaches it: the three
// ticks before it go out with negative elapsed, then tick 5 at 0, then
// tick 6, the second of --count 2; and the run reads no further.
TEST_F(Trigger, KeepsThePreTicksTheTriggerTickAndTheCountFromIt) {
    scriptVolts({-1, -1, -1, -1, -1, 2.5, 3, 3, 3, 3});
    const Outcome o = run({"read", "--device", "0", "--format", "csv", "--trigger", "0:rising:2.5",
                           "--pre", "3", "--count", "2", "--rate", "1000"});
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.err, "");
    const auto lines = linesOf(o.out, "\r\n");
    ASSERT_EQ(lines.size(), 6u) << o.out;
    EXPECT_EQ(lines[0].rfind("timestamp,elapsed_s,count_0,", 0), 0u) << lines[0];
    const std::vector<int> ticks{2, 3, 4, 5, 6};
    double previous = -1e9;
    for (std::size_t i = 0; i < ticks.size(); ++i) {
        const CsvLine l = csvLine(lines[i + 1], 0);
        EXPECT_EQ(l.tick, ticks[i]) << lines[i + 1];
        const double elapsed = std::stod(l.elapsed);
        EXPECT_GT(elapsed, previous) << lines[i + 1];
        previous = elapsed;
        if (ticks[i] < 5) {
            EXPECT_EQ(l.elapsed.front(), '-') << lines[i + 1];
            EXPECT_LT(elapsed, 0.0);
        } else if (ticks[i] == 5) {
            EXPECT_EQ(l.elapsed, "0.000000");
        } else {
            EXPECT_GT(elapsed, 0.0);
        }
    }
    EXPECT_EQ(vdouble::calls(Fn::GenericVendorRead).size(), 7u) << "the run ends with its capture";
}

// A signal that starts above the level is not a rising trigger: it must be
// seen below level - hysteresis first; a dip that stays within the
// hysteresis does not arm it.
TEST_F(Trigger, FiresOnlyAfterArmingBelowTheHysteresis) {
    scriptVolts({3, 2.6, 2.45, 2.5, 2.2, 2.5, 3});
    const Outcome o = run({"read", "--device", "0", "--format", "csv", "--trigger",
                           "0:rising:2.5:0.25", "--pre", "1"});
    ASSERT_EQ(o.status, 0) << o.err;
    const auto lines = linesOf(o.out, "\r\n");
    ASSERT_EQ(lines.size(), 3u) << o.out;
    EXPECT_EQ(csvLine(lines[1], 0).tick, 4);
    EXPECT_EQ(csvLine(lines[2], 0).tick, 5);
    EXPECT_EQ(csvLine(lines[2], 0).elapsed, "0.000000");
}

// --count 0 keeps every snapshot from the trigger on until the run ends,
// here by the board's failure once the double has no more replies.
TEST_F(Trigger, CountZeroKeepsEverySnapshotFromTheTrigger) {
    scriptVolts({-1, 2.5, 3, -1});
    const Outcome o = run(
        {"read", "--device", "0", "--format", "csv", "--trigger", "0:rising:2.5", "--count", "0"});
    EXPECT_EQ(o.status, vcli::ExitFailure) << o.err;
    EXPECT_NE(o.err.find("the board sent 0 of 32 bytes"), std::string::npos) << o.err;
    const auto lines = linesOf(o.out, "\r\n");
    ASSERT_EQ(lines.size(), 4u) << o.out;
    EXPECT_EQ(csvLine(lines[1], 0).tick, 1);
    EXPECT_EQ(csvLine(lines[3], 0).tick, 3);
}

struct RepeatCase {
    const char* format;
    // The capture and the tick of a line, and whether it is the t = 0 one.
    std::function<void(const std::string& line, int& capture, int& tick, bool& zero)> parse;
    const char* eol;
    bool header;
};

void PrintTo(const RepeatCase& c, std::ostream* os) {
    *os << c.format;
}

class Repeat : public Trigger, public testing::WithParamInterface<RepeatCase> {};

// Two captures, each with its pre tick taken since the previous capture
// ended and its own t = 0, numbered 1 and 2 in the capture column.
TEST_P(Repeat, NumbersEachCaptureFromOne) {
    const RepeatCase& c = GetParam();
    scriptVolts({-1, 2.5, 3, -1, 2.5, 3});
    const Outcome o = run({"read", "--device", "0", "--format", c.format, "--trigger",
                           "0:rising:2.5", "--pre", "2", "--repeat", "2", "--rate", "1000"});
    ASSERT_EQ(o.status, 0) << o.err;
    auto lines = linesOf(o.out, c.eol);
    if (c.header) {
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.front().rfind("capture,timestamp,elapsed_s,", 0), 0u) << lines.front();
        lines.erase(lines.begin());
    }
    // Capture 2 keeps ticks 2 and 3, taken since capture 1 ended; never
    // tick 0 again, which capture 1 wrote.
    const std::vector<std::array<int, 3>> expected{
        {1, 0, 0}, {1, 1, 1}, {2, 2, 0}, {2, 3, 0}, {2, 4, 1}};
    ASSERT_EQ(lines.size(), expected.size()) << o.out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        int capture = 0, tick = 0;
        bool zero = false;
        c.parse(lines[i], capture, tick, zero);
        EXPECT_EQ(capture, expected[i][0]) << lines[i];
        EXPECT_EQ(tick, expected[i][1]) << lines[i];
        EXPECT_EQ(zero, expected[i][2] == 1) << lines[i];
    }
}

INSTANTIATE_TEST_SUITE_P(
    Formats, Repeat,
    testing::Values(RepeatCase{"csv",
                               [](const std::string& line, int& capture, int& tick, bool& zero) {
                                   const auto fields = split(line, ",");
                                   capture = std::stoi(fields.at(0));
                                   zero = fields.at(2) == "0.000000";
                                   tick = std::stoi(fields.at(4)) - TickBase;
                               },
                               "\r\n", true},
                    RepeatCase{"json",
                               [](const std::string& line, int& capture, int& tick, bool& zero) {
                                   const auto object = nlohmann::ordered_json::parse(line);
                                   EXPECT_EQ(object.begin().key(), "capture");
                                   capture = object.at("capture").get<int>();
                                   zero = line.find("\"elapsed_s\":0,") != std::string::npos;
                                   tick = object.at("counts").at(1).get<int>() - TickBase;
                               },
                               "\n", false},
                    // text: "1 2027-01-04T21:00:00.000000Z -0.000012 | 8000 / 0 | 03E8 / ..."
                    RepeatCase{"text",
                               [](const std::string& line, int& capture, int& tick, bool& zero) {
                                   const auto words = split(line, " ");
                                   capture = std::stoi(words.at(0));
                                   zero = words.at(2) == "0.000000";
                                   tick = std::stoi(words.at(8), nullptr, 16) - TickBase;
                               },
                               "\n", false}),
    [](const testing::TestParamInfo<RepeatCase>& p) { return std::string(p.param.format); });

// Over two boards the trigger is judged on board 2's channel 0 (board 0's
// is above the level throughout and never arms): both boards' lines of the
// trigger tick are kept, the trigger board's at elapsed 0.
TEST_F(Trigger, TheTriggerDeviceIsJudgedAndEveryBoardsLinesAreKept) {
    scriptVolts({4, 4, 4, 4}, 0);
    scriptVolts({-1, -1, 2.5, 3}, 2);
    const Outcome o = run({"read", "--device", "0,2", "--format", "json", "--trigger",
                           "0:rising:2.5", "--trigger-device", "2"});
    ASSERT_EQ(o.status, 0) << o.err;
    const auto lines = linesOf(o.out, "\n");
    ASSERT_EQ(lines.size(), 2u) << o.out;
    const json first = json::parse(lines[0]);
    const json second = json::parse(lines[1]);
    EXPECT_EQ(first.at("device"), 0);
    EXPECT_EQ(second.at("device"), 2);
    EXPECT_EQ(first.at("counts").at(1), TickBase + 2);
    EXPECT_EQ(second.at("counts").at(1), TickBase + 2);
    EXPECT_EQ(second.at("elapsed_s"), 0);
    EXPECT_FALSE(first.contains("capture")) << "no capture column without --repeat";
}

struct UsageCase {
    const char* name;
    std::vector<std::string> args;
    std::string message; // a part of the line on stderr
};

void PrintTo(const UsageCase& c, std::ostream* os) {
    *os << c.name;
}

class TriggerUsage : public Trigger, public testing::WithParamInterface<UsageCase> {};

TEST_P(TriggerUsage, IsRefusedBeforeAnySnapshot) {
    const UsageCase& c = GetParam();
    std::vector<std::string> args{"read"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Outcome o = run(args);
    EXPECT_EQ(o.status, vcli::ExitUsage) << o.err;
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err.rfind("vordaq read: ", 0), 0u) << o.err;
    EXPECT_NE(o.err.find(c.message), std::string::npos) << o.err;
    EXPECT_TRUE(vdouble::calls(Fn::GenericVendorRead).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Trigger, TriggerUsage,
    testing::Values(
        UsageCase{"EdgeUnknown", {"--trigger", "0:up:1"}, "'0:up:1' is not a trigger: the edge"},
        UsageCase{"ChannelPast15", {"--trigger", "16:rising:1"}, "the channel is not 0 to 15"},
        UsageCase{"LevelPast5V", {"--trigger", "0:rising:5.001"}, "the level is not"},
        UsageCase{"NegativeHysteresis", {"--trigger", "0:rising:1:-0.1"}, "the hysteresis"},
        UsageCase{"TooFewFields", {"--trigger", "0:rising"}, "not CHANNEL:EDGE:VOLTS"},
        UsageCase{"ControlBytesEchoedEscaped",
                  {"--trigger", "0:rising:\x1b[2J"},
                  "'0:rising:\\x1b[2J' is not a trigger"},
        UsageCase{"PreWithoutTrigger", {"--pre", "3"}, "--pre requires --trigger"},
        UsageCase{"RepeatWithoutTrigger", {"--repeat", "2"}, "--repeat requires --trigger"},
        UsageCase{"TimeoutWithoutTrigger",
                  {"--trigger-timeout", "1s"},
                  "--trigger-timeout requires --trigger"},
        UsageCase{"DeviceWithoutTrigger",
                  {"--trigger-device", "0"},
                  "--trigger-device requires --trigger"},
        UsageCase{"TimeoutNotADuration",
                  {"--trigger", "0:rising:1", "--trigger-timeout", "soon"},
                  "'soon' is not a duration"},
        UsageCase{"SeveralBoardsWithoutTriggerDevice",
                  {"--device", "0,2", "--trigger", "0:rising:1"},
                  "needs --trigger-device INDEX, one of 0,2"},
        UsageCase{"TriggerDeviceNotAmongThem",
                  {"--device", "0,2", "--trigger", "0:rising:1", "--trigger-device", "1"},
                  "--trigger-device 1 is not one of the boards read (0,2)"},
        UsageCase{"TriggerDeviceNotTheOneNamed",
                  {"--device", "5", "--trigger", "0:rising:1", "--trigger-device", "1"},
                  "--trigger-device 1 is not one of the boards read (5)"},
        UsageCase{"TriggerDeviceNotTheOnePresent",
                  {"--trigger", "0:rising:1", "--trigger-device", "1"},
                  "--trigger-device 1 is not the board present (3)"}),
    [](const testing::TestParamInfo<UsageCase>& p) { return std::string(p.param.name); });

// A signal that never reaches the level: the run ends at the time-out with
// exit 4, one line on stderr and nothing on stdout.
TEST_F(Trigger, NoTriggerWithinTheTimeoutExits4) {
    scriptVolts(std::vector<double>(200, -1));
    const Outcome o = run({"read", "--device", "0", "--format", "csv", "--rate", "20", "--trigger",
                           "0:rising:2.5", "--trigger-timeout", "200ms"});
    EXPECT_EQ(o.status, vcli::ExitNoTrigger);
    EXPECT_EQ(o.status, 4);
    EXPECT_EQ(o.err, "vordaq read: no trigger within 200ms (0:rising:2.5)\n");
    EXPECT_EQ(o.out, "timestamp,elapsed_s,count_0,count_1,count_2,count_3,count_4,count_5,"
                     "count_6,count_7,count_8,count_9,count_10,count_11,count_12,count_13,"
                     "count_14,count_15,volts_0,volts_1,volts_2,volts_3,volts_4,volts_5,volts_6,"
                     "volts_7,volts_8,volts_9,volts_10,volts_11,volts_12,volts_13,volts_14,"
                     "volts_15\r\n")
        << "only the header";
    const std::size_t reads = vdouble::calls(Fn::GenericVendorRead).size();
    EXPECT_GE(reads, 2u); // the first, and one at or past the time
    EXPECT_LT(reads, 200u);
}

// --meta's keys, written at the trigger before the first kept line: the
// trigger as given, pre, and triggered, the t = 0 line's timestamp.
TEST_F(Trigger, MetaCarriesTheTriggerAndItsTime) {
    scriptVolts({-1, -1, 2.5});
    const Outcome o = run({"read", "--device", "0", "--format", "json", "--meta", "--trigger",
                           "0:rising:2.5", "--pre", "1"});
    ASSERT_EQ(o.status, 0) << o.err;
    const auto lines = linesOf(o.out, "\n");
    ASSERT_EQ(lines.size(), 3u) << o.out;
    const json meta = json::parse(lines[0]).at("meta");
    EXPECT_EQ(meta.at("trigger"), "0:rising:2.5");
    EXPECT_EQ(meta.at("pre"), 1);
    EXPECT_EQ(meta.at("count"), 1);
    const json zero = json::parse(lines[2]);
    EXPECT_EQ(zero.at("elapsed_s"), 0);
    EXPECT_EQ(meta.at("triggered"), zero.at("timestamp"));
    EXPECT_LE(meta.at("started").get<std::string>(), meta.at("triggered").get<std::string>());

    // In csv the '# key: value' lines come before the header.
    vdouble::reset();
    SetUp();
    scriptVolts({-1, 2.5});
    const Outcome c =
        run({"read", "--device", "0", "--format", "csv", "--meta", "--trigger", "0:rising:2.5"});
    ASSERT_EQ(c.status, 0) << c.err;
    const auto rows = linesOf(c.out, "\r\n");
    ASSERT_GE(rows.size(), 3u);
    EXPECT_EQ(rows[rows.size() - 2].rfind("timestamp,elapsed_s,", 0), 0u);
    const std::string stamp = split(rows.back(), ",").at(0);
    EXPECT_NE(c.out.find("# trigger: 0:rising:2.5\r\n# pre: 0\r\n# triggered: " + stamp + "\r\n"),
              std::string::npos)
        << c.out;
}

} // namespace
