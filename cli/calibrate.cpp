// calibrate: a two-point calibration of every channel of one board. With
// the tool's configuration block and raw counts (:NONE:), it measures a
// known low and a known high input on every channel (the mean of --count
// snapshots each, through sampling.h's run), works out each channel's GAIN
// and OFFSET (acquire/calibration.h), writes the calibration file whole or
// not at all, loads it and shows what it gives.
#include "calibration.h"
#include "cli.h"
#include "commands.h"
#include "printable.h"
#include "sampling.h"
#include "signals.h"
#include "stats.h"

#include <vordaq/vordaq.h>

#include <CLI/CLI.hpp>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <csignal>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#ifndef VORDAQ_VERSION
// Fallback for a build that defines no version. It must stay a string literal, because the
// calibration file's first comment line is built by literal concatenation around it.
#define VORDAQ_VERSION "unknown"
#endif

namespace vcli {

namespace {

using namespace std::chrono;

constexpr std::uint64_t DefaultCount = 2000;
constexpr std::uint64_t MaxCount = 1'000'000'000;
constexpr double MaxVolts = 5.0;
// After each input is set up (Enter, or its command), before it is
// measured: time for relays and input filters to settle, and for the
// simulated board, which looks at its inputs file every 50 ms, to see it.
constexpr milliseconds SettleTime{100};

// The range, the 100 ms and the stop statuses are typed out by hand here, so a change to MaxVolts,
// SettleTime or StoppedStatus() needs the same change in this text.
const char* const CalibrateFooter =
    "Calibrates every channel of one board from two known inputs. It loads the\n"
    "tool's configuration block (as config does, +-5 V) and raw counts (:NONE:),\n"
    "then for the low input and then the high input: asks for it on every channel\n"
    "(a line on stderr, then waits for Enter on stdin), or runs its --before-low or\n"
    "--before-high command instead (with sh -c, its stdout sent to stderr; a\n"
    "command that fails ends the calibration); waits 100 ms for the input to\n"
    "settle; and takes --count snapshots as fast as the board answers. --yes\n"
    "measures without asking (a before command still runs). stdin at its end\n"
    "without --yes is an error.\n"
    "From the mean counts, each channel's GAIN and OFFSET make both inputs read as\n"
    "their ideal counts, 32768 + VOLTS * 32768 / 5 (the inverse of the volts that\n"
    "read shows), by the file's rule: calibrated = 32768 + GAIN * (count - 32768) +\n"
    "OFFSET. A channel is refused, with no file written (exit 1, a line naming the\n"
    "channels), when a count reached 0 or 65535 at either input (clipped), when its\n"
    "measured span (high mean - low mean) is more than 10 % off the inputs' span\n"
    "(an input not connected, or a fixture that did not switch), or when its GAIN\n"
    "or OFFSET is outside the file's limits (0.5 to 2, -4096 to 4096).\n"
    "The file (docs/calibration-files.md) starts with comments: the date, the\n"
    "board, the inputs and the snapshots. It is written to a new file beside FILE\n"
    "and renamed into place, so it is never seen half written; an existing FILE is\n"
    "replaced only with --force (else exit 1, before anything is measured). Then it\n"
    "is loaded (ADC_SetCal) and stdout gets one row per channel: its GAIN and\n"
    "OFFSET as written (rounded here), and high_error_lsb, the mean measured at the\n"
    "high input through the new calibration minus its ideal count.\n"
    "VOLTS: -5 to 5 in decimal digits with an optional fraction, and, for this\n"
    "command only, an optional sign (-4, +2.5, 0.125); --low below --high.\n"
    "SIGINT (exit 130), SIGTERM (143) or SIGHUP (129) before the file is in place\n"
    "ends the calibration with no file written; the board is left with raw counts.";

// VOLTS: [+|-] DIGITS [. DIGITS], from -5 to 5.
std::optional<double> ParseSignedVolts(std::string_view text) {
    std::string_view digits = text;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        digits.remove_prefix(1);
    }
    // The point is looked for after the sign, so "-4.25" splits into "4" and "25". Without a point
    // the fraction becomes "0", which lets "4" pass the digit check below, while "4." leaves it
    // empty and is refused.
    const std::size_t point = digits.find('.');
    const std::string_view whole = digits.substr(0, point);
    const std::string_view fraction =
        point == std::string_view::npos ? std::string_view("0") : digits.substr(point + 1);
    const auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    // The digits are checked before from_chars sees the text, since from_chars alone would also
    // take "1e0" or "inf". A second point, as in "1.2.3", ends up in the fraction and fails there.
    // An empty text stops here too, which is what makes text.front() below valid.
    if (whole.empty() || fraction.empty() || !std::all_of(whole.begin(), whole.end(), isDigit) ||
        !std::all_of(fraction.begin(), fraction.end(), isDigit)) {
        return std::nullopt;
    }
    // from_chars reads a '-' but no '+'.
    const char* first = text.data() + (text.front() == '+' ? 1 : 0);
    double volts = 0;
    const auto r = std::from_chars(first, text.data() + text.size(), volts);
    // Requires the whole text to be consumed. A number too large or too small for a double comes
    // back as an error code and is refused like one outside the range.
    if (r.ec != std::errc() || r.ptr != text.data() + text.size() ||
        !(std::fabs(volts) <= MaxVolts)) {
        return std::nullopt;
    }
    return volts;
}

// A check of a command-line word, with the word escaped in its message.
template <class Accept> CLI::Validator Check(Accept accept, std::string what, const char* name) {
    // CLI11 takes an empty string from a validator as acceptance and anything else as the error
    // message. The lambda holds copies of accept and what because it runs during parsing, long
    // after Check has returned.
    return CLI::Validator(
        [accept, what](std::string& value) {
            return accept(value) ? std::string()
                                 : "'" + board::Printable(value) + "' is not " + what;
        },
        "", name);
}

// "channel 3" or "channels 0, 3, 7".
std::string ChannelList(const std::vector<std::size_t>& channels) {
    std::string text = channels.size() == 1 ? "channel " : "channels ";
    for (std::size_t i = 0; i < channels.size(); ++i) {
        text += (i ? ", " : "") + std::to_string(channels[i]);
    }
    return text;
}

// The stop signals blocked for as long as it lives, so that one that comes
// meanwhile is handled, and seen, only afterwards.
class StopSignalsHeld {
public:
    StopSignalsHeld() {
        sigset_t stop;
        sigemptyset(&stop);
        for (const int signal : StopSignals::Caught) {
            sigaddset(&stop, signal);
        }
        // Blocks the signals for the calling thread only, and keeps the mask that was in force
        // before.
        pthread_sigmask(SIG_BLOCK, &stop, &old_);
    }
    // Puts back the earlier mask instead of unblocking the stop signals, so one that was already
    // blocked stays blocked. A signal that came in the meantime is delivered at this point.
    ~StopSignalsHeld() { pthread_sigmask(SIG_SETMASK, &old_, nullptr); }
    StopSignalsHeld(const StopSignalsHeld&) = delete;
    StopSignalsHeld& operator=(const StopSignalsHeld&) = delete;

private:
    sigset_t old_{};
};

// The shell's convention for a process ended by a signal: SIGINT is 2, giving 130. It makes sense
// only once StopSignalNumber() is not 0.
int StoppedStatus() {
    return 128 + StopSignalNumber();
}

// Waits for a line on stdin (Enter): nullopt once it came, else the exit
// status (end of input, a read error, a stop signal).
std::optional<int> WaitForEnter(Context& cx, const StopSignals& stop) {
    while (true) {
        pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {stop.wakeFd(), POLLIN, 0}};
        // Waits without a time limit. The wake descriptor is left out of the set when there is
        // none (negative).
        const int n = ::poll(fds, stop.wakeFd() >= 0 ? 2 : 1, -1);
        // Tested before poll's own result: a signal can make poll fail with EINTR, and the retry
        // below would otherwise go back to waiting.
        if (StopSignalNumber() != 0) {
            return StoppedStatus();
        }
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            cx.message(std::string("cannot wait for Enter: ") + std::strerror(errno));
            return ExitFailure;
        }
        // Only the wake descriptor fired and no signal is recorded, so reading stdin now could
        // block. Any event on stdin, a hang-up included, goes on to the read, which tells data
        // from end of input.
        if (fds[0].revents == 0) {
            continue;
        }
        char c = 0;
        // Reads one byte at a time so that nothing after the newline is taken. With two lines
        // piped in, the first answers the low input and the second is still there for the high
        // one.
        const ssize_t got = ::read(STDIN_FILENO, &c, 1);
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) {
            continue;
        }
        if (got < 0) {
            cx.message(std::string("cannot read stdin: ") + std::strerror(errno));
            return ExitFailure;
        }
        if (got == 0) {
            cx.message("stdin ended before Enter was pressed; --yes measures without asking");
            return ExitFailure;
        }
        if (c == '\n') {
            return std::nullopt;
        }
    }
}

