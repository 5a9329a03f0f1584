// Test plans: reading and checking a plan (every way a plan can be wrong,
// with the place named), the judging of limits, the plan's SHA-256, and the
// reports made of a run.
#include "plan.h"
#include "report.h"
#include "sha256.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

using acquire::Bounds;
using acquire::ParsePlan;
using acquire::Statistic;

// Stands for an open side of a bound. Infinity compares equal to itself, so a bound read from
// `-inf` in a plan can be checked against -Inf with plain equality.
constexpr double Inf = std::numeric_limits<double>::infinity();

// ---- Plans that are not valid: the first error, where it is ----

struct BadPlan {
    // Becomes the last part of the test's name, so it must be unique among the rows and hold only
    // letters, digits and underscores, as GoogleTest demands of parameter names.
    const char* name;
    const char* text;
    // Line and column both count from 1. The place is that of the thing at fault: the key when the
    // key is unknown, the value when the value is wrong, and the `[[step]]` header when a step
    // lacks something. In `title = 5` the value stands at column 9.
    std::size_t line;
    std::size_t column;
    const char* message; // text the first error's message holds
};

// GoogleTest finds this function by argument-dependent lookup, so it has to stay in the namespace
// of BadPlan. Failures then show the row's name in place of a dump of the struct's bytes.
void PrintTo(const BadPlan& row, std::ostream* os) {
    *os << row.name;
}

class InvalidPlan : public testing::TestWithParam<BadPlan> {};

// Runs once for each row of BadPlans. Only the first error is compared, so a row may lead to
// further errors without failing here; the number and order of errors have a test of their own
// below.
TEST_P(InvalidPlan, IsRefusedWithItsLineAndColumn) {
    const BadPlan& row = GetParam();
    const acquire::PlanParse parsed = ParsePlan(row.text, "plan.toml");
    EXPECT_FALSE(parsed.plan.has_value());
    // Has to be an ASSERT: front() on an empty vector is undefined, so the test must stop here
    // when a bad plan gave no error.
    ASSERT_FALSE(parsed.errors.empty());
    const acquire::PlanError& first = parsed.errors.front();
    EXPECT_EQ(first.line, row.line) << first.message;
    EXPECT_EQ(first.column, row.column) << first.message;
    // A substring is enough, so the wording around the expected part can change without touching
    // the table.
    EXPECT_NE(first.message.find(row.message), std::string::npos) << first.message;
}

// A step that is valid by itself, for the plans below that are wrong elsewhere.
#define GOOD_STEP "[[step]]\nname = \"s\"\n[step.limits]\nmean_v = [-1, 1]\n"

