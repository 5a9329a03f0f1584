// The command-line client run in-process against the scripted test double,
// where every byte that reaches the library and every reply is exact; and
// the shared board conversions it and the tool use.
#include "board_text.h"
#include "cli.h"
#include "run_client.h"
#include "vordaq_double.h"

#include <vordaq/vordaq.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cctype>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

using vdouble::Fn;
using Bytes = std::vector<std::uint8_t>;

using clitest::Outcome;
using clitest::readAll;
using clitest::run;
using clitest::split;

// A test name made of command-line words: letters and digits kept, an
// option's dashes dropped, every other character named.
std::string readableName(const std::vector<std::string>& words) {
    // Builds names gtest accepts: a generated test name may hold letters, digits and underscores,
    // and two rows of one suite must not share a name. For example {"read", "--count", "5 "}
    // becomes "read_count_5space", while {"read", "--count", " 5"} becomes "read_count_space5", so
    // two words that differ in the place of a space stay apart.
    std::string name;
    for (std::string_view w : words) {
        if (!name.empty()) {
            name += '_';
        }
        // The dashes go only when a letter follows them, so the value "-1" keeps its sign as
        // "minus1" and a pair of dashes before a control byte is spelled out. The view w is a copy
        // made by the loop, so removing its prefix leaves the caller's word as it was.
        if (w.size() > 2 && w.starts_with("--") && std::isalpha(static_cast<unsigned char>(w[2]))) {
            w.remove_prefix(2);
        }
        // Without this, {"phase", ""} would end in a bare underscore and the empty word could not
        // be read from the test's name; it becomes "phase_empty".
        if (w.empty()) {
            name += "empty";
        }
        for (const char c : w) {
            // The cast comes first because isalnum is undefined for a negative char, and because
            // the shift below would otherwise index Hex with a negative number for bytes from 0x80
            // up.
            const auto u = static_cast<unsigned char>(c);
            if (std::isalnum(u)) {
                name += c;
                continue;
            }
            switch (c) {
            case '-':
                name += "minus";
                break;
            case '+':
                name += "plus";
                break;
            case ' ':
                name += "space";
                break;
            case '.':
                name += "point";
                break;
            case ',':
                name += "comma";
                break;
            default: {
                // Two hex digits name the byte: ESC, 0x1B, gives 0x1B >> 4 = 1 and 0x1B & 0xF =
                // 11, so "x1b". An equals sign, 0x3D, becomes "x3d".
                static constexpr char Hex[] = "0123456789abcdef";
                name += 'x';
                name += Hex[u >> 4];
                name += Hex[u & 0xF];
            }
            }
        }
    }
    return name;
}

// An R-AD reply holding these 16 counts.
Bytes adReply(const std::array<std::uint16_t, 16>& counts) {
    // The low byte of each count goes first: 0x1234 is sent as 34 12. Sixteen counts make 32
    // bytes, the length that the read command asks for, so the reply is a full one unless a test
    // scripts a smaller received length.
    Bytes bytes;
    for (const std::uint16_t c : counts) {
        bytes.push_back(static_cast<std::uint8_t>(c & 0xFF));
        bytes.push_back(static_cast<std::uint8_t>(c >> 8));
    }
    return bytes;
}

// Picked so that a mistake shows: both ends of the range, the middle 0x8000 with its neighbours
// 0x7FFF and 0x8001, values with leading zeros such as 0x0010, and values with two unequal bytes
// such as 0x1234 and 0xABCD, which a swapped byte order would change.
const std::array<std::uint16_t, 16> EdgeCounts{0x0000, 0xFFFF, 0x8000, 0xC000, 0x4000, 0x1234,
                                               0x0001, 0x7FFF, 0x8001, 0x0010, 0x00FF, 0xABCD,
                                               0x5555, 0xAAAA, 0xFFFE, 0x0002};

// Every index answers as a compatible board, so the commands reach it.
void compatibleBoards() {
    // The indexes 0 to 7 and DeviceIndexOnly are separate entries. A test that wants another board
    // must replace the entry its command will use: DeviceIndexOnly when it gives no --device, the
    // plain index when it does.
    for (std::int32_t i = 0; i < 8; ++i) {
        vdouble::setDevice(i, {0, 0x8040, "Test board"});
    }
    vdouble::setDevice(DeviceIndexOnly, {0, 0x8040, "Test board"});
}

// The calls that reach a board, without the queries of what it is.
std::vector<vdouble::Call> boardCalls() {
    // The two identity queries are dropped so that a test can assert the exact traffic to a board,
    // or that there was none, while the client is free to ask first what the board is. Tests of
    // usage errors look at the unfiltered vdouble::calls() instead, since even a query would be
    // wrong there.
    std::vector<vdouble::Call> out;
    for (const auto& c : vdouble::calls()) {
        if (c.fn != Fn::QueryDeviceInfo && c.fn != Fn::GetDevices) {
            out.push_back(c);
        }
    }
    return out;
}

// Base of the tests that run whole commands. SetUp runs once per test function, so a test that
// loops over many cases has to repeat its two calls itself; otherwise replies left unread and
// calls already recorded would carry over from one case to the next.
class Cli : public ::testing::Test {
protected:
    void SetUp() override {
        // The order matters: reset() also drops the boards that were set, so the compatible ones
        // are put in after it.
        vdouble::reset();
        compatibleBoards();
    }
};

// ---- Shared conversions ----

TEST(BoardText, CompatibleProductIdsAreExactlyTheTwoRanges) {
    // The 769 IDs from 0x7F00 to 0x8200 cover both ranges, the gap between them and some distance
    // on either side, so a limit that is off by one shows at 0x803F, 0x8045, 0x813F or 0x8145.
    for (std::uint32_t pid = 0x7F00; pid <= 0x8200; ++pid) {
        const bool expected = (pid >= 0x8040 && pid <= 0x8044) || (pid >= 0x8140 && pid <= 0x8144);
        EXPECT_EQ(board::IsCompatiblePID(pid), expected) << std::hex << pid;
    }
    // The low 16 bits of 0x18040 are 0x8040, a compatible ID, so code that narrowed the ID to 16
    // bits before comparing would accept it.
    EXPECT_FALSE(board::IsCompatiblePID(0x18040)); // only the whole 32 bits count
}

TEST(BoardText, CountToVoltsIsExactForEveryCount) {
    // The counter is an int because a 16-bit one would wrap from 0xFFFF to 0 and the loop would
    // not end. Exact equality is right here: 5 * (c - 32768) is a small whole number, and dividing
    // it by 2 to the power 15 loses nothing in a double.
    for (int c = 0; c <= 0xFFFF; ++c) {
        ASSERT_EQ(board::CountToVolts(static_cast<std::uint16_t>(c)), 5.0 * (c - 32768) / 32768);
    }
    EXPECT_EQ(board::CountToVolts(0xFFFF), 4.999847412109375);
}

TEST(BoardText, LabelsAsTheBarsShowThem) {
    // CountHex pads to four digits. VoltsText keeps 15 significant digits, so 4.999847412109375,
    // which has 16, ends in 938, while 0.000152587890625 has 12 and is shown whole; it drops
    // trailing zeros ("4") and puts the given separator in place of the point. BytesToHex leaves a
    // space after the last byte too, and gives an empty text for no bytes.
    EXPECT_EQ(board::CountHex(0x0000), "0000");
    EXPECT_EQ(board::CountHex(0x00AB), "00AB");
    EXPECT_EQ(board::CountHex(0xC0DE), "C0DE");
    EXPECT_EQ(board::VoltsText(board::CountToVolts(0xFFFF), "."), "4.99984741210938");
    EXPECT_EQ(board::VoltsText(board::CountToVolts(0x8001), "."), "0.000152587890625");
    EXPECT_EQ(board::VoltsText(-2.5, ","), "-2,5");
    EXPECT_EQ(board::VoltsText(4.0, "."), "4");
    EXPECT_EQ(board::BytesToHex(Bytes{0x00, 0x00, 0x02, 0xFF}), "00 00 02 FF ");
    EXPECT_EQ(board::BytesToHex(Bytes{}), "");
}

TEST(BoardText, TheToolsConfigurationBlock) {
    // The 21 bytes are spelled out here because the test of the config command compares what is
    // sent with ToolConfigBlock itself, and so would follow a change of that constant without
    // noticing it.
    const Bytes expected{3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 0x00, 0x05, 0xF0, 0, 0};
    EXPECT_EQ(Bytes(board::ToolConfigBlock.begin(), board::ToolConfigBlock.end()), expected);
}

// ---- The client's own pieces ----

TEST(ParseBlock, AcceptsTwoDigitBytesInGroups) {
    // Three spellings of the same 21 bytes. White space may stand between bytes, at either end and
    // as a tab, and a group may hold several bytes, as "0005f0" holds 00 05 F0; the case of the
    // digits does not matter.
    const std::string spaced = "03 03 03 03 03 03 03 03 03 03 03 03 03 03 03 03 00 05 F0 00 00";
    EXPECT_EQ(vcli::ParseBlock(spaced), board::ToolConfigBlock);
    EXPECT_EQ(vcli::ParseBlock("03030303030303030303030303030303 0005f0 0000"),
              board::ToolConfigBlock);
    EXPECT_EQ(vcli::ParseBlock("\t03030303030303030303030303030303 00 05F0 00 00 "),
              board::ToolConfigBlock);
}

TEST(ParseBlock, RefusesAnythingElse) {
    // 42 digits make the 21 bytes of a block, so this text alone would be accepted.
    const std::string good(42, '0');
    // Some rows have the wrong length: none, 41, 43 or 44 digits. The rows with "0g", "0x" and
    // "-1" keep 42 characters, and the one with "0 0" keeps 42 digits, so a check of the length
    // alone would let them through; what is wrong there is a character that is no hex digit or a
    // space inside a byte.
    for (const std::string& bad :
         {std::string(), good.substr(1), good + "0", good + "00", "0g" + good.substr(2),
          "0 0" + good.substr(2), "0x" + good.substr(2), good.substr(2) + "-1",
          good.substr(0, 40) + "000 0"}) {
        EXPECT_EQ(vcli::ParseBlock(bad), std::nullopt) << bad;
    }
}

TEST(CsvField, QuotesAsRfc4180) {
    // A field is quoted when it holds a comma, a quote or a line break, or starts with a space; a
    // quote inside it is doubled and a line break is kept as it is. An empty field stays empty
    // rather than becoming a pair of quotes.
    const std::pair<std::string, std::string> cases[] = {
        {"plain", "plain"},
        {"", ""},
        {"a,b", "\"a,b\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"two\r\nlines", "\"two\r\nlines\""},
        {" padded", "\" padded\""},
    };
    for (const auto& [field, written] : cases) {
        // AppendCsvField adds to the end of the text it is given, so each case starts with a new
        // one.
        std::string line;
        vcli::AppendCsvField(line, field);
        EXPECT_EQ(line, written);
    }
}

TEST(Timestamp, Iso8601UtcWithMicroseconds) {
    using namespace std::chrono;
    // A default time_point is the Unix epoch. The six decimals are written even when they are
    // zero, which keeps the text 27 characters long; other tests rely on that width to find what
    // follows the timestamp.
    EXPECT_EQ(vcli::IsoTimestamp(system_clock::time_point{}), "1970-01-01T00:00:00.000000Z");
    // The sum of days, hours, minutes, seconds and microseconds is a time in microseconds, while
    // IsoTimestamp takes the system clock's own unit, hence the cast. 123456 microseconds have to
    // come out as .123456, with no digit lost.
    const auto t = sys_days{year{2026} / 12 / 18} + hours{15} + minutes{30} + seconds{7} +
                   microseconds{123456};
    EXPECT_EQ(vcli::IsoTimestamp(time_point_cast<system_clock::duration>(t)),
              "2026-12-18T15:30:07.123456Z");
}

TEST(ErrorLine, NamesTheCommandTheNumberItsNameAndText) {
    // The full text is fixed here: command, decimal number, the constant's name, description.
    // 4294967295 is the largest 32-bit value, so it shows that the number is written unsigned, and
    // that a number without a name of its own is still reported. The last two checks want the
    // message to name the way out: the --device option or the list command.
    EXPECT_EQ(vcli::ErrorLine("read", VORDAQ_ERR_TIMEOUT),
              "vordaq read: error 8 VORDAQ_ERR_TIMEOUT: the transfer did not complete in time");
    EXPECT_EQ(vcli::ErrorLine("on", 4294967295u),
              "vordaq on: error 4294967295 VORDAQ_ERR_UNKNOWN: unknown error number");
    EXPECT_NE(vcli::ErrorLine("on", VORDAQ_ERR_SEVERAL_DEVICES).find("--device"),
              std::string::npos);
    EXPECT_NE(vcli::ErrorLine("on", VORDAQ_ERR_NO_ONLY_DEVICE).find("vordaq list"),
              std::string::npos);
}

// The errors of finding and opening a board end by pointing to the installed
// troubleshooting guide; the others do not.
struct GuideCase {
    std::uint32_t result;
    bool pointsToGuide;
};

// Named in test listings by the error, not by the struct's bytes (padding included).
void PrintTo(const GuideCase& c, std::ostream* os) {
    *os << VordaqErrorName(c.result) << (c.pointsToGuide ? ", points to the guide" : ", does not");
}

class ErrorLineGuide : public testing::TestWithParam<GuideCase> {};

TEST_P(ErrorLineGuide, PointsToTheTroubleshootingGuideForBindingErrors) {
    // The folder in front of the guide's path depends on the installation, so only the tail of the
    // path is compared, and "; see /" checks that the path is absolute. Both checks use the same
    // flag, so a line for an error such as a time-out may hold neither part.
    const std::string line = vcli::ErrorLine("read", GetParam().result);
    const std::string_view end = "/doc/vordaq-sample/docs/troubleshooting.md (troubleshooting)";
    EXPECT_EQ(line.ends_with(end), GetParam().pointsToGuide) << line;
    EXPECT_EQ(line.find("; see /") != std::string::npos, GetParam().pointsToGuide) << line;
}

INSTANTIATE_TEST_SUITE_P(
    Errors, ErrorLineGuide,
    testing::Values(GuideCase{VORDAQ_ERR_NO_DEVICE, true},
                    GuideCase{VORDAQ_ERR_NO_ONLY_DEVICE, true},
                    GuideCase{VORDAQ_ERR_SEVERAL_DEVICES, true},
                    GuideCase{VORDAQ_ERR_ACCESS_DENIED, true},
                    GuideCase{VORDAQ_ERR_DISCONNECTED, true}, GuideCase{VORDAQ_ERR_TIMEOUT, false},
                    GuideCase{VORDAQ_ERR_BUSY, false}, GuideCase{VORDAQ_ERR_USB_IO, false},
                    GuideCase{VORDAQ_ERR_CAL_NOT_FOUND, false}),
    [](const testing::TestParamInfo<GuideCase>& p) {
        // "VORDAQ_ERR_" has 11 characters, so VORDAQ_ERR_TIMEOUT gives the test name TIMEOUT.
        return std::string(VordaqErrorName(p.param.result)).substr(11); // after VORDAQ_ERR_
    });

// ---- Commands against the double ----

TEST_F(Cli, ReadSendsRadToTheOneBoardOrTheIndexGiven) {
    // One reply for the first run and two for the second, which asks for two snapshots. Replies
    // given with script() are not tied to a board: they are handed out in order to whichever index
    // reads next.
    for (int i = 0; i < 3; ++i) {
        vdouble::script(Fn::GenericVendorRead, {0, adReply(EdgeCounts)});
    }
    EXPECT_EQ(run({"read"}).status, 0);
    EXPECT_EQ(run({"read", "--device", "5", "--count", "2"}).status, 0);
    const auto reads = vdouble::calls(Fn::GenericVendorRead);
    ASSERT_EQ(reads.size(), 3u);
    // Without --device the client passes DeviceIndexOnly and leaves it to the library to find the
    // board; with --device 5 both reads of the run carry index 5.
    for (std::size_t i = 0; i < reads.size(); ++i) {
        EXPECT_EQ(reads[i].index, i == 0 ? DeviceIndexOnly : 5);
        EXPECT_EQ(reads[i].request, 0xC2);
        EXPECT_EQ(reads[i].value, 0);
        EXPECT_EQ(reads[i].wIndex, 0);
        EXPECT_EQ(reads[i].length, 32u);
    }
    EXPECT_EQ(boardCalls().size(), 3u); // nothing but the reads
}

