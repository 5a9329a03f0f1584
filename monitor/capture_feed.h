// The trigger's side of the window's batches: each snapshot offered to an
// acquire::TriggeredCapture (the client's rule), and the capture it keeps
// into a trace ring whose seconds are relative to the trigger snapshot (what
// the chart draws), and, when asked, as records (what Record… saves). Until
// the trigger fires a snapshot costs one comparison and a copy into the
// pre-trigger ring; nothing is allocated once the rings are full.
#pragma once

#include "acquisition.h"
#include "record.h"
#include "trace_ring.h"
#include "trigger.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace monitor {

class CaptureFeed {
public:
    CaptureFeed();

    // Arms the trigger afresh with these limits; keepRecords keeps the
    // capture's records as well. The capture shown stays until the next one
    // begins.
    void arm(const acquire::Trigger& trigger, const acquire::CaptureLimits& limits,
             bool keepRecords);
    // No trigger any more (the capture shown stays).
    void disarm() { capture_.reset(); }
    // Forgets the capture shown (a new run).
    void clear();
    bool active() const { return capture_.has_value(); }

    // Offers snapshots, their elapsed times since start; stops at the end of
    // the last capture asked for.
    void offer(std::span<const Snapshot> snapshots, std::chrono::steady_clock::time_point start);

    // Every capture asked for was taken.
    bool done() const;
    bool capturing() const;
    bool armed() const { return capture_ && capture_->armed(); }
    // The capture shown: its number (from 1; 0: none yet in this arming),
    // its snapshots, and its records (with keepRecords).
    std::uint64_t shown() const { return shown_; }
    const TraceRing& ring() const { return ring_; }
    const std::vector<acquire::Record>& records() const { return records_; }

private:
    std::optional<acquire::TriggeredCapture> capture_;
    acquire::TriggeredCapture::Emit emit_;
    bool keepRecords_ = false;
    std::size_t capacity_ = 0;
    std::uint64_t shown_ = 0;
    TraceRing ring_;
    std::vector<acquire::Record> records_;
};

} // namespace monitor
