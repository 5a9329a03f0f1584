// Test plans: a TOML file that says what to check on a board, step by step,
// read and checked whole before anything touches the board, and the judging
// of what a step measured against its limits. Front-end-neutral: the client
// runs the steps (cli/test_plan.cpp), report.h writes what came of them.
//
//   title = "Board acceptance"
//   calibration = ":AUTO:"   # optional: a file, :AUTO: or :NONE:
//   count = 1000             # snapshots per step (default 1000)
//   rate_hz = 1000           # optional; default as fast as the board answers
//
//   [[step]]
//   name = "inputs at ground"
//   prompt = "Connect every input to ground."   # optional
//   before = "fixture ground"                    # optional: sh -c, before the snapshots
//   channels = "0-15"                            # optional, default all
//   [step.limits]                                # [low, high], inclusive; inf allowed
//   mean_v = [-0.005, 0.005]
//   [step.channel.5]                             # channel 5: replaces the step's mean_v
//   mean_v = [-0.01, 0.01]
//
//   [[step]]
//   name = "function"
//   pyx_elm = true           # W-ON, status, frequency calibration, W-OFF, status
//   divisor = [299, 301]     # limits on the calibration's divisor
//
// The limit keys are the names of acquire::Statistics, nothing else.
#pragma once

#include "c2_transfers.h"
#include "channel_list.h"
#include "stats.h"

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace acquire {

// An inclusive range; either end may be infinite. A NaN is in no range.
struct Bounds {
    double low = 0;
    double high = 0;
    bool contains(double value) const { return value >= low && value <= high; }
};

struct Limit {
    Statistic statistic = Statistic::Count;
    Bounds bounds;
};

struct PlanStep {
    std::string name;
    std::optional<std::string> prompt; // shown before the step; never empty
    std::optional<std::string> before; // run with sh -c before the step; never empty
    // A step of snapshots: the channels it checks, ascending, and each
    // channel's limits in the order of Statistics (the step's own, those of
    // the channel's table in place of the same names). Every channel listed
    // has at least one limit.
    std::vector<int> channels;
    std::array<std::vector<Limit>, c2::ChannelCount> limits{};
    // A function step (pyx_elm = true) takes no snapshots: it switches
    // PYX_ELM on, reads the status, runs the frequency calibration, switches
    // PYX_ELM off and reads the status again.
    bool function = false;
    std::optional<Bounds> divisor;
};

inline constexpr std::uint64_t DefaultPlanCount = 1000;
inline constexpr std::uint64_t MaxPlanCount = 1'000'000'000;
// The fastest pace a plan may ask for, the client's --rate limit; the
// slowest is one snapshot a day.
inline constexpr double MaxPlanRateHz = 1'000'000;
// A larger file is no plan anyone wrote by hand.
inline constexpr std::size_t MaxPlanBytes = 1 << 20;

struct Plan {
    std::string title;
    std::optional<std::string> calibration; // as written; never empty
    std::uint64_t count = DefaultPlanCount;
    std::optional<double> rateHz;
    // From rateHz, rounded up to the nanosecond (so that a second holds no
    // more than rateHz snapshots); 0 without a rate.
    std::chrono::nanoseconds interval{0};
    std::vector<PlanStep> steps;
};

// What is wrong with a plan, and where: line and column from 1 (as the TOML
// parser counts them). Outside text in the message is escaped.
struct PlanError {
    std::size_t line = 1;
    std::size_t column = 1;
    std::string message;
};

struct PlanParse {
    std::optional<Plan> plan;      // when there are no errors
    std::vector<PlanError> errors; // every one found, in the order of the file
};

// Reads and checks a plan: its TOML syntax, then every key and value. The
// source name is what a syntax error's location would name; errors carry
// only line and column.
PlanParse ParsePlan(std::string_view text, std::string_view sourceName = {});

// One limit judged: what was measured against its bounds.
struct CheckResult {
    std::string name; // the statistic's, or the function step's check
    std::string unit; // "V", "LSB", "bits" or empty
    double value = 0;
    Bounds bounds;
    bool passed = false;
};

// A channel's limits judged against its figures, in the order of the limits.
std::vector<CheckResult> JudgeChannel(const std::vector<Limit>& limits,
                                      const ChannelStatistics& figures);

// What a function step read from the board.
struct FunctionReadings {
    unsigned onStatus = 0;  // status byte 0 (PYX_ELM on) after W-ON
    bool timedOut = false;  // the calibration's yy
    unsigned divisor = 0;   // the calibration's hh ll
    unsigned offStatus = 0; // status byte 0 after W-OFF
};

// The function step's checks: status_on (1 after W-ON), timed_out (0),
// divisor (within the step's bounds, when it has them) and status_off (0
// after W-OFF).
std::vector<CheckResult> JudgeFunction(const PlanStep& step, const FunctionReadings& readings);

} // namespace acquire
