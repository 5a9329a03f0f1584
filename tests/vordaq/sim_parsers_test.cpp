// The simulated board's setting and calibration-file parsers.
#include "board_set.h"
#include "cal_file.h"
#include "inputs.h"
#include "state_file.h"
#include "vordaq/vordaq.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using vordaq::sim::parseBoardSet;
using vordaq::sim::parseCalibration;

// Entries are split at ";" and keep their order, so index 2 stays ahead of index 0. The product ID
// is hexadecimal in either case: "80aF" gives 0x80AF and "1" gives 1. The name is the rest of the
// entry after the third colon, so "Bench: left" keeps its own colon, and it may be empty.
TEST(BoardSetParser, ReadsEveryField) {
    const auto r = parseBoardSet("2:80aF:nocal:Bench: left;0:1:cal:");
    ASSERT_TRUE(r.ok) << r.error;
    ASSERT_EQ(r.boards.size(), 2u);
    EXPECT_EQ(r.boards[0].index, 2);
    EXPECT_EQ(r.boards[0].productId, 0x80AFu);
    EXPECT_FALSE(r.boards[0].supportsCal);
    EXPECT_EQ(r.boards[0].name, "Bench: left");
    EXPECT_EQ(r.boards[1].index, 0);
    EXPECT_EQ(r.boards[1].productId, 1u);
    EXPECT_TRUE(r.boards[1].supportsCal);
    EXPECT_EQ(r.boards[1].name, "");
}

// The first entry is valid, so "entry 2" also shows that entries are counted from 1. "CAL" is
// refused where "cal" is taken: the field is case-sensitive, and the message repeats the word as
// it was written.
TEST(BoardSetParser, ErrorNamesTheEntry) {
    const auto r = parseBoardSet("0:8040:cal:A;1:8041:CAL:B");
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.error.find("entry 2"), std::string::npos) << r.error;
    EXPECT_NE(r.error.find("CAL"), std::string::npos) << r.error;
}

// Gives a whole calibration text: the header, then a line for each of the sixteen channels with
// gain 1.5 and an offset that tells the channel, minus the channel number and a quarter. Channel 7
// becomes "7", a tab, "+1.5   -7.25 # note". The separator ends the header too, so one call gives
// a text with the same line end throughout.
std::string table(const std::string& header, const std::string& separator = "\n") {
    std::string text = header + separator;
    for (int ch = 15; ch >= 0; --ch) { // any order
        text += std::to_string(ch) + "\t+1.5   -" + std::to_string(ch) + ".25 # note" + separator;
    }
    return text;
}

TEST(CalibrationParser, AcceptsCommentsTabsSignsAndCrLf) {
    // The same text is parsed with both line ends, so a carriage return left on the header or on a
    // value would fail the second round.
    for (const std::string separator : {"\n", "\r\n"}) {
        const auto r = parseCalibration("  # header comment" + separator +
                                        table("vordaq-cal 1 # version", separator));
        ASSERT_EQ(r.error, VORDAQ_OK);
        EXPECT_EQ(r.cal.kind, vordaq::sim::CalKind::File);
        // Channel 7 stands in the middle of a table written in descending order, so its values are
        // right only if each line is stored by its channel number and not by its position.
        EXPECT_DOUBLE_EQ(r.cal.gain[7], 1.5);
        EXPECT_DOUBLE_EQ(r.cal.offset[7], -7.25);
    }
}

TEST(CalibrationParser, RangeEdgesAreInclusive) {
    // Channel 0 takes the lower bounds and channel 1 the upper ones: gain 0.5 to 2.0, offset -4096
    // to 4096. The number table's JustOverTheRange case, 4096.000001, is the other side of that
    // edge.
    std::string text = "vordaq-cal 1\n0 0.5 -4096\n1 2.0 4096\n";
    // The other channels get plain values, so the two edge lines are the only ones that could have
    // the text refused.
    for (int ch = 2; ch < 16; ++ch) {
        text += std::to_string(ch) + " 1 0\n";
    }
    EXPECT_EQ(parseCalibration(text).error, VORDAQ_OK);
}

TEST(CalibrationParser, NonAsciiInCommentsIsText) {
    EXPECT_EQ(parseCalibration("# Kalibrierung für Kanal ä\n" + table("vordaq-cal 1")).error,
              VORDAQ_OK);
}

// ---- the number grammar ----

struct NumberForm {
    const char* name;
    const char* text;    // written as channel 0's offset (or gain)
    std::uint32_t error; // VORDAQ_OK when the number is taken
    double value = 0;    // what it reads as, when taken
    // Puts the text in the gain column, with offset 0 after it, instead of in the offset column
    // after gain 1.0.
    bool asGain = false;
};

// GoogleTest finds this by argument-dependent lookup and uses it to print the parameter in failure
// messages and test listings; without it the struct would show as raw bytes.
void PrintTo(const NumberForm& f, std::ostream* os) {
    *os << f.name << " \"" << f.text << '"';
}

