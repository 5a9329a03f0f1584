/*
 * Reads a channel list into ascending channel numbers and writes such numbers back as a list.
 * ParseChannelList marks each channel in a table of flags and fills the result from it only after
 * the last item, so the order of the items does not matter and an error leaves no channels behind.
 * ChannelListText expects ascending input, which is what the parser gives.
 */
#include "channel_list.h"

#include "c2_transfers.h"
#include "printable.h"

#include <array>
#include <charconv>
#include <optional>

namespace acquire {

namespace {

std::string Quoted(std::string_view text) {
    return "'" + board::Printable(text) + "'";
}

} // namespace

ChannelList ParseChannelList(std::string_view text) {
    ChannelList out;
    std::array<bool, c2::ChannelCount> seen{};
    const auto trim = [](std::string_view s) {
        while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) {
            s.remove_prefix(1);
        }
        while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) {
            s.remove_suffix(1);
        }
        return s;
    };
    const auto number = [](std::string_view s) -> std::optional<int> {
        int value = -1;
        const auto r = std::from_chars(s.data(), s.data() + s.size(), value);
        // The whole text must be digits, so "3x", "1 2" and a number too large for int are all
        // refused.
        if (s.empty() || r.ec != std::errc() || r.ptr != s.data() + s.size() || value < 0 ||
            s.front() == '+') {
            return std::nullopt;
        }
        return value;
    };
    if (trim(text).empty()) {
        out.error = "no channels: list them as 0-3,8";
        return out;
    }
    while (true) {
        const std::size_t comma = text.find(',');
        // Without a comma, find gives npos and substr takes all that is left. After a trailing
        // comma the item is empty and is refused below.
        const std::string_view item = trim(text.substr(0, comma));
        const std::size_t dash = item.find('-');
        const auto low = number(item.substr(0, dash));
        // A single channel is the range from itself to itself. In "0-3-5" the high part is "3-5",
        // which is not a number.
        const auto high = dash == std::string_view::npos ? low : number(item.substr(dash + 1));
        if (!low || !high) {
            out.error = Quoted(item) + " is not a channel or a range of channels such as 0-3";
            return out;
        }
        // Both ends are checked before the loop below uses them as indexes into seen.
        for (const int c : {*low, *high}) {
            if (c >= c2::ChannelCount) {
                out.error = "channel " + std::to_string(c) + " is out of range (0 to 15)";
                return out;
            }
        }
        if (*low > *high) {
            out.error = Quoted(item) + " runs backwards: write the lower channel first";
            return out;
        }
        for (int c = *low; c <= *high; ++c) {
            if (seen[static_cast<std::size_t>(c)]) {
                out.error = "channel " + std::to_string(c) + " is listed twice";
                return out;
            }
            seen[static_cast<std::size_t>(c)] = true;
        }
        if (comma == std::string_view::npos) {
            break;
        }
        text.remove_prefix(comma + 1);
    }
    for (int c = 0; c < c2::ChannelCount; ++c) {
        if (seen[static_cast<std::size_t>(c)]) {
            out.channels.push_back(c);
        }
    }
    return out;
}

std::string ChannelListText(const std::vector<int>& channels) {
    std::string text;
    for (std::size_t i = 0; i < channels.size();) {
        std::size_t end = i;
        // Extends the run while the next channel is one higher: 0,1,2,3,8 gives "0-3" and then
        // "8".
        while (end + 1 < channels.size() && channels[end + 1] == channels[end] + 1) {
            ++end;
        }
        text += text.empty() ? "" : ",";
        text += std::to_string(channels[i]);
        if (end > i) {
            text += "-" + std::to_string(channels[end]);
        }
        i = end + 1;
    }
    return text;
}

} // namespace acquire
