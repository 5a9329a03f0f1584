#include "trace_ring.h"

#include <algorithm>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

namespace {

// The running minimum and maximum of the 16 channels over a run of entries.
// With SSE2 (every x86-64 processor) the counts are taken as two vectors of
// eight lanes; 16-bit minimum and maximum exist there for signed lanes only,
// so the counts are kept offset by 0x8000 (their top bit flipped), which
// keeps their order.
#if defined(__SSE2__)
struct Range {
    __m128i low[2], high[2];

    static __m128i Load(const Counts& counts, int half) {
        const __m128i flip = _mm_set1_epi16(static_cast<short>(0x8000));
        return _mm_xor_si128(
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(counts.data() + 8 * half)), flip);
    }
    static void Store(__m128i v, Counts& counts, int half) {
        const __m128i flip = _mm_set1_epi16(static_cast<short>(0x8000));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(counts.data() + 8 * half),
                         _mm_xor_si128(v, flip));
    }
    void start(const Counts& counts) {
        for (int h = 0; h < 2; ++h) {
            low[h] = high[h] = Load(counts, h);
        }
    }
    void widen(const Counts& counts) {
        for (int h = 0; h < 2; ++h) {
            const __m128i v = Load(counts, h);
            low[h] = _mm_min_epi16(low[h], v);
            high[h] = _mm_max_epi16(high[h], v);
        }
    }
    void store(Counts& lowOut, Counts& highOut) const {
        for (int h = 0; h < 2; ++h) {
            Store(low[h], lowOut, h);
            Store(high[h], highOut, h);
        }
    }
};
#else
struct Range {
    Counts low{}, high{};

    void start(const Counts& counts) { low = high = counts; }
    void widen(const Counts& counts) {
        for (std::size_t ch = 0; ch < counts.size(); ++ch) {
            low[ch] = std::min(low[ch], counts[ch]);
            high[ch] = std::max(high[ch], counts[ch]);
        }
    }
    void store(Counts& lowOut, Counts& highOut) const {
        lowOut = low;
        highOut = high;
    }
};
#endif

} // namespace

void TraceRing::extremes(std::size_t first, std::size_t last, Counts& low, Counts& high) const {
    Range range;
    range.start(at(first).counts);
    // Entries [first, last) as at most two contiguous runs of the storage.
    const std::size_t begin = head_ + first;
    const std::size_t start = begin < size_ ? begin : begin - size_;
    const std::size_t count = last - first;
    const std::size_t run = std::min(count, size_ - start);
    for (const Entry& e : std::span<const Entry>(entries_.data() + start, run)) {
        range.widen(e.counts);
    }
    for (const Entry& e : std::span<const Entry>(entries_.data(), count - run)) {
        range.widen(e.counts);
    }
    range.store(low, high);
}

} // namespace monitor