TEST_F(Cli, ReadTextShowsTheBarsLabels) {
    vdouble::script(Fn::GenericVendorRead, {0, adReply(EdgeCounts)});
    const Outcome o = run({"read"});
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.err, "");
    ASSERT_FALSE(o.out.empty());
    EXPECT_EQ(o.out.back(), '\n');
    // The final newline is cut off first so that it does not end up in the last label. The 17
    // fields are one for the time and one for each of the 16 channels.
    const auto fields = split(o.out.substr(0, o.out.size() - 1), " | ");
    ASSERT_EQ(fields.size(), 17u);
    // The timestamp takes the first 27 characters of the field; after it come a space and the
    // seconds since the first snapshot with six decimals, which are zero for the first line.
    EXPECT_EQ(fields[0].substr(27), " 0.000000");
    // 15 significant digits, the 16th rounded half away from zero, as the bars show them.
    const char* labels[] = {"0000 / -5",
                            "FFFF / 4.99984741210938",
                            "8000 / 0",
                            "C000 / 2.5",
                            "4000 / -2.5",
                            "1234 / -4.2889404296875",
                            "0001 / -4.99984741210938",
                            "7FFF / -0.000152587890625",
                            "8001 / 0.000152587890625",
                            "0010 / -4.99755859375",
                            "00FF / -4.96109008789063",
                            "ABCD / 1.71096801757813",
                            "5555 / -1.66671752929688",
                            "AAAA / 1.66656494140625",
                            "FFFE / 4.99969482421875",
                            "0002 / -4.99969482421875"};
    // The loop below runs over the labels, so a label lost from the list would leave a channel
    // unchecked without any failure; this stops the build instead.
    static_assert(std::size(labels) == 16);
    for (std::size_t i = 0; i < std::size(labels); ++i) {
        EXPECT_EQ(fields[i + 1], labels[i]);
    }
}

TEST_F(Cli, ReadCsvHasAHeaderAndExactValues) {
    vdouble::script(Fn::GenericVendorRead, {0, adReply(EdgeCounts)});
    vdouble::script(Fn::GenericVendorRead, {0, adReply(EdgeCounts)});
    const Outcome o = run({"read", "--count", "2", "--format", "csv"});
    ASSERT_EQ(o.status, 0) << o.err;
    // split() keeps the empty piece after the last separator, so an output of n whole lines gives
    // n + 1 pieces. The sizes asserted throughout these tests include that piece, and an
    // unfinished last line would show up in it.
    const auto lines = split(o.out, "\r\n");
    ASSERT_EQ(lines.size(), 4u); // header, two rows, and nothing after the last CR LF
    EXPECT_EQ(lines[3], "");
    const auto header = split(lines[0], ",");
    // 34 columns: two for the time, 16 counts in columns 2 to 17 and 16 voltages in columns 18 to
    // 33, so channel i is found at 2 + i and at 18 + i.
    ASSERT_EQ(header.size(), 34u);
    EXPECT_EQ(header[0], "timestamp");
    EXPECT_EQ(header[1], "elapsed_s");
    EXPECT_EQ(header[2], "count_0");
    EXPECT_EQ(header[33], "volts_15");
    for (int row = 1; row <= 2; ++row) {
        const auto f = split(lines[static_cast<std::size_t>(row)], ",");
        ASSERT_EQ(f.size(), 34u);
        for (std::size_t i = 0; i < 16; ++i) {
            EXPECT_EQ(f[2 + i], std::to_string(EdgeCounts[i]));
            double volts = 0;
            const auto& text = f[18 + i];
            // from_chars reads a decimal point whatever the locale is. Comparing the result with
            // == proves that the text holds enough digits to give back the very same double.
            std::from_chars(text.data(), text.data() + text.size(), volts);
            EXPECT_EQ(volts, board::CountToVolts(EdgeCounts[i])) << text;
        }
        EXPECT_EQ(f[18], "-5");
        // All 16 digits are written here, where the text format rounds the same value to
        // 4.99984741210938.
        EXPECT_EQ(f[19], "4.999847412109375");
        EXPECT_EQ(f[20], "0");
    }
    EXPECT_EQ(split(lines[1], ",")[1], "0.000000");
}

TEST_F(Cli, VoltsReadBackExactlyForEveryCountInCsvAndJson) {
    const auto scriptAll = [] {
        // 4096 snapshots of 16 channels are 65536 values, each count once: snapshot s carries s *
        // 16 to s * 16 + 15, so the last one ends at 4095 * 16 + 15 = 65535.
        for (int s = 0; s < 4096; ++s) {
            std::array<std::uint16_t, 16> counts{};
            for (int i = 0; i < 16; ++i) {
                counts[static_cast<std::size_t>(i)] = static_cast<std::uint16_t>(s * 16 + i);
            }
            vdouble::script(Fn::GenericVendorRead, {0, adReply(counts)});
        }
    };
    scriptAll();
    const Outcome csv = run({"read", "--count", "4096", "--format", "csv"});
    ASSERT_EQ(csv.status, 0);
    // The first run has used up its 4096 replies, so the second run needs a new set.
    scriptAll();
    const Outcome json = run({"read", "--count", "4096", "--format", "json"});
    ASSERT_EQ(json.status, 0);

    const auto rows = split(csv.out, "\r\n");
    std::istringstream jsonLines(json.out);
    std::string jsonLine;
    for (int s = 0; s < 4096; ++s) {
        // Row 0 is the header, so snapshot s is in row s + 1. The JSON output has no header and is
        // read one line at a time next to it.
        const auto f = split(rows[static_cast<std::size_t>(s + 1)], ",");
        ASSERT_TRUE(std::getline(jsonLines, jsonLine));
        const auto object = nlohmann::json::parse(jsonLine);
        for (int i = 0; i < 16; ++i) {
            const auto count = static_cast<std::uint16_t>(s * 16 + i);
            const double volts = board::CountToVolts(count);
            char shortest[32];
            // to_chars without a precision writes the shortest text that reads back as the same
            // double, and the csv must hold exactly that text. It writes no terminating zero, so
            // the end has to be taken from r.ptr.
            const auto r = std::to_chars(shortest, shortest + sizeof shortest, volts);
            ASSERT_EQ(f[static_cast<std::size_t>(18 + i)], std::string(shortest, r.ptr));
            ASSERT_EQ(object["counts"][static_cast<std::size_t>(i)].get<int>(), count);
            const auto& number = object["volts"][static_cast<std::size_t>(i)];
            ASSERT_EQ(number.get<double>(), volts);
            // The same shortest text, with ".0" after a whole number.
            const std::string text = number.dump();
            ASSERT_TRUE(text == std::string(shortest, r.ptr) ||
                        text == std::string(shortest, r.ptr) + ".0")
                << text;
        }
    }
}

TEST_F(Cli, ReadJsonIsOneObjectPerLine) {
    vdouble::script(Fn::GenericVendorRead, {0, adReply(EdgeCounts)});
    vdouble::script(Fn::GenericVendorRead, {0, adReply(EdgeCounts)});
    vdouble::script(Fn::GenericVendorRead, {0, adReply(EdgeCounts)});
    const Outcome o = run({"read", "--count", "3", "--format", "json"});
    ASSERT_EQ(o.status, 0);
    std::istringstream lines(o.out);
    std::string line;
    int n = 0;
    // Starts below zero so that the first line's elapsed time of 0 passes. The check allows equal
    // times, since snapshots taken without an interval may follow each other very closely.
    double last = -1;
    while (std::getline(lines, line)) {
        const auto object = nlohmann::json::parse(line);
        EXPECT_EQ(object["timestamp"].get<std::string>().size(), 27u);
        EXPECT_GE(object["elapsed_s"].get<double>(), last);
        last = object["elapsed_s"].get<double>();
        EXPECT_EQ(object["counts"][1].get<int>(), 0xFFFF);
        EXPECT_EQ(object["volts"][0].get<double>(), -5.0);
        ++n;
    }
    EXPECT_EQ(n, 3);
}

TEST_F(Cli, AFailedSnapshotEndsTheRunAfterTheLinesBefore) {
    vdouble::script(Fn::GenericVendorRead, {0, adReply(EdgeCounts)});
    // A reply with an error number and no bytes stands for a failed transfer. It ends the run at
    // the second of five snapshots: the exit status is 1, the row already taken stays in the
    // output, and the count of two reads shows that the client neither tries again nor goes on.
    vdouble::script(Fn::GenericVendorRead, {VORDAQ_ERR_TIMEOUT});
    const Outcome o = run({"read", "--count", "5", "--format", "csv"});
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(split(o.out, "\r\n").size(), 3u); // header and one row
    EXPECT_EQ(o.err,
              "vordaq read: error 8 VORDAQ_ERR_TIMEOUT: the transfer did not complete in time\n");
    EXPECT_EQ(vdouble::calls(Fn::GenericVendorRead).size(), 2u);
}

TEST_F(Cli, OnAndOffSendTheirTransfers) {
    ASSERT_EQ(run({"on"}).status, 0);
    ASSERT_EQ(run({"off", "--device", "7"}).status, 0);
    // Both commands are a transfer without data: wIndex 1 switches on and 0 switches off, with
    // length 0. The index also shows that on without --device goes to DeviceIndexOnly and off to
    // the board named.
    const auto writes = vdouble::calls(Fn::GenericVendorWrite);
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[0].index, DeviceIndexOnly);
    EXPECT_EQ(writes[0].request, 0xC2);
    EXPECT_EQ(writes[0].wIndex, 1);
    EXPECT_EQ(writes[0].length, 0u);
    EXPECT_EQ(writes[1].index, 7);
    EXPECT_EQ(writes[1].wIndex, 0);
    EXPECT_EQ(writes[1].length, 0u);
}

// A row is the phase on the command line, the wIndex expected and the data byte expected. They
// hold phase = index * 100 + byte: 150 gives 1 and 50, and 999, the largest phase taken, gives 9
// and 99.
class Phase : public Cli, public ::testing::WithParamInterface<std::array<int, 3>> {};

TEST_P(Phase, SendsTheHundredsAsIndexAndTheRestAsItsByte) {
    const auto [phase, index, data] = GetParam();
    const Outcome o = run({"phase", std::to_string(phase)});
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, "");
    const auto writes = vdouble::calls(Fn::GenericVendorWrite);
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].request, 0xC2);
    EXPECT_EQ(writes[0].value, 0);
    EXPECT_EQ(writes[0].wIndex, index);
    EXPECT_EQ(writes[0].data, Bytes{static_cast<std::uint8_t>(data)});
}

INSTANTIATE_TEST_SUITE_P(Cli, Phase,
                         ::testing::Values(std::array{0, 0, 0}, std::array{5, 0, 5},
                                           std::array{150, 1, 50}, std::array{999, 9, 99}),
                         [](const auto& row) { return "phase_" + std::to_string(row.param[0]); });

TEST_F(Cli, AUsageErrorReachesNoDevice) {
    // One row per kind of mistake: a phase over 999, a negative phase, a board index over 7 and a
    // configuration block of one byte where 21 are needed. Every one must give status 2 and the
    // usage text of its own command.
    for (const auto& args : std::vector<std::vector<std::string>>{{"phase", "1000"},
                                                                  {"phase", "-1"},
                                                                  {"read", "--device", "8"},
                                                                  {"config", "--block", "03"}}) {
        const Outcome o = run(args);
        EXPECT_EQ(o.status, 2) << args[0];
        EXPECT_NE(o.err.find("Usage: vordaq " + args[0]), std::string::npos) << o.err;
        EXPECT_EQ(o.out, "");
    }
    // Looked at once after the loop: the calls of all the runs would have added up, so an empty
    // list shows that the words were checked before the library was touched, even for a query.
    EXPECT_TRUE(vdouble::calls().empty());
}

// Numbers on the command line are decimal digits only, range-checked.
struct BadNumber {
    // The refused word has to be the last one, because the test looks for args.back() in the
    // message.
    std::vector<std::string> args;
};

// Printed in the test's listing (and so in ctest's name): its own words.
void PrintTo(const BadNumber& row, std::ostream* os) {
    *os << readableName(row.args);
}

class RefusedNumber : public Cli, public ::testing::WithParamInterface<BadNumber> {};

TEST_P(RefusedNumber, IsAUsageErrorThatSaysWhatIsTaken) {
    const auto& args = GetParam().args;
    const Outcome o = run(args);
    EXPECT_EQ(o.status, 2) << o.err;
    EXPECT_EQ(o.out, "");
    // The usage text follows the message, so only the first line is searched. The word is expected
    // in single quotes exactly as given, which keeps "5 ", " 5" and the empty word recognisable to
    // the user.
    const std::string first = o.err.substr(0, o.err.find('\n'));
    EXPECT_NE(first.find("is not a number from 0 to "), std::string::npos) << first;
    EXPECT_NE(first.find("in decimal digits"), std::string::npos) << first;
    EXPECT_NE(first.find("'" + args.back() + "'"), std::string::npos) << first;
    EXPECT_LT(first.size(), 160u) << first; // not a range of doubles hundreds of digits long
    EXPECT_NE(o.err.find("Usage: vordaq " + args[0]), std::string::npos) << o.err;
    EXPECT_TRUE(vdouble::calls().empty());
}

// Crosses four places that take a number with 11 words that none of them may take, 44 rows, and
// adds five that are out of range for their place. "-0" is refused for its sign although its value
// is 0, and 18446744073709551616 is 2 to the power 64, one more than an unsigned 64-bit number can
// hold.
std::vector<BadNumber> BadNumbers() {
    std::vector<BadNumber> rows;
    const std::vector<std::vector<std::string>> places = {
        {"phase"}, {"read", "--count"}, {"read", "--interval"}, {"on", "--device"}};
    for (const auto& place : places) {
        for (const std::string word : {"0x10", "0X10", "-0", "+5", "-1", "1e2", "5 ", " 5", "",
                                       "99999999999999999999", "18446744073709551616"}) {
            auto args = place;
            args.push_back(word);
            rows.push_back({args});
        }
    }
    // Well-formed numbers beyond their limit: a phase ends at 999, an interval at 86400000 ms,
    // which is 24 hours, and a board index at 7. The leading zero in "01000" and "010" changes
    // nothing: they are 1000 and 10, both too large.
    for (const auto& args :
         std::vector<std::vector<std::string>>{{"phase", "1000"},
                                               {"phase", "01000"},
                                               {"read", "--interval", "86400001"},
                                               {"on", "--device", "8"},
                                               {"on", "--device", "010"}}) {
        rows.push_back({args});
    }
    return rows;
}

INSTANTIATE_TEST_SUITE_P(Cli, RefusedNumber, ::testing::ValuesIn(BadNumbers()),
                         [](const auto& row) { return readableName(row.param.args); });

TEST_F(Cli, LeadingZerosAreDecimal) {
    // Read as octal, "0150" would be 104 and be sent as index 1 with byte 4, and "010" would be 8.
    // The checks below want the decimal meaning: index 1 with byte 50, and byte 10.
    ASSERT_EQ(run({"phase", "0150"}).status, 0);
    ASSERT_EQ(run({"phase", "010"}).status, 0);
    ASSERT_EQ(run({"on", "--device", "05"}).status, 0);
    const auto writes = vdouble::calls(Fn::GenericVendorWrite);
    ASSERT_EQ(writes.size(), 3u);
    EXPECT_EQ(writes[0].wIndex, 1);
    EXPECT_EQ(writes[0].data, Bytes{50});
    EXPECT_EQ(writes[1].wIndex, 0);
    EXPECT_EQ(writes[1].data, Bytes{10});
    EXPECT_EQ(writes[2].index, 5);

    // Ten replies because the count "010" is ten; a client that took it as octal would stop after
    // eight reads. The interval "00" is zero, so the run does not wait between snapshots.
    for (int i = 0; i < 10; ++i) {
        vdouble::script(Fn::GenericVendorRead, {0, adReply(EdgeCounts)});
    }
    const Outcome o = run({"read", "--count", "010", "--interval", "00", "--format", "csv"});
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(vdouble::calls(Fn::GenericVendorRead).size(), 10u);
    // The largest values are taken: the run starts (and ends at a failed read).
    vdouble::script(Fn::GenericVendorRead, {VORDAQ_ERR_TIMEOUT});
    // The count is 2 to the power 64 minus 1, one less than a word refused above, and the interval
    // is 24 hours with a leading zero. The scripted time-out on the first read is what keeps this
    // run from going on.
    EXPECT_EQ(
        run({"read", "--count", "18446744073709551615", "--interval", "086400000", "--device", "7"})
            .status,
        1);
}

