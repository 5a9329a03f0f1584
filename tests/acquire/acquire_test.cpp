// The pacing rule against the table the Python package's tests read too, the
// record lines of every format, and the echo of outside text.
#include "pacing.h"
#include "printable.h"
#include "record.h"

#include "board_text.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <charconv>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <fstream>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace std::chrono;
using nlohmann::json;

// Read anew for each test that asks. If the file cannot be opened, the stream yields nothing and
// parse throws, so the calling test fails instead of passing over an empty table.
json PacingCases() {
    std::ifstream in(VORDAQ_PACING_CASES);
    return json::parse(in);
}

// Each row is a single call with no pacer behind it: elapsed time, interval and current slot go
// in, the expected slot comes out. Times are whole nanoseconds in the table, so nothing is rounded
// on the way.
TEST(Pacing, NextSlotTable) {
    const json cases = PacingCases(); // kept for the loop: at() refers into it
    for (const auto& row : cases.at("next_slot")) {
        SCOPED_TRACE(row.at("name").get<std::string>());
        EXPECT_EQ(acquire::NextSlot(nanoseconds(row.at("elapsed_ns").get<std::int64_t>()),
                                    nanoseconds(row.at("interval_ns").get<std::int64_t>()),
                                    row.at("slot").get<std::uint64_t>()),
                  row.at("expect").get<std::uint64_t>());
    }
}

// Each row plays one run: a single pacer is asked again and again at the listed times and has to
// answer each call as listed.
TEST(Pacing, RunTable) {
    const json cases = PacingCases(); // kept for the loop: at() refers into it
    for (const auto& row : cases.at("runs")) {
        SCOPED_TRACE(row.at("name").get<std::string>());
        acquire::Limits limits;
        limits.interval = nanoseconds(row.at("interval_ns").get<std::int64_t>());
        // A null count or duration in the table leaves that limit as Limits constructs it.
        if (!row.at("count").is_null()) {
            limits.count = row.at("count").get<std::uint64_t>();
        }
        if (!row.at("duration_ns").is_null()) {
            limits.duration = nanoseconds(row.at("duration_ns").get<std::int64_t>());
        }
        // Made anew for each row, because a pacer carries its state from one call to the next; the
        // calls of a row must go to the same pacer, in order.
        acquire::Pacer pacer(limits);
        const auto& calls = row.at("calls_ns");
        const auto& expect = row.at("expect");
        // The loop indexes expect by the position in calls, so unequal lengths have to stop the
        // test here.
        ASSERT_EQ(calls.size(), expect.size());
        for (std::size_t i = 0; i < calls.size(); ++i) {
            const auto slot = pacer.next(nanoseconds(calls[i].get<std::int64_t>()));
            // A null in the table stands for a call that gets no slot.
            if (expect[i].is_null()) {
                EXPECT_FALSE(slot.has_value()) << "call " << i;
            } else {
                // An assertion, not an expectation: the next line dereferences the optional.
                ASSERT_TRUE(slot.has_value()) << "call " << i;
                EXPECT_EQ(*slot, expect[i].get<std::uint64_t>()) << "call " << i;
            }
        }
        // Asked only after the last call, so it covers what was skipped over the whole run.
        EXPECT_EQ(pacer.skipped(), row.at("skipped").get<std::uint64_t>());
    }
}

// The record most tests here write. Its time is one microsecond short of a full minute, so a
// timestamp that rounds would show. Counts run from 0x0000 to 0xFFFF in steps of 0x1111, which
// gives every hexadecimal digit a place.
acquire::Record SampleRecord() {
    acquire::Record r;
    r.device = 5;
    // 2026-12-18T15:30:59.999999Z
    r.time = system_clock::time_point(seconds(1797607859) + microseconds(999999));
    r.elapsed = microseconds(2596);
    for (std::size_t i = 0; i < r.counts.size(); ++i) {
        r.counts[i] = static_cast<std::uint16_t>(i * 0x1111);
    }
    // One count above mid-scale: 5 * 1 / 32768 = 0.000152587890625 V, a small value with many
    // digits that must be written without an exponent.
    r.counts[1] = 0x8001;
    return r;
}

