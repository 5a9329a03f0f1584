#include "state_file.h"

#include "env_setting.h"
#include "printable.h"

#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vordaq::sim {

namespace {

// A state file is a few kilobytes at most; anything much longer is not one.
constexpr std::size_t MaxFileBytes = 64 * 1024;
// A lock taken on a file replaced meanwhile is taken again; a file replaced
// this many times in a row is given up on. A caller in the queue waits while
// the others' saves replace the file, so only a writer outside it (another
// program, an older build of the library) makes it take the lock again.
constexpr int MaxLockAttempts = 100;
constexpr int MaxPhase = 999;

// A name's position is cast to and from the enum's value, so these two tables must keep the order
// of the enumerators; otherwise a saved state would read back as another one.
constexpr std::array<std::string_view, 3> CalStateNames{"none", "done", "timeout"};
constexpr std::array<std::string_view, 3> CalKindNames{"none", "automatic", "file"};

// to_chars without a precision writes the shortest text that reads back as the same double, so
// saving and loading do not make gains and offsets drift. That text is at most 24 characters,
// which fits the buffer.
void appendNumber(std::string& out, double v) {
    std::array<char, 32> text{};
    const auto [end, ec] = std::to_chars(text.data(), text.data() + text.size(), v);
    out.append(text.data(), ec == std::errc{} ? static_cast<std::size_t>(end - text.data()) : 0);
}

// Index 3, key "phase" and value "250" give "3.phase 250", the form that parseState takes apart.
void appendLine(std::string& out, int index, std::string_view key, std::string_view value) {
    out += std::to_string(index);
    out += '.';
    out += key;
    out += ' ';
    out += value;
    out += '\n';
}

std::string numbers(const std::array<double, Channels>& values) {
    std::string out;
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i > 0) {
            out += ' ';
        }
        appendNumber(out, values[i]);
    }
    return out;
}

// Empty text, a sign, a space, trailing characters and values above max or too large for Int all
// give nullopt. The whole text must be the number, so "12x" is not read as 12.
template <class Int> std::optional<Int> wholeNumber(std::string_view text, Int max) {
    Int v{};
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (text.empty() || ec != std::errc{} || end != text.data() + text.size() || v < Int{} ||
        v > max) {
        return std::nullopt;
    }
    return v;
}

template <std::size_t N>
std::optional<std::size_t> nameIndex(const std::array<std::string_view, N>& names,
                                     std::string_view text) {
    for (std::size_t i = 0; i < N; ++i) {
        if (names[i] == text) {
            return i;
        }
    }
    return std::nullopt;
}

// Sixteen finite numbers, each followed by one space but the last.
bool readNumbers(std::string_view text, std::array<double, Channels>& values) {
    std::size_t start = 0;
    for (std::size_t i = 0; i < values.size(); ++i) {
        // The last number takes all the text that remains, so a seventeenth number or a trailing
        // space makes from_chars stop early and the line is refused. Two spaces in a row give an
        // empty item, refused as well.
        const std::size_t end = i + 1 < values.size() ? text.find(' ', start) : text.size();
        if (end == text.npos) {
            return false;
        }
        const std::string_view item = text.substr(start, end - start);
        double v = 0;
        // from_chars also accepts "inf" and "nan", hence the isfinite test.
        const auto [stop, ec] = std::from_chars(item.data(), item.data() + item.size(), v);
        if (item.empty() || ec != std::errc{} || stop != item.data() + item.size() ||
            !std::isfinite(v)) {
            return false;
        }
        // Numbers before a bad one are already stored when the function fails; parseState then
        // throws all the states away.
        values[i] = v;
        start = end + 1;
    }
    return true;
}

// Lower case only, as formatState writes it.
int hexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return -1;
}

