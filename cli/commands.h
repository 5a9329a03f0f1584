// The client's commands: each runs one command line's work on the board and
// returns the exit status.
#pragma once

#include "c2_transfers.h"
#include "output.h"

#include <vordaq/vordaq.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace CLI {
class App;
}

namespace vcli {

// What a board says of itself.
struct BoardInfo {
    // The index it answers at; for the one board present, its bit of the
    // device mask (-3 when that is not known).
    std::int32_t index = -3;
    std::uint32_t productId = 0;
    std::string name; // as the board gives it: escape it before showing it
    bool compatible = false;
};

// The board a command addresses, asked for its product ID: an exit status
// when the command must not go on (the query failed, or the board is not
// compatible and --allow-incompatible was not given), one line on stderr.
// named: a run over several boards, whose lines each name their board
// (BoardPrefix); a failed query's line then starts with it.
std::optional<int> CheckBoard(Context& cx, std::int32_t device, BoardInfo& info,
                              bool named = false);

// "board 3: ", before each line about one board of a run over several.
std::string BoardPrefix(std::int32_t device);

// One device-to-host transfer on device into buffer (transfer.length bytes);
// received is the byte count the library reports. A control transfer may
// legally end short with success, so callers check received as well.
std::uint32_t ReadC2(std::int32_t device, const c2::Transfer& transfer, std::uint8_t* buffer,
                     std::uint32_t& received);
// One host-to-device transfer on device (W-ON, W-OFF, W-PHASE): transfer.length
// bytes of data, at index.
std::uint32_t WriteC2(std::int32_t device, const c2::Transfer& transfer, std::uint16_t index,
                      const std::uint8_t* data);

// R-CAL's four bytes xx yy hh ll and what they say.
struct CalResult {
    std::array<std::uint8_t, c2::CalResultLength> bytes{};
    bool enabledBefore = false; // xx: any value but 0 means PYX_ELM was enabled
    bool timedOut = false;      // yy: 1 means the calibration timed out
    std::uint16_t divisor = 0;  // hh ll, high byte first
};
CalResult DecodeCal(const std::array<std::uint8_t, c2::CalResultLength>& bytes);

// The status bytes as the simulated board fills them (a real board's layout
// is not published): names and values, "pyx_elm_on" first.
std::vector<std::pair<const char*, unsigned>>
StatusFields(const std::array<std::uint8_t, c2::StatusLength>& b);

int ListCommand(Context& cx);
int WriteCommand(Context& cx, const c2::Transfer& transfer, std::uint16_t index,
                 const std::uint8_t* data);
int PhaseCommand(Context& cx);
int FreqcalCommand(Context& cx);
int StatusCommand(Context& cx);
int ConfigCommand(Context& cx);
int CalCommand(Context& cx);
// In read.cpp: read, and its trigger's options (--trigger and those with it).
int ReadCommand(Context& cx);
void AddTriggerOptions(CLI::App* read, Options& o);
// In stats.cpp.
int StatsCommand(Context& cx);
// In test_plan.cpp: test, and its options (the plan, --yes, the reports).
int TestCommand(Context& cx);
void AddTestOptions(CLI::App* test, Options& o);
// In calibrate.cpp: calibrate, and its options (the inputs, the file).
int CalibrateCommand(Context& cx);
void AddCalibrateOptions(CLI::App* calibrate, Options& o);

} // namespace vcli
