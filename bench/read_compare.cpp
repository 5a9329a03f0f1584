// `vordaq read --count N --format csv` to /dev/null against the floor, the
// same number of bare R-AD reads (read_floor), alternating RUNS runs of each:
//   read_compare VORDAQ READ_FLOOR [N] [RUNS]
// Both are whole processes on the simulated board (this program sets
// VORDAQ_BACKEND=sim); the figures are medians of the wall time and of the
// processor time (user + system), which moves less on a shared machine.
#include <fcntl.h>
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
    double wallMs = 0;
    double cpuMs = 0;
};

double ms(const timeval& t) {
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3;
}

Sample run(const std::vector<std::string>& args) {
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        const int devNull = open("/dev/null", O_WRONLY);
        dup2(devNull, STDOUT_FILENO);
        std::vector<char*> argv;
        for (const std::string& a : args) {
            argv.push_back(const_cast<char*>(a.c_str()));
        }
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        std::perror(argv[0]);
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    const auto end = std::chrono::steady_clock::now();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "%s failed (status %d)\n", args[0].c_str(), status);
        std::exit(2);
    }
    return {std::chrono::duration<double, std::milli>(end - start).count(),
            ms(usage.ru_utime) + ms(usage.ru_stime)};
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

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
        const Sample c = run({argv[1], "read", "--count", n, "--format", "csv"});
        const Sample f = run({argv[2], n});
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
