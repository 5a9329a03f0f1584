// test: runs a test plan (acquire/plan.h) on one board. The plan is read and
// checked whole first; then the board gets the tool's configuration block and
// the plan's calibration, and each step in turn shows its prompt, runs its
// before command and takes its snapshots (sampling.h's paced run) or runs the
// function check, judged against the plan's limits. The text report goes to
// stdout step by step; the JUnit XML and JSON reports (acquire/report.h) are
// written at the end, also when a signal or an error ended the run early,
// which they then say.
#include "cli.h"
#include "commands.h"
#include "printable.h"
#include "sampling.h"
#include "signals.h"

#include "plan.h"
#include "report.h"
#include "sha256.h"
#include "stats.h"

#include <vordaq/vordaq.h>

#include <CLI/CLI.hpp>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace vcli {

using namespace std::chrono;

// The plan's pace is the client's: the same fastest rate as --rate.
static_assert(acquire::MaxPlanRateHz == static_cast<double>(MaxRateHz));

namespace {

const char* const TestFooter =
    "Runs the plan PLAN (TOML) on one board: first the tool's configuration block\n"
    "(as 'vordaq config') and the plan's calibration (as 'vordaq cal'; a file is\n"
    "relative to the plan's folder), then each step in order. A step shows its\n"
    "prompt on stderr and waits for Enter (not with --yes), runs its before\n"
    "command with sh -c (its stdout goes to stderr) and takes the plan's count of\n"
    "snapshots at its rate_hz, or, with pyx_elm = true, switches PYX_ELM on, reads\n"
    "the status, runs the frequency calibration, switches PYX_ELM off and reads\n"
    "the status again. Each limit [low, high] (inclusive, inf allowed) applies to\n"
    "one statistic of stats (count, mean_count, mean_v, min_v, max_v, pp_v,\n"
    "noise_v, noise_lsb, pp_lsb, effective_bits, noise_free_bits) on each channel\n"
    "of the step; [step.channel.N] replaces the step's limits of the same names.\n"
    "The plan is checked whole before the board is touched: an unknown key or\n"
    "statistic, a bound that is not [low, high] with low <= high, a channel out\n"
    "of range or a TOML syntax error is a usage error naming FILE:LINE:COLUMN.\n"
    "The text report goes to stdout step by step: each channel's limits with the\n"
    "value, the bounds and PASS or FAIL, then 'N limits checked, M failed'.\n"
    "--junit and --report files are created at the start and written at the end.\n"
    "Exit status: 0 every limit met, 3 a limit not met, 1 an error (the board,\n"
    "a before command that fails, a prompt with standard input at its end, a\n"
    "report that cannot be written), 2 a usage error or a plan that is not valid.\n"
    "SIGINT (130), SIGTERM (143) or SIGHUP (129) ends the run with the reports of\n"
    "the steps done, marked incomplete; a before command running gets the signal\n"
    "too, and the run ends once it has.";

const char* SignalName(int signal) {
    switch (signal) {
    case SIGINT:
        return "SIGINT";
    case SIGTERM:
        return "SIGTERM";
    case SIGHUP:
        return "SIGHUP";
    default:
        return "a signal";
    }
}

std::string Quoted(std::string_view text) {
    return "'" + board::Printable(text) + "'";
}

// The plan file's bytes: a regular file of at most MaxPlanBytes.
std::optional<std::string> ReadPlanFile(const std::string& path, std::string& why) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        why = std::strerror(errno);
        return std::nullopt;
    }
    std::string text;
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        why = "not a regular file";
        close(fd);
        return std::nullopt;
    }
    char buffer[65536];
    while (true) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            why = std::strerror(errno);
            close(fd);
            return std::nullopt;
        }
        if (n == 0) {
            break;
        }
        text.append(buffer, static_cast<std::size_t>(n));
        if (text.size() > acquire::MaxPlanBytes) {
            why = "larger than " + std::to_string(acquire::MaxPlanBytes / 1024) + " KiB";
            close(fd);
            return std::nullopt;
        }
    }
    close(fd);
    return text;
}

std::string HostName() {
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0) {
        return "";
    }
    return name;
}

