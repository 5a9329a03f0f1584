/*
 * Answers the transfers and the configuration and calibration calls of one simulated board. A call
 * that touches the state takes mutex_, checks its request, does any waiting or file reading, and
 * then works on state_ inside withState, so a shared state file is in use just for the short body.
 * What setConfig and setCal store takes effect in the next snapshot.
 */
#include "board.h"

#include "c2_transfers.h"
#include "cal_file.h"
#include "inputs.h"
#include "settings.h"
#include "vordaq/vordaq.h"

#include <algorithm>
#include <optional>
#include <thread>

namespace vordaq::sim {

namespace {

// The length must match exactly because the reply functions write to fixed positions without
// checking the buffer's size.
bool matches(const c2::Transfer& t, std::uint16_t value, std::uint16_t index, std::size_t length) {
    return t.value == value && t.index == index && t.length == length;
}

std::uint8_t highByte(std::uint32_t v) {
    return static_cast<std::uint8_t>((v >> 8) & 0xFF);
}
std::uint8_t lowByte(std::uint32_t v) {
    return static_cast<std::uint8_t>(v & 0xFF);
}

} // namespace

Board::Board(BoardEntry entry, std::shared_ptr<StateFile> stateFile)
    : entry_(std::move(entry)), start_(std::chrono::steady_clock::now()),
      stateFile_(std::move(stateFile)) {}

// Bodies work on state_ either way, but with a state file the caller gets what update() returns.
// Slow work belongs before this call.
template <class Body> std::uint32_t Board::withState(Body&& body) {
    if (!stateFile_) {
        return body();
    }
    return stateFile_->update(entry_.index, state_, body);
}

// Runs outside withState: refused_ is not part of BoardState, so a refusal leaves the state file
// alone.
std::uint32_t Board::refuse() {
    ++refused_;
    return VORDAQ_ERR_REFUSED;
}

void Board::accept() {
    ++accepted_;
}

std::uint32_t Board::vendorWrite(std::uint8_t request, std::uint16_t value, std::uint16_t index,
                                 std::span<const std::uint8_t> data) {
    const std::lock_guard lock(mutex_);
    if (request != c2::RequestC2) {
        return refuse();
    }
    if (matches(c2::W_OFF, value, index, data.size())) {
        return withState([&] {
            state_.enabled = false;
            accept();
            return VORDAQ_OK;
        });
    }
    if (matches(c2::W_ON, value, index, data.size())) {
        return withState([&] {
            state_.enabled = true;
            accept();
            return VORDAQ_OK;
        });
    }
    // The size is tested before data[0] is read. The index counts hundreds: index 1 with data 25
    // stores phase 125, which status() splits again.
    if (value == c2::W_PHASE.value && data.size() == c2::W_PHASE.length &&
        index <= c2::PhaseIndexMax && data[0] <= c2::PhaseDataMax) {
        return withState([&] {
            state_.phase = index * 100 + data[0];
            accept();
            return VORDAQ_OK;
        });
    }
    return refuse();
}

std::uint32_t Board::vendorRead(std::uint8_t request, std::uint16_t value, std::uint16_t index,
                                std::span<std::uint8_t> buffer, std::uint32_t& received) {
    const std::lock_guard lock(mutex_);
    received = 0;
    if (request != c2::RequestC2) {
        return refuse();
    }
    const auto answer = [&](auto fill) {
        return withState([&] {
            // Counting comes before fill, so a status reply already includes its own transfer.
            accept();
            fill(buffer);
            received = static_cast<std::uint32_t>(buffer.size());
            return VORDAQ_OK;
        });
    };
    // mutex_ stays held during the wait, so other transfers to this object queue behind the
    // calibration.
    if (matches(c2::R_CAL, value, index, buffer.size())) {
        // The firmware measures for a while; the caller waits for the
        // answer. The state file is not locked meanwhile.
        std::this_thread::sleep_for(frequencyCalDuration());
        return answer([this](std::span<std::uint8_t> reply) { frequencyCalibration(reply); });
    }
    if (matches(c2::R_STATUS, value, index, buffer.size())) {
        return answer([this](std::span<std::uint8_t> reply) { status(reply); });
    }
    if (matches(c2::R_AD, value, index, buffer.size())) {
        return answer([this](std::span<std::uint8_t> reply) { snapshot(reply); });
    }
    return refuse();
}

void Board::frequencyCalibration(std::span<std::uint8_t> reply) {
    BoardState& s = state_;
    // Saved first because the cases below overwrite enabled, while the reply reports how it stood
    // before the run.
    const bool wasEnabled = s.enabled;
    ++s.calRuns;
    std::uint8_t timedOut = 0;
    switch (frequencyCalFault()) {
    case CalFault::Timeout:
        timedOut = 1;
        s.divisor = 0;
        s.enabled = false;
        s.calState = CalState::TimedOut;
        break;
    case CalFault::Bug:
        s.divisor = BugDivisor;
        s.enabled = true;
        s.calState = CalState::Done;
        break;
    case CalFault::None:
        // With a nominal divisor of 300, runs 1, 2 and 3 give 300, 301 and 299, and then the cycle
        // repeats.
        s.divisor = static_cast<std::uint16_t>(NominalDivisor - 1 + s.calRuns % 3);
        s.enabled = true;
        s.calState = CalState::Done;
        break;
    }
    reply[0] = wasEnabled ? 1 : 0;
    reply[1] = timedOut;
    // High byte first, unlike the counts in snapshot(): 300 goes out as 0x01, 0x2C.
    reply[2] = highByte(s.divisor);
    reply[3] = lowByte(s.divisor);
}

void Board::status(std::span<std::uint8_t> reply) const {
    const BoardState& s = state_;
    reply[0] = s.enabled ? 1 : 0;
    reply[1] = static_cast<std::uint8_t>(c2::PhaseIndex(s.phase));
    reply[2] = c2::PhaseData(s.phase);
    reply[3] = static_cast<std::uint8_t>(s.calState);
    reply[4] = highByte(s.divisor);
    reply[5] = lowByte(s.divisor);
    reply[6] = lowByte(s.calRuns);
    reply[7] = lowByte(snapshots_);
    reply[8] = highByte(snapshots_);
    reply[9] = lowByte(accepted_);
    // Saturates where accepted_ wraps: after 300 of each, byte 9 reads 44 and byte 10 reads 255.
    reply[10] = static_cast<std::uint8_t>(std::min<std::uint32_t>(refused_, 255));
    reply[11] = s.config.loaded ? 1 : 0;
    reply[12] = static_cast<std::uint8_t>(s.calibration.kind);
    reply[13] = s.config.averaging;
    reply[14] = static_cast<std::uint8_t>(entry_.index);
    reply[15] = FirmwareRevision;
}

void Board::snapshot(std::span<std::uint8_t> reply) {
    // One clock reading serves the whole snapshot, so the channels are all measured at the same
    // moment.
    const auto now = std::chrono::steady_clock::now();
    const double t = std::chrono::duration<double>(now - start_).count();
    // A channel with a DC level at its input (VORDAQ_SIM_INPUTS) measures
    // that instead of its test signal.
    const InputLevels levels = inputLevels(now);
    for (int ch = 0; ch < Channels; ++ch) {
        const std::optional<double>& level = levels[static_cast<std::size_t>(ch)];
        const double volts = level ? *level : signalVolts(ch, t);
        const std::uint16_t count =
            countOfVolts(ch, volts, snapshots_, state_.config, state_.calibration);
        // Low byte first: channel 3 fills bytes 6 and 7, and a count of 40960 is sent as 0x00,
        // 0xA0.
        reply[static_cast<std::size_t>(2 * ch)] = lowByte(count);
        reply[static_cast<std::size_t>(2 * ch + 1)] = highByte(count);
    }
    // Advanced after the loop, so the channels share one number and the next snapshot draws new
    // noise.
    ++snapshots_;
}

std::uint32_t Board::setConfig(std::span<const std::uint8_t, ConfigLength> block) {
    const std::lock_guard lock(mutex_);
    // Checked before any state is touched, so a bad block leaves the previous configuration in
    // force.
    if (const std::uint32_t error = checkConfig(block); error != VORDAQ_OK) {
        return error;
    }
    return withState([&] {
        state_.config = configFromBlock(block);
        return VORDAQ_OK;
    });
}

// Needs no lock because entry_ is const.
std::uint32_t Board::queryCal() const {
    return entry_.supportsCal ? VORDAQ_OK : VORDAQ_ERR_NOT_SUPPORTED;
}

// The two built-in sources are tested before supportsCal, so a board without loadable tables still
// accepts them. Any other string is taken as a file path.
std::uint32_t Board::setCal(const std::string& source) {
    const std::lock_guard lock(mutex_);
    if (source == ":AUTO:") {
        // Measures its own references for a while, then removes the board's error.
        std::this_thread::sleep_for(autoCalDuration());
        return withState([&] {
            state_.calibration = automaticCalibration();
            return VORDAQ_OK;
        });
    }
    if (source == ":NONE:") {
        return withState([&] {
            // Back to gain 1 and offset 0, so the board's own error shows in the counts again.
            state_.calibration = Calibration{};
            return VORDAQ_OK;
        });
    }
    if (!entry_.supportsCal) {
        return VORDAQ_ERR_NOT_SUPPORTED;
    }
    // Read and parsed in full before the state changes: a file that fails leaves the previous
    // calibration in place.
    CalFileResult file = readCalibrationFile(source);
    if (file.error != VORDAQ_OK) {
        return file.error;
    }
    return withState([&] {
        state_.calibration = file.cal;
        return VORDAQ_OK;
    });
}

} // namespace vordaq::sim
