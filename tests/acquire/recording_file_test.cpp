// The recordings' parser against files made by RecordWriter (every format,
// with and without meta lines, one board or two, with a capture column),
// fed whole and in small pieces, against bad files (each stopping at its
// line with its reason), and against files the built client writes.
#include "record.h"
#include "recording_file.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using acquire::Format;
using acquire::RecordingFormat;
using acquire::RecordingParser;
using acquire::RecordingRow;

// Holds what a RecordingParser has to tell after a run, copied out so that it outlives the parser.
// Parse fills it by feeding the text, finishing if asked, and then reading the accessors; the
// tests compare it with the rows that Make builds beside the file, or with the line and reason
// expected of a bad file. An errorLine of 0 means no error.
struct Parsed {
    std::vector<RecordingRow> rows;
    std::string error;
    std::size_t errorLine = 0;
    std::optional<RecordingFormat> format;
    std::vector<std::pair<std::string, std::string>> meta;
    std::vector<int> devices;
};

// Feeds text in pieces of step bytes (0: whole), then finishes.
Parsed Parse(const std::string& text, std::size_t step = 0, bool finish = true) {
    // The name serves as the prefix of error messages and does not decide the format: text and
    // JSON recordings are read under it as well.
    RecordingParser parser("run.csv");
    Parsed p;
    if (step == 0) {
        parser.feed(text, p.rows);
    } else {
        for (std::size_t i = 0; i < text.size(); i += step) {
            // The result of feed is ignored, so pieces keep coming after an error. The bad-file
            // tests thereby also show that the first error stands and that no rows are added
            // behind it.
            parser.feed(std::string_view(text).substr(i, step), p.rows);
        }
    }
    // Without this call an unfinished last line stays pending. Leaving it out lets a test show
    // what feed alone detects.
    if (finish) {
        parser.finish(p.rows);
    }
    p.error = parser.error();
    p.errorLine = parser.errorLine();
    p.format = parser.format();
    p.meta = parser.meta();
    p.devices = parser.devices();
    return p;
}

