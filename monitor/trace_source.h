// What the chart draws from: snapshots of one board in time order, their
// seconds never decreasing. The live run's ring, a trigger's capture and one
// board of an opened recording are all sources. Every call is made on the
// window's thread, and what a source answers stays as it is until that
// thread changes it (a push into the ring, a batch of an opened file taken
// in), so a redraw reads it without a lock.
#pragma once

#include "acquisition.h"

#include <cstddef>

namespace monitor {

class TraceSource {
public:
    virtual ~TraceSource() = default;

    virtual std::size_t size() const = 0;
    bool empty() const { return size() == 0; }
    // Entry i, oldest first; i below size().
    virtual double seconds(std::size_t i) const = 0;
    virtual const Counts& counts(std::size_t i) const = 0;

    // The lowest and highest count of each channel over entries [first,
    // last), first < last <= size(). A source with a level-of-detail
    // structure answers a long span without visiting each entry; this one
    // visits each.
    virtual void extremes(std::size_t first, std::size_t last, Counts& low, Counts& high) const;

    // The first entry whose seconds are t or more (size() when none).
    std::size_t lowerBound(double t) const;
};

} // namespace monitor
