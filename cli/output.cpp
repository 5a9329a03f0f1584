#include "output.h"

#include "cli.h"
#include "mqtt.h"
#include "printable.h"
#include "signals.h"

#include <vordaq/vordaq.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>

#include <limits.h>
#include <poll.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#ifndef VORDAQ_TROUBLESHOOTING
#define VORDAQ_TROUBLESHOOTING "docs/troubleshooting.md"
#endif

namespace vcli {

bool Sink::waitWritable(bool stoppable) const {
    while (true) {
        pollfd fds[2] = {{fd_, POLLOUT, 0}, {stopFd_, POLLIN, 0}};
        const int n = ::poll(fds, stoppable ? 2 : 1, -1);
        if (n < 0) {
            if (errno == EINTR) {
                continue; // a stop signal's byte is in the pipe by now
            }
            return true; // let the write itself report what is wrong
        }
        if (stoppable && (fds[1].revents & POLLIN) != 0 && fds[0].revents == 0) {
            return false;
        }
        if (fds[0].revents != 0) {
            return true; // writable, or an error the write reports
        }
    }
}

void Sink::stopOn(int fd) {
    stopFd_ = fd;
    struct stat st {};
    // Only a reader on the other end can stall a write: a pipe, a FIFO, a
    // socket or a terminal. Files and other devices (/dev/null) take every
    // write at once, so they are not polled first.
    const bool mayStall = fstat(fd_, &st) != 0 || S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode) ||
                          (S_ISCHR(st.st_mode) && isatty(fd_) == 1);
    waits_ = fd >= 0 && mayStall;
}

void Sink::hold() {
    holds_ = isatty(fd_) != 1;
    if (holds_) {
        held_.reserve(HeldBytes + 8192);
        heldEnds_.reserve(1024);
    }
}

Sink::Result Sink::write(std::string_view text) {
    if (const Result r = flush(); r != Result::Ok) {
        return r;
    }
    const std::size_t end = text.size();
    return writePieces(text, {&end, 1});
}

namespace {

// A clock of the kernel's tick (a few ms), which costs less to read than
// the steady clock: held pieces need no finer time.
std::chrono::steady_clock::time_point CoarseNow() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC_COARSE, &t);
    return std::chrono::steady_clock::time_point(std::chrono::seconds(t.tv_sec) +
                                                 std::chrono::nanoseconds(t.tv_nsec));
}

} // namespace

Sink::Result Sink::add(std::string_view text) {
    if (!holds_) {
        return write(text);
    }
    if (held_.empty()) {
        heldSince_ = CoarseNow();
    }
    held_.append(text);
    heldEnds_.push_back(held_.size());
    if (held_.size() >= HeldBytes || CoarseNow() - heldSince_ >= HeldFor) {
        return flush();
    }
    return Result::Ok;
}

Sink::Result Sink::flush() {
    if (held_.empty()) {
        return Result::Ok;
    }
    const Result r = writePieces(held_, heldEnds_);
    // Gone out, or cut back to its last whole piece: nothing is held either way.
    held_.clear();
    heldEnds_.clear();
    return r;
}

