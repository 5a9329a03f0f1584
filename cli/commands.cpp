/*
 * Runs the client's short board commands: listing the boards, the C2 vendor requests, the
 * configuration block and the calibration source. A command calls the device library, ends with a
 * message and ExitFailure when a call it depends on fails, and otherwise builds its output as
 * text, CSV or JSON and writes it with cx.put(); a status that gives back becomes the exit status.
 * Replies come through ReadC2(), are checked for shortness and only then decoded by DecodeCal() or
 * StatusFields(), so the decoders can count on a full array. CheckBoard() is a gate in front of a
 * command's work on a board.
 */
#include "commands.h"

#include "cli.h"

#include "board_text.h"
#include "printable.h"

#include <vordaq/vordaq.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace vcli {

using acquire::Format;

std::string BoardPrefix(std::int32_t device) {
    return "board " + std::to_string(device) + ": ";
}

// An empty result means go on; a value is the exit status to leave with, its message already
// written. info is filled before the compatibility test, so it holds the product ID and the name
// even when an incompatible board is refused.
std::optional<int> CheckBoard(Context& cx, std::int32_t device, BoardInfo& info, bool named) {
    std::array<char, 256> buffer{};
    // Goes in as the room in buffer and comes back as the library's count for the name; the min()
    // below keeps a larger count from reading past the 256 bytes.
    std::uint32_t nameLength = buffer.size();
    const std::uint32_t result =
        QueryDeviceInfo(device, &info.productId, &nameLength, buffer.data(), nullptr, nullptr);
    if (result != 0) {
        if (named) {
            cx.message(BoardPrefix(device) + ErrorDescription(result));
            return ExitFailure;
        }
        return cx.fail(result);
    }
    info.name.assign(buffer.data(), std::min<std::size_t>(nameLength, buffer.size()));
    info.name.resize(std::strlen(info.name.c_str())); // a C string: up to its terminator
    info.compatible = board::IsCompatiblePID(info.productId);
    info.index = device;
    // DeviceIndexOnly is no index to show, so the real one is taken from the device mask: 0x08 has
    // one bit set and gives 3. With no bit or several set, info.index keeps DeviceIndexOnly.
    if (device == DeviceIndexOnly) {
        const std::uint32_t mask = GetDevices() & 0xFFu;
        if (std::has_single_bit(mask)) {
            info.index = std::countr_zero(mask);
        }
    }
    if (info.compatible || cx.options.allowIncompatible) {
        return std::nullopt;
    }
    const std::string at = info.index >= 0 ? "the board at index " + std::to_string(info.index)
                                           : std::string("the board");
    cx.message(at + " has product ID " + Hex4(info.productId) +
               ", which the tool does not work with (compatible: 8040 to 8044 and 8140 to "
               "8144); --allow-incompatible uses it anyway");
    return ExitFailure;
}

