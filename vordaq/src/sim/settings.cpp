#include "settings.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

namespace vordaq::sim {

namespace {

constexpr long MaxMilliseconds = 600'000;

// Reports a bad setting once per distinct value, not on every call.
void warnOnce(const char* variable, std::string_view value, const char* fallback) {
    static std::mutex mutex;
    static std::set<std::string> reported;
    const std::lock_guard lock(mutex);
    std::string key = std::string(variable) + '=' + std::string(value);
    if (reported.insert(key).second) {
        std::fprintf(stderr, "vordaq: %s=\"%.*s\" is not valid; using %s\n", variable,
                     static_cast<int>(value.size()), value.data(), fallback);
    }
}

std::chrono::milliseconds milliseconds(const char* variable, long fallback, const char* text) {
    const char* value = std::getenv(variable);
    if (value == nullptr) {
        return std::chrono::milliseconds(fallback);
    }
    const std::string_view v(value);
    long ms = -1;
    const auto [ptr, ec] = std::from_chars(v.data(), v.data() + v.size(), ms);
    if (v.empty() || ec != std::errc{} || ptr != v.data() + v.size() || ms < 0 ||
        ms > MaxMilliseconds) {
        warnOnce(variable, v, text);
        return std::chrono::milliseconds(fallback);
    }
    return std::chrono::milliseconds(ms);
}

} // namespace

std::chrono::milliseconds frequencyCalDuration() {
    return milliseconds("VORDAQ_SIM_CAL_MS", 2500, "2500 ms");
}

std::chrono::milliseconds autoCalDuration() {
    return milliseconds("VORDAQ_SIM_AUTOCAL_MS", 1500, "1500 ms");
}

CalFault frequencyCalFault() {
    const char* value = std::getenv("VORDAQ_SIM_CAL_FAULT");
    if (value == nullptr || *value == '\0') {
        return CalFault::None;
    }
    const std::string_view v(value);
    if (v == "timeout") {
        return CalFault::Timeout;
    }
    if (v == "bug") {
        return CalFault::Bug;
    }
    warnOnce("VORDAQ_SIM_CAL_FAULT", v, "no fault");
    return CalFault::None;
}

} // namespace vordaq::sim
