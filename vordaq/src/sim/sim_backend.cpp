// The simulated backend: the board set of VORDAQ_SIM_BOARDS, built afresh
// whenever the setting changes (as if boards were plugged in or out), and
// one firmware model per board. With VORDAQ_SIM_STATE naming a file, the
// boards keep their state there (state_file.h), from process to process;
// without it, in this process only.
//
// The settings are read by a scan only. A call on a board checks, with a few
// loads and no lock, whether the environment may have changed them since
// (EnvironmentWatch); only then does it scan before it goes on.
#include "backend.h"
#include "board.h"
#include "board_set.h"
#include "board_table.h"
#include "env_setting.h"
#include "state_file.h"
#include "vordaq/vordaq.h"

#include <cstdio>
#include <optional>
#include <string>

namespace vordaq {

namespace {

static_assert(sim::MaxBoards == Slots);

class SimBackend final : public Backend {
public:
    std::uint32_t scan() override {
        if (!table_.published() || setting_.mayHaveChanged() || stateSetting_.mayHaveChanged()) {
            rescan();
        }
        return table_.present();
    }

    std::uint32_t present() override { return scan(); }

    std::mutex& tableLock() override { return table_.lock(); }

    std::uint32_t queryInfo(int slot, DeviceInfo& info) override {
        const auto b = table_.at(slot);
        if (!b) {
            return VORDAQ_ERR_NO_DEVICE;
        }
        info.productId = b->entry().productId;
        info.name = b->entry().name;
        return VORDAQ_OK;
    }

    std::uint32_t vendorWrite(int slot, std::uint8_t request, std::uint16_t value,
                              std::uint16_t index, std::span<const std::uint8_t> data) override {
        const auto b = table_.at(slot);
        return b ? b->vendorWrite(request, value, index, data) : VORDAQ_ERR_NO_DEVICE;
    }

    std::uint32_t vendorRead(int slot, std::uint8_t request, std::uint16_t value,
                             std::uint16_t index, std::span<std::uint8_t> buffer,
                             std::uint32_t& received) override {
        const auto b = table_.at(slot);
        return b ? b->vendorRead(request, value, index, buffer, received) : VORDAQ_ERR_NO_DEVICE;
    }

    std::uint32_t setConfig(int slot, std::span<const std::uint8_t> block) override {
        const auto b = table_.at(slot);
        return b ? b->setConfig(block.first<sim::ConfigLength>()) : VORDAQ_ERR_NO_DEVICE;
    }

    std::uint32_t queryCal(int slot) override {
        const auto b = table_.at(slot);
        return b ? b->queryCal() : VORDAQ_ERR_NO_DEVICE;
    }

    std::uint32_t setCal(int slot, const std::string& source) override {
        const auto b = table_.at(slot);
        return b ? b->setCal(source) : VORDAQ_ERR_NO_DEVICE;
    }

private:
    // Reads the settings and, when a value changed, publishes boards fresh
    // from power-up (or as the state file holds them); a board keeps its
    // state while the values stay the same.
    void rescan() {
        const std::lock_guard lock(table_.lock());
        if (table_.published() && !setting_.mayHaveChanged() && !stateSetting_.mayHaveChanged()) {
            return; // another call scanned meanwhile
        }
        std::optional<std::string> value = setting_.read();
        std::optional<std::string> statePath = stateSetting_.read();
        if (statePath && statePath->empty()) {
            statePath.reset();
        }
        if (!table_.published() || value != value_ || statePath != statePath_) {
            value_ = std::move(value);
            statePath_ = std::move(statePath);
            publish();
        }
        setting_.done();
        stateSetting_.done();
    }

    // Boards fresh from power-up for the setting's value. Caller holds the lock.
    void publish() {
        BoardTable<sim::Board>::Contents next;
        const sim::BoardSetResult set =
            value_ ? sim::parseBoardSet(*value_) : sim::defaultBoardSet();
        if (!set.ok) {
            std::fprintf(stderr, "vordaq: VORDAQ_SIM_BOARDS: %s; no simulated boards\n",
                         set.error.c_str());
        } else {
            // One file for all the boards: each index has its own state in it.
            const auto stateFile =
                statePath_ ? std::make_shared<sim::StateFile>(*statePath_) : nullptr;
            for (const sim::BoardEntry& entry : set.boards) {
                next.boards[static_cast<std::size_t>(entry.index)] =
                    std::make_shared<sim::Board>(entry, stateFile);
            }
        }
        table_.publish(std::move(next));
    }

    BoardTable<sim::Board> table_;
    EnvironmentWatch setting_{"VORDAQ_SIM_BOARDS"};
    EnvironmentWatch stateSetting_{"VORDAQ_SIM_STATE"};
    // The settings' values at the last scan (an empty state path counts as
    // unset); guarded by the lock.
    std::optional<std::string> value_;
    std::optional<std::string> statePath_;
};

} // namespace

std::unique_ptr<Backend> makeSimBackend() {
    return std::make_unique<SimBackend>();
}

} // namespace vordaq
