/*
 * Both functions reach a source's entries only through its virtual size(), seconds() and counts(),
 * so a source that supplies those three gets them working.
 */
#include "trace_source.h"

#include <algorithm>

namespace monitor {

void TraceSource::extremes(std::size_t first, std::size_t last, Counts& low, Counts& high) const {
    low = high = counts(first);
    for (std::size_t i = first + 1; i < last; ++i) {
        const Counts& c = counts(i);
        for (std::size_t ch = 0; ch < c.size(); ++ch) {
            low[ch] = std::min(low[ch], c[ch]);
            high[ch] = std::max(high[ch], c[ch]);
        }
    }
}

std::size_t TraceSource::lowerBound(double t) const {
    std::size_t lo = 0;
    std::size_t hi = size();
    while (lo < hi) {
        const std::size_t mid = lo + (hi - lo) / 2;
        if (seconds(mid) < t) {
            lo = mid + 1;
        } else {
            // mid may itself be the answer, so it stays in range: of entries with equal seconds
            // the earliest wins.
            hi = mid;
        }
    }
    return lo;
}

} // namespace monitor
