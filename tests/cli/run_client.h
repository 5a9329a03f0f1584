// Runs the client in the test's own process, against the scripted test
// double: its stdout and stderr go to memory files and come back as text.
#pragma once

#include "cli.h"

#include <string>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

namespace clitest {

struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
};

// The whole of a memory file, which is then closed.
inline std::string readAll(int fd) {
    std::string text;
    lseek(fd, 0, SEEK_SET);
    char buffer[4096];
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) {
        text.append(buffer, static_cast<std::size_t>(n));
    }
    close(fd);
    return text;
}

// Runs the program with these arguments (the program's name is added).
inline Outcome run(std::vector<std::string> args) {
    args.insert(args.begin(), "vordaq");
    std::vector<const char*> argv;
    for (const std::string& a : args) {
        argv.push_back(a.c_str());
    }
    argv.push_back(nullptr);
    const int out = memfd_create("out", 0);
    const int err = memfd_create("err", 0);
    Outcome o;
    o.status = vcli::Run(static_cast<int>(args.size()), argv.data(), {out, err});
    o.out = readAll(out);
    o.err = readAll(err);
    return o;
}

// The pieces of text between separators (lines, fields), the last one
// included even when empty.
inline std::vector<std::string> split(const std::string& text, const std::string& separator) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (std::size_t at; (at = text.find(separator, start)) != std::string::npos;) {
        parts.push_back(text.substr(start, at - start));
        start = at + separator.size();
    }
    parts.push_back(text.substr(start));
    return parts;
}

} // namespace clitest
