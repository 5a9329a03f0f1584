// The command line: the commands and their options (CLI11), usage errors,
// and Run(), which parses the command line and runs the command.
#include "cli.h"

#include "board_text.h"
#include "c2_transfers.h"
#include "commands.h"
#include "line_protocol.h"
#include "mqtt.h"
#include "options.h"
#include "output.h"
#include "printable.h"
#include "signals.h"

#include <vordaq/vordaq.h>

#include <CLI/CLI.hpp>

#include <algorithm>
#include <csignal>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#ifndef VORDAQ_VERSION
// The build may define the version itself; this is the fallback. It has to be a string literal,
// because Run joins it to "vordaq " by literal concatenation for --version.
#define VORDAQ_VERSION "unknown"
#endif

namespace vcli {

namespace {

// A check of a command-line word: the message when parse refuses it, with
// the word escaped and cut to a sane length.
template <class Parse> CLI::Validator Check(Parse parse, std::string what, const char* name) {
    // CLI11 takes an empty string from a validator as "accepted" and any other text as the error
    // message. The parsed value is dropped here: only the word is kept, and TakeValues parses it a
    // second time. Both parse and what are captured by value because the validator is stored in
    // the option and runs long after this call has returned.
    return CLI::Validator(
        [parse, what](std::string& value) {
            if (parse(value)) {
                return std::string();
            }
            // The sentence is built around what, so callers pass a phrase that fits after "is
            // not", such as "a number from 0 to 7 in decimal digits".
            return "'" + board::Printable(value) + "' is not " + what;
        },
        "", name);
}

// Both bounds are inclusive. The upper one is handed to ParseDecimal, the lower one is compared
// here. With min 1, the word 0 parses, fails 0 >= 1 and is refused as "'0' is not a number from 1
// to ...".
CLI::Validator Decimal(std::uint64_t max, std::uint64_t min = 0) {
    return Check(
        [min, max](const std::string& v) {
            const auto n = ParseDecimal(v, max);
            return n.has_value() && *n >= min;
        },
        "a number from " + std::to_string(min) + " to " + std::to_string(max) +
            " in decimal digits",
        "decimal");
}

const char* const Description =
    "Command-line client for the 16-channel VORDAQ A/D board, for scripted\n"
    "board tests and logging. It uses the same device library (libvordaq) as the\n"
    "window tool. Data goes to stdout, messages to stderr.";

// Scripts rely on the exit statuses listed here, so a change to what a command returns has to be
// made in this text too. The line breaks are set by hand.
const char* const Footer =
    "Every command takes --device INDEX (0 to 7); without it the command\n"
    "addresses the one board present and fails when there are none or several.\n"
    "A board whose product ID the tool does not work with is refused unless\n"
    "--allow-incompatible is given (list shows every board).\n"
    "Numbers are decimal digits only (0150 is 150; no sign, no 0x, no exponent);\n"
    "the rate, interval and duration of read and stats may have a fraction (0.5).\n"
    "\n"
    "Exit status:\n"
    "  0    success\n"
    "  1    the board or the library failed (one line on stderr names the error),\n"
    "       the board is not compatible, the output cannot be written, or freqcal\n"
    "       reported a calibration time-out; read and stats with --publish: a\n"
    "       message was lost or the broker refused the connection\n"
    "  2    usage error (for test also a plan that is not valid)\n"
    "  3    test: a limit of the plan was not met (its reports are written)\n"
    "  4    read --trigger-timeout: no trigger came within the time (one line on\n"
    "       stderr says so)\n"
    "  129  read ended by SIGHUP (the terminal closed), after a complete line,\n"
    "       as for SIGINT\n"
    "  130  read ended by SIGINT (Ctrl-C), after a complete line: vordaq dies of\n"
    "       the signal, so a calling script stops too; a shell shows it as 130\n"
    "  141  the reader of stdout went away (a closed pipe); nothing is reported\n"
    "  143  read ended by SIGTERM, after a complete line, the same way\n"
    "       (stats ended by any of these signals writes nothing, or with --every\n"
    "       only the windows that were over)\n"
    "\n"
    "The library reads its settings from the environment: VORDAQ_BACKEND (sim or\n"
    "usb), VORDAQ_SIM_BOARDS, VORDAQ_USB_VID and others; see docs/library.md.";

// The example of 100 snapshots follows from the rule above it: at 100 Hz the slots lie at 0, 10,
// ... 990 ms, and the next one, at 1000 ms, is not before the duration of 1 s. The last line has
// no newline, since Run appends TriggerFooter and PublishFooter to it.
const char* const ReadFooter =
    "One line per snapshot, written whole as soon as it is taken, with a UTC timestamp\n"
    "(ISO 8601, microseconds) and the seconds since the first snapshot. Snapshot k\n"
    "starts at start + k * interval on a steady clock, so the pace does not drift;\n"
    "after a stall the snapshots whose time has passed are skipped. The run ends at\n"
    "--count or when the next snapshot's time is not before --duration, whichever\n"
    "comes first: --rate 100 --duration 1 takes 100 snapshots. A run that skipped\n"
    "any says how many at its end (by --count, --duration or a signal), in one line\n"
    "on stderr, never stdout: 'vordaq read: 2 slots skipped'; with --duration the\n"
    "lines and the skipped slots add up to the slots of the run. Without a rate or\n"
    "an interval, snapshots follow each other as fast as the board answers.\n"
    "  text: timestamp, seconds, then for channels 0 to 15 in order, after \" | \",\n"
    "        the count in hexadecimal and the volts, labelled as the tool's bars\n"
    "        label them (a count of 8000 is 0 V: 8000 / 0)\n"
    "  csv:  a header row, then timestamp, elapsed_s, count_0..count_15 (decimal),\n"
    "        volts_0..volts_15; RFC 4180 with CR LF line ends\n"
    "  json: one object per line (JSON Lines): timestamp, elapsed_s, counts, volts\n"
    "  influx: InfluxDB line protocol, measurement vordaq (--measurement NAME),\n"
    "        tags device, label (--label TEXT) and product_id (0x8040), fields\n"
    "        count_0..count_15 (integers) and volts_0..volts_15, the time in\n"
    "        nanoseconds since 1970\n"
    "In csv, json and influx the volts are exact (the shortest text that reads\n"
    "back to the same number). A label or measurement holding a control byte or a\n"
    "backslash at its end or before a space, comma, equals sign or backslash is\n"
    "refused (exit 2); spaces, commas and equals signs are escaped.\n"
    "Several boards (--device 0,2,5) are read at the same time at each tick, one\n"
    "line per board, the board's index first (a device column in csv and json, a\n"
    "[0] prefix in text); the first failure of any board ends the run after that\n"
    "tick's lines.\n"
    "--meta writes what produced the data first: device, product_id, name,\n"
    "compatible (per board), vordaq, started, interval_s, count, duration_s; in\n"
    "text and csv as lines '# key: value' (pandas: comment='#'), in json as a\n"
    "first line {\"meta\": {...}} (several boards in a list under \"boards\"),\n"
    "and label when --label is given; influx writes no --meta (line protocol has\n"
    "no comments).\n"
    "-o FILE without --format writes the format the name's extension names, in any\n"
    "case: .csv csv, .json or .jsonl json, .txt text; any other or none: text.\n"
    "--format always wins: -o run.csv --format text writes text.\n"
    "-o FILE: a write that fails (a full disk) ends the run with exit 1, the file\n"
    "cut back to its last whole tick (all boards' lines). Except to a terminal,\n"
    "ticks are held back and written many at once: at most 32 KiB or about 10 ms,\n"
    "and never while a paced run waits for its next slot. SIGINT (exit 130),\n"
    "SIGTERM (143) or SIGHUP (129) ends the run after the current line.";

// The leading newline ends the last line of ReadFooter, which has none of its own. Without it the
// two texts would run together in the help of read.
const char* const TriggerFooter =
    "\n--trigger CHANNEL:EDGE:VOLTS[:HYSTERESIS] keeps the snapshots from when the\n"
    "channel's volts cross the level: rising fires at the first snapshot at or\n"
    "above VOLTS once one was below VOLTS - HYSTERESIS (falling mirrors it, either\n"
    "fires on whichever comes first); a signal that starts above the level must\n"
    "first go below it. The trigger snapshot is t = 0: its elapsed_s is 0, those\n"
    "before it negative; timestamps stay UTC. --count and --duration count from\n"
    "the trigger snapshot, the first of --count (neither: the trigger snapshot\n"
    "alone); --pre N also keeps up to N snapshots from before it, only those taken\n"
    "since the previous capture. The pace (--rate, --interval) runs from the start.\n"
    "--repeat N takes N captures (0: until a signal), the trigger armed afresh after\n"
    "each, and numbers them from 1 in a first capture column (csv), key (json) or\n"
    "field (influx), or before each text line. --trigger-timeout TIME ends the\n"
    "run with exit 4 when no trigger came within TIME of the start (judged at\n"
    "each snapshot). Over several boards --trigger-device INDEX names the board\n"
    "whose channel triggers; every board's lines of the kept ticks are written.\n"
    "--meta adds trigger, pre and triggered (the first trigger snapshot's time)\n"
    "and is written at the trigger, just before the first kept line.";

// For the two bit figures: a noise of 4 LSB gives 16 - log2(4) = 14 effective bits, while 0.5 LSB
// would give 17 and is held at 16. One LSB, 10/65536 V, is about 0.153 mV.
const char* const StatsFooter =
    "Takes its snapshots as read does (the same --device, --count, --rate or\n"
    "--interval and --duration), then, once the run is over, writes one row per\n"
    "channel 0 to 15 with its statistics over the run:\n"
    "  count            snapshots used\n"
    "  mean_count       the mean count (LSB)\n"
    "  mean_v           the mean in volts (V)\n"
    "  min_v, max_v     the volts of the lowest and of the highest count\n"
    "  pp_v             peak to peak in volts: max_v - min_v\n"
    "  noise_v          the RMS noise: the population standard deviation, in volts\n"
    "  noise_lsb        the same in counts (LSB)\n"
    "  pp_lsb           peak to peak in counts: the highest count - the lowest\n"
    "  effective_bits   16 - log2(noise_lsb), at most 16 (16 below 1 LSB of noise)\n"
    "  noise_free_bits  16 - log2(pp_lsb), at most 16\n"
    "The sums are exact integers, so a constant input has a noise of exactly 0.\n"
    "Volts are read's: a count of 8000 is 0 V, one count (LSB) is 10/65536 V.\n"
    "  text: an aligned table, each name over its unit (V, LSB, bits); volts to 6\n"
    "        decimals, LSB to 3, bits to 2\n"
    "  csv:  a header row (channel, then the names above, in that order), then one\n"
    "        row per channel; RFC 4180 with CR LF line ends\n"
    "  json: one object per channel per line: {\"channel\":0,\"count\":1000,...}\n"
    "  influx: line protocol, one line per channel: measurement vordaq_stats\n"
    "        (--measurement), tags channel, device, label, product_id, the figures\n"
    "        as fields (count an integer), at the time of the last snapshot\n"
    "In csv, json and influx every figure is exact (the shortest text that reads\n"
    "back to the same number). Several boards (--device 0,2,5): 16 rows per board,\n"
    "in the order given, the board's index first (a device column). --meta writes\n"
    "read's keys before the table, as read does. -o FILE without --format takes\n"
    "the format from the name's extension, as read does (-o noise.csv: csv).\n"
    "Without --every, nothing is written before the run is over, and nothing when\n"
    "it does not end by its count or duration: SIGINT (exit 130), SIGTERM (143) or\n"
    "SIGHUP (129) during the run, or a board's failure (exit 1, its line on\n"
    "stderr), writes no statistics (a -o file is left empty).\n"
    "--every TIME (units as --duration) takes snapshots until --duration or a\n"
    "signal and writes the statistics of each window of TIME as soon as the first\n"
    "snapshot after it is taken (the last one when the run ends by its duration,\n"
    "as long as what is left of it); csv and json rows start with window_start and\n"
    "window_end (ISO 8601 UTC), text names each window on a line before its table.\n"
    "The window a signal or a failure cuts short is not written, nor one without\n"
    "snapshots. --every does not take --count.";

// The hexadecimal text carries a separator after each byte, the last one included. Dropping that
// final character lets the help of config close its bracket right after the last byte. pop_back
// needs a text that is not empty, which a block of 21 bytes gives.
std::string BlockHex(const board::ConfigBlockBytes& block) {
    std::string hex = board::BytesToHex(block);
    hex.pop_back();
    return hex;
}

// A command with the options every command has: --device (a list of boards
// for read), --format where it writes data, --allow-incompatible where it
// talks to a board.
CLI::App* AddCommand(CLI::App& app, Options& options, const char* name, const char* description,
                     bool withFormat, bool checked, bool deviceList) {
    // The app owns the new command; the pointer returned is only borrowed and stays valid as long
    // as the app does.
    CLI::App* sub = app.add_subcommand(name, description);
    sub->group("Commands");
    if (deviceList) {
        // The same Options fields are bound for every command. That works because Run requires
        // exactly one command, so only one set of options writes to them. The text alone is
        // stored; the indexes are taken from it in TakeValues.
        sub->add_option("--device", options.deviceText,
                        "device index 0 to 7, or several separated by commas (0,2,5) "
                        "(default: the one board present)")
            ->type_name("INDEX[,INDEX...]")
            ->check(Check([](const std::string& v) { return ParseDeviceList(v).has_value(); },
                          "a device index from 0 to 7 in decimal digits, or several "
                          "separated by commas, each once",
                          "devices"));
    } else {
        // The limit of 7 appears again in TakeValues, which parses the same word without testing
        // the result. The two have to stay equal.
        sub->add_option("--device", options.deviceText,
                        "device index 0 to 7 (default: the one board present)")
            ->type_name("INDEX")
            ->check(Decimal(7));
    }
    if (withFormat && deviceList) {
        // The commands that take snapshots over time (read, stats) also
        // write InfluxDB line protocol.
        sub->add_option("--format", options.format,
                        "output format: text (default), csv, json or influx (line protocol)")
            ->type_name("FORMAT")
            ->check(CLI::IsMember({"text", "csv", "json", "influx"}));
    } else if (withFormat) {
        sub->add_option("--format", options.format, "output format: text (default), csv or json")
            ->type_name("FORMAT")
            ->check(CLI::IsMember({"text", "csv", "json"}));
    }
    // For read and stats this is true as well, so they offer the flag, although Run leaves the
    // check of their boards to the commands themselves.
    if (checked) {
        sub->add_flag("--allow-incompatible", options.allowIncompatible,
                      "also address a board whose product ID the tool does not work with");
    }
    return sub;
}

// --count of a command that takes snapshots over time: its value when
// neither --count nor --duration is given, and whether 0 is no limit (read)
// or refused (stats, whose figures come only at the end of the run).
struct CountRule {
    // 1 for read, 1000 for stats.
    std::uint64_t byDefault;
    // Sets the smallest --count accepted (0 or 1) and, in the help only, the wording of --count
    // and the default name shown for --measurement.
    bool zeroIsNoLimit;
};

// The options of a run of snapshots over time, the same in every command
// that takes one (read, stats): its length and pace, -o and --meta.
CLI::App* AddRunOptions(CLI::App* sub, Options& o, CountRule count) {
    // Only the help text uses this string. The value itself is set in the callback that runs when
    // the command is met: all commands share one Options, so a default stored directly while the
    // options are being added would be overwritten by the next command, and read would start from
    // the 1000 of stats.
    const std::string byDefault = std::to_string(count.byDefault);
    sub->add_option("--count", o.countText,
                    count.zeroIsNoLimit ? "snapshots to take; 0: no limit (default " + byDefault +
                                              ", or no limit with --duration)"
                                        : "snapshots to take, at least 1 (default " + byDefault +
                                              ", or as many as --duration gives)")
        ->type_name("N")
        ->check(Decimal(UINT64_MAX, count.zeroIsNoLimit ? 0 : 1));
    // The command's own default, in place once the command is seen; TakeValues
    // keeps it when neither --count nor --duration is given.
    sub->preparse_callback([&o, count](std::size_t) { o.count = count.byDefault; });
    // The option is kept in a variable because --rate, added next, names it as the one it
    // excludes.
    CLI::Option* interval =
        sub->add_option("--interval", o.intervalText,
                        "milliseconds from one snapshot's start to the next, 0 to 86400000, "
                        "a fraction allowed (0.5) (default 0: no pause)")
            ->type_name("MS")
            ->check(Check([](const std::string& v) { return ParseIntervalMs(v).has_value(); },
                          "a number from 0 to 86400000 in decimal digits, with at most six "
                          "after a point (0.5)",
                          "interval"));
    // CLI11 makes an exclusion work both ways, so giving --rate and --interval together is a usage
    // error in either order. The lower limit of one snapshot a day matches the longest --interval,
    // 86400000 ms. A rate is turned into an interval in TakeValues: 250 Hz is one snapshot every 4
    // ms.
    sub->add_option("--rate", o.rateText,
                    "snapshots per second, above 0 and at most 1000000, a fraction allowed "
                    "(250, 0.5)")
        ->type_name("HZ")
        ->excludes(interval)
        ->check(Check([](const std::string& v) { return ParseRate(v).has_value(); },
                      "a rate in Hz above 0 and at most 1000000 in decimal digits (250, 0.5; at "
                      "least one a day)",
                      "rate"));
    // A bare number is in seconds, so 90, 90s and 1.5min all give the same run.
    sub->add_option("--duration", o.durationText,
                    "how long the run lasts: seconds, or a number with a unit ms, s, min or h "
                    "(90s, 1.5min), above 0 and at most 366 days")
        ->type_name("TIME")
        ->check(Check([](const std::string& v) { return ParseDuration(v).has_value(); },
                      "a duration above 0 and at most 366 days in seconds, or with a unit ms, "
                      "s, min or h (90s, 1.5min)",
                      "duration"));
    // Parsing refuses only an empty name. Whether the file can be created is not tested at this
    // point.
    sub->add_option("-o,--output", o.output,
                    "write the data to FILE (created or truncated) instead of stdout; without "
                    "--format, in the format its extension names (.csv, .json or .jsonl, .txt)")
        ->type_name("FILE")
        ->check(CLI::Validator(
            [](std::string& value) {
                return value.empty() ? std::string("an empty file name") : std::string();
            },
            "", "file"));
    sub->add_flag("--meta", o.meta,
                  "write what produced the data (board, version, start, pace) before it; "
                  "nothing with influx (line protocol has no comments)");
    // Builds the check for a word that ends up in line protocol; kind selects the rules for a tag
    // value or for a measurement name. The check runs during parsing whatever --format says, so a
    // label that line protocol cannot carry is refused for csv, json and text too.
    const auto lineProtocol = [](acquire::LineProtocolText kind, std::string what) {
        return CLI::Validator(
            [kind, what](std::string& value) {
                // An empty reason means the word is accepted; otherwise the reason ends the
                // message, after the escaped word.
                const std::string why = acquire::LineProtocolRefusal(value, kind);
                return why.empty()
                           ? std::string()
                           : "'" + board::Printable(value) + "' cannot be " + what + ": " + why;
            },
            "", "line protocol");
    };
    sub->add_option("--label", o.label,
                    "a name for the board or station (bench 3): the tag label in influx, a "
                    "label key of --meta otherwise")
        ->type_name("TEXT")
        ->check(lineProtocol(acquire::LineProtocolText::TagValue, "a label"));
    // The std::string around the first literal is needed: the conditional gives a plain pointer,
    // and two pointers cannot be joined with +.
    sub->add_option("--measurement", o.measurement,
                    std::string("influx: the measurement's name (default ") +
                        (count.zeroIsNoLimit ? "vordaq" : "vordaq_stats") + ")")
        ->type_name("NAME")
        ->check(lineProtocol(acquire::LineProtocolText::Measurement, "a measurement"));
    AddPublishOptions(sub, o);
    return sub;
}

// The usage line of the command the error belongs to.
std::string UsageOf(const CLI::App& app) {
    // Follows the commands that were actually parsed, not all that exist, down to the deepest one.
    // An error in an option of read gives "vordaq read"; when no command was taken the loop does
    // not run and the usage line is that of the program itself.
    const CLI::App* at = &app;
    std::string name = "vordaq";
    while (!at->get_subcommands().empty()) {
        at = at->get_subcommands().front();
        name += " " + at->get_name();
    }
    // This is a new formatter, not the one Run has set up, so the label has to be set again for
    // the usage line to say COMMAND.
    CLI::Formatter formatter;
    formatter.label("SUBCOMMAND", "COMMAND");
    return formatter.make_usage(at, name) + "Run '" + name + " --help' for more information.\n";
}

// A parser's message made safe to show: every command-line word it quotes
// escaped and cut to a sane length, and no control byte left.
std::string SafeMessage(std::string message, int argc, const char* const* argv) {
    // The views point into argv and copy nothing. The program name is left out, so argc has to be
    // at least 1.
    std::vector<std::string_view> words(argv + 1, argv + argc);
    // Longest first, because one word may be part of another. If the short one were replaced
    // first, the long one would no longer be found as typed, and would not be cut to length as a
    // whole.
    std::sort(words.begin(), words.end(),
              [](std::string_view a, std::string_view b) { return a.size() > b.size(); });
    for (const std::string_view word : words) {
        const std::string shown = board::Printable(word);
        // An empty word is found at every position, so the replacing loop below could stay on one
        // spot for good. A word that is shown unchanged needs no replacing.
        if (word.empty() || shown == word) {
            continue;
        }
        // The search goes on behind the inserted text. The escaped form may itself contain the
        // word, and searching from the same place would replace it again and again.
        for (std::size_t at = message.find(word); at != std::string::npos;
             at = message.find(word, at + shown.size())) {
            message.replace(at, word.size(), shown);
        }
    }
    // A quoted part of a word (the value of --option=value) may still hold
    // control bytes.
    std::string safe;
    for (const char c : message) {
        // Where char is signed, bytes from 0x80 up are negative and would pass the test for less
        // than 0x20. As unsigned values they are left as they are, so UTF-8 text in a message
        // survives.
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F) {
            // The high half of the byte comes first: 0x1B gives 1 and then b, shown as \x1b. A
            // line feed becomes \x0a, which keeps the message on one line.
            static constexpr char Hex[] = "0123456789abcdef";
            safe += "\\x";
            safe += Hex[u >> 4];
            safe += Hex[u & 0xF];
        } else {
            safe += c;
        }
    }
    return safe;
}

// The message of a command line where no command was taken, in the words given.
std::string NoCommandMessage(std::string message, int argc, const char* const* argv,
                             const std::vector<std::string>& names) {
    // One pass over the words collects three facts: whether a command's name occurs anywhere, the
    // first word that does not start with a dash, and the first that looks like an option. The
    // tests after the loop rank them in that order.
    bool known = false;
    std::string unknown;
    std::string option;
    for (int i = 1; i < argc; ++i) {
        const std::string_view word = argv[i];
        // The size test comes first because front() must not be called on an empty word. It also
        // leaves out a lone "-", which then counts neither as an option nor as an unknown command.
        if (option.empty() && word.size() > 1 && word.front() == '-') {
            option = word;
        }
        known = known || std::find(names.begin(), names.end(), word) != names.end();
        if (unknown.empty() && !word.empty() && word.front() != '-') {
            unknown = word;
        }
    }
    // A command's name was typed but not taken, so the parser's message is kept and only the hint
    // about the order is added.
    if (known) {
        return message + " (options go after the command: vordaq COMMAND [OPTIONS])";
    }
    // A stray word outranks an unknown option: "vordaq --foo raed" complains about raed, "vordaq
    // --foo" about --foo, and "vordaq" alone reaches the last line and asks for a command.
    if (!unknown.empty()) {
        return "unknown command '" + board::Printable(unknown) + "'";
    }
    if (!option.empty()) {
        return "unknown option '" + board::Printable(option) + "'";
    }
    return "a command is required";
}

// The message for words that no option took: the first of them, named as an
// unknown option ("--cout", without a value given as --cout=5) or an
// unexpected argument.
std::string ExtraMessage(const std::vector<std::string>& extras, std::string fallback) {
    // front() below needs at least one word; without one the parser's own text is used.
    if (extras.empty()) {
        return fallback;
    }
    std::string word = extras.front();
    // A lone "-" is reported as an unexpected argument, not as an option.
    if (word.size() > 1 && word.front() == '-') {
        if (word.starts_with("--")) {
            // Without an equals sign find gives npos, and substr then keeps the whole word. Only
            // words with two dashes are cut; -x=5 is shown in full.
            word = word.substr(0, word.find('='));
        }
        return "unknown option '" + board::Printable(word) + "'";
    }
    return "unexpected argument '" + board::Printable(word) + "'";
}

// The values of the words checked while parsing.
void TakeValues(Options& o, bool deviceList) {
    // Runs after a parse that succeeded. The optionals here are dereferenced without a test, which
    // holds only because each word already passed the same parser during parsing. A change to a
    // check or its limit has to be made in both places. An option that was not given leaves its
    // text empty.
    if (!o.deviceText.empty()) {
        if (deviceList) {
            o.devices = *ParseDeviceList(o.deviceText);
            // A list of one is turned into the single-board form: "3" ends as device 3 with an
            // empty devices, while "0,2,5" stays in devices and leaves device alone. The commands
            // can thus tell several boards from one by whether devices is empty.
            if (o.devices.size() == 1) {
                o.device = o.devices.front();
                o.devices.clear();
            }
        } else {
            o.device = static_cast<std::int32_t>(*ParseDecimal(o.deviceText, 7));
        }
    }
    // The 999 has to cover c2::PhaseMax, the limit of the check on N. If that were raised alone, a
    // larger phase would pass the check and leave an empty optional to be dereferenced here.
    o.phase = o.phaseText.empty() ? 0 : static_cast<int>(*ParseDecimal(o.phaseText, 999));
    if (!o.durationText.empty()) {
        o.duration = *ParseDuration(o.durationText);
    }
    if (!o.everyText.empty()) {
        o.every = *ParseDuration(o.everyText);
    }
    // The first case that applies decides the count: --every, then --count, then --duration. If
    // none was given, the default set when the command was met stays. So read alone takes 1
    // snapshot, read --duration 1 has no limit by count, and read --count 5 --duration 1 keeps
    // both limits. The duration must already be in place, since the last case tests it.
    if (o.every) {
        o.count = std::nullopt; // windows until the duration or a signal
    } else if (!o.countText.empty()) {
        const std::uint64_t count = *ParseDecimal(o.countText, UINT64_MAX);
        o.count = count == 0 ? std::nullopt : std::optional<std::uint64_t>(count); // 0: no limit
    } else if (o.duration) {
        o.count = std::nullopt; // the duration ends the run
    }
    // At most one of the two texts is filled, because the options exclude each other. paced
    // records that a pace was given at all: --interval 0 sets it, no option leaves it alone,
    // though neither asks for a pause.
    if (!o.intervalText.empty()) {
        o.interval = *ParseIntervalMs(o.intervalText);
        o.paced = true;
    } else if (!o.rateText.empty()) {
        // ParseRate gives the time between snapshots, not the rate, so the commands only ever deal
        // with an interval.
        o.interval = *ParseRate(o.rateText);
        o.paced = true;
    }
}

// The commands that take snapshots over time: they take one board or
// several (--device 0,2,5) and check each of them themselves.
bool TakesBoardList(std::string_view command) {
    // Run asks this by name in three places: when adding --device, when deciding who checks the
    // board, and when taking the values. A new command that reads several boards has to be named
    // here, or "0,2" is refused as not a number from 0 to 7.
    return command == "read" || command == "stats";
}

// Ties a command known to CLI11 to the function that carries it out. Run fills a list of these and
// later looks for the one whose app was parsed.
struct Command {
    // Borrowed from the CLI::App in Run, which owns it.
    CLI::App* app;
    // Its result is returned by Run as the exit status.
    std::function<int(Context&)> run;
    bool checked; // talks to one board, which must be compatible
};

} // namespace

