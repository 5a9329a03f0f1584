/*
 * Turns the results of a run into text for a person, JUnit XML and a JSON document. The verdicts
 * are taken as they stand in the check results; the code only adds them up, from limits to
 * channels, steps and the run, and the three outputs share those sums. The text comes in pieces,
 * header, steps and end, which the caller puts together, while the XML and the JSON are each built
 * in one call from the whole report. Nothing is kept between calls, so a report of an interrupted
 * run can be written in the same way as a complete one.
 */
#include "report.h"

#include "printable.h"
#include "record.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

namespace acquire {

namespace {

using Json = nlohmann::ordered_json;

constexpr std::size_t Unlimited = std::numeric_limits<std::size_t>::max();

// The length of the valid UTF-8 sequence at the start of text and its code
// point; 0 when it starts with no valid sequence.
std::size_t Utf8At(std::string_view text, char32_t& code) {
    // Needs a text that is not empty. For the bytes C3 A9 the length is 2, code starts as 3 and
    // becomes (3 << 6) | 0x29, which is 0xE9.
    const auto c = static_cast<unsigned char>(text[0]);
    if (c < 0x80) {
        code = c;
        return 1;
    }
    // Bytes 80 to BF only continue a sequence, C0 and C1 could start only overlong forms, and a
    // lead byte above F4 would lie past U+10FFFF.
    if (c < 0xC2 || c > 0xF4) {
        return 0;
    }
    const std::size_t length = c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    if (text.size() < length) {
        return 0;
    }
    code = c & (length == 2 ? 0x1F : length == 3 ? 0x0F : 0x07);
    for (std::size_t k = 1; k < length; ++k) {
        const auto next = static_cast<unsigned char>(text[k]);
        if ((next & 0xC0) != 0x80) {
            return 0;
        }
        code = (code << 6) | (next & 0x3F);
    }
    // Two-byte forms need no test, since the smallest lead byte let through, C2, already gives
    // 0x80. The range D800 to DFFF holds the surrogates, which are not valid in UTF-8.
    const bool overlong = (length == 3 && code < 0x800) || (length == 4 && code < 0x10000);
    if (overlong || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) {
        return 0;
    }
    return length;
}

bool IsUtf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        char32_t code = 0;
        const std::size_t n = Utf8At(text.substr(i), code);
        if (n == 0) {
            return false;
        }
        i += n;
    }
    return true;
}

// Outside text for a JSON string: as it is when it is UTF-8 (JSON holds any
// character), else with the bytes that are not escaped as the client's
// messages escape them, so that nothing is dropped or replaced unseen.
Json JsonText(std::string_view text) {
    return IsUtf8(text) ? Json(std::string(text)) : Json(board::Printable(text, Unlimited));
}

Json JsonOptional(const std::optional<std::string>& text) {
    return text ? JsonText(*text) : Json(nullptr);
}

// The shortest text that reads back to the same number; inf, -inf.
std::string Exact(double value) {
    // Infinities and NaN are spelled out here so that their text is fixed; the sign of a NaN is
    // dropped.
    if (std::isinf(value)) {
        return value < 0 ? "-inf" : "inf";
    }
    if (std::isnan(value)) {
        return "nan";
    }
    // 32 characters suffice, as the shortest form of a double takes at most 24. It may have an
    // exponent: 0.00001 gives 1e-05.
    char buffer[32];
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, r.ptr);
}

// A measured value for a person: volts to the microvolt, counts to a
// thousandth, bits to a hundredth, anything else exactly; a value that
// rounds to 0 has no sign.
std::string Rounded(double value, std::string_view unit) {
    // The value is rounded but its bounds are printed exactly. A mean of 0.0050000004 V against an
    // upper bound of 0.005 therefore looks equal to it and can still read FAIL, as the verdict
    // comes from c.passed and not from the printed text.
    const int decimals = unit == "V" ? 6 : unit == "LSB" ? 3 : unit == "bits" ? 2 : -1;
    if (decimals < 0 || !std::isfinite(value)) {
        return Exact(value);
    }
    return RoundedText(value, decimals);
}

