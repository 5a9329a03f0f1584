/*
 * Turns a text such as 0:rising:1.5:0.1 into a trigger, then uses it to cut a stream of ticks into
 * captures. Each tick outside a capture goes to a detector, which must be armed on one side of the
 * level before it can fire on the other. Ticks that do not fire can be held as the pre-trigger
 * part; a firing sends these first, then its own tick and those after it until a count or a
 * duration ends the capture. Ticks must be offered in time order, since the ring, the arming and
 * the elapsed times carry over from one call to the next.
 */
#include "trigger.h"

#include "board_text.h"
#include "c2_transfers.h"

#include <charconv>
#include <cmath>

namespace acquire {

namespace {

// A signed decimal as the command line writes it: digits, one point at most,
// no exponent, no "inf" or "nan".
std::optional<double> Decimal(std::string_view text, bool signedValue) {
    // The sign is skipped in this copy only: text keeps it, so that from_chars still reads a
    // minus.
    std::string_view digits = text;
    if (signedValue && !digits.empty() && (digits.front() == '-' || digits.front() == '+')) {
        digits.remove_prefix(1);
    }
    bool point = false;
    bool digit = false;
    for (const char c : digits) {
        if (c == '.' && !point) {
            point = true;
        } else if (c >= '0' && c <= '9') {
            digit = true;
        } else {
            return std::nullopt;
        }
    }
    // Refuses an empty text, a lone sign and a lone point.
    if (!digit) {
        return std::nullopt;
    }
    // from_chars takes a leading minus but not a plus.
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
    }
    double value = 0;
    const auto r = std::from_chars(text.data(), text.data() + text.size(), value);
    if (r.ec != std::errc() || r.ptr != text.data() + text.size() || !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

} // namespace

// On failure why says which field was refused; on success it is left as it was.
std::optional<Trigger> ParseTrigger(std::string_view text, std::string& why) {
    std::vector<std::string_view> fields;
    // An empty field is kept: "0:rising:1.5:" gives four, and the last is then refused as a
    // number.
    for (std::size_t start = 0;;) {
        const std::size_t colon = text.find(':', start);
        fields.push_back(
            text.substr(start, colon == std::string_view::npos ? text.npos : colon - start));
        if (colon == std::string_view::npos) {
            break;
        }
        start = colon + 1;
    }
    if (fields.size() < 3 || fields.size() > 4) {
        why = "not CHANNEL:EDGE:VOLTS[:HYSTERESIS] (0:rising:1.5)";
        return std::nullopt;
    }
    Trigger t;
    const std::string_view channel = fields[0];
    int value = -1;
    const auto r = std::from_chars(channel.data(), channel.data() + channel.size(), value);
    // Digits only: from_chars alone would take "-0" as channel 0.
    if (channel.empty() || channel.size() > 2 || channel.front() == '-' || r.ec != std::errc() ||
        r.ptr != channel.data() + channel.size() || value < 0 ||
        value >= static_cast<int>(c2::ChannelCount)) {
        why = "the channel is not 0 to 15";
        return std::nullopt;
    }
    t.channel = value;
    if (fields[1] == "rising") {
        t.edge = Edge::Rising;
    } else if (fields[1] == "falling") {
        t.edge = Edge::Falling;
    } else if (fields[1] == "either") {
        t.edge = Edge::Either;
    } else {
        why = "the edge is not rising, falling or either";
        return std::nullopt;
    }
    const auto level = Decimal(fields[2], true);
    if (!level || std::fabs(*level) > MaxTriggerLevel) {
        why = "the level is not a decimal number of volts from -5 to 5";
        return std::nullopt;
    }
    t.level = *level;
    if (fields.size() == 4) {
        const auto hysteresis = Decimal(fields[3], false);
        // Only the upper bound needs a test: a sign was already refused.
        if (!hysteresis || *hysteresis > 2 * MaxTriggerLevel) {
            why = "the hysteresis is not a decimal number of volts from 0 to 10";
            return std::nullopt;
        }
        t.hysteresis = *hysteresis;
    }
    return t;
}

// With rising, level 1.5 and hysteresis 0.1, a reading of 1.45 does not arm, 1.39 does, and the
// next at 1.5 or more fires. Noise smaller than the hysteresis around the level therefore cannot
// arm it.
bool TriggerDetector::offer(double volts) {
    const bool risingEdge = trigger_.edge != Edge::Falling;
    const bool fallingEdge = trigger_.edge != Edge::Rising;
    // Firing is judged before arming: the snapshot that arms cannot also
    // fire (it is on the other side of the level).
    if ((rising_ && volts >= trigger_.level) || (falling_ && volts <= trigger_.level)) {
        disarm();
        return true;
    }
    if (risingEdge && volts < trigger_.level - trigger_.hysteresis) {
        rising_ = true;
    }
    if (fallingEdge && volts > trigger_.level + trigger_.hysteresis) {
        falling_ = true;
    }
    return false;
}

bool TriggerDetector::offer(const Record& record) {
    return offer(board::CountToVolts(record.counts[static_cast<std::size_t>(trigger_.channel)]));
}

TriggeredCapture::TriggeredCapture(const Trigger& trigger, std::size_t triggerIndex,
                                   CaptureLimits limits)
    : detector_(trigger), triggerIndex_(triggerIndex), limits_(limits) {}

// Works on a copy, as the caller's records are const. The tick counts towards kept_ even when emit
// returns a status.
std::optional<int> TriggeredCapture::keep(std::span<const Record> tick, const Emit& emit) {
    rebased_.assign(tick.begin(), tick.end());
    for (Record& r : rebased_) {
        r.elapsed -= zero_;
    }
    ++kept_;
    return emit(rebased_, capture_);
}

void TriggeredCapture::endCapture() {
    // A captures limit of 0 means no limit.
    state_ = limits_.captures != 0 && capture_ >= limits_.captures ? State::Done : State::Waiting;
    detector_.disarm();
    held_.clear();
    heldStart_ = 0;
}

// An empty result means carry on; a value is the status emit returned, passed up at once.
std::optional<int> TriggeredCapture::offer(std::span<const Record> tick, const Emit& emit) {
    if (state_ == State::Done || triggerIndex_ >= tick.size()) {
        return std::nullopt;
    }
    if (state_ == State::Capturing) {
        const std::chrono::microseconds since = tick[triggerIndex_].elapsed - zero_;
        // The end is exclusive: with a duration of 1000 us and a trigger at 5000, the tick at 5999
        // is kept and the one at 6000 is not.
        if (limits_.duration && since >= *limits_.duration) {
            endCapture(); // this tick is past the capture: it may start the next
        } else {
            if (auto status = keep(tick, emit)) {
                return status;
            }
            // Held ticks do not count here: pre 2 and count 3 send five ticks.
            if (limits_.count && kept_ >= *limits_.count) {
                endCapture();
            }
            return std::nullopt;
        }
        if (state_ == State::Done) {
            return std::nullopt;
        }
    }
    if (!detector_.offer(tick[triggerIndex_])) {
        // Held for the next capture's pre-trigger part: a ring of pre ticks.
        if (limits_.pre == 0) {
            // Also keeps the ring code below from indexing an empty held_.
            return std::nullopt;
        }
        if (held_.size() < limits_.pre) {
            held_.emplace_back(tick.begin(), tick.end());
        } else {
            // Overwrites the oldest: with pre 3, a fourth tick D replaces A in slot 0, and the
            // start moves to 1, so reading gives B, C, D.
            held_[heldStart_].assign(tick.begin(), tick.end());
            heldStart_ = (heldStart_ + 1) % held_.size();
        }
        return std::nullopt;
    }
    // The trigger: the held ticks go out first, then this one.
    ++capture_;
    kept_ = 0;
    state_ = State::Capturing;
    // Must be set before anything is sent: a held tick at 4000 us with the trigger at 5000 goes
    // out at -1000.
    zero_ = tick[triggerIndex_].elapsed;
    triggeredAt_ = tick[triggerIndex_].time;
    for (std::size_t i = 0; i < held_.size(); ++i) {
        const std::vector<Record>& before = held_[(heldStart_ + i) % held_.size()];
        rebased_.assign(before.begin(), before.end());
        for (Record& r : rebased_) {
            r.elapsed -= zero_;
        }
        if (auto status = emit(rebased_, capture_)) {
            return status;
        }
    }
    held_.clear();
    heldStart_ = 0;
    if (auto status = keep(tick, emit)) {
        return status;
    }
    // With neither a count nor a duration a capture is its trigger snapshot.
    const bool one = !limits_.count && !limits_.duration;
    // A count of 1 ends here too, while a duration alone leaves the capture open for later ticks.
    if (one || (limits_.count && kept_ >= *limits_.count)) {
        endCapture();
    }
    return std::nullopt;
}

} // namespace acquire