class NumberGrammar : public ::testing::TestWithParam<NumberForm> {};

// Each form is set into an otherwise valid text, so the result depends on that one number alone.
// "12.25" gives the line "0 1.0 12.25"; "+1.5" with asGain gives "0 +1.5 0".
TEST_P(NumberGrammar, TakesOrRefusesTheForm) {
    const NumberForm& f = GetParam();
    std::string text = "vordaq-cal 1\n0 ";
    text += f.asGain ? std::string(f.text) + " 0\n" : std::string("1.0 ") + f.text + "\n";
    for (int ch = 1; ch < 16; ++ch) {
        text += std::to_string(ch) + " 1 0\n";
    }
    const auto r = parseCalibration(text);
    // Fatal, because the calibration is looked at below only when the expected and the actual
    // result are both VORDAQ_OK.
    ASSERT_EQ(r.error, f.error);
    if (f.error == VORDAQ_OK) {
        // Compares as numbers, so -0 equals 0 and the sign of a zero is not checked.
        EXPECT_DOUBLE_EQ(f.asGain ? r.cal.gain[0] : r.cal.offset[0], f.value);
    }
}

constexpr std::uint32_t Taken = VORDAQ_OK;
// The text does not follow the number grammar. A well-formed number that is too big is TooLarge
// instead, even when no double can hold it.
constexpr std::uint32_t NotANumber = VORDAQ_ERR_CAL_MALFORMED;
constexpr std::uint32_t TooLarge = VORDAQ_ERR_CAL_OUT_OF_RANGE;

INSTANTIATE_TEST_SUITE_P(
    Forms, NumberGrammar,
    ::testing::Values(
        NumberForm{"Whole", "100", Taken, 100}, NumberForm{"Plus", "+100", Taken, 100},
        NumberForm{"Minus", "-100", Taken, -100}, NumberForm{"Fraction", "12.25", Taken, 12.25},
        NumberForm{"LeadingPoint", ".5", Taken, 0.5},
        NumberForm{"MinusLeadingPoint", "-.5", Taken, -0.5},
        NumberForm{"TrailingPoint", "5.", Taken, 5}, NumberForm{"LeadingZeros", "0007", Taken, 7},
        NumberForm{"MinusZero", "-0", Taken, 0}, NumberForm{"Exponent", "1e3", Taken, 1000},
        NumberForm{"CapitalExponent", "1E3", Taken, 1000},
        NumberForm{"PlusExponent", "2.5e+2", Taken, 250},
        NumberForm{"MinusExponent", "-25e-1", Taken, -2.5},
        NumberForm{"ExponentLeadingZeros", "1e0003", Taken, 1000},
        NumberForm{"TooSmallForADouble", "1e-400", Taken, 0},
        NumberForm{"ManyDigitsTooSmall", "0.000000001e-400", Taken, 0},
        NumberForm{"ZeroWithAHugeExponent", "0e99999999999", Taken, 0},
        NumberForm{"GainWithPlus", "+1.5", Taken, 1.5, true},
        NumberForm{"PlusMinus", "+-100", NotANumber}, NumberForm{"MinusPlus", "-+100", NotANumber},
        NumberForm{"TwoMinus", "--100", NotANumber}, NumberForm{"TwoPlus", "++100", NotANumber},
        NumberForm{"GainPlusMinus", "+-1.0", NotANumber, 0, true},
        NumberForm{"SignAlone", "-", NotANumber}, NumberForm{"PointAlone", ".", NotANumber},
        NumberForm{"SignAndPoint", "-.", NotANumber}, NumberForm{"Inf", "inf", NotANumber},
        NumberForm{"MinusInf", "-inf", NotANumber}, NumberForm{"Infinity", "infinity", NotANumber},
        NumberForm{"Nan", "nan", NotANumber}, NumberForm{"CapitalNan", "NaN", NotANumber},
        NumberForm{"Hexadecimal", "0x10", NotANumber},
        NumberForm{"HexadecimalFloat", "0x1p3", NotANumber},
        NumberForm{"ExponentWithoutDigits", "1e", NotANumber},
        NumberForm{"ExponentSignOnly", "1e+", NotANumber},
        NumberForm{"ExponentTwoSigns", "1e+-3", NotANumber},
        NumberForm{"ExponentAlone", "e5", NotANumber},
        NumberForm{"PointAndExponent", ".e5", NotANumber},
        NumberForm{"FractionalExponent", "1e1.5", NotANumber},
        NumberForm{"TwoPoints", "1.2.3", NotANumber}, NumberForm{"DecimalComma", "1,5", NotANumber},
        NumberForm{"DigitSeparator", "1_000", NotANumber},
        NumberForm{"TrailingLetter", "100x", NotANumber},
        NumberForm{"FloatSuffix", "1.5f", NotANumber}, NumberForm{"SignAfter", "100-", NotANumber},
        NumberForm{"UnicodeMinus", "\u2212100", NotANumber},
        NumberForm{"FullwidthDigit", "\uff11", NotANumber},
        NumberForm{"TooLargeForADouble", "1e400", TooLarge},
        NumberForm{"MinusTooLargeForADouble", "-1e400", TooLarge},
        NumberForm{"ManyDigitsTooLarge", "1000000000000e300", TooLarge},
        NumberForm{"HugeExponent", "1e99999999999999999999", TooLarge},
        NumberForm{"JustOverTheRange", "4096.000001", TooLarge}),
    [](const auto& p) { return std::string(p.param.name); });

