// The simulated board's DC inputs (VORDAQ_SIM_INPUTS) at the library's C
// interface: a file's levels reach the counts through the board's own error,
// a changed file is seen soon, and a file that does not parse is reported
// once while the test signals stay. Each test runs in a process of its own
// (gtest_discover_tests), so the library's reports start afresh.
//
// The library looks at the file at most every 50 ms; the tests never sleep
// for that, they read until the level they wait for shows, within a bound
// far above it.
#include "vordaq/vordaq.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using Counts = std::array<std::uint16_t, 16>;
using Volts = std::array<double, 16>;

constexpr std::uint8_t C2 = 0xC2;
// Far above the library's 50 ms, for a loaded machine.
constexpr auto Bound = std::chrono::seconds(20);

Counts snapshot() {
    std::array<std::uint8_t, 32> bytes{};
    std::uint32_t length = 32;
    EXPECT_EQ(GenericVendorRead(DeviceIndexOnly, C2, 0, 0, &length, bytes.data()), VORDAQ_OK);
    Counts counts{};
    for (std::size_t i = 0; i < 16; ++i) {
        counts[i] = static_cast<std::uint16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
    }
    return counts;
}

// The count of a channel at volts, on the +-5 V range without calibration:
// the ideal count through the board's documented error.
double expectedCount(std::size_t channel, double volts) {
    const double ch = static_cast<double>(channel);
    const double gain = 1 + 0.0025 * (ch - 7);
    const double offset = 20 * (ch - 7);
    return 32768 + gain * (volts / 5 * 32768) + offset;
}

// The noise of 128 averaged samples is under a count; a few counts of margin.
bool shows(const Counts& counts, const Volts& volts) {
    for (std::size_t ch = 0; ch < 16; ++ch) {
        if (std::fabs(counts[ch] - expectedCount(ch, volts[ch])) > 6) {
            return false;
        }
    }
    return true;
}

Volts allAt(double v) {
    Volts volts;
    volts.fill(v);
    return volts;
}

// The test signals of channels 0 to 2, which are steady: 0 V, 2.5 V, -4 V.
bool showsTestSignals(const Counts& counts) {
    return std::fabs(counts[0] - expectedCount(0, 0)) <= 6 &&
           std::fabs(counts[1] - expectedCount(1, 2.5)) <= 6 &&
           std::fabs(counts[2] - expectedCount(2, -4)) <= 6;
}

// Reads until condition holds of a snapshot; the last snapshot read.
std::optional<Counts> readUntil(const std::function<bool(const Counts&)>& condition) {
    const auto end = std::chrono::steady_clock::now() + Bound;
    Counts counts{};
    do {
        counts = snapshot();
        if (condition(counts)) {
            return counts;
        }
    } while (std::chrono::steady_clock::now() < end);
    return std::nullopt;
}

// Writes text over path in place (same inode): opened, truncated, written.
void writeInPlace(const std::string& path, const std::string& text) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ::close(fd);
}

class SimInputs : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/vordaq-inputs-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        path_ = dir_ + "/inputs";
        setenv("VORDAQ_SIM_BOARDS", "0:8040:cal:Bench board", 1);
        // +-5 V on every channel, 128 samples a count: the noise under a count.
        std::array<std::uint8_t, 21> block{3, 3, 3, 3, 3, 3, 3, 3,    3, 3, 3,
                                           3, 3, 3, 3, 3, 0, 7, 0xF0, 0, 0};
        std::uint32_t length = 21;
        ASSERT_EQ(ADC_SetConfig(DeviceIndexOnly, block.data(), &length), VORDAQ_OK);
    }
    void TearDown() override {
        unsetenv("VORDAQ_SIM_INPUTS");
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
    std::string dir_;
    std::string path_;
};

// A file that does not exist yet holds no levels, silently; once written,
// and each time it is written over in place, its level shows. A file that
// changed moments before it was read is read again at the next check, as
// file times are coarse.
TEST_F(SimInputs, AFileSwitchedBetweenLevelsIsSeenSoon) {
    setenv("VORDAQ_SIM_INPUTS", path_.c_str(), 1);
    EXPECT_TRUE(showsTestSignals(snapshot())) << "no file yet: the test signals";

    writeInPlace(path_, "all -3.5\n");
    EXPECT_TRUE(readUntil([](const Counts& c) { return shows(c, allAt(-3.5)); }));
    writeInPlace(path_, "all 3.5\n");
    EXPECT_TRUE(readUntil([](const Counts& c) { return shows(c, allAt(3.5)); }));

    // A new value of the setting (the same file, spelt another way) makes
    // the next call read the file at once; the next version, written over it
    // at once, of the same size and likely within the same tick of the file
    // system's clock, looks the same to stat.
    writeInPlace(path_, "all 3.0\n");
    setenv("VORDAQ_SIM_INPUTS", (dir_ + "/./inputs").c_str(), 1);
    EXPECT_TRUE(shows(snapshot(), allAt(3.0)));
    writeInPlace(path_, "all 2.0\n");
    EXPECT_TRUE(readUntil([](const Counts& c) { return shows(c, allAt(2.0)); }));

    // Removed: the test signals again.
    ASSERT_EQ(::unlink(path_.c_str()), 0);
    EXPECT_TRUE(readUntil(showsTestSignals));
}

