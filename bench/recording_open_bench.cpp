// Opening a recording: a 10-minute 1 kHz csv (600 000 rows, written once by
// RecordWriter as the client writes it) parsed by acquire::RecordingParser,
// and opened whole by the monitor's loader (parse, chunks and levels),
// against pandas' read_csv of the same file (Debian's /usr/bin/python3); each
// the best of a few runs. Then a 1-hour recording (3.6 M rows) in storage:
// its bytes per row, and a zoomed-out draw's extremes over 1000 columns.
//   recording_open_bench [FOLDER]   (default: a folder under /tmp, removed)
#include "record.h"
#include "recording.h"
#include "recording_file.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Seconds of wall time since start. The clock is steady, so a change of the system time during a
// run can't distort a figure.
double Since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Makes row i of a 1 kHz recording from i alone: row 2500 has elapsed 2.5 s. The csv and the
// in-memory hour further down both come from here, so their first 600 000 rows carry the same
// counts.
acquire::Record RecordOf(std::size_t i) {
    acquire::Record r;
    // A fixed start instead of the current time gives the same rows on each run.
    r.time = std::chrono::system_clock::time_point(std::chrono::seconds(1'799'000'000)) +
             std::chrono::microseconds(i * 1000);
    r.elapsed = std::chrono::microseconds(i * 1000);
    for (std::size_t ch = 0; ch < r.counts.size(); ++ch) {
        // A slow wave per channel with a little noise, as a board gives.
        r.counts[ch] = static_cast<std::uint16_t>(20000 + ch * 1500 + (i / 7 + ch * 13) % 400 +
                                                  (i * 2654435761u >> 28));
    }
    return r;
}

// Writes one row at a time, so no list of rows builds up in memory. The stream closes on return,
// before main asks for the file's size.
void WriteCsv(const std::string& path, std::size_t rows) {
    acquire::RecordWriter writer(acquire::Format::Csv, false);
    std::ofstream out(path, std::ios::binary);
    out << writer.header();
    for (std::size_t i = 0; i < rows; ++i) {
        out << writer.line(RecordOf(i));
    }
}

// The time covers opening, reading and parsing. A parse error is printed, but the time is still
// returned, and rows then holds whatever count the parser reached.
double ParseOnce(const std::string& path, std::size_t& rows) {
    const auto start = Clock::now();
    std::FILE* f = std::fopen(path.c_str(), "rb");
    std::vector<char> buffer(1 << 20);
    acquire::RecordingParser parser("bench.csv");
    std::vector<acquire::RecordingRow> out;
    out.reserve(8192);
    std::size_t n = 0;
    // Blocks of 1 MiB end wherever they fall, often in the middle of a row, so a row's text can
    // arrive over two calls of feed.
    while ((n = std::fread(buffer.data(), 1, buffer.size(), f)) > 0) {
        // Drops the last block's rows but keeps the capacity, so later blocks seldom need a new
        // allocation.
        out.clear();
        parser.feed({buffer.data(), n}, out);
    }
    std::fclose(f);
    parser.finish(out);
    rows = parser.rows();
    if (parser.failed()) {
        std::fprintf(stderr, "%s\n", parser.error().c_str());
    }
    return Since(start);
}

// worstPoll: the longest the taking thread (the window's) spent in one poll.
double OpenOnce(const std::string& path, std::size_t& rows, std::size_t& bytes, double& worstPoll) {
    // Started before the loader is constructed, so its set-up counts as part of opening.
    const auto start = Clock::now();
    monitor::OpenedRecording opened(path, "bench.csv", monitor::RecordingLoader::Follow::Never);
    while (true) {
        const auto pollStart = Clock::now();
        opened.poll();
        // Only the poll is timed here, not the sleep. The caller's variable is never reset, so it
        // ends as the longest poll of all the runs.
        worstPoll = std::max(worstPoll, Since(pollStart));
        if (opened.state().done) {
            // Takes anything that arrived between the poll above and the check for done, before
            // the rows are counted. This last poll isn't included in worstPoll.
            opened.poll();
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const double seconds = Since(start);
    rows = opened.trace(0) ? opened.trace(0)->size() : 0;
    bytes = opened.bytes();
    return seconds;
}

// Python takes the time itself, around read_csv alone, so starting the interpreter and importing
// pandas don't count. Returns -1 if no result came back.
double PandasOnce(const std::string& path) {
    const std::string command = "/usr/bin/python3 -c 'import sys, time, pandas\n"
                                "t = time.perf_counter()\n"
                                "d = pandas.read_csv(sys.argv[1], comment=\"#\")\n"
                                "print(time.perf_counter() - t, len(d))' " +
                                path;
    std::FILE* p = ::popen(command.c_str(), "r");
    double seconds = -1;
    long rows = 0;
    // Without python3 or pandas the shell still starts but prints no figures, so the failure shows
    // up here as fewer than two values read.
    if (p == nullptr || std::fscanf(p, "%lf %ld", &seconds, &rows) != 2) {
        seconds = -1;
    }
    if (p) {
        ::pclose(p);
    }
    return seconds;
}

} // namespace

int main(int argc, char** argv) {
    // Without an argument the folder is the program's own, named by process id so that two runs at
    // once don't share a file.
    const bool own = argc < 2;
    const std::filesystem::path dir =
        own ? std::filesystem::temp_directory_path() /
                  ("recording_open_bench." + std::to_string(::getpid()))
            : std::filesystem::path(argv[1]);
    std::filesystem::create_directories(dir);
    const std::string path = (dir / "ten_minutes.csv").string();
    const std::size_t rows = 600'000;
    WriteCsv(path, rows);
    std::printf("file: %zu rows, %.1f MB\n", rows,
                static_cast<double>(std::filesystem::file_size(path)) / 1e6);

    const int runs = 3;
    double parse = 1e9, open = 1e9, pandas = 1e9;
    std::size_t parsed = 0, opened = 0, bytes = 0;
    double worstPoll = 0;
    // The three readers take turns within each run, so a slow spell of the machine is less likely
    // to fall on just one of them.
    for (int i = 0; i < runs; ++i) {
        parse = std::min(parse, ParseOnce(path, parsed));
        open = std::min(open, OpenOnce(path, opened, bytes, worstPoll));
        const double p = PandasOnce(path);
        // A failed run's -1 would win the minimum, so it is left out; pandas then stays at 1e9,
        // which is tested below.
        if (p >= 0) {
            pandas = std::min(pandas, p);
        }
    }
    std::printf("RecordingParser:           %.3f s (%zu rows)\n", parse, parsed);
    std::printf("monitor's loader (levels): %.3f s (%zu rows, %.1f bytes per row; the taking "
                "thread's longest poll %.3f ms)\n",
                open, opened,
                static_cast<double>(bytes) / static_cast<double>(std::max<std::size_t>(opened, 1)),
                worstPoll * 1e3);
    if (pandas < 1e9) {
        std::printf("pandas.read_csv:           %.3f s\n", pandas);
        std::printf("parser / pandas: %.2fx; loader / pandas: %.2fx\n", parse / pandas,
                    open / pandas);
    } else {
        std::printf("pandas.read_csv: not run (no /usr/bin/python3 with pandas)\n");
    }

    // An hour at 1 kHz in storage, drawn zoomed out: 1000 columns' extremes.
    monitor::RecordingTrace hour(0);
    const std::size_t hourRows = 3'600'000;
    // Fills the trace chunk by chunk in ascending time; the last chunk is shorter when the rows
    // don't divide evenly.
    for (std::size_t first = 0; first < hourRows; first += monitor::RecordingLoader::ChunkRows) {
        const std::size_t n = std::min(monitor::RecordingLoader::ChunkRows, hourRows - first);
        std::vector<double> seconds(n);
        std::vector<monitor::Counts> counts(n);
        for (std::size_t i = 0; i < n; ++i) {
            seconds[i] = static_cast<double>(first + i) / 1000.0;
            counts[i] = RecordOf(first + i).counts;
        }
        hour.append(
            std::make_shared<const monitor::RecordingChunk>(std::move(seconds), std::move(counts)));
    }
    const int columns = 1000;
    const int draws = 20;
    monitor::Counts low{}, high{};
    unsigned sink = 0;
    const auto start = Clock::now();
    for (int d = 0; d < draws; ++d) {
        for (int c = 0; c < columns; ++c) {
            // Each column spans 3.6 s and ends where the next begins: column 1 runs from 3.6 s to
            // 7.2 s, rows 3600 to 7199.
            const std::size_t a = hour.lowerBound(3600.0 * c / columns);
            const std::size_t b = hour.lowerBound(3600.0 * (c + 1) / columns);
            if (a < b) {
                hour.extremes(a, b, low, high);
                sink += low[0] + high[15];
            }
        }
    }
    const double draw = Since(start) / draws;
    monitor::TraceSource& plain = hour;
    const auto scanStart = Clock::now();
    for (int c = 0; c < columns; ++c) {
        const std::size_t a = hourRows * c / columns;
        const std::size_t b = hourRows * (c + 1) / columns;
        // Naming the base class bypasses the override, so this runs TraceSource's own version on
        // the same data.
        plain.TraceSource::extremes(a, b, low, high);
        sink += low[0];
    }
    const double scan = Since(scanStart);
    std::printf("1 hour at 1 kHz: %.1f bytes per row; a zoomed-out draw's extremes (%d columns): "
                "%.3f ms with the levels, %.1f ms visiting every row (%u)\n",
                static_cast<double>(hour.bytes()) / static_cast<double>(hourRows), columns,
                draw * 1e3, scan * 1e3, sink % 10);
    // A folder given by the caller is kept, with the csv in it.
    if (own) {
        std::filesystem::remove_all(dir);
    }
    return 0;
}
