// The Values table's figures over a span of the chart: per channel the
// statistics of every entry of a source whose seconds lie in [from, to]
// (both ends included), in acquire::RunStatistics, the same exact integer
// sums that `vordaq stats` gives its figures from. The live window's span is
// followed by WindowFigures at a constant cost per snapshot; this one is for
// any other span (a paused, zoomed or panned view, an opened recording),
// worked out again when the span changes.
//
// A long span is taken in steps: start() finds the span, each step() adds a
// bounded number of entries, so that the window's thread can go on between
// them. A step takes up where the last one ended by the seconds of the last
// entry added, not by its index, so a ring that takes in snapshots (and lets
// its oldest go) between two steps does not shift the span under it; a step
// ends only between two entries of different seconds for that reason.
#pragma once

#include "stats.h"
#include "trace_source.h"

#include <cstddef>
#include <cstdint>

namespace monitor {

class SpanFigures {
public:
    // The figures over [fromSeconds, toSeconds] of source, at once.
    void compute(const TraceSource& source, double fromSeconds, double toSeconds);

    // Begins the figures over [fromSeconds, toSeconds] of source (which has
    // to outlive the steps); nothing is added yet unless the span is empty.
    void start(const TraceSource& source, double fromSeconds, double toSeconds);
    // Adds about maxEntries more of the span's entries (a few more when
    // entries share their seconds); true once the whole span is in.
    bool step(std::size_t maxEntries);
    // Forgets the span: the figures are empty and done.
    void clear();

    bool done() const { return source_ == nullptr; }
    double fromSeconds() const { return from_; }
    double toSeconds() const { return to_; }
    // The figures so far (the whole span's once done()).
    const acquire::RunStatistics& statistics() const { return statistics_; }
    std::uint64_t count() const { return statistics_.count(); }
    bool empty() const { return count() == 0; }

private:
    // The first entry whose seconds are above t (size() when none).
    static std::size_t upperBound(const TraceSource& source, double t);

    const TraceSource* source_ = nullptr; // null: done
    double from_ = 0;
    double to_ = 0;
    // Entries up to these seconds are in (none yet when nothingAdded_).
    double lastAdded_ = 0;
    bool nothingAdded_ = true;
    acquire::RunStatistics statistics_;
};

} // namespace monitor