acquire::Record MakeRecord(int i, int device) {
    acquire::Record r;
    r.device = device;
    // Ticks lie 1 ms apart and the second board is 1 microsecond behind the first, so a mixed-up
    // row shows in its timestamp. The base falls in the year that the bad-file cases search for to
    // find the first data line; both must change together.
    r.time = std::chrono::system_clock::time_point(
        std::chrono::microseconds(1'799'000'000'000'000LL + i * 1000LL + device));
    // Runs from -2000 to 2000 microseconds over the five ticks, so negative times and zero are
    // read back too.
    r.elapsed = std::chrono::microseconds(i * 1000 - 2000);
    for (int ch = 0; ch < c2::ChannelCount; ++ch) {
        // Gives each tick, channel and board a different pattern, kept to 16 bits by the
        // remainder. Tick 4, channel 15, board 1 gives 31676 + 61485 + 13 = 93174, which becomes
        // 27638.
        r.counts[static_cast<std::size_t>(ch)] =
            static_cast<std::uint16_t>((i * 7919 + ch * 4099 + device * 13) % 65536);
    }
    // Puts both ends of the count range, 0 and 65535, into every recording.
    if (i == 1) {
        r.counts[0] = 0;
        r.counts[15] = 65535;
    }
    return r;
}

struct Layout {
    Format format;
    bool meta;
    int boards;
    bool capture;
};

std::string MetaText(const Layout& l) {
    // CSV lines end in CR LF and the others in LF, so the meta lines have to match the lines
    // RecordWriter adds after them.
    const char* eol = l.format == Format::Csv ? "\r\n" : "\n";
    if (!l.meta) {
        return {};
    }
    // JSON keeps its meta data in one object on one line, with two boards nested in an array. The
    // parser is expected to flatten this to the same device and name pairs that the "# key: value"
    // lines give.
    if (l.format == Format::Json) {
        return l.boards == 1
                   ? R"({"meta":{"device":0,"name":"A","interval_s":0.001,"count":null}})"
                     "\n"
                   : R"({"meta":{"boards":[{"device":0,"name":"A"},{"device":1,"name":"B"}],"count":5}})"
                     "\n";
    }
    std::string text;
    for (int b = 0; b < l.boards; ++b) {
        text += "# device: " + std::to_string(b) + eol + "# name: " + (b ? "B" : "A") + eol;
    }
    return text + "# count: 5" + eol;
}

// The file, and the rows it holds: 5 ticks, each with one line per board,
// captures 1 and 2.
std::string Make(const Layout& l, std::vector<RecordingRow>& rows) {
    acquire::RecordWriter writer(l.format, l.boards > 1, l.capture);
    // Meta lines come before the header, so in CSV the header's line number depends on how many
    // there are.
    std::string text = MetaText(l) + writer.header();
    for (int i = 0; i < 5; ++i) {
        // Must come before the tick's lines are written, since the writer puts the current capture
        // into each. Ticks 0 to 2 belong to capture 1, ticks 3 and 4 to capture 2.
        writer.setCapture(i < 3 ? 1 : 2);
        for (int b = 0; b < l.boards; ++b) {
            const acquire::Record r = MakeRecord(i, b);
            text += writer.line(r);
            // The expected row is taken from the record and not from the written text, so an error
            // in the writer is not copied into the expectation. Rows are appended to what the
            // caller's vector already holds.
            RecordingRow row;
            row.device = b;
            row.elapsed = static_cast<double>(r.elapsed.count()) / 1e6;
            row.timestampMicros =
                std::chrono::duration_cast<std::chrono::microseconds>(r.time.time_since_epoch())
                    .count();
            row.counts = r.counts;
            // A file without a capture column reads back as capture 0, which is why real captures
            // start at 1.
            row.capture = l.capture ? (i < 3 ? 1 : 2) : 0;
            rows.push_back(row);
        }
    }
    return text;
}

void ExpectRows(const std::vector<RecordingRow>& got, const std::vector<RecordingRow>& want) {
    // Stops this function before the loop could index past the shorter vector; the calling test
    // goes on.
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE("row " + std::to_string(i));
        EXPECT_EQ(got[i].device, want[i].device);
        // The time has passed through decimal text, so a difference of a few units in the last
        // place is allowed. Timestamps and counts are integers and must match exactly.
        EXPECT_DOUBLE_EQ(got[i].elapsed, want[i].elapsed);
        EXPECT_EQ(got[i].timestampMicros, want[i].timestampMicros);
        EXPECT_EQ(got[i].counts, want[i].counts);
        EXPECT_EQ(got[i].capture, want[i].capture);
    }
}

TEST(RecordingFile, EveryLayoutReadsBackWholeAndInPieces) {
    for (const Format format : {Format::Text, Format::Csv, Format::Json}) {
        for (const bool meta : {false, true}) {
            for (const int boards : {1, 2}) {
                for (const bool capture : {false, true}) {
                    const Layout l{format, meta, boards, capture};
                    SCOPED_TRACE(std::to_string(static_cast<int>(format)) + " meta " +
                                 std::to_string(meta) + " boards " + std::to_string(boards) +
                                 " capture " + std::to_string(capture));
                    std::vector<RecordingRow> want;
                    const std::string text = Make(l, want);
                    // 0 feeds the file whole. Single bytes split every field and also the CR from
                    // its LF, 7 makes the joins drift through the fields, and 100 comes nearer to
                    // the length of a line.
                    for (const std::size_t step :
                         {std::size_t{0}, std::size_t{1}, std::size_t{7}, std::size_t{100}}) {
                        const Parsed p = Parse(text, step);
                        EXPECT_EQ(p.error, "");
                        ExpectRows(p.rows, want);
                        EXPECT_EQ(p.devices,
                                  (boards == 1 ? std::vector<int>{0} : std::vector<int>{0, 1}));
                        ASSERT_TRUE(p.format);
                        EXPECT_EQ(static_cast<int>(*p.format), static_cast<int>(format));
                        if (!meta) {
                            EXPECT_TRUE(p.meta.empty());
                        } else {
                            ASSERT_FALSE(p.meta.empty());
                            EXPECT_EQ(p.meta[0].first, "device");
                            EXPECT_EQ(p.meta[0].second, "0");
                            EXPECT_EQ(p.meta[1].first, "name");
                            EXPECT_EQ(p.meta[1].second, "A");
                            if (boards == 2) {
                                // The pairs run device, name, device, name, so index 3 is the
                                // second board's name.
                                EXPECT_EQ(p.meta[3].second, "B");
                            }
                        }
                    }
                }
            }
        }
    }
}

// A header and one csv line with the counts given (16 texts).
std::string CsvWith(const std::string& counts, const std::string& volts) {
    acquire::RecordWriter writer(Format::Csv, false);
    return writer.header() + "2027-01-04T21:33:32.213063Z,0.5," + counts + "," + volts + "\r\n";
}

const std::string Counts16 = "1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16";
const std::string Volts16 = "0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0";

TEST(RecordingFile, BadFilesStopAtTheirLine) {
    std::vector<RecordingRow> good;
    const std::string csv = Make({Format::Csv, true, 1, false}, good); // 3 meta + header + 5
    const std::string json = Make({Format::Json, false, 1, false}, good);
    const std::string text = Make({Format::Text, false, 2, false}, good);
    std::string lfCsv;
    for (char c : csv) {
        if (c != '\r') {
            lfCsv += c;
        }
    }
    std::string badTimestamp = CsvWith(Counts16, Volts16);
    // Turns 2027 into 20x7, leaving the timestamp's length and separators as they were.
    badTimestamp[badTimestamp.find("2027") + 2] = 'x';
    struct Case {
        const char* name;
        std::string file;
        // Rows read before the error are kept, so a damaged file still gives its good part.
        std::size_t rows;
        std::size_t line; // 0: no error
        std::string reason;
    };
    const std::vector<Case> cases = {
        {"lf line ends", lfCsv, 5, 0, ""},
        {"another csv", "a,b,c\r\n1,2,3\r\n", 0, 1, "not a recording"},
        {"torn last line", csv.substr(0, csv.size() - 40), 4, 9, "incomplete last line"},
        {"wrong column count", CsvWith(Counts16, "0,0,0"), 0, 2,
         "wrong number of columns (21, not 34)"},
        {"count out of range", CsvWith("1,2,3,4,5,65536,7,8,9,10,11,12,13,14,15,16", Volts16), 0, 2,
         "count_5 out of range"},
        {"negative count", CsvWith("-1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16", Volts16), 0, 2,
         "count_0 is not a number"},
        {"non-numeric count", CsvWith("1,2,3,x,5,6,7,8,9,10,11,12,13,14,15,16", Volts16), 0, 2,
         "count_3 is not a number"},
        {"empty file", "", 0, 1, "empty file"},
        {"only meta", "# device: 0\n# count: 5\n", 0, 3, "no data after the meta lines"},
        {"only a header", acquire::RecordWriter(Format::Csv, false).header(), 0, 0, ""},
        {"influx", "vordaq,device=0 count_0=1i,count_1=2i 1799000000000000000\n", 0, 1,
         "line protocol (--format influx) is not a recording to open"},
        {"bad elapsed",
         csv.substr(0, csv.find("\r\n2027") + 2) + "2027-01-04T21:33:32.213063Z,zz," + Counts16 +
             "," + Volts16 + "\r\n",
         0, 5, "elapsed_s is not a number"},
        {"bad timestamp", badTimestamp, 0, 2, "timestamp is not"},
        {"json cut in the middle of a line", json.substr(0, json.size() / 2) + "\n", 2, 3, ""},
        {"json with 15 counts",
         R"({"timestamp":"2027-01-04T21:33:32.213063Z","elapsed_s":0,"counts":[1,2,3,4,5,6,7,8,9,10,11,12,13,14,15],"volts":[0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0]})"
         "\n",
         0, 1, "\"counts\" does not have 16 values"},
        {"text with a bad hex count",
         text.substr(0, text.find('\n') + 1) +
             "[1] 2027-01-04T21:33:32.213063Z 0.000000 | 7G80 / 0\n",
         1, 2, "count 0 is not 4 hexadecimal digits"},
        {"text with a line too few", text + "[0] 2027-01-04T21:33:32.213063Z 0.000000 | 7F80 / 0\n",
         10, 11, "wrong number of columns"},
        {"blank line", lfCsv.substr(0, lfCsv.find("\n2027") + 1) + "\n", 0, 5,
         "wrong number of columns"},
        {"binary", std::string("\x00\x01\x02\xff\n", 5), 0, 1, "not a recording line"},
    };
    for (const Case& c : cases) {
        // The reported line, the reason and the number of rows must be the same whether the file
        // arrives whole or three bytes at a time.
        for (const std::size_t step : {std::size_t{0}, std::size_t{3}}) {
            SCOPED_TRACE(std::string(c.name) + " step " + std::to_string(step));
            const Parsed p = Parse(c.file, step);
            EXPECT_EQ(p.rows.size(), c.rows);
            EXPECT_EQ(p.errorLine, c.line);
            if (c.line == 0) {
                EXPECT_EQ(p.error, "");
            } else {
                // rfind with position 0 tests whether the message starts with the prefix; the
                // reason may stand anywhere after it.
                EXPECT_EQ(p.error.rfind("run.csv:" + std::to_string(c.line) + ": ", 0), 0u)
                    << p.error;
                EXPECT_NE(p.error.find(c.reason), std::string::npos) << p.error;
            }
        }
    }
}

TEST(RecordingFile, ATornLineIsWaitedForUntilFinish) {
    std::vector<RecordingRow> want;
    const std::string csv = Make({Format::Csv, false, 1, false}, want);
    RecordingParser parser("run.csv");
    std::vector<RecordingRow> rows;
    // 30 bytes lie well within the last row, so four rows are complete and the fifth is torn.
    const std::size_t cut = csv.size() - 30;
    EXPECT_TRUE(parser.feed(csv.substr(0, cut), rows));
    EXPECT_EQ(rows.size(), 4u);
    // A torn end is merely pending here, since more may follow as a recording grows. The same
    // state becomes the error "incomplete last line" once finish is called.
    EXPECT_TRUE(parser.pendingLine());
    EXPECT_FALSE(parser.failed());
    EXPECT_TRUE(parser.feed(csv.substr(cut), rows));
    EXPECT_EQ(rows.size(), 5u);
    // Counts the bytes of both pieces, so the position stays right across a line that arrived in
    // two parts.
    EXPECT_EQ(parser.consumed(), csv.size());
    EXPECT_TRUE(parser.finish(rows));
    ExpectRows(rows, want);
}

TEST(RecordingFile, ALineLongerThanTheLimitIsBad) {
    // The text has no newline and is not finished, so feed itself has to refuse the line once it
    // passes the limit instead of holding ever more of it.
    const Parsed p = Parse(std::string(RecordingParser::MaxLine + 10, 'x'), 4096, false);
    EXPECT_EQ(p.errorLine, 1u);
    EXPECT_NE(p.error.find("line longer than"), std::string::npos);
}

#ifdef VORDAQ_CLI
// Runs the built client on the simulated board; its output file's text.
std::string Client(const std::string& arguments, const std::string& file) {
    // Two simulated boards, set for the client alone.
    const std::string command = "VORDAQ_BACKEND=sim VORDAQ_SIM_CAL_MS=50 VORDAQ_SIM_AUTOCAL_MS=50 "
                                "VORDAQ_SIM_BOARDS='0:8040:cal:A;1:8040:cal:B' " +
                                std::string(VORDAQ_CLI) + " " + arguments + " -o " + file;
    // A failed client is reported with its full command, and the test goes on to read whatever
    // file there is.
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    // Binary mode keeps the CR LF of the CSV files as the client wrote them.
    std::ifstream in(file, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(RecordingFile, FilesTheClientWrites) {
    // The process id keeps test runs that go on at the same time out of each other's files.
    const auto dir = std::filesystem::temp_directory_path() /
                     ("recording_file_test." + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    struct Case {
        std::string arguments;
        // None of these commands names a format, so the file's extension is what tells the client
        // which one to write.
        std::string extension;
        std::size_t rows;
        std::vector<int> devices;
        bool capture;
        bool meta;
    };
    // Without a trigger the rows are count times boards: 10 for two boards gives 20. With one,
    // each of the two captures holds the rows before the trigger plus the count: 2 x (2 + 3) = 10
    // with --pre 2, 2 x 3 x 2 boards = 12, and 2 x 3 = 6 for one board.
    const std::vector<Case> cases = {
        {"read --device 0 --rate 500 --count 20", "csv", 20, {0}, false, false},
        {"read --device 0 --rate 500 --count 20 --meta", "json", 20, {0}, false, true},
        {"read --device 0 --rate 500 --count 20 --meta", "txt", 20, {0}, false, true},
        {"read --rate 500 --count 10 --meta --device 0,1", "csv", 20, {0, 1}, false, true},
        {"read --rate 500 --count 10 --device 0,1", "json", 20, {0, 1}, false, false},
        {"read --rate 500 --count 10 --meta --device 0,1", "txt", 20, {0, 1}, false, true},
        {"read --device 0 --trigger 3:rising:-0.9:0.2 --pre 2 --repeat 2 --count 3 --rate 200 "
         "--meta",
         "csv",
         10,
         {0},
         true,
         true},
        {"read --trigger 3:rising:-0.9:0.2 --repeat 2 --count 3 --rate 200 --device 0,1 "
         "--trigger-device 0",
         "json",
         12,
         {0, 1},
         true,
         false},
        {"read --device 0 --trigger 3:rising:-0.9:0.2 --repeat 2 --count 3 --rate 200 --meta",
         "txt",
         6,
         {0},
         true,
         true},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments + " ." + c.extension);
        const std::string file = (dir / ("run" + std::to_string(n++) + "." + c.extension)).string();
        const std::string text = Client(c.arguments, file);
        const Parsed p = Parse(text, 4096);
        EXPECT_EQ(p.error, "");
        EXPECT_EQ(p.rows.size(), c.rows);
        EXPECT_EQ(p.devices, c.devices);
        EXPECT_EQ(!p.meta.empty(), c.meta);
        for (const RecordingRow& r : p.rows) {
            EXPECT_EQ(r.capture != 0, c.capture);
        }
        if (c.capture) {
            // With --repeat 2 the captures are numbered 1 and 2, so the last row must belong to
            // the second.
            EXPECT_EQ(p.rows.back().capture, 2u);
        }
    }
    // The option overrides what the .txt extension would choose. The refusal is thus tested on
    // real client output as well as on the handwritten line above.
    const std::string influx =
        Client("read --device 0 --rate 500 --count 3 --format influx", (dir / "run.txt").string());
    EXPECT_NE(Parse(influx).error.find("run.csv:1: line protocol"), std::string::npos);
    // Reached even after a failed check, because the body uses EXPECT throughout and does not
    // return early.
    std::filesystem::remove_all(dir);
}
#endif

} // namespace