Sink::Result Sink::writePieces(std::string_view all, std::span<const std::size_t> ends) {
    std::size_t done = 0; // bytes gone out
    while (done < all.size()) {
        std::size_t upto = all.size();
        if (waits_) {
            // A reader can stall this output: a stop signal may end the write
            // between pieces, never inside one. Whole pieces of at most
            // PIPE_BUF bytes go in each write(2) (at least one piece), which a
            // pipe that polled writable takes without blocking; the rest of a
            // piece cut short follows before anything else.
            const auto next = std::upper_bound(ends.begin(), ends.end(), done);
            const bool betweenPieces = done == 0 || (next != ends.begin() && *(next - 1) == done);
            if (!waitWritable(betweenPieces)) {
                return Result::Stopped;
            }
            upto = *next;
            if (betweenPieces) {
                const auto last = std::upper_bound(next, ends.end(), done + PIPE_BUF);
                if (last != next) {
                    upto = *(last - 1);
                }
            }
        }
        const ssize_t n = ::write(fd_, all.data() + done, upto - done);
        if (n >= 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (errno == EINTR) {
            continue;
        }
        error_ = errno;
        // Part of the text reached the file: cut it back to the end of the
        // last whole piece written, so that a tick is all there or not at
        // all. Only a regular file can be cut; a pipe or a terminal has
        // already passed the bytes on.
        struct stat st {};
        if (done > 0 && fstat(fd_, &st) == 0 && S_ISREG(st.st_mode)) {
            const auto whole = std::upper_bound(ends.begin(), ends.end(), done);
            const std::size_t keep = whole == ends.begin() ? 0 : *(whole - 1);
            const off_t at = lseek(fd_, 0, SEEK_CUR);
            if (at >= 0) {
                const off_t end = at - static_cast<off_t>(done - keep);
                if (ftruncate(fd_, end) == 0) {
                    (void)lseek(fd_, end, SEEK_SET);
                }
            }
        }
        return error_ == EPIPE ? Result::Closed : Result::Failed;
    }
    return Result::Ok;
}

std::string ErrorDescription(std::uint32_t result) {
    std::string line = "error " + std::to_string(result) + " " + VordaqErrorName(result) + ": " +
                       VordaqErrorText(result);
    switch (result) {
    case VORDAQ_ERR_NO_ONLY_DEVICE:
        line += " (no board found: see vordaq list)";
        break;
    case VORDAQ_ERR_SEVERAL_DEVICES:
        line += " (several boards: choose one with --device INDEX; see vordaq list)";
        break;
    case VORDAQ_ERR_NO_DEVICE:
        line += " (see vordaq list)";
        break;
    case VORDAQ_ERR_ACCESS_DENIED:
    case VORDAQ_ERR_DISCONNECTED:
        break;
    default:
        return line;
    }
    // The errors of finding and opening a board: the troubleshooting guide
    // has a section for each.
    return line + "; see " VORDAQ_TROUBLESHOOTING " (troubleshooting)";
}

void Context::message(std::string_view text) {
    std::string line = command.empty() ? "vordaq: " : "vordaq " + command + ": ";
    line.append(text);
    line += '\n';
    (void)err.write(line);
}

int Context::fail(std::uint32_t result) {
    (void)err.write(ErrorLine(command, result) + "\n");
    return ExitFailure;
}

int Context::shortReply(std::uint32_t received, std::uint32_t wanted) {
    message("the board sent " + std::to_string(received) + " of " + std::to_string(wanted) +
            " bytes");
    return ExitFailure;
}

namespace {

// The exit status a write's result asks for, with its line on stderr.
std::optional<int> Written(Context& cx, Sink::Result result) {
    switch (result) {
    case Sink::Result::Ok:
        return std::nullopt;
    case Sink::Result::Closed:
        // The reader has gone (a closed pipe): end quietly.
        return ExitPipe;
    case Sink::Result::Stopped:
        return 128 + StopSignalNumber();
    case Sink::Result::Failed:
        break;
    }
    const std::string what = cx.outputName.empty()
                                 ? std::string("cannot write the output: ")
                                 : "cannot write to '" + board::Printable(cx.outputName) + "': ";
    cx.message(what + std::strerror(cx.out.error()));
    return ExitFailure;
}

} // namespace

std::optional<int> Context::put(std::string_view lines) {
    if (auto status = publish(lines, std::nullopt)) {
        return status;
    }
    return write(lines);
}

std::optional<int> Context::publish(std::string_view lines, std::optional<std::int32_t> board) {
    return publisher != nullptr ? publisher->publish(*this, lines, board) : std::nullopt;
}

std::optional<int> Context::write(std::string_view lines) {
    return writesOut ? Written(*this, out.write(lines)) : std::nullopt;
}

std::optional<int> Context::writeHeld(std::string_view lines) {
    return writesOut ? Written(*this, out.add(lines)) : std::nullopt;
}

std::optional<int> Context::flush() {
    return writesOut ? Written(*this, out.flush()) : std::nullopt;
}

void AppendNumber(std::string& line, std::uint64_t value) {
    char buffer[24];
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, value);
    line.append(buffer, r.ptr);
}

void AppendShortest(std::string& line, double value) {
    char buffer[32];
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, value);
    line.append(buffer, r.ptr);
}

std::string Hex4(std::uint32_t value) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%04X", value);
    return buffer;
}

const char* YesNo(bool value) {
    return value ? "yes" : "no";
}

const char* TrueFalse(bool value) {
    return value ? "true" : "false";
}

std::string JsonLine(const JsonValue& object) {
    return object.dump(-1, ' ', false, JsonValue::error_handler_t::replace) + "\n";
}

void AppendCsvField(std::string& line, std::string_view field) {
    const bool quote = field.find_first_of(",\"\r\n") != std::string_view::npos ||
                       (!field.empty() && (field.front() == ' ' || field.back() == ' '));
    if (!quote) {
        line.append(field);
        return;
    }
    line += '"';
    for (const char c : field) {
        if (c == '"') {
            line += '"';
        }
        line += c;
    }
    line += '"';
}

std::string ErrorLine(std::string_view command, std::uint32_t result) {
    std::string line = "vordaq ";
    line.append(command);
    return line + ": " + ErrorDescription(result);
}

} // namespace vcli