// A control-in transfer may end short and still succeed: fewer bytes than
// the transfer has fail the command, and nothing made of them is printed.
struct ShortCase {
    std::vector<std::string> args;
    // How many bytes the transfer reports as received, which may be fewer than the buffer it was
    // given.
    std::uint32_t received;
    std::string err;
};

void PrintTo(const ShortCase& row, std::ostream* os) {
    *os << readableName(row.args) << " " << row.received << " bytes";
}

class ShortReply : public Cli, public ::testing::WithParamInterface<ShortCase> {};

TEST_P(ShortReply, FailsTheCommandWithOneLine) {
    const auto& c = GetParam();
    // The double supplies 32 bytes of 0x11 but reports only c.received of them. A client that
    // looked at the result alone, which is 0 for success, would print figures made of those bytes;
    // the test wants an empty stdout, status 1 and the one line that names both numbers.
    vdouble::script(Fn::GenericVendorRead, {0, Bytes(32, 0x11), c.received});
    const Outcome o = run(c.args);
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, c.err);
}

INSTANTIATE_TEST_SUITE_P(
    Cli, ShortReply,
    ::testing::Values(
        ShortCase{{"read"}, 31, "vordaq read: the board sent 31 of 32 bytes\n"},
        ShortCase{{"read", "--format", "json"}, 0, "vordaq read: the board sent 0 of 32 bytes\n"},
        ShortCase{{"status"}, 15, "vordaq status: the board sent 15 of 16 bytes\n"},
        ShortCase{
            {"status", "--format", "csv"}, 0, "vordaq status: the board sent 0 of 16 bytes\n"},
        ShortCase{{"freqcal"}, 2, "vordaq freqcal: the board sent 2 of 4 bytes\n"},
        ShortCase{
            {"freqcal", "--format", "json"}, 0, "vordaq freqcal: the board sent 0 of 4 bytes\n"}),
    [](const auto& row) {
        return readableName(row.param.args) + "_" + std::to_string(row.param.received) + "_bytes";
    });

TEST_F(Cli, AShortSnapshotEndsTheRunAfterTheLinesBefore) {
    vdouble::script(Fn::GenericVendorRead, {0, adReply(EdgeCounts)});
    // The second snapshot is half a reply, 16 of 32 bytes. It is treated like a failed transfer:
    // the first row stays, nothing of the half reply is written, and no third read follows.
    vdouble::script(Fn::GenericVendorRead, {0, adReply(EdgeCounts), 16});
    const Outcome o = run({"read", "--count", "5", "--format", "csv"});
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(split(o.out, "\r\n").size(), 3u); // header and one row
    EXPECT_EQ(o.err, "vordaq read: the board sent 16 of 32 bytes\n");
    EXPECT_EQ(vdouble::calls(Fn::GenericVendorRead).size(), 2u);
}

TEST_F(Cli, FreqcalSendsWonThenRcalAndExplainsTheBytes) {
    // The last two bytes are the divisor, high byte first: 0x01 * 256 + 0x2B = 299, and 12000000 /
    // 299 = 40133.78 to two decimals. The first two bytes are the flags behind the "enabled
    // before" and "timed out" lines.
    vdouble::script(Fn::GenericVendorRead, {0, {0x00, 0x00, 0x01, 0x2B}});
    const Outcome o = run({"freqcal"});
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, "Calibration Results: 00 00 01 2B \n"
                     "enabled before: no (xx = 00)\n"
                     "timed out: no (yy = 00)\n"
                     "divisor: 299 (hh ll = 01 2B)\n"
                     "tick rate: 40133.78 Hz (12 MHz / 299)\n");
    EXPECT_EQ(o.err, "");
    const auto calls = boardCalls();
    // The order is part of the contract: first the write that switches on, then the read of four
    // bytes. Both use wIndex 1, so the kind of call and the length tell them apart.
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].fn, Fn::GenericVendorWrite);
    EXPECT_EQ(calls[0].wIndex, 1);
    EXPECT_EQ(calls[0].length, 0u);
    EXPECT_EQ(calls[1].fn, Fn::GenericVendorRead);
    EXPECT_EQ(calls[1].wIndex, 1);
    EXPECT_EQ(calls[1].length, 4u);
}

TEST_F(Cli, FreqcalGoesOnAfterAFailedWonAndSaysSo) {
    // The write fails with a number that has no name. The command still sends the read and prints
    // its result, but ends with status 1, and the message says "W-ON" so that the user can tell
    // which of the two transfers failed. The bytes 01 2C are 300, and 12 MHz / 300 is exactly
    // 40000 Hz.
    vdouble::script(Fn::GenericVendorWrite, {31});
    vdouble::script(Fn::GenericVendorRead, {0, {0x01, 0x00, 0x01, 0x2C}});
    const Outcome o = run({"freqcal", "--format", "json"});
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.err, "vordaq freqcal: W-ON: error 31 VORDAQ_ERR_UNKNOWN: unknown error number\n");
    const auto object = nlohmann::json::parse(o.out);
    EXPECT_EQ(object["bytes"], nlohmann::json({1, 0, 1, 44}));
    EXPECT_EQ(object["divisor"], 300);
    EXPECT_EQ(object["tick_hz"].get<double>(), 40000.0);
    EXPECT_EQ(vdouble::calls(Fn::GenericVendorRead).size(), 1u);
}

TEST_F(Cli, FreqcalTimeOutExitsOneAndTheBugDivisorWarns) {
    // The second byte is 1, a time-out. The row is still printed, with status 1 and a message; the
    // divisor is 0, so there is no rate to work out and the tick_hz column is left empty.
    vdouble::script(Fn::GenericVendorRead, {0, {0x01, 0x01, 0x00, 0x00}});
    Outcome o = run({"freqcal", "--format", "csv"});
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, "xx,yy,hh,ll,enabled_before,timed_out,divisor,tick_hz\r\n"
                     "1,1,0,0,true,true,0,\r\n");
    EXPECT_NE(o.err.find("timed out"), std::string::npos);

    // The divisor 0x02FF draws a warning on stderr but is no failure: the result is printed and
    // the status stays 0. A script that looks at the status alone will not notice it.
    vdouble::script(Fn::GenericVendorRead, {0, {0x01, 0x00, 0x02, 0xFF}});
    o = run({"freqcal"});
    EXPECT_EQ(o.status, 0);
    EXPECT_NE(o.out.find("Calibration Results: 01 00 02 FF \n"), std::string::npos);
    EXPECT_NE(o.err.find("warning"), std::string::npos);
    EXPECT_NE(o.err.find("issue a new calibrate"), std::string::npos);

    // When the read itself fails there are no bytes to explain, so stdout stays empty, unlike the
    // time-out above, which comes with a reply.
    vdouble::script(Fn::GenericVendorRead, {VORDAQ_ERR_REFUSED});
    o = run({"freqcal"});
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, "vordaq freqcal: error 7 VORDAQ_ERR_REFUSED: the board refused the "
                     "transfer (a USB stall)\n");
}

TEST_F(Cli, FreqcalAnyNonZeroXxIsEnabledAndOnlyYyOneIsATimeOut) {
    // The value 2 separates the two rules: for the first byte anything but 0 counts as enabled,
    // while the second byte means a time-out only when it is exactly 1. Testing both for non-zero
    // would turn this good result into a failure.
    vdouble::script(Fn::GenericVendorRead, {0, {0x02, 0x02, 0x01, 0x2C}});
    const Outcome o = run({"freqcal"});
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, "Calibration Results: 02 02 01 2C \n"
                     "enabled before: yes (xx = 02)\n"
                     "timed out: no (yy = 02)\n"
                     "divisor: 300 (hh ll = 01 2C)\n"
                     "tick rate: 40000.00 Hz (12 MHz / 300)\n");
    EXPECT_EQ(o.err, "");
}

TEST_F(Cli, StatusInEachFormat) {
    Bytes status;
    // Byte n holds n + 1, so a field taken from the wrong place gives a wrong number. The phase is
    // byte 1 times 100 plus byte 2, 2 * 100 + 3 = 203; the snapshot counter is bytes 7 and 8, low
    // byte first, 8 + 9 * 256 = 2312; the firmware is byte 15, which holds 16.
    for (std::uint8_t b = 1; b <= 16; ++b) {
        status.push_back(b);
    }
    for (int i = 0; i < 3; ++i) {
        vdouble::script(Fn::GenericVendorRead, {0, status});
    }
    EXPECT_EQ(run({"status"}).out, "01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10 \n");
    const Outcome csv = run({"status", "--format", "csv"});
    const auto lines = split(csv.out, "\r\n");
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(split(lines[0], ",").front(), "byte_0");
    EXPECT_EQ(lines[1], "1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16");
    const auto json = nlohmann::json::parse(run({"status", "--format", "json", "--decode"}).out);
    EXPECT_EQ(json["bytes"].size(), 16u);
    EXPECT_EQ(json["fields"]["phase"], 2 * 100 + 3);
    EXPECT_EQ(json["fields"]["ad_snapshots"], 8 + 9 * 256);
    EXPECT_EQ(json["fields"]["firmware"], 16);
    // Status and snapshot reads both use wIndex 0 and differ in the length asked for, 16 bytes
    // here against 32, so the length has to be checked.
    const auto reads = vdouble::calls(Fn::GenericVendorRead);
    ASSERT_EQ(reads.size(), 3u);
    EXPECT_EQ(reads[0].length, 16u);
    EXPECT_EQ(reads[0].wIndex, 0);
}

TEST_F(Cli, ConfigSendsTheToolsBlockOrTheOneGiven) {
    ASSERT_EQ(run({"config"}).status, 0);
    ASSERT_EQ(run({"config", "--device", "1", "--block",
                   "00 01 02 03 00 01 02 03 00 01 02 03 00 01 02 03 00 07 10 27 00"})
                  .status,
              0);
    // The first run sends the built-in block to the only board, the second the 21 bytes typed on
    // the command line to board 1. Their values differ from place to place, so a block sent in
    // another order would not match.
    const auto configs = vdouble::calls(Fn::ADC_SetConfig);
    ASSERT_EQ(configs.size(), 2u);
    EXPECT_EQ(configs[0].index, DeviceIndexOnly);
    EXPECT_EQ(configs[0].length, 21u);
    EXPECT_EQ(configs[0].data, Bytes(board::ToolConfigBlock.begin(), board::ToolConfigBlock.end()));
    EXPECT_EQ(configs[1].index, 1);
    EXPECT_EQ(configs[1].data,
              (Bytes{0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3, 0, 7, 0x10, 0x27, 0}));
    // A block that the client accepts may still be refused by the library; the command then fails
    // with the library's own error number and name.
    vdouble::script(Fn::ADC_SetConfig, {VORDAQ_ERR_CONFIG_VALUE});
    const Outcome o = run({"config"});
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.err.find("error 10 VORDAQ_ERR_CONFIG_VALUE"), std::string::npos);
}

TEST_F(Cli, CalPassesTheSourceUnchanged) {
    // The two words with colons, a name with spaces and an empty text must all reach ADC_SetCal as
    // typed. The empty one is no usage error: what a source means is left to the library.
    for (const std::string source : {":AUTO:", ":NONE:", "a file with spaces.cal", ""}) {
        EXPECT_EQ(run({"cal", source}).status, 0);
    }
    const auto cals = vdouble::calls(Fn::ADC_SetCal);
    ASSERT_EQ(cals.size(), 4u);
    EXPECT_EQ(cals[0].text, ":AUTO:");
    EXPECT_EQ(cals[2].text, "a file with spaces.cal");
    EXPECT_EQ(cals[3].text, "");
    EXPECT_EQ(boardCalls().size(), 4u); // no W-OFF: only ADC_SetCal
}

TEST_F(Cli, ListShowsEveryPresentIndex) {
    // The mask marks the indexes 0, 2 and 9 as present, and the listing shows 0 and 2: bit 9 lies
    // beyond the eight indexes a command can name and gets no row.
    vdouble::setMask((1u << 0) | (1u << 2) | (1u << 9));
    vdouble::setDevice(0, {0, 0x8045, "Other, \"big\" board"});
    vdouble::setDevice(2, {0, 0x8144, "Bench board"});
    // The product ID is written in hexadecimal without a prefix. Text says yes or no where csv and
    // json say true or false, and the comma and quotes in the name are quoted in csv but shown as
    // they are in text.
    Outcome o = run({"list"});
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out, "index  product  compatible  name\n"
                     "0      8045     no          Other, \"big\" board\n"
                     "2      8144     yes         Bench board\n");
    o = run({"list", "--format", "csv"});
    EXPECT_EQ(o.out, "index,product_id,compatible,name\r\n"
                     "0,8045,false,\"Other, \"\"big\"\" board\"\r\n"
                     "2,8144,true,Bench board\r\n");
    o = run({"list", "--format", "json", "--device", "2"});
    EXPECT_EQ(nlohmann::json::parse(o.out),
              nlohmann::json::parse(
                  R"({"index":2,"product_id":"8144","compatible":true,"name":"Bench board"})"));
}

TEST_F(Cli, ListWithNoBoardIsNoError) {
    // The boards from SetUp can be queried, but the mask is empty, so the list has nothing to
    // show: it goes by the mask. Finding nothing gives status 0 with a note on stderr; text then
    // prints no heading, while csv keeps its header line so that a reader of the file still finds
    // the columns.
    Outcome o = run({"list"});
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, "vordaq list: no boards found\n");
    o = run({"list", "--format", "csv"});
    EXPECT_EQ(o.out, "index,product_id,compatible,name\r\n");
}

TEST_F(Cli, ListReportsAFailedQueryAndShowsTheRest) {
    // Two boards are present and the query of the first fails. The listing goes on to the second,
    // and the failure shows in stderr and in status 1. The name holds a control byte, which text
    // output writes as the four characters \x01 instead of sending it to the terminal.
    vdouble::setMask(0b11);
    vdouble::setDevice(0, {VORDAQ_ERR_DISCONNECTED});
    vdouble::setDevice(1, {0, 0x8040, "Good\x01name"});
    const Outcome o = run({"list"});
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, "index  product  compatible  name\n"
                     "1      8040     yes         Good\\x01name\n");
    // rfind with position 0 can match only at the start, so a result of 0 means "begins with"; the
    // same idiom is used throughout these tests. The rest of the line, the description, is left
    // open.
    EXPECT_EQ(o.err.rfind("vordaq list: index 0: error 23 VORDAQ_ERR_DISCONNECTED", 0), 0u);
}

// ---- Pacing, signals, help ----

struct SlotCase {
    std::int64_t elapsedMs;
    std::int64_t intervalMs;
    // The number of the slot due next. Its deadline is slot times the interval, counted from the
    // start of the run and not from the last snapshot, which is why lateness does not build up.
    std::uint64_t slot;
    std::uint64_t next;
};

void PrintTo(const SlotCase& c, std::ostream* os) {
    *os << "elapsed " << c.elapsedMs << " ms, interval " << c.intervalMs << " ms, slot " << c.slot
        << ": " << c.next;
}

class NextSlot : public ::testing::TestWithParam<SlotCase> {};

TEST_P(NextSlot, WaitsForADeadlineAheadAndSkipsThosePast) {
    using std::chrono::milliseconds;
    const auto& c = GetParam();
    // The expected values are the larger of the slot and elapsed / interval rounded up. With 350
    // ms at 100 ms, 3.5 rounds up to 4, so slots 2 and 3 are dropped; with 99 ms the quotient
    // gives 1, which is the slot already waited for.
    EXPECT_EQ(vcli::NextSlot(milliseconds(c.elapsedMs), milliseconds(c.intervalMs), c.slot),
              c.next);
}

