// Text from outside (a command-line word, a setting's value, a board's name)
// made safe to echo to a terminal or a log: control bytes cannot move the
// cursor, set a title or clear the screen, and a value of any length cannot
// flood a message. Header-only, so the device library, the client and the
// monitor share it without linking anything.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>

namespace board {

// The longest echo of a value in a message, in bytes of the original text.
inline constexpr std::size_t EchoLimit = 200;

// text with every control byte (C0, DEL, the C1 range U+0080 to U+009F) and
// every byte that is not part of valid UTF-8 written as \xHH (lower-case
// hexadecimal), and a backslash as \\, so that the escaped form reads back
// unambiguously. Printable UTF-8 passes unchanged. When text is longer than
// limit bytes, only its first limit bytes are shown (never half a character),
// followed by "...".
inline std::string Printable(std::string_view text, std::size_t limit = EchoLimit) {
    static constexpr char Hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(std::min(text.size(), limit) + 8);
    const auto escape = [&out](unsigned char byte) {
        out += "\\x";
        out += Hex[byte >> 4];
        out += Hex[byte & 0xF];
    };
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        // The length of a valid UTF-8 sequence starting here, 0 if none.
        std::size_t length = 0;
        char32_t code = 0;
        if (c < 0x80) {
            length = 1;
            code = c;
        } else if (c >= 0xC2 && c <= 0xF4) {
            const std::size_t want = c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
            code = c & (want == 2 ? 0x1F : want == 3 ? 0x0F : 0x07);
            std::size_t k = 1;
            for (; k < want && i + k < text.size(); ++k) {
                const auto next = static_cast<unsigned char>(text[i + k]);
                if ((next & 0xC0) != 0x80) {
                    break;
                }
                code = (code << 6) | (next & 0x3F);
            }
            const bool overlong = (want == 3 && code < 0x800) || (want == 4 && code < 0x10000);
            const bool surrogate = code >= 0xD800 && code <= 0xDFFF;
            if (k == want && !overlong && !surrogate && code <= 0x10FFFF) {
                length = want;
            }
        }
        if (i + std::max<std::size_t>(length, 1) > limit) {
            out += "...";
            return out;
        }
        if (length == 0) {
            escape(c);
            ++i;
            continue;
        }
        if (code < 0x20 || code == 0x7F || (code >= 0x80 && code <= 0x9F)) {
            for (std::size_t k = 0; k < length; ++k) {
                escape(static_cast<unsigned char>(text[i + k]));
            }
        } else if (code == '\\') {
            out += "\\\\";
        } else {
            out.append(text.substr(i, length));
        }
        i += length;
    }
    return out;
}

} // namespace board
