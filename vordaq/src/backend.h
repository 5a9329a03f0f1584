// The one internal interface that every backend of the library implements.
// The C entry points in library.cpp check arguments, resolve the device
// index to a slot and call one of these; they never know which backend runs.
//
// Each backend keeps its boards in a table (board_table.h) that only a scan
// replaces. A call on a board finds it there without a lock shared with the
// other boards and without a system call; the scan lock is taken by
// GetDevices, by the process's first call, and by a call that finds the set
// of boards changed (its board gone, or a simulated board set changed).
#pragma once

#include "vordaq/vordaq.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>

namespace vordaq {

struct DeviceInfo {
    std::uint32_t productId = 0;
    std::string name; // 8-bit text, any length
};

class Backend {
public:
    virtual ~Backend() = default;

    // GetDevices: brings the table up to date with the boards there are now
    // (cheaply when nothing changed) and returns its mask: bit i set, a
    // device is present at slot i (slots 0 to 7).
    virtual std::uint32_t scan() = 0;

    // The mask as the table holds it, for a call on a board: no lock shared
    // by the boards and no system call, except for the process's first call
    // (which scans) and a backend that must scan because its boards changed.
    virtual std::uint32_t present() = 0;

    // The mask after a call found no board where it looked (its index
    // empty, or not exactly one board for DeviceIndexOnly): a backend whose
    // boards come and go scans again here; by default present().
    virtual std::uint32_t presentAfterMiss() { return present(); }

    // The error for a slot whose bit is clear in present(): by default
    // VORDAQ_ERR_NO_DEVICE; a backend whose boards come and go may tell a
    // board that has gone from a slot never used.
    virtual std::uint32_t absentError(int /*slot*/) { return VORDAQ_ERR_NO_DEVICE; }

    // The lock a scan holds while it replaces the table. A call on a board
    // that is present never takes it; tests hold it to show so.
    virtual std::mutex& tableLock() = 0;

    // The slot's bit was set in present() just before these are called; the
    // board may have gone since.
    virtual std::uint32_t queryInfo(int slot, DeviceInfo& info) = 0;
    virtual std::uint32_t vendorWrite(int slot, std::uint8_t request, std::uint16_t value,
                                      std::uint16_t index, std::span<const std::uint8_t> data) = 0;
    // Fills the start of buffer and sets received to the bytes filled.
    virtual std::uint32_t vendorRead(int slot, std::uint8_t request, std::uint16_t value,
                                     std::uint16_t index, std::span<std::uint8_t> buffer,
                                     std::uint32_t& received) = 0;
    // block is exactly the 21 bytes of the configuration block.
    virtual std::uint32_t setConfig(int slot, std::span<const std::uint8_t> block) = 0;
    virtual std::uint32_t queryCal(int slot) = 0;
    virtual std::uint32_t setCal(int slot, const std::string& source) = 0;
};

// A backend with no devices: every call that reaches a device is refused.
std::unique_ptr<Backend> makeNullBackend();
std::unique_ptr<Backend> makeSimBackend();
std::unique_ptr<Backend> makeUsbBackend();

namespace testing {
// The lock of the backend the library chose (choosing it at the first use),
// for tests that link the library's code directly.
std::mutex& tableLock();
} // namespace testing

} // namespace vordaq
