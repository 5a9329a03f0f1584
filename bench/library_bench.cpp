// The device library's C interface on the simulated board.
#include "c2_transfers.h"
#include "vordaq/vordaq.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cstdlib>

namespace {

// R-AD: the A/D snapshot, 32 bytes, through GenericVendorRead.
void BM_ReadAD(benchmark::State& state) {
    std::array<std::uint8_t, c2::R_AD.length> bytes{};
    for (auto _ : state) {
        std::uint32_t length = bytes.size();
        const std::uint32_t result = GenericVendorRead(
            DeviceIndexOnly, c2::RequestC2, c2::R_AD.value, c2::R_AD.index, &length, bytes.data());
        benchmark::DoNotOptimize(result);
        benchmark::DoNotOptimize(bytes.data());
    }
}
BENCHMARK(BM_ReadAD);

} // namespace

int main(int argc, char** argv) {
    setenv("VORDAQ_BACKEND", "sim", 1);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