INSTANTIATE_TEST_SUITE_P(
    Pacing, NextSlot,
    ::testing::Values(SlotCase{0, 100, 1, 1},       // on time: the next deadline, no drift
                      SlotCase{99, 100, 1, 1},      // just before it
                      SlotCase{100, 100, 1, 1},     // exactly at it: taken now
                      SlotCase{101, 100, 1, 2},     // just missed: the one after
                      SlotCase{350, 100, 2, 4},     // a stall over two deadlines: both skipped
                      SlotCase{400, 100, 2, 4},     // ... ending on one
                      SlotCase{10000, 100, 5, 100}, // a long stop: no burst of 95 snapshots
                      SlotCase{5, 1, 3, 5}, SlotCase{7, 3, 1, 3}),
    [](const auto& row) {
        const SlotCase& c = row.param;
        return "elapsed_" + std::to_string(c.elapsedMs) + "ms_interval_" +
               std::to_string(c.intervalMs) + "ms_slot_" + std::to_string(c.slot);
    });

// Signals as a background job of a non-interactive shell gets them: SIGINT
// ignored from the start stays ignored, SIGTERM still ends the run.
class Signals : public Cli {
protected:
    // Signal dispositions belong to the whole process, and these tests raise real signals in it.
    // An ignored SIGINT left behind by one test would change what the next one sees, so both
    // signals go back to their default even when an assertion has ended the test early.
    void TearDown() override {
        std::signal(SIGINT, SIG_DFL);
        std::signal(SIGTERM, SIG_DFL);
    }
};

TEST_F(Signals, AnInheritedIgnoreIsKept) {
    // Must be set before run(), since the client decides at its start what to do with a signal
    // that is already ignored.
    std::signal(SIGINT, SIG_IGN);
    for (int i = 0; i < 3; ++i) {
        // The members of a reply are the result, the bytes, the received length (nullopt for as
        // many as were asked for) and a function run inside the library call. Here that function
        // raises the signal while a snapshot is being taken, at a moment the test controls without
        // a timer.
        vdouble::script(Fn::GenericVendorRead,
                        {0, adReply(EdgeCounts), std::nullopt, [] { std::raise(SIGINT); }});
    }
    const Outcome o = run({"read", "--count", "3"});
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(split(o.out, "\n").size(), 4u); // three lines
    EXPECT_EQ(vcli::EndingSignal(), 0);
    // std::signal returns the disposition it replaces, so this one call both reads what the client
    // left behind and puts the default back.
    EXPECT_EQ(std::signal(SIGINT, SIG_DFL), SIG_IGN); // and is left so

    vdouble::script(Fn::GenericVendorRead,
                    {0, adReply(EdgeCounts), std::nullopt, [] { std::raise(SIGTERM); }});
    // Status 143 is 128 + 15, the number of SIGTERM, as shells report it. The signal arrives
    // during the first read: that snapshot is still printed and the other two are not taken.
    const Outcome term = run({"read", "--count", "3"});
    EXPECT_EQ(term.status, 143);
    EXPECT_EQ(split(term.out, "\n").size(), 2u); // the line it was taking
    EXPECT_EQ(vcli::EndingSignal(), SIGTERM);
}

TEST_F(Signals, SigintEndsTheRunAndIsReportedForMain) {
    vdouble::script(Fn::GenericVendorRead,
                    {0, adReply(EdgeCounts), std::nullopt, [] { std::raise(SIGINT); }});
    // A count of 0 means no limit, so it is the signal that ends this run. The status is 128 + 2 =
    // 130, and EndingSignal() keeps the signal's number for the caller.
    const Outcome o = run({"read", "--count", "0"});
    EXPECT_EQ(o.status, 130);
    EXPECT_EQ(vcli::EndingSignal(), SIGINT);
    // A later command in the same process must not inherit the signal of the earlier one:
    // EndingSignal() is back to 0 after a normal run.
    vdouble::script(Fn::GenericVendorRead, {0, Bytes(16, 0)});
    EXPECT_EQ(run({"status"}).status, 0);
    EXPECT_EQ(vcli::EndingSignal(), 0); // each run afresh
}

TEST_F(Cli, HelpAndVersionThatCannotBeWrittenFail) {
    for (const char* option : {"--help", "--version"}) {
        // /dev/full can be opened like any file, but each write to it fails with "No space left on
        // device". Run() is called directly here because the test has to choose the descriptor the
        // client writes to.
        const int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
        ASSERT_GE(full, 0);
        // An anonymous file in memory takes the place of stderr, so the message can be read back
        // without a file on disk.
        const int err = memfd_create("err", 0);
        const char* argv[] = {"vordaq", option, nullptr};
        const int status = vcli::Run(2, argv, {full, err});
        close(full);
        EXPECT_EQ(status, 1) << option;
        EXPECT_EQ(readAll(err), "vordaq: cannot write the output: No space left on device\n");
    }
}

TEST_F(Cli, TheBlockOptionIsNamedOnce) {
    // The help must show the option's value as "HEX" once, followed by a space; "HEX:" would be a
    // second label next to it. The same goes for the message about an empty value, which is a
    // usage error.
    const Outcome help = run({"config", "--help"});
    EXPECT_NE(help.out.find("--block HEX "), std::string::npos) << help.out;
    EXPECT_EQ(help.out.find("HEX:"), std::string::npos) << help.out;
    const Outcome empty = run({"config", "--block="});
    EXPECT_EQ(empty.status, 2);
    EXPECT_EQ(empty.err.find("HEX:"), std::string::npos) << empty.err;
}

} // namespace

