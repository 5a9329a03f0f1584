// The Values table's figures over the chart's time window: every entry of
// the trace ring no older than the latest one less the window's seconds (the
// entries the chart draws), in an acquire::WindowStatistics that follows the
// ring entry by entry, at an amortised constant cost per snapshot. It keeps
// no snapshots of its own: an entry that leaves the window is read back from
// the ring, so it has to leave before the ring overwrites it, and push()
// feeds both in that order.
#pragma once

#include "trace_ring.h"
#include "window_stats.h"

#include <cstddef>

namespace monitor {

class WindowFigures {
public:
    explicit WindowFigures(TraceRing& ring) : ring_(ring) {}

    // Empties the ring and the figures, the ring keeping capacity entries,
    // and sets the window's seconds (a new run).
    void reset(std::size_t capacity, double windowSeconds);
    // Adds a snapshot to the ring and to the window, and lets go of the
    // entries that are older than the window now.
    void push(double seconds, const Counts& counts);
    // Another window (while stopped): the figures take in or let go of the
    // ring's entries that the change brings in or leaves out, and only those.
    void setWindowSeconds(double windowSeconds);

    const acquire::WindowStatistics& statistics() const { return statistics_; }
    // The ring's index of the window's oldest entry (size() when empty).
    std::size_t first() const { return first_; }

private:
    // Lets go of the oldest entries until they are all in the window.
    void trim();
    bool inWindow(const TraceRing::Entry& e) const {
        return e.seconds >= ring_.latest().seconds - windowSeconds_;
    }

    TraceRing& ring_;
    acquire::WindowStatistics statistics_;
    double windowSeconds_ = 0;
    // The window holds the ring's entries from first_ to the latest.
    std::size_t first_ = 0;
};

} // namespace monitor
