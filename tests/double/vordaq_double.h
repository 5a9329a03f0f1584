// A scripted stand-in for the device library's seven functions. It records
// every call with its arguments and data bytes, and answers with scripted
// results and reply bytes, so a test checks exactly what reached the library.
// The calls may come from several threads; the set-up functions and calls()
// are for the test's thread while no call is in flight.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vdouble {

enum class Fn {
    GetDevices,
    QueryDeviceInfo,
    GenericVendorWrite,
    GenericVendorRead,
    ADC_SetConfig,
    ADC_QueryCal,
    ADC_SetCal
};

struct Call {
    Fn fn = Fn::GetDevices;
    std::int32_t index = 0;
    std::uint8_t request = 0;
    std::uint16_t value = 0;
    std::uint16_t wIndex = 0;
    std::uint32_t length = 0;       // write length, read length wanted, config length in
    std::vector<std::uint8_t> data; // write data, config block
    std::string text;               // ADC_SetCal source, byte for byte
    // QueryDeviceInfo: which pointers were given, and the capacity passed in.
    bool productId = false, nameLength = false, name = false, reserved1 = false, reserved2 = false;
    std::uint32_t capacity = 0;
};

// What one call answers.
struct Reply {
    std::uint32_t result = 0;
    std::vector<std::uint8_t> bytes;        // read: copied into the buffer (at most its size)
    std::optional<std::uint32_t> lengthOut; // read: length reported (default: bytes copied)
    std::function<void()> during;           // runs while the call is in progress
};

// What QueryDeviceInfo answers for one index.
struct Device {
    std::uint32_t result = 0;
    std::uint32_t productId = 0;
    std::string name;                            // bytes copied, at most the capacity
    std::optional<std::uint32_t> reportedLength; // name length reported (default: bytes copied)
};

// Clears calls and scripts: every call then answers 0 with no bytes, the mask is 0.
void reset();

void setMask(std::uint32_t mask);
void setDevice(std::int32_t index, Device device);
// Replies are used in order, per function; when none is left the call answers 0.
void script(Fn fn, Reply reply);
// A reply for calls on one index only, used before the function's own.
void scriptFor(Fn fn, std::int32_t index, Reply reply);

const std::vector<Call>& calls();
std::vector<Call> calls(Fn fn);

} // namespace vdouble
