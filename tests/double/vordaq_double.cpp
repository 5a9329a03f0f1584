/*
 * Keeps the set-up answers and the log of calls in one process-wide state, and defines the
 * library's C functions on top of it. A C function first records a Call built from its arguments,
 * then takes its answer: the transfer and ADC functions pop a scripted Reply and end in finish,
 * while GetDevices and QueryDeviceInfo read the mask and the device map, which stay until changed.
 * The C functions lock around the state; the set-up functions and calls() do not, so they must not
 * overlap a call in flight.
 */
#include "vordaq_double.h"

#include <vordaq/vordaq.h>

#include <algorithm>
#include <cstring>
#include <mutex>

namespace vdouble {

namespace {

struct State {
    std::vector<Call> calls;
    std::uint32_t mask = 0;
    std::map<std::int32_t, Device> devices;
    std::map<Fn, std::deque<Reply>> replies;
    std::map<std::pair<Fn, std::int32_t>, std::deque<Reply>> indexReplies;
};

// Calls may come from several threads at once (a client reading several
// boards): the state is changed under this lock. A reply's during runs
// outside it.
std::mutex& guard() {
    // A function-local static is built on first use, and C++ makes that thread-safe, so the first
    // calls may race here.
    static std::mutex m;
    return m;
}

State& state() {
    static State s;
    return s;
}

// Looks in the queue for this function and index first, then in the function's own. An index queue
// that has run empty falls through to the second, and with both empty a default Reply answers 0
// with no bytes.
Reply next(Fn fn, std::int32_t index = DeviceIndexOnly) {
    const std::lock_guard lock(guard());
    if (auto it = state().indexReplies.find({fn, index});
        it != state().indexReplies.end() && !it->second.empty()) {
        Reply r = std::move(it->second.front());
        it->second.pop_front();
        return r;
    }
    auto& queue = state().replies[fn];
    if (queue.empty()) {
        return {};
    }
    Reply r = std::move(queue.front());
    queue.pop_front();
    return r;
}

Call call(Fn fn, std::int32_t index) {
    Call c;
    c.fn = fn;
    c.index = index;
    return c;
}

Call transfer(Fn fn, std::int32_t index, std::uint8_t request, std::uint16_t value,
              std::uint16_t wIndex, std::uint32_t length) {
    Call c = call(fn, index);
    c.request = request;
    c.value = value;
    c.wIndex = wIndex;
    c.length = length;
    return c;
}

void record(Call c) {
    const std::lock_guard lock(guard());
    state().calls.push_back(std::move(c));
}

// Runs after next has released the lock, so during may itself call the library, or block while
// other threads go on. In a read, the bytes are already in the buffer by then.
std::uint32_t finish(Reply& r) {
    if (r.during) {
        r.during();
    }
    return r.result;
}

} // namespace

void reset() {
    // The devices go too, along with both kinds of script. A reference obtained from calls() then
    // sees an empty list.
    state() = State{};
}
void setMask(std::uint32_t mask) {
    state().mask = mask;
}
void setDevice(std::int32_t index, Device device) {
    state().devices[index] = std::move(device);
}
void script(Fn fn, Reply reply) {
    state().replies[fn].push_back(std::move(reply));
}
void scriptFor(Fn fn, std::int32_t index, Reply reply) {
    state().indexReplies[{fn, index}].push_back(std::move(reply));
}
const std::vector<Call>& calls() {
    return state().calls;
}

std::vector<Call> calls(Fn fn) {
    std::vector<Call> out;
    std::copy_if(state().calls.begin(), state().calls.end(), std::back_inserter(out),
                 [fn](const Call& c) { return c.fn == fn; });
    return out;
}

} // namespace vdouble

using vdouble::Call;
using vdouble::Fn;
using vdouble::state;

