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
    if (over_ || (limits_.count && taken_ >= *limits_.count)) {
        return std::nullopt;
    }
    std::uint64_t slot = 0;
    if (taken_ > 0) {
        slot = NextSlot(elapsed, limits_.interval, slot_ + 1);
    }
    if (limits_.duration) {
        const auto at = limits_.interval.count() > 0 ? dueAt(slot) : elapsed;
        // A positive duration always takes slot 0, however late the first
        // call comes (a slow first call, a duration of a microsecond): a run
        // asked for writes at least one line.
        const bool first = taken_ == 0 && limits_.duration->count() > 0;
        if (!first && at >= *limits_.duration) {
            over_ = true;
            // The slots due before the duration that a stall after the last
            // snapshot passed over are skipped too: a paced run that ends at
            // its duration has as many snapshots and skipped slots as slots.
            if (limits_.interval.count() > 0 && taken_ > 0) {
                const auto slots = static_cast<std::uint64_t>(
                    (limits_.duration->count() + limits_.interval.count() - 1) /
                    limits_.interval.count());
                skipped_ += slots > slot_ + 1 ? slots - (slot_ + 1) : 0;
            }
            return std::nullopt;
        }
    }
    if (taken_ > 0) {
        skipped_ += slot - (slot_ + 1);
    }
    slot_ = slot;
    ++taken_;
    return slot;
}

} // namespace acquire
