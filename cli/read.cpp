// read: A/D snapshots over time, from one board or several at each tick, to
// stdout or a file, paced on the steady clock (the run is sampling.h's).
#include "cli.h"
#include "commands.h"
#include "record.h"
#include "sampling.h"
#include "signals.h"

#include <span>
#include <string>
#include <vector>

namespace vcli {

using namespace std::chrono;

int ReadCommand(Context& cx) {
    const Options& o = cx.options;
    const std::vector<std::int32_t> devices = DevicesOf(o);
    const bool several = devices.size() > 1;

    std::vector<BoardInfo> boards(devices.size());
    for (std::size_t i = 0; i < devices.size(); ++i) {
        if (auto status = CheckBoard(cx, devices[i], boards[i])) {
            return *status;
        }
    }

    const OutputFile file(o.output);
    if (auto status = UseOutputFile(cx, file)) {
        return *status;
    }
    // Caught from here on, once the output is open: opening a FIFO waits for
    // its reader, and the handlers restart the calls they interrupt, so a
    // signal caught there would never end that wait. Until now a stop signal
    // does what it does by default, and nothing has been written yet.
    const StopSignals stopSignals;
    cx.out.stopOn(stopSignals.wakeFd());

    acquire::Limits limits;
    limits.interval = o.interval;
    limits.count = o.count;
    limits.duration = o.duration;
    acquire::RecordWriter writer(cx.format(), several);

    std::string preamble;
    if (o.meta) {
        preamble = MetaLines(cx, boards, system_clock::now());
    }
    preamble += writer.header();
    if (!preamble.empty()) {
        if (auto status = cx.put(preamble)) {
            return *status;
        }
    }

    // A tick's lines, written together; its capacity is kept from tick to tick.
    std::string lines;
    return RunSnapshots(cx, devices, limits, stopSignals,
                        [&](std::span<const acquire::Record> records) -> std::optional<int> {
                            lines.clear();
                            for (const acquire::Record& record : records) {
                                lines.append(writer.line(record));
                            }
                            return cx.put(lines);
                        });
}

} // namespace vcli
