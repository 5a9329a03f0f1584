// read: A/D snapshots over time, from one board or several at each tick, to
// stdout or a file, paced on the steady clock (the run is sampling.h's).
#include "cli.h"
#include "commands.h"
#include "line_protocol.h"
#include "printable.h"
#include "record.h"
#include "sampling.h"
#include "signals.h"
#include "trigger.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vcli {

using namespace std::chrono;

namespace {

// The most snapshots --pre keeps before a trigger (each held in memory).
constexpr std::uint64_t MaxPre = 1'000'000;

// A read with --trigger: what it keeps, and of which board's channel.
struct TriggerRun {
    acquire::Trigger trigger;
    acquire::CaptureLimits limits;
    std::optional<nanoseconds> timeout;
    std::optional<std::int32_t> device; // --trigger-device
    bool repeat = false;                // --repeat given: lines carry their capture
};

// The trigger's words, checked while parsing, as values.
TriggerRun TriggerRunOf(const Options& o) {
    TriggerRun run;
    std::string why;
    run.trigger = *acquire::ParseTrigger(o.triggerText, why);
    run.limits.pre = PreOf(o);
    // --count and --duration count from the trigger snapshot; the pacer
    // runs on until the captures are over.
    run.limits.count = o.count;
    run.limits.duration = o.duration;
    if (!o.countText.empty() && !o.count && !o.duration) {
        // --count 0: each capture lasts until the run is stopped (a capture
        // with neither limit would be the trigger snapshot alone).
        run.limits.count = std::numeric_limits<std::uint64_t>::max();
    }
    run.repeat = !o.repeatText.empty();
    run.limits.captures = run.repeat ? *ParseDecimal(o.repeatText, UINT64_MAX) : 1;
    if (!o.triggerTimeoutText.empty()) {
        run.timeout = *ParseDuration(o.triggerTimeoutText);
    }
    if (!o.triggerDeviceText.empty()) {
        run.device = static_cast<std::int32_t>(*ParseDecimal(o.triggerDeviceText, 7));
    }
    return run;
}

std::string DeviceListText(const std::vector<std::int32_t>& devices) {
    std::string text;
    for (const std::int32_t d : devices) {
        text += (text.empty() ? "" : ",") + std::to_string(d);
    }
    return text;
}

// A read that keeps the snapshots around its trigger: the pacer runs from
// the start with no limit of its own, each tick goes to the capture, and the
// run is over once every capture asked for was taken. The meta lines (and
// the CSV header after them) go out at the trigger, just before its first
// kept line, as the trigger's time is one of them.
int TriggeredRead(Context& cx, RunSetup& setup, acquire::RecordWriter& writer,
                  const TriggerRun& run) {
    const Options& o = cx.options;
    const std::vector<std::int32_t>& devices = setup.devices();
    const auto at = static_cast<std::size_t>(
        run.device ? std::find(devices.begin(), devices.end(), *run.device) - devices.begin() : 0);
    const std::size_t index = devices.front() == DeviceIndexOnly ? 0 : at;
    acquire::TriggeredCapture capture(run.trigger, index, run.limits);
    const system_clock::time_point started = system_clock::now();
    bool headWritten = false;
    std::string lines;
    const auto head = [&]() -> std::optional<int> {
        headWritten = true;
        if (o.meta) {
            if (auto status =
                    cx.write(MetaLines(cx, setup.boards(), started, capture.triggered()))) {
                return status;
            }
            if (auto status = setup.publishMeta(cx, started, capture.triggered())) {
                return status;
            }
        }
        if (const std::string header = writer.header(); !header.empty()) {
            return cx.put(header);
        }
        return std::nullopt;
    };
    if (!o.meta) {
        if (auto status = head()) {
            return *status;
        }
    }
    const acquire::TriggeredCapture::Emit emit = [&](std::span<const acquire::Record> records,
                                                     std::uint64_t number) -> std::optional<int> {
        if (!headWritten) {
            if (auto status = head()) {
                return status;
            }
        }
        writer.setCapture(number);
        for (const acquire::Record& record : records) {
            const std::size_t from = lines.size();
            lines.append(writer.line(record));
            if (auto published = cx.publish(std::string_view(lines).substr(from), record.device)) {
                return published;
            }
        }
        return std::nullopt;
    };
    acquire::Limits pace = LimitsOf(o);
    pace.count.reset();
    pace.duration.reset();
    return RunSnapshots(
        cx, devices, pace, setup.stopSignals(),
        [&](std::span<const acquire::Record> records) -> std::optional<int> {
            // A tick short of a board that failed ends the run after it: it
            // is not a whole tick to judge or keep.
            if (records.size() != devices.size()) {
                return std::nullopt;
            }
            if (run.timeout && capture.captures() == 0 && records[index].elapsed >= *run.timeout) {
                cx.message("no trigger within " + board::Printable(o.triggerTimeoutText) + " (" +
                           board::Printable(o.triggerText) + ")");
                return ExitNoTrigger;
            }
            // The tick's kept lines (the pre-trigger ones with the trigger
            // tick's) go out together, or none of them when publishing failed.
            lines.clear();
            if (auto status = capture.offer(records, emit)) {
                return status;
            }
            if (!lines.empty()) {
                if (auto written = cx.writeHeld(lines)) {
                    return written;
                }
            }
            if (capture.state() == acquire::TriggeredCapture::State::Done) {
                return ExitOk;
            }
            return std::nullopt;
        });
}

} // namespace

