// read: A/D snapshots over time, from one board or several at each tick, to
// stdout or a file, paced on the steady clock (the run is sampling.h's).
#include "cli.h"
#include "commands.h"
#include "line_protocol.h"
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
    RunSetup setup(cx);
    if (auto status = setup.prepare(cx)) {
        return *status;
    }
    const std::vector<std::int32_t>& devices = setup.devices();
    const bool several = devices.size() > 1;
    acquire::RecordWriter writer(cx.format(), several);
    if (writer.format() == acquire::Format::Influx) {
        const std::string& measurement = o.measurement.empty() ? "vordaq" : o.measurement;
        for (std::size_t i = 0; i < devices.size(); ++i) {
            writer.setSeriesKey(
                devices[i],
                acquire::LineProtocolKey(measurement, BoardIndexOf(setup.boards()[i], devices[i]),
                                         setup.boards()[i].productId, o.label));
        }
    }

    std::string preamble;
    if (o.meta) {
        preamble = MetaLines(cx, setup.boards(), system_clock::now());
    }
    preamble += writer.header();
    if (!preamble.empty()) {
        if (auto status = cx.put(preamble)) {
            return *status;
        }
    }

    // A tick's lines, written together (held back with the next ticks' when
    // the output is not a terminal: Sink::hold); its capacity is kept from
    // tick to tick.
    std::string lines;
    return RunSnapshots(cx, devices, LimitsOf(o), setup.stopSignals(),
                        [&](std::span<const acquire::Record> records) -> std::optional<int> {
                            lines.clear();
                            for (const acquire::Record& record : records) {
                                lines.append(writer.line(record));
                            }
                            return cx.putHeld(lines);
                        });
}

} // namespace vcli
