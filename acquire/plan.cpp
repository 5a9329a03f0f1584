/*
 * Turns the TOML text of a plan into a Plan, or into a list of errors with their places, and later
 * judges measured figures against its limits. A syntax error ends the work at once; anything else
 * wrong is gathered in one Checker, so that a single run reports as much as it can. ParsePlan
 * reads the top level and hands each step to ParseStep, which settles the limits of each channel.
 * JudgeChannel and JudgeFunction then compare readings with those limits. Limits are found by a
 * statistic's enum value used as an index, so the Statistics table must stay in the order of the
 * enum.
 */
#include "plan.h"

#include "printable.h"

#include <toml++/toml.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>

namespace acquire {

namespace {

std::string Quoted(std::string_view text) {
    return "'" + board::Printable(text) + "'";
}

// A bound as the plan could have written it: the shortest text that reads
// back to the same number, inf and -inf for the infinite ones.
std::string NumberText(double value) {
    if (std::isinf(value)) {
        return value < 0 ? "-inf" : "inf";
    }
    char buffer[32];
    // The shortest form of a double takes at most 24 characters, so the buffer always suffices.
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, r.ptr);
}

// The parser's own description of a syntax error, which quotes the file's
// text escaped in its own way ('\n'): only a control byte that gets through
// is escaped again, and the text is cut to a sane length.
std::string ParserMessage(std::string_view text) {
    static constexpr char Hex[] = "0123456789abcdef";
    std::string out;
    for (const char c : text.substr(0, 4 * board::EchoLimit)) {
        // Where char is signed, a byte of a UTF-8 character is negative and would pass for a
        // control byte. The cast keeps such bytes as they are, while an escape byte becomes \x1b.
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F) {
            out += "\\x";
            out += Hex[u >> 4];
            out += Hex[u & 0xF];
        } else {
            out += c;
        }
    }
    return out;
}

// A TOML integer or float as a double; an integer beyond 2^53 is rounded to
// the nearest double (the parser's own conversion would refuse it).
double NumberOf(const toml::node& node) {
    if (const auto* integer = node.as_integer()) {
        return static_cast<double>(integer->get());
    }
    if (const auto* real = node.as_floating_point()) {
        return real->get();
    }
    // Not a number at all. bounds() checks the type before it calls, and rate_hz relies on this 0
    // being refused as a rate.
    return 0;
}

std::string StatisticNames() {
    std::string names;
    for (const StatisticInfo& info : Statistics) {
        names += names.empty() ? "" : ", ";
        names += info.name;
    }
    return names;
}

// The errors found so far, and the checks that find them.
class Checker {
public:
    void error(const toml::source_region& at, std::string message) {
        errors_.push_back({at.begin.line, at.begin.column, std::move(message)});
    }
    void error(const toml::node& at, std::string message) {
        error(at.source(), std::move(message));
    }

    // A string that is not empty.
    std::optional<std::string> text(const toml::node& node, std::string_view key) {
        // An empty result means that the error has already been recorded, so callers only have to
        // skip the value. The same holds for bounds().
        const auto* s = node.as_string();
        if (s == nullptr) {
            error(node, std::string(key) + " must be a string");
            return std::nullopt;
        }
        if (s->get().empty()) {
            error(node, std::string(key) + " is empty");
            return std::nullopt;
        }
        return s->get();
    }

    // [low, high]: two numbers, neither NaN, low <= high.
    std::optional<Bounds> bounds(const toml::node& node, std::string_view key) {
        const auto* pair = node.as_array();
        const auto number = [](const toml::node& n) {
            return n.is_integer() || n.is_floating_point();
        };
        // The order matters: the size is known to be 2 before either element is looked at.
        if (pair == nullptr || pair->size() != 2 || !number((*pair)[0]) || !number((*pair)[1])) {
            error(node,
                  std::string(key) + " must be [low, high]: two numbers (inf and -inf allowed)");
            return std::nullopt;
        }
        Bounds b;
        b.low = NumberOf((*pair)[0]);
        b.high = NumberOf((*pair)[1]);
        bool ok = true;
        // Each NaN is reported at its own element, so [nan, nan] gives two errors.
        for (std::size_t i = 0; i < 2; ++i) {
            if (std::isnan(i == 0 ? b.low : b.high)) {
                error((*pair)[i], std::string(key) + ": nan is not a bound");
                ok = false;
            }
        }
        // Compared only when neither bound is NaN, since such a comparison would be false and tell
        // nothing. Equal bounds are accepted.
        if (ok && b.low > b.high) {
            error(node, std::string(key) + ": the low bound " + NumberText(b.low) +
                            " is above the high bound " + NumberText(b.high));
            ok = false;
        }
        return ok ? std::optional<Bounds>(b) : std::nullopt;
    }