std::string BoundsText(const Bounds& b) {
    return "[" + Exact(b.low) + ", " + Exact(b.high) + "]";
}

// A bound in JSON: null for an infinite one (no bound on that side).
Json JsonBound(double value) {
    return std::isinf(value) ? Json(nullptr) : Json(value);
}

const char* Verdict(bool passed) {
    return passed ? "PASS" : "FAIL";
}

// One limit as a line of text: "mean_v  0.000012 V  [-0.005, 0.005]  PASS".
std::string CheckLine(std::string_view prefix, const CheckResult& c) {
    // The prefix brings its own two spaces, so a line without one starts at the name. The name is
    // padded to 16 characters and the value set right in 14, to keep the lines of one step in
    // columns.
    const std::string lead = prefix.empty() ? "" : std::string(prefix) + "  ";
    char line[512];
    std::snprintf(line, sizeof line, "  %s%-16s%14s %-4s  %s  %s\n", lead.c_str(),
                  board::Printable(c.name).c_str(), Rounded(c.value, c.unit).c_str(),
                  c.unit.c_str(), BoundsText(c.bounds).c_str(), Verdict(c.passed));
    return line;
}

// A limit exactly, for the XML report: "mean_v = 0.00001220703125 V, bounds
// [-0.005, 0.005]: PASS".
std::string ExactCheck(const CheckResult& c) {
    return c.name + " = " + Exact(c.value) + (c.unit.empty() ? "" : " " + c.unit) + ", bounds " +
           BoundsText(c.bounds) + ": " + Verdict(c.passed);
}

// A failed limit for a failure's message: "mean_v = 2.5 V, outside [2.6, 2.7]".
std::string FailureText(const CheckResult& c) {
    // Exact, not rounded, so that a value just past its bound can be seen to be past it.
    return c.name + " = " + Exact(c.value) + (c.unit.empty() ? "" : " " + c.unit) + ", outside " +
           BoundsText(c.bounds);
}

// A meta value as text: strings as they are, anything else as JSON writes it.
std::string MetaText(const Json& value) {
    return value.is_string() ? value.get<std::string>() : value.dump();
}

std::string Plural(std::size_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// Why the run is incomplete, in one sentence.
std::string IncompleteText(const RunReport& r) {
    // The empty list is caught before steps.back(), which needs a step. With endedIn as Noise, two
    // steps done and five planned, the reason is followed by "in the step 'Noise'; 2 of 5 steps
    // done".
    const std::string where = !r.endedIn.empty() ? "in the step '" + r.endedIn + "'"
                              : r.steps.empty()  ? std::string("before the first step")
                                                 : "after the step '" + r.steps.back().name + "'";
    return r.incomplete + " " + where + "; " + std::to_string(r.steps.size()) + " of " +
           Plural(r.planSteps, "step", "steps") + " done";
}

// Starts with a space so that attributes can be strung together behind a tag's name. The value is
// escaped here, so callers pass it plain; the name is written as it is.
std::string Attribute(std::string_view name, std::string_view value) {
    return " " + std::string(name) + "=\"" + XmlEscaped(value) + "\"";
}

std::string Seconds(double seconds) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.3f", seconds);
    return buffer;
}

