// InfluxDB line protocol from the client and the periodic statistics of
// stats --every, in-process against the scripted test double: the exact
// lines for known counts and times, the escaping of the names a user gives
// and the refusal of those the protocol cannot carry, and the windows of
// --every as the double's replies fall into them.
#include "cli.h"
#include "line_protocol.h"
#include "record.h"
#include "run_client.h"
#include "vordaq_double.h"

#include <vordaq/vordaq.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <array>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace {

using namespace std::chrono;
using namespace std::chrono_literals;
using vdouble::Fn;
using Bytes = std::vector<std::uint8_t>;
using Counts = std::array<std::uint16_t, 16>;

using clitest::Outcome;
using clitest::run;
using clitest::split;

Bytes adReply(const Counts& counts) {
    Bytes bytes;
    for (const std::uint16_t c : counts) {
        bytes.push_back(static_cast<std::uint8_t>(c & 0xFF));
        bytes.push_back(static_cast<std::uint8_t>(c >> 8));
    }
    return bytes;
}

Counts constant(std::uint16_t count) {
    Counts counts;
    counts.fill(count);
    return counts;
}

const Counts EdgeCounts{0x0000, 0xFFFF, 0x8000, 0xC000, 0x4000, 0x1234, 0x0001, 0x7FFF,
                        0x8001, 0x0010, 0x00FF, 0xABCD, 0x5555, 0xAAAA, 0xFFFE, 0x0002};

// The fields of EdgeCounts: each count as an integer, each volts exact.
const std::string EdgeFields =
    "count_0=0i,count_1=65535i,count_2=32768i,count_3=49152i,count_4=16384i,count_5=4660i,"
    "count_6=1i,count_7=32767i,count_8=32769i,count_9=16i,count_10=255i,count_11=43981i,"
    "count_12=21845i,count_13=43690i,count_14=65534i,count_15=2i,"
    "volts_0=-5,volts_1=4.999847412109375,volts_2=0,volts_3=2.5,volts_4=-2.5,"
    "volts_5=-4.2889404296875,volts_6=-4.999847412109375,volts_7=-0.000152587890625,"
    "volts_8=0.000152587890625,volts_9=-4.99755859375,volts_10=-4.961090087890625,"
    "volts_11=1.710968017578125,volts_12=-1.666717529296875,volts_13=1.66656494140625,"
    "volts_14=4.99969482421875,volts_15=-4.99969482421875";

std::int64_t nowNs() {
    return duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count();
}

// A line's timestamp: the text after its last space.
std::int64_t timestampOf(const std::string& line) {
    return std::stoll(line.substr(line.rfind(' ') + 1));
}

// Microseconds since 1970 of an ISO 8601 UTC timestamp as the client writes it.
std::int64_t isoMicros(const std::string& text) {
    std::tm parts{};
    EXPECT_EQ(text.size(), 27u) << text;
    EXPECT_NE(strptime(text.c_str(), "%Y-%m-%dT%H:%M:%S", &parts), nullptr) << text;
    return static_cast<std::int64_t>(timegm(&parts)) * 1'000'000 + std::stoll(text.substr(20, 6));
}

// Each index answers with a product ID of its own, all compatible.
std::uint32_t productOf(std::int32_t index) {
    const auto i = static_cast<std::uint32_t>(index);
    return i < 5 ? 0x8040 + i : 0x8140 + (i - 5);
}

class Influx : public ::testing::Test {
protected:
    void SetUp() override {
        vdouble::reset();
        for (std::int32_t i = 0; i < 8; ++i) {
            vdouble::setDevice(i, {0, productOf(i), "Test board"});
        }
        vdouble::setDevice(DeviceIndexOnly, {0, 0x8041, "Test board"});
        vdouble::setMask(1u << 3); // the one board present answers at index 3
    }
    void TearDown() override {
        std::signal(SIGINT, SIG_DFL);
        std::signal(SIGTERM, SIG_DFL);
    }
};

// ---- The lines ----