const BadPlan BadPlans[] = {
    // TOML syntax
    {"syntax_table_header", "title = \"x\"\n[[step]\nname = \"a\"\n", 2, 8, "expected ']'"},
    {"syntax_value", "title = \"x\"\ncount = \n", 2, 9, ""},
    {"syntax_redefined", "title = \"x\"\ntitle = \"y\"\n", 2, 9, "title"},
    {"syntax_not_utf8", "title = \"\xff\"\n", 1, 9, "utf-8"},
    // unknown keys
    {"unknown_top_key", "title = \"x\"\ncounts = 5\n" GOOD_STEP, 2, 1, "unknown key 'counts'"},
    {"unknown_step_key", "title = \"x\"\n[[step]]\nname = \"a\"\nchanels = \"1\"\n", 4, 1,
     "unknown key 'chanels' in a step"},
    {"unknown_statistic", "title = \"x\"\n[[step]]\nname = \"a\"\n[step.limits]\nmean = [0, 1]\n",
     5, 1, "unknown statistic 'mean'"},
    {"unknown_statistic_of_a_channel",
     "title = \"x\"\n[[step]]\nname = \"a\"\n[step.channel.3]\nrms = [0, 1]\n", 5, 1,
     "unknown statistic 'rms'"},
    // bounds
    {"bound_one_number", "title = \"x\"\n[[step]]\nname = \"a\"\n[step.limits]\nmean_v = [1]\n", 5,
     10, "mean_v must be [low, high]"},
    {"bound_three_numbers",
     "title = \"x\"\n[[step]]\nname = \"a\"\n[step.limits]\nmean_v = [1, 2, 3]\n", 5, 10,
     "[low, high]"},
    {"bound_not_a_pair", "title = \"x\"\n[[step]]\nname = \"a\"\n[step.limits]\nmean_v = 0.5\n", 5,
     10, "[low, high]"},
    {"bound_a_string",
     "title = \"x\"\n[[step]]\nname = \"a\"\n[step.limits]\nmean_v = [\"0\", 1]\n", 5, 10,
     "two numbers"},
    {"bound_low_above_high",
     "title = \"x\"\n[[step]]\nname = \"a\"\n[step.limits]\nnoise_lsb = [3, 1]\n", 5, 13,
     "the low bound 3 is above the high bound 1"},
    {"bound_infinite_backwards",
     "title = \"x\"\n[[step]]\nname = \"a\"\n[step.limits]\nmin_v = [inf, -inf]\n", 5, 9,
     "the low bound inf is above the high bound -inf"},
    {"bound_nan", "title = \"x\"\n[[step]]\nname = \"a\"\n[step.limits]\nmean_v = [0, nan]\n", 5,
     14, "nan is not a bound"},
    {"divisor_backwards",
     "title = \"x\"\n[[step]]\nname = \"f\"\npyx_elm = true\ndivisor = [301, 299]\n", 5, 11,
     "divisor: the low bound 301"},
    // channels
    {"channel_list_out_of_range",
     "title = \"x\"\n[[step]]\nname = \"a\"\nchannels = \"0-3,16\"\n[step.limits]\nmean_v = [0, "
     "1]\n",
     4, 12, "channel 16 is out of range"},
    {"channel_list_twice",
     "title = \"x\"\n[[step]]\nname = \"a\"\nchannels = \"0-3,2\"\n[step.limits]\nmean_v = [0, "
     "1]\n",
     4, 12, "channel 2 is listed twice"},
    {"channel_list_backwards",
     "title = \"x\"\n[[step]]\nname = \"a\"\nchannels = \"5-3\"\n[step.limits]\nmean_v = [0, 1]\n",
     4, 12, "runs backwards"},
    {"channel_list_not_a_string",
     "title = \"x\"\n[[step]]\nname = \"a\"\nchannels = [1, 2]\n[step.limits]\nmean_v = [0, 1]\n",
     4, 12, "channels must be a string"},
    {"channel_table_out_of_range",
     "title = \"x\"\n[[step]]\nname = \"a\"\n[step.channel.16]\nmean_v = [0, 1]\n", 4, 15,
     "'16' is not a channel"},
    {"channel_table_leading_zero",
     "title = \"x\"\n[[step]]\nname = \"a\"\n[step.channel.05]\nmean_v = [0, 1]\n", 4, 15,
     "'05' is not a channel"},
    {"channel_table_outside_the_list",
     "title = \"x\"\n[[step]]\nname = \"a\"\nchannels = \"0-3\"\n[step.channel.5]\nmean_v = [0, "
     "1]\n",
     5, 15, "channel 5 is not among the step's channels (0-3)"},
    {"channels_without_limits",
     "title = \"x\"\n[[step]]\nname = \"a\"\n[step.channel.5]\nmean_v = [0, 1]\n", 2, 1,
     "no limits for channels 0-4,6-15"},
    // the plan's own values
    {"no_title", GOOD_STEP, 1, 1, "the plan has no title"},
    {"empty_title", "title = \"\"\n" GOOD_STEP, 1, 9, "title is empty"},
    {"title_a_number", "title = 5\n" GOOD_STEP, 1, 9, "title must be a string"},
    {"no_steps", "title = \"x\"\n", 1, 1, "the plan has no steps"},
    {"step_not_tables", "title = \"x\"\nstep = 5\n", 2, 8, "step must be [[step]] tables"},
    {"count_zero", "title = \"x\"\ncount = 0\n" GOOD_STEP, 2, 9, "count must be a whole number"},
    {"count_a_fraction", "title = \"x\"\ncount = 10.5\n" GOOD_STEP, 2, 9, "count must be"},
    {"rate_zero", "title = \"x\"\nrate_hz = 0\n" GOOD_STEP, 2, 11, "rate_hz must be a number"},
    {"rate_too_fast", "title = \"x\"\nrate_hz = 1000001\n" GOOD_STEP, 2, 11, "at most 1000000"},
    {"rate_under_one_a_day", "title = \"x\"\nrate_hz = 0.00001\n" GOOD_STEP, 2, 11, "a day"},
    {"calibration_empty", "title = \"x\"\ncalibration = \"\"\n" GOOD_STEP, 2, 15,
     "calibration is empty"},
    // steps
    {"step_without_name", "title = \"x\"\n[[step]]\n[step.limits]\nmean_v = [0, 1]\n", 2, 1,
     "a step without a name"},
    {"step_names_twice", "title = \"x\"\n" GOOD_STEP GOOD_STEP, 7, 8, "a second step named 's'"},
    {"step_checks_nothing", "title = \"x\"\n[[step]]\nname = \"a\"\nprompt = \"go\"\n", 2, 1,
     "checks nothing"},
    {"prompt_empty", "title = \"x\"\n[[step]]\nname = \"a\"\nprompt = \"\"\npyx_elm = true\n", 4,
     10, "prompt is empty"},
    {"before_not_a_string", "title = \"x\"\n[[step]]\nname = \"a\"\nbefore = 1\npyx_elm = true\n",
     4, 10, "before must be a string"},
    {"pyx_elm_false", "title = \"x\"\n[[step]]\nname = \"a\"\npyx_elm = false\n", 4, 11,
     "pyx_elm takes only true"},
    {"divisor_without_pyx_elm",
     "title = \"x\"\n[[step]]\nname = \"a\"\ndivisor = [299, 301]\n[step.limits]\nmean_v = [0, "
     "1]\n",
     4, 1, "divisor is a limit of a function step"},
    {"function_step_with_limits",
     "title = \"x\"\n[[step]]\nname = \"f\"\npyx_elm = true\n[step.limits]\nmean_v = [0, 1]\n", 5,
     7, "a function step (pyx_elm = true) takes no limits"},
};

