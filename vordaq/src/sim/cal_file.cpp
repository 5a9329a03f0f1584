#include "cal_file.h"

#include "vordaq/vordaq.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace vordaq::sim {

namespace {

constexpr std::string_view Magic = "vordaq-cal";
constexpr std::string_view Version = "1";

bool isBinaryByte(unsigned char c) {
    return (c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0x7F;
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// A decimal number:
//   [+|-] (DIGITS [. [DIGITS]] | . DIGITS) [(e|E) [+|-] DIGITS]
// One sign at most, no words (inf, nan), no hexadecimal, nothing after it.
// A number too large for a double reads as infinite, one too small as 0.
bool parseNumber(std::string_view token, double& value) {
    std::size_t i = 0;
    const auto digits = [&token, &i] {
        const std::size_t from = i;
        while (i < token.size() && isDigit(token[i])) {
            ++i;
        }
        return token.substr(from, i - from);
    };
    const bool negative = !token.empty() && token[0] == '-';
    if (!token.empty() && (token[0] == '+' || token[0] == '-')) {
        ++i;
    }
    const std::size_t unsignedStart = i;
    const std::string_view whole = digits();
    std::string_view fraction;
    if (i < token.size() && token[i] == '.') {
        ++i;
        fraction = digits();
    }
    if (whole.empty() && fraction.empty()) {
        return false;
    }
    long exponent = 0;
    if (i < token.size() && (token[i] == 'e' || token[i] == 'E')) {
        ++i;
        const bool negativeExponent = i < token.size() && token[i] == '-';
        if (i < token.size() && (token[i] == '+' || token[i] == '-')) {
            ++i;
        }
        const std::string_view e = digits();
        if (e.empty()) {
            return false;
        }
        for (const char c : e) {
            exponent = std::min(exponent * 10 + (c - '0'), 1'000'000'000L);
        }
        exponent = negativeExponent ? -exponent : exponent;
    }
    if (i != token.size()) {
        return false;
    }
    // from_chars reads a '-' but no '+'.
    const char* first = token.data() + (negative ? 0 : unsignedStart);
    const char* end = token.data() + token.size();
    const auto [ptr, ec] = std::from_chars(first, end, value);
    if (ec == std::errc::result_out_of_range && ptr == end) {
        // The power of ten of the first significant digit tells which way.
        const std::size_t lead = whole.find_first_not_of('0');
        const long magnitude =
            lead != std::string_view::npos
                ? static_cast<long>(whole.size() - lead) - 1 + exponent
                : -static_cast<long>(fraction.find_first_not_of('0')) - 1 + exponent;
        value = magnitude > 0 ? HUGE_VAL : 0.0;
        value = negative ? -value : value;
        return true;
    }
    return ec == std::errc{} && ptr == end;
}

bool parseChannel(std::string_view token, long& channel) {
    if (token.empty() || token.size() > 9) {
        return false;
    }
    for (const char c : token) {
        if (!isDigit(c)) {
            return false;
        }
    }
    const auto [ptr, ec] = std::from_chars(token.data(), token.data() + token.size(), channel);
    return ec == std::errc{} && ptr == token.data() + token.size();
}

CalFileResult fail(std::uint32_t error) {
    CalFileResult r;
    r.error = error;
    return r;
}

} // namespace

CalFileResult parseCalibration(std::string_view text) {
    for (const char c : text) {
        if (isBinaryByte(static_cast<unsigned char>(c))) {
            return fail(VORDAQ_ERR_CAL_BINARY);
        }
    }
    CalFileResult result;
    result.cal.kind = CalKind::File;
    std::array<bool, Channels> seen{};
    bool haveHeader = false;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        std::string_view line = text.substr(start, end - start);
        start = end + 1;
        line = line.substr(0, line.find('#'));
        const std::vector<std::string_view> fields = lineFields(line);
        if (fields.empty()) {
            continue;
        }
        if (!haveHeader) {
            if (fields.size() != 2 || fields[0] != Magic || fields[1] != Version) {
                return fail(VORDAQ_ERR_CAL_MALFORMED);
            }
            haveHeader = true;
            continue;
        }
        long channel = 0;
        double gain = 0;
        double offset = 0;
        if (fields.size() != 3 || !parseChannel(fields[0], channel) ||
            !parseNumber(fields[1], gain) || !parseNumber(fields[2], offset)) {
            return fail(VORDAQ_ERR_CAL_MALFORMED);
        }
        if (channel >= Channels || !(gain >= MinCalGain && gain <= MaxCalGain) ||
            !(std::fabs(offset) <= MaxCalOffset)) {
            return fail(VORDAQ_ERR_CAL_OUT_OF_RANGE);
        }
        const auto ch = static_cast<std::size_t>(channel);
        if (seen[ch]) {
            return fail(VORDAQ_ERR_CAL_MALFORMED);
        }
        seen[ch] = true;
        result.cal.gain[ch] = gain;
        result.cal.offset[ch] = offset;
    }
    if (!haveHeader) {
        return fail(VORDAQ_ERR_CAL_EMPTY);
    }
    for (const bool s : seen) {
        if (!s) {
            return fail(VORDAQ_ERR_CAL_MALFORMED);
        }
    }
    return result;
}

namespace {

bool sameTime(const timespec& a, const timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// What a writer of the text changes: the size and the modification time.
// The change time is left out: renaming a new file over this one changes it
// as the link count drops, and a stat racing that rename may see the new
// change time before or after the new count, while the text is whole.
bool sameText(const struct stat& a, const struct stat& b) {
    return a.st_size == b.st_size && sameTime(a.st_mtim, b.st_mtim);
}

// A time in nanoseconds since 1970. Times past 2106 (or before 1834) count as
// then: a file may carry any time stamp, and the nanoseconds of one, or the
// difference of two, must not overflow.
std::chrono::nanoseconds sinceEpoch(const timespec& t) {
    constexpr std::int64_t Limit = std::int64_t{1} << 32;
    const std::int64_t seconds = std::clamp<std::int64_t>(t.tv_sec, -Limit, Limit);
    return std::chrono::seconds(seconds) + std::chrono::nanoseconds(t.tv_nsec);
}

} // namespace

std::vector<std::string_view> lineFields(std::string_view line) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) {
            ++i;
        }
        const std::size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') {
            ++i;
        }
        if (i > start) {
            out.push_back(line.substr(start, i - start));
        }
    }
    return out;
}