TEST(LineProtocol, ARecordsLineIsExactForKnownCountsAndTime) {
    acquire::RecordWriter writer(acquire::Format::Influx, false);
    writer.setSeriesKey(DeviceIndexOnly, acquire::LineProtocolKey("vordaq", 3, 0x8040, ""));
    writer.setSeriesKey(5, acquire::LineProtocolKey("vordaq", 5, 0x8144, "bench 3"));
    acquire::Record record;
    record.device = DeviceIndexOnly;
    record.time = system_clock::time_point(
        duration_cast<system_clock::duration>(nanoseconds(1'799'000'000'123'456'789)));
    record.counts = EdgeCounts;
    EXPECT_EQ(writer.header(), "");
    EXPECT_EQ(writer.line(record),
              "vordaq,device=3,product_id=0x8040 " + EdgeFields + " 1799000000123456789\n");
    // Each board's own key; a whole second keeps its nine zeros.
    record.device = 5;
    record.time = system_clock::time_point(seconds(1'799'000'001));
    EXPECT_EQ(writer.line(record), "vordaq,device=5,label=bench\\ 3,product_id=0x8144 " +
                                       EdgeFields + " 1799000001000000000\n");
}

TEST_F(Influx, ReadWritesOneLinePerSnapshotTaggedWithItsBoard) {
    vdouble::script(Fn::GenericVendorRead, {0, adReply(EdgeCounts)});
    vdouble::script(Fn::GenericVendorRead, {0, adReply(EdgeCounts)});
    const std::int64_t before = nowNs();
    const Outcome o = run({"read", "--count", "2", "--format", "influx", "--meta"});
    const std::int64_t after = nowNs();
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.err, "");
    // --meta writes nothing: the first line is data.
    const auto lines = split(o.out, "\n");
    ASSERT_EQ(lines.size(), 3u) << o.out;
    EXPECT_EQ(lines[2], "");
    std::int64_t previous = before;
    for (std::size_t i = 0; i < 2; ++i) {
        const std::string& line = lines[i];
        // The one board present names the index it was found at.
        EXPECT_EQ(line.substr(0, line.rfind(' ')),
                  "vordaq,device=3,product_id=0x8041 " + EdgeFields);
        const std::int64_t ns = timestampOf(line);
        EXPECT_GE(ns, previous);
        EXPECT_LE(ns, after);
        previous = ns;
    }

    // Several boards: a line per board per tick, each with its index and
    // product ID, and the label and the measurement given.
    vdouble::reset();
    SetUp();
    vdouble::script(Fn::GenericVendorRead, {0, adReply(EdgeCounts)});
    vdouble::script(Fn::GenericVendorRead, {0, adReply(EdgeCounts)});
    const Outcome several = run({"read", "--device", "2,6", "--format", "influx", "--label", "rig",
                                 "--measurement", "daq"});
    ASSERT_EQ(several.status, 0) << several.err;
    const auto rows = split(several.out, "\n");
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].rfind("daq,device=2,label=rig,product_id=0x8042 count_0=0i,", 0), 0u)
        << rows[0];
    EXPECT_EQ(rows[1].rfind("daq,device=6,label=rig,product_id=0x8141 count_0=0i,", 0), 0u)
        << rows[1];
}

TEST_F(Influx, StatsWriteOneLinePerChannelAtTheLastSnapshot) {
    vdouble::script(Fn::GenericVendorRead, {0, adReply(constant(0x8000))});
    vdouble::script(Fn::GenericVendorRead, {0, adReply(constant(0x8002))});
    const std::int64_t before = nowNs();
    const Outcome o =
        run({"stats", "--count", "2", "--format", "influx", "--device", "4", "--label", "a b"});
    const std::int64_t after = nowNs();
    ASSERT_EQ(o.status, 0) << o.err;
    const auto lines = split(o.out, "\n");
    ASSERT_EQ(lines.size(), 17u);
    const std::int64_t at = timestampOf(lines[0]);
    EXPECT_GE(at, before);
    EXPECT_LE(at, after);
    for (std::size_t c = 0; c < 16; ++c) {
        EXPECT_EQ(lines[c], "vordaq_stats,channel=" + std::to_string(c) +
                                ",device=4,label=a\\ b,product_id=0x8044 count=2i,"
                                "mean_count=32769,mean_v=0.000152587890625,min_v=0,"
                                "max_v=0.00030517578125,pp_v=0.00030517578125,"
                                "noise_v=0.000152587890625,noise_lsb=1,pp_lsb=2,"
                                "effective_bits=16,noise_free_bits=15 " +
                                std::to_string(at));
    }
}