// A testcase of checks: passed, with the checks as its output, or failed,
// its failure naming each limit not met.
std::string Testcase(const std::string& suite, const std::string& name,
                     const std::vector<CheckResult>& checks, std::optional<double> seconds) {
    // body is escaped line by line so that its own line breaks stay raw, while failures is kept
    // plain because Attribute() escapes it. Escaping it here too would escape its ampersands
    // twice.
    std::string body;
    std::string failures;
    for (const CheckResult& c : checks) {
        body += XmlEscaped(ExactCheck(c)) + "\n";
        if (!c.passed) {
            failures += (failures.empty() ? "" : "; ") + FailureText(c);
        }
    }
    std::string xml = "    <testcase" + Attribute("classname", suite) + Attribute("name", name);
    if (seconds) {
        xml += Attribute("time", Seconds(*seconds));
    }
    xml += ">\n";
    // failures is non-empty exactly when a limit failed, as FailureText() always gives some text.
    // A testcase without checks passes with an empty output.
    if (!failures.empty()) {
        xml += "      <failure" + Attribute("type", "limit") + Attribute("message", failures) +
               ">" + body + "</failure>\n";
    } else {
        xml += "      <system-out>" + body + "</system-out>\n";
    }
    return xml + "    </testcase>\n";
}

Json ChecksJson(const std::vector<CheckResult>& checks) {
    Json list = Json::array();
    for (const CheckResult& c : checks) {
        // The value goes in as a number at full precision. One that is infinite or NaN comes out
        // as null, since the library writes such numbers that way.
        list.push_back(Json{{"name", c.name},
                            {"unit", c.unit},
                            {"value", c.value},
                            {"low", JsonBound(c.bounds.low)},
                            {"high", JsonBound(c.bounds.high)},
                            {"passed", c.passed}});
    }
    return list;
}

double SecondsBetween(std::chrono::system_clock::time_point from,
                      std::chrono::system_clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

} // namespace

bool ChannelResult::passed() const {
    // A channel without checks counts as passed. The XML's failure count and the JSON's channel
    // verdict both come from here.
    for (const CheckResult& c : checks) {
        if (!c.passed) {
            return false;
        }
    }
    return true;
}

std::size_t StepResult::checked() const {
    // Limits may sit in the step's own list or in those of its channels, and both are added up.
    // The outputs print just one of the two, chosen by step.function, so a step has to fill the
    // list of its kind for the totals to match what is shown.
    std::size_t n = checks.size();
    for (const ChannelResult& c : channels) {
        n += c.checks.size();
    }
    return n;
}

// Counts limits and not channels: one channel that misses three limits adds 3.
std::size_t StepResult::failed() const {
    std::size_t n = 0;
    const auto count = [&n](const std::vector<CheckResult>& list) {
        for (const CheckResult& c : list) {
            n += c.passed ? 0 : 1;
        }
    };
    count(checks);
    for (const ChannelResult& c : channels) {
        count(c.checks);
    }
    return n;
}

// Adds up the steps present in the report, so a planned step that was not reached adds nothing.
std::size_t RunReport::checked() const {
    std::size_t n = 0;
    for (const StepResult& s : steps) {
        n += s.checked();
    }
    return n;
}

std::size_t RunReport::failed() const {
    std::size_t n = 0;
    for (const StepResult& s : steps) {
        n += s.failed();
    }
    return n;
}

std::string TextHeader(const RunReport& r) {
    std::string text;
    const auto line = [&text](std::string_view key, std::string_view value) {
        text.append(key);
        text += ": ";
        text += board::Printable(value);
        text += '\n';
    };
    line("plan", r.title);
    line("file", r.planPath);
    line("sha256", r.planSha256);
    // An unset label or calibration leaves out its line, so a reader has to go by the keys and not
    // by the position of a line.
    if (r.label) {
        line("label", *r.label);
    }
    if (r.calibration) {
        line("calibration", *r.calibration);
    }
    for (const auto& [key, value] : r.meta.items()) {
        line(key, MetaText(value));
    }
    return text;
}

