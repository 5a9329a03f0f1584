// `vordaq read --count N --format csv` to /dev/null against the floor, the
// same number of bare R-AD reads (read_floor), alternating RUNS runs of each:
//   read_compare VORDAQ READ_FLOOR [N] [RUNS]
// Both are whole processes on the simulated board (this program sets
// VORDAQ_BACKEND=sim); the figures are median wall times.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

double runMs(const std::vector<std::string>& args) {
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
    waitpid(pid, &status, 0);
    const auto end = std::chrono::steady_clock::now();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "%s failed (status %d)\n", args[0].c_str(), status);
        std::exit(2);
    }
    return std::chrono::duration<double, std::milli>(end - start).count();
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
    std::vector<double> cli, floor;
    for (int i = 0; i < runs; ++i) {
        cli.push_back(runMs({argv[1], "read", "--count", n, "--format", "csv"}));
        floor.push_back(runMs({argv[2], n}));
    }
    const double c = median(cli), f = median(floor);
    std::printf("vordaq read --count %s --format csv > /dev/null: %.1f ms\n", n.c_str(), c);
    std::printf("floor, %s bare R-AD reads:                       %.1f ms\n", n.c_str(), f);
    std::printf("ratio: %.2f (at most 3)\n", c / f);
    return 0;
}
