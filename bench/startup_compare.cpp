// Starts the tool and the minimal Qt program in turn, many times, and compares
// their start-up to first paint (median wall time) and peak memory (median
// maximum resident set size):
//   startup_compare TOOL MINIMAL [RUNS]
// The minimal program's window gets the tool's window size, read from the
// tool's first run. Both inherit this program's environment.
#include "child_run.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using bench::median;

// Runs a program to its first paint, after which it exits.
bench::ChildRun run(const std::vector<std::string>& args,
                    bench::Output output = bench::Output::Discard) {
    return bench::runChild(args, output, "did not reach its first paint");
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s TOOL MINIMAL [RUNS]\n", argv[0]);
        return 2;
    }
    const int runs = argc > 3 ? std::max(1, std::atoi(argv[3])) : 21;
    // The first run warms the caches and reads the window size.
    const std::string sizeLine = run({argv[1]}, bench::Output::Capture).out;
    int width = 0;
    int height = 0;
    if (std::sscanf(sizeLine.c_str(), "size %dx%d", &width, &height) != 2) {
        std::fprintf(stderr, "the tool did not report its window size\n");
        return 2;
    }
    const std::vector<std::string> minimal = {argv[2], std::to_string(width),
                                              std::to_string(height)};
    run(minimal);

    std::vector<double> toolMs, minimalMs;
    std::vector<long> toolKb, minimalKb;
    for (int i = 0; i < runs; ++i) {
        const auto t = run({argv[1]});
        const auto m = run(minimal);
        toolMs.push_back(t.wallMs);
        toolKb.push_back(t.maxRssKb);
        minimalMs.push_back(m.wallMs);
        minimalKb.push_back(m.maxRssKb);
    }
    const double tMs = median(toolMs), mMs = median(minimalMs);
    const long tKb = median(toolKb), mKb = median(minimalKb);
    std::printf("window %dx%d, %d runs each, medians\n", width, height, runs);
    std::printf("start-up to first paint: tool %.1f ms, minimal Qt program %.1f ms, ratio %.2f\n",
                tMs, mMs, tMs / mMs);
    std::printf("peak memory (max RSS):   tool %.1f MiB, minimal Qt program %.1f MiB, ratio %.2f\n",
                static_cast<double>(tKb) / 1024, static_cast<double>(mKb) / 1024,
                static_cast<double>(tKb) / static_cast<double>(mKb));
    return 0;
}