TEST(Record, CsvHeaderAndLine) {
    acquire::RecordWriter writer(acquire::Format::Csv, false);
    const std::string header = writer.header();
    // rfind with position 0 can match only at the start, so this is a starts-with test; the same
    // form is used for the lines below.
    EXPECT_EQ(header.rfind("timestamp,elapsed_s,count_0,count_1,", 0), 0u);
    EXPECT_NE(header.find(",count_15,volts_0,"), std::string::npos);
    // The last 11 characters are the 9 of ",volts_15" and the line end.
    EXPECT_EQ(header.substr(header.size() - 11), ",volts_15\r\n");
    const std::string line(writer.line(SampleRecord()));
    EXPECT_EQ(line.rfind("2026-12-18T15:30:59.999999Z,0.002596,0,32769,8738,", 0), 0u) << line;
    // Volts of counts 0, 0x8001 and 0x2222. For the last, 5 * (8738 - 32768) / 32768 =
    // -3.66668701171875.
    EXPECT_NE(line.find(",-5,0.000152587890625,-3.66668701171875,"), std::string::npos) << line;
    EXPECT_EQ(line.substr(line.size() - 2), "\r\n");
}

// The device number comes first in each format, but its form differs: a bare field in csv, in
// brackets in text, a key in json.
TEST(Record, DeviceColumnInEveryFormat) {
    acquire::RecordWriter csv(acquire::Format::Csv, true);
    EXPECT_EQ(csv.header().rfind("device,timestamp,elapsed_s,", 0), 0u);
    EXPECT_EQ(std::string(csv.line(SampleRecord())).rfind("5,2026-12-18T15:30:59.999999Z,", 0), 0u);
    acquire::RecordWriter text(acquire::Format::Text, true);
    EXPECT_EQ(text.header(), "");
    EXPECT_EQ(std::string(text.line(SampleRecord())).rfind("[5] 2026-12-18T15:30:59.999999Z ", 0),
              0u);
    acquire::RecordWriter jsonWriter(acquire::Format::Json, true);
    // ordered_json keeps the keys as written. Plain json sorts them, and "counts" would then come
    // before "device" whatever the writer did.
    const auto object = nlohmann::ordered_json::parse(jsonWriter.line(SampleRecord()));
    EXPECT_EQ(object.at("device"), 5);
    EXPECT_EQ(object.begin().key(), "device");
}

TEST(Record, TextLineShowsTheBarLabels) {
    acquire::RecordWriter writer(acquire::Format::Text, false);
    const std::string line(writer.line(SampleRecord()));
    EXPECT_EQ(line.rfind("2026-12-18T15:30:59.999999Z 0.002596 | 0000 / -5 | 8001 / "
                         "0.000152587890625 | 2222 / -3.66668701171875 |",
                         0),
              0u)
        << line;
    // Text lines end in a bare newline, unlike csv's "\r\n".
    EXPECT_EQ(line.back(), '\n');
}

// JSON's elapsed_s is made from the microseconds' digits: it must be exactly
// what std::to_chars writes for the double, in every range (fixed and
// scientific forms, the ties between them, the fallback).
TEST(Record, ShortestSecondsAreWhatToCharsWrites) {
    const auto check = [](std::int64_t micros) {
        char buffer[32];
        const auto r =
            std::to_chars(buffer, buffer + sizeof buffer, static_cast<double>(micros) / 1e6);
        acquire::LineBuffer line;
        acquire::AppendShortestSeconds(line, std::chrono::microseconds(micros));
        // to_chars writes no terminating zero, so the expected text is bounded by r.ptr. A failed
        // assertion returns from check alone; the loops go on with the next value.
        ASSERT_EQ(line.view(), std::string_view(buffer, static_cast<std::size_t>(r.ptr - buffer)))
            << micros;
    };
    // Every microsecond of the first two seconds, where the change between scientific and fixed
    // form falls.
    for (std::int64_t m = 0; m <= 2'000'000; ++m) {
        check(m);
    }
    // A fixed seed: each run tests the same values, so a failure can be repeated.
    std::mt19937_64 random(7);
    // The top value is 900 * 10^16 = 9 * 10^18, just under INT64_MAX (about 9.22 * 10^18). A
    // larger d or one more scale would overflow.
    for (std::int64_t scale = 1; scale <= 10'000'000'000'000'000; scale *= 10) {
        for (std::int64_t d = 1; d <= 900; ++d) {
            check(d * scale);
            // The neighbours of a round value turn its trailing zeros into a full row of digits:
            // 3000 is joined by 3001 and 2999.
            check(d * scale + 1);
            check(d * scale - 1);
        }
        for (int i = 0; i < 2000; ++i) {
            // A value from scale up to, but not including, 2 * scale, so it has the same number of
            // digits as scale.
            check(static_cast<std::int64_t>(random() % static_cast<std::uint64_t>(scale)) + scale);
        }
    }
    check(-1);
    check(-1'500'000);
    // Far above 2^53 a double cannot hold each microsecond count, so the expected text is that of
    // the rounded value.
    check(INT64_MAX);
}

