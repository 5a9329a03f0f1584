// Starts the tool and the minimal Qt program in turn, many times, and compares
// their start-up to first paint (median wall time) and peak memory (median
// maximum resident set size):
//   startup_compare TOOL MINIMAL [RUNS]
// The minimal program's window gets the tool's window size, read from the
// tool's first run. Both inherit this program's environment.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct Sample {
    double ms = 0;
    long rssKb = 0;
};

// Runs argv to its end; its standard output goes to out.
Sample run(const std::vector<std::string>& args, std::string* out = nullptr) {
    int pipeFds[2];
    if (pipe(pipeFds) != 0) {
        std::perror("pipe");
        std::exit(2);
    }
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(pipeFds[1], STDOUT_FILENO);
        close(pipeFds[0]);
        close(pipeFds[1]);
        std::vector<char*> argv;
        for (const std::string& a : args) {
            argv.push_back(const_cast<char*>(a.c_str()));
        }
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        std::perror(argv[0]);
        _exit(127);
    }
    close(pipeFds[1]);
    std::string text;
    char buffer[256];
    for (ssize_t n; (n = read(pipeFds[0], buffer, sizeof buffer)) > 0;) {
        text.append(buffer, static_cast<std::size_t>(n));
    }
    close(pipeFds[0]);
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    const auto end = std::chrono::steady_clock::now();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "%s did not reach its first paint (status %d)\n", args[0].c_str(),
                     status);
        std::exit(2);
    }
    if (out != nullptr) {
        *out = text;
    }
    return {std::chrono::duration<double, std::milli>(end - start).count(), usage.ru_maxrss};
}

template <class T> T median(std::vector<T> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s TOOL MINIMAL [RUNS]\n", argv[0]);
        return 2;
    }
    const int runs = argc > 3 ? std::max(1, std::atoi(argv[3])) : 21;
    std::string sizeLine;
    run({argv[1]}, &sizeLine); // warms the caches and reads the window size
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
        const Sample t = run({argv[1]});
        const Sample m = run(minimal);
        toolMs.push_back(t.ms);
        toolKb.push_back(t.rssKb);
        minimalMs.push_back(m.ms);
        minimalKb.push_back(m.rssKb);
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
