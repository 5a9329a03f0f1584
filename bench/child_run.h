// Runs a program as a child process and measures it, for the benchmarks that
// compare whole programs: wall time from fork to exit, processor time (user +
// system) and peak memory (maximum resident set) from wait4.
#pragma once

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

namespace bench {

struct ChildRun {
    double wallMs = 0;
    double cpuMs = 0;
    long maxRssKb = 0;
    std::string out; // standard output, when asked for
};

enum class Output { Discard, Capture };

inline double milliseconds(const timeval& t) {
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3;
}

// Runs args[0] with args to its end. A child that fails ends the benchmark
// (exit status 2), saying what it did not do.
inline ChildRun runChild(const std::vector<std::string>& args, Output output,
                         const char* failure = "failed") {
    int pipeFds[2] = {-1, -1};
    if (output == Output::Capture && pipe(pipeFds) != 0) {
        std::perror("pipe");
        std::exit(2);
    }
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        const int to = output == Output::Capture ? pipeFds[1] : open("/dev/null", O_WRONLY);
        dup2(to, STDOUT_FILENO);
        if (output == Output::Capture) {
            close(pipeFds[0]);
            close(pipeFds[1]);
        }
        std::vector<char*> argv;
        for (const std::string& a : args) {
            argv.push_back(const_cast<char*>(a.c_str()));
        }
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        std::perror(argv[0]);
        _exit(127);
    }
    ChildRun result;
    if (output == Output::Capture) {
        close(pipeFds[1]);
        char buffer[256];
        for (ssize_t n; (n = read(pipeFds[0], buffer, sizeof buffer)) > 0;) {
            result.out.append(buffer, static_cast<std::size_t>(n));
        }
        close(pipeFds[0]);
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    const auto end = std::chrono::steady_clock::now();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "%s %s (status %d)\n", args[0].c_str(), failure, status);
        std::exit(2);
    }
    result.wallMs = std::chrono::duration<double, std::milli>(end - start).count();
    result.cpuMs = milliseconds(usage.ru_utime) + milliseconds(usage.ru_stime);
    result.maxRssKb = usage.ru_maxrss;
    return result;
}

template <class T> T median(std::vector<T> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace bench
