// Paced runs of A/D snapshots, the part every command that takes them over
// time shares (read, stats, test, calibrate): one board or several read at
// each tick, paced on the steady clock (acquire::Pacer), stopped by the
// stop signals, the boards' failures reported; and what such a command
// writes around its data (the -o file, the --meta lines).
#pragma once

#include "commands.h"
#include "output.h"
#include "pacing.h"
#include "record.h"
#include "signals.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vcli {

// The boards a command reads: --device, one or several.
std::vector<std::int32_t> DevicesOf(const Options& o);

// The file -o names, open (created or emptied) for the command's length.
class OutputFile {
public:
    explicit OutputFile(const std::string& path);
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    int fd() const { return fd_; }

private:
    int fd_;
};

// Points cx.out at -o's file when one is named; ExitFailure (and the line
// saying why) when it could not be opened.
std::optional<int> UseOutputFile(Context& cx, const OutputFile& file);

// Asks each board for what it is (CheckBoard), in order; the exit status of
// the first that must stop the command. Over several boards each line names
// its board ("board 3: error 1 ..."); one board's line is as it always was.
std::optional<int> CheckBoards(Context& cx, const std::vector<std::int32_t>& devices,
                               std::vector<BoardInfo>& boards);

// The index a board answers at, as its data names it: the one it was asked
// at, or for the one board present the index it was found at.
inline std::int32_t BoardIndexOf(const BoardInfo& board, std::int32_t device) {
    return device >= 0 || board.index < 0 ? device : board.index;
}

// --pre as a number, 0 without it (checked while parsing).
std::uint64_t PreOf(const Options& o);

// The pace and the limits of a run as the command line gives them.
acquire::Limits LimitsOf(const Options& o);

// What a command that takes snapshots over time sets up before its run, in
// this order: the boards checked, the -o file opened (a name that cannot be
// written is said at once, not after a long run), then the stop signals
// caught, once the output is open (opening a FIFO waits for its reader, and
// the handlers restart the calls they interrupt, so a signal caught there
// would never end that wait; until then a stop signal does what it does by
// default, and nothing has been written).
class Publisher;

class RunSetup {
public:
    explicit RunSetup(const Context& cx);
    ~RunSetup();
    RunSetup(const RunSetup&) = delete;
    RunSetup& operator=(const RunSetup&) = delete;
    // The exit status when the command must not go on. With --publish, also
    // the connection to the broker (cx.publisher), made in the background.
    std::optional<int> prepare(Context& cx);
    // The run's status once what was published is flushed (--publish: the
    // queue's wait and what was lost, see Publisher::finish).
    int finish(Context& cx, int status);
    // --meta with --publish: the meta object, retained on TOPIC/meta.
    // triggered: a triggered read's trigger time (the meta's triggered key).
    std::optional<int>
    publishMeta(Context& cx, std::chrono::system_clock::time_point started,
                std::optional<std::chrono::system_clock::time_point> triggered = std::nullopt);

    const std::vector<std::int32_t>& devices() const { return devices_; }
    const std::vector<BoardInfo>& boards() const { return boards_; }
    const StopSignals& stopSignals() const { return *stop_; }

private:
    std::vector<std::int32_t> devices_;
    std::vector<BoardInfo> boards_;
    std::optional<OutputFile> file_;
    std::unique_ptr<Publisher> publisher_;
    std::optional<StopSignals> stop_;
};

// What produced the data, before it: the same keys in every format (a first
// {"meta": {...}} line in JSON, "# key: value" lines otherwise). A read
// with --trigger adds trigger (as given), pre and triggered (the time of
// the trigger snapshot, null when it is not known).
std::string
MetaLines(const Context& cx, const std::vector<BoardInfo>& boards,
          std::chrono::system_clock::time_point started,
          std::optional<std::chrono::system_clock::time_point> triggered = std::nullopt);
// The "meta" object of MetaLines' JSON line.
JsonValue
MetaObjectOf(const Context& cx, const std::vector<BoardInfo>& boards,
             std::chrono::system_clock::time_point started,
             std::optional<std::chrono::system_clock::time_point> triggered = std::nullopt);
// The same keys as one JSON object (the "meta" of MetaLines' JSON line), for
// a run paced at interval (none: not paced) and ended by count or duration.
JsonValue MetaObject(const std::vector<BoardInfo>& boards,
                     std::chrono::system_clock::time_point started,
                     std::optional<std::chrono::nanoseconds> interval,
                     std::optional<std::uint64_t> count,
                     std::optional<std::chrono::nanoseconds> duration);

// Called at each tick with the records of the boards read, in the order of
// devices (each record's device set, elapsed since the run's first tick); an
// exit status ends the run with it.
using TickHandler = std::function<std::optional<int>(std::span<const acquire::Record>)>;

// Reads devices at each slot the pacer gives until it ends the run, a stop
// signal comes, a board fails or onTick returns a status. A board's failure
// ends the run after the tick's other records went to onTick, with its line
// on stderr: ExitFailure. A run over by its limits gives ExitOk, one over by
// a stop signal 128 + the signal; both say on stderr how many slots the pace
// skipped, if any (as does one whose onTick returned either).
int RunSnapshots(Context& cx, const std::vector<std::int32_t>& devices,
                 const acquire::Limits& limits, const StopSignals& stop, const TickHandler& onTick);

} // namespace vcli