// ---- Names given on the command line ----

std::string repeat(const std::string& text, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) {
        out += text;
    }
    return out;
}

struct NameCase {
    std::string name;
    std::string label;
    std::string measurement;
    std::string key; // the start of each line
};

// Named in test listings by the case, not by the struct's bytes.
void PrintTo(const NameCase& c, std::ostream* os) {
    *os << c.name;
}

class EscapedName : public Influx, public testing::WithParamInterface<NameCase> {};

TEST_P(EscapedName, IsEscapedAsTheProtocolSays) {
    const NameCase& c = GetParam();
    vdouble::script(Fn::GenericVendorRead, {0, adReply(EdgeCounts)});
    const Outcome o = run({"read", "--device", "0", "--format", "influx", "--label", c.label,
                           "--measurement", c.measurement});
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out.substr(0, o.out.rfind(' ')), c.key + ",product_id=0x8040 " + EdgeFields);
}

INSTANTIATE_TEST_SUITE_P(
    Influx, EscapedName,
    testing::Values(
        NameCase{"Spaces", "bench 3", "lab data", R"(lab\ data,device=0,label=bench\ 3)"},
        NameCase{"Commas", "a,b", "m,n", R"(m\,n,device=0,label=a\,b)"},
        // An equals sign needs no escape in a measurement.
        NameCase{"EqualsSigns", "k=v", "x=y", R"(x=y,device=0,label=k\=v)"},
        NameCase{"AllAtOnce", "a =,b", "a =,b", R"(a\ =\,b,device=0,label=a\ \=\,b)"},
        // A backslash before anything else is itself.
        NameCase{"Backslashes", R"(C:\lab\x)", R"(m\x)", R"(m\x,device=0,label=C:\lab\x)"},
        NameCase{"Quotes", R"(it's "3")", R"("q")", R"("q",device=0,label=it's\ "3")"},
        NameCase{"Unicode", "Prüfstand €", "größe", R"(größe,device=0,label=Prüfstand\ €)"},
        NameCase{"HashInside", "#1", "m#1", "m#1,device=0,label=#1"},
        // The longest names, every byte escaped, still give whole lines.
        NameCase{"Longest", std::string(256, ','), std::string(256, ' '),
                 repeat("\\ ", 256) + ",device=0,label=" + repeat("\\,", 256)}),
    [](const testing::TestParamInfo<NameCase>& p) { return p.param.name; });

struct RefusedCase {
    std::string name;
    std::string option;
    std::string value;
};

void PrintTo(const RefusedCase& c, std::ostream* os) {
    *os << c.name;
}

