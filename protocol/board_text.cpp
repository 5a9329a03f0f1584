/*
 * Turns counts, bytes and volts into display text without using the locale's separator. Volts are
 * printed once to 41 digits, cut and rounded to 15 in decimal, then laid out around the caller's
 * decimal point. The functions share only a digit table and keep no state.
 */
#include "board_text.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace board {

namespace {
constexpr char HexDigits[] = "0123456789ABCDEF";
} // namespace

void CountHex(std::uint16_t count, char* out) {
    out[0] = HexDigits[(count >> 12) & 0x0F];
    out[1] = HexDigits[(count >> 8) & 0x0F];
    out[2] = HexDigits[(count >> 4) & 0x0F];
    out[3] = HexDigits[count & 0x0F];
}

std::string CountHex(std::uint16_t count) {
    std::string text(4, '0');
    CountHex(count, text.data());
    return text;
}

std::string BytesToHex(std::span<const std::uint8_t> bytes) {
    std::string text;
    text.reserve(bytes.size() * 3);
    for (const std::uint8_t b : bytes) {
        text += HexDigits[b >> 4];
        text += HexDigits[b & 0x0F];
        text += ' ';
    }
    return text;
}

std::string VoltsText(double volts, std::string_view decimalPoint) {
    constexpr int Significant = 15;
    // Taken first so that negative zero gets no sign; infinities and NaN also end here.
    if (volts == 0.0 || !std::isfinite(volts)) {
        return "0";
    }
    // Forty digits after the first: the 16th significant digit is exact for
    // every double that is not within 10^-40 of a rounding boundary.
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.40e", std::fabs(volts));
    std::string digits(1, buffer[0]);
    digits.append(buffer + 2, 40);
    int exponent = std::atoi(std::strchr(buffer, 'e') + 1);

    // Only the 16th digit decides, so a tie grows the magnitude: 4.999542236328125 becomes
    // 4.99954223632813.
    const bool roundUp = digits[Significant] >= '5';
    digits.resize(Significant);
    if (roundUp) {
        int i = Significant - 1;
        while (i >= 0 && digits[static_cast<std::size_t>(i)] == '9') {
            digits[static_cast<std::size_t>(i)] = '0';
            --i;
        }
        // Every kept digit was a 9: 0.9999999999999999 becomes 1 followed by zeros, and its
        // exponent goes from -1 to 0.
        if (i < 0) {
            digits.insert(digits.begin(), '1');
            digits.pop_back();
            ++exponent;
        } else {
            ++digits[static_cast<std::size_t>(i)];
        }
    }
    while (digits.size() > 1 && digits.back() == '0') {
        digits.pop_back();
    }

    std::string text = volts < 0 ? "-" : "";
    const auto size = static_cast<int>(digits.size());
    if (exponent >= Significant || exponent < -5) {
        // Not reached by any count's volts; kept general for other values.
        text += digits[0];
        if (size > 1) {
            text.append(decimalPoint);
            text.append(digits, 1);
        }
        return text + "E" + std::to_string(exponent);
    }
    // 0.000152587890625 has exponent -4, so three zeros go between the separator and its digits.
    if (exponent < 0) {
        text += '0';
        text.append(decimalPoint);
        text.append(static_cast<std::size_t>(-exponent - 1), '0');
        return text + digits;
    }
    const int integerDigits = exponent + 1;
    // Trailing zeros were stripped above, so whole numbers get them back: 100 arrives as the digit
    // 1 with exponent 2 and needs two zeros.
    if (size <= integerDigits) {
        return text + digits + std::string(static_cast<std::size_t>(integerDigits - size), '0');
    }
    text.append(digits, 0, static_cast<std::size_t>(integerDigits));
    text.append(decimalPoint);
    text.append(digits, static_cast<std::size_t>(integerDigits));
    return text;
}

} // namespace board
