// vordaq: the command-line client. Everything is in Run().
#include "cli.h"

#include <csignal>
#include <cstdio>

int main(int argc, char** argv) {
    const int status = vcli::Run(argc, argv);
    if (const int signal = vcli::EndingSignal(); signal != 0) {
        // Die of the signal that ended the run (the shell's $? is still 129,
        // 130 or 143), so that a script calling vordaq stops as well.
        std::fflush(nullptr);
        std::signal(signal, SIG_DFL);
        std::raise(signal);
    }
    return status;
}
