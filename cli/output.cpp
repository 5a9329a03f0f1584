#include "output.h"

#include "cli.h"
#include "mqtt.h"
#include "printable.h"
#include "signals.h"

#include <vordaq/vordaq.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>

#include <poll.h>
#include <sys/stat.h>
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

Sink::Result Sink::write(std::string_view text) {
    const std::string_view all = text;
    while (!text.empty()) {
        if (waits_ && !waitWritable(text.size() == all.size())) {
            return Result::Stopped;
        }
        const ssize_t n = ::write(fd_, text.data(), text.size());
        if (n >= 0) {
            text.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        if (errno == EINTR) {
            continue;
        }
        error_ = errno;
        const std::size_t written = all.size() - text.size();
        // Part of the text reached the file: cut it back to the end of the
        // last whole line written. Only a regular file can be cut; a pipe or
        // a terminal has already passed the bytes on.
        struct stat st {};
        if (written > 0 && fstat(fd_, &st) == 0 && S_ISREG(st.st_mode)) {
            const std::size_t lastEnd = all.substr(0, written).rfind('\n');
            const std::size_t keep = lastEnd == std::string_view::npos ? 0 : lastEnd + 1;
            const off_t at = lseek(fd_, 0, SEEK_CUR);
            if (at >= 0) {
                const off_t end = at - static_cast<off_t>(written - keep);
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
    if (!writesOut) {
        return std::nullopt;
    }
    switch (out.write(lines)) {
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
    const std::string what = outputName.empty()
                                 ? std::string("cannot write the output: ")
                                 : "cannot write to '" + board::Printable(outputName) + "': ";
    message(what + std::strerror(out.error()));
    return ExitFailure;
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
