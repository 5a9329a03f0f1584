// The pacing of a run of snapshots, shared by every program that acquires
// over time: snapshot k is due at start + k * interval on the steady clock,
// a snapshot whose time has passed during a stall is skipped (not taken back
// to back), and a run ends at its count or its duration, whichever comes
// first. The sleeping itself is the caller's (each has its own way to be
// woken); this only decides which slot comes next and whether the run is
// over.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

namespace acquire {

// Given the time since the start and the slot due next, the slot to wait
// for: that one when its time has not passed, else the first whose time has
// not (rounding up). With no interval, slot itself.
std::uint64_t NextSlot(std::chrono::nanoseconds elapsed, std::chrono::nanoseconds interval,
                       std::uint64_t slot);

// What ends a run, and its pace. No count and no duration: it runs until the
// caller stops it. A zero interval: as fast as the board answers.
struct Limits {
    std::chrono::nanoseconds interval{0};
    std::optional<std::uint64_t> count;
    std::optional<std::chrono::nanoseconds> duration;
};

class Pacer {
public:
    explicit Pacer(Limits limits) : limits_(limits) {}

    // The slot of the next snapshot, given the time since the run's start
    // (slot 0 for the first call), or nothing when the run is over: count
    // snapshots were taken, or the slot's time is not before the duration
    // (with no interval: the elapsed time is not). A positive duration
    // always takes slot 0, however late the first call; a zero one takes
    // nothing. The snapshot is due at slot * interval after the start.
    std::optional<std::uint64_t> next(std::chrono::nanoseconds elapsed);

    std::chrono::nanoseconds dueAt(std::uint64_t slot) const {
        return limits_.interval * static_cast<std::int64_t>(slot);
    }

    // Snapshots granted so far, and slots passed over after stalls (those
    // of a stall past the last snapshot of a run that ends at its duration
    // included, once next() has said the run is over).
    std::uint64_t taken() const { return taken_; }
    std::uint64_t skipped() const { return skipped_; }
    const Limits& limits() const { return limits_; }

private:
    Limits limits_;
    std::uint64_t taken_ = 0;
    std::uint64_t slot_ = 0;
    std::uint64_t skipped_ = 0;
    bool over_ = false; // the duration was reached
};

} // namespace acquire
