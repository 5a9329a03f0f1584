/*
 * Empties every channel's sums and extreme queues together, and joins the sums with the two
 * extremes into a channel's figures.
 */
#include "window_stats.h"

namespace acquire {

void WindowStatistics::reset() {
    for (Channel& channel : channels_) {
        channel.sums = {};
        channel.low.reset();
        channel.high.reset();
    }
}

ChannelStatistics WindowStatistics::summarize(std::size_t c) const {
    const Channel& channel = channels_[c];
    // An empty queue's front still holds zero or a departed value, so the extremes must not be
    // read here.
    if (channel.sums.n() == 0) {
        return {};
    }
    return channel.sums.summarize(channel.low.extreme(), channel.high.extreme());
}

std::array<ChannelStatistics, c2::ChannelCount> WindowStatistics::summarize() const {
    std::array<ChannelStatistics, c2::ChannelCount> out{};
    for (std::size_t c = 0; c < c2::ChannelCount; ++c) {
        out[c] = summarize(c);
    }
    return out;
}

} // namespace acquire
