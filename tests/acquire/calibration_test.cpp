// The two-point calibration against numbers worked out by hand, the text of
// the file it writes (read back by the library's own parser), and the write
// that puts the file in place whole or not at all.
#include "calibration.h"

#include "board_text.h"
#include "cal_file.h"
#include "vordaq/vordaq.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using acquire::CalProblem;
using acquire::ChannelMeasurement;
using acquire::IdealCount;
using acquire::TwoPoint;

TEST(IdealCount, IsTheInverseOfCountToVoltsUnrounded) {
    EXPECT_EQ(IdealCount(-5), 0);
    EXPECT_EQ(IdealCount(0), 32768);
    EXPECT_EQ(IdealCount(2.5), 49152);
    EXPECT_EQ(IdealCount(5), 65536);          // one past the last count
    EXPECT_DOUBLE_EQ(IdealCount(-4), 6553.6); // between two counts
    for (const int count : {0, 1, 0x7FFF, 0x8000, 0x8001, 0xFFFE, 0xFFFF}) {
        EXPECT_EQ(IdealCount(board::CountToVolts(static_cast<std::uint16_t>(count))), count)
            << count;
    }
}

struct TwoPointCase {
    const char* name;
    double low, high;            // volts
    ChannelMeasurement measured; // mean counts
    CalProblem problem;
    double gain = 1, offset = 0; // worked out by hand
};

void PrintTo(const TwoPointCase& c, std::ostream* os) {
    *os << c.name;
}

class TwoPointWorked : public ::testing::TestWithParam<TwoPointCase> {};

TEST_P(TwoPointWorked, GivesTheFiguresWorkedOut) {
    const TwoPointCase& c = GetParam();
    const acquire::ChannelResult r = TwoPoint(c.low, c.high, c.measured);
    EXPECT_EQ(r.problem, c.problem);
    EXPECT_NEAR(r.calibration.gain, c.gain, 1e-12);
    EXPECT_NEAR(r.calibration.offset, c.offset, 1e-9);
    if (c.problem == CalProblem::None) {
        // Both inputs read as their ideal counts through the result.
        EXPECT_NEAR(acquire::Calibrated(r.calibration, c.measured.lowMean), IdealCount(c.low),
                    1e-9);
        EXPECT_NEAR(acquire::Calibrated(r.calibration, c.measured.highMean), IdealCount(c.high),
                    1e-9);
        EXPECT_NEAR(r.residual, 0, 1e-9);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TwoPointWorked,
    ::testing::Values(
        // Ideal 16384 and 49152 at -2.5 and 2.5 V: 16384 - 100 and 49152 - 100
        // read, a pure offset of -100 counts.
        TwoPointCase{"OffsetOnly", -2.5, 2.5, {16284, 49052}, CalProblem::None, 1, 100},
        // A gain of 1.05 about mid-scale: 32768 -+ 1.05 * 16384 = 15564.8 and
        // 49971.2; span 34406.4 for 32768, so GAIN 1/1.05 and no offset.
        TwoPointCase{"GainOnly", -2.5, 2.5, {15564.8, 49971.2}, CalProblem::None, 1 / 1.05, 0},
        // The simulated board's channel 15 (gain 1.02, offset 160) at -4 and
        // 4 V: 32768 -+ 1.02 * 26214.4 + 160 = 6189.312 and 59666.688. GAIN
        // 52428.8 / 53477.376 = 1 / 1.02, OFFSET 6553.6 - 32768 + 26578.688 /
        // 1.02 = -160 / 1.02: what :AUTO: sets.
        TwoPointCase{"SimulatedChannel15",
                     -4,
                     4,
                     {6189.312, 59666.688},
                     CalProblem::None,
                     1 / 1.02,
                     -160 / 1.02},
        // Inputs on one side of zero: 0 and 2.5 V (ideal 32768 and 49152),
        // read 32868 and 49252: OFFSET -100.
        TwoPointCase{"OneSideOfZero", 0, 2.5, {32868, 49252}, CalProblem::None, 1, -100},
        // Span 16384 * 1.099 = 18006.016: 9.9 % off, still connected;
        // GAIN 1 / 1.099, OFFSET 0 - (1 / 1.099) * 0.
        TwoPointCase{"SpanJustInside", 0, 2.5, {32768, 50774.016}, CalProblem::None, 1 / 1.099, 0},
        // 16384 * 1.101 = 18038.784: 10.1 % off, refused; the figures are still
        // worked out.
        TwoPointCase{
            "SpanJustOutside", 0, 2.5, {32768, 50806.784}, CalProblem::NotConnected, 1 / 1.101, 0},
        // Both inputs read the same (a channel on a steady signal): no span.
        TwoPointCase{"NoSpan", -4, 4, {32768, 32768}, CalProblem::NotConnected},
        // The inputs swapped: span -52428.8.
        TwoPointCase{"Reversed", -4, 4, {58982.4, 6553.6}, CalProblem::NotConnected, -1, 0},
        // A count at a limit: the mean is not the input's, whatever the span.
        TwoPointCase{"Clipped", -4, 4, {6553.6, 58982.4, true}, CalProblem::Clipped},
        // A pure offset of 5000 counts: beyond the file's 4096.
        TwoPointCase{"OffsetBeyondTheFile",
                     -2.5,
                     2.5,
                     {21384, 54152},
                     CalProblem::OffsetOutOfRange,
                     1,
                     -5000}),
    [](const auto& p) { return std::string(p.param.name); });

// ---- the file's text ----

TEST(CalibrationFileText, IsCommentsVersionAndSixteenLines) {
    std::array<acquire::ChannelCalibration, 16> channels{};
    channels[3] = {0.5, -4096};
    channels[15] = {2, 0.25};
    const std::string text =
        acquire::CalibrationFileText({"vordaq calibrate", "board: \x1b]0;T\x07 name"}, channels);
    std::string expected = "# vordaq calibrate\n"
                           "# board: \\x1b]0;T\\x07 name\n"
                           "vordaq-cal 1\n"
                           "# CHANNEL GAIN OFFSET\n";
    for (int ch = 0; ch < 16; ++ch) {
        expected += std::to_string(ch) + (ch == 3    ? " 0.5 -4096\n"
                                          : ch == 15 ? " 2 0.25\n"
                                                     : " 1 0\n");
    }
    EXPECT_EQ(text, expected);
}

// The simulated board's error on every channel, measured at -4 and 4 V:
// the file the figures make loads with the library's parser, every number
// read back bit for bit, and cancels the error as :AUTO: does.
TEST(CalibrationFileText, LoadsWithTheLibrarysParserExactly) {
    std::array<acquire::ChannelCalibration, 16> channels{};
    for (int ch = 0; ch < 16; ++ch) {
        const double g = vordaq::sim::boardGainError(ch);
        const double o = vordaq::sim::boardOffsetError(ch);
        const ChannelMeasurement m{32768 + g * (IdealCount(-4) - 32768) + o,
                                   32768 + g * (IdealCount(4) - 32768) + o};
        const acquire::ChannelResult r = TwoPoint(-4, 4, m);
        ASSERT_EQ(r.problem, CalProblem::None) << ch;
        channels[static_cast<std::size_t>(ch)] = r.calibration;
    }
    const auto parsed = vordaq::sim::parseCalibration(
        acquire::CalibrationFileText({"two points: -4 V and 4 V"}, channels));
    ASSERT_EQ(parsed.error, VORDAQ_OK);
    const vordaq::sim::Calibration automatic = vordaq::sim::automaticCalibration();
    for (std::size_t ch = 0; ch < 16; ++ch) {
        EXPECT_EQ(std::bit_cast<std::uint64_t>(parsed.cal.gain[ch]),
                  std::bit_cast<std::uint64_t>(channels[ch].gain))
            << ch;
        EXPECT_EQ(std::bit_cast<std::uint64_t>(parsed.cal.offset[ch]),
                  std::bit_cast<std::uint64_t>(channels[ch].offset))
            << ch;
        EXPECT_NEAR(parsed.cal.gain[ch], automatic.gain[ch], 1e-12) << ch;
        EXPECT_NEAR(parsed.cal.offset[ch], automatic.offset[ch], 1e-9) << ch;
    }
}

// ---- putting the file in place ----

class WriteWhole : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/vordaq-calwrite-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        path_ = dir_ + "/board.cal";
    }
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
    std::string read(const std::string& path) const {
        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    void put(const std::string& path, const std::string& text) const {
        std::ofstream(path) << text;
    }
    // What the directory holds, "." and ".." aside: no temporary file left.
    std::vector<std::string> entries() const {
        std::vector<std::string> names;
        DIR* d = ::opendir(dir_.c_str());
        while (const dirent* e = ::readdir(d)) {
            const std::string name = e->d_name;
            if (name != "." && name != "..") {
                names.push_back(name);
            }
        }
        ::closedir(d);
        std::sort(names.begin(), names.end());
        return names;
    }
    std::string dir_;
    std::string path_;
};

