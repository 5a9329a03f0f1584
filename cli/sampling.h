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

// What produced the data, before it: the same keys in every format (a first
// {"meta": {...}} line in JSON, "# key: value" lines otherwise).
std::string MetaLines(const Context& cx, const std::vector<BoardInfo>& boards,
                      std::chrono::system_clock::time_point started);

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