    using LimitSet = std::array<std::optional<Bounds>, Statistics.size()>;

    // A table of limits: statistic names and their bounds.
    LimitSet limits(const toml::node& node, std::string_view where) {
        // One entry for each statistic, empty where the table sets no limit. An entry whose bounds
        // were refused stays empty too, which ParseStep tells apart by the error count.
        LimitSet set{};
        const auto* table = node.as_table();
        if (table == nullptr) {
            error(node, std::string(where) +
                            " must be a table of limits, such as mean_v = [-0.005, 0.005]");
            return set;
        }
        for (auto&& [key, value] : *table) {
            const auto statistic = StatisticNamed(key.str());
            if (!statistic) {
                // The error points at the name rather than its value, and the loop goes on so that
                // the other limits are still checked.
                error(key.source(), "unknown statistic " + Quoted(key.str()) +
                                        " (the statistics are " + StatisticNames() + ")");
                continue;
            }
            if (auto b = bounds(value, key.str())) {
                set[static_cast<std::size_t>(*statistic)] = b;
            }
        }
        return set;
    }

    std::vector<PlanError> take() {
        // Errors are not found in file order: tables are walked by key, and some checks wait until
        // a whole step is read. The stable sort keeps errors at the same place in the order they
        // were found. The list is moved out, so this is called once, at the end.
        std::stable_sort(errors_.begin(), errors_.end(),
                         [](const PlanError& a, const PlanError& b) {
                             return a.line != b.line ? a.line < b.line : a.column < b.column;
                         });
        return std::move(errors_);
    }
    std::size_t count() const { return errors_.size(); }

private:
    std::vector<PlanError> errors_;
};

// "5" for channel 5: decimal digits as written without leading zeros, 0 to 15.
std::optional<int> ChannelKey(std::string_view key) {
    int channel = -1;
    const auto r = std::from_chars(key.data(), key.data() + key.size(), channel);
    // Writing the number back and comparing refuses the other spellings from_chars accepts, such
    // as "05" and "-0". Without that, two different keys could set the limits of one channel.
    if (r.ec != std::errc() || r.ptr != key.data() + key.size() || channel < 0 ||
        channel >= c2::ChannelCount || std::to_string(channel) != key) {
        return std::nullopt;
    }
    return channel;
}

