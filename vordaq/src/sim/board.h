// One simulated board: the 0xC2 firmware model (PYX_ELM), its status, and
// the A/D converter with its configuration and calibration.
#pragma once

#include "adc.h"
#include "board_set.h"
#include "c2_transfers.h"
#include "state_file.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>

namespace vordaq::sim {

// Frequency calibration: the divisor of the 12 MHz clock for the nominal
// 40 kHz PYX_ELM tick, which each run finds within one step of it.
inline constexpr std::uint16_t NominalDivisor = c2::BoardClockHz / 40'000;
inline constexpr std::uint16_t BugDivisor = c2::BugDivisor;
inline constexpr std::uint8_t FirmwareRevision = 0x12;

// Cache-line aligned, so boards that run side by side on different threads
// share no line of memory they write.
//
// With a state file, each call that uses or changes the board's state
// (BoardState) reads it from the file first and saves it there when it
// changed; without one, the state lives in this process only and a call
// makes no system call of its own. The counters (status bytes 7 to 10) and
// the signal's time are always the process's own.
class alignas(64) Board {
public:
    explicit Board(BoardEntry entry, std::shared_ptr<StateFile> stateFile = nullptr);

    const BoardEntry& entry() const { return entry_; }

    std::uint32_t vendorWrite(std::uint8_t request, std::uint16_t value, std::uint16_t index,
                              std::span<const std::uint8_t> data);
    std::uint32_t vendorRead(std::uint8_t request, std::uint16_t value, std::uint16_t index,
                             std::span<std::uint8_t> buffer, std::uint32_t& received);
    std::uint32_t setConfig(std::span<const std::uint8_t, ConfigLength> block);
    std::uint32_t queryCal() const;
    std::uint32_t setCal(const std::string& source);

private:
    // Runs body with the board's state up to date; caller holds mutex_.
    template <class Body> std::uint32_t withState(Body&& body);
    std::uint32_t refuse();
    void accept();
    void frequencyCalibration(std::span<std::uint8_t> reply);
    void status(std::span<std::uint8_t> reply) const;
    void snapshot(std::span<std::uint8_t> reply);

    const BoardEntry entry_;
    const std::chrono::steady_clock::time_point start_;
    const std::shared_ptr<StateFile> stateFile_; // null: the state is this process's

    mutable std::mutex mutex_; // one transfer at a time, as on the wire
    BoardState state_;
    std::uint32_t snapshots_ = 0;
    std::uint32_t accepted_ = 0;
    std::uint32_t refused_ = 0;
};

} // namespace vordaq::sim
