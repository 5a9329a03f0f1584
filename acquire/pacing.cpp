/*
 * Places snapshots on a grid fixed at the run's start, so a late snapshot does not shift the ones
 * after it.
 */
#include "pacing.h"

namespace acquire {

std::uint64_t NextSlot(std::chrono::nanoseconds elapsed, std::chrono::nanoseconds interval,
                       std::uint64_t slot) {
    if (interval.count() <= 0 || elapsed <= static_cast<std::int64_t>(slot) * interval) {
        return slot;
    }
    // Past its time: the first slot that is not, rounding up.
    return static_cast<std::uint64_t>((elapsed.count() + interval.count() - 1) / interval.count());
}

std::optional<std::uint64_t> Pacer::next(std::chrono::nanoseconds elapsed) {
    if (limits_.count && taken_ >= *limits_.count) {
        return std::nullopt;
    }
    std::uint64_t slot = 0;
    if (taken_ > 0) {
        slot = NextSlot(elapsed, limits_.interval, slot_ + 1);
    }
    if (limits_.duration) {
        const auto at = limits_.interval.count() > 0 ? dueAt(slot) : elapsed;
        if (at >= *limits_.duration) {
            return std::nullopt;
        }
    }
    if (taken_ > 0) {
        // With 100 ms slots, slot_ at 2 and 450 ms elapsed, the next slot is 5, so slots 3 and 4
        // are added here.
        skipped_ += slot - (slot_ + 1);
    }
    slot_ = slot;
    ++taken_;
    return slot;
}

} // namespace acquire
