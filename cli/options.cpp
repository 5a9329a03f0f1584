#include "options.h"

#include "cli.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <filesystem>

namespace vcli {

namespace {

__extension__ typedef unsigned __int128 Wide;

bool AllDigits(std::string_view text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A decimal number with an optional fraction, "12" or "12.5": digits, then
// a point and at least one digit. value is whole * 10^digits + fraction.
struct DecimalNumber {
    Wide value = 0;
    int digits = 0; // of the fraction
};

std::optional<DecimalNumber> ParseFraction(std::string_view text, int maxDigits) {
    const std::size_t point = text.find('.');
    const std::string_view whole = text.substr(0, point);
    const std::string_view fraction =
        point == std::string_view::npos ? std::string_view() : text.substr(point + 1);
    if (!AllDigits(whole) || (point != std::string_view::npos && !AllDigits(fraction)) ||
        fraction.size() > static_cast<std::size_t>(maxDigits)) {
        return std::nullopt;
    }
    // Larger than any value taken in any unit, and small enough that the
    // arithmetic below cannot overflow.
    const auto w = ParseDecimal(whole, 1'000'000'000'000'000);
    if (!w) {
        return std::nullopt;
    }
    DecimalNumber n;
    n.value = *w;
    for (const char c : fraction) {
        n.value = n.value * 10 + static_cast<unsigned>(c - '0');
    }
    n.digits = static_cast<int>(fraction.size());
    return n;
}

Wide Power10(int n) {
    Wide p = 1;
    while (n-- > 0) {
        p *= 10;
    }
    return p;
}

// number * unit, rounded to the nearest nanosecond; nothing above max.
std::optional<std::chrono::nanoseconds> Scaled(const DecimalNumber& number, std::uint64_t unitNs,
                                               std::chrono::nanoseconds max) {
    const Wide scale = Power10(number.digits);
    // number.value is at most 10^24 (10^15 with 9 digits of fraction) and the
    // unit below 2^42: the product fits in 128 bits.
    const Wide ns = (number.value * unitNs + scale / 2) / scale;
    if (ns > static_cast<Wide>(max.count())) {
        return std::nullopt;
    }
    return std::chrono::nanoseconds(static_cast<std::int64_t>(ns));
}

} // namespace

acquire::Format FormatOf(const Options& o) {
    if (o.format == "csv") {
        return acquire::Format::Csv;
    }
    if (o.format == "json") {
        return acquire::Format::Json;
    }
    if (o.format == "influx") {
        return acquire::Format::Influx;
    }
    if (!o.format.empty()) {
        return acquire::Format::Text;
    }
    if (!o.output.empty()) {
        if (const auto named = FormatOfFileName(o.output)) {
            return *named;
        }
    }
    // Publishing: json, the lines a dashboard takes.
    return o.publish.empty() ? acquire::Format::Text : acquire::Format::Json;
}

acquire::Format Options::formatValue() const {
    return FormatOf(*this);
}

std::optional<std::uint64_t> ParseDecimal(std::string_view text, std::uint64_t max) {
    if (!AllDigits(text)) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    const auto r = std::from_chars(text.data(), text.data() + text.size(), value);
    if (r.ec != std::errc() || r.ptr != text.data() + text.size() || value > max) {
        return std::nullopt; // out of range, std::uint64_t's included
    }
    return value;
}

std::optional<std::chrono::nanoseconds> ParseIntervalMs(std::string_view text) {
    // Six digits of fraction are nanoseconds: nothing finer is kept.
    const auto number = ParseFraction(text, 6);
    if (!number) {
        return std::nullopt;
    }
    return Scaled(*number, 1'000'000, MaxInterval);
}

std::optional<std::chrono::nanoseconds> ParseRate(std::string_view text) {
    const auto number = ParseFraction(text, 9);
    if (!number || number->value == 0) {
        return std::nullopt;
    }
    const Wide scale = Power10(number->digits);
    if (number->value > static_cast<Wide>(MaxRateHz) * scale) {
        return std::nullopt;
    }
    // 1 / rate seconds: 10^9 * scale / value nanoseconds, rounded up, so that
    // a duration of whole periods holds exactly that many: with 333333334 ns,
    // --rate 3 --duration 1 takes 3 snapshots (333333333 would let a fourth
    // in at 0.999999999 s).
    const Wide ns = (Wide{1'000'000'000} * scale + number->value - 1) / number->value;
    if (ns > static_cast<Wide>(MaxInterval.count())) {
        return std::nullopt;
    }
    return std::chrono::nanoseconds(static_cast<std::int64_t>(ns));
}

std::optional<std::chrono::nanoseconds> ParseDuration(std::string_view text) {
    static constexpr std::pair<std::string_view, std::uint64_t> Units[] = {
        {"ms", 1'000'000}, {"min", 60'000'000'000}, {"s", 1'000'000'000}, {"h", 3'600'000'000'000}};
    std::uint64_t unit = 1'000'000'000; // seconds without a unit
    for (const auto& [suffix, ns] : Units) {
        if (text.size() > suffix.size() && text.ends_with(suffix)) {
            text.remove_suffix(suffix.size());
            unit = ns;
            break;
        }
    }
    const auto number = ParseFraction(text, 9);
    if (!number) {
        return std::nullopt;
    }
    const auto duration = Scaled(*number, unit, MaxDuration);
    if (!duration || duration->count() == 0) {
        return std::nullopt;
    }
    return duration;
}

std::optional<std::vector<std::int32_t>> ParseDeviceList(std::string_view text) {
    std::vector<std::int32_t> devices;
    while (true) {
        const std::size_t comma = text.find(',');
        const auto index = ParseDecimal(text.substr(0, comma), 7);
        if (!index || std::find(devices.begin(), devices.end(), *index) != devices.end()) {
            return std::nullopt;
        }
        devices.push_back(static_cast<std::int32_t>(*index));
        if (comma == std::string_view::npos) {
            return devices;
        }
        text.remove_prefix(comma + 1);
    }
}

std::optional<board::ConfigBlockBytes> ParseBlock(std::string_view hex) {
    board::ConfigBlockBytes block{};
    std::size_t n = 0;
    std::size_t i = 0;
    const auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9') {
            return c - '0';
        }
        if (c >= 'a' && c <= 'f') {
            return c - 'a' + 10;
        }
        if (c >= 'A' && c <= 'F') {
            return c - 'A' + 10;
        }
        return -1;
    };
    while (i < hex.size()) {
        if (hex[i] == ' ' || hex[i] == '\t') {
            ++i;
            continue;
        }
        // Two digits make a byte; a lone digit before a space or the end is an error.
        if (i + 1 >= hex.size() || n == block.size()) {
            return std::nullopt;
        }
        const int high = digit(hex[i]);
        const int low = digit(hex[i + 1]);
        if (high < 0 || low < 0) {
            return std::nullopt;
        }
        block[n++] = static_cast<std::uint8_t>(high << 4 | low);
        i += 2;
    }
    if (n != block.size()) {
        return std::nullopt;
    }
    return block;
}

} // namespace vcli
