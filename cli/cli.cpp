#include "cli.h"

#include "board_text.h"
#include "c2_transfers.h"
#include "pacing.h"
#include "record.h"

#include <vordaq/vordaq.h>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <time.h>
#include <unistd.h>

#ifndef VORDAQ_VERSION
#define VORDAQ_VERSION "unknown"
#endif

namespace vcli {

namespace {

using JsonValue = nlohmann::ordered_json;

// A failed call: "error 8 VORDAQ_ERR_TIMEOUT: the transfer did not complete in time",
// with a hint for the errors of device binding.
std::string ErrorDescription(std::uint32_t result);

// ---- Output ----

using acquire::Format;

// Writes whole lines with one write(2) each, so a line reaches a pipe or a
// terminal at once and never in pieces, and nothing is held in a buffer.
class Sink {
public:
    enum class Result { Ok, Closed, Failed };

    explicit Sink(int fd) : fd_(fd) {}

    Result write(std::string_view text) {
        while (!text.empty()) {
            const ssize_t n = ::write(fd_, text.data(), text.size());
            if (n < 0) {
                if (errno == EINTR) {
                    continue;
                }
                error_ = errno;
                return errno == EPIPE ? Result::Closed : Result::Failed;
            }
            text.remove_prefix(static_cast<std::size_t>(n));
        }
        return Result::Ok;
    }

    int error() const { return error_; }

private:
    int fd_;
    int error_ = 0;
};

inline constexpr std::uint64_t MaxIntervalMs = 86'400'000; // a day

// SIGINT or SIGTERM during a read: the number of the signal, 0 while none came.
volatile std::sig_atomic_t StopSignal = 0;
// The write end of a pipe the handler writes one byte to, which wakes the
// wait between snapshots whenever the signal comes; -1 outside a read.
volatile std::sig_atomic_t StopPipe = -1;

extern "C" void OnStopSignal(int signal) {
    StopSignal = signal;
    const int saved = errno;
    if (StopPipe >= 0) {
        const char byte = 0;
        (void)!::write(StopPipe, &byte, 1);
    }
    errno = saved;
}

// Catches SIGINT and SIGTERM for its lifetime, so a run ends after the line
// it is writing; the previous handlers come back afterwards.
class StopSignals {
public:
    StopSignals() {
        StopSignal = 0;
        if (pipe2(pipe_, O_CLOEXEC | O_NONBLOCK) == 0) {
            StopPipe = pipe_[1];
        }
        struct sigaction action {};
        action.sa_handler = OnStopSignal;
        sigemptyset(&action.sa_mask);
        // Writes and device calls go on after the handler; the wait between
        // snapshots ends at once (see SleepUntil).
        action.sa_flags = SA_RESTART;
        // A signal ignored when the program started (a background job of a
        // non-interactive shell ignores SIGINT) stays ignored.
        for (auto& [signal, old] : {std::pair{SIGINT, &oldInt_}, std::pair{SIGTERM, &oldTerm_}}) {
            sigaction(signal, nullptr, old);
            if (old->sa_handler != SIG_IGN) {
                sigaction(signal, &action, nullptr);
            }
        }
    }
    ~StopSignals() {
        sigaction(SIGINT, &oldInt_, nullptr);
        sigaction(SIGTERM, &oldTerm_, nullptr);
        StopPipe = -1;
        for (const int fd : pipe_) {
            if (fd >= 0) {
                close(fd);
            }
        }
    }
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    // Waits until the steady clock reaches when; false when a stop signal
    // came first. The deadline is absolute, so the pace never drifts; the
    // wait watches the signal's pipe, so a signal that comes just before it
    // starts ends it as surely as one that comes during it.
    bool SleepUntil(std::chrono::steady_clock::time_point when) const {
        using namespace std::chrono;
        while (StopSignal == 0) {
            const auto left = when - steady_clock::now();
            if (left <= steady_clock::duration::zero()) {
                break;
            }
            const auto secs = duration_cast<seconds>(left);
            const timespec timeout{
                static_cast<time_t>(secs.count()),
                static_cast<long>(duration_cast<nanoseconds>(left - secs).count())};
            pollfd wake{pipe_[0], POLLIN, 0};
            (void)ppoll(&wake, pipe_[0] >= 0 ? 1 : 0, &timeout, nullptr);
        }
        return StopSignal == 0;
    }

private:
    int pipe_[2] = {-1, -1};
    struct sigaction oldInt_ {};
    struct sigaction oldTerm_ {};
};

// The number a command-line word gives: decimal digits only (no sign, no
// base prefix; leading zeros are decimal, so 0150 is 150), at most max.
std::optional<std::uint64_t> ParseDecimal(std::string_view text, std::uint64_t max) {
    if (text.empty() ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    const auto r = std::from_chars(text.data(), text.data() + text.size(), value);
    if (r.ec != std::errc() || r.ptr != text.data() + text.size() || value > max) {
        return std::nullopt; // out of range, std::uint64_t's included
    }
    return value;
}

// The check of a number given on the command line, with a message that says
// what it takes.
CLI::Validator Decimal(std::uint64_t max) {
    return CLI::Validator(
        [max](std::string& value) {
            if (ParseDecimal(value, max)) {
                return std::string();
            }
            return "'" + value + "' is not a number from 0 to " + std::to_string(max) +
                   " in decimal digits";
        },
        "", "decimal");
}

// ---- Text pieces ----

void AppendNumber(std::string& line, std::uint64_t value) {
    char buffer[24];
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, value);
    line.append(buffer, r.ptr);
}

// The shortest text that reads back as the same double.
void AppendShortest(std::string& line, double value) {
    char buffer[32];
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, value);
    line.append(buffer, r.ptr);
}

std::string Hex4(std::uint32_t value) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%04X", value);
    return buffer;
}

