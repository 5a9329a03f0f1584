// Per-channel statistics over a sliding window of snapshots: the run's
// figures (acquire/stats.h) for only the latest snapshots, kept up to date as
// snapshots come in at the newest end and leave at the oldest, at an
// amortised constant cost per snapshot whatever the window's length.
//
// Each channel has its exact integer sums (ChannelSums, which take values out
// again) and, for the extremes, which sums cannot give back, one monotonic
// queue per extreme: for the minimum, the window's suffix minima from the
// oldest to the newest (every value no later value is below), strictly
// rising, each with how many snapshots of the window hold it. Strictly rising
// 16-bit values make at most 65 536 entries, so a queue never holds more
// than that or the window's snapshots, whichever is fewer; its storage grows
// with what it holds.
//
// The window keeps no snapshots of its own: whoever feeds it holds them (the
// monitor's trace ring does) and hands back the counts of the one that
// leaves.
#pragma once

#include "c2_transfers.h"
#include "stats.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace acquire {

// The orders of the two extremes: a value before another in the order
// replaces it as the window's extreme.
struct Below {
    bool operator()(std::uint16_t a, std::uint16_t b) const { return a < b; }
};
struct Above {
    bool operator()(std::uint16_t a, std::uint16_t b) const { return a > b; }
};

// One extreme of one channel's window, at the queue's front: Below keeps the
// minimum, Above the maximum.
template <typename Before> class ExtremeQueue {
public:
    // Empties it.
    void reset() {
        entries_.assign(InitialSize, Entry{});
        head_ = 0;
        size_ = 0;
    }

    // A snapshot newer than every other: the values it is before (below, for
    // the minimum) are no extreme of any window that holds it any more.
    void pushNewest(std::uint16_t value) {
        while (size_ > 0 && Before{}(value, back().value)) {
            --size_;
        }
        if (size_ > 0 && back().value == value) {
            ++back().repeats;
            return;
        }
        makeRoom();
        at(size_++) = {value, 1};
    }
    // A snapshot older than every other: it is an extreme of the windows that
    // start at it only if no later value is before it.
    void pushOldest(std::uint16_t value) {
        if (size_ > 0 && Before{}(front().value, value)) {
            return;
        }
        if (size_ > 0 && front().value == value) {
            ++front().repeats;
            return;
        }
        makeRoom();
        head_ = (head_ + mask()) & mask();
        ++size_;
        front() = {value, 1};
    }
    // The oldest snapshot leaves, with this value: the front holds it if it
    // still counts (a later value before it took it out already otherwise).
    void popOldest(std::uint16_t value) {
        if (size_ > 0 && front().value == value && --front().repeats == 0) {
            head_ = (head_ + 1) & mask();
            --size_;
        }
    }

    // The extreme; only while the window holds a snapshot.
    std::uint16_t extreme() const { return front().value; }
    bool empty() const { return size_ == 0; }
    std::size_t size() const { return size_; }

private:
    struct Entry {
        std::uint16_t value;
        std::uint32_t repeats; // snapshots of the window with this value still counting
    };
    // A few cache lines to start with: most inputs (a level with noise) keep
    // a handful of entries. The storage doubles when full, up to the 65 536
    // that strictly ordered 16-bit values can make. (Rings of the largest
    // size from the start put the 32 queues' fronts at one offset in their
    // pages, where they evict each other from the cache: five times slower.)
    static constexpr std::size_t InitialSize = 32;

    std::size_t mask() const { return entries_.size() - 1; }
    Entry& at(std::size_t i) { return entries_[(head_ + i) & mask()]; }
    Entry& front() { return entries_[head_]; }
    const Entry& front() const { return entries_[head_]; }
    Entry& back() { return at(size_ - 1); }
    // Before an entry is added: a full ring doubles, its entries moved to
    // the front of the new one in order (amortised constant per entry).
    void makeRoom() {
        if (size_ < entries_.size()) {
            return;
        }
        std::vector<Entry> larger(2 * entries_.size());
        for (std::size_t i = 0; i < size_; ++i) {
            larger[i] = at(i);
        }
        entries_.swap(larger);
        head_ = 0;
    }

    // A ring of a power of two entries, the oldest at head_.
    std::vector<Entry> entries_ = std::vector<Entry>(InitialSize);
    std::size_t head_ = 0;
    std::size_t size_ = 0;
};

// All 16 channels of a sliding window.
class WindowStatistics {
public:
    using Counts = std::span<const std::uint16_t, c2::ChannelCount>;

    // Empties the window. It holds fewer than 2^32 snapshots at once.
    void reset();

    // Adds a snapshot newer than every one in the window.
    void pushNewest(Counts counts) {
        for (std::size_t c = 0; c < c2::ChannelCount; ++c) {
            channels_[c].sums.add(counts[c]);
            channels_[c].low.pushNewest(counts[c]);
            channels_[c].high.pushNewest(counts[c]);
        }
    }
    // Adds a snapshot older than every one in the window (the window grows
    // back into snapshots it let go, or is filled from the newest back).
    void pushOldest(Counts counts) {
        for (std::size_t c = 0; c < c2::ChannelCount; ++c) {
            channels_[c].sums.add(counts[c]);
            channels_[c].low.pushOldest(counts[c]);
            channels_[c].high.pushOldest(counts[c]);
        }
    }
    // Takes the oldest snapshot out: counts are the ones it was added with.
    // Only while the window holds one.
    void popOldest(Counts counts) {
        for (std::size_t c = 0; c < c2::ChannelCount; ++c) {
            channels_[c].sums.remove(counts[c]);
            channels_[c].low.popOldest(counts[c]);
            channels_[c].high.popOldest(counts[c]);
        }
    }

    // Snapshots in the window.
    std::uint64_t count() const { return channels_[0].sums.n(); }
    bool empty() const { return count() == 0; }
    // The window's extremes of channel c; only while it holds a snapshot.
    std::uint16_t min(std::size_t c) const { return channels_[c].low.extreme(); }
    std::uint16_t max(std::size_t c) const { return channels_[c].high.extreme(); }
    const ChannelSums& sums(std::size_t c) const { return channels_[c].sums; }
    // The figures of channel c over the window, as ChannelSums gives them for
    // a run of the same snapshots (all zero for an empty window).
    ChannelStatistics summarize(std::size_t c) const;
    std::array<ChannelStatistics, c2::ChannelCount> summarize() const;

private:
    struct Channel {
        ChannelSums sums;
        ExtremeQueue<Below> low;
        ExtremeQueue<Above> high;
    };
    std::array<Channel, c2::ChannelCount> channels_{};
};

} // namespace acquire
