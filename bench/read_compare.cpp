// `vordaq read --count N --interval 0 --format F` to /dev/null against the
// floor, the same number of bare R-AD reads (read_floor), in each format,
// alternating RUNS runs of each:
//   read_compare VORDAQ READ_FLOOR [N] [RUNS]
// Both are whole processes on the simulated board (this program sets
// VORDAQ_BACKEND=sim); the figures are medians of the wall time and of the
// processor time (user + system), which moves less on a shared machine.
#include "child_run.h"

#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>
#include <vector>

using bench::median;

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s VORDAQ READ_FLOOR [N] [RUNS]\n", argv[0]);
        return 2;
    }
    const std::string n = argc > 3 ? argv[3] : "1000000";
    const int runs = argc > 4 ? std::atoi(argv[4]) : 11;
    setenv("VORDAQ_BACKEND", "sim", 1);
    const char* formats[] = {"text", "csv", "json", "influx"};
    constexpr int Formats = static_cast<int>(std::size(formats));
    std::vector<double> cliWall[Formats], cliCpu[Formats], floorWall, floorCpu;
    for (int i = 0; i < runs; ++i) {
        for (int f = 0; f < Formats; ++f) {
            const auto c = bench::runChild(
                {argv[1], "read", "--count", n, "--interval", "0", "--format", formats[f]},
                bench::Output::Discard);
            cliWall[f].push_back(c.wallMs);
            cliCpu[f].push_back(c.cpuMs);
        }
        const auto fl = bench::runChild({argv[2], n}, bench::Output::Discard);
        floorWall.push_back(fl.wallMs);
        floorCpu.push_back(fl.cpuMs);
    }
    const double fw = median(floorWall), fc = median(floorCpu);
    std::printf("floor, %s bare R-AD reads: wall %.1f ms, cpu %.1f ms\n", n.c_str(), fw, fc);
    for (int f = 0; f < Formats; ++f) {
        const double cw = median(cliWall[f]), cc = median(cliCpu[f]);
        std::printf("vordaq read --count %s --interval 0 --format %-6s > /dev/null: wall %.1f ms, "
                    "cpu %.1f ms; ratio: wall %.2f, cpu %.2f (at most 2)\n",
                    n.c_str(), formats[f], cw, cc, cw / fw, cc / fc);
    }
    return 0;
}