INSTANTIATE_TEST_SUITE_P(Plan, InvalidPlan, testing::ValuesIn(BadPlans),
                         [](const auto& row) { return std::string(row.param.name); });

// Reading goes on after an error, so one call reports all three unknown keys. The exact count
// matters too: the step is left with no usable limit, yet no further error about unchecked
// channels follows from the two bad names.
TEST(Plan, EveryErrorIsReportedInTheOrderOfTheFile) {
    const auto parsed = ParsePlan("title = \"x\"\nbogus = 1\n[[step]]\nname = \"a\"\n"
                                  "[step.limits]\nzeta = [0, 1]\nalpha = [0, 1]\n");
    ASSERT_EQ(parsed.errors.size(), 3u);
    EXPECT_EQ(parsed.errors[0].line, 2u);
    EXPECT_EQ(parsed.errors[1].line, 6u); // zeta, though the table's keys come sorted
    EXPECT_EQ(parsed.errors[2].line, 7u);
}

TEST(Plan, OutsideTextInMessagesIsEscaped) {
    // The doubled backslashes leave the escapes to the TOML reader, which turns them into a real
    // ESC and BEL inside the key. Printed raw, that sequence would set a terminal's title, so the
    // message has to spell the two bytes out as \x1b and \x07.
    const auto parsed = ParsePlan("title = \"x\"\n\"bad\\u001b]0;t\\u0007\" = 1\n" GOOD_STEP);
    ASSERT_EQ(parsed.errors.size(), 1u);
    EXPECT_NE(parsed.errors[0].message.find("'bad\\x1b]0;t\\x07'"), std::string::npos)
        << parsed.errors[0].message;
}

// ---- Plans that are valid ----