// A triggered capture's lines before its trigger have negative elapsed: six
// decimals with the sign in text and csv, the shortest text in json, down to
// a microsecond before it.
TEST(Record, NegativeElapsedInEveryFormat) {
    // fixed is what text and csv must show, shortest what json must show, for the same elapsed
    // time.
    struct Case {
        std::int64_t micros;
        const char* fixed;
        const char* shortest;
    };
    // For -2000 the whole seconds are 0, so the sign has to be written separately. to_chars takes
    // the shorter form and, on a tie, the fixed one: "0.002" and "2e-03" are equally long, so
    // fixed; "1e-06" is shorter than "0.000001", so scientific.
    const Case cases[] = {{-2000, "-0.002000", "-0.002"},  {-1, "-0.000001", "-1e-06"},
                          {-10, "-0.000010", "-1e-05"},    {-999999, "-0.999999", "-0.999999"},
                          {-1500000, "-1.500000", "-1.5"}, {0, "0.000000", "0"},
                          {1, "0.000001", "1e-06"}};
    // The writers are kept across the rows, so a line must also come out right after one with
    // another sign or length.
    acquire::RecordWriter text(acquire::Format::Text, false);
    acquire::RecordWriter csv(acquire::Format::Csv, false);
    acquire::RecordWriter jsonWriter(acquire::Format::Json, false);
    for (const Case& c : cases) {
        acquire::Record r = SampleRecord();
        r.elapsed = microseconds(c.micros);
        EXPECT_EQ(std::string(text.line(r))
                      .rfind(std::string("2026-12-18T15:30:59.999999Z ") + c.fixed + " | ", 0),
                  0u)
            << c.micros;
        EXPECT_EQ(std::string(csv.line(r))
                      .rfind(std::string("2026-12-18T15:30:59.999999Z,") + c.fixed + ",", 0),
                  0u)
            << c.micros;
        const std::string line(jsonWriter.line(r));
        // The raw text is searched because parsing would hide the spelling: -0.000001 and -1e-06
        // read back as the same number.
        EXPECT_NE(line.find(std::string("\"elapsed_s\":") + c.shortest + ","), std::string::npos)
            << line;
        EXPECT_DOUBLE_EQ(json::parse(line).at("elapsed_s").get<double>(),
                         static_cast<double>(c.micros) / 1e6);
    }
}

// --repeat's capture number: the first column (before the device's) in
// csv, text and json, a field in influx; none unless asked for.
TEST(Record, CaptureColumnInEveryFormat) {
    // The third argument asks for the capture column; setCapture then gives the number that the
    // lines written after it carry.
    acquire::RecordWriter csv(acquire::Format::Csv, true, true);
    EXPECT_EQ(csv.header().rfind("capture,device,timestamp,elapsed_s,count_0,", 0), 0u);
    csv.setCapture(12);
    EXPECT_EQ(std::string(csv.line(SampleRecord())).rfind("12,5,2026-12-18T15:30:59.999999Z,", 0),
              0u);
    acquire::RecordWriter text(acquire::Format::Text, true, true);
    text.setCapture(3);
    EXPECT_EQ(std::string(text.line(SampleRecord())).rfind("3 [5] 2026-12-18T15:30:59.999999Z ", 0),
              0u);
    acquire::RecordWriter jsonWriter(acquire::Format::Json, false, true);
    jsonWriter.setCapture(2);
    const auto object = nlohmann::ordered_json::parse(jsonWriter.line(SampleRecord()));
    EXPECT_EQ(object.begin().key(), "capture");
    EXPECT_EQ(object.at("capture"), 2);
    acquire::RecordWriter influx(acquire::Format::Influx, false, true);
    // The key is registered for device 5, the device number of SampleRecord.
    influx.setSeriesKey(5, "vordaq,device=5");
    influx.setCapture(7);
    const std::string line(influx.line(SampleRecord()));
    // The i suffix marks an integer field in line protocol. The timestamp is in nanoseconds:
    // 1797607859 s and 999999 us, with three zeros added.
    EXPECT_NE(line.find(",capture=7i 1797607859999999000\n"), std::string::npos) << line;
    acquire::RecordWriter plain(acquire::Format::Csv, false);
    EXPECT_EQ(plain.header().rfind("timestamp,", 0), 0u);
}