// Runs command with sh -c, its stdout on the client's stderr: nullopt once
// it succeeded, else the exit status. A stop signal that comes meanwhile is
// passed on to the command (a terminal's Ctrl-C reaches it anyway), which is
// waited for.
std::optional<int> RunBefore(Context& cx, const StopSignals& stop, const char* option,
                             const std::string& command) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The client's own stdout carries the result table, so whatever the command prints must not
    // mix with it.
    posix_spawn_file_actions_adddup2(&actions, cx.err.fd(), STDOUT_FILENO);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    // The command starts with no signal blocked, whatever this process has blocked, so that a stop
    // signal passed on to it can arrive.
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
    const char* const argv[] = {"sh", "-c", command.c_str(), nullptr};
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, "/bin/sh", &actions, &attributes,
                                    const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // posix_spawn returns the error number itself, so the message uses that value and not errno.
    if (spawned != 0) {
        cx.message(std::string("cannot run the ") + option + " command: " + std::strerror(spawned));
        return ExitFailure;
    }
    int status = 0;
    bool passedOn = false;
    while (true) {
        // Until a stop signal has been passed on, waitpid only looks and returns 0 while the
        // command runs, and the poll at the end of the loop sets the pace. Afterwards there is
        // nothing left to watch for, so it blocks until the command ends.
        const pid_t done = ::waitpid(pid, &status, passedOn ? 0 : WNOHANG);
        if (done == pid) {
            break;
        }
        if (done < 0 && errno != EINTR) {
            cx.message(std::string("cannot wait for the ") + option +
                       " command: " + std::strerror(errno));
            return ExitFailure;
        }
        if (StopSignalNumber() != 0 && !passedOn) {
            ::kill(pid, StopSignalNumber());
            // The signal is sent once only. A command that takes time to clean up, or ignores the
            // signal, is still waited for.
            passedOn = true;
            continue;
        }
        if (!passedOn) {
            // Sleeps at most 20 ms between looks at the command, and less when the wake descriptor
            // reports a signal. Without that descriptor it is a plain 20 ms pause.
            pollfd wake{stop.wakeFd(), POLLIN, 0};
            (void)::poll(&wake, stop.wakeFd() >= 0 ? 1 : 0, 20);
        }
    }
    // Comes before the look at the command's status, so a command that died of the signal passed
    // on to it is reported as a stop and not as a failed command.
    if (StopSignalNumber() != 0) {
        return StoppedStatus();
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
        return std::nullopt;
    }
    cx.message(std::string("the ") + option + " command " +
               (WIFEXITED(status) ? "exited with status " + std::to_string(WEXITSTATUS(status))
                                  : "was ended by signal " + std::to_string(WTERMSIG(status))) +
               "; no file written");
    return ExitFailure;
}