// The run of one plan on one board, and its report as it grows.
class PlanRun {
public:
    PlanRun(Context& cx, const acquire::Plan& plan, const StopSignals& stop,
            acquire::RunReport& report)
        : cx_(cx), plan_(plan), stop_(stop), report_(report) {}

    // The whole run; the status that ended it early, if any (the report
    // then says why).
    std::optional<int> run();
    // Whether the text report could not be written (its end is not tried).
    bool stdoutFailed() const { return stdoutFailed_; }

private:
    std::optional<int> setUp();
    std::optional<int> step(const acquire::PlanStep& step);
    std::optional<int> prompt(const acquire::PlanStep& step);
    std::optional<int> before(const acquire::PlanStep& step);
    std::optional<int> snapshots(const acquire::PlanStep& step, acquire::StepResult& result);
    std::optional<int> function(const acquire::PlanStep& step, acquire::StepResult& result);

    // Ends the run: an error (its line is on stderr already), why in a few words.
    int error(std::string why) {
        report_.incomplete = "ended by an error (" + why + ")";
        return ExitFailure;
    }
    // Ends the run when a stop signal came.
    std::optional<int> stopped() {
        const int signal = StopSignalNumber();
        if (signal == 0) {
            return std::nullopt;
        }
        report_.incomplete = std::string("stopped by ") + SignalName(signal);
        return 128 + signal;
    }
    // A failed write of the text report or a failed run of snapshots, as
    // the end of the run.
    std::optional<int> ended(int status, const char* what) {
        if (const auto signal = stopped()) {
            return signal;
        }
        if (status == ExitPipe) {
            report_.incomplete = "stdout was closed";
            return status;
        }
        return error(what);
    }
    // The text report could not be written: the run ends, and its last line
    // is not tried.
    std::optional<int> textFailed(int status) {
        stdoutFailed_ = true;
        return ended(status, "the text report could not be written");
    }
    std::string stepName(const acquire::PlanStep& step) const {
        return "step " + Quoted(step.name);
    }

    Context& cx_;
    const acquire::Plan& plan_;
    const StopSignals& stop_;
    acquire::RunReport& report_;
    bool stdoutFailed_ = false;
};

std::optional<int> PlanRun::run() {
    if (auto status = cx_.put(acquire::TextHeader(report_))) {
        return textFailed(*status);
    }
    if (auto status = setUp()) {
        return status;
    }
    for (std::size_t i = 0; i < plan_.steps.size(); ++i) {
        report_.endedIn = plan_.steps[i].name;
        if (auto status = step(plan_.steps[i])) {
            return status;
        }
        report_.endedIn.clear();
        if (auto status =
                cx_.put(acquire::TextStep(report_.steps.back(), i + 1, plan_.steps.size()))) {
            // The step is done, and in the files' reports; no step after it runs.
            return textFailed(*status);
        }
    }
    return stopped();
}

std::optional<int> PlanRun::setUp() {
    const std::int32_t device = cx_.options.device;
    std::uint32_t length = board::ToolConfigBlock.size();
    const std::uint32_t config = ADC_SetConfig(device, board::ToolConfigBlock.data(), &length);
    if (config != 0) {
        cx_.message("the configuration block: " + ErrorDescription(config));
        return error(std::string("the configuration block was not loaded: ") +
                     VordaqErrorName(config));
    }
    if (plan_.calibration) {
        // A file is named relative to the plan, so that a plan and its
        // calibration file travel together.
        std::string source = *plan_.calibration;
        if (source != ":AUTO:" && source != ":NONE:" && !source.starts_with('/')) {
            source = (std::filesystem::path(cx_.options.plan).parent_path() / source).string();
        }
        const std::uint32_t result = ADC_SetCal(device, source.c_str());
        if (result != 0) {
            cx_.message("the calibration " + Quoted(source) + ": " + ErrorDescription(result));
            return error(std::string("the calibration was not loaded: ") + VordaqErrorName(result));
        }
    }
    return stopped();
}