TEST(Plan, TheExampleOfTheFormatReadsAsWritten) {
    const auto parsed = ParsePlan(R"(
title = "Board acceptance"
calibration = ":AUTO:"
count = 500
rate_hz = 3

[[step]]
name = "inputs at ground"
prompt = "Connect every input to ground."
before = "fixture ground"
channels = "0-3, 8"
[step.limits]
mean_v = [-0.005, 0.005]
noise_lsb = [0, 12]
[step.channel.2]
mean_v = [-0.01, 0.01]
max_v = [-inf, 1]

[[step]]
name = "function"
pyx_elm = true
divisor = [299, 301]
)");
    // The message after << is evaluated only when the assertion fails, so front() is not called on
    // the empty error list of a good plan.
    ASSERT_TRUE(parsed.plan) << parsed.errors.front().message;
    const acquire::Plan& plan = *parsed.plan;
    EXPECT_EQ(plan.title, "Board acceptance");
    EXPECT_EQ(plan.calibration, ":AUTO:");
    EXPECT_EQ(plan.count, 500u);
    // The rate also sets the interval, in nanoseconds. A second divided by 3 is 333,333,333.3;
    // rounded down, three intervals would last 999,999,999 ns and a fourth snapshot would fit
    // inside the same second. Rounded up they last 1,000,000,002 ns, which keeps to the rate.
    ASSERT_TRUE(plan.rateHz);
    // Rounded up, as the client's --rate: a second holds no more than 3.
    EXPECT_EQ(plan.interval.count(), 333'333'334);
    ASSERT_EQ(plan.steps.size(), 2u);

    const acquire::PlanStep& inputs = plan.steps[0];
    EXPECT_EQ(inputs.prompt, "Connect every input to ground.");
    EXPECT_EQ(inputs.before, "fixture ground");
    EXPECT_EQ(inputs.channels, (std::vector<int>{0, 1, 2, 3, 8}));
    EXPECT_FALSE(inputs.function);
    // The step's limits, in the order of the statistics' table.
    ASSERT_EQ(inputs.limits[0].size(), 2u);
    // The limits are a list, not a map, so their positions are part of what is tested: the checks
    // in JudgeChannel come out in the order of this list, and the reports follow the order of the
    // checks.
    EXPECT_EQ(inputs.limits[0][0].statistic, Statistic::MeanV);
    EXPECT_EQ(inputs.limits[0][0].bounds.low, -0.005);
    EXPECT_EQ(inputs.limits[0][1].statistic, Statistic::NoiseLsb);
    EXPECT_EQ(inputs.limits[0][1].bounds.high, 12);
    // Channel 2: its own mean_v in place of the step's, its own max_v, the
    // step's noise_lsb.
    ASSERT_EQ(inputs.limits[2].size(), 3u);
    EXPECT_EQ(inputs.limits[2][0].statistic, Statistic::MeanV);
    EXPECT_EQ(inputs.limits[2][0].bounds.high, 0.01);
    EXPECT_EQ(inputs.limits[2][1].statistic, Statistic::MaxV);
    // The plan gives max_v as [-inf, 1]: the low side is open, and the bound is still stored as a
    // full pair.
    EXPECT_EQ(inputs.limits[2][1].bounds.low, -Inf);
    EXPECT_EQ(inputs.limits[2][2].statistic, Statistic::NoiseLsb);

    const acquire::PlanStep& function = plan.steps[1];
    EXPECT_TRUE(function.function);
    // Ends the test when the divisor is absent, since the next lines dereference the optional.
    ASSERT_TRUE(function.divisor);
    EXPECT_EQ(function.divisor->low, 299);
    EXPECT_EQ(function.divisor->high, 301);
}

// The plan holds just a title and one step with a limit. Leaving out `channels` selects all 16,
// and the step's mean_v then covers each of them, so no channel is reported as lacking limits.
// With no rate given, rateHz stays unset and the interval is 0, which means no waiting between
// snapshots.
TEST(Plan, DefaultsAreEveryChannelAThousandSnapshotsAsFastAsTheBoardAnswers) {
    const auto parsed = ParsePlan("title = \"t\"\n" GOOD_STEP);
    ASSERT_TRUE(parsed.plan);
    EXPECT_EQ(parsed.plan->count, 1000u);
    EXPECT_FALSE(parsed.plan->rateHz);
    EXPECT_EQ(parsed.plan->interval.count(), 0);
    EXPECT_FALSE(parsed.plan->calibration);
    EXPECT_EQ(parsed.plan->steps[0].channels.size(), 16u);
    EXPECT_FALSE(parsed.plan->steps[0].prompt);
}

TEST(Plan, EveryStatisticNameIsALimitKey) {
    std::string text = "title = \"t\"\n[[step]]\nname = \"s\"\n[step.limits]\n";
    // The plan is built from the same table the parser's results are measured against, so a
    // statistic added to it is tested without a change here. The pair [-inf, inf] fits any
    // statistic, whatever its unit.
    for (const acquire::StatisticInfo& info : acquire::Statistics) {
        text += std::string(info.name) + " = [-inf, inf]\n";
    }
    const auto parsed = ParsePlan(text);
    ASSERT_TRUE(parsed.plan);
    // Looks at channel 15, the last one, to show that the step's limits reach the end of the
    // default channel range.
    EXPECT_EQ(parsed.plan->steps[0].limits[15].size(), acquire::Statistics.size());
}

