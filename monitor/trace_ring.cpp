/*
 * Entries are appended until the vector holds capacity_ of them; from then on each push overwrites
 * the oldest, at head_, so head_ stays 0 until the ring is full.
 */
#include "trace_ring.h"

namespace monitor {

void TraceRing::reset(std::size_t capacity) {
    entries_.clear();
    entries_.shrink_to_fit();
    capacity_ = capacity;
    // Address space only: pages are touched as entries come.
    entries_.reserve(capacity);
    head_ = 0;
    size_ = 0;
}

void TraceRing::push(double seconds, const Counts& counts) {
    if (capacity_ == 0) {
        return;
    }
    if (entries_.size() < capacity_) {
        entries_.push_back({seconds, counts});
        size_ = entries_.size();
        return;
    }
    entries_[head_] = {seconds, counts};
    head_ = (head_ + 1) % capacity_;
}

// Needs a non-empty ring, as the remainder is taken by size_. With four entries and head_ 1 the
// newest is at (1 + 4 - 1) % 4 = 0.
const TraceRing::Entry& TraceRing::latest() const {
    return entries_[(head_ + size_ - 1) % size_];
}

std::pair<std::span<const TraceRing::Entry>, std::span<const TraceRing::Entry>>
TraceRing::parts() const {
    const std::span<const Entry> all(entries_.data(), size_);
    return {all.subspan(head_), all.first(head_)};
}

} // namespace monitor
