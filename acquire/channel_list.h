// Lists of channels as the client's plans and the monitor's --channels
// write them: "0-3,8".
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace acquire {

// A channel list such as "0-3,8": channels 0 to 15, single or as ranges
// low-high, separated by commas (spaces allowed around them), each channel
// once. The channels ascending, or what is wrong.
struct ChannelList {
    std::vector<int> channels;
    std::string error; // empty when the list is good
};
ChannelList ParseChannelList(std::string_view text);
// Channels ascending as such a list, runs as ranges: "0-4,6,8-15".
std::string ChannelListText(const std::vector<int>& channels);

} // namespace acquire
