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
#include <string_view>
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

    // The meta lines stay local: the broker gets the meta object, retained.
    if (o.meta) {
        const system_clock::time_point started = system_clock::now();
        if (auto status = cx.write(MetaLines(cx, setup.boards(), started))) {
            return setup.finish(cx, *status);
        }
        if (auto status = setup.publishMeta(cx, started)) {
            return setup.finish(cx, *status);
        }
    }
    if (const std::string header = writer.header(); !header.empty()) {
        if (auto status = cx.put(header)) {
            return setup.finish(cx, *status);
        }
    }

    // A tick's lines, written together (held back with the next ticks' when
    // the output is not a terminal: Sink::hold); its capacity is kept from
    // tick to tick. Each board's line is published on its own.
    std::string lines;
    const int status =
        RunSnapshots(cx, devices, LimitsOf(o), setup.stopSignals(),
                     [&](std::span<const acquire::Record> records) -> std::optional<int> {
                         lines.clear();
                         for (const acquire::Record& record : records) {
                             const std::size_t from = lines.size();
                             lines.append(writer.line(record));
                             if (auto published = cx.publish(std::string_view(lines).substr(from),
                                                             record.device)) {
                                 return published;
                             }
                         }
                         return cx.writeHeld(lines);
                     });
    return setup.finish(cx, status);
}

} // namespace vcli
