// Facts and conversions about the board that both the window tool and the
// command-line client use: which product IDs are compatible, the fixed A/D
// configuration block, and how counts, volts and bytes are shown as text.
// Plain C++: no Qt, no device calls.
#pragma once

#include "c2_transfers.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace board {

// The product IDs the tool works with: 0x8040 to 0x8044 and 0x8140 to 0x8144,
// both ranges inclusive. Everything else, 0x8045 to 0x813F included, is not.
inline constexpr std::uint32_t CompatibleRanges[2][2] = {{0x8040, 0x8044}, {0x8140, 0x8144}};

constexpr bool IsCompatiblePID(std::uint32_t productId) {
    for (const auto& range : CompatibleRanges) {
        if (productId >= range[0] && productId <= range[1]) {
            return true;
        }
    }
    return false;
}

// The A/D configuration block the tool loads with ADC_SetConfig: every
// channel at range code 3 (+-5 V), byte 16 reserved, averaging exponent 5,
// conversion clock 0x00F0 (low byte first), byte 20 reserved.
inline constexpr std::size_t ConfigBlockLength = 21;
using ConfigBlockBytes = std::array<std::uint8_t, ConfigBlockLength>;
inline constexpr ConfigBlockBytes ToolConfigBlock{0x03, 0x03, 0x03, 0x03, 0x03, 0x03, 0x03,
                                                  0x03, 0x03, 0x03, 0x03, 0x03, 0x03, 0x03,
                                                  0x03, 0x03, 0x00, 0x05, 0xF0, 0x00, 0x00};

// Channel i's count in an R-AD reply: byte 2i low, byte 2i+1 high.
constexpr std::uint16_t CountAt(std::span<const std::uint8_t, c2::R_AD.length> reply,
                                std::size_t channel) {
    return static_cast<std::uint16_t>(reply[2 * channel] + 256 * reply[2 * channel + 1]);
}

// Volts of a count: ((count * 2^-16) * 2 - 1) * 5. Every step is exact in
// double precision, so this is 5 * (count - 32768) / 32768: -5.0 for 0,
// 0 for 0x8000, 4.999847412109375 for 0xFFFF.
constexpr double CountToVolts(std::uint16_t count) {
    return ((count * 0x1p-16) * 2 - 1) * 5;
}

// The count as the bars' labels show it: exactly 4 upper-case hexadecimal
// digits, leading zeros kept. Writes 4 characters at out.
void CountHex(std::uint16_t count, char* out);
std::string CountHex(std::uint16_t count);

// Volts as the bars' labels show them: at most 15 significant digits (a 16th
// digit of 5 or more rounds the magnitude up), no trailing zeros, no exponent
// for the volts of any count, decimalPoint as the separator.
std::string VoltsText(double volts, std::string_view decimalPoint);

// Each byte as two upper-case hexadecimal digits followed by one space:
// {0x00, 0x00, 0x02, 0xFF} gives "00 00 02 FF "; no bytes give "".
std::string BytesToHex(std::span<const std::uint8_t> bytes);

} // namespace board
