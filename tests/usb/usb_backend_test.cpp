// The library's USB backend against boards emulated at the usbfs level: the
// whole libusb code path, from enumeration to control transfers. Each test
// runs in a process of its own (libusb scans the bus once, at the library's
// first call), under umockdev-wrapper.
#include "c2_transfers.h"
#include "emulated_bus.h"
#include "vordaq/vordaq.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using emulated::BoardSpec;
using emulated::Reply;
using emulated::Setup;

constexpr std::uint16_t Vendor = 0x1234;

class Usb : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("VORDAQ_USB_VID", "1234", 1);
        setenv("VORDAQ_USB_TIMEOUT_MS", "300", 1);
    }

    emulated::Board& board(std::uint16_t productId = 0x8040, std::string product = "Bench board") {
        BoardSpec s;
        s.port = std::to_string(next_);
        s.address = 1 + next_++;
        s.productId = productId;
        s.product = std::move(product);
        return bus.add(s);
    }

    emulated::Bus bus;
    int next_ = 1;
};

std::uint32_t productAt(std::int32_t index) {
    std::uint32_t pid = 0;
    EXPECT_EQ(QueryDeviceInfo(index, &pid, nullptr, nullptr, nullptr, nullptr), VORDAQ_OK);
    return pid;
}

TEST_F(Usb, OneBoardIsFoundAndAnswers) {
    board();
    EXPECT_EQ(GetDevices(), 1u);
    EXPECT_EQ(productAt(DeviceIndexOnly), 0x8040u);
    std::uint32_t length = 16;
    std::uint8_t status[16];
    EXPECT_EQ(GenericVendorRead(DeviceIndexOnly, 0xC2, 0, 0, &length, status), VORDAQ_OK);
    EXPECT_EQ(length, 16u);
}

} // namespace