namespace {

// ---- Rates, intervals and durations ----

// A word of read's pace or length: its value in nanoseconds, or nothing when
// it is refused (a usage error that names the word).
struct TimeWord {
    std::string option;
    std::string text;
    // The exact number of nanoseconds expected, or nothing for a word that has to be refused.
    std::optional<std::int64_t> ns;
};

void PrintTo(const TimeWord& row, std::ostream* os) {
    *os << readableName({row.option, row.text});
}

class PaceWord : public Cli, public ::testing::WithParamInterface<TimeWord> {};

TEST_P(PaceWord, IsTakenExactlyOrRefusedAsAUsageError) {
    const TimeWord& row = GetParam();
    // Each option has its own parser, and all three give nanoseconds. Calling them directly lets
    // the exact value be compared, which the program's output would not show.
    const auto parsed = row.option == "--rate"       ? vcli::ParseRate(row.text)
                        : row.option == "--interval" ? vcli::ParseIntervalMs(row.text)
                                                     : vcli::ParseDuration(row.text);
    // An accepted word is checked in the parser only and not run: a duration of 8784 hours could
    // not be tried for real. A refused word goes on to the whole command, to see its message and
    // its status.
    if (row.ns) {
        ASSERT_TRUE(parsed.has_value());
        EXPECT_EQ(parsed->count(), *row.ns);
        return;
    }
    // The value in the message can be read because gtest evaluates the streamed part only when the
    // check fails, and then parsed holds a value.
    EXPECT_FALSE(parsed.has_value()) << parsed->count();
    const Outcome o = run({"read", row.option, row.text});
    EXPECT_EQ(o.status, 2) << o.err;
    EXPECT_EQ(o.out, "");
    const std::string first = o.err.substr(0, o.err.find('\n'));
    EXPECT_EQ(first.rfind("vordaq read: " + row.option + ": '" + row.text + "' is not ", 0), 0u)
        << first;
    EXPECT_LT(first.size(), 160u) << first;
    EXPECT_NE(o.err.find("Usage: vordaq read"), std::string::npos) << o.err;
    EXPECT_TRUE(vdouble::calls().empty());
}

std::vector<TimeWord> PaceWords() {
    const std::optional<std::int64_t> refused;
    // A rate becomes the time between snapshots, rounded up to a whole nanosecond: 3 Hz gives
    // 333333334, and three of those are 1000000002 ns. Intervals and durations are not rounded:
    // one finer than a nanosecond is refused. A duration without a unit is in seconds, and the
    // units are ms, s, min and h in lower case.
    std::vector<TimeWord> rows = {
        {"--rate", "250", 4'000'000},
        {"--rate", "0.5", 2'000'000'000},
        {"--rate", "2000.5", 499'876}, // 499875.03 ns, rounded up
        {"--rate", "3", 333'333'334},  // 3 of them are not less than a second
        {"--rate", "7", 142'857'143},
        {"--rate", "1000000", 1'000},
        {"--rate", "0001", 1'000'000'000},
        {"--rate", "0.0000116", 86'206'896'551'725}, // under a day
        {"--rate", "0", refused},
        {"--rate", "0.000", refused},
        {"--rate", "1000000.1", refused},
        {"--rate", "1000001", refused},
        {"--rate", "0.00001", refused}, // more than a day apart
        {"--interval", "0", 0},
        {"--interval", "0.5", 500'000},
        {"--interval", "2.000001", 2'000'001},
        {"--interval", "100", 100'000'000},
        {"--interval", "86400000", 86'400'000'000'000},
        {"--interval", "86400000.000001", refused},
        {"--interval", "0.0000001", refused}, // finer than a nanosecond
        {"--duration", "1", 1'000'000'000},
        {"--duration", "0.5", 500'000'000},
        {"--duration", "90s", 90'000'000'000},
        {"--duration", "1.5min", 90'000'000'000},
        {"--duration", "250ms", 250'000'000},
        {"--duration", "0.5ms", 500'000},
        {"--duration", "2h", 7'200'000'000'000},
        {"--duration", "8784h", 31'622'400'000'000'000}, // 366 days
        {"--duration", "0.000000001", 1},
        {"--duration", "0", refused},
        {"--duration", "0s", refused},
        {"--duration", "0.0h", refused},
        {"--duration", "8784.001h", refused},
        {"--duration", "0.0000000001", refused},
        {"--duration", "5x", refused},
        {"--duration", "1d", refused},
        {"--duration", "90S", refused},
        {"--duration", "1.5 min", refused},
        {"--duration", "min", refused},
        {"--duration", "s", refused},
        {"--duration", "ms", refused},
    };
    // Refused by every one: signs, other bases, exponents, stray points and spaces.
    for (const std::string option : {"--rate", "--interval", "--duration"}) {
        // Fifteen words for three options give 45 rows. A decimal point needs a digit on both
        // sides, so ".5" and "5." are refused, and "inf", "nan" and "1e3" are listed because the
        // standard library's own number parsers would take them.
        for (const std::string word : {"-1", "+5", "-0.5", "1e3", "0x10", ".5", "5.", "1..5", "1,5",
                                       " 5", "5 ", "", "inf", "nan", "99999999999999999999"}) {
            rows.push_back({option, word, refused});
        }
    }
    return rows;
}

INSTANTIATE_TEST_SUITE_P(Cli, PaceWord, ::testing::ValuesIn(PaceWords()), [](const auto& row) {
    return readableName({row.param.option, row.param.text});
});

TEST_F(Cli, RateAndIntervalTogetherAreAUsageError) {
    // Both options set the pace, and there is no rule for which would win, so the client names
    // both and stops before it asks for a board.
    const Outcome o = run({"read", "--rate", "10", "--interval", "100"});
    EXPECT_EQ(o.status, 2);
    EXPECT_NE(o.err.find("--rate"), std::string::npos) << o.err;
    EXPECT_NE(o.err.find("--interval"), std::string::npos) << o.err;
    EXPECT_TRUE(vdouble::calls().empty());
}

TEST_F(Cli, ACountEndsARunWithADurationFirst) {
    // Three replies for three snapshots. No pace is given, so the reads follow each other at once
    // and the count is reached long before the hour is over; the test does not wait.
    for (int i = 0; i < 3; ++i) {
        vdouble::script(Fn::GenericVendorRead, {0, adReply(EdgeCounts)});
    }
    const Outcome o = run({"read", "--count", "3", "--duration", "1h", "--format", "json"});
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(split(o.out, "\n").size(), 4u); // three lines
    EXPECT_EQ(vdouble::calls(Fn::GenericVendorRead).size(), 3u);
}

// ---- Skipped slots ----

// An R-AD reply that comes back only after stall, as on a stalled machine.
vdouble::Reply stalledReply(std::chrono::milliseconds stall) {
    // The stall is captured by value because the function runs later, inside the client's read,
    // when the parameter no longer exists.
    return {0, adReply(EdgeCounts), std::nullopt, [stall] { std::this_thread::sleep_for(stall); }};
}

// N of stderr's one line "vordaq read: N slots skipped"; 0 when stderr is
// anything else.
std::uint64_t skippedIn(const std::string& err) {
    constexpr std::string_view prefix = "vordaq read: ";
    constexpr std::string_view suffix = " slots skipped\n";
    // The prefix has 13 characters and the suffix 15, so a text of 28 or fewer has no room for a
    // number. Leaving here keeps the two pointers below from meeting or crossing.
    if (err.size() <= prefix.size() + suffix.size() || !err.starts_with(prefix) ||
        !err.ends_with(suffix)) {
        return 0;
    }
    const char* first = err.data() + prefix.size();
    const char* last = err.data() + err.size() - suffix.size();
    std::uint64_t n = 0;
    const auto r = std::from_chars(first, last, n);
    // The number counts only if it fills the whole space between prefix and suffix. A second
    // message in front of it, or the singular "1 slot skipped", gives 0, so the caller's lower
    // limit fails.
    return r.ec == std::errc() && r.ptr == last ? n : 0;
}

TEST_F(Cli, AStallPastTheDurationSaysHowManySlotsItSkipped) {
    using namespace std::chrono_literals;
    // The first snapshot takes 300 ms, past the whole run of 200 ms: its
    // other 9 slots, 20 ms apart, are skipped, none taken late, and stderr
    // says so once the run is over; stdout has the one line.
    vdouble::script(Fn::GenericVendorRead, stalledReply(300ms));
    const Outcome one = run({"read", "--interval", "20", "--duration", "0.2", "--format", "json"});
    EXPECT_EQ(one.status, 0);
    EXPECT_EQ(split(one.out, "\n").size(), 2u);
    EXPECT_EQ(one.err, "vordaq read: 9 slots skipped\n");

    // The boards of a tick share its slot: one slow board skips it for all.
    vdouble::scriptFor(Fn::GenericVendorRead, 0, {0, adReply(EdgeCounts)});
    // The replies are tied to their boards because the reads of one tick run at the same time:
    // from a shared queue either board could get the slow reply. 200 ms at 20 ms are ten slots,
    // and the one at 0 ms is the only one taken, so nine are counted once, not once per board.
    vdouble::scriptFor(Fn::GenericVendorRead, 2, stalledReply(300ms));
    const Outcome two = run(
        {"read", "--device", "0,2", "--interval", "20", "--duration", "0.2", "--format", "json"});
    EXPECT_EQ(two.status, 0);
    EXPECT_EQ(split(two.out, "\n").size(), 3u);
    EXPECT_EQ(two.err, "vordaq read: 9 slots skipped\n");

    // One, in the singular; and a run that skipped none says nothing.
    vdouble::script(Fn::GenericVendorRead, stalledReply(150ms));
    // 200 ms at 100 ms have two slots, at 0 and at 100 ms. The first read returns at 150 ms, so
    // the second slot has passed and is the one reported. In the last run both slots are met and
    // stderr stays empty.
    const Outcome single = run({"read", "--interval", "100", "--duration", "0.2"});
    EXPECT_EQ(single.status, 0);
    EXPECT_EQ(single.err, "vordaq read: 1 slot skipped\n");
    vdouble::script(Fn::GenericVendorRead, {0, adReply(EdgeCounts)});
    vdouble::script(Fn::GenericVendorRead, {0, adReply(EdgeCounts)});
    const Outcome none = run({"read", "--interval", "100", "--duration", "0.2"});
    EXPECT_EQ(none.status, 0);
    EXPECT_EQ(split(none.out, "\n").size(), 3u);
    EXPECT_EQ(none.err, "");
}

TEST_F(Signals, ARunEndedByItsCountOrASignalSaysWhatItSkippedAFailureOnlyItself) {
    using namespace std::chrono_literals;
    // A stall of 100 ms at a pace of 20 ms passes over at least 4 slots
    // (more on a slow machine).
    vdouble::script(Fn::GenericVendorRead, stalledReply(100ms));
    vdouble::script(Fn::GenericVendorRead, {0, adReply(EdgeCounts)});
    // During the 100 ms stall the slots at 20, 40, 60 and 80 ms go by, which gives the lower limit
    // of 4. A duration is not given, so the second snapshot is taken late rather than dropped, and
    // the run ends by its count.
    const Outcome count = run({"read", "--interval", "20", "--count", "2"});
    EXPECT_EQ(count.status, 0);
    EXPECT_EQ(split(count.out, "\n").size(), 3u);
    EXPECT_GE(skippedIn(count.err), 4u) << count.err;

    // The signal comes during the second snapshot: the run ends after its
    // line, with the signal's status, and still reports.
    vdouble::script(Fn::GenericVendorRead, stalledReply(100ms));
    vdouble::script(Fn::GenericVendorRead,
                    {0, adReply(EdgeCounts), std::nullopt, [] { std::raise(SIGINT); }});
    const Outcome signal = run({"read", "--interval", "20", "--count", "0"});
    EXPECT_EQ(signal.status, 130);
    EXPECT_EQ(vcli::EndingSignal(), SIGINT);
    EXPECT_EQ(split(signal.out, "\n").size(), 3u);
    EXPECT_GE(skippedIn(signal.err), 4u) << signal.err;

    vdouble::script(Fn::GenericVendorRead, stalledReply(100ms));
    vdouble::script(Fn::GenericVendorRead, {VORDAQ_ERR_TIMEOUT});
    const Outcome failed = run({"read", "--interval", "20", "--count", "5"});
    EXPECT_EQ(failed.status, 1);
    // The whole of stderr is compared, so a line about skipped slots would fail the test: a run
    // that ends in an error reports that error and nothing more.
    EXPECT_EQ(failed.err,
              "vordaq read: error 8 VORDAQ_ERR_TIMEOUT: the transfer did not complete in time\n");
}

// ---- --meta ----

struct MetaCase {
    std::vector<std::string> args;
    // interval_s, count, duration_s as text and csv write them.
    std::string interval, count, duration;
};

void PrintTo(const MetaCase& row, std::ostream* os) {
    *os << (row.args.empty() ? std::string("defaults") : readableName(row.args));
}

class Meta : public Cli, public ::testing::WithParamInterface<MetaCase> {};

// The meta block of one format as key and value texts, JSON's values dumped.
std::vector<std::pair<std::string, std::string>> metaOf(const std::string& out, bool json) {
    std::vector<std::pair<std::string, std::string>> pairs;
    if (json) {
        // Only the first line is parsed, because the data lines after it are objects of their own.
        // The ordered type is needed since the test compares the order of the keys, and the plain
        // json type would sort them.
        const auto object = nlohmann::ordered_json::parse(out.substr(0, out.find('\n')));
        for (const auto& [key, value] : object.at("meta").items()) {
            // get() returns a string without its quotes, and dump() writes numbers, booleans and
            // null as text, so both branches of the function give values that can be compared in
            // the same way.
            pairs.emplace_back(key, value.is_string() ? value.get<std::string>() : value.dump());
        }
        return pairs;
    }
    std::istringstream lines(out);
    // The block ends at the first line that does not begin with "# ". A line such as "# device: 4"
    // gives the pair "device" and "4".
    for (std::string line; std::getline(lines, line) && line.starts_with("# ");) {
        // getline removes the LF; a csv line ends with CR LF, so the CR is still there and would
        // become part of the value.
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        // Split at the first colon and space, so that a value holding the same two characters
        // stays whole. The 2 in the substr calls is the length of "# " in front of the key and of
        // ": " behind it.
        const auto colon = line.find(": ");
        pairs.emplace_back(line.substr(2, colon - 2), line.substr(colon + 2));
    }
    return pairs;
}

TEST_P(Meta, NamesTheBoardTheProgramAndThePaceInEveryFormat) {
    const MetaCase& row = GetParam();
    // One board is present, at index 4, and the command gives no --device. The board is opened
    // through DeviceIndexOnly, yet the meta block must name its real index, 4, which comes from
    // the mask.
    vdouble::setMask(1u << 4);
    vdouble::setDevice(DeviceIndexOnly, {0, 0x8141, "Bench\x1b]0;x\a board"});
    for (const std::string format : {"text", "csv", "json"}) {
        vdouble::script(Fn::GenericVendorRead, {0, adReply(EdgeCounts)});
        auto args = row.args;
        // The row's own options are put after these, so one row serves the three formats; args is
        // a copy, and the parameter stays as it is.
        args.insert(args.begin(), {"read", "--meta", "--format", format});
        const Outcome o = run(args);
        ASSERT_EQ(o.status, 0) << o.err;
        const bool json = format == "json";
        const auto meta = metaOf(o.out, json);
        std::vector<std::string> keys;
        for (const auto& [key, value] : meta) {
            keys.push_back(key);
        }
        // The order of the nine keys is checked as well as their names. The values are then read
        // by position, so a new key has to be added here and the positions below moved.
        EXPECT_EQ(keys,
                  (std::vector<std::string>{"device", "product_id", "name", "compatible", "vordaq",
                                            "started", "interval_s", "count", "duration_s"}))
            << format;
        ASSERT_EQ(meta.size(), 9u);
        EXPECT_EQ(meta[0].second, "4") << format;
        EXPECT_EQ(meta[1].second, "8141") << format;
        // The name as the board gives it in JSON (escaped as JSON is), with
        // its control bytes shown escaped in the text formats.
        EXPECT_EQ(meta[2].second, json ? "Bench\x1b]0;x\a board" : "Bench\\x1b]0;x\\x07 board");
        EXPECT_EQ(meta[3].second, "true");
        EXPECT_EQ(meta[4].second.find_first_not_of("0123456789."), std::string::npos);
        EXPECT_EQ(meta[5].second.size(), 27u);
        EXPECT_EQ(meta[5].second.back(), 'Z');
        // JSON may write a whole number in another way than text does, so the values are compared
        // as numbers, with -1 standing for null since no case has a negative time. For text and
        // csv the exact spelling is checked further down.
        EXPECT_EQ(std::stod(meta[6].second == "null" ? "-1" : meta[6].second),
                  std::stod(row.interval == "null" ? "-1" : row.interval))
            << format;
        EXPECT_EQ(meta[7].second, row.count) << format;
        EXPECT_EQ(std::stod(meta[8].second == "null" ? "-1" : meta[8].second),
                  std::stod(row.duration == "null" ? "-1" : row.duration))
            << format;
        if (!json) {
            EXPECT_EQ(meta[6].second, row.interval) << format;
            EXPECT_EQ(meta[8].second, row.duration) << format;
        }
        // The data follows: the header in csv, the first line otherwise.
        const std::size_t after = o.out.find(
            json ? "\n{\"timestamp\"" : "\n" + std::string(format == "csv" ? "timestamp," : "20"));
        // The newline at the start of the searched text makes sure that the data begins a line of
        // its own after the block. In the text format that line starts with a timestamp, so "20",
        // the first digits of the year, is looked for.
        EXPECT_NE(after, std::string::npos) << o.out;
    }
}

// Each case takes a single snapshot, so one scripted reply per run is enough: 1000 Hz for 1 ms has
// just the slot at 0 ms, and with 90 s it is the count of 1 that ends the run. An option not given
// is shown as null, but the count shows its default of 1 unless a duration is given.
INSTANTIATE_TEST_SUITE_P(
    Cli, Meta,
    ::testing::Values(MetaCase{{}, "null", "1", "null"},
                      MetaCase{{"--rate", "4", "--count", "1"}, "0.25", "1", "null"},
                      MetaCase{{"--interval", "0.5", "--count", "1"}, "0.0005", "1", "null"},
                      MetaCase{{"--rate", "1000", "--duration", "1ms"}, "0.001", "null", "0.001"},
                      MetaCase{{"--count", "1", "--duration", "90s"}, "null", "1", "90"}),
    [](const auto& row) {
        return row.param.args.empty() ? std::string("defaults") : readableName(row.param.args);
    });

TEST_F(Cli, MetaOfSeveralBoardsListsEach) {
    vdouble::setDevice(1, {0, 0x8040, "One"});
    vdouble::setDevice(6, {0, 0x8144, "Six"});
    for (const std::int32_t board : {1, 6}) {
        vdouble::scriptFor(Fn::GenericVendorRead, board, {0, adReply(EdgeCounts)});
    }
    const Outcome json = run({"read", "--device", "6,1", "--meta", "--format", "json"});
    ASSERT_EQ(json.status, 0) << json.err;
    const auto meta = nlohmann::ordered_json::parse(json.out.substr(0, json.out.find('\n')));
    // The boards are listed in the order of the command line, 6 before 1. With several boards the
    // four board keys move into this array, and none of them is left at the top level, as the
    // check for "device" shows.
    EXPECT_EQ(meta["meta"]["boards"],
              nlohmann::ordered_json::parse(
                  R"([{"device":6,"product_id":"8144","name":"Six","compatible":true},
                      {"device":1,"product_id":"8040","name":"One","compatible":true}])"));
    EXPECT_FALSE(meta["meta"].contains("device"));

    for (const std::int32_t board : {1, 6}) {
        vdouble::scriptFor(Fn::GenericVendorRead, board, {0, adReply(EdgeCounts)});
    }
    const Outcome csv = run({"read", "--device", "6,1", "--meta", "--format", "csv"});
    ASSERT_EQ(csv.status, 0) << csv.err;
    const auto pairs = metaOf(csv.out, false);
    // In csv there is no array: the four board lines are repeated for each board, so the pairs 0
    // to 3 belong to board 6, 4 to 7 to board 1, and the keys of the run start at 8.
    ASSERT_EQ(pairs.size(), 13u); // two sets of four, then five
    EXPECT_EQ(pairs[0], (std::pair<std::string, std::string>{"device", "6"}));
    EXPECT_EQ(pairs[2], (std::pair<std::string, std::string>{"name", "Six"}));
    EXPECT_EQ(pairs[4], (std::pair<std::string, std::string>{"device", "1"}));
    EXPECT_EQ(pairs[8].first, "vordaq");
}

TEST_F(Cli, JsonElapsedIsTheShortestText) {
    vdouble::script(Fn::GenericVendorRead, {0, adReply(EdgeCounts)});
    const Outcome o = run({"read", "--format", "json"});
    ASSERT_EQ(o.status, 0) << o.err;
    // JSON writes the first elapsed time as 0, where csv writes 0.000000. The commas around it
    // check the place of the key between the timestamp and the counts.
    EXPECT_NE(o.out.find(R"(,"elapsed_s":0,"counts":[)"), std::string::npos) << o.out;
}

TEST_F(Cli, WithoutMetaTheOutputStartsWithTheData) {
    vdouble::script(Fn::GenericVendorRead, {0, adReply(EdgeCounts)});
    EXPECT_EQ(run({"read", "--format", "csv"}).out.rfind("timestamp,elapsed_s,", 0), 0u);
    vdouble::script(Fn::GenericVendorRead, {0, adReply(EdgeCounts)});
    EXPECT_EQ(run({"read", "--format", "json"}).out.rfind("{\"timestamp\":", 0), 0u);
}

// ---- Several boards ----

TEST_F(Cli, SeveralBoardsGiveOneLinePerBoardPerTickWithTheirIndex) {
    for (const std::int32_t board : {0, 2, 5}) {
        for (int tick = 0; tick < 2; ++tick) {
            auto counts = EdgeCounts;
            // Channel 0 carries board * 10 + tick, so board 2 sends 20 and then 21. A line with
            // the wrong board's data, or with the ticks mixed up, then shows in one column.
            counts[0] = static_cast<std::uint16_t>(board * 10 + tick); // whose and which
            vdouble::scriptFor(Fn::GenericVendorRead, board, {0, adReply(counts)});
        }
    }
    const Outcome o = run({"read", "--device", "0,2,5", "--count", "2", "--format", "csv"});
    ASSERT_EQ(o.status, 0) << o.err;
    const auto lines = split(o.out, "\r\n");
    ASSERT_EQ(lines.size(), 8u); // header, 2 ticks of 3 lines, nothing after the last
    EXPECT_EQ(lines[0].rfind("device,timestamp,elapsed_s,count_0,", 0), 0u);
    EXPECT_EQ(split(lines[0], ",").size(), 35u);
    const int expected[] = {0, 2, 5, 0, 2, 5};
    for (std::size_t i = 0; i < 6; ++i) {
        const auto f = split(lines[i + 1], ",");
        ASSERT_EQ(f.size(), 35u);
        EXPECT_EQ(f[0], std::to_string(expected[i]));
        EXPECT_EQ(f[3], std::to_string(expected[i] * 10 + static_cast<int>(i / 3)));
    }
    for (const std::int32_t board : {0, 2, 5}) {
        const auto reads = vdouble::calls(Fn::GenericVendorRead);
        // The reads of a tick run at the same time, so the order in which they were recorded is
        // not fixed. They are counted per board instead of being compared in sequence.
        EXPECT_EQ(std::count_if(reads.begin(), reads.end(),
                                [board](const auto& c) { return c.index == board; }),
                  2);
    }

    for (const std::int32_t board : {3, 1}) {
        vdouble::scriptFor(Fn::GenericVendorRead, board, {0, adReply(EdgeCounts)});
    }
    // The list is 3,1 to show that the order given is kept and not sorted. The "[3] " in front
    // belongs to the first field, so a line still has 17 fields.
    const Outcome text = run({"read", "--device", "3,1"});
    ASSERT_EQ(text.status, 0) << text.err;
    const auto rows = split(text.out, "\n");
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].rfind("[3] ", 0), 0u) << rows[0];
    EXPECT_EQ(rows[1].rfind("[1] ", 0), 0u) << rows[1];
    EXPECT_EQ(split(rows[0], " | ").size(), 17u);
}

TEST_F(Cli, TheBoardsOfATickAreReadAtTheSameTime) {
    // Each board's read waits, inside the library call, until every board's
    // read has begun: read one after another, the first would wait alone.
    std::mutex mutex;
    std::condition_variable arrived;
    // Both values are shared by the three reads and are touched only with the mutex held. The
    // function refers to them by reference, which holds because the reads are over when run()
    // returns.
    int inFlight = 0;
    bool together = true;
    const auto meet = [&] {
        std::unique_lock lock(mutex);
        ++inFlight;
        arrived.notify_all();
        // The wait comes first in the expression so that it is done even when an earlier read has
        // already failed; with together in front, the && would skip it. The 20 seconds are an
        // upper limit: boards read one after another would fail the test instead of blocking it
        // for good.
        together = arrived.wait_for(lock, std::chrono::seconds(20), [&] {
            return inFlight == 3;
        }) && together;
    };
    for (const std::int32_t board : {0, 2, 5}) {
        vdouble::scriptFor(Fn::GenericVendorRead, board,
                           {0, adReply(EdgeCounts), std::nullopt, meet});
    }
    const Outcome o = run({"read", "--device", "0,2,5", "--format", "json"});
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_TRUE(together);
    EXPECT_EQ(split(o.out, "\n").size(), 4u);
}

TEST_F(Cli, TheFirstFailingBoardEndsTheRunAfterThatTicksLines) {
    for (const std::int32_t board : {0, 2, 5}) {
        vdouble::scriptFor(Fn::GenericVendorRead, board, {0, adReply(EdgeCounts)});
        // In the second tick board 2 times out while the other two answer. Their lines are still
        // written, so stdout holds 0, 2, 5 and then 0, 5. The third set of replies is there so
        // that a client that wrongly went on would find data and print more lines.
        vdouble::scriptFor(Fn::GenericVendorRead, board,
                           board == 2 ? vdouble::Reply{VORDAQ_ERR_TIMEOUT}
                                      : vdouble::Reply{0, adReply(EdgeCounts)});
        vdouble::scriptFor(Fn::GenericVendorRead, board, {0, adReply(EdgeCounts)});
    }
    const Outcome o = run({"read", "--device", "0,2,5", "--count", "5", "--format", "json"});
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.err, "vordaq read: board 2: error 8 VORDAQ_ERR_TIMEOUT: the transfer did not "
                     "complete in time\n");
    std::vector<int> devices;
    std::istringstream lines(o.out);
    for (std::string line; std::getline(lines, line);) {
        devices.push_back(nlohmann::json::parse(line).at("device").get<int>());
    }
    EXPECT_EQ(devices, (std::vector<int>{0, 2, 5, 0, 5}));
    EXPECT_EQ(vdouble::calls(Fn::GenericVendorRead).size(), 6u); // no third tick
}

TEST_F(Cli, AShortSnapshotOfOneBoardNamesIt) {
    vdouble::scriptFor(Fn::GenericVendorRead, 1, {0, adReply(EdgeCounts)});
    // Board 4 sends 30 of 32 bytes. Its snapshot gives no line, but the complete one of board 1
    // from the same tick does, and the message names the board at fault.
    vdouble::scriptFor(Fn::GenericVendorRead, 4, {0, adReply(EdgeCounts), 30});
    const Outcome o = run({"read", "--device", "1,4", "--format", "csv"});
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.err, "vordaq read: board 4: the board sent 30 of 32 bytes\n");
    EXPECT_EQ(split(o.out, "\r\n").size(), 3u); // header and board 1's line
}

TEST_F(Cli, OneBoardInTheListKeepsTodaysColumns) {
    vdouble::script(Fn::GenericVendorRead, {0, adReply(EdgeCounts)});
    // One index in --device is not treated as a list: the csv has no device column, and the read
    // goes to index 3 itself rather than to DeviceIndexOnly.
    const Outcome o = run({"read", "--device", "3", "--format", "csv"});
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out.rfind("timestamp,elapsed_s,", 0), 0u);
    EXPECT_EQ(vdouble::calls(Fn::GenericVendorRead).at(0).index, 3);
}

// Every line about one board of a run over several names that board: a
// failed check before the run, a failed read and a short reply during it, in
// read and stats alike; one board's lines are as they always were.
TEST_F(Cli, EveryBoardLineOfARunOverSeveralNamesItsBoard) {
    const auto description = [](std::uint32_t result) {
        // Takes the text after the command from ErrorLine itself: the line for command "x" without
        // its first part, "vordaq x: ". The cases then say only what this test is about, whether
        // "board 3: " stands in front.
        return vcli::ErrorLine("x", result).substr(std::string("vordaq x: ").size());
    };
    // Where the run fails: while the boards are checked before the first read, in a read, or
    // through a reply with too few bytes.
    enum class Fault { Query, Read, Short };
    struct Case {
        const char* command;
        const char* devices;
        Fault fault;
        std::string err; // after "vordaq COMMAND: "
    };
    const std::string noDevice = description(VORDAQ_ERR_NO_DEVICE);
    const std::string timeout = description(VORDAQ_ERR_TIMEOUT);
    // Board 3 is the one that fails in each case. It is named when the list has two boards,
    // whether it comes first or second, and not named when it is alone.
    const std::vector<Case> cases = {
        {"read", "0,3", Fault::Query, "board 3: " + noDevice},
        {"read", "3,0", Fault::Query, "board 3: " + noDevice},
        {"read", "3", Fault::Query, noDevice},
        {"stats", "0,3", Fault::Query, "board 3: " + noDevice},
        {"stats", "3", Fault::Query, noDevice},
        {"read", "0,3", Fault::Read, "board 3: " + timeout},
        {"read", "3", Fault::Read, timeout},
        {"stats", "3,5", Fault::Read, "board 3: " + timeout},
        {"stats", "3", Fault::Read, timeout},
        {"read", "0,3", Fault::Short, "board 3: the board sent 30 of 32 bytes"},
        {"read", "3", Fault::Short, "the board sent 30 of 32 bytes"},
        {"stats", "0,3", Fault::Short, "board 3: the board sent 30 of 32 bytes"},
    };
    for (const Case& c : cases) {
        vdouble::reset();
        compatibleBoards();
        // Eight replies for any board, more than two boards with two snapshots need. The reply
        // tied to board 3 below has to be served before these, or its fault would not show in the
        // first tick.
        for (int i = 0; i < 8; ++i) {
            vdouble::script(Fn::GenericVendorRead, {0, adReply(EdgeCounts)});
        }
        switch (c.fault) {
        case Fault::Query:
            vdouble::setDevice(3, {VORDAQ_ERR_NO_DEVICE, 0, ""});
            break;
        case Fault::Read:
            vdouble::scriptFor(Fn::GenericVendorRead, 3, {VORDAQ_ERR_TIMEOUT});
            break;
        case Fault::Short:
            vdouble::scriptFor(Fn::GenericVendorRead, 3, {0, adReply(EdgeCounts), 30});
            break;
        }
        const Outcome o = run({c.command, "--device", c.devices, "--count", "2"});
        const std::string scope = std::string(c.command) + " --device " + c.devices;
        EXPECT_EQ(o.status, 1) << scope;
        EXPECT_EQ(o.err, "vordaq " + std::string(c.command) + ": " + c.err + "\n") << scope;
        // When the check of one board fails, the healthy board of the list is not read either: the
        // run ends before its first tick.
        if (c.fault == Fault::Query) {
            EXPECT_TRUE(vdouble::calls(Fn::GenericVendorRead).empty()) << scope;
        }
    }
}

TEST_F(Cli, AListOfDevicesIsForReadOnly) {
    // The rows are a list for a command that takes one board, a board named twice, an index over
    // 7, and an empty entry at the end or at the start of the list. The message repeats the whole
    // word after --device, which is args[2] in each row.
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"status", "--device", "0,1"},
                                               {"read", "--device", "0,0"},
                                               {"read", "--device", "0,8"},
                                               {"read", "--device", "1,"},
                                               {"read", "--device", ",1"}}) {
        const Outcome o = run(args);
        EXPECT_EQ(o.status, 2) << readableName(args);
        EXPECT_NE(o.err.find("'" + args[2] + "' is not"), std::string::npos) << o.err;
    }
    EXPECT_TRUE(vdouble::calls().empty());
}

// ---- Incompatible boards ----

struct BoardCommand {
    std::vector<std::string> args;
    Fn fn;              // the call that reaches the board
    std::size_t length; // of the reply it needs
};

void PrintTo(const BoardCommand& row, std::ostream* os) {
    *os << readableName(row.args);
}

class Incompatible : public Cli, public ::testing::WithParamInterface<BoardCommand> {};

TEST_P(Incompatible, IsRefusedUnlessAllowed) {
    const BoardCommand& row = GetParam();
    // Runs the row twice: without --device, where the sole board present is at index 3 and is
    // reached through DeviceIndexOnly, and with --device 6 while two boards are present.
    for (const bool only : {true, false}) {
        vdouble::reset();
        vdouble::setMask(only ? 1u << 3 : 1u << 3 | 1u << 6);
        vdouble::setDevice(only ? DeviceIndexOnly : 6, {0, 0x8045, "Other board"});
        auto args = row.args;
        if (!only) {
            args.insert(args.end(), {"--device", "6"});
        }
        const Outcome refused = run(args);
        EXPECT_EQ(refused.status, 1);
        EXPECT_EQ(refused.out, "");
        // The index in the message is the real one in both passes, so the user learns "3" even
        // without having named a board. The ID is 0x8045, one past the first range, and the text
        // names both ranges and the option that lifts the check.
        EXPECT_EQ(refused.err, "vordaq " + args[0] + ": the board at index " + (only ? "3" : "6") +
                                   " has product ID 8045, which the tool does not work with "
                                   "(compatible: 8040 to 8044 and 8140 to 8144); "
                                   "--allow-incompatible uses it anyway\n");
        EXPECT_TRUE(boardCalls().empty());

        // The reply has just the length the command needs, filled with 0x80, so that no command
        // fails for want of bytes. For freqcal this also means a second byte of 0x80, which is not
        // 1 and so is no time-out, and the status stays 0.
        vdouble::script(row.fn, {0, Bytes(row.length, 0x80)});
        args.push_back("--allow-incompatible");
        const Outcome allowed = run(args);
        EXPECT_EQ(allowed.status, 0) << allowed.err;
        const auto calls = vdouble::calls(row.fn);
        // Some commands make more than one call, so the last call of the expected kind is looked
        // at; reading back() needs a list that is not empty, hence the ASSERT.
        ASSERT_FALSE(calls.empty());
        EXPECT_EQ(calls.back().index, only ? DeviceIndexOnly : 6);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cli, Incompatible,
    ::testing::Values(BoardCommand{{"on"}, Fn::GenericVendorWrite, 0},
                      BoardCommand{{"off"}, Fn::GenericVendorWrite, 0},
                      BoardCommand{{"phase", "150"}, Fn::GenericVendorWrite, 0},
                      BoardCommand{{"freqcal"}, Fn::GenericVendorRead, 4},
                      BoardCommand{{"status"}, Fn::GenericVendorRead, 16},
                      BoardCommand{{"read"}, Fn::GenericVendorRead, 32},
                      BoardCommand{{"stats", "--count", "1"}, Fn::GenericVendorRead, 32},
                      BoardCommand{{"config"}, Fn::ADC_SetConfig, 0},
                      BoardCommand{{"cal", ":NONE:"}, Fn::ADC_SetCal, 0}),
    [](const auto& row) { return readableName(row.param.args); });

TEST_F(Cli, AnIncompatibleBoardAmongSeveralStopsTheRead) {
    // 0x8140 - 1 is 0x813F, just under the second range. Board 2 is compatible, but the check
    // covers the whole list before the first read, so it is not read either.
    vdouble::setDevice(4, {0, 0x8140 - 1, "Near miss"});
    const Outcome o = run({"read", "--device", "2,4"});
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.err.find("the board at index 4 has product ID 813F"), std::string::npos) << o.err;
    EXPECT_TRUE(boardCalls().empty());
}

TEST_F(Cli, ABoardThatCannotBeAskedIsAFailure) {
    // Undoes the boards that SetUp added. The query of index 2 then fails with error 1, which is
    // reported like any other error, and the status transfer is not sent.
    vdouble::reset(); // no board answers
    const Outcome o = run({"status", "--device", "2"});
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.err.rfind("vordaq status: error 1 VORDAQ_ERR_NO_DEVICE", 0), 0u) << o.err;
    EXPECT_TRUE(boardCalls().empty());
}

TEST_F(Cli, ListShowsIncompatibleBoardsAndOnlyTheIndexAsked) {
    vdouble::setMask(0b101);
    vdouble::setDevice(0, {0, 0x8040, "Zero"});
    vdouble::setDevice(2, {0, 0x8045, "Two"});
    Outcome o = run({"list", "--device", "0"});
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out, "index  product  compatible  name\n"
                     "0      8040     yes         Zero\n");
    o = run({"list", "--device", "2", "--format", "csv"});
    EXPECT_EQ(o.out, "index,product_id,compatible,name\r\n"
                     "2,8045,false,Two\r\n");
    // One query per run, for the index asked: the other board that is present is not disturbed. An
    // incompatible board is listed like any other, with false in its column, and is not refused as
    // it is by the commands that use a board.
    const auto queries = vdouble::calls(Fn::QueryDeviceInfo);
    ASSERT_EQ(queries.size(), 2u);
    EXPECT_EQ(queries[0].index, 0);
    EXPECT_EQ(queries[1].index, 2);
}

// ---- Output to a file ----

class TempFile {
public:
    TempFile() {
        // mkstemp writes the name it chose over the six X characters, so this must be an array of
        // its own and not a pointer to a literal. It also creates the file; the descriptor is
        // closed because the client opens the file again by its path.
        char name[] = "/tmp/vordaq-cli-test-XXXXXX";
        const int fd = mkstemp(name);
        close(fd);
        path_ = name;
    }
    // The file goes when the object does, so a test must read text() while the object still
    // exists.
    ~TempFile() { unlink(path_.c_str()); }
    const std::string& path() const { return path_; }
    // Opens the file anew for each call, so the result is what the file holds at that moment.
    std::string text() const { return readAll(open(path_.c_str(), O_RDONLY | O_CLOEXEC)); }

private:
    std::string path_;
};

TEST(FormatOf, FormatWinsThenTheOutputsExtensionThenPublishingThenText) {
    struct Case {
        const char* format;
        const char* output;
        acquire::Format expected;
        // With a default here the rows that do not publish can leave this member out.
        const char* publish = "";
    };
    using acquire::Format;
    // The extension is what follows the last dot of the file name, in any mix of cases:
    // "run.csv.gz" is not csv, a dot in a folder's name does not count, and ".csv" is a name
    // without an extension. An explicit format beats the file name, and the file name beats the
    // choice made for publishing.
    const Case cases[] = {
        {"", "", Format::Text},
        {"", "run.csv", Format::Csv},
        {"", "RUN.CSV", Format::Csv},
        {"", "dir/run.Csv", Format::Csv},
        {"", "run.json", Format::Json},
        {"", "run.jsonl", Format::Json},
        {"", "run.JSONL", Format::Json},
        {"", "run.txt", Format::Text},
        {"", "run.log", Format::Text},
        {"", "run", Format::Text},
        {"", "run.csv.gz", Format::Text},
        {"", "logs.csv/run", Format::Text},
        {"", ".csv", Format::Text},
        {"", "run.", Format::Text},
        {"text", "run.csv", Format::Text},
        {"json", "run.csv", Format::Json},
        {"csv", "run.json", Format::Csv},
        {"csv", "", Format::Csv},
        {"influx", "run.csv", Format::Influx},
        // Publishing takes json unless the format or the file names another.
        {"", "", Format::Json, "mqtt://host/lab"},
        {"", "run.log", Format::Json, "mqtt://host/lab"},
        {"", "run.csv", Format::Csv, "mqtt://host/lab"},
        {"text", "", Format::Text, "mqtt://host/lab"},
        {"influx", "run.jsonl", Format::Influx, "mqtt://host/lab"},
    };
    for (const Case& c : cases) {
        vcli::Options o;
        o.format = c.format;
        o.output = c.output;
        o.publish = c.publish;
        EXPECT_EQ(vcli::FormatOf(o), c.expected) << c.format << " " << c.output;
        // The options object offers the same answer through its own method, and the two must
        // agree.
        EXPECT_EQ(o.formatValue(), c.expected) << c.format << " " << c.output;
    }
}

// -o FILE's extension chooses the format of read and stats unless --format
// is given; the file written is then that format throughout.
TEST_F(Cli, TheOutputsExtensionChoosesTheFormatUnlessFormatIsGiven) {
    // A folder of its own, since the names in it have to end in the extensions under test; the
    // names that TempFile makes have none.
    char dirName[] = "/tmp/vordaq-cli-test-XXXXXX";
    ASSERT_NE(mkdtemp(dirName), nullptr);
    const std::string dir = dirName;
    struct Case {
        std::vector<std::string> args;
        const char* name;
        const char* expected; // text, csv or json
    };
    const std::vector<Case> cases = {
        {{"read"}, "run.csv", "csv"},
        {{"read", "--meta"}, "run.CSV", "csv"},
        {{"read"}, "run.jsonl", "json"},
        {{"read", "--device", "0,1"}, "run.json", "json"},
        {{"read"}, "run.txt", "text"},
        {{"read"}, "run.dat", "text"},
        {{"read", "--format", "text"}, "run.csv", "text"},
        {{"read", "--format", "csv"}, "run.json", "csv"},
        {{"stats"}, "noise.csv", "csv"},
        {{"stats"}, "noise.json", "json"},
        {{"stats", "--format", "json"}, "noise.txt", "json"},
        {{"stats"}, "noise", "text"},
    };
    // What a file's text is: JSON Lines, csv (commas in its first data line)
    // or text.
    const auto formatOf = [](const std::string& text) -> std::string {
        std::istringstream lines(text);
        std::string line;
        // The empty body is meant: the loop passes over the "#" lines of a meta block and leaves
        // the first other line in line, which decides the format.
        while (std::getline(lines, line) && line.starts_with("#")) {
        }
        if (line.starts_with("{")) {
            return "json";
        }
        // getline keeps the CR of a csv line, so a comma and a CR together mean csv. Requiring
        // both keeps a text line that happens to hold a comma from being taken for csv.
        return line.find(',') != std::string::npos && line.ends_with("\r") ? "csv" : "text";
    };
    for (const Case& c : cases) {
        vdouble::reset();
        compatibleBoards();
        // Four replies, enough for the case with two boards and two snapshots; the other cases
        // leave some unread, which the reset at the top of the loop removes.
        for (int i = 0; i < 4; ++i) {
            vdouble::script(Fn::GenericVendorRead, {0, adReply(EdgeCounts)});
        }
        const std::string path = dir + "/" + c.name;
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--count", "2", "-o", path});
        const Outcome o = run(args);
        const std::string scope = readableName(args);
        ASSERT_EQ(o.status, 0) << scope << ": " << o.err;
        EXPECT_EQ(o.out, "") << scope;
        const std::string text = readAll(open(path.c_str(), O_RDONLY | O_CLOEXEC));
        EXPECT_EQ(formatOf(text), c.expected) << scope << ": " << text.substr(0, 80);
        // Each file is removed as soon as it has been checked, because rmdir after the loop works
        // only on an empty folder.
        unlink(path.c_str());
    }
    rmdir(dir.c_str());
}

TEST_F(Cli, OutputGoesToTheFileCreatedOrTruncated) {
    const TempFile file;
    {
        const int fd = open(file.path().c_str(), O_WRONLY | O_CLOEXEC);
        // The old content is far longer than a header and two rows, so a file that was overwritten
        // but not cut to length would still have some of it at the end. The letter x occurs
        // nowhere in the csv output, so one x found later is proof of that.
        ASSERT_EQ(write(fd, std::string(10000, 'x').data(), 10000), 10000);
        close(fd);
    }
    vdouble::script(Fn::GenericVendorRead, {0, adReply(EdgeCounts)});
    vdouble::script(Fn::GenericVendorRead, {0, adReply(EdgeCounts)});
    const Outcome o = run({"read", "--count", "2", "--format", "csv", "-o", file.path()});
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, "");
    const std::string text = file.text();
    EXPECT_EQ(text.rfind("timestamp,", 0), 0u);
    EXPECT_EQ(split(text, "\r\n").size(), 4u);
    EXPECT_EQ(text.find('x'), std::string::npos);
}