// A device name for a terminal: control characters show as '?'.
std::string PrintableName(std::string name) {
    for (char& c : name) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F) {
            c = '?';
        }
    }
    return name;
}

const char* YesNo(bool value) {
    return value ? "yes" : "no";
}
const char* TrueFalse(bool value) {
    return value ? "true" : "false";
}

// ---- Commands ----

struct Options {
    std::int32_t device = DeviceIndexOnly;
    std::string format = "text";
    int phase = 0;
    std::string block;
    std::string source;
    std::uint64_t count = 1;
    std::uint32_t intervalMs = 0;
    bool decode = false;
    // The numbers as given; read by ParseDecimal once the command line is parsed.
    std::string deviceText, phaseText, countText, intervalText;
};

struct Context {
    Sink out;
    Sink err;
    std::string command;
    Options options;

    Format format() const {
        return options.format == "csv"    ? Format::Csv
               : options.format == "json" ? Format::Json
                                          : Format::Text;
    }

    void message(std::string_view text) {
        std::string line = command.empty() ? "vordaq: " : "vordaq " + command + ": ";
        line.append(text);
        line += '\n';
        (void)err.write(line);
    }

    int fail(std::uint32_t result) {
        (void)err.write(ErrorLine(command, result) + "\n");
        return ExitFailure;
    }

    // A read that succeeded with fewer bytes than its transfer has.
    int shortReply(std::uint32_t received, std::uint32_t wanted) {
        message("the board sent " + std::to_string(received) + " of " + std::to_string(wanted) +
                " bytes");
        return ExitFailure;
    }

    // Writes one line of data; an exit status when the run must end.
    std::optional<int> put(std::string_view line) {
        switch (out.write(line)) {
        case Sink::Result::Ok:
            return std::nullopt;
        case Sink::Result::Closed:
            // The reader has gone (a closed pipe): end quietly.
            return ExitPipe;
        case Sink::Result::Failed:
            break;
        }
        message(std::string("cannot write the output: ") + std::strerror(out.error()));
        return ExitFailure;
    }

    // A line end: CR LF in CSV, as RFC 4180 has it; LF otherwise.
    const char* eol() const { return format() == Format::Csv ? "\r\n" : "\n"; }
};

std::string JsonLine(const JsonValue& object) {
    return object.dump(-1, ' ', false, JsonValue::error_handler_t::replace) + "\n";
}

