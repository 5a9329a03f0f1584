/*
 * Turns the bytes of a recording, fed in chunks, into rows. feed() cuts the bytes at line ends and
 * hands each whole line to line(), which takes off the leading '#' meta lines, lets the first
 * other line settle the format, and passes the lines after that to the row reader of that format.
 * The row readers walk the line with raw pointers and report through fail(), whose first message
 * stops the parse. The capture and device flags found at the start hold for the rest of the file.
 * The calls are feed() as often as needed, then finish() once.
 */
#include "recording_file.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <cstring>

namespace acquire {

namespace {

constexpr int Channels = c2::ChannelCount;

bool StartsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

// Reads an unsigned decimal that ends exactly at end; false on anything else.
template <typename T> bool Decimal(const char* first, const char* last, T& value) {
    // from_chars takes a leading '-' for a signed type such as the device's int, so the first
    // character has to be a digit. A number too large for T fails as well, through r.ec.
    if (first == last || *first < '0' || *first > '9') {
        return false;
    }
    const auto r = std::from_chars(first, last, value);
    return r.ec == std::errc() && r.ptr == last;
}

// Unlike Decimal, this lets a minus sign through, because elapsed can be relative to a trigger, as
// in -0.25. The whole field has to be used up, so "1.5s" fails.
bool Seconds(const char* first, const char* last, double& value) {
    if (first == last) {
        return false;
    }
    const auto r = std::from_chars(first, last, value);
    return r.ec == std::errc() && r.ptr == last;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return -1;
}

// Days since 1970-01-01 of a date of the proleptic Gregorian calendar.
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    // The year is counted from March, which puts the leap day at its very end; January and
    // February belong to the year before. 1970-01-01 becomes year 1969, era 4, yoe 369, doy 306
    // and doe 135080, and 4 * 146097 + 135080 - 719468 is 0.
    y -= m <= 2;
    // Integer division truncates toward zero, so a negative year is shifted by 399 first; that
    // rounds down and keeps yoe within 0..399.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    // Five months from March make 153 days, so (153 * n + 2) / 5 gives the days before month n: 0
    // for March, 31 for April, 61 for May.
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// A string comes back without its quotes, any other value as compact JSON. The replace handler
// makes dump() substitute a bad UTF-8 byte where the default one would throw.
std::string JsonText(const nlohmann::ordered_json& value) {
    if (value.is_string()) {
        return value.get<std::string>();
    }
    return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// The counts of a line with 16 values separated by commas from first to
// last; false with the index of the first bad value in bad.
bool CountList(const char* p, const char* last, std::array<std::uint16_t, Channels>& counts,
               int& bad, bool& range) {
    for (int ch = 0; ch < Channels; ++ch) {
        // The last value ends at last and not at a comma, so a surplus value leaves a comma inside
        // it and Decimal refuses it.
        const char* end =
            ch + 1 < Channels ? static_cast<const char*>(std::memchr(p, ',', last - p)) : last;
        if (end == nullptr) {
            bad = ch;
            range = false;
            return false;
        }
        // Read wider than 16 bits to tell 70000, which is out of range, from text that is no
        // number. A value too large for unsigned itself, such as 99999999999, is reported as not a
        // number.
        unsigned value = 0;
        if (!Decimal(p, end, value)) {
            bad = ch;
            range = false;
            return false;
        }
        if (value > 65535) {
            bad = ch;
            range = true;
            return false;
        }
        counts[static_cast<std::size_t>(ch)] = static_cast<std::uint16_t>(value);
        p = end + 1;
    }
    return true;
}

std::size_t CountOf(std::string_view text, char c) {
    std::size_t n = 0;
    const char* p = text.data();
    const char* last = p + text.size();
    while ((p = static_cast<const char*>(std::memchr(p, c, last - p))) != nullptr) {
        ++n;
        ++p;
    }
    return n;
}

} // namespace

const char* RecordingFormatName(RecordingFormat format) {
    switch (format) {
    case RecordingFormat::Text:
        return "text";
    case RecordingFormat::Csv:
        return "csv";
    case RecordingFormat::Json:
        return "json";
    }
    return "text";
}

RecordingParser::RecordingParser(std::string fileName) : fileName_(std::move(fileName)) {}

// Keeps the first reason and drops later ones. failed() tests whether error_ is empty, and line_
// has to be counted up before the call so that the message names the bad line.
void RecordingParser::fail(std::string reason) {
    if (failed()) {
        return;
    }
    errorLine_ = line_;
    error_ = fileName_ + ":" + std::to_string(line_) + ": " + reason;
}

// lastDevice_ spares the search while rows of one board follow each other. It starts at -1, which
// no parsed index equals because Decimal takes no sign, so board 0 is listed at its first row too.
void RecordingParser::seeDevice(int device) {
    if (device == lastDevice_) {
        return;
    }
    lastDevice_ = device;
    if (std::find(devices_.begin(), devices_.end(), device) == devices_.end()) {
        devices_.push_back(device);
    }
}

// A line that lies whole in the chunk is parsed in place; one cut by a chunk's end is gathered in
// pending_. The chunks "1,2" and "3\n4" leave 1,2 pending, then hand 1,23 to line() and keep 4,
// with consumed_ at 5.
bool RecordingParser::feed(std::string_view bytes, std::vector<RecordingRow>& rows) {
    // Points at the caller's vector only for the length of this call; line() and firstDataLine()
    // append through it.
    out_ = &rows;
    const char* p = bytes.data();
    const char* last = p + bytes.size();
    while (!failed() && p < last) {
        const auto* nl = static_cast<const char*>(std::memchr(p, '\n', last - p));
        if (nl == nullptr) {
            // Checked before the line end has come, so pending_ cannot grow past MaxLine on input
            // without line ends. The line is counted here because it will never be completed.
            if (pending_.size() + static_cast<std::size_t>(last - p) > MaxLine) {
                ++line_;
                fail("line longer than " + std::to_string(MaxLine) + " bytes");
                break;
            }
            pending_.append(p, last);
            break;
        }
        const auto length = static_cast<std::size_t>(nl - p);
        ++line_;
        if (pending_.empty()) {
            if (length > MaxLine) {
                fail("line longer than " + std::to_string(MaxLine) + " bytes");
                break;
            }
            line({p, length});
            // The + 1 is the line end. A '\r' before it is counted too, since line() strips it
            // only from its own view.
            consumed_ += length + 1;
        } else {
            if (pending_.size() + length > MaxLine) {
                fail("line longer than " + std::to_string(MaxLine) + " bytes");
                break;
            }
            pending_.append(p, length);
            line(pending_);
            consumed_ += pending_.size() + 1;
            // Has to follow line(), which reads the text through a view into pending_.
            pending_.clear();
        }
        p = nl + 1;
    }
    out_ = nullptr;
    return !failed();
}

bool RecordingParser::finish(std::vector<RecordingRow>& rows) {
    if (failed()) {
        return false;
    }
    if (!pending_.empty()) {
        ++line_;
        fail("incomplete last line (no line end)");
        return false;
    }
    (void)rows;
    if (line_ == 0) {
        ++line_;
        fail("empty file");
        return false;
    }
    if (!format_) {
        ++line_;
        fail("no data after the meta lines");
        return false;
    }
    return true;
}

void RecordingParser::line(std::string_view text) {
    if (!text.empty() && text.back() == '\r') {
        text.remove_suffix(1);
    }
    if (format_) {
        // Filled by the row reader and appended only when that succeeds, so a bad line leaves no
        // half-read row behind. A column the file lacks keeps its default of 0.
        RecordingRow row;
        bool ok = false;
        switch (*format_) {
        case RecordingFormat::Csv:
            if (!headerSeen_) {
                ok = csvHeader(text);
                if (ok) {
                    headerSeen_ = true;
                }
                return;
            }
            ok = csvRow(text, row);
            break;
        case RecordingFormat::Text:
            ok = textRow(text, row);
            break;
        case RecordingFormat::Json:
            if (!headerSeen_) {
                jsonLayout(text);
            }
            ok = jsonRow(text, row);
            break;
        }
        if (ok) {
            seeDevice(row.device);
            ++rowCount_;
            out_->push_back(row);
        }
        return;
    }
    // Before the data: meta lines, then the line that tells the format.
    if (!metaDone_ && StartsWith(text, "#")) {
        // Reached only while format_ is unset; a '#' line further down goes to a row reader and is
        // a bad line there.
        metaComment(text);
        return;
    }
    firstDataLine(text);
}

bool RecordingParser::metaComment(std::string_view text) {
    // "# key: value"
    text.remove_prefix(1);
    if (!text.empty() && text.front() == ' ') {
        text.remove_prefix(1);
    }
    // The first colon with a space behind it splits the line, so "# file: a: b" gives the key file
    // and the value "a: b", and a key may hold a colon of its own.
    const std::size_t colon = text.find(": ");
    if (colon == std::string_view::npos || colon == 0) {
        const std::size_t bare = text.find(':');
        // Without ": " the colon has to be the last character, which makes a key with an empty
        // value, as in "# label:".
        if (bare == std::string_view::npos || bare == 0 || bare + 1 != text.size()) {
            fail("meta line is not '# key: value'");
            return false;
        }
        meta_.emplace_back(std::string(text.substr(0, bare)), std::string());
        return true;
    }
    meta_.emplace_back(std::string(text.substr(0, colon)), std::string(text.substr(colon + 2)));
    return true;
}

bool RecordingParser::jsonMeta(std::string_view text) {
    // The false turns exceptions off, so malformed text comes back as a discarded value.
    const nlohmann::ordered_json document = nlohmann::ordered_json::parse(text, nullptr, false);
    if (document.is_discarded() || !document.is_object() || !document.contains("meta") ||
        !document["meta"].is_object()) {
        fail("meta line is not a JSON object");
        return false;
    }
    for (const auto& [key, value] : document["meta"].items()) {
        if (key == "boards" && value.is_array()) {
            // The boards' keys go into the same list without an index, so two boards with the same
            // keys give each key twice. An element that is no object is skipped.
            for (const auto& board : value) {
                if (!board.is_object()) {
                    continue;
                }
                for (const auto& [k, v] : board.items()) {
                    meta_.emplace_back(k, JsonText(v));
                }
            }
            continue;
        }
        meta_.emplace_back(key, JsonText(value));
    }
    return true;
}

// The tests run from the distinctive starts to the loosest: what is neither JSON, csv nor line
// protocol is tried as text, and textRow() judges it.
bool RecordingParser::firstDataLine(std::string_view text) {
    metaDone_ = true;
    if (text.empty()) {
        fail("empty line");
        return false;
    }
    if (text.front() == '{') {
        format_ = RecordingFormat::Json;
        // A meta line holds no row, so headerSeen_ stays false and line() takes the layout from
        // the line after it.
        if (StartsWith(text, "{\"meta\"")) {
            return jsonMeta(text);
        }
        jsonLayout(text);
        RecordingRow row;
        if (!jsonRow(text, row)) {
            return false;
        }
        seeDevice(row.device);
        ++rowCount_;
        out_->push_back(row);
        return true;
    }
    if (StartsWith(text, "capture,") || StartsWith(text, "device,") ||
        StartsWith(text, "timestamp,")) {
        format_ = RecordingFormat::Csv;
        headerSeen_ = csvHeader(text);
        return headerSeen_;
    }
    if (text.find(" count_0=") != std::string_view::npos) {
        fail("line protocol (--format influx) is not a recording to open");
        return false;
    }
    // Text: "[CAPTURE ][[DEVICE] ]TIMESTAMP ..."
    const char* p = text.data();
    const char* last = p + text.size();
    // Leading digits are a capture number only when a space follows. In "3 [0] 2026-12-18T..." q
    // stops behind the 3, so withCapture_ is set, and rest starts with "[", which sets
    // withDevice_. In "2026-12-18T..." the digits end at '-', so both stay false.
    const char* q = p;
    while (q < last && *q >= '0' && *q <= '9') {
        ++q;
    }
    withCapture_ = q > p && q < last && *q == ' ';
    std::string_view rest = withCapture_ ? text.substr(static_cast<std::size_t>(q - p) + 1) : text;
    withDevice_ = StartsWith(rest, "[");
    format_ = RecordingFormat::Text;
    RecordingRow row;
    if (!textRow(text, row)) {
        // A comma suggests a csv file with an unknown header, for which a remark about a timestamp
        // would mislead. The error has to be cleared first, as fail() keeps an existing one.
        if (text.find(',') != std::string_view::npos) {
            error_.clear();
            fail("not a recording: unknown header or line");
        }
        return false;
    }
    seeDevice(row.device);
    ++rowCount_;
    out_->push_back(row);
    return true;
}

// Looks only at the opening keys; a later row with other ones is refused by jsonRow(). In
// {"capture":2,"device":0,... the text behind the first comma starts with "device":, so both flags
// are set.
void RecordingParser::jsonLayout(std::string_view text) {
    headerSeen_ = true;
    withCapture_ = StartsWith(text, "{\"capture\":");
    const std::size_t comma = text.find(',');
    const std::string_view rest =
        withCapture_ ? text.substr(comma == std::string_view::npos ? text.size() : comma + 1)
                     : text.substr(1);
    withDevice_ = StartsWith(rest, "\"device\":");
}

// Builds the one header that fits the opening columns and compares the whole line with it, so the
// order is fixed: capture, device, timestamp. This exact match is what lets csvRow() read the
// columns by position.
bool RecordingParser::csvHeader(std::string_view text) {
    std::string expected;
    if (StartsWith(text, "capture,")) {
        withCapture_ = true;
        expected += "capture,";
    }
    if (StartsWith(text.substr(expected.size()), "device,")) {
        withDevice_ = true;
        expected += "device,";
    }
    expected += "timestamp,elapsed_s";
    for (int i = 0; i < Channels; ++i) {
        expected += ",count_" + std::to_string(i);
    }
    for (int i = 0; i < Channels; ++i) {
        expected += ",volts_" + std::to_string(i);
    }
    if (text != expected) {
        fail("not a recording: the csv header is not timestamp,elapsed_s,count_0..15,volts_0..15");
        return false;
    }
    return true;
}

bool RecordingParser::timestamp(std::string_view text, std::int64_t& micros) {
    // 2026-12-18T15:30:00.123456Z
    if (text.size() != 27 || text[4] != '-' || text[7] != '-' || text[10] != 'T' ||
        text[13] != ':' || text[16] != ':' || text[19] != '.' || text[26] != 'Z') {
        return false;
    }
    const char* s = text.data();
    std::int64_t seconds = 0;
    // The prefix is the 19 characters up to the seconds. It was checked digit by digit before it
    // was stored, so a match skips both those checks and the calendar arithmetic; the fraction is
    // read each time.
    if (cached_ && std::memcmp(s, cachedPrefix_, sizeof cachedPrefix_) == 0) {
        seconds = cachedSeconds_;
    } else {
        const auto digits = [&](int at, int n, unsigned& value) {
            value = 0;
            for (int i = at; i < at + n; ++i) {
                if (s[i] < '0' || s[i] > '9') {
                    return false;
                }
                value = value * 10 + static_cast<unsigned>(s[i] - '0');
            }
            return true;
        };
        unsigned y = 0, mo = 0, d = 0, h = 0, mi = 0, se = 0;
        // Second 60 is let through for a leap second and gives the same value as second 0 of the
        // next minute.
        if (!digits(0, 4, y) || !digits(5, 2, mo) || !digits(8, 2, d) || !digits(11, 2, h) ||
            !digits(14, 2, mi) || !digits(17, 2, se) || mo < 1 || mo > 12 || d < 1 || d > 31 ||
            h > 23 || mi > 59 || se > 60) {
            return false;
        }
        seconds = DaysFromCivil(y, mo, d) * 86400 + h * 3600 + mi * 60 + se;
        // Stored only after the checks above, so a bad prefix never gets into the cache.
        std::memcpy(cachedPrefix_, s, sizeof cachedPrefix_);
        cachedSeconds_ = seconds;
        cached_ = true;
    }
    std::int64_t fraction = 0;
    for (int i = 20; i < 26; ++i) {
        if (s[i] < '0' || s[i] > '9') {
            return false;
        }
        fraction = fraction * 10 + (s[i] - '0');
    }
    micros = seconds * 1'000'000 + fraction;
    return true;
}

bool RecordingParser::csvRow(std::string_view text, RecordingRow& row) {
    const char* p = text.data();
    const char* last = p + text.size();
    const auto field = [&](const char*& end) {
        end = static_cast<const char*>(std::memchr(p, ',', last - p));
        return end != nullptr;
    };
    // 34 columns for a plain file, 36 with both capture and device. The number serves the message
    // only; the code below finds wrong counts by looking for the commas.
    const std::size_t columns = 2 + 2 * Channels + (withCapture_ ? 1 : 0) + (withDevice_ ? 1 : 0);
    const auto wrongColumns = [&] {
        fail("wrong number of columns (" + std::to_string(CountOf(text, ',') + 1) + ", not " +
             std::to_string(columns) + ")");
        return false;
    };
    const char* end = nullptr;
    if (withCapture_) {
        if (!field(end)) {
            return wrongColumns();
        }
        // Zero is refused because it stands for a file without a capture column.
        if (!Decimal(p, end, row.capture) || row.capture == 0) {
            fail("capture is not a number from 1");
            return false;
        }
        p = end + 1;
    }
    if (withDevice_) {
        if (!field(end)) {
            return wrongColumns();
        }
        if (!Decimal(p, end, row.device)) {
            fail("device is not a board's index");
            return false;
        }
        p = end + 1;
    }
    if (!field(end)) {
        return wrongColumns();
    }
    if (!timestamp({p, static_cast<std::size_t>(end - p)}, row.timestampMicros)) {
        fail("timestamp is not an ISO 8601 UTC time with microseconds");
        return false;
    }
    p = end + 1;
    if (!field(end)) {
        return wrongColumns();
    }
    if (!Seconds(p, end, row.elapsed)) {
        fail("elapsed_s is not a number");
        return false;
    }
    p = end + 1;
    // The counts, then exactly 16 volts columns after them, only counted.
    const char* countsEnd = p;
    // The pointer steps past the first 15 commas and stays on the 16th, the one behind the last
    // count, which then ends the range given to CountList().
    for (int i = 0; i < Channels; ++i) {
        countsEnd = static_cast<const char*>(std::memchr(countsEnd, ',', last - countsEnd));
        if (countsEnd == nullptr) {
            return wrongColumns();
        }
        if (i + 1 < Channels) {
            ++countsEnd;
        }
    }
    // Fifteen more commas mean 16 volts columns. Testing this before the counts are read reports a
    // missing column as such and not as a bad count.
    if (CountOf({countsEnd + 1, static_cast<std::size_t>(last - countsEnd - 1)}, ',') !=
        Channels - 1) {
        return wrongColumns();
    }
    int bad = 0;
    bool range = false;
    if (!CountList(p, countsEnd, row.counts, bad, range)) {
        fail("count_" + std::to_string(bad) +
             (range ? " out of range 0..65535" : " is not a number"));
        return false;
    }
    return true;
}

bool RecordingParser::textRow(std::string_view text, RecordingRow& row) {
    const char* p = text.data();
    const char* last = p + text.size();
    const auto bad = [&](const char* reason) {
        fail(reason);
        return false;
    };
    if (withCapture_) {
        const auto* sp = static_cast<const char*>(std::memchr(p, ' ', last - p));
        if (sp == nullptr || !Decimal(p, sp, row.capture) || row.capture == 0) {
            return bad("capture is not a number from 1");
        }
        p = sp + 1;
    }
    if (withDevice_) {
        const auto* close = static_cast<const char*>(std::memchr(p, ']', last - p));
        // The order of the tests matters: p == last keeps *p inside the line, and close + 1 >=
        // last does the same for close[1]. "[12] " gives device 12 and moves p five characters on.
        if (p == last || *p != '[' || close == nullptr || close + 1 >= last || close[1] != ' ' ||
            !Decimal(p + 1, close, row.device)) {
            return bad("not a '[DEVICE] ' prefix");
        }
        p = close + 2;
    }
    if (last - p < 28 || p[27] != ' ' || !timestamp({p, 27}, row.timestampMicros)) {
        return bad("not a recording line: no ISO 8601 UTC timestamp");
    }
    p += 28;
    const auto* sp = static_cast<const char*>(std::memchr(p, ' ', last - p));
    if (sp == nullptr) {
        sp = last;
    }
    if (!Seconds(p, sp, row.elapsed)) {
        return bad("elapsed is not a number");
    }
    p = sp;
    // 16 times " | HHHH / volts".
    for (int ch = 0; ch < Channels; ++ch) {
        // Ten characters come before the volts: " | ", four digits and " / ". The length test goes
        // first so that both compares and the digits stay inside the line.
        if (last - p < 10 || std::memcmp(p, " | ", 3) != 0 || std::memcmp(p + 7, " / ", 3) != 0) {
            fail("wrong number of columns (not 16 ' | COUNT / VOLTS')");
            return false;
        }
        unsigned value = 0;
        for (int i = 3; i < 7; ++i) {
            const int digit = HexDigit(p[i]);
            if (digit < 0) {
                fail("count " + std::to_string(ch) + " is not 4 hexadecimal digits");
                return false;
            }
            // 0C1F runs through 0, 12, 193 and 3103. Four digits cannot exceed 65535, so there is
            // no range check.
            value = value * 16 + static_cast<unsigned>(digit);
        }
        row.counts[static_cast<std::size_t>(ch)] = static_cast<std::uint16_t>(value);
        p += 10;
        // The volts, up to the next separator.
        const char* next = p;
        // The volts are skipped unread, and the space that ends them is the first character of the
        // next " | ".
        while (next < last && *next != ' ') {
            ++next;
        }
        if (next == p) {
            fail("count " + std::to_string(ch) + " has no volts");
            return false;
        }
        p = next;
    }
    if (p != last) {
        fail("wrong number of columns (more than 16 ' | COUNT / VOLTS')");
        return false;
    }
    return true;
}

bool RecordingParser::jsonRow(std::string_view text, RecordingRow& row) {
    // The writer's layout: {["capture":N,]["device":D,]"timestamp":"...",
    // "elapsed_s":X,"counts":[...],"volts":[...]}
    const char* p = text.data();
    const char* last = p + text.size();
    // Moves p only on a match. The conditions below rely on their left-to-right order: first the
    // key is passed, then upTo() searches from the new p.
    const auto expect = [&](std::string_view word) {
        if (static_cast<std::size_t>(last - p) < word.size() ||
            std::memcmp(p, word.data(), word.size()) != 0) {
            return false;
        }
        p += word.size();
        return true;
    };
    const auto upTo = [&](char c) {
        const auto* end = static_cast<const char*>(std::memchr(p, c, last - p));
        return end;
    };
    const auto bad = [&](const std::string& reason) {
        fail(reason);
        return false;
    };
    // The layout is matched literally, without building a JSON document for each row, so keys in
    // another order or a space after a colon make a bad line.
    if (!expect("{")) {
        return bad("not a JSON object");
    }
    if (withCapture_) {
        const char* end = nullptr;
        if (!expect("\"capture\":") || (end = upTo(',')) == nullptr ||
            !Decimal(p, end, row.capture) || row.capture == 0) {
            return bad("\"capture\" is not a number from 1");
        }
        p = end + 1;
    }
    if (withDevice_) {
        const char* end = nullptr;
        if (!expect("\"device\":") || (end = upTo(',')) == nullptr ||
            !Decimal(p, end, row.device)) {
            return bad("\"device\" is not a board's index");
        }
        p = end + 1;
    }
    if (!expect("\"timestamp\":\"") || last - p < 28 || p[27] != '"' ||
        !timestamp({p, 27}, row.timestampMicros)) {
        return bad("\"timestamp\" is not an ISO 8601 UTC time with microseconds");
    }
    p += 28;
    const char* end = nullptr;
    if (!expect(",\"elapsed_s\":") || (end = upTo(',')) == nullptr ||
        !Seconds(p, end, row.elapsed)) {
        return bad("\"elapsed_s\" is not a number");
    }
    p = end + 1;
    if (!expect("\"counts\":[") || (end = upTo(']')) == nullptr) {
        return bad("no \"counts\" list");
    }
    // Tested before the values so that a short list gets this message and not one about a single
    // count.
    if (CountOf({p, static_cast<std::size_t>(end - p)}, ',') != Channels - 1) {
        return bad("\"counts\" does not have 16 values");
    }
    int badCount = 0;
    bool range = false;
    if (!CountList(p, end, row.counts, badCount, range)) {
        return bad("counts[" + std::to_string(badCount) + "]" +
                   (range ? " out of range 0..65535" : " is not a number"));
    }
    p = end + 1;
    if (!expect(",\"volts\":[") || (end = upTo(']')) == nullptr) {
        return bad("no \"volts\" list");
    }
    if (CountOf({p, static_cast<std::size_t>(end - p)}, ',') != Channels - 1) {
        return bad("\"volts\" does not have 16 values");
    }
    p = end + 1;
    if (!expect("}") || p != last) {
        return bad("unexpected text after the \"volts\" list");
    }
    return true;
}

} // namespace acquire