void AddTriggerOptions(CLI::App* sub, Options& o) {
    CLI::Option* trigger =
        sub->add_option("--trigger", o.triggerText,
                        "keep the snapshots from when CHANNEL's volts cross VOLTS: EDGE rising, "
                        "falling or either, armed beyond VOLTS by HYSTERESIS (default 0) "
                        "(0:rising:1.5:0.1); --count and --duration count from the trigger")
            ->type_name("CHANNEL:EDGE:VOLTS[:HYSTERESIS]")
            ->check(CLI::Validator(
                [](std::string& value) {
                    std::string why;
                    if (acquire::ParseTrigger(value, why)) {
                        return std::string();
                    }
                    return "'" + board::Printable(value) + "' is not a trigger: " + why;
                },
                "", "trigger"));
    const auto decimal = [](std::uint64_t max) {
        return CLI::Validator(
            [max](std::string& value) {
                return ParseDecimal(value, max)
                           ? std::string()
                           : "'" + board::Printable(value) + "' is not a number from 0 to " +
                                 std::to_string(max) + " in decimal digits";
            },
            "", "decimal");
    };
    sub->add_option("--pre", o.preText,
                    "snapshots kept from before the trigger, 0 to " + std::to_string(MaxPre) +
                        " (default 0)")
        ->type_name("N")
        ->needs(trigger)
        ->check(decimal(MaxPre));
    sub->add_option("--repeat", o.repeatText,
                    "take N captures, the trigger armed afresh after each, "
                    "each line with its capture's number; 0: until stopped")
        ->type_name("N")
        ->needs(trigger)
        ->check(decimal(UINT64_MAX));
    sub->add_option("--trigger-timeout", o.triggerTimeoutText,
                    "end with exit 4 when no trigger came within TIME of the "
                    "start (units as --duration)")
        ->type_name("TIME")
        ->needs(trigger)
        ->check(CLI::Validator(
            [](std::string& value) {
                return ParseDuration(value)
                           ? std::string()
                           : "'" + board::Printable(value) +
                                 "' is not a duration above 0 and at most 366 days in seconds, "
                                 "or with a unit ms, s, min or h (90s, 1.5min)";
            },
            "", "duration"));
    sub->add_option("--trigger-device", o.triggerDeviceText,
                    "over several boards: the board whose channel triggers, one "
                    "of --device's")
        ->type_name("INDEX")
        ->needs(trigger)
        ->check(decimal(7));
}

int ReadCommand(Context& cx) {
    const Options& o = cx.options;
    RunSetup setup(cx);
    std::optional<TriggerRun> triggered;
    if (!o.triggerText.empty()) {
        triggered = TriggerRunOf(o);
        const std::vector<std::int32_t>& devices = setup.devices();
        // Over several boards the trigger names its board; it must be one
        // of those read (the one board present is checked once found).
        if (devices.size() > 1 && !triggered->device) {
            cx.message("--trigger over several boards needs --trigger-device INDEX, one of " +
                       DeviceListText(devices));
            return ExitUsage;
        }
        if (triggered->device && devices.front() != DeviceIndexOnly &&
            std::find(devices.begin(), devices.end(), *triggered->device) == devices.end()) {
            cx.message("--trigger-device " + std::to_string(*triggered->device) +
                       " is not one of the boards read (" + DeviceListText(devices) + ")");
            return ExitUsage;
        }
    }
    if (auto status = setup.prepare(cx)) {
        return *status;
    }
    const std::vector<std::int32_t>& devices = setup.devices();
    const bool several = devices.size() > 1;
    if (triggered && triggered->device && devices.front() == DeviceIndexOnly) {
        const std::int32_t found = BoardIndexOf(setup.boards().front(), devices.front());
        if (found != *triggered->device) {
            cx.message("--trigger-device " + std::to_string(*triggered->device) +
                       " is not the board present (" + std::to_string(found) + ")");
            return setup.finish(cx, ExitUsage);
        }
    }
    acquire::RecordWriter writer(cx.format(), several, triggered && triggered->repeat);
    if (writer.format() == acquire::Format::Influx) {
        const std::string& measurement = o.measurement.empty() ? "vordaq" : o.measurement;
        for (std::size_t i = 0; i < devices.size(); ++i) {
            writer.setSeriesKey(
                devices[i],
                acquire::LineProtocolKey(measurement, BoardIndexOf(setup.boards()[i], devices[i]),
                                         setup.boards()[i].productId, o.label));
        }
    }

    if (triggered) {
        return setup.finish(cx, TriggeredRead(cx, setup, writer, *triggered));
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