TEST(Plan, BoundsAreIntegersOrFloatsOfAnySize) {
    const auto parsed = ParsePlan("title = \"t\"\n[[step]]\nname = \"s\"\n[step.limits]\n"
                                  "count = [1, 9223372036854775807]\nmean_v = [-1e-3, 2.5E0]\n");
    ASSERT_TRUE(parsed.plan);
    const auto& limits = parsed.plan->steps[0].limits[0];
    ASSERT_EQ(limits.size(), 2u);
    // 2^63 - 1 is the largest TOML integer and has no exact double; it becomes 2^63. The literal
    // on the right rounds to the same double, so plain equality holds.
    EXPECT_EQ(limits[0].bounds.high, 9223372036854775807.0); // not lost as 0
    // Written as -1e-3 in the plan. Both spellings name one decimal value and so give the same
    // nearest double, which is why no tolerance is needed.
    EXPECT_EQ(limits[1].bounds.low, -0.001);
    EXPECT_EQ(limits[1].bounds.high, 2.5);
}

struct ChannelCase {
    const char* text;
    // The channels expected from a good list, in ascending order whatever the order in the text:
    // "8,0-3" gives 0, 1, 2, 3, 8. For a bad list this field is not compared.
    std::vector<int> channels;
    const char* error; // text the error holds; empty when the list is good
};

TEST(Plan, ChannelLists) {
    // The bad lists lie close to good ones. "1," ends in a comma and so has an empty last item,
    // which is refused rather than dropped; "-1" is not a range with its start left out; "+1" is
    // refused though a general number parser might take it; and "3-3" is a range of one channel,
    // while "4-2" is an error and not an empty range.
    const ChannelCase cases[] = {
        {"0-15", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}, ""},
        {"8,0-3", {0, 1, 2, 3, 8}, ""},
        {" 5 , 7 ", {5, 7}, ""},
        {"15", {15}, ""},
        {"3-3", {3}, ""},
        {"", {}, "no channels"},
        {"1,", {}, "'' is not a channel"},
        {"a", {}, "'a' is not a channel"},
        {"-1", {}, "'-1' is not"},
        {"+1", {}, "'+1' is not"},
        {"1-2-3", {}, "is not"},
        {"16", {}, "channel 16 is out of range"},
        {"4-2", {}, "runs backwards"},
        {"1,1", {}, "channel 1 is listed twice"},
    };
    for (const ChannelCase& c : cases) {
        const acquire::ChannelList list = acquire::ParseChannelList(c.text);
        // Goes through string_view because comparing two const char pointers would compare
        // addresses, not text.
        if (std::string_view(c.error).empty()) {
            EXPECT_EQ(list.error, "") << c.text;
            EXPECT_EQ(list.channels, c.channels) << c.text;
        } else {
            EXPECT_NE(list.error.find(c.error), std::string::npos) << c.text << ": " << list.error;
        }
    }
    // The way back from channels to text. A run of neighbours becomes a range even when it is just
    // two long, as 6 and 7 do here, and a lone channel such as 4 stays a single number.
    EXPECT_EQ(acquire::ChannelListText({0, 1, 2, 4, 6, 7, 15}), "0-2,4,6-7,15");
    EXPECT_EQ(acquire::ChannelListText({}), "");
}

// ---- Judging ----

TEST(Plan, LimitsAreInclusiveAndInfinityOpensASide) {
    acquire::ChannelStatistics figures;
    figures.mean_v = 0.005;
    // Just above the bound of 12. With six decimals it would print as 12.000000, so this fails
    // only if the judging uses the measured value itself and not a rounded one.
    figures.noise_lsb = 12.0000001;
    figures.max_v = 4.9;
    const std::vector<acquire::Limit> limits{{Statistic::MeanV, {-0.005, 0.005}},
                                             {Statistic::MaxV, {-Inf, 5}},
                                             {Statistic::NoiseLsb, {0, 12}}};
    // One check comes back for each limit, in the order of the limits, so the indexes below match
    // the list above.
    const auto checks = acquire::JudgeChannel(limits, figures);
    ASSERT_EQ(checks.size(), 3u);
    EXPECT_EQ(checks[0].name, "mean_v");
    EXPECT_EQ(checks[0].unit, "V");
    EXPECT_TRUE(checks[0].passed); // on the bound
    EXPECT_TRUE(checks[1].passed);
    EXPECT_EQ(checks[2].unit, "LSB");
    EXPECT_FALSE(checks[2].passed);
    EXPECT_DOUBLE_EQ(checks[2].value, 12.0000001);
    // Every ordered comparison with NaN is false. A test for being outside the bounds would
    // therefore let NaN through, even with both sides open; contains has to ask whether the value
    // is inside. The extra parentheses keep the preprocessor from splitting the macro's argument
    // at the comma in the braces.
    EXPECT_FALSE((Bounds{-Inf, Inf}).contains(std::nan("")));
}

