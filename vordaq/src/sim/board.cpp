#include "board.h"

#include "c2_transfers.h"
#include "cal_file.h"
#include "settings.h"
#include "vordaq/vordaq.h"

#include <algorithm>
#include <thread>

namespace vordaq::sim {

namespace {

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

Board::Board(BoardEntry entry)
    : entry_(std::move(entry)), start_(std::chrono::steady_clock::now()) {}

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
        enabled_ = false;
    } else if (matches(c2::W_ON, value, index, data.size())) {
        enabled_ = true;
    } else if (value == c2::W_PHASE.value && data.size() == c2::W_PHASE.length &&
               index <= c2::PhaseIndexMax && data[0] <= c2::PhaseDataMax) {
        phase_ = index * 100 + data[0];
    } else {
        return refuse();
    }
    accept();
    return VORDAQ_OK;
}

std::uint32_t Board::vendorRead(std::uint8_t request, std::uint16_t value, std::uint16_t index,
                                std::span<std::uint8_t> buffer, std::uint32_t& received) {
    const std::lock_guard lock(mutex_);
    received = 0;
    if (request != c2::RequestC2) {
        return refuse();
    }
    if (matches(c2::R_CAL, value, index, buffer.size())) {
        accept();
        frequencyCalibration(buffer);
    } else if (matches(c2::R_STATUS, value, index, buffer.size())) {
        accept();
        status(buffer);
    } else if (matches(c2::R_AD, value, index, buffer.size())) {
        accept();
        snapshot(buffer);
    } else {
        return refuse();
    }
    received = static_cast<std::uint32_t>(buffer.size());
    return VORDAQ_OK;
}

void Board::frequencyCalibration(std::span<std::uint8_t> reply) {
    // The firmware measures for a while; the caller waits for the answer.
    std::this_thread::sleep_for(frequencyCalDuration());
    const bool wasEnabled = enabled_;
    ++calRuns_;
    std::uint8_t timedOut = 0;
    switch (frequencyCalFault()) {
    case CalFault::Timeout:
        timedOut = 1;
        divisor_ = 0;
        enabled_ = false;
        calState_ = CalState::TimedOut;
        break;
    case CalFault::Bug:
        divisor_ = BugDivisor;
        enabled_ = true;
        calState_ = CalState::Done;
        break;
    case CalFault::None:
        divisor_ = static_cast<std::uint16_t>(NominalDivisor - 1 + calRuns_ % 3);
        enabled_ = true;
        calState_ = CalState::Done;
        break;
    }
    reply[0] = wasEnabled ? 1 : 0;
    reply[1] = timedOut;
    reply[2] = highByte(divisor_);
    reply[3] = lowByte(divisor_);
}

void Board::status(std::span<std::uint8_t> reply) const {
    reply[0] = enabled_ ? 1 : 0;
    reply[1] = static_cast<std::uint8_t>(c2::PhaseIndex(phase_));
    reply[2] = c2::PhaseData(phase_);
    reply[3] = static_cast<std::uint8_t>(calState_);
    reply[4] = highByte(divisor_);
    reply[5] = lowByte(divisor_);
    reply[6] = lowByte(calRuns_);
    reply[7] = lowByte(snapshots_);
    reply[8] = highByte(snapshots_);
    reply[9] = lowByte(accepted_);
    reply[10] = static_cast<std::uint8_t>(std::min<std::uint32_t>(refused_, 255));
    reply[11] = config_.loaded ? 1 : 0;
    reply[12] = static_cast<std::uint8_t>(calibration_.kind);
    reply[13] = config_.averaging;
    reply[14] = static_cast<std::uint8_t>(entry_.index);
    reply[15] = FirmwareRevision;
}

void Board::snapshot(std::span<std::uint8_t> reply) {
    const double t =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    for (int ch = 0; ch < Channels; ++ch) {
        const std::uint16_t count = sampleCount(ch, t, snapshots_, config_, calibration_);
        reply[static_cast<std::size_t>(2 * ch)] = lowByte(count);
        reply[static_cast<std::size_t>(2 * ch + 1)] = highByte(count);
    }
    ++snapshots_;
}

std::uint32_t Board::setConfig(std::span<const std::uint8_t, ConfigLength> block) {
    const std::lock_guard lock(mutex_);
    if (const std::uint32_t error = checkConfig(block); error != VORDAQ_OK) {
        return error;
    }
    config_ = configFromBlock(block);
    return VORDAQ_OK;
}

std::uint32_t Board::queryCal() const {
    return entry_.supportsCal ? VORDAQ_OK : VORDAQ_ERR_NOT_SUPPORTED;
}

std::uint32_t Board::setCal(const std::string& source) {
    const std::lock_guard lock(mutex_);
    if (source == ":AUTO:") {
        // Measures its own references for a while, then removes the board's error.
        std::this_thread::sleep_for(autoCalDuration());
        calibration_ = automaticCalibration();
        return VORDAQ_OK;
    }
    if (source == ":NONE:") {
        calibration_ = Calibration{};
        return VORDAQ_OK;
    }
    if (!entry_.supportsCal) {
        return VORDAQ_ERR_NOT_SUPPORTED;
    }
    CalFileResult file = readCalibrationFile(source);
    if (file.error != VORDAQ_OK) {
        return file.error;
    }
    calibration_ = file.cal;
    return VORDAQ_OK;
}

} // namespace vordaq::sim