int ListCommand(Context& cx) {
    const bool only = cx.options.device != DeviceIndexOnly;
    const std::uint32_t mask = GetDevices();
    std::vector<std::string> lines;
    bool failed = false;
    for (std::int32_t i = 0; i < 8; ++i) {
        if ((only && i != cx.options.device) || ((mask >> i) & 1u) == 0) {
            continue;
        }
        std::array<char, 256> buffer{};
        std::uint32_t nameLength = buffer.size();
        std::uint32_t productId = 0;
        const std::uint32_t result =
            QueryDeviceInfo(i, &productId, &nameLength, buffer.data(), nullptr, nullptr);
        if (result != 0) {
            cx.message("index " + std::to_string(i) + ": " + ErrorDescription(result));
            failed = true;
            continue;
        }
        std::string name(buffer.data(), std::min<std::size_t>(nameLength, buffer.size()));
        name.resize(std::strlen(name.c_str())); // a C string: up to its terminator
        const bool compatible = board::IsCompatiblePID(productId);
        std::string line;
        switch (cx.format()) {
        case Format::Text: {
            char row[64];
            std::snprintf(row, sizeof row, "%-5d  %-7s  %-10s  ", static_cast<int>(i),
                          Hex4(productId).c_str(), YesNo(compatible));
            line = row + PrintableName(name) + "\n";
            break;
        }
        case Format::Csv:
            AppendNumber(line, static_cast<std::uint64_t>(i));
            line += ',';
            line += Hex4(productId);
            line += ',';
            line += TrueFalse(compatible);
            line += ',';
            AppendCsvField(line, name);
            line += "\r\n";
            break;
        case Format::Json:
            line = JsonLine(JsonValue{{"index", i},
                                      {"product_id", Hex4(productId)},
                                      {"compatible", compatible},
                                      {"name", name}});
            break;
        }
        lines.push_back(std::move(line));
    }

    std::string header;
    if (cx.format() == Format::Csv) {
        header = "index,product_id,compatible,name\r\n";
    } else if (cx.format() == Format::Text && !lines.empty()) {
        header = "index  product  compatible  name\n";
    }
    if (!header.empty()) {
        if (auto status = cx.put(header)) {
            return *status;
        }
    }
    for (const std::string& line : lines) {
        if (auto status = cx.put(line)) {
            return *status;
        }
    }
    if (lines.empty() && !failed) {
        cx.message(only ? "no board at index " + std::to_string(cx.options.device)
                        : std::string("no boards found"));
    }
    return failed ? ExitFailure : ExitOk;
}

int WriteCommand(Context& cx, const c2::Transfer& transfer, std::uint16_t index,
                 const std::uint8_t* data) {
    const std::uint32_t result = GenericVendorWrite(cx.options.device, c2::RequestC2,
                                                    transfer.value, index, transfer.length, data);
    return result != 0 ? cx.fail(result) : ExitOk;
}

int PhaseCommand(Context& cx) {
    const int phase = cx.options.phase;
    const std::uint8_t data = c2::PhaseData(phase);
    return WriteCommand(cx, c2::W_PHASE, c2::PhaseIndex(phase), &data);
}

// One device-to-host transfer into buffer (transfer.length bytes); received
// is the byte count the library reports. A control transfer may legally end
// short with success, so callers check received as well as the result.
std::uint32_t ReadC2(const Context& cx, const c2::Transfer& transfer, std::uint8_t* buffer,
                     std::uint32_t& received) {
    received = transfer.length;
    return GenericVendorRead(cx.options.device, c2::RequestC2, transfer.value, transfer.index,
                             &received, buffer);
}