TEST(Plan, TheFunctionStepChecksStatusCalibrationAndDivisor) {
    acquire::PlanStep step;
    step.function = true;
    struct Case {
        acquire::FunctionReadings readings;
        std::optional<Bounds> divisor;
        std::vector<std::string> failed;
    };
    // The readings stand in the order status with the function on, timed out, divisor, status with
    // it off. A good board reads 1, false, a divisor within its bounds, and 0. The second row's
    // 0x02FF is 767, outside 299 to 301; the last row has the same reading but passes, because a
    // step without a divisor limit does not judge it.
    const Case cases[] = {
        {{1, false, 300, 0}, Bounds{299, 301}, {}},
        {{1, false, 0x02FF, 0}, Bounds{299, 301}, {"divisor"}},
        {{0, true, 300, 1}, std::nullopt, {"status_on", "timed_out", "status_off"}},
        {{1, false, 0x02FF, 0}, std::nullopt, {}}, // no divisor limit
    };
    for (const Case& c : cases) {
        step.divisor = c.divisor;
        const auto checks = acquire::JudgeFunction(step, c.readings);
        // Three checks are made in any case; the divisor adds a fourth only when the step limits
        // it, so an unjudged divisor does not show up as a passed check.
        EXPECT_EQ(checks.size(), c.divisor ? 4u : 3u);
        // Failed names are gathered in the order of the checks, so the comparison below also fixes
        // that order: status_on, timed_out, status_off.
        std::vector<std::string> failed;
        for (const auto& check : checks) {
            if (!check.passed) {
                failed.push_back(check.name);
            }
        }
        EXPECT_EQ(failed, c.failed);
    }
}

// ---- SHA-256 ----

