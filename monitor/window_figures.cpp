#include "window_figures.h"

namespace monitor {

void WindowFigures::reset(std::size_t capacity, double windowSeconds) {
    ring_.reset(capacity);
    statistics_.reset();
    windowSeconds_ = windowSeconds;
    first_ = 0;
}

void WindowFigures::push(double seconds, const Counts& counts) {
    if (ring_.capacity() == 0) {
        return; // the ring keeps nothing, nor does the window
    }
    if (ring_.size() == ring_.capacity()) {
        // The oldest entry is overwritten next: it leaves the window now if
        // it is still in it; every index moves down one otherwise.
        if (first_ == 0) {
            statistics_.popOldest(ring_.at(0).counts);
        } else {
            --first_;
        }
    }
    ring_.push(seconds, counts);
    statistics_.pushNewest(counts);
    trim();
}

void WindowFigures::setWindowSeconds(double windowSeconds) {
    windowSeconds_ = windowSeconds;
    if (ring_.empty()) {
        return;
    }
    trim();
    // A longer window takes back, newest first, the entries it now covers.
    while (first_ > 0 && inWindow(ring_.at(first_ - 1))) {
        --first_;
        statistics_.pushOldest(ring_.at(first_).counts);
    }
}

void WindowFigures::trim() {
    // The latest entry is always in the window: it is never let go here.
    while (first_ + 1 < ring_.size() && !inWindow(ring_.at(first_))) {
        statistics_.popOldest(ring_.at(first_).counts);
        ++first_;
    }
}

} // namespace monitor