// Run clears the recorded signal when it starts, so this tells about the latest run and is meant
// to be asked after Run has returned.
int EndingSignal() {
    return StopSignalNumber();
}

int Run(int argc, const char* const* argv, Streams streams) {
    // A signal recorded during an earlier call in the same process would otherwise count as the
    // end of this run.
    ClearStopSignal();
    // A closed pipe shows as EPIPE on the write, which ends the run quietly;
    // a file-size limit as EFBIG, reported as any failed write is.
    std::signal(SIGPIPE, SIG_IGN);
    // By default both signals kill the process at the failing write, before it could report
    // anything or tidy up its output. Ignoring them applies to the whole process, and Run does not
    // restore the earlier handling.
    std::signal(SIGXFSZ, SIG_IGN);

    Context cx{Sink(streams.out), Sink(streams.err), "", {}, ""};
    // The options added below store references into this object, and parsing writes through them.
    // The context is therefore declared before the app and must not be moved or copied in between.
    Options& o = cx.options;

    CLI::App app(Description, "vordaq");
    app.footer(Footer);
    app.set_version_flag("-V,--version", "vordaq " VORDAQ_VERSION, "print the version and exit");
    // Exactly one command. The options shared by all commands and the search for the parsed one at
    // the end both depend on it.
    app.require_subcommand(1);
    // CLI11 hands the formatter of the app to the commands created under it, so these settings
    // shape "vordaq read --help" as well.
    app.get_formatter()->label("SUBCOMMAND", "COMMAND");
    app.get_formatter()->label("SUBCOMMANDS", "COMMANDS");
    app.get_formatter()->column_width(26);

    std::vector<Command> commands;
    // Adds a command to the parser and to the list in one step, so neither can be forgotten. It
    // returns the command for further options or a footer to be chained on.
    const auto add = [&](const char* name, const char* description, bool withFormat, bool checked,
                         std::function<int(Context&)> run) {
        CLI::App* sub =
            AddCommand(app, o, name, description, withFormat, checked, TakesBoardList(name));
        // read and stats check each of their boards themselves.
        commands.push_back({sub, std::move(run), checked && !TakesBoardList(name)});
        return sub;
    };

    // Not checked, and without --allow-incompatible: a board the tool does not work with has to
    // appear in the list, not be refused.
    add("list", "list the boards present and whether the tool works with them", true, false,
        ListCommand)
        ->footer("One row per board: its index, product ID (4 hexadecimal digits), whether the\n"
                 "tool works with it (product ID 0x8040 to 0x8044 or 0x8140 to 0x8144) and its\n"
                 "name. No board is not an error (exit 0, a note on stderr). With --device,\n"
                 "only that index. csv: a header row, RFC 4180, CR LF line ends; json: one\n"
                 "object per line.");
    // WriteCommand takes more than the context, so a lambda supplies the rest to fit the run
    // function that Command stores.
    add("on", "switch PYX_ELM on (W-ON)", false, true,
        [](Context& c) { return WriteCommand(c, c2::W_ON, c2::W_ON.index, nullptr); });
    add("off", "switch PYX_ELM off (W-OFF)", false, true,
        [](Context& c) { return WriteCommand(c, c2::W_OFF, c2::W_OFF.index, nullptr); });
    // add_option returns the option and not the command, so what follows it in the chain applies
    // to N alone.
    add("phase", "set the phase adjustment to N, 0 to 999 (W-PHASE)", false, true, PhaseCommand)
        ->add_option("N", o.phaseText, "the phase, 0 to 999 (a value outside is refused)")
        ->type_name("")
        ->required()
        ->check(Decimal(c2::PhaseMax));
    add("freqcal", "frequency calibration as the tool's button does it: W-ON, then R-CAL", true,
        true, FreqcalCommand)
        ->footer("Prints the four result bytes xx yy hh ll and what they mean. W-ON goes first,\n"
                 "as in the tool; a failed W-ON is reported and R-CAL is still sent, unless\n"
                 "there is no board to send it to.\n"
                 "The calibration blocks (more than 2 seconds on a board) and leaves PYX_ELM on\n"
                 "unless it timed out. xx: PYX_ELM was enabled before (not 0); yy: 1 when the\n"
                 "calibration timed out; hh ll: the divisor of the board's 12 MHz clock that\n"
                 "gives its tick rate. A divisor of 02 FF is the \"bug\" condition: issue a new\n"
                 "calibrate (a warning on stderr). Exits 1 when the calibration timed out.");
    // Kept in a variable because both a flag and a footer are added, and add_flag returns the
    // option, from which the command cannot be chained on.
    CLI::App* status =
        add("status", "print the 16 status bytes (R-STATUS)", true, true, StatusCommand);
    status->add_flag("--decode", o.decode,
                     "also name the fields, as the simulated board fills them");
    status->footer(
        "text: the bytes in hexadecimal as the tool's log shows them (each followed\n"
        "by a space); csv: a header row and byte_0..byte_15 in decimal; json: one\n"
        "object {\"bytes\": [...]}. --decode adds the fields of the simulated\n"
        "board's status (docs/simulated-board.md); a real board's layout is not published.");
    // read takes 1 snapshot unless told otherwise, and --count 0 removes the limit.
    CLI::App* read =
        AddRunOptions(add("read", "A/D snapshots of all 16 channels (R-AD): counts and volts", true,
                          true, ReadCommand),
                      o, {1, true});
    AddTriggerOptions(read, o);
    read->footer(std::string(ReadFooter) + TriggerFooter + PublishFooter);
    // stats defaults to 1000 snapshots and refuses --count 0, since without an end it would have
    // no figures to write. The run options have to be added before --every, which looks up --count
    // by name; CLI11 throws when an option does not exist yet.
    CLI::App* stats = AddRunOptions(
        add("stats", "statistics of each channel over a run of snapshots: mean, noise, bits", true,
            true, StatsCommand),
        o, {1000, false});
    stats->footer(std::string(StatsFooter) + PublishFooter);
    // Windows end by time: a count of snapshots has no place among them.
    stats
        ->add_option("--every", o.everyText,
                     "write the statistics of each window of TIME (units as --duration) and "
                     "start the next, until --duration or a signal; not with --count")
        ->type_name("TIME")
        ->excludes(stats->get_option("--count"))
        ->check(Check([](const std::string& v) { return ParseDuration(v).has_value(); },
                      "a duration above 0 and at most 366 days in seconds, or with a unit ms, "
                      "s, min or h (90s, 1.5min)",
                      "duration"));
    // The default is printed in a form --block accepts, 21 bytes with a space between them, so it
    // can be copied from the help, edited and passed back.
    add("config", "load an A/D configuration block (ADC_SetConfig), the tool's by default", false,
        true, ConfigCommand)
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
    // SOURCE only has to be present; parsing tests neither that a file exists nor how :AUTO: or
    // :NONE: is spelled.
    CLI::App* cal =
        add("cal", "select the A/D calibration (ADC_SetCal): a file, :AUTO: or :NONE:", false, true,
            CalCommand);
    cal->add_option("SOURCE", o.source,
                    "a calibration file's path, :AUTO: to calibrate automatically, or :NONE: "
                    "for raw counts; passed unchanged")
        ->required();
    cal->footer("Only ADC_SetCal is sent; the tool's button sends W-OFF first, which\n"
                "'vordaq off && vordaq cal SOURCE' does too.");
    // test reads its plan before it asks for its board (a plan that is not
    // valid is a usage error with or without one): not checked here.
    AddTestOptions(add("test",
                       "run a test plan (TOML): limits on each channel, reports in text, JUnit "
                       "XML, JSON",
                       false, false, TestCommand),
                   o);
    // Checked, unlike test: Run makes sure of the board before CalibrateCommand starts.
    AddCalibrateOptions(add("calibrate",
                            "two-point calibration of every channel: writes a calibration file "
                            "and loads it",
                            false, true, CalibrateCommand),
                        o);

    try {
        // CLI11 also leaves parse by an exception for --help and --version, so the handler below
        // serves these two as well as real errors.
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // exit writes what it has to say into these strings and not to the standard streams, so
        // that all output goes through the sinks of the context. The text in err is not used: the
        // message is composed below.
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
        // For words left over, the parser's text is replaced by one that names the first of them;
        // other errors keep their own wording.
        if (dynamic_cast<const CLI::ExtrasError*>(&e) != nullptr) {
            // The first word no command or option took, in the order given.
            message = ExtraMessage(app.remaining(true), message);
            // remaining(true) includes words left over within the command, remaining(false) only
            // those at the top level. "vordaq --count 5 read" leaves --count and 5 at the top
            // level, so the message is "unknown option '--count'" followed by the hint. The test
            // for a parsed command leaves the other case to NoCommandMessage, which adds the same
            // hint itself.
            if (!app.remaining(false).empty() && !app.get_subcommands().empty()) {
                // The word came before the command, where only --help and
                // --version go.
                message += " (options go after the command: vordaq COMMAND [OPTIONS])";
            }
        }
        // The names are taken from the list of commands, so a new command is recognized here
        // without further work.
        if (app.get_subcommands().empty()) {
            std::vector<std::string> names;
            for (const Command& c : commands) {
                names.push_back(c.app->get_name());
            }
            message = NoCommandMessage(message, argc, argv, names);
        }
        // The message starts with the command it belongs to, as in "vordaq read: ...", or with
        // "vordaq" alone when none was taken. The result of the write is ignored because the exit
        // status is that of a usage error either way.
        std::string prefix = "vordaq";
        for (const CLI::App* sub : app.get_subcommands()) {
            prefix += " " + sub->get_name();
        }
        (void)cx.err.write(prefix + ": " + SafeMessage(message, argc, argv) + "\n" + UsageOf(app));
        // CLI11 has a different code for each kind of error; they are all reported as the one
        // usage status.
        return ExitUsage;
    }

    for (const Command& c : commands) {
        if (!c.app->parsed()) {
            continue;
        }
        // The order matters: the name decides how the --device text is read, and TakeValues fills
        // in the device that CheckBoard is then asked about.
        cx.command = c.app->get_name();
        TakeValues(o, TakesBoardList(cx.command));
        if (c.checked) {
            BoardInfo info;
            // A value means the board was refused and is the exit status to return; the command is
            // then not run at all. The board's details are not passed on.
            if (auto refused = CheckBoard(cx, o.device, info)) {
                return *refused;
            }
        }
        return c.run(cx);
    }
    return ExitUsage; // not reached: one command is required
}

} // namespace vcli