int FreqcalCommand(Context& cx) {
    // As the tool's calibration button: W-ON, then R-CAL whatever W-ON gave.
    bool failed = false;
    const std::uint32_t enable = GenericVendorWrite(cx.options.device, c2::RequestC2,
                                                    c2::W_ON.value, c2::W_ON.index, 0, nullptr);
    if (enable == VORDAQ_ERR_NO_DEVICE || enable == VORDAQ_ERR_NO_ONLY_DEVICE ||
        enable == VORDAQ_ERR_SEVERAL_DEVICES) {
        return cx.fail(enable); // no board to calibrate: R-CAL would only say so again
    }
    if (enable != 0) {
        cx.message("W-ON: " + ErrorDescription(enable));
        failed = true;
    }
    std::array<std::uint8_t, c2::CalResultLength> reply{};
    std::uint32_t received = 0;
    const std::uint32_t result = ReadC2(cx, c2::R_CAL, reply.data(), received);
    if (result != 0) {
        return cx.fail(result);
    }
    if (received < reply.size()) {
        return cx.shortReply(received, c2::R_CAL.length);
    }
    // xx: any value but 0 means PYX_ELM was enabled; yy: 1 means the calibration timed out.
    const bool enabledBefore = reply[0] != 0;
    const bool timedOut = reply[1] == 1;
    const auto divisor = static_cast<std::uint16_t>(reply[2] << 8 | reply[3]);
    const double tickHz = divisor != 0 ? static_cast<double>(c2::BoardClockHz) / divisor : 0.0;

    std::string text;
    switch (cx.format()) {
    case Format::Text: {
        char lines[256];
        const std::string hex = board::BytesToHex(reply);
        std::snprintf(lines, sizeof lines,
                      "enabled before: %s (xx = %02X)\n"
                      "timed out: %s (yy = %02X)\n"
                      "divisor: %u (hh ll = %02X %02X)\n",
                      YesNo(enabledBefore), reply[0], YesNo(timedOut), reply[1],
                      static_cast<unsigned>(divisor), reply[2], reply[3]);
        text = "Calibration Results: " + hex + "\n" + lines;
        char tick[96];
        if (divisor != 0) {
            std::snprintf(tick, sizeof tick, "tick rate: %.2f Hz (12 MHz / %u)\n", tickHz,
                          static_cast<unsigned>(divisor));
        } else {
            std::snprintf(tick, sizeof tick, "tick rate: none (divisor 0)\n");
        }
        text += tick;
        break;
    }
    case Format::Csv:
        text = "xx,yy,hh,ll,enabled_before,timed_out,divisor,tick_hz\r\n";
        for (const std::uint8_t b : reply) {
            AppendNumber(text, b);
            text += ',';
        }
        text += TrueFalse(enabledBefore);
        text += ',';
        text += TrueFalse(timedOut);
        text += ',';
        AppendNumber(text, divisor);
        text += ',';
        if (divisor != 0) {
            AppendShortest(text, tickHz);
        }
        text += "\r\n";
        break;
    case Format::Json: {
        JsonValue object{{"bytes", reply},
                         {"enabled_before", enabledBefore},
                         {"timed_out", timedOut},
                         {"divisor", divisor}};
        object["tick_hz"] = divisor != 0 ? JsonValue(tickHz) : JsonValue(nullptr);
        text = JsonLine(object);
        break;
    }
    }
    if (auto status = cx.put(text)) {
        return *status;
    }
    if (divisor == c2::BugDivisor) {
        cx.message("warning: the divisor is 02 FF, the \"bug\" condition: issue a new calibrate");
    }
    if (timedOut) {
        cx.message("the board reports that the calibration timed out (yy = 01)");
        return ExitFailure;
    }
    return failed ? ExitFailure : ExitOk;
}

// The status bytes as the simulated board fills them (a real board's layout
// is not published): names and values.
std::vector<std::pair<const char*, unsigned>>
StatusFields(const std::array<std::uint8_t, c2::StatusLength>& b) {
    return {
        {"pyx_elm_on", b[0]},     {"phase", b[1] * 100u + b[2]},
        {"freqcal_state", b[3]},  {"divisor", static_cast<unsigned>(b[4] << 8 | b[5])},
        {"freqcal_runs", b[6]},   {"ad_snapshots", static_cast<unsigned>(b[7] | b[8] << 8)},
        {"c2_accepted", b[9]},    {"refused", b[10]},
        {"config_loaded", b[11]}, {"calibration", b[12]},
        {"averaging", b[13]},     {"board_index", b[14]},
        {"firmware", b[15]},
    };
}