// One "KEY VALUE" into state; false when the key or the value is not valid.
bool readField(std::string_view key, std::string_view value, BoardState& state) {
    if (key == "on") {
        if (value != "0" && value != "1") {
            return false;
        }
        state.enabled = value == "1";
    } else if (key == "phase") {
        const auto v = wholeNumber<int>(value, MaxPhase);
        if (!v) {
            return false;
        }
        state.phase = *v;
    } else if (key == "freqcal") {
        const auto v = nameIndex(CalStateNames, value);
        if (!v) {
            return false;
        }
        state.calState = static_cast<CalState>(*v);
    } else if (key == "divisor") {
        const auto v = wholeNumber<std::uint16_t>(value, 0xFFFF);
        if (!v) {
            return false;
        }
        state.divisor = *v;
    } else if (key == "freqcal-runs") {
        const auto v = wholeNumber<std::uint32_t>(value, std::numeric_limits<std::uint32_t>::max());
        if (!v) {
            return false;
        }
        state.calRuns = *v;
    } else if (key == "config") {
        // Replaces the whole configuration with a default one, the counterpart of the "none" that
        // formatState writes when no block is loaded.
        if (value == "none") {
            state.config = AdcConfig{};
            return true;
        }
        std::array<std::uint8_t, ConfigLength> block{};
        // Two digits for each byte and nothing else, so the indexing below stays inside value.
        if (value.size() != 2 * block.size()) {
            return false;
        }
        for (std::size_t i = 0; i < block.size(); ++i) {
            const int high = hexValue(value[2 * i]);
            const int low = hexValue(value[2 * i + 1]);
            if (high < 0 || low < 0) {
                return false;
            }
            block[i] = static_cast<std::uint8_t>(high * 16 + low);
        }
        // A block from the file must pass checkConfig before a configuration is built from it;
        // well-formed hexadecimal alone is not enough.
        if (checkConfig(block) != 0) {
            return false;
        }
        state.config = configFromBlock(block);
    } else if (key == "cal") {
        const auto v = nameIndex(CalKindNames, value);
        if (!v) {
            return false;
        }
        state.calibration.kind = static_cast<CalKind>(*v);
    } else if (key == "gain") {
        return readNumbers(value, state.calibration.gain);
    } else if (key == "offset") {
        return readNumbers(value, state.calibration.offset);
    } else {
        return false;
    }
    return true;
}

std::string errorText(int error) {
    return std::error_code(error, std::generic_category()).message();
}

// The turns' mutex of path, shared with every StateFile of it that still
// exists; a path no StateFile names any more is forgotten. Used when a board
// set is made, not by the calls. The table is never destroyed, so that a
// StateFile made or destroyed while the process exits still finds it.
std::shared_ptr<std::mutex> turnsOf(const std::string& path) {
    static auto* const lock = new std::mutex;
    static auto* const turns = new std::map<std::string, std::weak_ptr<std::mutex>>;
    const std::lock_guard held(*lock);
    std::erase_if(*turns, [](const auto& entry) { return entry.second.expired(); });
    std::weak_ptr<std::mutex>& entry = (*turns)[path];
    std::shared_ptr<std::mutex> mutex = entry.lock();
    if (!mutex) {
        mutex = std::make_shared<std::mutex>();
        entry = mutex;
    }
    return mutex;
}

// Gives the new file made to replace the locked one (from) that file's
// owner, group and permissions as far as the writer may, so that a file
// shared by a group stays so whatever the writer's umask and group. Only
// root gives a file to another owner or to a group it is not in: the owner
// is tried with the group, then the group alone, and what cannot be given
// stays the writer's; the save goes on either way. The owner and group are
// set first: a change of them may clear the set-ID bits, which the mode then
// restores.
void keepOwnership(int from, int to) {
    struct stat old {};
    if (from < 0 || to < 0 || ::fstat(from, &old) != 0) {
        return;
    }
    if (::fchown(to, old.st_uid, old.st_gid) != 0 &&
        ::fchown(to, static_cast<uid_t>(-1), old.st_gid) != 0) {
        // Not the writer's to give: the new file keeps the writer's group.
    }
    if (::fchmod(to, old.st_mode & 07777) != 0) {
        // The writer made the file, so it may set its mode; nothing more to do if not.
    }
}

} // namespace

// Writes the version line and then nine lines for each board. Keys and spellings must match
// readField: one unknown key makes parseState refuse the whole file. With no boards the text is
// the version line alone.
std::string formatState(const BoardStates& states) {
    static constexpr char Hex[] = "0123456789abcdef";
    std::string out(StateVersionLine);
    out += '\n';
    for (const auto& [index, s] : states) {
        appendLine(out, index, "on", s.enabled ? "1" : "0");
        appendLine(out, index, "phase", std::to_string(s.phase));
        appendLine(out, index, "freqcal", CalStateNames[static_cast<std::size_t>(s.calState)]);
        appendLine(out, index, "divisor", std::to_string(s.divisor));
        appendLine(out, index, "freqcal-runs", std::to_string(s.calRuns));
        std::string block = "none";
        if (s.config.loaded) {
            block.clear();
            for (const std::uint8_t b : s.config.block) {
                // High half first: 0xA5 becomes "a5".
                block += Hex[b >> 4];
                block += Hex[b & 0xF];
            }
        }
        appendLine(out, index, "config", block);
        appendLine(out, index, "cal", CalKindNames[static_cast<std::size_t>(s.calibration.kind)]);
        appendLine(out, index, "gain", numbers(s.calibration.gain));
        appendLine(out, index, "offset", numbers(s.calibration.offset));
    }
    return out;
}

