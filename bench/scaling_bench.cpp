// Thread scaling of the device library: each thread reads its own simulated
// board (R-AD through GenericVendorRead), against an anchor in which each
// thread runs the same firmware model directly, without the library. The
// speed-up from 1 to 8 threads of the first, divided by the anchor's, is how
// well the library lets boards run side by side.
#include "board.h"
#include "board_set.h"
#include "c2_transfers.h"
#include "vordaq/vordaq.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

constexpr int Boards = 8;

// Eight boards, 0 to 7, so that thread i reads board i.
std::string eightBoards() {
    std::string setting;
    for (int i = 0; i < Boards; ++i) {
        setting += (i ? ";" : "") + std::to_string(i) + ":8040:cal:Board " + std::to_string(i);
    }
    return setting;
}

void BM_LibraryReadOwnBoard(benchmark::State& state) {
    const auto index = static_cast<std::int32_t>(state.thread_index() % Boards);
    std::array<std::uint8_t, c2::R_AD.length> bytes{};
    for (auto _ : state) {
        std::uint32_t length = bytes.size();
        const std::uint32_t result = GenericVendorRead(index, c2::RequestC2, c2::R_AD.value,
                                                       c2::R_AD.index, &length, bytes.data());
        if (result != VORDAQ_OK) {
            state.SkipWithError("read failed");
            break;
        }
        benchmark::DoNotOptimize(bytes.data());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LibraryReadOwnBoard)->ThreadRange(1, 8)->UseRealTime();

// The anchor: the same work on the same thread layout, with no library in
// between (each thread owns a firmware model of its own).
void BM_AnchorReadOwnModel(benchmark::State& state) {
    vordaq::sim::BoardEntry entry;
    entry.index = state.thread_index() % Boards;
    entry.productId = 0x8040;
    entry.supportsCal = true;
    auto board = std::make_unique<vordaq::sim::Board>(entry);
    std::array<std::uint8_t, c2::R_AD.length> bytes{};
    for (auto _ : state) {
        std::uint32_t received = 0;
        const std::uint32_t result =
            board->vendorRead(c2::RequestC2, c2::R_AD.value, c2::R_AD.index, bytes, received);
        benchmark::DoNotOptimize(result);
        benchmark::DoNotOptimize(bytes.data());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AnchorReadOwnModel)->ThreadRange(1, 8)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    setenv("VORDAQ_BACKEND", "sim", 1);
    setenv("VORDAQ_SIM_BOARDS", eightBoards().c_str(), 1);
    if (GetDevices() != (1u << Boards) - 1) {
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