TEST(Sha256, KnownDigests) {
    // The lengths follow from the padding: one marker byte and an eight-byte length must fit after
    // the text. With 55 bytes that makes 55 + 1 + 8 = 64, exactly one block; with 56 the length
    // moves to a second block. 119 and 120 repeat the same step one block later, and 63, 64 and 65
    // cross the block's own end.
    const std::pair<std::string, const char*> cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrl"
         "mnopqrsmnopqrstnopqrstu",
         "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
        // Around the block's end, where the padding takes a second block.
        {std::string(55, 'a'), "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
        {std::string(56, 'a'), "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},
        {std::string(63, 'a'), "7d3e74a05d7db15bce4ad9ec0658ea98e3f06eeecf16b4c6fff2da457ddc2f34"},
        {std::string(64, 'a'), "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
        {std::string(65, 'a'), "635361c48bb9eab14198e76ea8ab7f1a41685d6ad62aa9146d301d4f17eb0ae0"},
        {std::string(119, 'a'), "31eba51c313a5c08226adf18d4a359cfdfd8d2e816b13f4af952f7ea6584dcfb"},
        {std::string(120, 'a'), "2f3d335432c70b580af0e8e1b3674a7c020d683aa5f73aaaedfdc55af904c21c"},
    };
    for (const auto& [text, digest] : cases) {
        EXPECT_EQ(acquire::Sha256Hex(text), digest) << text.size() << " bytes";
    }
}

TEST(Sha256, AMillionBytesInPiecesOfAnySize) {
    const std::string million(1'000'000, 'a');
    acquire::Sha256 hash;
    std::size_t at = 0;
    // Sizes run 1, 8, 57, 7, 50, 89 and so on. The remainder plus one lies between 1 and 131, so a
    // piece is not empty and the loop ends, while the joins fall at changing places within the
    // 64-byte blocks.
    for (std::size_t piece = 1; at < million.size(); piece = piece * 7 % 131 + 1) {
        // The last piece is cut to what is left, so `at` ends exactly on the text's size.
        const std::size_t n = std::min(piece, million.size() - at);
        hash.update(std::string_view(million).substr(at, n));
        at += n;
    }
    std::string hex;
    for (const std::uint8_t byte : hash.finish()) {
        static constexpr char Digits[] = "0123456789abcdef";
        // High half first: the digest's first byte 0xcd gives 'c' and then 'd'.
        hex += Digits[byte >> 4];
        hex += Digits[byte & 0xF];
    }
    EXPECT_EQ(hex, "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
    // The same bytes hashed in one call must give the same digest, so how the text is divided has
    // no influence.
    EXPECT_EQ(acquire::Sha256Hex(million), hex);
}

// ---- Reports ----

acquire::RunReport SampleReport() {
    acquire::RunReport r;
    // Holds &, < and >, so the JUnit report must escape them, while the text and JSON reports are
    // expected to carry them unchanged. The quotes in the label do the same for XML attributes.
    r.title = "Bench & <check>";
    r.planPath = "plans/bench.toml";
    r.planSha256 = std::string(64, 'a');
    r.label = "SN \"7\"";
    // ordered_json keeps the order of insertion; the plain json type would sort the keys, and the
    // text header below expects device, name, count.
    r.meta = nlohmann::ordered_json{{"device", 0}, {"name", "Board"}, {"count", 10}};
    // The plan has two steps though one result is added below, which the messages about unfinished
    // runs need for their "1 of 2 steps done".
    r.planSteps = 2;
    acquire::StepResult step;
    step.name = "inputs";
    step.snapshots = 10;
    // Channel 0 passes; channel 5 has one failed limit and one passed limit with an open high
    // side. The tests count on these totals: three limits with one failed, and two channels with
    // one failed. The passed flags are set by hand here, so they have to agree with the values and
    // bounds beside them.
    step.channels.push_back({0, {{"mean_v", "V", 0.001, {-0.005, 0.005}, true}}});
    step.channels.push_back({5,
                             {{"mean_v", "V", 0.25, {-0.005, 0.005}, false},
                              {"noise_lsb", "LSB", 1.5, {0, Inf}, true}}});
    r.steps.push_back(step);
    return r;
}

TEST(Report, TextNamesEachLimitAndEndsWithTheCounts) {
    acquire::RunReport r = SampleReport();
    const std::string header = acquire::TextHeader(r);
    EXPECT_NE(header.find("plan: Bench & <check>\n"), std::string::npos);
    EXPECT_NE(header.find("label: SN \"7\"\n"), std::string::npos);
    EXPECT_NE(header.find("device: 0\nname: Board\ncount: 10\n"), std::string::npos);
    const std::string step = acquire::TextStep(r.steps[0], 1, 2);
    // Compares the first line exactly, up to its newline, so the wording and the counts from the
    // two arguments are both fixed.
    EXPECT_EQ(step.substr(0, step.find('\n')), "step 1 of 2: inputs (10 snapshots)");
    EXPECT_NE(
        step.find("  channel 5   mean_v                0.250000 V     [-0.005, 0.005]  FAIL\n"),
        std::string::npos)
        << step;
    EXPECT_NE(step.find("[0, inf]  PASS"), std::string::npos) << step;
    // One of two steps is done, yet nothing is said of an incomplete run: that depends on the
    // `incomplete` text and not on comparing the step counts.
    EXPECT_EQ(acquire::TextEnd(r), "3 limits checked, 1 failed\n");

    // endedIn names the step that was under way. It has no entry in `steps`, so it is not counted
    // as done, and the limits already checked stay in the totals.
    r.incomplete = "stopped by SIGINT";
    r.endedIn = "function";
    EXPECT_EQ(acquire::TextEnd(r), "run incomplete: stopped by SIGINT in the step 'function'; 1 of "
                                   "2 steps done\n3 limits checked, 1 failed\n");
    // With no step done and none under way the message says "before the first step". Setting
    // planSteps to 1 also brings out the singular "1 step done".
    r.steps.clear();
    r.endedIn.clear();
    r.planSteps = 1;
    EXPECT_EQ(acquire::TextEnd(r), "run incomplete: stopped by SIGINT before the first step; 0 of "
                                   "1 step done\n0 limits checked, 0 failed\n");
}

TEST(Report, JunitHasATestcasePerChannelAndItsFailureNamesTheLimit) {
    acquire::RunReport r = SampleReport();
    const std::string xml = acquire::JunitXml(r);
    // Tests are counted by channel, not by limit: channel 5 has two limits but makes one testcase,
    // which fails because one of them does.
    EXPECT_NE(xml.find("<testsuite name=\"Bench &amp; &lt;check&gt;\" tests=\"2\" failures=\"1\" "
                       "errors=\"0\""),
              std::string::npos)
        << xml;
    EXPECT_NE(xml.find("name=\"inputs / channel 0\""), std::string::npos);
    EXPECT_NE(xml.find("<failure type=\"limit\" message=\"mean_v = 0.25 V, outside [-0.005, "
                       "0.005]\">"),
              std::string::npos)
        << xml;
    EXPECT_NE(xml.find("<property name=\"label\" value=\"SN &quot;7&quot;\"/>"), std::string::npos);
    EXPECT_NE(xml.find("<property name=\"complete\" value=\"true\"/>"), std::string::npos);
    // The search text begins with the angle bracket, so the attribute errors="0" of the suite does
    // not match it.
    EXPECT_EQ(xml.find("<error"), std::string::npos);

    // The interrupted step adds a testcase of its own, making three. It counts as an error and not
    // as a failure, so a run cut short can be told apart from a board outside its limits, and the
    // failure count stays at 1.
    r.incomplete = "stopped by SIGINT";
    r.endedIn = "function";
    const std::string cut = acquire::JunitXml(r);
    EXPECT_NE(cut.find("tests=\"3\" failures=\"1\" errors=\"1\""), std::string::npos) << cut;
    EXPECT_NE(cut.find("name=\"function\">\n      <error type=\"incomplete\" message=\"run "
                       "incomplete: stopped by SIGINT in the step &apos;function&apos;"),
              std::string::npos)
        << cut;
    EXPECT_NE(cut.find("<property name=\"complete\" value=\"false\"/>"), std::string::npos);
}

TEST(Report, JsonHoldsEveryLimitExactlyAndNullForAnOpenSide) {
    acquire::RunReport r = SampleReport();
    // The byte 0xff cannot occur in UTF-8, and the JSON library by default throws when asked to
    // write such a string, so the label has to be escaped before it gets there.
    r.label = std::string("bad\xff label");
    const auto json = nlohmann::json::parse(acquire::JsonReport(r));
    EXPECT_EQ(json["title"], "Bench & <check>");
    EXPECT_EQ(json["plan"]["path"], "plans/bench.toml");
    EXPECT_EQ(json["label"], "bad\\xff label"); // not UTF-8: escaped, never replaced unseen
    EXPECT_EQ(json["meta"]["name"], "Board");
    EXPECT_EQ(json["complete"], true);
    EXPECT_EQ(json["passed"], false);
    EXPECT_EQ(json["limits_checked"], 3);
    EXPECT_EQ(json["limits_failed"], 1);
    const auto& channel = json["steps"][0]["channels"][1];
    EXPECT_EQ(channel["channel"], 5);
    EXPECT_EQ(channel["passed"], false);
    EXPECT_EQ(channel["limits"][0]["value"], 0.25);
    // JSON has no infinity. The closed low side stays the number 0, while the open high side
    // becomes null, so a reader must treat null as no bound on that side.
    EXPECT_EQ(channel["limits"][1]["low"], 0);
    EXPECT_TRUE(channel["limits"][1]["high"].is_null());

    // endedIn is left unset, which gives the third form of the message: the run stopped between
    // steps, so the last finished step is named with "after".
    r.incomplete = "stopped by SIGINT";
    const auto cut = nlohmann::json::parse(acquire::JsonReport(r));
    EXPECT_EQ(cut["complete"], false);
    EXPECT_EQ(cut["passed"], false);
    EXPECT_EQ(cut["incomplete"], "stopped by SIGINT after the step 'inputs'; 1 of 2 steps done");
}

TEST(Report, XmlEscapingKeepsEveryCharacterVisible) {
    // Tab, newline and return become character references because an XML reader would turn them
    // into blanks inside an attribute. ESC, NUL and U+FFFE are not allowed in XML 1.0 even as
    // references, so their bytes are spelled out as visible text, as are bytes that are not UTF-8.
    // Valid characters beyond ASCII pass unchanged. The NUL case gives its length of 4, since a
    // string built from the pointer alone would end before it.
    const std::pair<std::string, std::string> cases[] = {
        {"a&b<c>d\"e'f", "a&amp;b&lt;c&gt;d&quot;e&apos;f"},
        {"tab\tline\nreturn\r", "tab&#9;line&#10;return&#13;"},
        {"esc\x1b[0m", "esc\\x1b[0m"},
        {"bad\xff", "bad\\xff"},
        {"caf\xc3\xa9 \xe2\x82\xac", "caf\xc3\xa9 \xe2\x82\xac"},
        {"\xef\xbf\xbe", "\\xef\\xbf\\xbe"}, // U+FFFE, which XML does not hold
        {std::string("nul\0", 4), "nul\\x00"},
    };
    for (const auto& [text, escaped] : cases) {
        EXPECT_EQ(acquire::XmlEscaped(text), escaped);
    }
}

} // namespace