TEST_F(Cli, AnOutputThatCannotBeOpenedIsAFailureNamingIt) {
    const Outcome o = run({"read", "--output", "/nonexistent/dir/\x1b[2Jlog.csv"});
    EXPECT_EQ(o.status, 1);
    // The path is repeated with its ESC byte written as \x1b, so that it cannot clear the user's
    // screen. The file is opened before the first snapshot, so a wrong path costs no data.
    EXPECT_EQ(o.err, "vordaq read: cannot open '/nonexistent/dir/\\x1b[2Jlog.csv': No such file or "
                     "directory\n");
    EXPECT_TRUE(vdouble::calls(Fn::GenericVendorRead).empty());
}

TEST_F(Cli, AFullDeviceEndsTheRunNamingTheFile) {
    for (int i = 0; i < 3; ++i) {
        vdouble::script(Fn::GenericVendorRead, {0, adReply(EdgeCounts)});
    }
    const Outcome o = run({"read", "--count", "3", "-o", "/dev/full"});
    EXPECT_EQ(o.status, 1);
    // The reason comes from the system and the path from the command line, so the user can tell
    // this from a failure of the board.
    EXPECT_EQ(o.err, "vordaq read: cannot write to '/dev/full': No space left on device\n");
    // The lines of so short a run are held back to its end, then written.
    EXPECT_EQ(vdouble::calls(Fn::GenericVendorRead).size(), 3u);
}