// Works in two passes: the loop over the keys checks the simple values and remembers where the
// others are, then the step is completed according to its kind. The step is returned even when it
// has errors, since ParsePlan drops the whole plan in that case. names is shared by all steps of a
// plan and holds the line where each name was first used.
PlanStep ParseStep(Checker& check, const toml::table& table,
                   std::map<std::string, std::size_t>& names) {
    PlanStep step;
    // A step with errors of its own is not also said to check nothing.
    const std::size_t errorsBefore = check.count();
    // toml++ walks a table in the order of its keys, not of the file, so "channel" comes before
    // both "channels" and "pyx_elm". What depends on those has to wait until the loop is done.
    const toml::node* channelsNode = nullptr;
    const toml::node* limitsNode = nullptr;
    const toml::node* channelNode = nullptr;
    const toml::node* divisorNode = nullptr;
    const toml::key* channelsKey = nullptr;
    const toml::key* limitsKey = nullptr;
    const toml::key* channelKey = nullptr;
    const toml::key* divisorKey = nullptr;
    bool named = false;
    for (auto&& [key, node] : table) {
        const std::string_view k = key.str();
        if (k == "name") {
            // Set before the value is checked, so a name of the wrong type gives one error and is
            // not also reported as missing.
            named = true;
            if (auto name = check.text(node, "name")) {
                // emplace leaves an existing entry alone, so a third step of the same name is
                // still pointed to the first one's line.
                const auto [at, fresh] = names.emplace(*name, node.source().begin.line);
                if (!fresh) {
                    check.error(node, "a second step named " + Quoted(*name) +
                                          " (the first is on line " + std::to_string(at->second) +
                                          ")");
                }
                step.name = *name;
            }
        } else if (k == "prompt") {
            step.prompt = check.text(node, "prompt");
        } else if (k == "before") {
            step.before = check.text(node, "before");
        } else if (k == "channels") {
            channelsNode = &node;
            channelsKey = &key;
        } else if (k == "limits") {
            limitsNode = &node;
            limitsKey = &key;
        } else if (k == "channel") {
            channelNode = &node;
            channelKey = &key;
        } else if (k == "pyx_elm") {
            const auto* flag = node.as_boolean();
            // pyx_elm = false is refused as well: leaving the key out is the one way to write a
            // step of snapshots.
            if (flag == nullptr || !flag->get()) {
                check.error(node, "pyx_elm takes only true (a function step); leave it out for a "
                                  "step of snapshots");
            } else {
                step.function = true;
            }
        } else if (k == "divisor") {
            divisorNode = &node;
            divisorKey = &key;
        } else {
            check.error(key.source(), "unknown key " + Quoted(k) +
                                          " in a step: a step has name, prompt, before, channels, "
                                          "limits, channel, pyx_elm and divisor");
        }
    }
    if (!named) {
        check.error(table, "a step without a name: every step needs name = \"...\"");
    }

    // A function step ends here with no channels and no channel limits. The divisor is optional,
    // and JudgeFunction leaves out its check when there is none.
    if (step.function) {
        for (const toml::key* key : {channelsKey, limitsKey, channelKey}) {
            if (key != nullptr) {
                check.error(key->source(),
                            "a function step (pyx_elm = true) takes no " + std::string(key->str()) +
                                ": give the limits of snapshots a step of their own");
            }
        }
        if (divisorNode != nullptr) {
            step.divisor = check.bounds(*divisorNode, "divisor");
        }
        return step;
    }
    if (divisorKey != nullptr) {
        check.error(divisorKey->source(),
                    "divisor is a limit of a function step: add pyx_elm = true");
    }

    // Starts with all channels, ascending. A channels value that is refused leaves this full list
    // in place, so the tables below do not also draw errors about channels missing from the step.
    step.channels.resize(c2::ChannelCount);
    for (int c = 0; c < c2::ChannelCount; ++c) {
        step.channels[static_cast<std::size_t>(c)] = c;
    }
    if (channelsNode != nullptr) {
        if (const auto* text = channelsNode->as_string()) {
            ChannelList list = ParseChannelList(text->get());
            if (list.error.empty()) {
                step.channels = std::move(list.channels);
            } else {
                check.error(*channelsNode, "channels: " + list.error);
            }
        } else {
            check.error(*channelsNode, "channels must be a string such as \"0-3,8\"");
        }
    }

    Checker::LimitSet common{};
    if (limitsNode != nullptr) {
        common = check.limits(*limitsNode, "limits");
    }
    std::array<Checker::LimitSet, c2::ChannelCount> own{};
    if (channelNode != nullptr) {
        if (const auto* tables = channelNode->as_table()) {
            for (auto&& [key, node] : *tables) {
                const auto channel = ChannelKey(key.str());
                if (!channel) {
                    check.error(key.source(), Quoted(key.str()) +
                                                  " is not a channel: [step.channel.N] "
                                                  "takes N from 0 to 15");
                    continue;
                }
                // The search needs ascending channels, which both the full list above and
                // ParseChannelList provide.
                if (!std::binary_search(step.channels.begin(), step.channels.end(), *channel)) {
                    check.error(key.source(), "channel " + std::to_string(*channel) +
                                                  " is not among the step's channels (" +
                                                  ChannelListText(step.channels) + ")");
                    continue;
                }
                const auto c = static_cast<std::size_t>(*channel);
                own[c] = check.limits(node, "[step.channel." + std::to_string(*channel) + "]");
            }
        } else {
            check.error(*channelNode, "channel must hold tables [step.channel.N] of limits");
        }
    }

    std::vector<int> bare;
    for (const int channel : step.channels) {
        const auto c = static_cast<std::size_t>(channel);
        for (std::size_t i = 0; i < Statistics.size(); ++i) {
            // A channel's own limit replaces the common one statistic by statistic, not table by
            // table. With a common mean_v of [-0.005, 0.005] and [-0.01, 0.01] for channel 3,
            // channel 3 gets the wider bounds but keeps every other common limit. The limits are
            // added in the order of Statistics, which is also the order of JudgeChannel's results.
            const std::optional<Bounds>& b = own[c][i] ? own[c][i] : common[i];
            if (b) {
                step.limits[c].push_back({Statistics[i].statistic, *b});
            }
        }
        if (step.limits[c].empty()) {
            bare.push_back(channel);
        }
    }
    const bool anyLimits = limitsNode != nullptr || channelNode != nullptr;
    // A misspelled statistic or refused bounds leave a channel without limits, so complaints about
    // coverage would only repeat an error already reported.
    if (check.count() > errorsBefore) {
        return step;
    }
    if (!anyLimits) {
        // An empty [step.limits] table does not come here: it counts as limits given, and the
        // branch below then lists the step's channels as having none.
        check.error(table, "the step " + Quoted(step.name) +
                               " checks nothing: give it [step.limits], [step.channel.N] or "
                               "pyx_elm = true");
    } else if (!bare.empty()) {
        check.error(table, "the step " + Quoted(step.name) + " has no limits for channel" +
                               (bare.size() > 1 ? "s " : " ") + ChannelListText(bare) +
                               ": give it [step.limits], a [step.channel.N] for each, or "
                               "channels that leaves them out");
    }
    return step;
}

} // namespace