std::optional<int> PlanRun::step(const acquire::PlanStep& step) {
    if (auto status = stopped()) {
        return status;
    }
    if (step.prompt) {
        if (auto status = prompt(step)) {
            return status;
        }
    }
    const auto start = steady_clock::now();
    if (step.before) {
        if (auto status = before(step)) {
            return status;
        }
    }
    acquire::StepResult result;
    result.name = step.name;
    result.function = step.function;
    if (auto status = step.function ? function(step, result) : snapshots(step, result)) {
        return status;
    }
    result.seconds = duration<double>(steady_clock::now() - start).count();
    report_.steps.push_back(std::move(result));
    return std::nullopt;
}

std::optional<int> PlanRun::prompt(const acquire::PlanStep& step) {
    const bool wait = !cx_.options.yes;
    cx_.message(stepName(step) + ": " + board::Printable(*step.prompt) +
                (wait ? " (Enter to go on)" : ""));
    if (!wait) {
        return std::nullopt;
    }
    // One byte at a time up to the line's end, so that the lines after it
    // stay for the next prompts.
    while (true) {
        pollfd fds[2] = {{0, POLLIN, 0}, {stop_.wakeFd(), POLLIN, 0}};
        if (poll(fds, stop_.wakeFd() >= 0 ? 2 : 1, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            cx_.message(stepName(step) +
                        ": cannot wait for standard input: " + std::strerror(errno));
            return error("the prompt could not be answered");
        }
        if (auto status = stopped()) {
            return status;
        }
        char c = 0;
        const ssize_t n = read(0, &c, 1);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
            continue;
        }
        if (n <= 0) {
            cx_.message(stepName(step) + ": standard input " +
                        (n == 0 ? std::string("ended")
                                : "failed (" + std::string(std::strerror(errno)) + ")") +
                        " before the prompt was answered (--yes answers every prompt)");
            return error("standard input ended before the prompt was answered");
        }
        if (c == '\n') {
            return std::nullopt;
        }
    }
}

