// The peak memory (maximum resident set) of `vordaq read` to /dev/null for
// a short and a long run, in each format, with one board and with three read
// at each tick: a run's memory must not grow with its length.
//   read_memory VORDAQ [SHORT] [LONG]
// On the simulated board (this program sets VORDAQ_BACKEND=sim and, for
// three boards, VORDAQ_SIM_BOARDS).
#include "child_run.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s VORDAQ [SHORT] [LONG]\n", argv[0]);
        return 2;
    }
    const std::string shortRun = argc > 2 ? argv[2] : "1000";
    const std::string longRun = argc > 3 ? argv[3] : "1000000";
    setenv("VORDAQ_BACKEND", "sim", 1);
    setenv("VORDAQ_SIM_BOARDS", "0:8040:cal:Zero;1:8041:cal:One;2:8042:cal:Two", 1);
    for (const char* devices : {"1", "0,1,2"}) {
        for (const char* format : {"text", "csv", "json"}) {
            long kb[2] = {0, 0};
            int i = 0;
            for (const std::string& n : {shortRun, longRun}) {
                kb[i++] = bench::runChild({argv[1], "read", "--device", devices, "--count", n,
                                           "--format", format},
                                          bench::Output::Discard)
                              .maxRssKb;
            }
            std::printf("--device %-5s --format %-4s: peak %.1f MiB for %s snapshots, %.1f MiB "
                        "for %s (ratio %.2f)\n",
                        devices, format, static_cast<double>(kb[0]) / 1024, shortRun.c_str(),
                        static_cast<double>(kb[1]) / 1024, longRun.c_str(),
                        static_cast<double>(kb[1]) / static_cast<double>(kb[0]));
        }
    }
    return 0;
}