// One input: set up (asked for, or its command run), left to settle, then
// measured. The run's sums, or the exit status.
struct Step {
    const char* name;    // "low"
    const char* option;  // "--before-low"
    std::string command; // empty: ask
    // The voltage as typed on the command line, so the prompt repeats the user's own spelling.
    std::string voltsText;
};

// Returns nullopt when sums holds the complete run for this input, else the status to exit with. A
// command takes the place of the prompt and runs even with --yes, which suppresses only the
// prompt.
std::optional<int> Measure(Context& cx, const StopSignals& stop, const Step& step,
                           std::uint64_t count, acquire::RunStatistics& sums) {
    const Options& o = cx.options;
    if (!step.command.empty()) {
        if (auto status = RunBefore(cx, stop, step.option, step.command)) {
            return status;
        }
    } else if (!o.yes) {
        cx.message(std::string("connect every channel to the ") + step.name + " input, " +
                   step.voltsText + " V, then press Enter");
        if (auto status = WaitForEnter(cx, stop)) {
            return status;
        }
    }
    // The settling time applies to every way of setting up the input, --yes without a command
    // included.
    if (!stop.SleepUntil(steady_clock::now() + SettleTime)) {
        return StoppedStatus();
    }
    acquire::Limits limits;
    limits.count = count;
    // The same object serves both inputs, so without the reset the high means would include the
    // low snapshots.
    sums.reset();
    const int status =
        RunSnapshots(cx, {o.device}, limits, stop, [&](std::span<const acquire::Record> records) {
            // The run is given a single device, so its record is the first one.
            sums.add(records.front().counts);
            return std::optional<int>();
        });
    if (status != ExitOk) {
        return status;
    }
    return std::nullopt;
}

