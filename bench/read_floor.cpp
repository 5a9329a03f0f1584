// The floor for `vordaq read`: N R-AD snapshots through GenericVendorRead in
// a plain loop that only reads, with nothing formatted or written.
//   read_floor N
#include "c2_transfers.h"
#include "vordaq/vordaq.h"

#include <array>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s N\n", argv[0]);
        return 2;
    }
    const unsigned long n = std::strtoul(argv[1], nullptr, 10);
    std::array<std::uint8_t, c2::R_AD.length> bytes{};
    unsigned sum = 0;
    for (unsigned long i = 0; i < n; ++i) {
        std::uint32_t length = bytes.size();
        if (GenericVendorRead(DeviceIndexOnly, c2::RequestC2, c2::R_AD.value, c2::R_AD.index,
                              &length, bytes.data()) != 0) {
            return 1;
        }
        sum += bytes[0];
    }
    return sum == 0xFFFFFFFFu ? 3 : 0; // keeps the reads from being optimised away
}