// ---- reading a calibration file while a writer may be at work ----

using vordaq::sim::CalReadControl;
using vordaq::sim::CalSettleTime;
using vordaq::sim::readCalibrationFile;

// Sixteen lines "CH 1.0 OFFSET", all the same length whatever the offset's
// four digits, so that one version can be written over another in place.
std::string version(int offset, const std::string& last = "") {
    // The header is 13 bytes and each line, such as "08 1.0 2000" with its line end, is 12, so a
    // version has 205 bytes. This holds for offsets 0 to 9999; values above 4096 would be refused
    // by the parser.
    std::string text = "vordaq-cal 1\n";
    char line[32];
    for (int ch = 0; ch < 16; ++ch) {
        std::snprintf(line, sizeof line, "%02d 1.0 %04d\n", ch, offset);
        // The replacement stands for the whole last line, its line end included: with "15 1.0 20"
        // the text stops right after the 20.
        text += ch == 15 && !last.empty() ? last : line;
    }
    return text;
}

// Writes text at offset of path, creating it; truncates it first if asked.
void put(const std::string& path, const std::string& text, off_t offset = 0,
         bool truncate = false) {
    // Without O_TRUNC, bytes beyond the written text stay as they were. The tests use this to
    // replace one half of a file and leave the other half old.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | (truncate ? O_TRUNC : 0), 0644);
    // A fatal assertion in a helper returns from the helper only; the test that called it goes on,
    // marked as failed.
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(::pwrite(fd, text.data(), text.size(), offset), static_cast<ssize_t>(text.size()));
    ::close(fd);
}

class CalFileRead : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not
        // a pointer to a literal.
        char pattern[] = "/tmp/vordaq-calread-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        path_ = dir_ + "/board.cal";
    }
    void TearDown() override {
        std::error_code ignored;
        // The overload with an error code reports a failed removal there instead of throwing out
        // of TearDown.
        std::filesystem::remove_all(dir_, ignored);
    }
    // A clock this far from the real one.
    static std::function<std::timespec()> clockOff(std::chrono::seconds by) {
        // Given to CalReadControl::now, it changes how old a file seems without touching the file:
        // an hour ahead makes a file just written an hour old, an hour behind puts its time stamps
        // in the future.
        return [by] {
            std::timespec now{};
            ::clock_gettime(CLOCK_REALTIME, &now);
            now.tv_sec += static_cast<std::time_t>(by.count());
            return now;
        };
    }
    std::string dir_;
    std::string path_;
};

// A writer's second step, done while the reader is between its read and its check.
struct Change {
    const char* name;
    // Each of these texts is a valid calibration file by itself, so the parser alone could not
    // tell that the writer had not finished.
    std::string before; // the file as the writer's first write left it
    bool whileSettling; // during the settling wait, else right after the read
    std::function<void(const std::string& path)> apply;
};

void PrintTo(const Change& c, std::ostream* os) {
    *os << c.name;
}

class ChangedFile : public CalFileRead, public ::testing::WithParamInterface<Change> {};