// number is printed as given, so the caller does the counting. A function step lists its own
// checks and returns early; another step lists the limits of its channels.
std::string TextStep(const StepResult& step, std::size_t number, std::size_t of) {
    std::string text = "step " + std::to_string(number) + " of " + std::to_string(of) + ": " +
                       board::Printable(step.name);
    if (step.function) {
        text += " (PYX_ELM and frequency calibration)\n";
        for (const CheckResult& c : step.checks) {
            text += CheckLine("", c);
        }
        return text;
    }
    text += " (" + Plural(step.snapshots, "snapshot", "snapshots") + ")\n";
    for (const ChannelResult& channel : step.channels) {
        for (const CheckResult& c : channel.checks) {
            char label[16];
            // Padding the number to two places keeps channel 3 and channel 12 in the same columns.
            // The buffer has room for seven digits after the word.
            std::snprintf(label, sizeof label, "channel %-2d", channel.channel);
            text += CheckLine(label, c);
        }
    }
    return text;
}

// Plural() is not used for the last line, so a single limit reads "1 limits checked, 0 failed". A
// line about an incomplete run goes before it, which keeps the totals last.
std::string TextEnd(const RunReport& r) {
    std::string text;
    if (!r.complete()) {
        text += "run incomplete: " + board::Printable(IncompleteText(r)) + "\n";
    }
    // One fixed form, whatever the numbers, for the scripts that read it.
    return text + std::to_string(r.checked()) + " limits checked, " + std::to_string(r.failed()) +
           " failed\n";
}

// The testcases are built first because the totals stand in attributes ahead of them. A function
// step makes one testcase, another step one for each channel: one step of each kind, the second
// with 16 channels, gives 17 tests.
std::string JunitXml(const RunReport& r) {
    std::string cases;
    std::size_t tests = 0;
    std::size_t failures = 0;
    for (const StepResult& step : r.steps) {
        if (step.function) {
            cases += Testcase(r.title, step.name, step.checks, step.seconds);
            ++tests;
            // Counts testcases and not limits, so a step that misses three limits adds 1 here and
            // 3 to limits_failed.
            failures += step.failed() > 0 ? 1 : 0;
            continue;
        }
        for (const ChannelResult& channel : step.channels) {
            // No time is given, since the channels share that of their step; a reader adding up
            // the testcases would count it once for each channel.
            cases += Testcase(r.title, step.name + " / channel " + std::to_string(channel.channel),
                              channel.checks, std::nullopt);
            ++tests;
            failures += channel.passed() ? 0 : 1;
        }
    }
    const std::size_t errors = r.complete() ? 0 : 1;
    if (!r.complete()) {
        // An incomplete run gets a testcase of its own, marked as an error, so that it does not
        // look passed when the limits it reached were all met. It is named set-up when endedIn is
        // empty.
        cases += "    <testcase" + Attribute("classname", r.title) +
                 Attribute("name", r.endedIn.empty() ? "set-up" : r.endedIn) + ">\n" +
                 "      <error" + Attribute("type", "incomplete") +
                 Attribute("message", "run incomplete: " + IncompleteText(r)) + "/>\n" +
                 "    </testcase>\n";
        ++tests;
    }

    std::string properties;
    const auto property = [&properties](std::string_view name, std::string_view value) {
        properties +=
            "      <property" + Attribute("name", name) + Attribute("value", value) + "/>\n";
    };
    property("plan", r.planPath);
    property("plan_sha256", r.planSha256);
    if (r.label) {
        property("label", *r.label);
    }
    if (r.calibration) {
        property("calibration", *r.calibration);
    }
    for (const auto& [key, value] : r.meta.items()) {
        property(key, MetaText(value));
    }
    property("finished", IsoTimestamp(r.finished));
    property("complete", r.complete() ? "true" : "false");
    property("limits_checked", std::to_string(r.checked()));
    property("limits_failed", std::to_string(r.failed()));

    // One suite holds the testcases, so the outer and the inner element carry the same counts and
    // time.
    const std::string counts = Attribute("tests", std::to_string(tests)) +
                               Attribute("failures", std::to_string(failures)) +
                               Attribute("errors", std::to_string(errors));
    const std::string time = Attribute("time", Seconds(SecondsBetween(r.started, r.finished)));
    // The timestamp as the JUnit schema has it: UTC, to the second, no zone.
    const std::string timestamp = IsoTimestamp(r.started).substr(0, 19);
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<testsuites" +
           Attribute("name", r.title) + counts + time + ">\n" + "  <testsuite" +
           Attribute("name", r.title) + counts + Attribute("skipped", "0") +
           Attribute("timestamp", timestamp) + Attribute("hostname", r.host) + time + ">\n" +
           "    <properties>\n" + properties + "    </properties>\n" + cases +
           "  </testsuite>\n</testsuites>\n";
}

