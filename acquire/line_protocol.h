// InfluxDB line protocol: the names of a series (measurement and tags) as
// the protocol escapes them, the checks of text given for them, and the
// timestamp in nanoseconds since 1970. The lines themselves are made where
// the other formats' are (RecordWriter for snapshots, the client's stats).
#pragma once

#include "record.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace acquire {

enum class LineProtocolText { Measurement, TagValue };

// The longest measurement or tag value taken, in bytes: escaped, both fit
// in a record's line (LineBuffer) with every field.
inline constexpr std::size_t MaxLineProtocolName = 256;

// Why text cannot be a measurement or a tag value, empty when it can: it is
// empty or longer than MaxLineProtocolName, holds a newline, a control byte or bytes that are not
// UTF-8, or a measurement starts with '#' (a comment line). A backslash is written as it is, so one
// at the end or before a space, comma, equals sign or another backslash is refused too: readers of
// the protocol disagree on what it means there (InfluxDB 1.x keeps both of two backslashes, later
// versions one).
std::string LineProtocolRefusal(std::string_view text, LineProtocolText kind);

// text escaped as the protocol says: a comma and a space (and in a tag key or
// value an equals sign) after a backslash. text must have passed
// LineProtocolRefusal.
std::string EscapeLineProtocol(std::string_view text, LineProtocolText kind);

// The start of a board's lines, up to the space before the fields:
// measurement,device=0,label=bench\ 3,product_id=0x8040 (tags sorted by key,
// as InfluxDB stores them; label only when not empty). extraTags, already
// escaped and in their place in that order, go before device (",channel=3").
std::string LineProtocolKey(std::string_view measurement, std::int32_t device,
                            std::uint32_t productId, std::string_view label,
                            std::string_view extraTags = {});

// The timestamp: nanoseconds since 1970 in decimal.
void AppendNanoseconds(LineBuffer& line, std::chrono::system_clock::time_point time);

} // namespace acquire
