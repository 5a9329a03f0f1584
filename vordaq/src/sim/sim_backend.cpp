// The simulated backend: the board set of VORDAQ_SIM_BOARDS, re-read
// whenever the setting changes (as if boards were plugged in or out), and
// one firmware model per board.
#include "backend.h"
#include "board.h"
#include "board_set.h"
#include "vordaq/vordaq.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>

namespace vordaq {

namespace {

constexpr int Slots = sim::MaxBoards;

class SimBackend final : public Backend {
public:
    std::uint32_t deviceMask() override {
        const std::lock_guard lock(mutex_);
        refresh();
        std::uint32_t mask = 0;
        for (int i = 0; i < Slots; ++i) {
            if (boards_[static_cast<std::size_t>(i)]) {
                mask |= 1u << i;
            }
        }
        return mask;
    }

    std::uint32_t queryInfo(int slot, DeviceInfo& info) override {
        const auto b = board(slot);
        if (!b) {
            return VORDAQ_ERR_NO_DEVICE;
        }
        info.productId = b->entry().productId;
        info.name = b->entry().name;
        return VORDAQ_OK;
    }

    std::uint32_t vendorWrite(int slot, std::uint8_t request, std::uint16_t value,
                              std::uint16_t index, std::span<const std::uint8_t> data) override {
        const auto b = board(slot);
        return b ? b->vendorWrite(request, value, index, data) : VORDAQ_ERR_NO_DEVICE;
    }

    std::uint32_t vendorRead(int slot, std::uint8_t request, std::uint16_t value,
                             std::uint16_t index, std::span<std::uint8_t> buffer,
                             std::uint32_t& received) override {
        const auto b = board(slot);
        return b ? b->vendorRead(request, value, index, buffer, received) : VORDAQ_ERR_NO_DEVICE;
    }

    std::uint32_t setConfig(int slot, std::span<const std::uint8_t> block) override {
        const auto b = board(slot);
        return b ? b->setConfig(block.first<sim::ConfigLength>()) : VORDAQ_ERR_NO_DEVICE;
    }

    std::uint32_t queryCal(int slot) override {
        const auto b = board(slot);
        return b ? b->queryCal() : VORDAQ_ERR_NO_DEVICE;
    }

    std::uint32_t setCal(int slot, const std::string& source) override {
        const auto b = board(slot);
        return b ? b->setCal(source) : VORDAQ_ERR_NO_DEVICE;
    }

private:
    std::shared_ptr<sim::Board> board(int slot) {
        const std::lock_guard lock(mutex_);
        if (slot < 0 || slot >= Slots) {
            return nullptr;
        }
        return boards_[static_cast<std::size_t>(slot)];
    }

    // Caller holds mutex_.
    void refresh() {
        const char* value = std::getenv("VORDAQ_SIM_BOARDS");
        const std::optional<std::string> setting =
            value ? std::optional<std::string>(value) : std::nullopt;
        if (loaded_ && setting == setting_) {
            return;
        }
        loaded_ = true;
        setting_ = setting;
        boards_ = {};
        const sim::BoardSetResult set =
            setting ? sim::parseBoardSet(*setting) : sim::defaultBoardSet();
        if (!set.ok) {
            std::fprintf(stderr, "vordaq: VORDAQ_SIM_BOARDS: %s; no simulated boards\n",
                         set.error.c_str());
            return;
        }
        for (const sim::BoardEntry& entry : set.boards) {
            boards_[static_cast<std::size_t>(entry.index)] = std::make_shared<sim::Board>(entry);
        }
    }

    std::mutex mutex_;
    bool loaded_ = false;
    std::optional<std::string> setting_;
    std::array<std::shared_ptr<sim::Board>, Slots> boards_;
};

} // namespace

std::unique_ptr<Backend> makeSimBackend() {
    return std::make_unique<SimBackend>();
}

} // namespace vordaq