TEST(Record, JsonLineIsShortestAndAgreesWithCsv) {
    acquire::RecordWriter writer(acquire::Format::Json, false);
    acquire::Record r = SampleRecord();
    const std::string line(writer.line(r));
    EXPECT_NE(line.find("\"elapsed_s\":0.002596,"), std::string::npos) << line;
    const json object = json::parse(line);
    EXPECT_EQ(object.at("timestamp"), "2026-12-18T15:30:59.999999Z");
    EXPECT_DOUBLE_EQ(object.at("elapsed_s").get<double>(), 0.002596);
    for (std::size_t i = 0; i < r.counts.size(); ++i) {
        EXPECT_EQ(object.at("counts")[i].get<int>(), r.counts[i]);
        // Compared exactly, not within a tolerance: the text in the line has to read back as the
        // very same double.
        EXPECT_EQ(object.at("volts")[i].get<double>(), board::CountToVolts(r.counts[i]));
    }
    EXPECT_EQ(line.back(), '\n');
}

// 4096 lines of 16 counts each cover all 65536 counts once. For each, the volts field must be the
// shortest text and must read back as the same double.
TEST(Record, VoltsTextOfEveryCountIsShortestAndExact) {
    acquire::RecordWriter writer(acquire::Format::Csv, false);
    acquire::Record r;
    // c is wider than 16 bits because it has to reach 65536 for the loop to end.
    for (std::uint32_t c = 0; c < 65536; c += 16) {
        for (std::size_t i = 0; i < 16; ++i) {
            r.counts[i] = static_cast<std::uint16_t>(c + i);
        }
        std::string line(writer.line(r));
        // Drops the "\r\n", which would otherwise stay on the last volts field.
        line.resize(line.size() - 2);
        // The last 16 fields are the volts.
        std::vector<std::string> fields;
        std::size_t at = 0;
        while (true) {
            const std::size_t comma = line.find(',', at);
            // At the last field comma is npos and substr stops at the line's end. The field is
            // stored before the break, so it is not lost.
            fields.push_back(line.substr(at, comma - at));
            if (comma == std::string::npos) {
                break;
            }
            at = comma + 1;
        }
        // Timestamp, elapsed, 16 counts and 16 volts make 34 fields, so channel i's volts are at
        // 18 + i.
        ASSERT_EQ(fields.size(), 34u);
        for (std::size_t i = 0; i < 16; ++i) {
            const double volts = board::CountToVolts(r.counts[i]);
            char shortest[32];
            const auto end = std::to_chars(shortest, shortest + sizeof shortest, volts).ptr;
            ASSERT_EQ(fields[18 + i], std::string(shortest, end)) << "count " << r.counts[i];
            ASSERT_EQ(std::stod(fields[18 + i]), volts);
        }
    }
}

// One writer writes all three lines, so any part of a timestamp carried over from the line before
// would show up here.
TEST(Record, TimestampAdvancesAcrossASecondBoundary) {
    acquire::RecordWriter writer(acquire::Format::Csv, false);
    acquire::Record r = SampleRecord();
    EXPECT_EQ(std::string(writer.line(r)).substr(0, 27), "2026-12-18T15:30:59.999999Z");
    // One microsecond carries from the fraction through the seconds into the minute.
    r.time += microseconds(1);
    EXPECT_EQ(std::string(writer.line(r)).substr(0, 27), "2026-12-18T15:31:00.000000Z");
    // Fourteen days more carry the date over the end of both the month and the year.
    r.time += hours(24 * 14);
    EXPECT_EQ(std::string(writer.line(r)).substr(0, 27), "2027-01-01T15:31:00.000000Z");
}

