// The pacing's waiting at 10 kHz on the simulated board: the share of slots
// skipped and the processor time used, for a fixed duration, by the
// command-line client (`vordaq read --rate RATE --duration SECONDS`, a child
// process: the JSON lines it writes to a file against the slots of the duration, its user + system
// time from wait4) and by the monitor's acquisition (in this process: its
// counts of taken and skipped slots, the process's user + system time from
// getrusage, the batches taken every 16 ms as the window takes them):
//   pacing_bench VORDAQ [SECONDS] [RUNS] [RATE]
#include "acquisition.h"
#include "child_run.h"
#include "options.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace {

double CpuMs(const rusage& u) {
    return bench::milliseconds(u.ru_utime) + bench::milliseconds(u.ru_stime);
}

// The one-minute load average, which these figures depend on.
std::string LoadAverage() {
    std::ifstream file("/proc/loadavg");
    std::string first;
    file >> first;
    return first.empty() ? "unknown" : first;
}

struct Figures {
    std::vector<double> skippedPercent;
    std::vector<double> cpuPercent;
};

void Print(const char* what, const Figures& f, int runs) {
    std::printf("%s: %.3f %% of slots skipped (worst %.3f %%), %.1f %% of a core (median of %d)\n",
                what, bench::median(f.skippedPercent),
                *std::max_element(f.skippedPercent.begin(), f.skippedPercent.end()),
                bench::median(f.cpuPercent), runs);
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s VORDAQ [SECONDS] [RUNS] [RATE]\n", argv[0]);
        return 2;
    }
    const double seconds = argc > 2 ? std::atof(argv[2]) : 10.0;
    const int runs = argc > 3 ? std::atoi(argv[3]) : 3;
    const int rate = argc > 4 ? std::atoi(argv[4]) : monitor::RateMax;
    setenv("VORDAQ_BACKEND", "sim", 1);
    using clock = std::chrono::steady_clock;
    const double slotCount = seconds * rate;

    char out[] = "/tmp/pacing_bench.XXXXXX";
    const int fd = mkstemp(out);
    if (fd < 0) {
        std::perror("mkstemp");
        return 2;
    }
    close(fd);
    const std::string loadBefore = LoadAverage();
    Figures client, acquisition;
    for (int run = 0; run < runs; ++run) {
        // The client, its lines to a file (counted afterwards).
        char duration[32];
        std::snprintf(duration, sizeof duration, "%g", seconds);
        const auto c = bench::runChild({argv[1], "read", "--rate", std::to_string(rate),
                                        "--duration", duration, "--format", "json", "-o", out},
                                       bench::Output::Discard, "vordaq read failed");
        std::ifstream written(out);
        const auto lines =
            static_cast<double>(std::count(std::istreambuf_iterator<char>(written), {}, '\n'));
        client.skippedPercent.push_back(100.0 * (slotCount - lines) / slotCount);
        client.cpuPercent.push_back(100.0 * c.cpuMs / c.wallMs);

        monitor::Acquisition a;
        monitor::Acquisition::Batch batch;
        rusage before{};
        getrusage(RUSAGE_SELF, &before);
        const auto start = clock::now();
        a.start(0, rate);
        const auto end = start + std::chrono::duration<double>(seconds);
        while (clock::now() < end) {
            std::this_thread::sleep_for(std::chrono::milliseconds(16));
            a.take(batch);
            if (batch.failure) {
                std::fprintf(stderr, "%s\n", monitor::FailureText(*batch.failure).c_str());
                return 2;
            }
        }
        a.stop();
        a.take(batch);
        rusage after{};
        getrusage(RUSAGE_SELF, &after);
        const double wallMs =
            std::chrono::duration<double, std::milli>(clock::now() - start).count();
        acquisition.skippedPercent.push_back(100.0 * static_cast<double>(batch.skipped) /
                                             static_cast<double>(batch.skipped + batch.taken));
        acquisition.cpuPercent.push_back(100.0 * (CpuMs(after) - CpuMs(before)) / wallMs);
    }
    char what[160];
    std::snprintf(what, sizeof what, "vordaq read --rate %d --duration %g", rate, seconds);
    Print(what, client, runs);
    std::snprintf(what, sizeof what, "monitor's acquisition at %d Hz for %g s", rate, seconds);
    Print(what, acquisition, runs);
    std::printf("load average %s before, %s after (on %ld processors)\n", loadBefore.c_str(),
                LoadAverage().c_str(), sysconf(_SC_NPROCESSORS_ONLN));
    std::remove(out);
    return 0;
}