int StatusCommand(Context& cx) {
    std::array<std::uint8_t, c2::StatusLength> reply{};
    std::uint32_t received = 0;
    const std::uint32_t result = ReadC2(cx, c2::R_STATUS, reply.data(), received);
    if (result != 0) {
        return cx.fail(result);
    }
    if (received < reply.size()) {
        return cx.shortReply(received, c2::R_STATUS.length);
    }
    const auto fields = StatusFields(reply);
    const bool decode = cx.options.decode;
    std::string text;
    switch (cx.format()) {
    case Format::Text:
        // As the tool's log shows them.
        text = board::BytesToHex(reply) + "\n";
        if (decode) {
            for (const auto& [name, value] : fields) {
                text += name;
                text += ": ";
                AppendNumber(text, value);
                text += '\n';
            }
        }
        break;
    case Format::Csv: {
        std::string values;
        for (std::size_t i = 0; i < reply.size(); ++i) {
            text += (i ? ",byte_" : "byte_") + std::to_string(i);
            if (i) {
                values += ',';
            }
            AppendNumber(values, reply[i]);
        }
        if (decode) {
            for (const auto& [name, value] : fields) {
                text += ',';
                text += name;
                values += ',';
                AppendNumber(values, value);
            }
        }
        text += "\r\n" + values + "\r\n";
        break;
    }
    case Format::Json: {
        JsonValue object{{"bytes", reply}};
        if (decode) {
            JsonValue decoded = JsonValue::object();
            for (const auto& [name, value] : fields) {
                decoded[name] = value;
            }
            object["fields"] = decoded;
        }
        text = JsonLine(object);
        break;
    }
    }
    if (auto status = cx.put(text)) {
        return *status;
    }
    return ExitOk;
}

int ReadCommand(Context& cx) {
    using namespace std::chrono;
    const StopSignals stopSignals;
    acquire::Limits limits;
    limits.interval = milliseconds(cx.options.intervalMs);
    if (cx.options.count != 0) { // 0: until interrupted
        limits.count = cx.options.count;
    }
    acquire::Pacer pacer(limits);
    acquire::RecordWriter writer(cx.format(), false);

    if (const std::string header = writer.header(); !header.empty()) {
        if (auto status = cx.put(header)) {
            return *status;
        }
    }

    const auto start = steady_clock::now();
    steady_clock::time_point first{};
    acquire::Record record;
    while (true) {
        const auto slot = pacer.next(steady_clock::now() - start);
        if (!slot) {
            break;
        }
        if (pacer.taken() > 1 && !stopSignals.SleepUntil(start + pacer.dueAt(*slot))) {
            break;
        }
        if (StopSignal != 0) {
            break;
        }
        std::array<std::uint8_t, c2::R_AD.length> reply{};
        std::uint32_t received = 0;
        const std::uint32_t result = ReadC2(cx, c2::R_AD, reply.data(), received);
        if (result != 0) {
            if (result == VORDAQ_ERR_INTERRUPTED && StopSignal != 0) {
                break; // the signal that ends the run cut the transfer short
            }
            return cx.fail(result);
        }
        if (received < reply.size()) {
            return cx.shortReply(received, c2::R_AD.length);
        }
        record.time = system_clock::now();
        const auto tick = steady_clock::now();
        if (pacer.taken() == 1) {
            first = tick;
        }
        record.elapsed = duration_cast<microseconds>(tick - first);
        for (std::size_t i = 0; i < record.counts.size(); ++i) {
            record.counts[i] = board::CountAt(reply, i);
        }
        if (auto status = cx.put(writer.line(record))) {
            return *status;
        }
    }
    return StopSignal != 0 ? 128 + StopSignal : ExitOk;
}

int ConfigCommand(Context& cx) {
    board::ConfigBlockBytes block = board::ToolConfigBlock;
    if (!cx.options.block.empty()) {
        block = *ParseBlock(cx.options.block); // checked while parsing the command line
    }
    std::uint32_t length = block.size();
    const std::uint32_t result = ADC_SetConfig(cx.options.device, block.data(), &length);
    return result != 0 ? cx.fail(result) : ExitOk;
}

int CalCommand(Context& cx) {
    const std::uint32_t result = ADC_SetCal(cx.options.device, cx.options.source.c_str());
    return result != 0 ? cx.fail(result) : ExitOk;
}