// ctest runs these tests in a zone far from UTC (TZ in tests/acquire's
// CMakeLists.txt), so every record line here is written there; the test
// first checks that the zone is in force, so it cannot pass for want of it.
TEST(Record, TimestampIsUtcWhateverTheZone) {
    const std::time_t at = 1'800'000'000;
    std::tm local{};
    std::tm utc{};
    ASSERT_NE(localtime_r(&at, &local), nullptr);
    ASSERT_NE(gmtime_r(&at, &utc), nullptr);
    // If the local hour equals the UTC hour at this instant, the check below would prove nothing,
    // so the test stops.
    ASSERT_NE(local.tm_hour, utc.tm_hour) << "run with TZ set to a zone other than UTC";
    acquire::RecordWriter writer(acquire::Format::Csv, false);
    const std::string line(writer.line(SampleRecord()));
    EXPECT_EQ(line.substr(0, 27), "2026-12-18T15:30:59.999999Z");
}

// in and out are std::string so that a case can hold a zero byte.
struct EchoCase {
    const char* name;
    std::string in;
    std::size_t limit;
    std::string out;
};

// Shown by name in test listings, not as raw bytes.
void PrintTo(const EchoCase& c, std::ostream* os) {
    *os << c.name;
}

// The fixture has the same name as the function it tests, so the test body calls that one as
// board::Printable.
class Printable : public ::testing::TestWithParam<EchoCase> {};

TEST_P(Printable, Escapes) {
    EXPECT_EQ(board::Printable(GetParam().in, GetParam().limit), GetParam().out);
}

// The limit counts bytes of the input, not of the escaped output. In cut_never_splits_a_character,
// "ab" uses 2 of 4 bytes and the next character needs 3, so it is left out whole and the result is
// "ab...". In c1_control_as_utf8 the literal is split because a b straight after \x9b would be
// read as part of the hex escape. nul_byte passes its length, 3, since the string would otherwise
// end at the zero. The row names become test names, so they must be unique and use only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, Printable,
    ::testing::Values(
        EchoCase{"plain", "read", 200, "read"},
        EchoCase{"escape_sequences", "\x1b]0;TITLE\a\x1b[2J", 200, "\\x1b]0;TITLE\\x07\\x1b[2J"},
        EchoCase{"line_ends_and_tabs", "a\r\n\tb", 200, "a\\x0d\\x0a\\x09b"},
        EchoCase{"delete", "x\x7fy", 200, "x\\x7fy"},
        EchoCase{"backslash_doubled", "a\\x1b", 200, "a\\\\x1b"},
        EchoCase{"utf8_kept",
                 "Me\xc3\x9f"
                 "platz \xe2\x82\xac",
                 200,
                 "Me\xc3\x9f"
                 "platz \xe2\x82\xac"},
        EchoCase{"c1_control_as_utf8",
                 "a\xc2\x9b"
                 "b",
                 200, "a\\xc2\\x9bb"},
        EchoCase{"lone_c1_byte", "a\x9b[2J", 200, "a\\x9b[2J"},
        // The edges of the C1 range and their neighbours, as characters and as
        // lone bytes (which are not UTF-8, so always escaped).
        EchoCase{"del_as_utf8_u007f", "a\x7f", 200, "a\\x7f"},
        EchoCase{"first_c1_u0080", "a\xc2\x80", 200, "a\\xc2\\x80"},
        EchoCase{"last_c1_u009f", "a\xc2\x9f", 200, "a\\xc2\\x9f"},
        EchoCase{"no_break_space_u00a0_kept", "a\xc2\xa0", 200, "a\xc2\xa0"},
        EchoCase{"lone_byte_0x80", "a\x80", 200, "a\\x80"},
        EchoCase{"lone_byte_0x9f", "a\x9f", 200, "a\\x9f"},
        EchoCase{"lone_byte_0xa0", "a\xa0", 200, "a\\xa0"},
        EchoCase{"truncated_utf8", "a\xe2\x82", 200, "a\\xe2\\x82"},
        EchoCase{"overlong_utf8", "\xc0\xaf\xe0\x80\xaf", 200, "\\xc0\\xaf\\xe0\\x80\\xaf"},
        EchoCase{"cut_with_ellipsis", std::string(300, 'v'), 200, std::string(200, 'v') + "..."},
        EchoCase{"cut_never_splits_a_character", "ab\xe2\x82\xac", 4, "ab..."},
        EchoCase{"exactly_the_limit", "abcd", 4, "abcd"},
        EchoCase{"nul_byte", std::string("a\0b", 3), 200, "a\\x00b"}),
    [](const ::testing::TestParamInfo<EchoCase>& row) { return std::string(row.param.name); });

} // namespace
