/*
 * Turns the text of a board setting into a list of board entries, or into one error message.
 * parseBoardSet walks the text once from left to right, cuts it at each semicolon, checks the
 * fields of an entry in order and adds the board only when all of them pass. The first bad entry
 * ends the parse through failure(), which builds a new result, so boards accepted before it are
 * dropped and a caller never gets half a set.
 */
#include "board_set.h"

#include "printable.h"

#include <array>

namespace vordaq::sim {

namespace {

// Gives 0 to 15, or -1 for a character that is no hexadecimal digit; the caller must test for -1
// before using the value.
int hexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

BoardSetResult failure(std::size_t entryNo, std::string_view entry, std::string_view what) {
    BoardSetResult r;
    r.error = "entry " + std::to_string(entryNo) + " \"" + board::Printable(entry) +
              "\": " + std::string(what);
    return r;
}

} // namespace

BoardSetResult defaultBoardSet() {
    BoardSetResult r;
    r.ok = true;
    r.boards.push_back({0, 0x8040, true, "VORDAQ simulated A/D board"});
    return r;
}

BoardSetResult parseBoardSet(std::string_view setting) {
    BoardSetResult result;
    result.ok = true;
    if (setting.empty()) {
        return result;
    }
    std::array<bool, MaxBoards> taken{};
    std::size_t entryNo = 0;
    std::size_t start = 0;
    // The test is <= so that text ending in a semicolon yields one more, empty entry, which is
    // refused. Without a last semicolon, end is the size and start becomes size + 1, which ends
    // the loop.
    while (start <= setting.size()) {
        ++entryNo;
        const std::size_t end = std::min(setting.find(';', start), setting.size());
        const std::string_view entry = setting.substr(start, end - start);
        start = end + 1;

        // A colon not found makes the later positions npos too, so testing c3 covers all three.
        // Only the first three colons separate fields.
        const std::size_t c1 = entry.find(':');
        const std::size_t c2 = c1 == entry.npos ? entry.npos : entry.find(':', c1 + 1);
        const std::size_t c3 = c2 == entry.npos ? entry.npos : entry.find(':', c2 + 1);
        if (c3 == entry.npos) {
            return failure(entryNo, entry, "expected INDEX:PID:CAL:NAME");
        }
        const std::string_view index = entry.substr(0, c1);
        const std::string_view pid = entry.substr(c1 + 1, c2 - c1 - 1);
        const std::string_view cal = entry.substr(c2 + 1, c3 - c2 - 1);

        BoardEntry board;
        // The size test comes first, so index[0] is not read from an empty field.
        if (index.size() != 1 || index[0] < '0' || index[0] >= '0' + MaxBoards) {
            return failure(entryNo, entry, "INDEX must be one digit from 0 to 7");
        }
        board.index = index[0] - '0';
        if (taken[static_cast<std::size_t>(board.index)]) {
            return failure(entryNo, entry, "INDEX " + std::string(index) + " is given twice");
        }
        if (pid.empty() || pid.size() > 4) {
            return failure(entryNo, entry, "PID must be 1 to 4 hexadecimal digits");
        }
        for (const char c : pid) {
            const int d = hexDigit(c);
            if (d < 0) {
                return failure(entryNo, entry, "PID must be 1 to 4 hexadecimal digits");
            }
            // "8040" gives 8, 128, 2052 and then 32832, which is 0x8040. Four digits at most keep
            // the value within 0xFFFF.
            board.productId = board.productId * 16 + static_cast<std::uint32_t>(d);
        }
        if (cal == "cal") {
            board.supportsCal = true;
        } else if (cal != "nocal") {
            return failure(entryNo, entry, "CAL must be \"cal\" or \"nocal\"");
        }
        board.name = std::string(entry.substr(c3 + 1));
        taken[static_cast<std::size_t>(board.index)] = true;
        result.boards.push_back(std::move(board));
    }
    return result;
}

} // namespace vordaq::sim
