// Snapshots per second the monitor's acquisition sustains at a rate (by
// default its highest, 10 000 Hz) on the simulated board, batches taken every 16 ms as the
// window takes them, against `vordaq read --interval 0` (as fast as the
// board answers, csv to /dev/null) on the same board:
//   monitor_throughput VORDAQ [SECONDS] [RUNS] [RATE]
#include "acquisition.h"
#include "child_run.h"
#include "options.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

// Each run measures both sides one after the other: first an in-process acquisition polled until a
// deadline, then a child process reading a fixed number of snapshots. Both yield a rate in
// snapshots per second, collected per run and reduced to medians at the end. A wrong call, an
// acquisition failure seen while polling or a failing child ends the program with status 2.
int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s VORDAQ [SECONDS] [RUNS] [RATE]\n", argv[0]);
        return 2;
    }
    const double seconds = argc > 2 ? std::atof(argv[2]) : 3.0;
    const int runs = argc > 3 ? std::atoi(argv[3]) : 5;
    const int rate = argc > 4 ? std::atoi(argv[4]) : monitor::RateMax;
    // Set before anything opens the board; the child started later inherits it.
    setenv("VORDAQ_BACKEND", "sim", 1);
    using clock = std::chrono::steady_clock;

    std::vector<double> monitorRates, skippedShares, clientRates;
    for (int run = 0; run < runs; ++run) {
        monitor::Acquisition acquisition;
        monitor::Acquisition::Batch batch;
        std::uint64_t received = 0;
        acquisition.start(0, rate);
        const auto start = clock::now();
        // Keeps fractional seconds, so 0.5 works.
        const auto end = start + std::chrono::duration<double>(seconds);
        while (clock::now() < end) {
            std::this_thread::sleep_for(std::chrono::milliseconds(16));
            acquisition.take(batch);
            received += batch.snapshots.size();
            if (batch.failure) {
                std::fprintf(stderr, "%s\n", monitor::FailureText(*batch.failure).c_str());
                return 2;
            }
        }
        // Stopping first lets the last take collect what arrived since the previous one, and keeps
        // the acquisition from competing with the child below.
        acquisition.stop();
        acquisition.take(batch);
        received += batch.snapshots.size();
        // Measured, not assumed to equal the requested seconds: the last sleep can pass the
        // deadline.
        const double elapsed = std::chrono::duration<double>(clock::now() - start).count();
        monitorRates.push_back(static_cast<double>(received) / elapsed);
        // 100 skipped and 29 900 received give 100 / 30 000, printed as 0.33 %.
        skippedShares.push_back(static_cast<double>(batch.skipped) /
                                static_cast<double>(batch.skipped + received));

        const std::uint64_t count = 200'000;
        const auto c = bench::runChild({argv[1], "read", "--interval", "0", "--count",
                                        std::to_string(count), "--format", "csv"},
                                       bench::Output::Discard, "vordaq read failed");
        // Wall time includes process start-up, which the large count dilutes; 4000 ms would give
        // 50 000 per second.
        clientRates.push_back(static_cast<double>(count) / (c.wallMs / 1000.0));
    }
    // With an even number of runs, median takes the upper of the two middle values.
    std::printf("monitor at %d Hz, %.1f s runs: %.0f snapshots/s sustained, %.2f %% of slots "
                "skipped (median of %d)\n",
                rate, seconds, bench::median(monitorRates), 100 * bench::median(skippedShares),
                runs);
    std::printf("vordaq read --interval 0 --count 200000 --format csv > /dev/null: %.0f "
                "snapshots/s (median of %d)\n",
                bench::median(clientRates), runs);
    return 0;
}