std::optional<int> PlanRun::before(const acquire::PlanStep& step) {
    // sh -c COMMAND on the program's standard input, its output on our
    // stderr (stdout holds only the report), with the signals that the
    // client itself ignores back at their defaults.
    const int err = cx_.err.fd();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, err, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err, STDERR_FILENO);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGXFSZ);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    std::string command = *step.before;
    char sh[] = "sh";
    char dashC[] = "-c";
    char* argv[] = {sh, dashC, command.data(), nullptr};
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, "/bin/sh", &actions, &attributes, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (spawned != 0) {
        cx_.message(stepName(step) + ": cannot run the before command: " + std::strerror(spawned));
        return error("the before command could not be run");
    }

    // Wait for it to end, or for a stop signal, which it gets too (a Ctrl-C
    // at the terminal reaches it by itself; a signal sent to vordaq alone
    // does not); the run ends once it has ended.
    // A descriptor that becomes readable when the child ends (pidfd_open,
    // called directly: this glibc's header declares it without C linkage).
    const int process = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    bool passedOn = false;
    while (process >= 0) {
        pollfd fds[2] = {{process, POLLIN, 0}, {stop_.wakeFd(), POLLIN, 0}};
        const nfds_t watched = !passedOn && stop_.wakeFd() >= 0 ? 2 : 1;
        if (poll(fds, watched, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            break; // wait for it below
        }
        if (fds[0].revents != 0) {
            break;
        }
        if (!passedOn && StopSignalNumber() != 0) {
            kill(pid, StopSignalNumber());
            passedOn = true;
        }
    }
    if (process >= 0) {
        close(process);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (auto stop = stopped()) {
        return stop;
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
        return std::nullopt;
    }
    std::string how;
    if (WIFEXITED(status)) {
        how = "exited with status " + std::to_string(WEXITSTATUS(status));
    } else {
        const char* name = sigabbrev_np(WTERMSIG(status));
        how = "was ended by signal " + std::to_string(WTERMSIG(status)) +
              (name != nullptr ? std::string(" (SIG") + name + ")" : std::string());
    }
    cx_.message(stepName(step) + ": the before command " + how + ": " +
                board::Printable(*step.before));
    return error("the before command " + how);
}

std::optional<int> PlanRun::snapshots(const acquire::PlanStep& step, acquire::StepResult& result) {
    acquire::Limits limits;
    limits.interval = plan_.interval;
    limits.count = plan_.count;
    acquire::RunStatistics statistics;
    const int status =
        RunSnapshots(cx_, {cx_.options.device}, limits, stop_,
                     [&](std::span<const acquire::Record> records) -> std::optional<int> {
                         statistics.add(records.front().counts);
                         return std::nullopt;
                     });
    if (status != ExitOk) {
        return ended(status, "the snapshots failed");
    }
    result.snapshots = statistics.count();
    const auto figures = statistics.summarize();
    for (const int channel : step.channels) {
        const auto c = static_cast<std::size_t>(channel);
        result.channels.push_back({channel, acquire::JudgeChannel(step.limits[c], figures[c])});
    }
    return std::nullopt;
}

std::optional<int> PlanRun::function(const acquire::PlanStep& step, acquire::StepResult& result) {
    const std::int32_t device = cx_.options.device;
    const auto failed = [&](const char* transfer, std::uint32_t code) {
        cx_.message(stepName(step) + ": " + transfer + ": " + ErrorDescription(code));
        return error(std::string(transfer) + " failed: " + VordaqErrorName(code));
    };
    const auto shortReply = [&](const char* transfer, std::uint32_t received,
                                std::uint32_t wanted) {
        cx_.message(stepName(step) + ": " + transfer + ": the board sent " +
                    std::to_string(received) + " of " + std::to_string(wanted) + " bytes");
        return error(std::string(transfer) + " was cut short");
    };
    // PYX_ELM as the status shows it (byte 0, pyx_elm_on).
    const auto status = [&](unsigned& on) -> std::optional<int> {
        std::array<std::uint8_t, c2::StatusLength> bytes{};
        std::uint32_t received = 0;
        if (const std::uint32_t r = ReadC2(device, c2::R_STATUS, bytes.data(), received)) {
            return failed("R-STATUS", r);
        }
        if (received < bytes.size()) {
            return shortReply("R-STATUS", received, c2::R_STATUS.length);
        }
        on = StatusFields(bytes).front().second;
        return stopped();
    };
    const auto send = [&](const char* name, const c2::Transfer& transfer) -> std::optional<int> {
        if (const std::uint32_t r = WriteC2(device, transfer, transfer.index, nullptr)) {
            return failed(name, r);
        }
        return stopped();
    };

    acquire::FunctionReadings readings;
    if (auto s = send("W-ON", c2::W_ON)) {
        return s;
    }
    if (auto s = status(readings.onStatus)) {
        return s;
    }
    std::array<std::uint8_t, c2::CalResultLength> bytes{};
    std::uint32_t received = 0;
    if (const std::uint32_t r = ReadC2(device, c2::R_CAL, bytes.data(), received)) {
        return failed("R-CAL", r);
    }
    if (received < bytes.size()) {
        return shortReply("R-CAL", received, c2::R_CAL.length);
    }
    if (auto s = stopped()) {
        return s;
    }
    const CalResult cal = DecodeCal(bytes);
    readings.timedOut = cal.timedOut;
    readings.divisor = cal.divisor;
    if (auto s = send("W-OFF", c2::W_OFF)) {
        return s;
    }
    if (auto s = status(readings.offStatus)) {
        return s;
    }
    result.checks = acquire::JudgeFunction(step, readings);
    return std::nullopt;
}

// A report file, written at the end; false (and the line saying why) when it
// could not be.
bool WriteReport(Context& cx, const OutputFile& file, const std::string& path,
                 const std::string& text) {
    Sink sink(file.fd());
    if (sink.write(text) == Sink::Result::Ok) {
        return true;
    }
    cx.message("cannot write to " + Quoted(path) + ": " + std::strerror(sink.error()));
    return false;
}

CLI::Validator NotEmpty(const char* what) {
    return CLI::Validator(
        [what](std::string& value) { return value.empty() ? std::string(what) : std::string(); },
        "", "not empty");
}

} // namespace