// A write that fails part way, as on a full disk: the file-size limit lets
// a write through up to the limit, then fails it.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &old_);
        rlimit limit = old_;
        // Only the soft limit is lowered. The hard limit stays as it was, and a process may raise
        // its soft limit back up to the hard one without special rights, which the destructor
        // depends on.
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
        // By default SIGXFSZ ends the process. Ignored, it lets the write fail with the error
        // "File too large", which is what the client has to handle.
        previous_ = std::signal(SIGXFSZ, SIG_IGN);
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &old_);
        std::signal(SIGXFSZ, previous_);
    }
    // A copy would restore the old limit in its destructor while the original was still meant to
    // be in force.
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit old_{};
    void (*previous_)(int) = SIG_DFL;
};

class PartialWrite : public Cli, public ::testing::WithParamInterface<std::string> {};

TEST_P(PartialWrite, LeavesOnlyWholeLinesInTheFile) {
    const std::string& format = GetParam();
    // Limits that end inside the header or meta block, inside a line, and
    // (for several boards) inside a tick's lines.
    for (const rlim_t limit : {100, 5000, 5001, 20000, 20400, 20800, 21200}) {
        for (const bool several : {false, true}) {
            vdouble::reset();
            compatibleBoards();
            // The run has a count of 0, so it is the failed write that ends it. The replies are
            // shared: with several boards, each read takes the next one, and since they are all
            // alike it does not matter which board gets which.
            for (int i = 0; i < 200; ++i) {
                vdouble::script(Fn::GenericVendorRead, {0, adReply(EdgeCounts)});
            }
            const TempFile file;
            std::vector<std::string> args = {"read", "--count", "0",        "--format",
                                             format, "--meta",  "--output", file.path()};
            if (several) {
                args.insert(args.end(), {"--device", "1,2,3"});
            }
            Outcome o;
            {
                // The limit holds for the whole process, gtest's own output included, so it is in
                // force only while the client runs. The block ends its life before the file is
                // examined, and o is declared outside to outlive it.
                const FileSizeLimit fileSize(limit);
                o = run(args);
            }
            const std::string scope = format + " limit " + std::to_string(limit) +
                                      (several ? " three boards" : " one board");
            EXPECT_EQ(o.status, 1) << scope;
            EXPECT_EQ(o.err, "vordaq read: cannot write to '" + file.path() + "': File too large\n")
                << scope;
            const std::string text = file.text();
            // The client has to cut the file back after a write that went through in part, so the
            // size may be below the limit but the end must be the end of a line. With a limit of
            // 100 the file may be empty, because not even the first block fits.
            EXPECT_LE(text.size(), limit) << scope;
            if (!text.empty()) {
                EXPECT_EQ(text.back(), '\n') << scope;
            }
            const std::string eol = format == "csv" ? "\r\n" : "\n";
            auto lines = split(text, eol);
            // An empty last piece means that the text ended with the line ending of its format. It
            // is then dropped so that the loops below see whole lines only.
            ASSERT_EQ(lines.back(), "") << scope;
            lines.pop_back();
            // Every tick whole: the data lines are the boards' in turn, and
            // the last tick has all three.
            std::size_t data = 0;
            for (const std::string& line : lines) {
                if (line.starts_with("#") || line.starts_with("{\"meta\":") ||
                    line.starts_with("device,") || line.starts_with("timestamp,")) {
                    continue;
                }
                ++data;
                if (several) {
                    const std::string board = std::to_string(1 + (data - 1) % 3);
                    const std::string start = format == "json"  ? "{\"device\":" + board + ","
                                              : format == "csv" ? board + ","
                                                                : "[" + board + "] ";
                    EXPECT_TRUE(line.starts_with(start)) << scope << ": " << line;
                }
            }
            if (several) {
                // The number of data lines must divide by three, so a tick of which one or two
                // lines fitted has been taken out again. No data lines at all passes too.
                EXPECT_EQ(data % 3, 0u) << scope << ": " << data << " lines";
            }
            for (const std::string& line : lines) {
                if (line.starts_with("#")) {
                    continue;
                }
                if (format == "json") {
                    // accept() only says whether the line is valid JSON and does not throw, so a
                    // line cut short fails this check with its text in the message.
                    EXPECT_TRUE(nlohmann::json::accept(line)) << scope << ": " << line;
                } else if (format == "csv") {
                    // The csv header is counted here as well; it has as many columns as the rows,
                    // one more when there are several boards.
                    EXPECT_EQ(split(line, ",").size(), several ? 35u : 34u) << scope;
                } else {
                    EXPECT_EQ(split(line, " | ").size(), 17u) << scope;
                }
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cli, PartialWrite, ::testing::Values("text", "csv", "json"),
                         [](const auto& row) { return row.param; });

TEST_F(Cli, SighupEndsTheRunAsSigintDoes) {
    vdouble::script(Fn::GenericVendorRead,
                    {0, adReply(EdgeCounts), std::nullopt, [] { std::raise(SIGHUP); }});
    // The interval is 100 seconds, so the test also shows that a signal keeps the client from
    // waiting for the next slot. The status is 128 + 1 = 129.
    const Outcome o = run({"read", "--count", "0", "--interval", "100000"});
    // The fixture of this test does not restore signals, so SIGHUP is put back to its default
    // here, before the checks.
    std::signal(SIGHUP, SIG_DFL);
    EXPECT_EQ(o.status, 129);
    EXPECT_EQ(split(o.out, "\n").size(), 2u); // the line it was taking
    EXPECT_EQ(vcli::EndingSignal(), SIGHUP);
}

// ---- Echoed words ----

TEST_F(Cli, WordsFromTheCommandLineAreEchoedEscapedAndCut) {
    // A terminal would take this as two commands, one that sets the window's title and one that
    // clears the screen. The word is tried as a command, an option, a value and an extra argument,
    // since each is reported by its own message.
    const std::string title = "\x1b]0;TITLE\a\x1b[2J";
    const std::string longWord(5000, 'A');
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {title},
             {"--" + title},
             {"read", title},
             {"read", "--" + title},
             {"read", "--format", title},
             {"read", "--count", title},
             {"read", "--rate=" + title},
             {"read", "--duration", title},
             {"read", "--device", title},
             {"phase", title},
             {longWord},
             {"read", "--count", longWord},
             {"status", longWord},
         }) {
        const Outcome o = run(args);
        EXPECT_EQ(o.status, 2) << readableName(args).substr(0, 80);
        for (const char c : o.err) {
            // As a signed char, a byte from 0x80 up would be negative and fail the comparison.
            // Newlines are the one kind of control character allowed, because the message and the
            // usage text have several lines.
            const auto u = static_cast<unsigned char>(c);
            ASSERT_TRUE(u >= 0x20 || c == '\n')
                << readableName(args).substr(0, 80) << ": " << o.err;
        }
        const std::string first = o.err.substr(0, o.err.find('\n'));
        // A word of 5000 characters must be cut for the first line to stay below 400. The limit
        // also leaves room for the escaped form of the title, in which one control byte becomes
        // four characters.
        EXPECT_LT(first.size(), 400u) << readableName(args).substr(0, 80);
        if (args.back() == title) {
            EXPECT_NE(o.err.find("\\x1b]0;TITLE\\x07\\x1b[2J"), std::string::npos) << o.err;
        }
    }
}

} // namespace

namespace {

// ---- stats ----

// The statistics' names in the order every output lists them.
const std::vector<std::string> StatisticNames{
    "count",   "mean_count", "mean_v", "min_v",          "max_v",          "pp_v",
    "noise_v", "noise_lsb",  "pp_lsb", "effective_bits", "noise_free_bits"};

// The cases the client and the Python package are both held to: 100
// snapshots each, and the figures worked out for them.
nlohmann::json StatsCases() {
    // The path of the file comes from the build as a macro. If the file cannot be read, parse()
    // finds no text and throws, so the test fails rather than passing with no cases.
    std::ifstream in(VORDAQ_STATS_CASES);
    return nlohmann::json::parse(in);
}

std::string shortestText(double value) {
    // The shortest text of a double has at most 24 characters, so 32 are enough. No terminating
    // zero is written, hence the string is built from the two pointers.
    char buffer[32];
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, r.ptr);
}

// The figures go through log2 only in the bits: those within 1e-12, every
// other one exact.
bool ThroughLog2(const std::string& name) {
    return name == "effective_bits" || name == "noise_free_bits";
}

// Scripts the cases' snapshots, case c % cases on channel c.
void scriptCases(const nlohmann::json& cases) {
    std::vector<std::vector<std::uint16_t>> sequences;
    for (const auto& row : cases.at("cases")) {
        std::vector<std::uint16_t>& values = sequences.emplace_back();
        for (const auto& run : row.at("runs")) {
            // The cases are stored as runs of a value and how often it occurs, so a run [33059,
            // 100] is laid out as 100 equal counts. Writing them out gives one value for each
            // snapshot.
            values.insert(values.end(), run.at(1).get<std::size_t>(),
                          run.at(0).get<std::uint16_t>());
        }
    }
    for (std::size_t k = 0; k < cases.at("snapshots").get<std::size_t>(); ++k) {
        std::array<std::uint16_t, 16> counts{};
        for (std::size_t c = 0; c < counts.size(); ++c) {
            // Channel c gets case c modulo the number of cases: with five cases, channels 0, 5, 10
            // and 15 all carry case 0. at(k) throws if a case is too short, so a bad file cannot
            // pass unnoticed.
            counts[c] = sequences[c % sequences.size()].at(k);
        }
        vdouble::script(Fn::GenericVendorRead, {0, adReply(counts)});
    }
}

TEST_F(Cli, StatsGiveTheWorkedOutFiguresInCsvAndJson) {
    const nlohmann::json cases = StatsCases();
    const auto& rows = cases.at("cases");
    ASSERT_GE(rows.size(), 5u);
    for (const auto& row : rows) {
        // Checks the case file before it is used: the runs of each case must add up to the number
        // of snapshots, since the expected figures were worked out for exactly that many.
        std::size_t n = 0;
        for (const auto& run : row.at("runs")) {
            n += run.at(1).get<std::size_t>();
        }
        ASSERT_EQ(n, cases.at("snapshots").get<std::size_t>()) << row.at("name");
    }
    // Looks up the figure for a channel with the same modulo that scriptCases uses; the two have
    // to be changed together.
    const auto expected = [&](std::size_t channel, const std::string& name) {
        return rows.at(channel % rows.size()).at("expect").at(name).get<double>();
    };

    scriptCases(cases);
    const Outcome csv = run({"stats", "--count", "100", "--format", "csv"});
    ASSERT_EQ(csv.status, 0) << csv.err;
    EXPECT_EQ(csv.err, "");
    const auto lines = split(csv.out, "\r\n");
    ASSERT_EQ(lines.size(), 18u); // header, 16 rows, nothing after the last CR LF
    EXPECT_EQ(lines[0], "channel,count,mean_count,mean_v,min_v,max_v,pp_v,noise_v,noise_lsb,"
                        "pp_lsb,effective_bits,noise_free_bits");
    for (std::size_t c = 0; c < 16; ++c) {
        const auto f = split(lines[c + 1], ",");
        ASSERT_EQ(f.size(), 12u);
        EXPECT_EQ(f[0], std::to_string(c));
        for (std::size_t i = 0; i < StatisticNames.size(); ++i) {
            const std::string& name = StatisticNames[i];
            const std::string scope = "channel " + std::to_string(c) + " " + name;
            // The bits are worked out with log2, whose last digits may differ between maths
            // libraries, so they get a tolerance. The rest is compared as text and must be the
            // shortest form of the expected double, to the last digit.
            if (ThroughLog2(name)) {
                EXPECT_NEAR(std::stod(f[i + 1]), expected(c, name), 1e-12) << scope;
            } else {
                EXPECT_EQ(f[i + 1], shortestText(expected(c, name))) << scope;
            }
        }
    }
    // A constant: no noise at all, both bits at their cap; noise below one
    // count keeps the effective bits at 16.
    EXPECT_EQ(rows.at(0).at("name"), "constant");
    // Case 0 is constant at 33059: (33059 - 32768) * 5 / 32768 = 0.044403076171875 V for mean,
    // minimum and maximum alike. With no noise the logarithm has no finite value, and the cap of
    // 16 is what is printed for both bit figures.
    EXPECT_EQ(lines[1], "0,100,33059,0.044403076171875,0.044403076171875,0.044403076171875,0,0,0,"
                        "0,16,16");
    EXPECT_EQ(rows.at(3).at("name"), "noise_below_one_count");
    EXPECT_EQ(split(lines[4], ",")[10], "16");

    // The csv run has used up its 100 replies, so the same cases are scripted again for JSON.
    scriptCases(cases);
    const Outcome json = run({"stats", "--count", "100", "--format", "json"});
    ASSERT_EQ(json.status, 0) << json.err;
    const auto objects = split(json.out, "\n");
    ASSERT_EQ(objects.size(), 17u);
    std::vector<std::string> keys{"channel"};
    keys.insert(keys.end(), StatisticNames.begin(), StatisticNames.end());
    for (std::size_t c = 0; c < 16; ++c) {
        // The ordered type keeps the keys as they were written, so that their order can be
        // compared with the csv columns.
        const auto object = nlohmann::ordered_json::parse(objects[c]);
        std::vector<std::string> seen;
        for (const auto& [key, value] : object.items()) {
            seen.push_back(key);
        }
        EXPECT_EQ(seen, keys);
        EXPECT_EQ(object.at("channel"), c);
        EXPECT_TRUE(object.at("count").is_number_unsigned());
        for (const std::string& name : StatisticNames) {
            const double value = object.at(name).get<double>();
            if (ThroughLog2(name)) {
                EXPECT_NEAR(value, expected(c, name), 1e-12) << c << " " << name;
            } else {
                EXPECT_EQ(value, expected(c, name)) << c << " " << name;
                // Checks the written text and not just the value: whole numbers must appear
                // without ".0", as in "pp_v":0.
                EXPECT_NE(objects[c].find("\"" + name + "\":" + shortestText(value)),
                          std::string::npos)
                    << objects[c];
            }
        }
    }
    EXPECT_EQ(objects[0], R"({"channel":0,"count":100,"mean_count":33059,)"
                          R"("mean_v":0.044403076171875,"min_v":0.044403076171875,)"
                          R"("max_v":0.044403076171875,"pp_v":0,"noise_v":0,"noise_lsb":0,)"
                          R"("pp_lsb":0,"effective_bits":16,"noise_free_bits":16})");
}