class RefusedName : public Influx, public testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedName, IsAUsageErrorThatReachesNoBoard) {
    const RefusedCase& c = GetParam();
    for (const char* command : {"read", "stats"}) {
        const Outcome o = run({command, "--format", "influx", c.option, c.value});
        EXPECT_EQ(o.status, 2) << command;
        EXPECT_EQ(o.out, "");
        const std::string first = o.err.substr(0, o.err.find('\n'));
        EXPECT_EQ(first.rfind("vordaq " + std::string(command) + ": " + c.option + ": ", 0), 0u)
            << first;
        // Echoed escaped: no control byte reaches the terminal.
        for (const char ch : first) {
            EXPECT_GE(static_cast<unsigned char>(ch), 0x20) << first;
        }
        EXPECT_TRUE(vdouble::calls(Fn::GenericVendorRead).empty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Influx, RefusedName,
    testing::Values(RefusedCase{"NewlineInLabel", "--label", "a\nb"},
                    RefusedCase{"CarriageReturnInLabel", "--label", "a\rb"},
                    RefusedCase{"TabInLabel", "--label", "a\tb"},
                    RefusedCase{"EscapeInLabel", "--label", "\x1b[2J"},
                    RefusedCase{"DeleteInLabel", "--label", "a\x7f"},
                    RefusedCase{"NotUtf8Label", "--label", "a\xff"},
                    RefusedCase{"EmptyLabel", "--label", ""},
                    RefusedCase{"LongLabel", "--label", std::string(257, 'x')},
                    RefusedCase{"TrailingBackslashInLabel", "--label", "a\\"},
                    RefusedCase{"BackslashBeforeSpaceInLabel", "--label", "a\\ b"},
                    RefusedCase{"BackslashBeforeEqualsInLabel", "--label", "a\\=b"},
                    RefusedCase{"TwoBackslashesInLabel", "--label", "a\\\\b"},
                    RefusedCase{"NewlineInMeasurement", "--measurement", "m\n"},
                    RefusedCase{"EmptyMeasurement", "--measurement", ""},
                    RefusedCase{"CommentMeasurement", "--measurement", "#m"},
                    RefusedCase{"BackslashBeforeCommaInMeasurement", "--measurement", "m\\,n"}),
    [](const testing::TestParamInfo<RefusedCase>& p) { return p.param.name; });

TEST_F(Influx, ALabelIsAMetaKeyInTheOtherFormats) {
    vdouble::script(Fn::GenericVendorRead, {0, adReply(EdgeCounts)});
    const Outcome csv = run({"read", "--format", "csv", "--meta", "--label", "bench 3"});
    ASSERT_EQ(csv.status, 0) << csv.err;
    EXPECT_NE(csv.out.find("# label: bench 3\r\n"), std::string::npos) << csv.out;
    vdouble::script(Fn::GenericVendorRead, {0, adReply(EdgeCounts)});
    const Outcome json =
        run({"stats", "--count", "1", "--format", "json", "--meta", "--label", "Prüfstand \"3\""});
    ASSERT_EQ(json.status, 0) << json.err;
    const auto meta = nlohmann::json::parse(json.out.substr(0, json.out.find('\n')));
    EXPECT_EQ(meta.at("meta").at("label"), "Prüfstand \"3\"");
    // Without --meta nothing changes.
    vdouble::script(Fn::GenericVendorRead, {0, adReply(EdgeCounts)});
    const Outcome plain = run({"read", "--format", "csv", "--label", "bench 3"});
    EXPECT_EQ(plain.out.rfind("timestamp,", 0), 0u) << plain.out;
}

// ---- stats --every ----

// The replies of a run whose snapshots fall into the windows of --every 1s:
// two of first in the first window, then a reply that waits until 1.3 s after
// the first and two of second in the second, then one that waits until 2.3 s
// and two more in the third. last runs during the third window's second reply.
// Process-directed signals (kill) reach the main thread from a board's reader.
void scriptWindows(std::int32_t device, std::uint16_t first, std::uint16_t second,
                   std::function<void()> last = {}) {
    auto start = std::make_shared<steady_clock::time_point>();
    const auto script = [device](vdouble::Reply reply) {
        if (device < 0) {
            vdouble::script(Fn::GenericVendorRead, std::move(reply));
        } else {
            vdouble::scriptFor(Fn::GenericVendorRead, device, std::move(reply));
        }
    };
    const auto until = [start](milliseconds after) {
        return [start, after] { std::this_thread::sleep_until(*start + after); };
    };
    script({0, adReply(constant(first)), std::nullopt, [start] { *start = steady_clock::now(); }});
    script({0, adReply(constant(first))});
    script({0, adReply(constant(second)), std::nullopt, until(1300ms)});
    script({0, adReply(constant(second))});
    script({0, adReply(constant(first)), std::nullopt, until(2300ms)});
    script({0, adReply(constant(first)), std::nullopt, std::move(last)});
    // Ticks a signal from another thread may still let through.
    script({0, adReply(constant(first))});
    script({0, adReply(constant(first))});
}

TEST_F(Influx, EveryWritesEachWindowAndNotTheOneASignalCuts) {
    scriptWindows(-1, 0x8000, 0x9000, [] { std::raise(SIGINT); });
    const Outcome o = run({"stats", "--every", "1s", "--format", "csv", "--meta"});
    EXPECT_EQ(o.status, 130) << o.err;
    EXPECT_EQ(vcli::EndingSignal(), SIGINT);
    const auto lines = split(o.out, "\r\n");
    std::size_t at = 0;
    while (at < lines.size() && lines[at].starts_with("# ")) {
        ++at;
    }
    EXPECT_GT(at, 0u); // --meta, once, first
    ASSERT_EQ(lines.size(), at + 1 + 32 + 1) << o.out;
    EXPECT_EQ(lines[at], "window_start,window_end,channel,count,mean_count,mean_v,min_v,max_v,"
                         "pp_v,noise_v,noise_lsb,pp_lsb,effective_bits,noise_free_bits");
    EXPECT_EQ(lines.back(), "");
    std::vector<std::string> starts, ends;
    for (std::size_t w = 0; w < 2; ++w) {
        for (std::size_t c = 0; c < 16; ++c) {
            const auto f = split(lines[at + 1 + w * 16 + c], ",");
            ASSERT_EQ(f.size(), 14u);
            if (c == 0) {
                starts.push_back(f[0]);
                ends.push_back(f[1]);
            }
            EXPECT_EQ(f[0], starts[w]);
            EXPECT_EQ(f[1], ends[w]);
            EXPECT_EQ(f[2], std::to_string(c));
            // Each window's own snapshots only: the sums start again.
            EXPECT_EQ(f[3], "2");
            EXPECT_EQ(f[4], w == 0 ? "32768" : "36864");
        }
    }
    // Windows of exactly a second, one after the other.
    EXPECT_EQ(isoMicros(ends[0]) - isoMicros(starts[0]), 1'000'000);
    EXPECT_EQ(starts[1], ends[0]);
    EXPECT_EQ(isoMicros(ends[1]) - isoMicros(starts[1]), 1'000'000);
    EXPECT_EQ(vdouble::calls(Fn::GenericVendorRead).size(), 6u);
}

TEST_F(Influx, EveryWritesEachWindowForEveryBoardInEachFormat) {
    // Text names each window before its table; influx lines carry the time
    // of the window's last snapshot of their board.
    scriptWindows(1, 0x8000, 0x8010, [] { kill(getpid(), SIGTERM); });
    scriptWindows(5, 0x7000, 0x7010);
    const Outcome o = run({"stats", "--every", "1000ms", "--device", "1,5", "--format", "influx"});
    EXPECT_EQ(o.status, 143) << o.err;
    const auto lines = split(o.out, "\n");
    ASSERT_EQ(lines.size(), 2 * 32 + 1u) << o.out;
    for (std::size_t w = 0; w < 2; ++w) {
        for (std::size_t b = 0; b < 2; ++b) {
            for (std::size_t c = 0; c < 16; ++c) {
                const std::string& line = lines[w * 32 + b * 16 + c];
                const std::string device = b == 0 ? "1,product_id=0x8041" : "5,product_id=0x8140";
                const std::string mean =
                    b == 0 ? (w == 0 ? "32768" : "32784") : (w == 0 ? "28672" : "28688");
                EXPECT_EQ(line.rfind("vordaq_stats,channel=" + std::to_string(c) +
                                         ",device=" + device + " count=2i,mean_count=" + mean + ",",
                                     0),
                          0u)
                    << line;
            }
        }
    }
    // The second window's lines come a second or more after the first's.
    EXPECT_GE(timestampOf(lines[32]) - timestampOf(lines[0]), 1'000'000'000);

    vdouble::reset();
    SetUp();
    scriptWindows(-1, 0x8000, 0x8000, [] { std::raise(SIGINT); });
    const Outcome text = run({"stats", "--every", "1s"});
    EXPECT_EQ(text.status, 130);
    const auto rows = split(text.out, "\n");
    // window line, names, units, 16 rows; an empty line; the second window
    ASSERT_EQ(rows.size(), 2 * 19 + 1 + 1u) << text.out;
    for (const std::size_t at : {std::size_t{0}, std::size_t{20}}) {
        EXPECT_EQ(rows[at].rfind("window ", 0), 0u) << rows[at];
        EXPECT_NE(rows[at].find("Z to "), std::string::npos) << rows[at];
        EXPECT_EQ(rows[at + 1].rfind("channel  count", 0), 0u) << rows[at + 1];
    }
    EXPECT_EQ(rows[19], "");
}

TEST_F(Influx, EveryEndsItsLastWindowWithTheDuration) {
    // Four snapshots a second for a second in windows of 0.6 s: the second
    // window ends with the run, after 0.4 s.
    for (int i = 0; i < 4; ++i) {
        vdouble::script(Fn::GenericVendorRead, {0, adReply(EdgeCounts)});
    }
    const Outcome o =
        run({"stats", "--every", "600ms", "--rate", "4", "--duration", "1", "--format", "json"});
    ASSERT_EQ(o.status, 0) << o.err;
    const auto lines = split(o.out, "\n");
    ASSERT_GE(lines.size(), 17u);
    ASSERT_EQ(lines.size() % 16, 1u) << o.out;
    const std::size_t windows = lines.size() / 16;
    ASSERT_LE(windows, 2u);
    std::uint64_t snapshots = 0;
    for (std::size_t w = 0; w < windows; ++w) {
        const auto row = nlohmann::json::parse(lines[w * 16]);
        snapshots += row.at("count").get<std::uint64_t>();
    }
    // The slots skipped on a loaded machine are said on stderr.
    std::uint64_t skipped = 0;
    if (!o.err.empty()) {
        skipped = std::stoull(o.err.substr(o.err.find(": ") + 2));
    }
    EXPECT_EQ(snapshots + skipped, 4u) << o.err;
    const auto first = nlohmann::json::parse(lines[0]);
    const auto last = nlohmann::json::parse(lines[(windows - 1) * 16]);
    EXPECT_EQ(isoMicros(last.at("window_end")) - isoMicros(first.at("window_start")), 1'000'000);
    if (windows == 2) {
        EXPECT_EQ(isoMicros(first.at("window_end")) - isoMicros(first.at("window_start")), 600'000);
        EXPECT_EQ(first.at("window_end"), last.at("window_start"));
    }
}

// A snapshot the run asked for before its duration but whose reply came
// after it is counted in the last window, not in one starting at the end.
TEST_F(Influx, ASnapshotAnsweredAfterTheDurationIsInTheLastWindow) {
    auto start = std::make_shared<steady_clock::time_point>();
    vdouble::script(Fn::GenericVendorRead, {0, adReply(constant(0x8000)), std::nullopt,
                                            [start] { *start = steady_clock::now(); }});
    vdouble::script(Fn::GenericVendorRead, {0, adReply(constant(0x9000)), std::nullopt, [start] {
                                                std::this_thread::sleep_until(*start + 1100ms);
                                            }});
    vdouble::script(Fn::GenericVendorRead, {0, adReply(constant(0x8000))});
    const Outcome o = run({"stats", "--every", "500ms", "--duration", "1", "--format", "json"});
    ASSERT_EQ(o.status, 0) << o.err;
    const auto lines = split(o.out, "\n");
    ASSERT_EQ(lines.size(), 2 * 16 + 1u) << o.out;
    const auto first = nlohmann::json::parse(lines[0]);
    const auto last = nlohmann::json::parse(lines[16]);
    EXPECT_EQ(first.at("count"), 1);
    EXPECT_EQ(last.at("count"), 1);
    EXPECT_EQ(last.at("mean_count"), 0x9000);
    EXPECT_EQ(isoMicros(last.at("window_start")) - isoMicros(first.at("window_start")), 500'000);
    EXPECT_EQ(isoMicros(last.at("window_end")) - isoMicros(first.at("window_start")), 1'000'000);
}

TEST_F(Influx, EveryRefusesACountAndWhatIsNotADuration) {
    for (const std::vector<std::string>& words :
         {std::vector<std::string>{"stats", "--every", "1s", "--count", "5"},
          {"stats", "--every", "0"},
          {"stats", "--every", "1 s"},
          {"stats", "--every", "-1s"},
          {"read", "--every", "1s"}}) {
        const Outcome o = run(words);
        EXPECT_EQ(o.status, 2) << words[2];
        EXPECT_EQ(o.out, "");
        EXPECT_EQ(o.err.rfind("vordaq " + words[0] + ": ", 0), 0u) << o.err;
    }
    EXPECT_TRUE(vdouble::calls(Fn::GenericVendorRead).empty());
}

} // namespace
