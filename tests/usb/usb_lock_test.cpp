// Over emulated USB, with the library's code linked directly: a call on a
// board that is present never waits for the board table's lock.
#include "backend.h"
#include "c2_transfers.h"
#include "emulated_bus.h"
#include "vordaq/vordaq.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// With the lock held by the test, transfers, a name query and a
// configuration call on present boards all complete. A library that took
// the lock would leave them blocked; the test fails when they have not
// finished after a minute (then lets them go).
TEST(UsbBoardTable, CallsOnAPresentBoardTakeNoTableLock) {
    emulated::Bus bus({{"VORDAQ_USB_VID", "1234"}, {"VORDAQ_USB_TIMEOUT_MS", "5000"}});
    emulated::Board& a = bus.add({.port = "1", .address = 11, .fill = 1});
    emulated::Board& b = bus.add({.port = "2", .address = 12, .fill = 2});
    ASSERT_EQ(GetDevices(), 0b11u);

    std::unique_lock held(vordaq::testing::tableLock());
    std::promise<std::vector<std::uint32_t>> done;
    std::thread calls([&] {
        std::vector<std::uint32_t> results;
        std::array<std::uint8_t, 16> bytes{};
        std::uint32_t length = static_cast<std::uint32_t>(bytes.size());
        results.push_back(GenericVendorRead(0, c2::RequestC2, c2::R_STATUS.value,
                                            c2::R_STATUS.index, &length, bytes.data()));
        results.push_back(bytes[0]);
        results.push_back(
            GenericVendorWrite(1, c2::RequestC2, c2::W_ON.value, c2::W_ON.index, 0, nullptr));
        std::uint32_t pid = 0;
        results.push_back(QueryDeviceInfo(1, &pid, nullptr, nullptr, nullptr, nullptr));
        results.push_back(ADC_QueryCal(0));
        done.set_value(results);
    });
    std::future<std::vector<std::uint32_t>> finished = done.get_future();
    const bool completed = finished.wait_for(std::chrono::minutes(1)) == std::future_status::ready;
    held.unlock();
    calls.join();
    ASSERT_TRUE(completed) << "a call on a present board waited for the table's lock";
    EXPECT_EQ(finished.get(), (std::vector<std::uint32_t>{VORDAQ_OK, 1, VORDAQ_OK, VORDAQ_OK,
                                                          VORDAQ_ERR_NOT_SUPPORTED}));
    EXPECT_EQ(a.vendorTransfers().size(), 1u);
    EXPECT_EQ(b.vendorTransfers().size(), 1u);
}

} // namespace