// ---- The command line ----

const char* const Description =
    "Command-line client for the 16-channel VORDAQ A/D board, for scripted\n"
    "board tests and logging. It uses the same device library (libvordaq) as the\n"
    "window tool. Data goes to stdout, messages to stderr.";

const char* const Footer =
    "Every command takes --device INDEX (0 to 7); without it the command\n"
    "addresses the one board present and fails when there are none or several.\n"
    "Numbers are decimal digits only (0150 is 150; no sign, no 0x).\n"
    "\n"
    "Exit status:\n"
    "  0    success\n"
    "  1    the board or the library failed (one line on stderr names the error),\n"
    "       or freqcal reported a calibration time-out\n"
    "  2    usage error\n"
    "  130  read ended by SIGINT (Ctrl-C), after a complete line: vordaq dies of\n"
    "       the signal, so a calling script stops too; a shell shows it as 130\n"
    "  141  the reader of stdout went away (a closed pipe); nothing is reported\n"
    "  143  read ended by SIGTERM, after a complete line, the same way\n"
    "\n"
    "The library reads its settings from the environment: VORDAQ_BACKEND (sim or\n"
    "usb), VORDAQ_SIM_BOARDS, VORDAQ_USB_VID and others; see docs/library.md.";

std::string BlockHex(const board::ConfigBlockBytes& block) {
    std::string hex = board::BytesToHex(block);
    hex.pop_back();
    return hex;
}

CLI::App* AddCommand(CLI::App& app, Options& options, const char* name, const char* description,
                     bool withFormat) {
    CLI::App* sub = app.add_subcommand(name, description);
    sub->group("Commands");
    sub->add_option("--device", options.deviceText,
                    "device index 0 to 7 (default: the one board present)")
        ->type_name("INDEX")
        ->check(Decimal(7));
    if (withFormat) {
        sub->add_option("--format", options.format, "output format: text (default), csv or json")
            ->type_name("FORMAT")
            ->check(CLI::IsMember({"text", "csv", "json"}));
    }
    return sub;
}

// The usage line of the command the error belongs to.
std::string UsageOf(const CLI::App& app) {
    const CLI::App* at = &app;
    std::string name = "vordaq";
    while (!at->get_subcommands().empty()) {
        at = at->get_subcommands().front();
        name += " " + at->get_name();
    }
    CLI::Formatter formatter;
    formatter.label("SUBCOMMAND", "COMMAND");
    return formatter.make_usage(at, name) + "Run '" + name + " --help' for more information.\n";
}

} // namespace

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

void AppendCsvField(std::string& line, std::string_view field) {
    const bool quote = field.find_first_of(",\"\r\n") != std::string_view::npos ||
                       (!field.empty() && (field.front() == ' ' || field.back() == ' '));
    if (!quote) {
        line.append(field);
        return;
    }
    line += '"';
    for (const char c : field) {
        if (c == '"') {
            line += '"';
        }
        line += c;
    }
    line += '"';
}

std::string ErrorLine(std::string_view command, std::uint32_t result) {
    std::string line = "vordaq ";
    line.append(command);
    return line + ": " + ErrorDescription(result);
}

namespace {

std::string ErrorDescription(std::uint32_t result) {
    std::string line = "error " + std::to_string(result) + " " + VordaqErrorName(result) + ": " +
                       VordaqErrorText(result);
    switch (result) {
    case VORDAQ_ERR_NO_ONLY_DEVICE:
        line += " (no board found: see vordaq list)";
        break;
    case VORDAQ_ERR_SEVERAL_DEVICES:
        line += " (several boards: choose one with --device INDEX; see vordaq list)";
        break;
    case VORDAQ_ERR_NO_DEVICE:
        line += " (see vordaq list)";
        break;
    default:
        break;
    }
    return line;
}

} // namespace

int EndingSignal() {
    return StopSignal;
}

