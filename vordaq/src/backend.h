// The one internal interface that every backend of the library implements.
// The C entry points in library.cpp check arguments, resolve the device
// index to a slot and call one of these; they never know which backend runs.
#pragma once

#include "vordaq/vordaq.h"

#include <cstdint>
#include <memory>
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

    // Bit i set: a device is present at slot i (slots 0 to 7).
    virtual std::uint32_t deviceMask() = 0;

    // The error for a slot whose bit is clear in deviceMask(): by default
    // VORDAQ_ERR_NO_DEVICE; a backend whose boards come and go may tell a
    // board that has gone from a slot never used.
    virtual std::uint32_t absentError(int /*slot*/) { return VORDAQ_ERR_NO_DEVICE; }

    // The slot's bit was set in deviceMask() just before these are called;
    // the board may have gone since.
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

} // namespace vordaq