// The control's hooks run the writer's second step at a fixed point inside readCalibrationFile, so
// the race comes out the same on every run and needs no second thread.
TEST_P(ChangedFile, IsRefusedWithItsOwnNumber) {
    // The file as a writer leaves it between its two writes: complete-looking,
    // and on its own valid.
    put(path_, GetParam().before);
    int waits = 0;
    CalReadControl control;
    const auto change = [this] { GetParam().apply(path_); };
    if (GetParam().whileSettling) {
        // The hook takes the place of the sleep: the change is made as if during the wait, and the
        // load goes on at once.
        control.wait = [&](std::chrono::nanoseconds) {
            ++waits;
            change();
        };
    } else {
        control.afterRead = change;
        // The file is new, so the load may still ask for a settling wait; it is counted and not
        // slept through.
        control.wait = [&](std::chrono::nanoseconds) { ++waits; };
    }
    const auto r = readCalibrationFile(path_, control);
    EXPECT_EQ(r.error, VORDAQ_ERR_CAL_CHANGED);
    if (GetParam().whileSettling) {
        EXPECT_EQ(waits, 1) << "a file written moments ago settles";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Writer, ChangedFile,
    ::testing::Values(
        Change{"AppendsAfterTheRead", version(0), false,
               [](const std::string& p) { put(p, "# more\n", 0x7fff); }},
        Change{"TruncatesAndRewritesAfterTheRead", version(0), false,
               [](const std::string& p) { put(p, version(2000), 0, true); }},
        // Same length, and maybe the same time stamp: the text read again tells.
        Change{"RewritesInPlaceAfterTheRead", version(0), false,
               [](const std::string& p) { put(p, version(2000)); }},
        Change{"SetsTheTimesAfterTheRead", version(0), false,
               [](const std::string& p) {
                   // The first entry is the access time, the second the modification time. The
                   // text stays the same, so the moved modification time alone must have the load
                   // refused, unlike the change time moved by chmod further down.
                   const std::timespec times[2] = {{1'000'000'000, 0}, {1'000'000'000, 0}};
                   ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
               }},
        Change{"RewritesTheSecondHalfWhileItSettles", version(0), true,
               [](const std::string& p) {
                   // The line of channel 8 starts at byte 13 + 8 * 12 = 109. Writing from there
                   // leaves channels 0 to 7 at offset 0 and sets 8 to 15 to 2000, with the length
                   // still 205 bytes.
                   const std::string v = version(2000);
                   const std::size_t half = v.find("08 ");
                   put(p, v.substr(half), static_cast<off_t>(half));
               }},
        // A truncating writer has written up to "15 1.0 20" of "15 1.0 2000".
        Change{"FinishesTheLastValueWhileItSettles", version(0, "15 1.0 20"), true,
               [](const std::string& p) {
                   // The text so far has 13 + 15 * 12 + 9 = 202 bytes; "00" and a line end added
                   // there turn the last offset from 20 into 2000. A load that took the first
                   // state would give channel 15 a wrong but valid offset.
                   put(p, "00\n", static_cast<off_t>(version(0, "15 1.0 20").size()));
               }}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(CalFileRead, AFileWrittenMomentsAgoSettlesAndIsRead) {
    put(path_, version(0, "15 1.0 20")); // a valid file without a final line end
    std::vector<std::chrono::nanoseconds> waits;
    CalReadControl control;
    // Records the wait and returns at once. One entry in the list means that the load asks for a
    // single wait and does not go round again, although hardly any real time has passed.
    control.wait = [&](std::chrono::nanoseconds d) { waits.push_back(d); };
    const auto r = readCalibrationFile(path_, control);
    ASSERT_EQ(r.error, VORDAQ_OK);
    EXPECT_DOUBLE_EQ(r.cal.offset[15], 20);
    ASSERT_EQ(waits.size(), 1u);
    EXPECT_GT(waits[0], std::chrono::nanoseconds(0));
    // The wait may be shorter than the settling time, as part of that has gone by since the file
    // was written, but never longer.
    EXPECT_LE(waits[0], CalSettleTime);
}

TEST_F(CalFileRead, AnOldFileIsReadAtOnce) {
    put(path_, version(0));
    CalReadControl control;
    // The file was written just now by the real clock, so to the reader it is an hour old and long
    // settled.
    control.now = clockOff(std::chrono::hours(1));
    control.wait = [](std::chrono::nanoseconds) { ADD_FAILURE() << "waited for an old file"; };
    EXPECT_EQ(readCalibrationFile(path_, control).error, VORDAQ_OK);
}

TEST_F(CalFileRead, AFileFromTheFutureWaitsTheSettlingTimeOnly) {
    put(path_, version(0));
    std::vector<std::chrono::nanoseconds> waits;
    CalReadControl control;
    // By this clock the file is dated an hour ahead. Waiting until its time stamp is old enough
    // would take over an hour; the wait must be CalSettleTime instead.
    control.now = clockOff(-std::chrono::hours(1));
    // The steady clock stands still, so no time passes between the steps of the load and the wait
    // can be compared for equality.
    control.steady = [] { return std::chrono::steady_clock::time_point{}; };
    control.wait = [&](std::chrono::nanoseconds d) { waits.push_back(d); };
    EXPECT_EQ(readCalibrationFile(path_, control).error, VORDAQ_OK);
    EXPECT_EQ(waits, std::vector<std::chrono::nanoseconds>{CalSettleTime});
}

// A time stamp centuries ahead, whose nanoseconds since 1970 do not fit in
// 64 bits, is a time in the future too. The clock runs an hour ahead, so the
// file's change time (its creation, now) is an hour old.
TEST_F(CalFileRead, AFileDatedCenturiesAheadWaitsTheSettlingTimeOnly) {
    put(path_, version(0));
    // In nanoseconds this is about 1.36e19, above the 9.22e18 that a signed 64-bit count can hold,
    // so a plain conversion would overflow.
    const std::timespec year2400 = {13'569'465'600, 0};
    const std::timespec times[2] = {year2400, year2400};
    ASSERT_EQ(::utimensat(AT_FDCWD, path_.c_str(), times, 0), 0);
    struct stat st {};
    ASSERT_EQ(::stat(path_.c_str(), &st), 0);
    // Some file systems clamp or wrap times they cannot store. The stored time is read back, as
    // the test would otherwise run with another date than the one it is about.
    if (st.st_mtim.tv_sec != year2400.tv_sec) {
        GTEST_SKIP() << "this file system keeps no time stamp that far ahead";
    }
    std::vector<std::chrono::nanoseconds> waits;
    CalReadControl control;
    // Setting the times also moves the change time to now. With the clock an hour ahead that no
    // longer calls for a wait, so the wait seen below comes from the modification time.
    control.now = clockOff(std::chrono::hours(1));
    control.steady = [] { return std::chrono::steady_clock::time_point{}; };
    control.wait = [&](std::chrono::nanoseconds d) { waits.push_back(d); };
    EXPECT_EQ(readCalibrationFile(path_, control).error, VORDAQ_OK);
    EXPECT_EQ(waits, std::vector<std::chrono::nanoseconds>{CalSettleTime});
}

TEST_F(CalFileRead, ANewFileRenamedIntoPlaceDuringTheReadLeavesTheOldVersionWhole) {
    put(path_, version(0));
    const std::string beside = dir_ + "/board.cal.new";
    // The new version differs in length as well as in offsets, so a check that looked the path up
    // again, and not the file being read, would see a changed size.
    put(beside, version(2000) + "# a longer file\n");
    CalReadControl control;
    // The rename moves the name only. The reader's open file is still the old one, whole and
    // unwritten.
    control.afterRead = [&] { ASSERT_EQ(std::rename(beside.c_str(), path_.c_str()), 0); };
    control.wait = [](std::chrono::nanoseconds) {};
    const auto old = readCalibrationFile(path_, control);
    ASSERT_EQ(old.error, VORDAQ_OK);
    // A value-initialised array holds zeros, which are the offsets of version(0).
    EXPECT_EQ(old.cal.offset, decltype(old.cal.offset){});
    // The next load reads the new version, on its first try.
    control.afterRead = nullptr;
    // The rename hook is cleared first: the file beside is gone by now, and a second rename would
    // fail.
    const auto renamed = readCalibrationFile(path_, control);
    ASSERT_EQ(renamed.error, VORDAQ_OK);
    EXPECT_DOUBLE_EQ(renamed.cal.offset[0], 2000);
    EXPECT_DOUBLE_EQ(renamed.cal.offset[15], 2000);
}

// Renaming a new file over the one being read drops its link count and
// changes its change time; a stat racing the rename can see either first.
// A change of the change time alone (chmod does just that) is the state such
// a stat sees: the text is whole and is taken on the first try.
TEST_F(CalFileRead, AChangeTimeMovedDuringTheReadAloneIsNoChange) {
    put(path_, version(1000));
    CalReadControl control;
    // An hour ahead, both the original times and the one that chmod sets look old, so settling
    // plays no part and only the moved change time is tested.
    control.now = clockOff(std::chrono::hours(1));
    control.afterRead = [&] { ASSERT_EQ(::chmod(path_.c_str(), 0600), 0); };
    control.wait = [](std::chrono::nanoseconds) {};
    const auto r = readCalibrationFile(path_, control);
    ASSERT_EQ(r.error, VORDAQ_OK);
    EXPECT_DOUBLE_EQ(r.cal.offset[15], 1000);
}

// Writers renaming new versions into place as fast as they can beside
// loads: every load takes one whole version on its first try. The settling
// wait is skipped (the renamed-over file never changes, waiting or not).
TEST_F(CalFileRead, LoadsBesideRenamesNeverRefuse) {
    put(path_, version(0));
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        // Goes through offsets 0, 1000, 2000 and 3000, all within the accepted range, with 0 to 3
        // empty lines added, so that neighbouring versions differ in size too.
        for (int i = 0; !stop; i = (i + 1) % 4) {
            const std::string beside = dir_ + "/board.cal.new";
            // The last rename took the name away, so this creates a new file each time and never
            // writes into one that a load may have open.
            put(beside, version(1000 * i) + std::string(static_cast<std::size_t>(i), '\n'));
            ASSERT_EQ(std::rename(beside.c_str(), path_.c_str()), 0);
        }
    });
    CalReadControl control;
    control.wait = [](std::chrono::nanoseconds) {};
    int refused = 0;
    int mixed = 0;
    for (int load = 0; load < 20000; ++load) {
        const auto r = readCalibrationFile(path_, control);
        refused += r.error != VORDAQ_OK;
        // A version has the same offset on every channel, so a first and a last channel that
        // differ mean a text put together from two versions.
        mixed += r.error == VORDAQ_OK && r.cal.offset[0] != r.cal.offset[15];
    }
    // Must come before the join: the writer's loop ends only on this flag.
    stop = true;
    writer.join();
    EXPECT_EQ(refused, 0);
    EXPECT_EQ(mixed, 0);
}

// An empty file is what a truncating writer leaves before its first write, so its age decides:
// just written it is reported as changing, an hour old as empty. The file stays the same between
// the two loads; only the clock moves.
TEST_F(CalFileRead, AFileTruncatedMomentsAgoIsBeingWritten) {
    put(path_, "");
    CalReadControl control;
    control.wait = [](std::chrono::nanoseconds) {};
    EXPECT_EQ(readCalibrationFile(path_, control).error, VORDAQ_ERR_CAL_CHANGED);
    // Left empty for long, it is an empty file.
    control.now = clockOff(std::chrono::hours(1));
    EXPECT_EQ(readCalibrationFile(path_, control).error, VORDAQ_ERR_CAL_EMPTY);
}

// A writer rewrites the file in place in two halves with a pause between
// them, and its time stamps lag its writes by a coarse tick. Clocks are the
// test's: a load waits in no time, and the second half is written when the
// load's wait reaches it.
struct TwoHalves {
    const char* name;
    int pauseUs;  // between the writer's two halves
    // Counted from the first half like pauseUs, so a load starts before the second half is written
    // when this is the smaller of the two.
    int loadAtUs; // when the load starts, after the first half
    std::uint32_t error;
};

void PrintTo(const TwoHalves& c, std::ostream* os) {
    *os << c.name;
}

class WriterInTwoHalves : public CalFileRead, public ::testing::WithParamInterface<TwoHalves> {};

TEST_P(WriterInTwoHalves, IsNeverTakenHalfDone) {
    using std::chrono::microseconds;
    // The file's time stamps seem this much older than the write really is. A load 94 ms after the
    // first half sees a file 100 ms old.
    constexpr auto StampLag = std::chrono::milliseconds(6);
    const TwoHalves& c = GetParam();
    const std::string next = version(2000);
    const std::size_t half = next.find("08 ");
    put(path_, version(0));
    // Leaves channels 0 to 7 at 2000 and 8 to 15 at 0, in a file of unchanged length that parses
    // without fault: the mixture that must never be returned.
    put(path_, next.substr(0, half)); // the first half, over the old version
    struct stat st {};
    // Taken after the first half and kept, so the test's clock counts from that write even once
    // the second half has been written.
    ASSERT_EQ(::stat(path_.c_str(), &st), 0);
    // The test's time since the first half; the file's times say it was
    // written StampLag before it was.
    microseconds elapsed(c.loadAtUs);
    bool secondHalf = false;
    // Writes the second half once, as soon as the test's time has reached the pause. It has to be
    // called after each change of elapsed, which here means before the load and in every wait.
    const auto writeDue = [&] {
        if (!secondHalf && elapsed >= microseconds(c.pauseUs)) {
            put(path_, next.substr(half), static_cast<off_t>(half));
            secondHalf = true;
        }
    };
    // Matters for LoadedAfterTheSecondHalf: 98'000 is past the pause of 97'000, so the file is
    // complete before the load begins.
    writeDue();
    CalReadControl control;
    control.now = [&] {
        const auto t = std::chrono::seconds(st.st_mtim.tv_sec) +
                       std::chrono::nanoseconds(st.st_mtim.tv_nsec) + StampLag + elapsed;
        // Rounding down to whole seconds leaves a rest of 0 to 999'999'999 ns, the range a
        // timespec needs.
        const auto s = std::chrono::floor<std::chrono::seconds>(t);
        return std::timespec{static_cast<std::time_t>(s.count()),
                             static_cast<long>((t - s).count())};
    };
    // Moves with the same elapsed time as the wall clock above, so the load sees both clocks
    // advance together, and only in its waits.
    control.steady = [&] { return std::chrono::steady_clock::time_point{} + elapsed; };
    control.wait = [&](std::chrono::nanoseconds d) {
        // Rounded up, so that a wait with a fraction of a microsecond is not counted as shorter
        // than was asked for.
        elapsed += std::chrono::ceil<microseconds>(d);
        writeDue();
    };
    const auto r = readCalibrationFile(path_, control);
    EXPECT_EQ(r.error, c.error);
    if (r.error == VORDAQ_OK) {
        // Channel 0 comes from the writer's first half and channel 15 from the second; both must
        // be new.
        EXPECT_DOUBLE_EQ(r.cal.offset[0], 2000);
        EXPECT_DOUBLE_EQ(r.cal.offset[15], 2000);
    }
}

// The loads of the first four cases start 1 ms before the second half, when the file's times make
// it look 98, 100, 102 and 104 ms old. An age taken from the time stamps alone would thus pass for
// more than it is, and the half-written file could be taken.
INSTANTIATE_TEST_SUITE_P(
    Pause, WriterInTwoHalves,
    ::testing::Values(TwoHalves{"Of93msLoadedAfter92", 93'000, 92'000, VORDAQ_ERR_CAL_CHANGED},
                      TwoHalves{"Of95msLoadedAfter94", 95'000, 94'000, VORDAQ_ERR_CAL_CHANGED},
                      TwoHalves{"Of97msLoadedAfter96", 97'000, 96'000, VORDAQ_ERR_CAL_CHANGED},
                      TwoHalves{"Of99msLoadedAfter98", 99'000, 98'000, VORDAQ_ERR_CAL_CHANGED},
                      TwoHalves{"JustUnderTheLimitLoadedAtOnce", 99'999, 0, VORDAQ_ERR_CAL_CHANGED},
                      TwoHalves{"JustUnderTheLimitLoadedAtItsEnd", 99'999, 99'998,
                                VORDAQ_ERR_CAL_CHANGED},
                      TwoHalves{"LoadedAfterTheSecondHalf", 97'000, 98'000, VORDAQ_OK}),
    [](const auto& p) { return std::string(p.param.name); });

// ---- the inputs file (VORDAQ_SIM_INPUTS) ----

using vordaq::sim::InputLevels;
using vordaq::sim::parseInputs;

// Every channel at volts.
InputLevels allAt(double volts) {
    InputLevels levels;
    levels.fill(volts);
    return levels;
}

// The levels come by value and the changed copy is returned, so calls can be nested to set several
// channels.
InputLevels with(InputLevels levels, std::size_t channel, std::optional<double> volts) {
    levels[channel] = volts;
    return levels;
}

struct InputsText {
    const char* name;
    std::string text;
    // A channel that the text does not name holds no value, which is not the same as a level of 0
    // V.
    InputLevels levels;
};

void PrintTo(const InputsText& t, std::ostream* os) {
    *os << t.name;
}

class InputsTaken : public ::testing::TestWithParam<InputsText> {};

TEST_P(InputsTaken, GivesTheLevels) {
    const auto r = parseInputs(GetParam().text);
    ASSERT_TRUE(r.ok) << "line " << r.line << ": " << r.error;
    // The levels must match exactly, with no tolerance, and channels without a level must be
    // without one here too. -0 and 0 compare equal.
    EXPECT_EQ(r.levels, GetParam().levels);
}

// Lines apply in order, and "all" is no exception: after "all -4" a line for channel 3 changes
// that channel alone, while "all 1" after "5 0" replaces channel 5 as well.
INSTANTIATE_TEST_SUITE_P(
    Files, InputsTaken,
    ::testing::Values(
        InputsText{"Empty", "", {}},
        InputsText{"CommentsAndBlankLinesOnly", "# fixture off\n\n  \t\r\n# the end", {}},
        InputsText{"All", "all -4\n", allAt(-4)},
        InputsText{"AllThenOneChannel", "all -4\n3 2.5 # channel 3 on its own\n",
                   with(allAt(-4), 3, 2.5)},
        InputsText{"OneChannelThenAll", "5 0\nall 1\n", allAt(1)},
        InputsText{"LaterLineWins", "3 1\n3 2\n", with({}, 3, 2.0)},
        // A tab, a leading zero, a plus, CR LF, and no line end at the end.
        InputsText{"FieldForms", "  07\t+1.25\r\n15 -0.5", with(with({}, 7, 1.25), 15, -0.5)},
        InputsText{"MinusZeroAndLongFraction", "0 -0\n1 0.000000001\n",
                   with(with({}, 0, -0.0), 1, 1e-9)}),
    [](const auto& p) { return std::string(p.param.name); });

struct InputsFault {
    const char* name;
    std::string text;
    std::size_t line;
    std::string error;
};

void PrintTo(const InputsFault& f, std::ostream* os) {
    *os << f.name;
}

class InputsRefused : public ::testing::TestWithParam<InputsFault> {};

TEST_P(InputsRefused, NamesTheLineAndWhatIsWrong) {
    const auto r = parseInputs(GetParam().text);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.line, GetParam().line);
    EXPECT_EQ(r.error, GetParam().error);
    // Several faulty texts could leave something behind: AWord starts with a valid "all -4", which
    // must not outlive the fault two lines later.
    EXPECT_EQ(r.levels, InputLevels{}) << "a file that does not parse gives no levels";
}

// This grammar is narrower than that of the calibration file: 1e3, .5 and 5. are numbers there and
// are refused here.
const std::string NotVolts =
    " is not a number of volts (decimal, a sign and a fraction allowed: -4, 2.5)";

// Long text is cut in the message: of the 401 characters in TooLargeForADouble the first 200 are
// shown, then three points. In InvalidUtf8 the byte c3 is not followed by a continuation byte, so
// it is escaped, while 28 is an ordinary "(" and shows as itself. Control bytes are refused in
// comments too.
INSTANTIATE_TEST_SUITE_P(
    Files, InputsRefused,
    ::testing::Values(
        InputsFault{"AWord", "all -4\n# next\n frobnicate \r\n", 3,
                    "\"frobnicate\" is not \"CHANNEL VOLTS\" or \"all VOLTS\""},
        InputsFault{"ThreeFields", "3 1 2", 1,
                    "\"3 1 2\" is not \"CHANNEL VOLTS\" or \"all VOLTS\""},
        InputsFault{"ChannelAlone", "3 # no level", 1,
                    "\"3\" is not \"CHANNEL VOLTS\" or \"all VOLTS\""},
        InputsFault{"ChannelTooHigh", "16 1", 1, "the channel \"16\" is not 0 to 15 or all"},
        InputsFault{"NegativeChannel", "-1 1", 1, "the channel \"-1\" is not 0 to 15 or all"},
        InputsFault{"AllInCapitals", "ALL 1", 1, "the channel \"ALL\" is not 0 to 15 or all"},
        InputsFault{"Exponent", "3 1e3", 1, "\"1e3\"" + NotVolts},
        InputsFault{"LeadingPoint", "3 .5", 1, "\".5\"" + NotVolts},
        InputsFault{"TrailingPoint", "3 5.", 1, "\"5.\"" + NotVolts},
        InputsFault{"TwoSigns", "3 +-1", 1, "\"+-1\"" + NotVolts},
        InputsFault{"Infinite", "3 inf", 1, "\"inf\"" + NotVolts},
        InputsFault{"Hexadecimal", "3 0x10", 1, "\"0x10\"" + NotVolts},
        InputsFault{"DecimalComma", "3 1,5", 1, "\"1,5\"" + NotVolts},
        InputsFault{"Unit", "3 2.5V", 1, "\"2.5V\"" + NotVolts},
        InputsFault{"TooLargeForADouble", "3 1" + std::string(400, '0'), 1,
                    "\"1" + std::string(199, '0') + "...\"" + NotVolts},
        InputsFault{"NotText", "\n\n3 1\x01\n", 3, "holds bytes that are not text"},
        // Outside text is echoed escaped: invalid UTF-8, control bytes.
        InputsFault{"InvalidUtf8", "\xc3\x28 1", 1, "the channel \"\\xc3(\" is not 0 to 15 or all"},
        InputsFault{"EscapeInAComment", "3 1 # \x1b[2J", 1, "holds bytes that are not text"}),
    [](const auto& p) { return std::string(p.param.name); });

// ---- the state file's text ----

// Every field of two boards, with numbers that only a shortest round-trip
// form gives back exactly, reads back as it was written.
TEST(StateText, ReadsBackWhatWasWritten) {
    using namespace vordaq::sim;
    BoardStates states;
    BoardState& a = states[0];
    a.enabled = true;
    a.phase = 999;
    a.calState = CalState::TimedOut;
    a.divisor = 0xFFFF;
    a.calRuns = 0xFFFFFFFFu;
    // Bytes not set below stay zero; the others differ in value, so fields swapped in the text
    // would not read back equal.
    std::array<std::uint8_t, ConfigLength> block{};
    block[0] = 3;
    block[15] = 1;
    block[17] = 7;
    block[18] = 0xAB;
    block[20] = 0xFF;
    a.config = configFromBlock(block);
    a.calibration = automaticCalibration();
    a.calibration.kind = CalKind::File;
    // These doubles show up lossy printing. 0.1 has no exact binary form, 1.0000000000000002 is
    // the next double after 1 and would become 1 with fewer digits, and -1e-300 would become zero
    // in a fixed number of decimals.
    a.calibration.gain[5] = 0.1;
    a.calibration.offset[15] = -1e-300;
    a.calibration.offset[0] = 1.0000000000000002;
    // A second board, with a gap in the index and most fields left at their defaults, shows that
    // boards are stored by index and do not take over each other's values.
    BoardState& b = states[7];
    b.phase = 1;
    b.calibration = automaticCalibration();

    const std::string text = formatState(states);
    EXPECT_EQ(text.rfind("vordaq-sim-state 1\n", 0), 0u) << text;
    const StateParse back = parseState(text);
    ASSERT_TRUE(back.ok) << back.error;
    // Compares the whole set, so a field that is in BoardState's comparison but lost in the text
    // fails here.
    EXPECT_TRUE(back.states == states) << text;
}

TEST(StateText, EmptyOrVersionOnlyIsNoState) {
    using namespace vordaq::sim;
    for (const char* text : {"", "vordaq-sim-state 1", "vordaq-sim-state 1\n"}) {
        const StateParse r = parseState(text);
        EXPECT_TRUE(r.ok) << text;
        EXPECT_TRUE(r.states.empty()) << text;
    }
}

TEST(StateText, AMissingFieldIsItsPowerUpValue) {
    using namespace vordaq::sim;
    // A key is the board's index, a point and the field's name. Naming one field is enough for the
    // board to exist; the rest equals a default-constructed BoardState.
    const StateParse r = parseState("vordaq-sim-state 1\n2.phase 150\n");
    ASSERT_TRUE(r.ok) << r.error;
    BoardState expected;
    expected.phase = 150;
    EXPECT_TRUE(r.states == (BoardStates{{2, expected}}));
}

TEST(StateText, TheErrorNamesTheLineEscaped) {
    using namespace vordaq::sim;
    const StateParse r = parseState("vordaq-sim-state 1\n0.phase 1\n0.phase \x1b[2J\n");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "line 3 \"0.phase \\x1b[2J\": unknown key or value out of range");
    EXPECT_TRUE(r.states.empty());
}

} // namespace
