// Where the client writes, and the text pieces its commands share: whole
// lines to stdout or a file, one-line messages to stderr, numbers and JSON.
#pragma once

#include "options.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vcli {

using JsonValue = nlohmann::ordered_json;

// Writes whole lines, each piece given to write() with one write(2), so a
// piece reaches a pipe or a terminal at once and never in parts. A piece is
// one or more lines that belong together (a tick's lines, one per board):
// when a write fails part way into a regular file (a full disk), the file is
// cut back to the start of that piece, so it never ends in half a line nor
// in part of a tick.
//
// hold() lets pieces wait in a buffer, to go out many at once with one
// write(2) (the cost of a write(2) per line is most of that of a fast run):
// a buffer of HeldBytes, or pieces held for HeldFor, goes out with the next
// piece; flush() writes what is held. A failed write of held pieces cuts the
// file back to the end of the last whole piece that went out. A terminal is
// never held for: a person sees each line as it comes.
//
// With a stop descriptor (stopOn), a write to a pipe, FIFO, socket or
// terminal first waits until the output can take it or the descriptor is
// readable:
// a stop signal then ends a write that a stalled reader (a full pipe, a
// terminal held with Ctrl-S) would block for ever, as Stopped, as long as
// nothing of the text has gone out; once part has, the rest follows, so no
// line is left torn.
class Sink {
public:
    enum class Result { Ok, Closed, Failed, Stopped };

    static constexpr std::size_t HeldBytes = 32 * 1024;
    static constexpr std::chrono::milliseconds HeldFor{5};

    explicit Sink(int fd) : fd_(fd) {}

    // The read end of the stop signals' pipe (StopSignals::wakeFd()), -1: none.
    void stopOn(int fd);
    // From now on add() may hold pieces back, unless fd is a terminal.
    void hold();

    // text: one or more whole lines, written now (after anything held).
    Result write(std::string_view text);
    // text: one or more whole lines, held back when hold() allows it,
    // written now otherwise.
    Result add(std::string_view text);
    // Writes what add() holds, if anything.
    Result flush();
    bool holding() const { return !held_.empty(); }

    int fd() const { return fd_; }
    int error() const { return error_; }

private:
    // Waits until fd_ can be written to; false when the stop descriptor
    // became readable first.
    bool waitWritable(bool stoppable) const;
    // Writes all, whose pieces end at ends (the last at all.size()).
    Result writePieces(std::string_view all, std::span<const std::size_t> ends);

    int fd_;
    int error_ = 0;
    int stopFd_ = -1;
    bool waits_ = false; // a stop descriptor, and fd_ is one a reader can stall
    bool holds_ = false;
    std::string held_;
    std::vector<std::size_t> heldEnds_; // where each held piece ends in held_
    std::chrono::steady_clock::time_point heldSince_{};
};

// A failed call: "error 8 VORDAQ_ERR_TIMEOUT: the transfer did not complete
// in time", with a hint for the errors of device binding.
std::string ErrorDescription(std::uint32_t result);

class Publisher;

// The state of one command's run: its streams, its name and options.
struct Context {
    Sink out;
    Sink err;
    std::string command;
    Options options;
    // The file data goes to (-o), for messages; empty: stdout.
    std::string outputName;

    acquire::Format format() const { return options.formatValue(); }

    // "vordaq COMMAND: text" on stderr.
    void message(std::string_view text);
    // The failed library call's line; ExitFailure.
    int fail(std::uint32_t result);
    // A read that succeeded with fewer bytes than its transfer has; ExitFailure.
    int shortReply(std::uint32_t received, std::uint32_t wanted);
    // Writes whole lines of data; an exit status when the run must end (128
    // + the stop signal when one came while the output could take nothing).
    // With --publish each line also goes to the broker, on TOPIC.
    std::optional<int> put(std::string_view lines);
    // --publish: where the lines go besides out (mqtt.h), and whether out
    // takes them (stdout does not while publishing, a -o file does).
    Publisher* publisher = nullptr;
    bool writesOut = true;
    // The lines to out only.
    std::optional<int> write(std::string_view lines);
    // The same for lines that may be held back (Sink::add) to go out with
    // the next ones: the lines of a tick of a run.
    std::optional<int> writeHeld(std::string_view lines);
    // Writes the lines held back; the same exit statuses.
    std::optional<int> flush();
    // The lines to the broker only, board's on its own topic when several
    // boards are read; nothing without --publish.
    std::optional<int> publish(std::string_view lines, std::optional<std::int32_t> board);
};

void AppendNumber(std::string& line, std::uint64_t value);
// The shortest text that reads back as the same double.
void AppendShortest(std::string& line, double value);
std::string Hex4(std::uint32_t value);
const char* YesNo(bool value);
const char* TrueFalse(bool value);
// One JSON object as one line, with its line end; bytes that are not UTF-8
// become U+FFFD.
std::string JsonLine(const JsonValue& object);

} // namespace vcli