TEST_F(WriteWhole, MakesANewFile) {
    EXPECT_EQ(acquire::WriteFileWhole(path_, "new\n", false), 0);
    EXPECT_EQ(read(path_), "new\n");
    EXPECT_EQ(entries(), std::vector<std::string>{"board.cal"});
}

TEST_F(WriteWhole, KeepsAnExistingFileUnlessToldToReplaceIt) {
    put(path_, "old\n");
    EXPECT_EQ(acquire::WriteFileWhole(path_, "new\n", false), EEXIST);
    EXPECT_EQ(read(path_), "old\n");
    EXPECT_EQ(entries(), std::vector<std::string>{"board.cal"});
    EXPECT_EQ(acquire::WriteFileWhole(path_, "new\n", true), 0);
    EXPECT_EQ(read(path_), "new\n");
    EXPECT_EQ(entries(), std::vector<std::string>{"board.cal"});
}

// A link at the path is replaced as a name; the file it pointed to stays.
TEST_F(WriteWhole, ReplacesALinkNotWhatItPointsTo) {
    const std::string target = dir_ + "/target";
    put(target, "target\n");
    ASSERT_EQ(::symlink(target.c_str(), path_.c_str()), 0);
    EXPECT_EQ(acquire::WriteFileWhole(path_, "new\n", false), EEXIST) << "a link is something";
    EXPECT_EQ(acquire::WriteFileWhole(path_, "new\n", true), 0);
    struct stat st {};
    ASSERT_EQ(::lstat(path_.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(read(path_), "new\n");
    EXPECT_EQ(read(target), "target\n");
}

TEST_F(WriteWhole, AStopBeforeTheRenameLeavesThePathAsItWas) {
    put(path_, "old\n");
    int asked = 0;
    EXPECT_EQ(acquire::WriteFileWhole(path_, "new\n", true, [&] { return ++asked, false; }),
              ECANCELED);
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(read(path_), "old\n");
    EXPECT_EQ(entries(), std::vector<std::string>{"board.cal"});
}

TEST_F(WriteWhole, AMissingDirectoryIsAnError) {
    EXPECT_EQ(acquire::WriteFileWhole(dir_ + "/no/board.cal", "new\n", true), ENOENT);
    EXPECT_EQ(entries(), std::vector<std::string>{});
}

} // namespace
