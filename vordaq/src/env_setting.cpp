#include "env_setting.h"

#include "printable.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string>

#include <unistd.h>

namespace vordaq {

namespace {

constexpr long MaxMilliseconds = 600'000;

} // namespace

void reportOnce(const std::string& key, const std::string& message) {
    static std::mutex mutex;
    static std::set<std::string> reported;
    const std::lock_guard lock(mutex);
    if (reported.insert(key).second) {
        std::fprintf(stderr, "vordaq: %s\n", message.c_str());
    }
}

void warnOnce(const char* variable, std::string_view value, const char* fallback) {
    // Reported once per distinct value, shown escaped and cut short.
    const std::string key = std::string(variable) + '=' + std::string(value);
    reportOnce(key, std::string(variable) + "=\"" + board::Printable(value) +
                        "\" is not valid; using " + fallback);
}

std::chrono::milliseconds millisecondsSetting(const char* variable, long minimum, long fallback) {
    const char* value = std::getenv(variable);
    if (value == nullptr) {
        return std::chrono::milliseconds(fallback);
    }
    const std::string_view v(value);
    long ms = -1;
    const auto [ptr, ec] = std::from_chars(v.data(), v.data() + v.size(), ms);
    if (v.empty() || ec != std::errc{} || ptr != v.data() + v.size() || ms < minimum ||
        ms > MaxMilliseconds) {
        const std::string text = std::to_string(fallback) + " ms";
        warnOnce(variable, v, text.c_str());
        return std::chrono::milliseconds(fallback);
    }
    return std::chrono::milliseconds(ms);
}

// The sequence lock without fences (which ThreadSanitizer does not model):
// the mark's fields are loaded with acquire, so the second load of the
// sequence cannot move before them, and stored with release after the
// sequence turned odd, so a check that sees a new field sees the odd count.
bool EnvironmentWatch::mayHaveChanged() const noexcept {
    const unsigned before = sequence_.load(std::memory_order_acquire);
    if (before == 0 || (before & 1u) != 0) {
        return true;
    }
    char** const environment = environ;
    char** const marked = environment_.load(std::memory_order_acquire);
    const std::size_t position = position_.load(std::memory_order_acquire);
    char* const entry = entry_.load(std::memory_order_acquire);
    // A null environ (clearenv) holds no variable: unchanged while it stays null.
    const bool same = environment == marked &&
                      (environment == nullptr ? entry == nullptr : environment[position] == entry);
    return !same || sequence_.load(std::memory_order_relaxed) != before;
}

std::optional<std::string> EnvironmentWatch::read() {
    const std::size_t length = std::strlen(variable_);
    char** const environment = environ;
    std::size_t position = 0;
    char* entry = nullptr;
    if (environment != nullptr) {
        for (; environment[position] != nullptr; ++position) {
            const char* e = environment[position];
            if (std::strncmp(e, variable_, length) == 0 && e[length] == '=') {
                entry = environment[position];
                break;
            }
        }
    }
    const unsigned sequence = sequence_.load(std::memory_order_relaxed);
    if ((sequence & 1u) == 0) {
        sequence_.store(sequence + 1, std::memory_order_relaxed);
    }
    environment_.store(environment, std::memory_order_release);
    position_.store(position, std::memory_order_release);
    entry_.store(entry, std::memory_order_release);
    if (entry == nullptr) {
        return std::nullopt;
    }
    return std::string(entry + length + 1);
}

void EnvironmentWatch::done() noexcept {
    const unsigned sequence = sequence_.load(std::memory_order_relaxed);
    if ((sequence & 1u) != 0) {
        sequence_.store(sequence + 1, std::memory_order_release);
    }
}

} // namespace vordaq
