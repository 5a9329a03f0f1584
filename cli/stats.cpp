// stats: the statistics of every channel over a run of snapshots taken as
// read takes them (the run is sampling.h's, the figures acquire/stats.h's),
// written once the run is over, or with --every once each window of time is:
// one row per channel, per board.
#include "stats.h"
#include "cli.h"
#include "commands.h"
#include "line_protocol.h"
#include "record.h"
#include "sampling.h"
#include "signals.h"

#include <algorithm>
#include <array>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vcli {

using namespace std::chrono;

namespace {

using acquire::ChannelStatistics;
using acquire::Statistic;
using acquire::StatisticInfo;
using acquire::Statistics;

// The figures of one board's run (or window).
struct BoardFigures {
    std::int32_t device = 0;
    std::uint32_t productId = 0;
    // The time of its last snapshot, which line protocol's lines carry.
    system_clock::time_point last{};
    std::array<ChannelStatistics, c2::ChannelCount> channels{};
};

// The bounds of a window of --every, in ISO 8601 UTC; none: the whole run.
struct WindowText {
    std::string start, end;
};

// One statistic of a channel as csv and json write it: the count as an
// integer, every other figure as the shortest text that reads back to the
// same double.
void AppendExact(std::string& line, const ChannelStatistics& s, Statistic statistic) {
    if (statistic == Statistic::Count) {
        AppendNumber(line, s.count);
    } else {
        AppendShortest(line, acquire::ValueOf(s, statistic));
    }
}

// The text table: the names over their units, the figures rounded for a
// person (acquire::RoundedText) and right-aligned under them, each column as
// wide as its widest cell, two spaces apart.
std::string TextTable(const std::vector<BoardFigures>& figures, bool withDevice) {
    std::vector<std::vector<std::string>> columns;
    const auto column = [&](std::string_view name, std::string_view unit) {
        columns.push_back({std::string(name), std::string(unit)});
        return columns.size() - 1;
    };
    const std::size_t deviceColumn = withDevice ? column("device", "") : 0;
    const std::size_t channelColumn = column("channel", "");
    const std::size_t firstStatistic = columns.size();
    for (const StatisticInfo& info : Statistics) {
        column(info.name, info.unit);
    }
    for (const BoardFigures& board : figures) {
        for (std::size_t c = 0; c < board.channels.size(); ++c) {
            if (withDevice) {
                columns[deviceColumn].push_back(std::to_string(board.device));
            }
            columns[channelColumn].push_back(std::to_string(c));
            for (std::size_t i = 0; i < Statistics.size(); ++i) {
                columns[firstStatistic + i].push_back(
                    acquire::RoundedText(board.channels[c], Statistics[i].statistic));
            }
        }
    }
    std::vector<std::size_t> widths;
    for (const auto& cells : columns) {
        std::size_t width = 0;
        for (const std::string& cell : cells) {
            width = std::max(width, cell.size());
        }
        widths.push_back(width);
    }
    std::string text;
    const std::size_t rows = columns.front().size();
    for (std::size_t row = 0; row < rows; ++row) {
        std::string line;
        for (std::size_t i = 0; i < columns.size(); ++i) {
            const std::string& cell = columns[i][row];
            line.append(i == 0 ? 0 : 2, ' ');
            line.append(widths[i] - cell.size(), ' ');
            line += cell;
        }
        // The units line has nothing under the first columns.
        const std::size_t end = line.find_last_not_of(' ');
        line.resize(end == std::string::npos ? 0 : end + 1);
        text += line;
        text += '\n';
    }
    return text;
}

// A window's rows start with its bounds; the header row is written once.
std::string CsvTable(const std::vector<BoardFigures>& figures, bool withDevice,
                     const std::optional<WindowText>& window, bool withHeader) {
    std::string text;
    if (withHeader) {
        text = window ? "window_start,window_end," : "";
        text += withDevice ? "device,channel" : "channel";
        for (const StatisticInfo& info : Statistics) {
            text += ',';
            text += info.name;
        }
        text += "\r\n";
    }
    for (const BoardFigures& board : figures) {
        for (std::size_t c = 0; c < board.channels.size(); ++c) {
            if (window) {
                text += window->start;
                text += ',';
                text += window->end;
                text += ',';
            }
            if (withDevice) {
                AppendNumber(text, static_cast<std::uint64_t>(board.device));
                text += ',';
            }
            AppendNumber(text, c);
            for (const StatisticInfo& info : Statistics) {
                text += ',';
                AppendExact(text, board.channels[c], info.statistic);
            }
            text += "\r\n";
        }
    }
    return text;
}

// One object per channel per line; the keys are the table's own names, so
// they need no escaping, and every figure is finite.
std::string JsonTable(const std::vector<BoardFigures>& figures, bool withDevice,
                      const std::optional<WindowText>& window) {
    std::string text;
    for (const BoardFigures& board : figures) {
        for (std::size_t c = 0; c < board.channels.size(); ++c) {
            text += '{';
            if (window) {
                text += "\"window_start\":\"" + window->start + "\",\"window_end\":\"" +
                        window->end + "\",";
            }
            if (withDevice) {
                text += "\"device\":";
                AppendNumber(text, static_cast<std::uint64_t>(board.device));
                text += ',';
            }
            text += "\"channel\":";
            AppendNumber(text, c);
            for (const StatisticInfo& info : Statistics) {
                text += ",\"";
                text += info.name;
                text += "\":";
                AppendExact(text, board.channels[c], info.statistic);
            }
            text += "}\n";
        }
    }
    return text;
}

// Line protocol: one line per channel, per board, tagged with the channel,
// the statistics as fields (count an integer), at the last snapshot's time.
std::string InfluxTable(const std::vector<BoardFigures>& figures, std::string_view measurement,
                        std::string_view label) {
    std::string text;
    acquire::LineBuffer time;
    for (const BoardFigures& board : figures) {
        time.clear();
        acquire::AppendNanoseconds(time, board.last);
        for (std::size_t c = 0; c < board.channels.size(); ++c) {
            text += acquire::LineProtocolKey(measurement, board.device, board.productId, label,
                                             ",channel=" + std::to_string(c));
            char separator = ' ';
            for (const StatisticInfo& info : Statistics) {
                text += separator;
                separator = ',';
                text += info.name;
                text += '=';
                AppendExact(text, board.channels[c], info.statistic);
                if (info.statistic == Statistic::Count) {
                    text += 'i';
                }
            }
            text += ' ';
            text += time.view();
            text += '\n';
        }
    }
    return text;
}

} // namespace