extern "C" {

uint32_t GetDevices(void) {
    vdouble::record(vdouble::call(Fn::GetDevices, 0));
    const std::lock_guard lock(vdouble::guard());
    return state().mask;
}

uint32_t QueryDeviceInfo(int32_t index, uint32_t* productId, uint32_t* nameLength, char* name,
                         void* reserved1, void* reserved2) {
    Call c = vdouble::call(Fn::QueryDeviceInfo, index);
    c.productId = productId != nullptr;
    c.nameLength = nameLength != nullptr;
    c.name = name != nullptr;
    c.reserved1 = reserved1 != nullptr;
    c.reserved2 = reserved2 != nullptr;
    c.capacity = nameLength ? *nameLength : 0;
    vdouble::record(c);

    // The lock is kept to the end because d refers into the device map.
    const std::lock_guard lock(vdouble::guard());
    const auto it = state().devices.find(index);
    if (it == state().devices.end()) {
        return VORDAQ_ERR_NO_DEVICE;
    }
    const vdouble::Device& d = it->second;
    if (productId) {
        *productId = d.productId;
    }
    if (nameLength) {
        // The name goes out without a terminating zero: "Bench board" with capacity 64 copies and
        // reports 11 bytes, with capacity 4 it copies and reports 4, unless reportedLength is set.
        const std::uint32_t copied =
            std::min(static_cast<std::uint32_t>(d.name.size()), *nameLength);
        if (name) {
            std::memcpy(name, d.name.data(), copied);
        }
        *nameLength = d.reportedLength.value_or(copied);
    }
    return d.result;
}

uint32_t GenericVendorWrite(int32_t index, uint8_t request, uint16_t value, uint16_t wIndex,
                            uint32_t length, const uint8_t* data) {
    Call c = vdouble::transfer(Fn::GenericVendorWrite, index, request, value, wIndex, length);
    if (data) {
        c.data.assign(data, data + length);
    }
    vdouble::record(c);
    vdouble::Reply r = vdouble::next(Fn::GenericVendorWrite, index);
    return vdouble::finish(r);
}

uint32_t GenericVendorRead(int32_t index, uint8_t request, uint16_t value, uint16_t wIndex,
                           uint32_t* length, uint8_t* buffer) {
    // A null length pointer is logged as 0xFFFFFFFF, which sets it apart from a length of 0.
    vdouble::record(vdouble::transfer(Fn::GenericVendorRead, index, request, value, wIndex,
                                      length ? *length : 0xFFFFFFFFu));
    vdouble::Reply r = vdouble::next(Fn::GenericVendorRead, index);
    const std::uint32_t wanted = length ? *length : 0;
    const auto copied = std::min(static_cast<std::uint32_t>(r.bytes.size()), wanted);
    if (buffer && copied > 0) { // an empty reply has no data pointer to copy from
        std::memcpy(buffer, r.bytes.data(), copied);
    }
    if (length) {
        *length = r.lengthOut.value_or(copied);
    }
    return vdouble::finish(r);
}

uint32_t ADC_SetConfig(int32_t index, const uint8_t* block, uint32_t* length) {
    Call c = vdouble::call(Fn::ADC_SetConfig, index);
    c.length = length ? *length : 0xFFFFFFFFu;
    if (block && length) {
        c.data.assign(block, block + *length);
    }
    vdouble::record(c);
    vdouble::Reply r = vdouble::next(Fn::ADC_SetConfig, index);
    return vdouble::finish(r);
}

uint32_t ADC_QueryCal(int32_t index) {
    vdouble::record(vdouble::call(Fn::ADC_QueryCal, index));
    vdouble::Reply r = vdouble::next(Fn::ADC_QueryCal, index);
    return vdouble::finish(r);
}

uint32_t ADC_SetCal(int32_t index, const char* source) {
    Call c = vdouble::call(Fn::ADC_SetCal, index);
    // A string cannot be built from a null pointer, so null is logged as this marker.
    c.text = source ? source : "<null>";
    vdouble::record(c);
    vdouble::Reply r = vdouble::next(Fn::ADC_SetCal, index);
    return vdouble::finish(r);
}

} // extern "C"