bool readFileText(int fd, std::size_t limit, std::string& text) {
    text.assign(limit + 1, '\0');
    std::size_t got = 0;
    while (got < text.size()) {
        const ssize_t n =
            ::pread(fd, text.data() + got, text.size() - got, static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return false;
        }
        if (n == 0) {
            break;
        }
        got += static_cast<std::size_t>(n);
    }
    text.resize(got);
    return true;
}

CalFileResult readCalibrationFile(const std::string& path, const CalReadControl& control) {
    // O_NONBLOCK keeps a FIFO from blocking the open; such a path is refused below.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        switch (errno) {
        case ENOENT:
        case ENOTDIR:
        case ENAMETOOLONG:
            return fail(VORDAQ_ERR_CAL_NOT_FOUND);
        case EISDIR:
            return fail(VORDAQ_ERR_CAL_IS_DIRECTORY);
        case ENXIO:
        case ENODEV:
            return fail(VORDAQ_ERR_CAL_NOT_REGULAR);
        default:
            return fail(VORDAQ_ERR_CAL_UNREADABLE);
        }
    }
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};

    struct stat before {};
    if (::fstat(fd, &before) != 0) {
        return fail(VORDAQ_ERR_CAL_UNREADABLE);
    }
    if (S_ISDIR(before.st_mode)) {
        return fail(VORDAQ_ERR_CAL_IS_DIRECTORY);
    }
    if (!S_ISREG(before.st_mode)) {
        return fail(VORDAQ_ERR_CAL_NOT_REGULAR);
    }
    if (before.st_size > static_cast<off_t>(MaxCalFileBytes)) {
        return fail(VORDAQ_ERR_CAL_TOO_LARGE);
    }
    // Some files (in /proc, say) report size 0: read up to one byte past the limit.
    std::string text;
    if (!readFileText(fd, MaxCalFileBytes, text)) {
        return fail(VORDAQ_ERR_CAL_UNREADABLE);
    }
    if (text.size() > MaxCalFileBytes) {
        return fail(VORDAQ_ERR_CAL_TOO_LARGE);
    }
    if (control.afterRead) {
        control.afterRead();
    }

    // The settling wait is timed from here, once the text is in.
    const std::chrono::steady_clock::time_point readEnd =
        control.steady ? control.steady() : std::chrono::steady_clock::now();

    // A writer that was at work during the read has changed the file's size
    // or modification time since the first stat.
    struct stat after {};
    if (::fstat(fd, &after) != 0) {
        return fail(VORDAQ_ERR_CAL_UNREADABLE);
    }
    if (!sameText(before, after)) {
        return fail(VORDAQ_ERR_CAL_CHANGED);
    }

    // A writer that pauses between two writes leaves a file that looks
    // finished. The file's times lag its writes by up to a tick of a coarse
    // clock and follow a clock that can be set, so they only tell a file
    // that has been left alone for a long while (CalQuietTime): that one is
    // read once. Any other (changed lately, dated in the future, or whose
    // change time moved during the read) is read again CalSettleTime after
    // the first read ended, on this process's steady clock, and taken only
    // if its text, size and modification time are still those first read:
    // a writer whose pause is shorter than that has written again by then.
    std::timespec now{};
    if (control.now) {
        now = control.now();
    } else {
        ::clock_gettime(CLOCK_REALTIME, &now);
    }
    const std::chrono::nanoseconds changed =
        std::max(sinceEpoch(after.st_mtim), sinceEpoch(after.st_ctim));
    const std::chrono::nanoseconds age = sinceEpoch(now) - changed;
    if (age >= CalQuietTime && sameTime(before.st_ctim, after.st_ctim)) {
        return parseCalibration(text);
    }
    // Truncated moments ago: a writer is about to fill it.
    if (text.empty()) {
        return fail(VORDAQ_ERR_CAL_CHANGED);
    }
    const std::chrono::steady_clock::time_point due = readEnd + CalSettleTime;
    const std::chrono::steady_clock::time_point start =
        control.steady ? control.steady() : std::chrono::steady_clock::now();
    if (start < due) {
        if (control.wait) {
            control.wait(due - start);
        } else {
            std::this_thread::sleep_until(due);
        }
    }
    struct stat settled {};
    if (::fstat(fd, &settled) != 0) {
        return fail(VORDAQ_ERR_CAL_UNREADABLE);
    }
    std::string again;
    if (!readFileText(fd, MaxCalFileBytes, again)) {
        return fail(VORDAQ_ERR_CAL_UNREADABLE);
    }
    if (again != text || !sameText(before, settled)) {
        return fail(VORDAQ_ERR_CAL_CHANGED);
    }
    return parseCalibration(text);
}

} // namespace vordaq::sim
