#include "env_setting.h"

#include "printable.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>
#include <string>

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

} // namespace vordaq
