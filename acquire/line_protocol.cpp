/*
 * Checks and escapes names for line protocol, joins them into the start of a line, and writes the
 * timestamp. LineProtocolRefusal has to pass a text before EscapeLineProtocol sees it, because
 * escaping adds backslashes but does not deal with those already there. LineProtocolKey escapes
 * the measurement and label itself but checks neither, and takes extraTags as they are.
 */
#include "line_protocol.h"

#include "printable.h"

#include <cstdio>
#include <limits>

namespace acquire {

namespace {

bool Escaped(char c, LineProtocolText kind) {
    // An equals sign separates key from value only in a tag, so a measurement keeps it bare.
    return c == ',' || c == ' ' || (c == '=' && kind == LineProtocolText::TagValue);
}

} // namespace

std::string LineProtocolRefusal(std::string_view text, LineProtocolText kind) {
    if (text.empty()) {
        return "it is empty";
    }
    if (text.size() > MaxLineProtocolName) {
        return "it is longer than " + std::to_string(MaxLineProtocolName) + " bytes";
    }
    // Printable leaves printable UTF-8 as it is and doubles each backslash,
    // so anything else it changes is a control byte or not UTF-8.
    std::string doubled;
    for (const char c : text) {
        doubled += c;
        if (c == '\\') {
            doubled += '\\';
        }
    }
    if (board::Printable(text, std::numeric_limits<std::size_t>::max()) != doubled) {
        return "it holds a newline, a control byte or bytes that are not UTF-8";
    }
    if (kind == LineProtocolText::Measurement && text.front() == '#') {
        return "it starts with '#', which makes a comment line";
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            continue;
        }
        // Escaping would turn a backslash and comma into two backslashes and a comma, and a final
        // backslash would run into the separator that follows the name. Testing last first also
        // keeps text[i + 1] inside the text.
        const bool last = i + 1 == text.size();
        if (last || text[i + 1] == '\\' || Escaped(text[i + 1], kind) || text[i + 1] == '=') {
            return "a backslash at its end or before a space, comma, equals sign or backslash "
                   "is read differently by different readers";
        }
    }
    return {};
}

std::string EscapeLineProtocol(std::string_view text, LineProtocolText kind) {
    std::string out;
    out.reserve(text.size() + 8);
    for (const char c : text) {
        if (Escaped(c, kind)) {
            out += '\\';
        }
        out += c;
    }
    return out;
}

std::string LineProtocolKey(std::string_view measurement, std::int32_t device,
                            std::uint32_t productId, std::string_view label,
                            std::string_view extraTags) {
    std::string key = EscapeLineProtocol(measurement, LineProtocolText::Measurement);
    key += extraTags;
    key += ",device=";
    key += std::to_string(device);
    if (!label.empty()) {
        key += ",label=";
        key += EscapeLineProtocol(label, LineProtocolText::TagValue);
    }
    char hex[16];
    // Only the low 16 bits are written, so the tag has four digits: 0x18040 gives 0x8040.
    std::snprintf(hex, sizeof hex, "0x%04X", productId & 0xFFFFu);
    key += ",product_id=";
    key += hex;
    return key;
}

void AppendNanoseconds(LineBuffer& line, std::chrono::system_clock::time_point time) {
    const auto ns =
        std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count();
    if (ns < 0) {
        line.put('-');
        // Negating the lowest int64 value would overflow, so one is added before the sign changes
        // and again after, as unsigned: -5 becomes 4, then 5.
        line.number(static_cast<std::uint64_t>(-(ns + 1)) + 1);
    } else {
        line.number(static_cast<std::uint64_t>(ns));
    }
}

} // namespace acquire