std::string Fixed(double value, int decimals) {
    // No "-0.000" for a figure that rounds to zero.
    const double shown = std::fabs(value) < 0.5 * std::pow(10.0, -decimals) ? 0.0 : value;
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, shown);
    return text;
}

} // namespace

// Voltages and count are stored as text, checked here and parsed again by CalibrateCommand, so the
// file can quote the voltages as typed. The final callback keeps a reference to o, which must
// therefore outlive the parsing.
void AddCalibrateOptions(CLI::App* sub, Options& o) {
    const auto volts = [](const std::string& v) { return ParseSignedVolts(v).has_value(); };
    const std::string voltsWhat =
        "a voltage from -5 to 5 in decimal digits, a sign and a fraction allowed (-4, 2.5)";
    sub->add_option("--low", o.lowText, "the low input on every channel, in volts (-4)")
        ->type_name("VOLTS")
        ->required()
        ->check(Check(volts, voltsWhat, "volts"));
    sub->add_option("--high", o.highText, "the high input on every channel, in volts (4)")
        ->type_name("VOLTS")
        ->required()
        ->check(Check(volts, voltsWhat, "volts"));
    sub->add_option("-o,--output", o.output, "the calibration file to write")
        ->type_name("FILE")
        ->required()
        ->check(CLI::Validator(
            [](std::string& value) {
                return value.empty() ? std::string("an empty file name") : std::string();
            },
            "", "file"));
    // The limits in this help text are typed by hand, while the check uses MaxCount and the
    // command DefaultCount.
    sub->add_option("--count", o.countText,
                    "snapshots to take of each input, 1 to 1000000000 (default 2000)")
        ->type_name("N")
        ->check(Check(
            [](const std::string& v) {
                const auto n = ParseDecimal(v, MaxCount);
                return n.has_value() && *n >= 1;
            },
            "a number from 1 to " + std::to_string(MaxCount) + " in decimal digits", "count"));
    sub->add_option("--before-low", o.beforeLow,
                    "run CMD (sh -c) to set up the low input, instead of asking")
        ->type_name("CMD");
    sub->add_option("--before-high", o.beforeHigh,
                    "run CMD (sh -c) to set up the high input, instead of asking")
        ->type_name("CMD");
    sub->add_flag("--yes", o.yes, "measure each input without asking for it");
    sub->add_flag("--force", o.force, "replace FILE if it exists");
    sub->footer(CalibrateFooter);
    // Both inputs are known once the command line is parsed: the low one must
    // be below the high one.
    sub->final_callback([&o] {
        const auto low = ParseSignedVolts(o.lowText);
        const auto high = ParseSignedVolts(o.highText);
        // Equal voltages are refused too: with no span between the inputs no gain can be worked
        // out.
        if (low && high && !(*low < *high)) {
            throw CLI::ValidationError("--low " + o.lowText + " is not below --high " + o.highText);
        }
    });
}

