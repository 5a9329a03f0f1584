/*
 * Adds a time span's entries to running statistics, at once or in bounded steps. start() keeps
 * only the bounds and a pointer to the source. Each step() searches for its place and end afresh,
 * and drops the pointer once the span is in.
 */
#include "span_figures.h"

#include <limits>

namespace monitor {

void SpanFigures::compute(const TraceSource& source, double fromSeconds, double toSeconds) {
    start(source, fromSeconds, toSeconds);
    step(std::numeric_limits<std::size_t>::max());
}

void SpanFigures::start(const TraceSource& source, double fromSeconds, double toSeconds) {
    statistics_.reset();
    from_ = fromSeconds;
    to_ = toSeconds;
    nothingAdded_ = true;
    lastAdded_ = 0;
    // A reversed span or a NaN bound fails the comparison, so it is done with empty figures.
    source_ = fromSeconds <= toSeconds ? &source : nullptr;
}

void SpanFigures::clear() {
    statistics_.reset();
    source_ = nullptr;
    nothingAdded_ = true;
}

// Needs seconds that never decrease: for 1, 2, 2, 3 and t = 2 it returns 3.
std::size_t SpanFigures::upperBound(const TraceSource& source, double t) {
    std::size_t lo = 0;
    std::size_t hi = source.size();
    while (lo < hi) {
        const std::size_t mid = lo + (hi - lo) / 2;
        if (source.seconds(mid) <= t) {
            lo = mid + 1;
        } else {
            hi = mid;
        }
    }
    return lo;
}

bool SpanFigures::step(std::size_t maxEntries) {
    if (source_ == nullptr) {
        return true;
    }
    if (maxEntries == 0) {
        maxEntries = 1;
    }
    const TraceSource& source = *source_;
    // Where the span, or what of it is not yet added, begins and ends now.
    std::size_t i = nothingAdded_ ? source.lowerBound(from_) : upperBound(source, lastAdded_);
    const std::size_t end = upperBound(source, to_);
    // Comparing the difference keeps i + maxEntries from overflowing when compute() passes the
    // largest value.
    const std::size_t stop = end - i > maxEntries ? i + maxEntries : end;
    for (; i < stop; ++i) {
        statistics_.add(source.counts(i));
    }
    // Entries of the same seconds as the last one added go in with it.
    if (i > 0 && i < end) {
        // With seconds 1, 2, 2, 3 and maxEntries 2, the second 2 goes in here; the next step's
        // upperBound() would skip it.
        const double last = source.seconds(i - 1);
        while (i < end && source.seconds(i) == last) {
            statistics_.add(source.counts(i++));
        }
    }
    if (i >= end) {
        source_ = nullptr;
        return true;
    }
    lastAdded_ = source.seconds(i - 1);
    nothingAdded_ = false;
    return false;
}

} // namespace monitor