// The lines are collected first and written afterwards, because the text heading appears only when
// some board answered. A board whose query fails costs a message and the exit status, not the rest
// of the list; finding no board is a message with ExitOk.
int ListCommand(Context& cx) {
    const bool only = cx.options.device != DeviceIndexOnly;
    const std::uint32_t mask = GetDevices();
    std::vector<std::string> lines;
    bool failed = false;
    for (std::int32_t i = 0; i < 8; ++i) {
        // Bit i of the mask stands for the board at index i: a mask of 0x05 lists 0 and 2. With
        // one board asked for, the other indexes are passed over without a query.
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
        case Format::Influx: // not offered here: --format refuses it
        case Format::Text: {
            // The widths 5, 7 and 10, each followed by two spaces, line up with the words of the
            // text heading below. The name is added outside this fixed buffer, since its length
            // varies.
            char row[64];
            std::snprintf(row, sizeof row, "%-5d  %-7s  %-10s  ", static_cast<int>(i),
                          Hex4(productId).c_str(), YesNo(compatible));
            line = row + board::Printable(name) + "\n";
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
    // CSV gets its heading even when no board is listed, so a reader still finds the columns; text
    // then writes nothing to stdout.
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
    // Not said after a failed query: that board is present and has had its own message, which "no
    // boards found" would contradict.
    if (lines.empty() && !failed) {
        cx.message(only ? "no board at index " + std::to_string(cx.options.device)
                        : std::string("no boards found"));
    }
    return failed ? ExitFailure : ExitOk;
}

// index is a parameter and not taken from transfer, because W-PHASE puts part of its value there.
// data must hold transfer.length bytes.
std::uint32_t WriteC2(std::int32_t device, const c2::Transfer& transfer, std::uint16_t index,
                      const std::uint8_t* data) {
    return GenericVendorWrite(device, c2::RequestC2, transfer.value, index, transfer.length, data);
}

int WriteCommand(Context& cx, const c2::Transfer& transfer, std::uint16_t index,
                 const std::uint8_t* data) {
    const std::uint32_t result = WriteC2(cx.options.device, transfer, index, data);
    return result != 0 ? cx.fail(result) : ExitOk;
}

int PhaseCommand(Context& cx) {
    const int phase = cx.options.phase;
    // The phase travels in two parts, one in this data byte and one in the request's index, so
    // both must be worked out from the same value. As data is a single byte, W_PHASE.length must
    // not be more than 1.
    const std::uint8_t data = c2::PhaseData(phase);
    return WriteCommand(cx, c2::W_PHASE, c2::PhaseIndex(phase), &data);
}

std::uint32_t ReadC2(std::int32_t device, const c2::Transfer& transfer, std::uint8_t* buffer,
                     std::uint32_t& received) {
    // Tells the library how much room buffer has; the call replaces it with the count that
    // arrived.
    received = transfer.length;
    return GenericVendorRead(device, c2::RequestC2, transfer.value, transfer.index, &received,
                             buffer);
}

// Any nonzero xx counts as enabled, but only a yy of exactly 1 counts as a timeout. For hh ll = 02
// EE the divisor is 2 * 256 + 238 = 750.
CalResult DecodeCal(const std::array<std::uint8_t, c2::CalResultLength>& bytes) {
    CalResult cal;
    cal.bytes = bytes;
    cal.enabledBefore = bytes[0] != 0;
    cal.timedOut = bytes[1] == 1;
    cal.divisor = static_cast<std::uint16_t>(bytes[2] << 8 | bytes[3]);
    return cal;
}

// A failed W-ON and a timeout reported in the reply both end in ExitFailure, but the results are
// still written. A failed or short R-CAL ends the command without any.
int FreqcalCommand(Context& cx) {
    // As the tool's calibration button: W-ON, then R-CAL whatever W-ON gave.
    bool failed = false;
    const std::uint32_t enable = WriteC2(cx.options.device, c2::W_ON, c2::W_ON.index, nullptr);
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
    const std::uint32_t result = ReadC2(cx.options.device, c2::R_CAL, reply.data(), received);
    if (result != 0) {
        return cx.fail(result);
    }
    // reply starts as zeros, so the missing bytes of a short transfer would otherwise decode as
    // believable values, such as a divisor of 0.
    if (received < reply.size()) {
        return cx.shortReply(received, c2::R_CAL.length);
    }
    const CalResult cal = DecodeCal(reply);
    const bool enabledBefore = cal.enabledBefore;
    const bool timedOut = cal.timedOut;
    const std::uint16_t divisor = cal.divisor;
    // A divisor of 0 must not be divided by; each format then shows that there is no rate: "none"
    // in text, an empty field in CSV, null in JSON. At 12 MHz a divisor of 750 gives 16000 Hz.
    const double tickHz = divisor != 0 ? static_cast<double>(c2::BoardClockHz) / divisor : 0.0;

    std::string text;
    switch (cx.format()) {
    case Format::Influx: // not offered here: --format refuses it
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
        // The comma before this field is written either way, so the row keeps its eight columns
        // when there is no rate.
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
    // Written before the verdicts below, so that the bytes are there to look at even when the
    // calibration timed out.
    if (auto status = cx.put(text)) {
        return *status;
    }
    // Only a warning: it leaves the exit status as it is.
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
    // The two-byte values differ in byte order: divisor has its high byte first, ad_snapshots its
    // low byte. Bytes 01 02 would give 258 for the first and 513 for the second. phase has its
    // hundreds in b[1]: 2 and 55 give 255. The names are text labels, CSV columns and JSON keys at
    // once, so renaming one changes all three outputs.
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

// The raw bytes are part of the output in each format; the decode option adds the named fields
// after them and replaces nothing.
int StatusCommand(Context& cx) {
    std::array<std::uint8_t, c2::StatusLength> reply{};
    std::uint32_t received = 0;
    const std::uint32_t result = ReadC2(cx.options.device, c2::R_STATUS, reply.data(), received);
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
    case Format::Influx: // not offered here: --format refuses it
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
        // The heading grows in text and the row in values, side by side: a column added to one
        // needs its partner added to the other at the same place.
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

// Sends ToolConfigBlock unless the command line gave a block of its own.
int ConfigCommand(Context& cx) {
    board::ConfigBlockBytes block = board::ToolConfigBlock;
    if (!cx.options.block.empty()) {
        block = *ParseBlock(cx.options.block); // checked while parsing the command line
    }
    // The library takes the length by pointer, so it needs a variable of its own.
    std::uint32_t length = block.size();
    const std::uint32_t result = ADC_SetConfig(cx.options.device, block.data(), &length);
    return result != 0 ? cx.fail(result) : ExitOk;
}

int CalCommand(Context& cx) {
    const std::uint32_t result = ADC_SetCal(cx.options.device, cx.options.source.c_str());
    return result != 0 ? cx.fail(result) : ExitOk;
}

} // namespace vcli
