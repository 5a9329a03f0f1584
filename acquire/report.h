// What came of a test plan's run, and the three reports made of it: text for
// the person at the bench (written step by step as the run goes), JUnit XML
// for CI, and one JSON document per board tested. Each report names the plan
// (its title, path and SHA-256), the board and the run (the client's --meta
// keys), the label given (the board's serial sticker), every limit with its
// value, bounds and verdict, and whether the run got through every step: a
// run that ended early never reads as passed.
#pragma once

#include "plan.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace acquire {

struct ChannelResult {
    int channel = 0;
    std::vector<CheckResult> checks;
    bool passed() const;
};

struct StepResult {
    std::string name;
    bool function = false;
    std::uint64_t snapshots = 0;         // a step of snapshots: how many were taken
    std::vector<ChannelResult> channels; // a step of snapshots
    std::vector<CheckResult> checks;     // a function step
    double seconds = 0;                  // from its prompt's answer to its last reading
    std::size_t failed() const;
    std::size_t checked() const;
};

struct RunReport {
    std::string title;
    std::string planPath;
    std::string planSha256;
    std::optional<std::string> label;
    std::optional<std::string> calibration; // as the plan names it
    // What produced the results: the board, the program, the start and the
    // pace, under the keys of the client's --meta, in its order.
    nlohmann::ordered_json meta = nlohmann::ordered_json::object();
    std::string host;
    std::chrono::system_clock::time_point started{};
    std::chrono::system_clock::time_point finished{};
    std::size_t planSteps = 0;     // steps in the plan
    std::vector<StepResult> steps; // those done, in order
    // Why the run ended before its last step was done (a signal, an error),
    // and where: the step it was in, or empty for the set-up before the
    // first. Both empty: the run is complete.
    std::string incomplete;
    std::string endedIn;

    bool complete() const { return incomplete.empty(); }
    std::size_t checked() const;
    std::size_t failed() const;
    // Every step done and every limit met.
    bool passed() const { return complete() && failed() == 0; }
};

// The text report in its three parts: the lines before the first step (the
// plan and the meta keys as "key: value"), a step's lines once it is done
// (each channel's limits, one per line: value, bounds, PASS or FAIL), and the
// end ("run incomplete: ..." when it is, and "N limits checked, M failed").
// Outside text is escaped as the client's messages escape it.
std::string TextHeader(const RunReport& report);
std::string TextStep(const StepResult& step, std::size_t number, std::size_t of);
std::string TextEnd(const RunReport& report);

// JUnit XML: one testsuite named by the title, with the plan, the label and
// the meta keys as properties; one testcase per step and channel ("STEP /
// channel N"), one per function step, each failing limit named in its
// failure's message; a run that ended early has an error testcase.
std::string JunitXml(const RunReport& report);

// The same as one JSON document (with its line end).
std::string JsonReport(const RunReport& report);

// Text for XML character data or an attribute value: markup characters as
// entities, line ends and tabs as character references, and every character
// XML cannot hold (control characters, invalid UTF-8) as \xHH per byte.
std::string XmlEscaped(std::string_view text);

} // namespace acquire
