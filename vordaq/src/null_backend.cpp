/*
 * Serves as the backend when no usable one was chosen: it shows an empty slot mask and answers
 * each device call with the no-device error, so the entry points follow their usual path and
 * simply find no board.
 */
#include "backend.h"
#include "vordaq/vordaq.h"

namespace vordaq {

namespace {

class NullBackend final : public Backend {
public:
    std::uint32_t scan() override { return 0; }
    std::uint32_t present() override { return 0; }
    std::mutex& tableLock() override { return lock_; }
    std::uint32_t queryInfo(int, DeviceInfo&) override { return VORDAQ_ERR_NO_DEVICE; }
    std::uint32_t vendorWrite(int, std::uint8_t, std::uint16_t, std::uint16_t,
                              std::span<const std::uint8_t>) override {
        return VORDAQ_ERR_NO_DEVICE;
    }
    std::uint32_t vendorRead(int, std::uint8_t, std::uint16_t, std::uint16_t,
                             std::span<std::uint8_t>, std::uint32_t& received) override {
        // Cleared even though the call fails, so a caller that looks at the count first sees no
        // bytes.
        received = 0;
        return VORDAQ_ERR_NO_DEVICE;
    }
    std::uint32_t setConfig(int, std::span<const std::uint8_t>) override {
        return VORDAQ_ERR_NO_DEVICE;
    }
    std::uint32_t queryCal(int) override { return VORDAQ_ERR_NO_DEVICE; }
    std::uint32_t setCal(int, const std::string&) override { return VORDAQ_ERR_NO_DEVICE; }

private:
    std::mutex lock_; // guards nothing: this table never changes
};

} // namespace

// The caller owns the result; library.cpp releases it and keeps it until the process ends.
std::unique_ptr<Backend> makeNullBackend() {
    return std::make_unique<NullBackend>();
}

} // namespace vordaq
