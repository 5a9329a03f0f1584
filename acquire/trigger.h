// A trigger on one channel's level, and the captures it starts: every front
// end that records "from when the signal crosses a level" (the client's read,
// the monitor) uses this one rule. The board is paced in software, so the
// trigger is judged on the snapshots as they arrive.
//
// A rising trigger is armed once a snapshot is below level - hysteresis and
// fires at the first later snapshot at or above level; a falling trigger is
// armed once a snapshot is above level + hysteresis and fires at the first
// later one at or below level; either fires on whichever comes first. A
// signal that starts above the level does not fire a rising trigger: it must
// first be seen below it.
#pragma once

#include "record.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace acquire {

enum class Edge { Rising, Falling, Either };

struct Trigger {
    int channel = 0;
    Edge edge = Edge::Rising;
    double level = 0.0;      // volts, within the board's +-5 V
    double hysteresis = 0.0; // volts, at least 0
};

// The largest level, in volts either way.
inline constexpr double MaxTriggerLevel = 5.0;

// "CHANNEL:EDGE:VOLTS[:HYSTERESIS]": channel 0 to 15, edge rising, falling or
// either, the level a signed decimal within +-5 V, the hysteresis a decimal
// of at least 0 (default 0) and at most 10 V. Nothing, and why in why, when
// text is not one.
std::optional<Trigger> ParseTrigger(std::string_view text, std::string& why);

// The arming and firing of a trigger on its channel's volts.
class TriggerDetector {
public:
    explicit TriggerDetector(const Trigger& trigger) : trigger_(trigger) {}

    // True when this snapshot fires the trigger (it is the trigger snapshot);
    // firing disarms, so the next fire needs a fresh arming.
    bool offer(double volts);
    bool offer(const Record& record);
    // Forgets any arming.
    void disarm() { rising_ = falling_ = false; }
    bool armed() const { return rising_ || falling_; }
    const Trigger& trigger() const { return trigger_; }

private:
    Trigger trigger_;
    bool rising_ = false;  // seen below level - hysteresis
    bool falling_ = false; // seen above level + hysteresis
};

// What a triggered run keeps: the snapshots before the trigger (pre), and
// from the trigger snapshot on, count snapshots or those within duration of
// it (both: whichever ends first; neither: one snapshot), for captures
// captures (0: until the caller stops).
struct CaptureLimits {
    std::uint64_t pre = 0;
    std::optional<std::uint64_t> count;
    std::optional<std::chrono::nanoseconds> duration;
    std::uint64_t captures = 1;
};

// The captures of a run of ticks (a tick: one record per board, read at the
// same slot). The trigger is judged on the record at triggerIndex of each
// tick; every board's records of the kept ticks are kept. The ticks before a
// trigger are held (at most pre of them, and only those taken since the
// previous capture ended: none is invented or written twice); at the trigger
// they go out, then the trigger tick and the ticks after it, each record's
// elapsed made relative to the trigger record's (negative before it, 0 at
// it) and numbered with its capture (from 1). After a capture the trigger is
// armed afresh.
class TriggeredCapture {
public:
    enum class State {
        Waiting,   // for the trigger (armed or not)
        Capturing, // a capture is in progress
        Done,      // every capture asked for was taken: the run is over
    };
    // A kept tick: its records, elapsed relative to the trigger, and the
    // capture it belongs to.
    using Emit = std::function<std::optional<int>(std::span<const Record>, std::uint64_t capture)>;

    TriggeredCapture(const Trigger& trigger, std::size_t triggerIndex, CaptureLimits limits);

    // Offers the next tick; calls emit for each tick kept, in order. A status
    // emit returns ends the offer with it.
    std::optional<int> offer(std::span<const Record> tick, const Emit& emit);

    State state() const { return state_; }
    // Captures begun so far (the one in progress included).
    std::uint64_t captures() const { return capture_; }
    // The trigger record's time of the capture in progress or the last one.
    std::chrono::system_clock::time_point triggered() const { return triggeredAt_; }
    bool armed() const { return detector_.armed(); }

private:
    std::optional<int> keep(std::span<const Record> tick, const Emit& emit);
    void endCapture();

    TriggerDetector detector_;
    std::size_t triggerIndex_;
    CaptureLimits limits_;
    State state_ = State::Waiting;
    std::vector<std::vector<Record>> held_; // the ticks before a trigger, oldest first
    std::size_t heldStart_ = 0;             // the ring's oldest tick in held_
    std::uint64_t capture_ = 0;
    std::uint64_t kept_ = 0; // ticks of the capture in progress, the trigger's included
    std::chrono::microseconds zero_{0};
    std::chrono::system_clock::time_point triggeredAt_{};
    std::vector<Record> rebased_;
};

} // namespace acquire