StateParse parseState(std::string_view text) {
    StateParse result;
    // lock() creates a file that is not there yet, so an empty one is a normal start with no
    // states, not a damaged file.
    if (text.empty()) {
        result.ok = true;
        return result;
    }
    // One bad line discards the states of the lines before it, so a caller gets the whole file or
    // nothing.
    const auto fail = [&](std::size_t lineNo, std::string_view line, std::string_view what) {
        result.error = "line " + std::to_string(lineNo) + " \"" + board::Printable(line) +
                       "\": " + std::string(what);
        result.states.clear();
        return result;
    };
    std::size_t start = 0;
    std::size_t lineNo = 0;
    while (start < text.size()) {
        ++lineNo;
        const std::size_t end = std::min(text.find('\n', start), text.size());
        const std::string_view line = text.substr(start, end - start);
        start = end + 1;
        if (lineNo == 1) {
            if (line != StateVersionLine) {
                return fail(lineNo, line,
                            "expected the version line \"" + std::string(StateVersionLine) + "\"");
            }
            continue;
        }
        const std::size_t dot = line.find('.');
        const std::size_t space = line.find(' ');
        // A dot at position 1 proves that line[0] exists and that the index is one character. With
        // a digit before the dot, the first space must come after it, so the key's length below
        // cannot wrap around. A blank line has no dot and is refused.
        if (dot != 1 || space == line.npos || line[0] < '0' || line[0] > '7') {
            return fail(lineNo, line, "expected INDEX.KEY VALUE, INDEX 0 to 7");
        }
        const int index = line[0] - '0';
        // The first line for an index creates its state with default values, so keys that are
        // absent keep those; a repeated key overwrites the earlier value. The value starts after
        // the first space and may hold more, as the gain and offset lines do.
        if (!readField(line.substr(dot + 1, space - dot - 1), line.substr(space + 1),
                       result.states[index])) {
            return fail(lineNo, line, "unknown key or value out of range");
        }
    }
    result.ok = true;
    return result;
}

StateFile::StateFile(std::string path) : path_(std::move(path)), turns_(turnsOf(path_)) {}

StateFile::Session::~Session() {
    // The last close of the file that save renamed over frees it, and the
    // file system may first wait for its writes to reach the disk
    // (milliseconds on ext4). Its lock is released, and the queue and the
    // turn passed on, before that close: the next call does not wait for it.
    int replaced = -1;
    if (fd_ >= 0 && replaced_) {
        ::flock(fd_, LOCK_UN);
        replaced = fd_;
    } else if (fd_ >= 0) {
        ::close(fd_); // releases the lock
    }
    if (queueFd_ >= 0) {
        ::close(queueFd_);
    }
    turn_.unlock();
    if (replaced >= 0) {
        ::close(replaced);
    }
}

void StateFile::Session::queue() {
    const std::string& path = file_.path_;
    const std::string name = path + ".lock";
    // O_NOFOLLOW: a link planted at that name is not followed to make or
    // lock a file elsewhere. The file is only locked, never written, so a
    // file that is there already is left as it is, and reading it is enough.
    constexpr int Flags = O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;
    int fd = ::open(name.c_str(), Flags);
    if (fd < 0 && errno == ENOENT) {
        // Made beside a regular file only, or where the file is still to be
        // made: a path naming a device (/dev/null) or a FIFO is refused by
        // lock(), and no file is made beside it.
        struct stat st {};
        if (::stat(path.c_str(), &st) == 0 ? S_ISREG(st.st_mode) : errno == ENOENT) {
            fd = ::open(name.c_str(), Flags | O_CREAT, 0666);
        }
    }
    if (fd < 0) {
        return; // without the queue: the lock on the file alone keeps the calls apart
    }
    int rc = 0;
    while ((rc = ::flock(fd, LOCK_EX)) != 0 && errno == EINTR) {
    }
    if (rc != 0) {
        ::close(fd);
        return;
    }
    queueFd_ = fd;
}

