// The traces' memory: the latest snapshots of a run, at most a fixed number
// (the time window's worth, or more for looking back while paused), oldest
// overwritten first. Storage grows as snapshots come, up to the capacity,
// and never beyond it. As a TraceSource its extremes over a span are one
// SSE2 pass over the span's contiguous runs.
#pragma once

#include "acquisition.h"
#include "trace_source.h"

#include <cstddef>
#include <span>
#include <utility>
#include <vector>

namespace monitor {

class TraceRing : public TraceSource {
public:
    struct Entry {
        double seconds = 0; // since the run's start
        Counts counts{};
    };

    // Empties the ring and sets how many entries it keeps.
    void reset(std::size_t capacity);
    void push(double seconds, const Counts& counts);

    std::size_t size() const override { return size_; }
    std::size_t capacity() const { return capacity_; }
    bool empty() const { return size_ == 0; }
    double seconds(std::size_t i) const override { return at(i).seconds; }
    const Counts& counts(std::size_t i) const override { return at(i).counts; }
    void extremes(std::size_t first, std::size_t last, Counts& low, Counts& high) const override;
    const Entry& latest() const;
    // Entry i, oldest first (0 is the oldest); i below size().
    const Entry& at(std::size_t i) const {
        const std::size_t j = head_ + i;
        return entries_[j < size_ ? j : j - size_];
    }
    // The entries oldest first, as two contiguous runs (the second may be empty).
    std::pair<std::span<const Entry>, std::span<const Entry>> parts() const;

private:
    std::vector<Entry> entries_;
    std::size_t capacity_ = 0;
    std::size_t head_ = 0; // the oldest entry, once the ring is full
    std::size_t size_ = 0;
};

} // namespace monitor