PlanParse ParsePlan(std::string_view text, std::string_view sourceName) {
    PlanParse out;
    toml::table root;
    try {
        root = toml::parse(text, sourceName);
    } catch (const toml::parse_error& e) {
        // Without a parsed table there is nothing else to check, so a syntax error is always
        // reported alone.
        out.errors.push_back(
            {e.source().begin.line, e.source().begin.column, ParserMessage(e.description())});
        return out;
    }

    Checker check;
    Plan plan;
    bool titled = false;
    const toml::node* stepsNode = nullptr;
    for (auto&& [key, node] : root) {
        const std::string_view k = key.str();
        if (k == "title") {
            titled = true;
            if (auto title = check.text(node, "title")) {
                plan.title = *title;
            }
        } else if (k == "calibration") {
            plan.calibration = check.text(node, "calibration");
        } else if (k == "count") {
            const auto* count = node.as_integer();
            // The test for less than 1 comes before the cast, which would turn a negative count
            // into a huge unsigned one.
            if (count == nullptr || count->get() < 1 ||
                static_cast<std::uint64_t>(count->get()) > MaxPlanCount) {
                check.error(node, "count must be a whole number from 1 to " +
                                      std::to_string(MaxPlanCount));
            } else {
                plan.count = static_cast<std::uint64_t>(count->get());
            }
        } else if (k == "rate_hz") {
            const double rate = NumberOf(node);
            // At least one snapshot a day, as the client's --rate.
            if (!(rate > 0 && rate <= MaxPlanRateHz && rate * 86400 >= 1)) {
                check.error(node, "rate_hz must be a number above 0 and at most 1000000 (at "
                                  "least one snapshot a day)");
            } else {
                plan.rateHz = rate;
                plan.interval =
                    std::chrono::nanoseconds(static_cast<std::int64_t>(std::ceil(1e9 / rate)));
            }
        } else if (k == "step") {
            stepsNode = &node;
        } else {
            check.error(key.source(), "unknown key " + Quoted(k) +
                                          ": a plan has title, calibration, count, rate_hz and "
                                          "[[step]] tables");
        }
    }
    if (!titled) {
        check.error(root, "the plan has no title: add title = \"...\"");
    }
    if (stepsNode == nullptr) {
        check.error(root, "the plan has no steps: add [[step]] tables");
    } else if (!stepsNode->is_array_of_tables()) {
        // The loop below relies on this check: it takes each element as a table without testing
        // it.
        check.error(*stepsNode, "step must be [[step]] tables");
    } else {
        std::map<std::string, std::size_t> names;
        for (const toml::node& node : *stepsNode->as_array()) {
            plan.steps.push_back(ParseStep(check, *node.as_table(), names));
        }
        if (plan.steps.empty()) {
            check.error(*stepsNode, "the plan has no steps: add [[step]] tables");
        }
    }

    out.errors = check.take();
    // The plan is handed over only when nothing at all was wrong, so a caller never gets one that
    // is partly filled.
    if (out.errors.empty()) {
        out.plan = std::move(plan);
    }
    return out;
}

std::vector<CheckResult> JudgeChannel(const std::vector<Limit>& limits,
                                      const ChannelStatistics& figures) {
    std::vector<CheckResult> out;
    // Gives one result for each limit, passed or not, in the order of the limits. A channel
    // without limits gives an empty list.
    for (const Limit& limit : limits) {
        const StatisticInfo& info = Statistics[static_cast<std::size_t>(limit.statistic)];
        const double value = ValueOf(figures, limit.statistic);
        out.push_back({std::string(info.name), std::string(info.unit), value, limit.bounds,
                       limit.bounds.contains(value)});
    }
    return out;
}

std::vector<CheckResult> JudgeFunction(const PlanStep& step, const FunctionReadings& readings) {
    const auto check = [](const char* name, double value, Bounds bounds) {
        return CheckResult{name, "", value, bounds, bounds.contains(value)};
    };
    std::vector<CheckResult> out;
    // Fixed expectations are written as bounds with equal ends, so that they have the same form as
    // measured limits: the on status must be 1, the off status 0, and the time-out flag, turned
    // into a number, 0.
    out.push_back(check("status_on", readings.onStatus, {1, 1}));
    out.push_back(check("timed_out", readings.timedOut ? 1 : 0, {0, 0}));
    if (step.divisor) {
        out.push_back(check("divisor", readings.divisor, *step.divisor));
    }
    out.push_back(check("status_off", readings.offStatus, {0, 0}));
    return out;
}

} // namespace acquire
