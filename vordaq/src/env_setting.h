// Reading the library's settings from the environment. A host may change
// them at run time: each setting is read when it is used or, for the ones
// that pick the boards, when the boards are scanned. A bad value is reported
// on stderr once per distinct value and then ignored.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vordaq {

// Prints "vordaq: MESSAGE" on stderr the first time it is given this key.
// Text from outside (a setting's value) goes into MESSAGE through
// board::Printable, so that it shows control bytes escaped and is cut short.
void reportOnce(const std::string& key, const std::string& message);

// Prints "vordaq: VARIABLE="value" is not valid; using FALLBACK" the first
// time this variable holds this value, the value shown by board::Printable.
void warnOnce(const char* variable, std::string_view value, const char* fallback);

// A whole number of milliseconds from minimum to 600000 (ten minutes). Unset
// gives the fallback silently; anything else out of range warns and gives it.
std::chrono::milliseconds millisecondsSetting(const char* variable, long minimum, long fallback);

// One environment variable, read when it may have changed. Telling whether
// it may have changed costs a few loads: no lock, no allocation, no scan of
// the environment. It compares where the variable sat in the environment at
// the last read with where the environment stands now; setenv, unsetenv and
// putenv of a new string all leave a mark there. (A string given to putenv
// and then changed in place is not seen.) The answer may be "changed" when
// another variable was removed; it is never "unchanged" after a change.
class EnvironmentWatch {
public:
    explicit EnvironmentWatch(const char* variable) : variable_(variable) {}
    EnvironmentWatch(const EnvironmentWatch&) = delete;
    EnvironmentWatch& operator=(const EnvironmentWatch&) = delete;

    // True before the first read and whenever the variable may have changed.
    // Safe from any thread, while another reads.
    bool mayHaveChanged() const noexcept;
    // The variable's value now (nullopt: unset). Until done() the watch
    // answers "may have changed", so whoever finds it unchanged afterwards
    // also finds what the caller did with the value in between (published
    // the boards it names). Callers serialise read() and done().
    std::optional<std::string> read();
    // Makes the last read the one that later changes are measured against.
    void done() noexcept;

private:
    const char* const variable_;
    // A sequence lock over the mark below: odd from read() to done(), 0
    // before the first read. Checks only load, so they never contend.
    std::atomic<unsigned> sequence_{0};
    std::atomic<char**> environment_{nullptr}; // the array environ pointed to
    std::atomic<std::size_t> position_{0};     // the variable's entry, or the terminator
    std::atomic<char*> entry_{nullptr};        // that entry (null: the terminator)
};

} // namespace vordaq