void AddTestOptions(CLI::App* test, Options& o) {
    test->add_option("PLAN", o.plan, "the test plan, a TOML file (described below)")
        ->type_name("")
        ->required()
        ->check(NotEmpty("an empty file name"));
    test->add_flag("--allow-incompatible", o.allowIncompatible,
                   "also address a board whose product ID the tool does not work with");
    test->add_flag("--yes", o.yes, "show each prompt of the plan without waiting for Enter");
    test->add_option("--junit", o.junit,
                     "also write the results as JUnit XML to FILE (created or truncated)")
        ->type_name("FILE")
        ->check(NotEmpty("an empty file name"));
    test->add_option("--report", o.report,
                     "also write the results as one JSON document to FILE (created or truncated)")
        ->type_name("FILE")
        ->check(NotEmpty("an empty file name"));
    test->add_option("--label", o.label,
                     "the board's label (its serial sticker), written into every report")
        ->type_name("TEXT")
        ->check(NotEmpty("an empty label"));
    test->footer(TestFooter);
}

int TestCommand(Context& cx) {
    const Options& o = cx.options;
    std::string why;
    const std::optional<std::string> text = ReadPlanFile(o.plan, why);
    if (!text) {
        cx.message("cannot read the plan " + Quoted(o.plan) + ": " + why);
        return ExitUsage;
    }
    const acquire::PlanParse parsed = acquire::ParsePlan(*text, o.plan);
    if (!parsed.plan) {
        for (const acquire::PlanError& e : parsed.errors) {
            cx.message(board::Printable(o.plan) + ":" + std::to_string(e.line) + ":" +
                       std::to_string(e.column) + ": " + e.message);
        }
        return ExitUsage;
    }
    const acquire::Plan& plan = *parsed.plan;
    if (!o.junit.empty() && o.junit == o.report) {
        cx.message("--junit and --report name the same file " + Quoted(o.junit));
        return ExitUsage;
    }

    // The report files are made (or emptied) before the board is touched: a
    // name that cannot be written fails at once, and a run that dies on the
    // way leaves no earlier run's report under the name.
    const OutputFile junit(o.junit);
    const int junitErrno = errno;
    const OutputFile json(o.report);
    const int jsonErrno = errno;
    for (const auto& [path, file, error] : {std::tuple(o.junit, junit.fd(), junitErrno),
                                            std::tuple(o.report, json.fd(), jsonErrno)}) {
        if (!path.empty() && file < 0) {
            cx.message("cannot open " + Quoted(path) + ": " + std::strerror(error));
            return ExitFailure;
        }
    }

    BoardInfo board;
    if (auto refused = CheckBoard(cx, o.device, board)) {
        return *refused;
    }
    // Caught from here on: a stop signal ends the run with its reports.
    const StopSignals stop;
    cx.out.stopOn(stop.wakeFd());

    acquire::RunReport report;
    report.title = plan.title;
    report.planPath = o.plan;
    report.planSha256 = acquire::Sha256Hex(*text);
    if (!o.label.empty()) {
        report.label = o.label;
    }
    report.calibration = plan.calibration;
    report.started = system_clock::now();
    report.meta = MetaObject({board}, report.started,
                             plan.rateHz ? std::optional<nanoseconds>(plan.interval) : std::nullopt,
                             plan.count, std::nullopt);
    report.host = HostName();
    report.planSteps = plan.steps.size();

    PlanRun run(cx, plan, stop, report);
    std::optional<int> status = run.run();
    report.finished = system_clock::now();
    if (!run.stdoutFailed()) {
        if (auto failed = cx.put(acquire::TextEnd(report)); failed && !status) {
            status = *failed;
        }
    }
    bool written = true;
    if (!o.junit.empty()) {
        written = WriteReport(cx, junit, o.junit, acquire::JunitXml(report)) && written;
    }
    if (!o.report.empty()) {
        written = WriteReport(cx, json, o.report, acquire::JsonReport(report)) && written;
    }
    if (status) {
        return *status;
    }
    if (!written) {
        return ExitFailure;
    }
    return report.failed() > 0 ? ExitLimitNotMet : ExitOk;
}

} // namespace vcli
