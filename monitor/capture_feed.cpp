/*
 * Passes snapshots through an armed trigger and keeps what the trigger emits for display. arm()
 * sets up the rule, offer() turns each snapshot into a record and hands it on, and the callback
 * built in the constructor stores what comes back in the ring and, if asked, the vector. shown_
 * ties these together: a capture number that differs from it empties both stores first.
 */
#include "capture_feed.h"

namespace monitor {

CaptureFeed::CaptureFeed() {
    // The callback holds this, so the feed must stay at one address while it is in use.
    emit_ = [this](std::span<const acquire::Record> tick,
                   std::uint64_t capture) -> std::optional<int> {
        if (capture != shown_) {
            // A new capture replaces the one shown.
            shown_ = capture;
            ring_.reset(capacity_);
            records_.clear();
        }
        const acquire::Record& r = tick.front();
        ring_.push(std::chrono::duration<double>(r.elapsed).count(), r.counts);
        if (keepRecords_) {
            records_.push_back(r);
        }
        return std::nullopt;
    };
}

void CaptureFeed::arm(const acquire::Trigger& trigger, const acquire::CaptureLimits& limits,
                      bool keepRecords) {
    keepRecords_ = keepRecords;
    // Room for one whole capture; without a count, that is one snapshot after the pre-trigger
    // ones: pre = 20 gives 21.
    capacity_ = static_cast<std::size_t>(limits.pre + limits.count.value_or(1));
    capture_.emplace(trigger, 0, limits);
    // The next capture begins at number 1 again and replaces the one shown.
    shown_ = 0;
}

void CaptureFeed::clear() {
    ring_.reset(0);
    records_.clear();
    shown_ = 0;
}

void CaptureFeed::offer(std::span<const Snapshot> snapshots,
                        std::chrono::steady_clock::time_point start) {
    if (!capture_) {
        return;
    }
    acquire::Record r;
    for (const Snapshot& s : snapshots) {
        if (capture_->state() == acquire::TriggeredCapture::State::Done) {
            break;
        }
        r.time = s.time;
        r.elapsed = std::chrono::duration_cast<std::chrono::microseconds>(s.tick - start);
        r.counts = s.counts;
        capture_->offer(std::span<const acquire::Record>(&r, 1), emit_);
    }
}

bool CaptureFeed::done() const {
    return capture_ && capture_->state() == acquire::TriggeredCapture::State::Done;
}

bool CaptureFeed::capturing() const {
    return capture_ && capture_->state() == acquire::TriggeredCapture::State::Capturing;
}

} // namespace monitor