// Runs in an order that finds cheap failures first: file name and directory, then the board, then
// the measurement. Nothing is written until every channel has a valid result, and the board gets
// the new calibration only from the finished file.
int CalibrateCommand(Context& cx) {
    const Options& o = cx.options;
    const double low = *ParseSignedVolts(o.lowText); // checked while parsing
    const double high = *ParseSignedVolts(o.highText);
    const std::uint64_t count =
        o.countText.empty() ? DefaultCount : *ParseDecimal(o.countText, MaxCount);
    const std::string& path = o.output;
    const std::string shownPath = "'" + board::Printable(path) + "'";

    // What can be told before anything is measured.
    struct stat st {};
    // lstat does not follow links, so a symbolic link whose target is gone also counts as an
    // existing file.
    if (!o.force && ::lstat(path.c_str(), &st) == 0) {
        cx.message(shownPath + " exists; --force replaces it");
        return ExitFailure;
    }
    // "cal.txt" gives ".", "/cal.txt" gives "/" and "out/cal.txt" gives "out". The directory is
    // what has to be writable, because the new file is created in it and renamed there.
    const std::size_t slash = path.rfind('/');
    const std::string directory = slash == std::string::npos ? "."
                                  : slash == 0               ? "/"
                                                             : path.substr(0, slash);
    if (::access(directory.c_str(), W_OK | X_OK) != 0) {
        cx.message("cannot write " + shownPath + ": " + std::strerror(errno));
        return ExitFailure;
    }
    BoardInfo board;
    if (auto status = CheckBoard(cx, o.device, board)) {
        return *status;
    }
    // Asked before ADC_SetConfig, so a board refused here has not had its configuration replaced.
    if (const std::uint32_t r = ADC_QueryCal(o.device); r != VORDAQ_OK) {
        return cx.fail(r); // the board takes no calibration files
    }
    std::uint32_t length = board::ToolConfigBlock.size();
    if (const std::uint32_t r = ADC_SetConfig(o.device, board::ToolConfigBlock.data(), &length);
        r != VORDAQ_OK) {
        return cx.fail(r);
    }
    // A calibration still loaded would alter the counts, and the new gain and offset would then
    // correct values that were already corrected.
    if (const std::uint32_t r = ADC_SetCal(o.device, ":NONE:"); r != VORDAQ_OK) {
        return cx.fail(r);
    }

    const auto started = system_clock::now();
    const StopSignals stop;
    std::array<acquire::ChannelMeasurement, c2::ChannelCount> measured{};
    acquire::RunStatistics sums;
    const Step steps[] = {{"low", "--before-low", o.beforeLow, o.lowText},
                          {"high", "--before-high", o.beforeHigh, o.highText}};
    for (const Step& step : steps) {
        if (auto status = Measure(cx, stop, step, count, sums)) {
            return *status;
        }
        // Compares addresses, which works only because the loop variable is a reference into
        // steps. With a copy the low means would be stored as high ones.
        const bool isLow = &step == &steps[0];
        const auto figures = sums.summarize();
        for (std::size_t ch = 0; ch < measured.size(); ++ch) {
            (isLow ? measured[ch].lowMean : measured[ch].highMean) = figures[ch].mean_count;
            // Once set it stays set: clipping at either input rules the channel out, even if the
            // other input was fine.
            measured[ch].clipped = measured[ch].clipped || acquire::Clipped(sums.channel(ch));
        }
    }

    std::array<acquire::ChannelResult, c2::ChannelCount> results{};
    std::array<acquire::ChannelCalibration, c2::ChannelCount> channels{};
    std::vector<std::pair<acquire::CalProblem, std::vector<std::size_t>>> problems;
    for (std::size_t ch = 0; ch < results.size(); ++ch) {
        // Example by the rule in the footer: inputs of -4 and 4 V have ideal counts 6553.6 and
        // 58982.4, a span of 52428.8. Means of 6578 and 58978 span 52400, so the gain is about
        // 1.00055 and the offset about -10.0055.
        results[ch] = acquire::TwoPoint(low, high, measured[ch]);
        channels[ch] = results[ch].calibration;
        if (results[ch].problem == acquire::CalProblem::None) {
            continue;
        }
        // Groups channels by problem, in the order the problems first appear, so two channels with
        // the same fault share one message line.
        const auto kind = std::find_if(problems.begin(), problems.end(), [&](const auto& p) {
            return p.first == results[ch].problem;
        });
        if (kind == problems.end()) {
            problems.push_back({results[ch].problem, {ch}});
        } else {
            kind->second.push_back(ch);
        }
    }
    // One refused channel is enough to refuse the whole file.
    if (!problems.empty()) {
        for (const auto& [problem, list] : problems) {
            cx.message(ChannelList(list) + ": " + std::string(acquire::ProblemText(problem)) +
                       "; no file written");
        }
        return ExitFailure;
    }

    // A negative index is written as "?".
    const std::string boardText =
        "board: device " + (board.index >= 0 ? std::to_string(board.index) : "?") +
        ", product ID " + Hex4(board.productId) + ", \"" + board.name + "\"";
    const std::string text = acquire::CalibrationFileText(
        {"written by vordaq " VORDAQ_VERSION " calibrate, " + acquire::IsoTimestamp(started),
         boardText, "inputs: low " + o.lowText + " V, high " + o.highText + " V on every channel",
         "snapshots: " + std::to_string(count) +
             " of each input, raw counts (:NONE:), the tool's configuration block"},
        channels);
    // A stop signal that comes while the file is written is seen just before
    // it goes into place; from there on the file is in place.
    std::optional<StopSignalsHeld> held;
    const int error = acquire::WriteFileWhole(path, text, o.force, [&] {
        // Blocking comes before the look at the signal number, and the order matters: a signal
        // from before the block is seen by the check, and a later one stays pending until the hold
        // is released. The other way round, one arriving in between would go unnoticed.
        held.emplace();
        return StopSignalNumber() == 0;
    });
    if (error == ECANCELED && StopSignalNumber() != 0) {
        return StoppedStatus();
    }
    held.reset();
    // The lstat check was made before the measurement, which can take long, so a file may have
    // been created since. Without --force it is left alone.
    if (error == EEXIST) {
        cx.message(shownPath + " appeared while the board was measured; --force replaces it");
        return ExitFailure;
    }
    if (error != 0) {
        cx.message("cannot write " + shownPath + ": " + std::strerror(error));
        return ExitFailure;
    }
    // Loads the calibration from the file and not from the values in memory, so the board uses
    // what was written. If this fails, the file stays in place.
    if (const std::uint32_t r = ADC_SetCal(o.device, path.c_str()); r != VORDAQ_OK) {
        return cx.fail(r);
    }

    std::string table = "channel  gain          offset        high_error_lsb\n";
    for (std::size_t ch = 0; ch < results.size(); ++ch) {
        char row[128];
        // The column widths match the spacing of the header line above. The longest offset within
        // the limits, "-4096.000000", just fills its 12 characters.
        std::snprintf(row, sizeof row, "%-7zu  %-12s  %-12s  %s\n", ch,
                      Fixed(channels[ch].gain, 9).c_str(), Fixed(channels[ch].offset, 6).c_str(),
                      Fixed(results[ch].residual, 3).c_str());
        table += row;
    }
    if (auto status = cx.put(table)) {
        return *status;
    }
    return ExitOk;
}

} // namespace vcli