bool StateFile::Session::lock() {
    const std::string& path = file_.path_;
    queue();
    for (int attempt = 0; attempt < MaxLockAttempts; ++attempt) {
        // O_NONBLOCK and O_NOCTTY: a path that names a FIFO or a terminal must
        // neither block the open nor become this process's terminal; such a
        // path is refused below.
        const int fd =
            ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0666);
        if (fd < 0) {
            const int error = errno;
            reportOnce("VORDAQ_SIM_STATE open " + path,
                       "VORDAQ_SIM_STATE: cannot open \"" + board::Printable(path) + "\" (" +
                           errorText(error) +
                           "); the simulated boards keep their state in this process only");
            return false;
        }
        int rc = 0;
        while ((rc = ::flock(fd, LOCK_EX)) != 0 && errno == EINTR) {
        }
        struct stat held {};
        struct stat now {};
        if (rc == 0 && ::fstat(fd, &held) == 0 && ::stat(path.c_str(), &now) == 0 &&
            held.st_dev == now.st_dev && held.st_ino == now.st_ino) {
            if (!S_ISREG(held.st_mode)) {
                // A device node (/dev/null reads as an empty file) or a FIFO:
                // saving would rename a regular file over it.
                ::close(fd);
                reportOnce("VORDAQ_SIM_STATE not regular " + path,
                           "VORDAQ_SIM_STATE: \"" + board::Printable(path) +
                               "\" is not a regular file; it is left as it is, and the "
                               "simulated boards keep their state in this process only");
                return false;
            }
            fd_ = fd;
            return true;
        }
        const int error = errno;
        ::close(fd);
        if (rc != 0) {
            reportOnce("VORDAQ_SIM_STATE lock " + path,
                       "VORDAQ_SIM_STATE: cannot lock \"" + board::Printable(path) + "\" (" +
                           errorText(error) +
                           "); the simulated boards keep their state in this process only");
            return false;
        }
        // Renamed over (or removed) while this call waited: lock the file now there.
    }
    reportOnce("VORDAQ_SIM_STATE replaced " + path,
               "VORDAQ_SIM_STATE: \"" + board::Printable(path) +
                   "\" is replaced faster than it can be locked; the simulated boards keep "
                   "their state in this process only");
    return false;
}

// On failure state is left as the caller passed it and usable_ is not set. Call it once in a
// session: a second lock() would open the file anew and wait for the lock that this session
// already holds.
void StateFile::Session::load(int index, BoardState& state) {
    if (!lock()) {
        return;
    }
    const std::string& path = file_.path_;
    std::string text;
    std::array<char, 4096> chunk{};
    for (;;) {
        // The offset is the amount read so far, so short reads continue where they stopped.
        const ssize_t got =
            ::pread(fd_, chunk.data(), chunk.size(), static_cast<off_t>(text.size()));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            const int error = errno;
            reportOnce("VORDAQ_SIM_STATE read " + path,
                       "VORDAQ_SIM_STATE: cannot read \"" + board::Printable(path) + "\" (" +
                           errorText(error) +
                           "); the simulated boards keep their state in this process only");
            return;
        }
        if (got == 0) {
            break;
        }
        text.append(chunk.data(), static_cast<std::size_t>(got));
        // Stops a huge or endless file from filling memory; the size test below then refuses it.
        if (text.size() > MaxFileBytes) {
            break;
        }
    }
    StateParse parsed;
    if (text.size() > MaxFileBytes) {
        parsed.error = "longer than " + std::to_string(MaxFileBytes) + " bytes";
    } else {
        parsed = parseState(text);
    }
    if (!parsed.ok) {
        reportOnce("VORDAQ_SIM_STATE corrupt " + path,
                   "VORDAQ_SIM_STATE: \"" + board::Printable(path) +
                       "\" is not a simulated board state file (" + parsed.error +
                       "); it is left as it is, and the simulated boards start fresh and keep "
                       "their state in this process only");
        return;
    }
    // Set only after a full parse, since save replaces the whole file.
    usable_ = true;
    states_ = std::move(parsed.states);
    const auto found = states_.find(index);
    // A board that the file does not mention starts fresh, even if the caller's state held
    // something.
    state = found != states_.end() ? found->second : BoardState{};
}

void StateFile::Session::save(int index, const BoardState& state) {
    if (!usable_) {
        return;
    }
    const std::string& path = file_.path_;
    states_[index] = state;
    const std::string text = formatState(states_);
    const std::string beside = path + ".tmp";
    // Made afresh: a name left there (by a writer that died, or planted as a
    // link to another file) is removed first, and O_EXCL then neither follows
    // a link nor writes into a file that another made. Only the holder of the
    // lock writes here.
    ::unlink(beside.c_str());
    const int fd =
        ::open(beside.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    int error = fd < 0 ? errno : 0;
    keepOwnership(fd_, fd);
    std::size_t written = 0;
    while (error == 0 && written < text.size()) {
        const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        if (n < 0 && errno != EINTR) {
            error = errno;
        } else if (n == 0) {
            error = EIO;
        } else if (n > 0) {
            written += static_cast<std::size_t>(n);
        }
    }
    if (fd >= 0 && ::close(fd) != 0 && error == 0) {
        error = errno;
    }
    if (error == 0) {
        if (::rename(beside.c_str(), path.c_str()) == 0) {
            replaced_ = true;
        } else {
            error = errno;
        }
    }
    if (error != 0) {
        if (fd >= 0) {
            ::unlink(beside.c_str());
        }
        reportOnce("VORDAQ_SIM_STATE write " + path,
                   "VORDAQ_SIM_STATE: cannot write \"" + board::Printable(beside) + "\" (" +
                       errorText(error) + "); the simulated boards' state is not saved");
    }
}

} // namespace vordaq::sim
