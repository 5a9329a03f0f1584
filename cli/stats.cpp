// stats: the statistics of every channel over a run of snapshots taken as
// read takes them (the run is sampling.h's, the figures acquire/stats.h's),
// written once the run is over: one row per channel, per board.
#include "stats.h"
#include "cli.h"
#include "commands.h"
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

// The figures of one board's run.
struct BoardFigures {
    std::int32_t device = 0;
    std::array<ChannelStatistics, c2::ChannelCount> channels{};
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

std::string CsvTable(const std::vector<BoardFigures>& figures, bool withDevice) {
    std::string text = withDevice ? "device,channel" : "channel";
    for (const StatisticInfo& info : Statistics) {
        text += ',';
        text += info.name;
    }
    text += "\r\n";
    for (const BoardFigures& board : figures) {
        for (std::size_t c = 0; c < board.channels.size(); ++c) {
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
std::string JsonTable(const std::vector<BoardFigures>& figures, bool withDevice) {
    std::string text;
    for (const BoardFigures& board : figures) {
        for (std::size_t c = 0; c < board.channels.size(); ++c) {
            text += '{';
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

    std::vector<acquire::RunStatistics> runs(devices.size());
    const int status = RunSnapshots(
        cx, devices, LimitsOf(o), setup.stopSignals(),
        [&](std::span<const acquire::Record> records) -> std::optional<int> {
            for (const acquire::Record& record : records) {
                const auto at =
                    std::find(devices.begin(), devices.end(), record.device) - devices.begin();
                runs[static_cast<std::size_t>(at)].add(record.counts);
            }
            return std::nullopt;
        });
    // The figures of a run cut short by a signal or a failure are not those
    // asked for: nothing is written.
    if (status != ExitOk) {
        return setup.finish(cx, status);
    }
    // One that came after the last snapshot, before anything was written.
    if (const int signal = StopSignalNumber(); signal != 0) {
        return setup.finish(cx, 128 + signal);
    }

    std::vector<BoardFigures> figures(devices.size());
    for (std::size_t i = 0; i < devices.size(); ++i) {
        figures[i].device = devices[i];
        figures[i].channels = runs[i].summarize();
    }
    const auto table = [&](const std::vector<BoardFigures>& of) {
        switch (cx.format()) {
        case acquire::Format::Text:
            return TextTable(of, several);
        case acquire::Format::Csv:
            return CsvTable(of, several);
        case acquire::Format::Json:
            break;
        }
        return JsonTable(of, several);
    };
    // Published: the meta object retained, and each board's rows on its own
    // topic (a table of its own when several boards were read).
    if (o.meta) {
        if (auto published = setup.publishMeta(cx, started)) {
            return setup.finish(cx, *published);
        }
    }
    if (several) {
        for (const BoardFigures& board : figures) {
            if (auto published = cx.publish(table({board}), board.device)) {
                return setup.finish(cx, *published);
            }
        }
    } else if (auto published = cx.publish(table(figures), std::nullopt)) {
        return setup.finish(cx, *published);
    }
    std::string text = o.meta ? MetaLines(cx, setup.boards(), started) : std::string();
    text += table(figures);
    if (auto written = cx.write(text)) {
        return setup.finish(cx, *written);
    }
    return setup.finish(cx, ExitOk);
}

} // namespace vcli