// "all" and one channel's lines, comments, a tab, CR LF, a leading zero; and
// the setting moved to another file, whose levels replace the first's.
TEST_F(SimInputs, AllAndChannelLinesWithComments) {
    writeInPlace(path_, "# the fixture's relays\nall -4\n\n3 2.5 # channel 3 on its own\n"
                        "07\t+1.25\r\n");
    setenv("VORDAQ_SIM_INPUTS", path_.c_str(), 1);
    Volts volts = allAt(-4);
    volts[3] = 2.5;
    volts[7] = 1.25;
    const auto counts = snapshot(); // a new setting is looked at by the next call
    EXPECT_TRUE(shows(counts, volts)) << counts[0] << " " << counts[3] << " " << counts[7];

    const std::string other = dir_ + "/other";
    writeInPlace(other, "15 -1\n");
    setenv("VORDAQ_SIM_INPUTS", other.c_str(), 1);
    const Counts second = snapshot();
    EXPECT_LE(std::fabs(second[15] - expectedCount(15, -1)), 6);
    EXPECT_TRUE(showsTestSignals(second)) << "the first file's levels went with it";
}

// Reading fd into text from offset 0.
std::string contents(int fd) {
    std::string text;
    char buffer[4096];
    ssize_t n = 0;
    for (off_t at = 0; (n = ::pread(fd, buffer, sizeof buffer, at)) > 0; at += n) {
        text.append(buffer, static_cast<std::size_t>(n));
    }
    return text;
}

// stderr goes to a file while the test reads it.
class CapturedStderr {
public:
    explicit CapturedStderr(const std::string& path) {
        fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        saved_ = ::dup(2);
        ::dup2(fd_, 2);
    }
    ~CapturedStderr() {
        ::dup2(saved_, 2);
        ::close(saved_);
        ::close(fd_);
    }
    std::string text() const { return contents(fd_); }

private:
    int fd_ = -1;
    int saved_ = -1;
};

// Reads, each showing the test signals, until stderr has something on it or
// the bound is up; what it has.
std::string readUntilReported(const CapturedStderr& err) {
    const auto end = std::chrono::steady_clock::now() + Bound;
    while (err.text().empty() && std::chrono::steady_clock::now() < end) {
        EXPECT_TRUE(showsTestSignals(snapshot()));
    }
    return err.text();
}

// A file that does not parse: one line on stderr naming PATH:LINE, the
// faulty text escaped, and the test signals on every channel meanwhile and
// afterwards. (A file changed moments ago may be a writer's first half: it
// is reported once it has settled, which the reads wait for.) Written again
// unchanged, it is not reported again; once fixed, its levels show.
TEST_F(SimInputs, ABadFileIsReportedOnceAndTheTestSignalsStay) {
    const CapturedStderr err(dir_ + "/stderr");
    writeInPlace(path_, "all 1\n\xc3\x28 2\n");
    setenv("VORDAQ_SIM_INPUTS", path_.c_str(), 1);
    const std::string line = "vordaq: VORDAQ_SIM_INPUTS: " + path_ +
                             ":2: the channel \"\\xc3(\" is not 0 to 15 or all; every channel "
                             "keeps its test signal\n";
    EXPECT_EQ(readUntilReported(err), line);

    // The same text again: read again, once it settles too, and not
    // reported again. The reads go on past the settling time and several of
    // the library's checks.
    writeInPlace(path_, "all 1\n\xc3\x28 2\n");
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(400);
    while (std::chrono::steady_clock::now() < until) {
        ASSERT_TRUE(showsTestSignals(snapshot()));
    }
    EXPECT_EQ(err.text(), line);

    writeInPlace(path_, "all 1\n");
    EXPECT_TRUE(readUntil([](const Counts& c) { return shows(c, allAt(1)); }));
    EXPECT_EQ(err.text(), line);
}

// A path with control bytes in it is echoed escaped, as the text is.
TEST_F(SimInputs, APathIsEchoedEscaped) {
    const CapturedStderr err(dir_ + "/stderr");
    const std::string path = dir_ + "/in\x1b]0;T\x07puts";
    setenv("VORDAQ_SIM_INPUTS", path.c_str(), 1);
    writeInPlace(path, "all 1\n3\x1b\n");
    EXPECT_EQ(readUntilReported(err), "vordaq: VORDAQ_SIM_INPUTS: " + dir_ +
                                          "/in\\x1b]0;T\\x07puts:2: holds bytes that are not "
                                          "text; every channel keeps its test signal\n");
}

// A path that names no regular file is reported once; the signals stay.
TEST_F(SimInputs, ADirectoryIsReportedOnce) {
    const CapturedStderr err(dir_ + "/stderr");
    setenv("VORDAQ_SIM_INPUTS", dir_.c_str(), 1);
    EXPECT_TRUE(showsTestSignals(snapshot()));
    EXPECT_TRUE(showsTestSignals(snapshot()));
    EXPECT_EQ(err.text(), "vordaq: VORDAQ_SIM_INPUTS=\"" + dir_ +
                              "\" is not a regular file; every channel keeps its test signal\n");
}

} // namespace