int StatsCommand(Context& cx) {
    const Options& o = cx.options;
    RunSetup setup(cx);
    if (auto status = setup.prepare(cx)) {
        return *status;
    }
    const std::vector<std::int32_t>& devices = setup.devices();
    const bool several = devices.size() > 1;
    const system_clock::time_point started = system_clock::now();
    const std::string& measurement = o.measurement.empty() ? "vordaq_stats" : o.measurement;

    // The sums of the run, or of the window in progress (reset after each,
    // so that memory does not grow with the run).
    std::vector<acquire::RunStatistics> runs(devices.size());
    std::vector<system_clock::time_point> lastTimes(devices.size());
    bool written = false; // the --meta lines and the header went out
    // A table of the figures in the chosen format; header: the first.
    const auto table = [&](const std::vector<BoardFigures>& of,
                           const std::optional<WindowText>& window, bool header) {
        std::string text;
        switch (cx.format()) {
        case acquire::Format::Text:
            if (window) {
                text += header ? "window " : "\nwindow ";
                text += window->start + " to " + window->end + "\n";
            }
            text += TextTable(of, several);
            break;
        case acquire::Format::Csv:
            text += CsvTable(of, several, window, header);
            break;
        case acquire::Format::Json:
            text += JsonTable(of, several, window);
            break;
        case acquire::Format::Influx:
            text += InfluxTable(of, measurement, o.label);
            break;
        }
        return text;
    };
    const auto write = [&](const std::optional<WindowText>& window) -> std::optional<int> {
        std::vector<BoardFigures> figures(devices.size());
        for (std::size_t i = 0; i < devices.size(); ++i) {
            figures[i].device = BoardIndexOf(setup.boards()[i], devices[i]);
            figures[i].productId = setup.boards()[i].productId;
            figures[i].last = lastTimes[i];
            figures[i].channels = runs[i].summarize();
            runs[i].reset();
        }
        const bool header = !written;
        written = true;
        // Published: the meta object retained, and each board's rows on its
        // own topic (a table of its own when several boards were read).
        if (header && o.meta) {
            if (auto published = setup.publishMeta(cx, started)) {
                return published;
            }
        }
        if (several) {
            for (const BoardFigures& board : figures) {
                if (auto published = cx.publish(table({board}, window, header), board.device)) {
                    return published;
                }
            }
        } else if (auto published = cx.publish(table(figures, window, header), std::nullopt)) {
            return published;
        }
        std::string text =
            header && o.meta ? MetaLines(cx, setup.boards(), started) : std::string();
        text += table(figures, window, header);
        return cx.write(text);
    };

    // --every: window k holds the ticks from k * every to (k + 1) * every
    // after the first, on the steady clock; its bounds are written on the
    // system clock from the first snapshot's time. A window is written when
    // the first tick after it comes, or when the run is over; one without
    // snapshots (a long stall) is not written.
    const std::optional<nanoseconds> every = o.every;
    std::int64_t window = 0;
    bool inWindow = false;
    system_clock::time_point firstTime{};
    const auto bounds = [&](std::int64_t k, bool last) {
        const auto start = firstTime + duration_cast<system_clock::duration>(*every * k);
        auto end = start + duration_cast<system_clock::duration>(*every);
        if (last && o.duration) {
            // The last window ends with the run.
            end = std::min(end, firstTime + duration_cast<system_clock::duration>(*o.duration));
        }
        return WindowText{acquire::IsoTimestamp(start), acquire::IsoTimestamp(end)};
    };
    bool first = true;
    const int status = RunSnapshots(
        cx, devices, LimitsOf(o), setup.stopSignals(),
        [&](std::span<const acquire::Record> records) -> std::optional<int> {
            if (first) {
                first = false;
                firstTime = records.front().time;
                for (const acquire::Record& record : records) {
                    firstTime = std::min(firstTime, record.time);
                }
            }
            if (every) {
                // The tick's boards go to one window: the one of its earliest.
                microseconds elapsed = records.front().elapsed;
                for (const acquire::Record& record : records) {
                    elapsed = std::min(elapsed, record.elapsed);
                }
                std::int64_t k = duration_cast<nanoseconds>(elapsed) / *every;
                // A snapshot the run took before its duration may come back
                // after it: it belongs to the last window, never to one that
                // would start at the end of the run.
                if (o.duration) {
                    const std::int64_t last = (*o.duration - nanoseconds(1)) / *every;
                    k = std::min(k, last);
                }
                if (k != window) {
                    if (inWindow) {
                        if (auto put = write(bounds(window, false))) {
                            return put;
                        }
                    }
                    window = k;
                    inWindow = false;
                }
            }
            for (const acquire::Record& record : records) {
                const auto at = static_cast<std::size_t>(
                    std::find(devices.begin(), devices.end(), record.device) - devices.begin());
                runs[at].add(record.counts);
                lastTimes[at] = record.time;
            }
            inWindow = true;
            return std::nullopt;
        });
    // The figures of a run (or a window) cut short by a signal or a failure
    // are not those asked for: they are not written.
    if (status != ExitOk) {
        return setup.finish(cx, status);
    }
    // One that came after the last snapshot, before anything was written.
    if (const int signal = StopSignalNumber(); signal != 0) {
        return setup.finish(cx, 128 + signal);
    }
    if (every && !inWindow) {
        return setup.finish(cx, ExitOk);
    }
    if (auto put = write(every ? std::optional<WindowText>(bounds(window, true)) : std::nullopt)) {
        return setup.finish(cx, *put);
    }
    return setup.finish(cx, ExitOk);
}

} // namespace vcli
