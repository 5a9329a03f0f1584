#include "inputs.h"

#include "cal_file.h"
#include "env_setting.h"
#include "printable.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vordaq::sim {

namespace {

constexpr const char* Variable = "VORDAQ_SIM_INPUTS";

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

bool isBinaryByte(unsigned char c) {
    return (c < 0x20 && c != '\t' && c != '\r') || c == 0x7F;
}

// [+|-] DIGITS [. DIGITS]: no exponent, no words, nothing after it.
std::optional<double> parseVolts(std::string_view token) {
    std::size_t i = token.empty() || (token[0] != '+' && token[0] != '-') ? 0 : 1;
    const std::size_t digitsFrom = i;
    while (i < token.size() && isDigit(token[i])) {
        ++i;
    }
    if (i == digitsFrom) {
        return std::nullopt;
    }
    if (i < token.size() && token[i] == '.') {
        const std::size_t fractionFrom = ++i;
        while (i < token.size() && isDigit(token[i])) {
            ++i;
        }
        if (i == fractionFrom) {
            return std::nullopt;
        }
    }
    if (i != token.size()) {
        return std::nullopt;
    }
    // from_chars takes a '-' but no '+'.
    const char* first = token.data() + (token[0] == '+' ? 1 : 0);
    double value = 0;
    const auto [ptr, ec] = std::from_chars(first, token.data() + token.size(), value);
    if (ec != std::errc{} || ptr != token.data() + token.size() || !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

std::optional<std::size_t> parseChannel(std::string_view token) {
    if (token.empty() || token.size() > 9 || !std::all_of(token.begin(), token.end(), isDigit)) {
        return std::nullopt;
    }
    std::size_t channel = 0;
    (void)std::from_chars(token.data(), token.data() + token.size(), channel);
    if (channel >= static_cast<std::size_t>(Channels)) {
        return std::nullopt;
    }
    return channel;
}

InputsParse failure(std::size_t line, std::string error) {
    InputsParse r;
    r.line = line;
    r.error = std::move(error);
    return r;
}

std::string quoted(std::string_view text) {
    return "\"" + board::Printable(text) + "\"";
}

// A level as it is published: a double's bits, a NaN's for none.
const std::uint64_t NoLevel =
    std::bit_cast<std::uint64_t>(std::numeric_limits<double>::quiet_NaN());

std::int64_t ticks(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

bool sameTime(const timespec& a, const timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// Nanoseconds from b to a, saturated: a file may carry any time stamp.
std::int64_t nanosecondsBetween(const timespec& a, const timespec& b) {
    constexpr std::int64_t Limit = std::int64_t{1} << 32;
    const std::int64_t seconds = std::clamp<std::int64_t>(a.tv_sec - b.tv_sec, -Limit, Limit);
    return seconds * 1'000'000'000 + (a.tv_nsec - b.tv_nsec);
}

// The levels of every board of the process, and the file they come from.
//
// Publication is a sequence lock without fences (which ThreadSanitizer does
// not model), as EnvironmentWatch's: the levels are loaded with acquire, so
// the second load of the sequence cannot move before them, and stored with
// release after the sequence turned odd, so a reader that sees a new level
// sees the odd count and tries again. Readers only load, so calls on
// different boards write no memory that another reads.
class InputsFile {
public:
    explicit InputsFile(const char* variable) : setting_(variable) {
        for (std::atomic<std::uint64_t>& level : levels_) {
            level.store(NoLevel, std::memory_order_relaxed);
        }
    }
    InputsFile(const InputsFile&) = delete;
    InputsFile& operator=(const InputsFile&) = delete;

    InputLevels levels(std::chrono::steady_clock::time_point now) {
        if (setting_.mayHaveChanged() || ticks(now) >= nextCheck_.load(std::memory_order_acquire)) {
            check(now);
        }
        std::array<std::uint64_t, Channels> bits{};
        while (true) {
            const unsigned before = sequence_.load(std::memory_order_acquire);
            if ((before & 1u) == 0) {
                for (std::size_t ch = 0; ch < bits.size(); ++ch) {
                    bits[ch] = levels_[ch].load(std::memory_order_acquire);
                }
                if (sequence_.load(std::memory_order_relaxed) == before) {
                    break;
                }
            }
            // A check is publishing: sixteen stores, then it is done.
            std::this_thread::yield();
        }
        InputLevels out{};
        for (std::size_t ch = 0; ch < bits.size(); ++ch) {
            const double volts = std::bit_cast<double>(bits[ch]);
            if (!std::isnan(volts)) {
                out[ch] = volts;
            }
        }
        return out;
    }

private:
    // The file as it was read: what a writer changes.
    struct Identity {
        dev_t device = 0;
        ino_t inode = 0;
        off_t size = 0;
        timespec modified{};
        timespec changed{};

        explicit Identity(const struct stat& s)
            : device(s.st_dev), inode(s.st_ino), size(s.st_size), modified(s.st_mtim),
              changed(s.st_ctim) {}
        bool operator==(const Identity& o) const {
            return device == o.device && inode == o.inode && size == o.size &&
                   sameTime(modified, o.modified) && sameTime(changed, o.changed);
        }
    };

    void check(std::chrono::steady_clock::time_point now) {
        const std::unique_lock lock(checking_, std::try_to_lock);
        if (!lock.owns_lock()) {
            return; // another call is checking: go on with the levels in force
        }
        const bool settingChanged = setting_.mayHaveChanged();
        if (!settingChanged && ticks(now) < nextCheck_.load(std::memory_order_relaxed)) {
            return; // another call checked meanwhile
        }
        if (settingChanged) {
            const std::optional<std::string> value = setting_.read();
            const std::string path = value.value_or("");
            if (path != path_) {
                // The levels of the file named before go with it.
                path_ = path;
                seen_.reset();
                unsettled_ = false;
                publish({});
            }
            refresh();
            // Whoever finds the setting unchanged from here on finds its levels.
            setting_.done();
        } else {
            refresh();
        }
        nextCheck_.store(ticks(now + InputsCheckInterval), std::memory_order_release);
    }

    // Looks at the file and publishes its levels. Caller holds checking_.
    void refresh() {
        if (path_.empty()) {
            publish({});
            return;
        }
        struct stat now {};
        if (::stat(path_.c_str(), &now) != 0) {
            if (errno == ENOENT || errno == ENOTDIR) {
                seen_.reset(); // no file: no levels, until one is there
                publish({});
            } else {
                refuse(std::string("cannot be read: ") + std::strerror(errno));
            }
            return;
        }
        if (!S_ISREG(now.st_mode)) {
            refuse("is not a regular file", &now);
            return;
        }
        if (seen_ && !unsettled_ && *seen_ == Identity(now)) {
            return;
        }

        // O_NONBLOCK: a FIFO put at the path meanwhile must not block the open.
        const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
        if (fd < 0) {
            if (errno == ENOENT || errno == ENOTDIR) {
                seen_.reset();
                publish({});
            } else {
                refuse(std::string("cannot be read: ") + std::strerror(errno), &now);
            }
            return;
        }
        struct stat before {};
        std::string text;
        std::string problem;
        if (::fstat(fd, &before) != 0) {
            problem = std::string("cannot be read: ") + std::strerror(errno);
        } else if (!S_ISREG(before.st_mode)) {
            problem = "is not a regular file";
        } else if (before.st_size > static_cast<off_t>(MaxInputsFileBytes)) {
            problem = "is larger than 64 KiB";
        } else if (!readFileText(fd, MaxInputsFileBytes, text)) {
            problem = std::string("cannot be read: ") + std::strerror(errno);
        } else if (text.size() > MaxInputsFileBytes) {
            problem = "is larger than 64 KiB"; // a file whose size says 0 (in /proc, say)
        }
        ::close(fd);
        if (!problem.empty()) {
            refuse(problem, &now);
            return;
        }
        // The identity from before the read: a write during it changes what
        // the next check finds, which then reads the file again.
        seen_.emplace(before);
        timespec realNow{};
        ::clock_gettime(CLOCK_REALTIME, &realNow);
        const timespec& latest = nanosecondsBetween(before.st_mtim, before.st_ctim) > 0
                                     ? before.st_mtim
                                     : before.st_ctim;
        const std::int64_t age = nanosecondsBetween(realNow, latest);
        unsettled_ = age < std::chrono::nanoseconds(InputsSettleTime).count();

        const InputsParse parsed = parseInputs(text);
        if (parsed.ok) {
            publish(parsed.levels);
            return;
        }
        if (unsettled_) {
            return; // perhaps caught half written: the levels in force stay until it settles
        }
        reportOnce(std::string(Variable) + '\n' + path_ + '\n' + std::to_string(parsed.line) +
                       '\n' + parsed.error,
                   std::string(Variable) + ": " + board::Printable(path_) + ":" +
                       std::to_string(parsed.line) + ": " + parsed.error +
                       "; every channel keeps its test signal");
        publish({});
    }

    // A file that cannot be used: reported once, and no levels. With the
    // file's state, it is looked at again only once that changes.
    void refuse(const std::string& what, const struct stat* state = nullptr) {
        reportOnce(std::string(Variable) + '\n' + path_ + '\n' + what,
                   std::string(Variable) + "=\"" + board::Printable(path_) + "\" " + what +
                       "; every channel keeps its test signal");
        if (state != nullptr) {
            seen_.emplace(*state);
        } else {
            seen_.reset();
        }
        unsettled_ = false;
        publish({});
    }

    // Caller holds checking_, so there is one writer at a time.
    void publish(const InputLevels& levels) {
        std::array<std::uint64_t, Channels> bits{};
        bool same = true;
        for (std::size_t ch = 0; ch < bits.size(); ++ch) {
            bits[ch] = levels[ch] ? std::bit_cast<std::uint64_t>(*levels[ch]) : NoLevel;
            same = same && bits[ch] == levels_[ch].load(std::memory_order_relaxed);
        }
        if (same) {
            return;
        }
        const unsigned sequence = sequence_.load(std::memory_order_relaxed);
        sequence_.store(sequence + 1, std::memory_order_relaxed);
        for (std::size_t ch = 0; ch < bits.size(); ++ch) {
            levels_[ch].store(bits[ch], std::memory_order_release);
        }
        sequence_.store(sequence + 2, std::memory_order_release);
    }

    EnvironmentWatch setting_;
    // Steady-clock nanoseconds at which the next check is due.
    std::atomic<std::int64_t> nextCheck_{std::numeric_limits<std::int64_t>::min()};
    std::atomic<unsigned> sequence_{0}; // odd while the levels change
    std::array<std::atomic<std::uint64_t>, Channels> levels_;

    std::mutex checking_; // held by the one call that checks; the others do not wait
    // Guarded by checking_.
    std::string path_;             // empty: no file named
    std::optional<Identity> seen_; // the version read last; none: read at the next check
    bool unsettled_ = false;       // it had changed moments before it was read
};

} // namespace

InputsParse parseInputs(std::string_view text) {
    InputsParse result;
    std::size_t lineNo = 0;
    std::size_t start = 0;
    while (start < text.size()) {
        ++lineNo;
        const std::size_t end = std::min(text.find('\n', start), text.size());
        std::string_view line = text.substr(start, end - start);
        start = end + 1;
        for (const char c : line) {
            if (isBinaryByte(static_cast<unsigned char>(c))) {
                return failure(lineNo, "holds bytes that are not text");
            }
        }
        line = line.substr(0, line.find('#'));
        const std::vector<std::string_view> fields = lineFields(line);
        if (fields.empty()) {
            continue;
        }
        if (fields.size() != 2) {
            // The line as written, without the blanks around it.
            const std::size_t first = line.find_first_not_of(" \t\r");
            const std::size_t last = line.find_last_not_of(" \t\r");
            return failure(lineNo, quoted(line.substr(first, last - first + 1)) +
                                       " is not \"CHANNEL VOLTS\" or \"all VOLTS\"");
        }
        const bool all = fields[0] == "all";
        const std::optional<std::size_t> channel = all ? std::nullopt : parseChannel(fields[0]);
        if (!all && !channel) {
            return failure(lineNo, "the channel " + quoted(fields[0]) + " is not 0 to 15 or all");
        }
        const std::optional<double> volts = parseVolts(fields[1]);
        if (!volts) {
            return failure(lineNo, quoted(fields[1]) +
                                       " is not a number of volts (decimal, a sign and a "
                                       "fraction allowed: -4, 2.5)");
        }
        if (all) {
            result.levels.fill(*volts);
        } else {
            result.levels[*channel] = *volts;
        }
    }
    result.ok = true;
    return result;
}

InputLevels inputLevels(std::chrono::steady_clock::time_point now) {
    // Never destroyed: a call may still run on another thread while the
    // process exits, as with the backend itself.
    static InputsFile* const inputs = new InputsFile(Variable);
    return inputs->levels(now);
}

} // namespace vordaq::sim
