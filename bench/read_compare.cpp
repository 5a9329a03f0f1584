// `vordaq read --count N --format csv` to /dev/null against the floor, the
// same number of bare R-AD reads (read_floor), alternating RUNS runs of each:
//   read_compare VORDAQ READ_FLOOR [N] [RUNS]
// Both are whole processes on the simulated board (this program sets
// VORDAQ_BACKEND=sim); the figures are medians of the wall time and of the
// processor time (user + system), which moves less on a shared machine.
#include "child_run.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using bench::median;

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s VORDAQ READ_FLOOR [N] [RUNS]\n", argv[0]);
        return 2;
    }
    const std::string n = argc > 3 ? argv[3] : "100000";
    const int runs = argc > 4 ? std::atoi(argv[4]) : 11;
    setenv("VORDAQ_BACKEND", "sim", 1);
    std::vector<double> cliWall, cliCpu, floorWall, floorCpu;
    for (int i = 0; i < runs; ++i) {
        const auto c = bench::runChild({argv[1], "read", "--count", n, "--format", "csv"},
                                       bench::Output::Discard);
        const auto f = bench::runChild({argv[2], n}, bench::Output::Discard);
        cliWall.push_back(c.wallMs);
        cliCpu.push_back(c.cpuMs);
        floorWall.push_back(f.wallMs);
        floorCpu.push_back(f.cpuMs);
    }
    const double cw = median(cliWall), fw = median(floorWall);
    const double cc = median(cliCpu), fc = median(floorCpu);
    std::printf("vordaq read --count %s --format csv > /dev/null: wall %.1f ms, cpu %.1f ms\n",
                n.c_str(), cw, cc);
    std::printf("floor, %s bare R-AD reads:                       wall %.1f ms, cpu %.1f ms\n",
                n.c_str(), fw, fc);
    std::printf("ratio: wall %.2f, cpu %.2f (at most 3)\n", cw / fw, cc / fc);
    return 0;
}