TEST_F(Cli, StatsTextIsATableWithUnitsAndRoundedFigures) {
    // A thousand snapshots by default: channel 0 one count below 0 V once
    // (a mean of -0.00000015 V, shown without a sign), the others constant.
    for (int k = 0; k < 1000; ++k) {
        auto counts = EdgeCounts;
        // One snapshot in a thousand is one count lower, so the mean is 32768 - 0.001 = 32767.999.
        // In volts that is -0.00000015, which rounds to zero and must not be shown as "-0.000000".
        counts[0] = k == 500 ? 0x7FFF : 0x8000;
        vdouble::script(Fn::GenericVendorRead, {0, adReply(counts)});
    }
    const Outcome o = run({"stats"});
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(vdouble::calls(Fn::GenericVendorRead).size(), 1000u);
    auto lines = split(o.out, "\n");
    ASSERT_EQ(lines.size(), 19u); // names, units, 16 rows, nothing after the last
    EXPECT_EQ(lines.back(), "");
    lines.pop_back();
    const auto words = [](const std::string& line) {
        std::vector<std::string> out;
        // Reading words from a stream passes over any number of spaces, so the padding of the
        // columns does not matter here; the alignment is checked separately below.
        std::istringstream in(line);
        for (std::string w; in >> w;) {
            out.push_back(w);
        }
        return out;
    };
    std::vector<std::string> names{"channel"};
    names.insert(names.end(), StatisticNames.begin(), StatisticNames.end());
    EXPECT_EQ(words(lines[0]), names);
    // Ten units for twelve columns: channel and count have none, so the units line starts with the
    // LSB of mean_count.
    EXPECT_EQ(words(lines[1]), (std::vector<std::string>{"LSB", "V", "V", "V", "V", "V", "LSB",
                                                         "LSB", "bits", "bits"}));
    // Right-aligned columns: every line ends at the same place, each unit
    // under the end of its name.
    for (const std::string& line : lines) {
        EXPECT_EQ(line.size(), lines[0].size()) << line;
    }
    EXPECT_EQ(lines[1].find("LSB") + 3, lines[0].find("mean_count") + 10);
    // For one value in a thousand off by one, the noise is the square root of 0.001 * 0.999, about
    // 0.0316 counts, shown as 0.032, and about 0.0000048 V, shown as 0.000005. 16 - log2(0.0316)
    // would be about 21 bits, so the cap gives 16.00.
    EXPECT_EQ(words(lines[2]), (std::vector<std::string>{
                                   "0", "1000", "32767.999", "0.000000", "-0.000153", "0.000000",
                                   "0.000153", "0.000005", "0.032", "1.000", "16.00", "16.00"}));
    EXPECT_EQ(words(lines[3]), (std::vector<std::string>{
                                   "1", "1000", "65535.000", "4.999847", "4.999847", "4.999847",
                                   "0.000000", "0.000000", "0.000", "0.000", "16.00", "16.00"}));
    EXPECT_EQ(words(lines[17])[0], "15");
}

TEST_F(Cli, StatsOfSeveralBoardsHaveEachBoardsIndexFirst) {
    const auto scriptBoards = [] {
        for (int k = 0; k < 2; ++k) {
            vdouble::scriptFor(Fn::GenericVendorRead, 0, {0, adReply(EdgeCounts)});
            auto counts = EdgeCounts;
            // The two counts are 100 and 102. The noise of 1 is the population standard deviation;
            // the sample formula, which divides by n - 1, would give about 1.41 and fail the check
            // of column 9.
            counts[0] = static_cast<std::uint16_t>(100 + 2 * k); // mean 101, noise 1
            vdouble::scriptFor(Fn::GenericVendorRead, 2, {0, adReply(counts)});
        }
    };
    scriptBoards();
    const Outcome csv = run({"stats", "--device", "2,0", "--count", "2", "--format", "csv"});
    ASSERT_EQ(csv.status, 0) << csv.err;
    const auto lines = split(csv.out, "\r\n");
    ASSERT_EQ(lines.size(), 34u); // header, 16 rows per board, nothing after the last
    EXPECT_EQ(lines[0].rfind("device,channel,count,mean_count,", 0), 0u) << lines[0];
    for (std::size_t i = 0; i < 32; ++i) {
        const auto f = split(lines[i + 1], ",");
        ASSERT_EQ(f.size(), 13u);
        EXPECT_EQ(f[0], i < 16 ? "2" : "0"); // in the order given
        EXPECT_EQ(f[1], std::to_string(i % 16));
        EXPECT_EQ(f[2], "2");
    }
    EXPECT_EQ(split(lines[1], ",")[3], "101");
    EXPECT_EQ(split(lines[1], ",")[9], "1");
    EXPECT_EQ(split(lines[17], ",")[3], "0");
    EXPECT_EQ(split(lines[17], ",")[9], "0");

    scriptBoards();
    const Outcome json = run({"stats", "--device", "0,2", "--count", "2", "--format", "json"});
    ASSERT_EQ(json.status, 0) << json.err;
    const auto objects = split(json.out, "\n");
    ASSERT_EQ(objects.size(), 33u);
    EXPECT_EQ(objects[0].rfind(R"({"device":0,"channel":0,"count":2,)", 0), 0u) << objects[0];
    EXPECT_EQ(objects[16].rfind(R"({"device":2,"channel":0,"count":2,"mean_count":101,)", 0), 0u)
        << objects[16];

    scriptBoards();
    const Outcome text = run({"stats", "--device", "0,2", "--count", "2"});
    ASSERT_EQ(text.status, 0) << text.err;
    const auto rows = split(text.out, "\n");
    ASSERT_EQ(rows.size(), 35u);
    EXPECT_EQ(rows[0].rfind("device  channel  count  ", 0), 0u) << rows[0];
    // Rows 0 and 1 are the names and units and rows 2 to 17 board 0, so row 18 is the first of
    // board 2. The index is right-aligned, so the first character that is not a space must be the
    // 2, followed by at least two spaces.
    EXPECT_EQ(rows[18].find_first_not_of(' '), rows[18].find("2  "));
}

TEST_F(Cli, StatsCountIsAThousandByDefaultOrTheDurationsSlots) {
    for (int k = 0; k < 1000; ++k) {
        vdouble::script(Fn::GenericVendorRead, {0, adReply(EdgeCounts)});
    }
    const Outcome byDefault = run({"stats", "--meta", "--format", "json"});
    ASSERT_EQ(byDefault.status, 0) << byDefault.err;
    EXPECT_EQ(vdouble::calls(Fn::GenericVendorRead).size(), 1000u);
    const auto lines = split(byDefault.out, "\n");
    ASSERT_EQ(lines.size(), 18u); // meta, 16 rows, nothing after the last
    EXPECT_EQ(nlohmann::json::parse(lines[0]).at("meta").at("count"), 1000);
    EXPECT_EQ(nlohmann::json::parse(lines[1]).at("count"), 1000);

    // A duration alone is not cut at a thousand: it ends the run, and the
    // figures are over the snapshots it took (a stall may have skipped some).
    vdouble::reset();
    compatibleBoards();
    // A rate of 1000 Hz for 5 ms has five slots, so at most five replies are used.
    for (int k = 0; k < 5; ++k) {
        vdouble::script(Fn::GenericVendorRead, {0, adReply(EdgeCounts)});
    }
    const Outcome timed =
        run({"stats", "--meta", "--rate", "1000", "--duration", "5ms", "--format", "json"});
    ASSERT_EQ(timed.status, 0) << timed.err;
    const auto timedLines = split(timed.out, "\n");
    ASSERT_EQ(timedLines.size(), 18u);
    EXPECT_TRUE(nlohmann::json::parse(timedLines[0]).at("meta").at("count").is_null());
    // Compared with the number of reads made and not with 5, because a slow machine may skip
    // slots. The meta block is expected to say null for the count, as none was asked for.
    EXPECT_EQ(nlohmann::json::parse(timedLines[1]).at("count"),
              vdouble::calls(Fn::GenericVendorRead).size());
}

TEST_F(Cli, StatsUsageErrorsReachNoBoard) {
    // A count of 0, which means no limit for read, is refused here even with a duration:
    // statistics need at least one snapshot. The messages are compared from their start, and the
    // open ones leave the rest of the wording free.
    for (const auto& [args, message] :
         std::vector<std::pair<std::vector<std::string>, std::string>>{
             {{"stats", "--count", "0"}, "--count: '0' is not a number from 1 to "},
             {{"stats", "--count", "0", "--duration", "1"}, "--count: '0' is not"},
             {{"stats", "--count", "-1"}, "--count: '-1' is not"},
             {{"stats", "--rate", "0"}, "--rate: '0' is not a rate in Hz above 0"},
             {{"stats", "--format", "xml"}, "--format: xml not in {text,csv,json,influx}"},
             {{"stats", "--rate", "10", "--interval", "5"}, "--interval excludes --rate"},
             {{"stats", "--device", "0,0"}, "--device: '0,0' is not"},
             {{"stats", "--cout", "5"}, "unknown option '--cout'"},
         }) {
        const Outcome o = run(args);
        EXPECT_EQ(o.status, 2) << readableName(args);
        EXPECT_EQ(o.out, "");
        EXPECT_EQ(o.err.rfind("vordaq stats: " + message, 0), 0u) << o.err;
        EXPECT_NE(o.err.find("Usage: vordaq stats"), std::string::npos) << o.err;
    }
    EXPECT_TRUE(vdouble::calls().empty());
}

TEST_F(Cli, AFailingBoardEndsStatsWithItsLineAndNothingElse) {
    for (int k = 0; k < 3; ++k) {
        vdouble::script(Fn::GenericVendorRead, {0, adReply(EdgeCounts)});
    }
    // The fourth of the thousand snapshots fails. Nothing is worked out from the three before it:
    // the file exists, since it is opened first, but it is empty, without even the meta block,
    // because stats write their output when the run is complete.
    vdouble::script(Fn::GenericVendorRead, {VORDAQ_ERR_TIMEOUT});
    const TempFile file;
    const Outcome timeout = run({"stats", "--meta", "--format", "csv", "-o", file.path()});
    EXPECT_EQ(timeout.status, 1);
    EXPECT_EQ(timeout.out, "");
    EXPECT_EQ(file.text(), "");
    EXPECT_EQ(timeout.err,
              "vordaq stats: error 8 VORDAQ_ERR_TIMEOUT: the transfer did not complete in time\n");
    EXPECT_EQ(vdouble::calls(Fn::GenericVendorRead).size(), 4u);

    vdouble::script(Fn::GenericVendorRead, {0, adReply(EdgeCounts), 30});
    const Outcome shortReply = run({"stats", "--format", "json"});
    EXPECT_EQ(shortReply.status, 1);
    EXPECT_EQ(shortReply.out, "");
    EXPECT_EQ(shortReply.err, "vordaq stats: the board sent 30 of 32 bytes\n");

    // Board 2 fails in the second tick, after one good snapshot of each board. Unlike read, stats
    // print nothing for the healthy board, and the message names the one that failed.
    for (const std::int32_t board : {0, 2}) {
        vdouble::scriptFor(Fn::GenericVendorRead, board, {0, adReply(EdgeCounts)});
        vdouble::scriptFor(Fn::GenericVendorRead, board,
                           board == 2 ? vdouble::Reply{VORDAQ_ERR_TIMEOUT}
                                      : vdouble::Reply{0, adReply(EdgeCounts)});
    }
    const Outcome several = run({"stats", "--device", "0,2", "--count", "5", "--meta"});
    EXPECT_EQ(several.status, 1);
    EXPECT_EQ(several.out, "");
    EXPECT_EQ(several.err, "vordaq stats: board 2: error 8 VORDAQ_ERR_TIMEOUT: the transfer did "
                           "not complete in time\n");

    vdouble::setDevice(4, {0, 0x8045, "Other board"});
    const Outcome incompatible = run({"stats", "--device", "2,4"});
    EXPECT_EQ(incompatible.status, 1);
    EXPECT_EQ(incompatible.out, "");
    EXPECT_NE(incompatible.err.find("the board at index 4 has product ID 8045"), std::string::npos)
        << incompatible.err;
}

TEST_F(Cli, StatsGoToTheOutputFile) {
    // One snapshot is enough for a full table: header and 16 rows, with the empty piece after the
    // last line making 18.
    vdouble::script(Fn::GenericVendorRead, {0, adReply(EdgeCounts)});
    const TempFile file;
    const Outcome o = run({"stats", "--count", "1", "--format", "csv", "--output", file.path()});
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, "");
    const std::string text = file.text();
    EXPECT_EQ(text.rfind("channel,count,", 0), 0u) << text;
    EXPECT_EQ(split(text, "\r\n").size(), 18u);
}

TEST_F(Signals, AStopSignalEndsStatsWithoutFigures) {
    using namespace std::chrono_literals;
    for (const auto& [signal, status] : {std::pair{SIGINT, 130}, std::pair{SIGTERM, 143}}) {
        vdouble::script(Fn::GenericVendorRead, {0, adReply(EdgeCounts)});
        // The signal comes during the second of five snapshots, so two reads are made. The name is
        // captured with an initialiser because a structured binding could not be captured directly
        // before C++20.
        vdouble::script(Fn::GenericVendorRead, {0, adReply(EdgeCounts), std::nullopt,
                                                [signal = signal] { std::raise(signal); }});
        const TempFile file;
        const Outcome toFile = run({"stats", "--meta", "--count", "5", "-o", file.path()});
        EXPECT_EQ(toFile.status, status);
        EXPECT_EQ(vcli::EndingSignal(), signal);
        EXPECT_EQ(file.text(), "");
        EXPECT_EQ(toFile.out, "");
        EXPECT_EQ(vdouble::calls(Fn::GenericVendorRead).size(), 2u);
        // Clears the recorded calls, so that the count of two reads holds for the second signal as
        // well.
        vdouble::reset();
        compatibleBoards();
    }
    // During the wait for the next slot of a paced run, too.
    vdouble::script(Fn::GenericVendorRead,
                    {0, adReply(EdgeCounts), std::nullopt, [] { std::raise(SIGINT); }});
    // The slots are 100 seconds apart, so the test would run into that wait if the signal did not
    // end it. stderr stays empty: the exit status alone tells that the run was stopped.
    const Outcome paced = run({"stats", "--interval", "100000", "--format", "json"});
    EXPECT_EQ(paced.status, 130);
    EXPECT_EQ(paced.out, "");
    EXPECT_EQ(paced.err, "");
}

TEST_F(Cli, StatsHelpExplainsEveryStatistic) {
    const Outcome o = run({"stats", "--help"});
    ASSERT_EQ(o.status, 0);
    for (const std::string& name : StatisticNames) {
        // Each at the start of its line of the list ("  min_v, max_v  ...").
        EXPECT_TRUE(o.out.find("\n  " + name + " ") != std::string::npos ||
                    o.out.find("\n  " + name + ", ") != std::string::npos ||
                    o.out.find(", " + name + " ") != std::string::npos)
            << name;
    }
    // These phrases define the figures and the ending of a run for the user, and they are matched
    // word for word: a change of the wording in the help text, or of the default count, has to be
    // made here too.
    for (const char* words : {"population standard deviation", "16 - log2(noise_lsb), at most 16",
                              "16 - log2(pp_lsb), at most 16", "--count N", "default 1000",
                              "SIGINT (exit 130)", "writes no statistics"}) {
        EXPECT_NE(o.out.find(words), std::string::npos) << words;
    }
}

} // namespace