int Run(int argc, const char* const* argv, Streams streams) {
    StopSignal = 0;
    // A closed pipe shows as EPIPE on the write, which ends the run quietly.
    std::signal(SIGPIPE, SIG_IGN);

    Context cx{Sink(streams.out), Sink(streams.err), "", {}};
    Options& o = cx.options;

    CLI::App app(Description, "vordaq");
    app.footer(Footer);
    app.set_version_flag("--version", "vordaq " VORDAQ_VERSION, "print the version and exit");
    app.require_subcommand(1);
    app.get_formatter()->label("SUBCOMMAND", "COMMAND");
    app.get_formatter()->label("SUBCOMMANDS", "COMMANDS");
    app.get_formatter()->column_width(26);

    std::vector<std::pair<CLI::App*, std::function<int(Context&)>>> commands;
    const auto add = [&](const char* name, const char* description, bool withFormat,
                         std::function<int(Context&)> run) {
        CLI::App* sub = AddCommand(app, o, name, description, withFormat);
        commands.emplace_back(sub, std::move(run));
        return sub;
    };

    add("list", "list the boards present and whether the tool works with them", true, ListCommand)
        ->footer("One row per board: its index, product ID (4 hexadecimal digits), whether the\n"
                 "tool works with it (product ID 0x8040 to 0x8044 or 0x8140 to 0x8144) and its\n"
                 "name. No board is not an error (exit 0, a note on stderr). With --device,\n"
                 "only that index. csv: a header row, RFC 4180, CR LF line ends; json: one\n"
                 "object per line.");
    add("on", "switch PYX_ELM on (W-ON)", false,
        [](Context& c) { return WriteCommand(c, c2::W_ON, c2::W_ON.index, nullptr); });
    add("off", "switch PYX_ELM off (W-OFF)", false,
        [](Context& c) { return WriteCommand(c, c2::W_OFF, c2::W_OFF.index, nullptr); });
    add("phase", "set the phase adjustment to N, 0 to 999 (W-PHASE)", false, PhaseCommand)
        ->add_option("N", o.phaseText, "the phase, 0 to 999 (a value outside is refused)")
        ->type_name("")
        ->required()
        ->check(Decimal(c2::PhaseMax));
    add("freqcal", "frequency calibration as the tool's button does it: W-ON, then R-CAL", true,
        FreqcalCommand)
        ->footer("Prints the four result bytes xx yy hh ll and what they mean. W-ON goes first,\n"
                 "as in the tool; a failed W-ON is reported and R-CAL is still sent, unless\n"
                 "there is no board to send it to.\n"
                 "The calibration blocks (more than 2 seconds on a board) and leaves PYX_ELM on\n"
                 "unless it timed out. xx: PYX_ELM was enabled before (not 0); yy: 1 when the\n"
                 "calibration timed out; hh ll: the divisor of the board's 12 MHz clock that\n"
                 "gives its tick rate. A divisor of 02 FF is the \"bug\" condition: issue a new\n"
                 "calibrate (a warning on stderr). Exits 1 when the calibration timed out.");
    CLI::App* status = add("status", "print the 16 status bytes (R-STATUS)", true, StatusCommand);
    status->add_flag("--decode", o.decode,
                     "also name the fields, as the simulated board fills them");
    status->footer(
        "text: the bytes in hexadecimal as the tool's log shows them (each followed\n"
        "by a space); csv: a header row and byte_0..byte_15 in decimal; json: one\n"
        "object {\"bytes\": [...]}. --decode adds the fields of the simulated\n"
        "board's status (docs/simulated-board.md); a real board's layout is not published.");
    CLI::App* read =
        add("read", "A/D snapshots of all 16 channels (R-AD): counts and volts", true, ReadCommand);
    read->add_option("--count", o.countText, "snapshots to take; 0: until interrupted (default 1)")
        ->type_name("N")
        ->check(Decimal(UINT64_MAX));
    read->add_option("--interval", o.intervalText,
                     "milliseconds from one snapshot's start to the next, 0 to 86400000 "
                     "(default 0: no pause)")
        ->type_name("MS")
        ->check(Decimal(MaxIntervalMs));
    read->footer(
        "One line per snapshot, written whole as soon as it is taken, with a UTC timestamp\n"
        "(ISO 8601, microseconds) and the seconds since the first snapshot. Snapshot k\n"
        "starts at start + k * interval on a steady clock, so the pace does not drift;\n"
        "after a stall the snapshots whose time has passed are skipped.\n"
        "  text: timestamp, seconds, then for channels 0 to 15 in order, after \" | \",\n"
        "        the count in hexadecimal and the volts as the tool's bars show them\n"
        "        (8000 / 0)\n"
        "  csv:  a header row, then timestamp, elapsed_s, count_0..count_15 (decimal),\n"
        "        volts_0..volts_15; RFC 4180 with CR LF line ends\n"
        "  json: one object per line (JSON Lines): timestamp, elapsed_s, counts, volts\n"
        "In csv and json the volts are exact (the shortest text that reads back to the\n"
        "same number). SIGINT (exit 130) or SIGTERM (143) ends the run after the current\n"
        "line.");
    add("config", "load an A/D configuration block (ADC_SetConfig), the tool's by default", false,
        ConfigCommand)
        ->add_option("--block", o.block,
                     "the 21 bytes in hexadecimal, spaces allowed between bytes (default: " +
                         BlockHex(board::ToolConfigBlock) + ")")
        ->type_name("HEX")
        ->check(CLI::Validator(
            [](std::string& value) {
                return ParseBlock(value) ? std::string()
                                         : std::string("not 21 bytes of hexadecimal: 42 "
                                                       "hexadecimal digits, two per byte");
            },
            "", "block"));
    CLI::App* cal =
        add("cal", "select the A/D calibration (ADC_SetCal): a file, :AUTO: or :NONE:", false,
            CalCommand);
    cal->add_option("SOURCE", o.source,
                    "a calibration file's path, :AUTO: to calibrate automatically, or :NONE: "
                    "for raw counts; passed unchanged")
        ->required();
    cal->footer("Only ADC_SetCal is sent; the tool's button sends W-OFF first, which\n"
                "'vordaq off && vordaq cal SOURCE' does too.");

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        std::ostringstream out;
        std::ostringstream err;
        const int code = app.exit(e, out, err);
        if (code == static_cast<int>(CLI::ExitCodes::Success)) {
            // --help or --version: written as any output is, its failure reported.
            if (auto written = cx.put(out.str())) {
                return *written;
            }
            return ExitOk;
        }
        std::string message = e.what();
        if (app.get_subcommands().empty()) {
            // No command was taken: name what is wrong in the words given.
            bool known = false;
            std::string unknown;
            std::string option;
            for (int i = 1; i < argc; ++i) {
                const std::string_view word = argv[i];
                if (option.empty() && word.size() > 1 && word.front() == '-') {
                    option = word;
                }
                known = known || std::any_of(commands.begin(), commands.end(),
                                             [&](auto& c) { return c.first->get_name() == word; });
                if (unknown.empty() && !word.empty() && word.front() != '-') {
                    unknown = word;
                }
            }
            if (known) {
                message += " (options go after the command: vordaq COMMAND [OPTIONS])";
            } else if (!unknown.empty()) {
                message = "unknown command '" + unknown + "'";
            } else if (!option.empty()) {
                message = "unknown option '" + option + "'";
            } else {
                message = "a command is required";
            }
        }
        std::string prefix = "vordaq";
        for (const CLI::App* sub : app.get_subcommands()) {
            prefix += " " + sub->get_name();
        }
        (void)cx.err.write(prefix + ": " + message + "\n" + UsageOf(app));
        return ExitUsage;
    }

    // The numbers, checked while parsing.
    const auto number = [](const std::string& text, std::uint64_t otherwise) {
        return text.empty() ? otherwise : *ParseDecimal(text, UINT64_MAX);
    };
    o.device = static_cast<std::int32_t>(
        number(o.deviceText, static_cast<std::uint64_t>(DeviceIndexOnly)));
    o.phase = static_cast<int>(number(o.phaseText, 0));
    o.count = number(o.countText, 1);
    o.intervalMs = static_cast<std::uint32_t>(number(o.intervalText, 0));

    for (auto& [sub, run] : commands) {
        if (sub->parsed()) {
            cx.command = sub->get_name();
            return run(cx);
        }
    }
    return ExitUsage; // not reached: one command is required
}

} // namespace vcli