// The ordered JSON type keeps the keys in the order they are given here. A step's kind tells a
// reader what follows: limits for a function, snapshots and channels for the other.
std::string JsonReport(const RunReport& r) {
    Json steps = Json::array();
    for (const StepResult& step : r.steps) {
        Json s{{"name", JsonText(step.name)},
               {"kind", step.function ? "function" : "snapshots"},
               {"seconds", step.seconds},
               {"passed", step.failed() == 0}};
        if (step.function) {
            s["limits"] = ChecksJson(step.checks);
        } else {
            s["snapshots"] = step.snapshots;
            Json channels = Json::array();
            for (const ChannelResult& channel : step.channels) {
                channels.push_back(Json{{"channel", channel.channel},
                                        {"passed", channel.passed()},
                                        {"limits", ChecksJson(channel.checks)}});
            }
            s["channels"] = channels;
        }
        steps.push_back(s);
    }
    Json report{
        {"title", JsonText(r.title)},
        {"plan", Json{{"path", JsonText(r.planPath)}, {"sha256", r.planSha256}}},
        {"label", JsonOptional(r.label)},
        {"calibration", JsonOptional(r.calibration)},
        {"meta", r.meta},
        {"host", JsonText(r.host)},
        {"finished", IsoTimestamp(r.finished)},
        {"complete", r.complete()},
        {"incomplete", r.complete() ? Json(nullptr) : JsonText(IncompleteText(r))},
        {"passed", r.passed()},
        {"limits_checked", r.checked()},
        {"limits_failed", r.failed()},
        {"steps_in_plan", r.planSteps},
        {"steps", steps},
    };
    // The replace handler covers strings that do not pass through JsonText(), such as the names of
    // checks: a bad UTF-8 byte there becomes U+FFFD, where the default handler would throw.
    return report.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

// Goes by whole UTF-8 sequences, so a character of several bytes is either copied whole or written
// out in hexadecimal byte by byte.
std::string XmlEscaped(std::string_view text) {
    static constexpr char Hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        char32_t code = 0;
        const std::size_t n = Utf8At(text.substr(i), code);
        // XML 1.0 holds tab, LF, CR, U+0020 to U+D7FF, U+E000 to U+FFFD and
        // U+10000 up; nothing else, not even as a character reference.
        const bool held = n > 0 && (code == 0x9 || code == 0xA || code == 0xD ||
                                    (code >= 0x20 && code <= 0xD7FF) ||
                                    (code >= 0xE000 && code <= 0xFFFD) || code >= 0x10000);
        if (!held) {
            // n is 0 where no valid sequence starts, and taking at least 1 lets the loop move on.
            // The byte 1B comes out as \x1b; U+FFFE, which is valid UTF-8 but not held by XML,
            // comes out as \xef\xbf\xbe.
            for (std::size_t k = 0; k < std::max<std::size_t>(n, 1); ++k) {
                const auto byte = static_cast<unsigned char>(text[i + k]);
                out += "\\x";
                out += Hex[byte >> 4];
                out += Hex[byte & 0xF];
            }
            i += std::max<std::size_t>(n, 1);
            continue;
        }
        switch (code) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&apos;";
            break;
        // As references, so that an attribute keeps them (a parser turns a
        // raw one there into a space).
        case '\t':
            out += "&#9;";
            break;
        case '\n':
            out += "&#10;";
            break;
        case '\r':
            out += "&#13;";
            break;
        default:
            out.append(text.substr(i, n));
        }
        i += n;
    }
    return out;
}

} // namespace acquire
