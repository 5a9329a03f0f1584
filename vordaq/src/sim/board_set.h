// The simulated board set, read from VORDAQ_SIM_BOARDS.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vordaq::sim {

// Board indices run from 0 to MaxBoards - 1.
inline constexpr int MaxBoards = 8;

struct BoardEntry {
    int index = 0;               // 0 to 7
    std::uint32_t productId = 0; // 0 to 0xFFFF
    bool supportsCal = false;    // loadable calibration tables
    std::string name;
};

struct BoardSetResult {
    bool ok = false;
    std::vector<BoardEntry> boards; // in the order of the setting
    std::string error;              // what is wrong, when !ok
};

// The board set used when VORDAQ_SIM_BOARDS is not set.
BoardSetResult defaultBoardSet();

// Parses "INDEX:PID:CAL:NAME;..." where INDEX is 0 to 7, PID is 1 to 4
// hexadecimal digits, CAL is "cal" or "nocal" and NAME is the rest of the
// entry (it may be empty or hold colons). An empty setting means no boards.
BoardSetResult parseBoardSet(std::string_view setting);

} // namespace vordaq::sim
