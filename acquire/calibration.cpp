/*
 * Works out a straight-line correction for each channel from two measured points, formats the
 * corrections as text, and puts a file in place by writing a temporary one and renaming it.
 * TwoPoint fits the line that Calibrated applies and grades it with the first problem that holds.
 * CalibrationFileText only builds the text, so nothing touches the disk until WriteFileWhole is
 * called. That function runs in a fixed order: make the temporary file, write, sync, close, ask
 * mayCommit, rename, sync the directory. The file helpers report failure through errno, which has
 * to be read before another system call can change it.
 */
#include "calibration.h"

#include "printable.h"

#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>

#include <fcntl.h>
#include <unistd.h>

namespace acquire {

namespace {

constexpr double MidScale = 32768;

// The shortest decimal that reads back as the same double, without an
// exponent: the calibration file's number grammar has one, but a plain
// number reads better.
std::string Number(double value) {
    // Fixed notation can be long: the smallest doubles need over 320 characters, nearly all of
    // them zeros. 512 bytes hold any finite value, so the result code needs no test.
    char buffer[512];
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    return std::string(buffer, r.ptr);
}

std::string DirectoryOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    // For "/cal.txt" the slash is at 0 and substr would give an empty name, so the root is
    // returned by itself.
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string BaseOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool WriteAll(int fd, std::string_view text) {
    // write() may take only part of the text, so the part taken is dropped and the loop goes on
    // with the rest. A call interrupted by a signal before it wrote anything is repeated.
    while (!text.empty()) {
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            if (n == 0) {
                // A write of 0 bytes sets no errno. Without a value here the caller could read a
                // stale 0 and report success.
                errno = EIO;
            }
            return false;
        }
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Makes a new file beside path under a name nobody uses: O_EXCL fails on
// anything already there (a file, a link, a link to nowhere) instead of
// opening it. -1 with errno on failure.
int MakeTemporary(const std::string& path, std::string& name) {
    // Shared by all threads of the process, so two calls at the same moment still get different
    // names; the process id in the suffix separates processes.
    static std::atomic<unsigned> serial{0};
    const std::string stem = DirectoryOf(path) + "/." + BaseOf(path) + ".";
    for (int attempt = 0; attempt < 100; ++attempt) {
        const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
        char suffix[64];
        std::snprintf(suffix, sizeof suffix, "%ld-%u-%llx.tmp", static_cast<long>(::getpid()),
                      serial.fetch_add(1), static_cast<unsigned long long>(now) & 0xFFFFFFull);
        name = stem + suffix;
        const int fd =
            ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        // Only a name already taken is worth another try. Any other error, such as a missing
        // directory, would come back each time and is returned at once.
        if (fd >= 0 || errno != EEXIST) {
            return fd;
        }
    }
    errno = EEXIST;
    return -1;
}

// rename() without replacing: renameat2's RENAME_NOREPLACE, or where the
// file system has no such rename, a hard link (which fails on anything at
// path) and the temporary name removed.
int RenameNoReplace(const std::string& from, const std::string& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
        return 0;
    }
    // EINVAL and ENOSYS mean the flag or the call is not supported. Every other error, EEXIST
    // included, is the real answer and must not reach the fallback.
    if (errno != EINVAL && errno != ENOSYS) {
        return errno;
    }
    if (::link(from.c_str(), to.c_str()) != 0) {
        return errno;
    }
    ::unlink(from.c_str());
    return 0;
}

} // namespace

double IdealCount(double volts) {
    // 0 V gives 32768, 2.5 V gives 49152 and -5 V gives 0. 5 V gives 65536, one above the highest
    // 16-bit count.
    return MidScale + volts * MidScale / 5;
}

double Calibrated(const ChannelCalibration& c, double count) {
    return MidScale + c.gain * (count - MidScale) + c.offset;
}

std::string_view ProblemText(CalProblem problem) {
    // The limits are spelled out in these texts, so a change to MaxSpanError or the other
    // constants has to be made here as well.
    switch (problem) {
    case CalProblem::None:
        return "";
    case CalProblem::Clipped:
        return "clipped (a count at 0 or 65535: the input is beyond the range)";
    case CalProblem::NotConnected:
        return "not connected (the measured span is more than 10 % off the inputs' span)";
    case CalProblem::GainOutOfRange:
        return "GAIN outside 0.5 to 2";
    case CalProblem::OffsetOutOfRange:
        return "OFFSET outside -4096 to 4096";
    }
    return "";
}

ChannelResult TwoPoint(double lowVolts, double highVolts, const ChannelMeasurement& measured) {
    ChannelResult r;
    const double idealLow = IdealCount(lowVolts);
    const double idealSpan = IdealCount(highVolts) - idealLow;
    const double span = measured.highMean - measured.lowMean;
    // With inputs of 0 and 2.5 V (ideal 32768 and 49152) and means of 32778 and 48778, the gain is
    // 16384 / 16000 = 1.024 and the offset 0 - 1.024 * 10 = -10.24. A zero span would divide by
    // zero, so it keeps gain 1 and offset 0 and is caught below as NotConnected.
    if (span != 0) {
        r.calibration.gain = idealSpan / span;
        r.calibration.offset =
            idealLow - MidScale - r.calibration.gain * (measured.lowMean - MidScale);
        r.residual = Calibrated(r.calibration, measured.highMean) - IdealCount(highVolts);
    }
    // Clipping comes first because it makes the means, and so all the later figures, meaningless.
    // The tests below are written as !(x <= limit) so that a NaN, which fails every comparison,
    // counts as a problem.
    if (measured.clipped) {
        r.problem = CalProblem::Clipped;
    } else if (!(std::fabs(span - idealSpan) <= MaxSpanError * idealSpan)) {
        r.problem = CalProblem::NotConnected;
    } else if (!(r.calibration.gain >= MinCalGain && r.calibration.gain <= MaxCalGain)) {
        r.problem = CalProblem::GainOutOfRange;
    } else if (!(std::fabs(r.calibration.offset) <= MaxCalOffset)) {
        r.problem = CalProblem::OffsetOutOfRange;
    }
    return r;
}

std::string CalibrationFileText(const std::vector<std::string>& comments,
                                const std::array<ChannelCalibration, c2::ChannelCount>& channels) {
    std::string text;
    for (const std::string& comment : comments) {
        text += "# " + board::Printable(comment) + "\n";
    }
    text += "vordaq-cal 1\n";
    text += "# CHANNEL GAIN OFFSET\n";
    for (std::size_t ch = 0; ch < channels.size(); ++ch) {
        text += std::to_string(ch) + " " + Number(channels[ch].gain) + " " +
                Number(channels[ch].offset) + "\n";
    }
    return text;
}

int WriteFileWhole(const std::string& path, std::string_view text, bool replace,
                   const std::function<bool()>& mayCommit) {
    std::string temporary;
    const int fd = MakeTemporary(path, temporary);
    if (fd < 0) {
        return errno;
    }
    int error = 0;
    if (!WriteAll(fd, text) || ::fsync(fd) != 0) {
        error = errno;
    }
    // The file is closed even after a failed write, but the earlier error is kept because it is
    // the cause.
    if (::close(fd) != 0 && error == 0) {
        error = errno;
    }
    // Asked only once the whole text is synced and closed, so that as little as possible happens
    // between the answer and the rename.
    if (error == 0 && mayCommit && !mayCommit()) {
        error = ECANCELED;
    }
    if (error == 0) {
        if (replace) {
            error = ::rename(temporary.c_str(), path.c_str()) == 0 ? 0 : errno;
        } else {
            error = RenameNoReplace(temporary, path);
        }
    }
    if (error != 0) {
        ::unlink(temporary.c_str());
        return error;
    }
    // The new name on disk as well (a file system that cannot sync a
    // directory has nothing to sync).
    const int directory = ::open(DirectoryOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // The file is already at path by now, so a failure from here on does not change the result.
    if (directory >= 0) {
        (void)::fsync(directory);
        ::close(directory);
    }
    return 0;
}

} // namespace acquire
