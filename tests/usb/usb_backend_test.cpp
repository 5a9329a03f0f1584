// The library's USB backend against boards emulated at the usbfs level: the
// whole libusb code path, from enumeration to control transfers. Each test
// runs in a process of its own (libusb scans the bus once, at the library's
// first call), under umockdev-wrapper.
#include "c2_transfers.h"
#include "emulated_bus.h"
#include "libusb_watcher.h"
#include "vordaq/vordaq.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace {

using emulated::BoardModel;
using emulated::Reply;
using emulated::SetupPacket;

// The library's settings in a test: set before the emulated bus exists
// (its thread reads the environment), so a fixture names them when it is
// made and no test changes them. Transfers get a long time limit: only a
// transfer the board never answers should ever reach it, not one that a
// busy machine answers late.
struct Settings {
    const char* vendorIds = "1234";  // VORDAQ_USB_VID; nullptr: not set
    const char* timeoutMs = "20000"; // VORDAQ_USB_TIMEOUT_MS
};

emulated::Environment environmentOf(const Settings& s) {
    const auto value = [](const char* v) {
        return v ? std::optional<std::string>(v) : std::nullopt;
    };
    return {{"VORDAQ_USB_VID", value(s.vendorIds)}, {"VORDAQ_USB_TIMEOUT_MS", value(s.timeoutMs)}};
}

class Usb : public ::testing::Test {
protected:
    Usb() : Usb(Settings{}) {}
    explicit Usb(const Settings& settings) : bus(environmentOf(settings)) {}

    // A board on bus 1 at the next free port.
    emulated::Board& board(std::uint16_t productId = 0x8040, std::string product = "Bench board") {
        BoardModel s;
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

std::uint32_t readStatus(std::int32_t index = DeviceIndexOnly) {
    std::array<std::uint8_t, 16> bytes{};
    std::uint32_t length = bytes.size();
    return GenericVendorRead(index, c2::RequestC2, c2::R_STATUS.value, c2::R_STATUS.index, &length,
                             bytes.data());
}

// ---- enumeration ----

class TwoVendors : public Usb {
protected:
    TwoVendors() : Usb({.vendorIds = "1234, 0xABCD"}) {}
};

TEST_F(TwoVendors, BoardsAreTheListedVendorsInBusThenPortOrder) {
    // Addresses and sysfs names are chosen so that neither sorting by address
    // nor by name gives the order of bus number and port path.
    bus.add({.bus = 1, .port = "9", .address = 2, .vendorId = 0x1234, .productId = 0x8041});
    bus.add({.bus = 1, .port = "10", .address = 3, .vendorId = 0xABCD, .productId = 0x8042});
    bus.add({.bus = 1, .port = "1", .address = 4, .vendorId = 0x05E3, .productId = 0x0610});
    bus.add({.bus = 1, .port = "1.2", .address = 5, .vendorId = 0x1234, .productId = 0x8043});
    bus.add({.bus = 1, .port = "3", .address = 6, .vendorId = 0x1235, .productId = 0x8040});
    bus.add({.bus = 2, .port = "1", .address = 2, .vendorId = 0x1234, .productId = 0x8044});

    EXPECT_EQ(GetDevices(), 0x0Fu);
    EXPECT_EQ(productAt(0), 0x8043u); // bus 1, ports 1.2
    EXPECT_EQ(productAt(1), 0x8041u); // bus 1, port 9
    EXPECT_EQ(productAt(2), 0x8042u); // bus 1, port 10
    EXPECT_EQ(productAt(3), 0x8044u); // bus 2, port 1
    EXPECT_EQ(QueryDeviceInfo(4, nullptr, nullptr, nullptr, nullptr, nullptr),
              VORDAQ_ERR_NO_DEVICE);
}

TEST_F(Usb, AtMostEightBoards) {
    for (int i = 0; i < 9; ++i) {
        board(static_cast<std::uint16_t>(0x8040 + i));
    }
    EXPECT_EQ(GetDevices(), 0xFFu);
    EXPECT_EQ(productAt(7), 0x8047u);
    EXPECT_EQ(readStatus(DeviceIndexOnly), VORDAQ_ERR_SEVERAL_DEVICES);
}

class NoVendorSetting : public Usb {
protected:
    NoVendorSetting() : Usb({.vendorIds = nullptr}) {}
};

TEST_F(NoVendorSetting, NoBoardsWithoutAMarkAndAHint) {
    board(); // not marked
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(GetDevices(), 0u);
    EXPECT_EQ(readStatus(), VORDAQ_ERR_NO_ONLY_DEVICE);
    EXPECT_EQ(GetDevices(), 0u);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("install the udev rule, which marks them (as root or with sudo: "
                       "vordaq-udev-rule --install VID)"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("set VORDAQ_USB_VID"), std::string::npos) << err;
    EXPECT_EQ(err.find("vordaq:"), err.rfind("vordaq:")) << "reported twice: " << err;
}

struct DiscoveryCase {
    const char* name;
    const char* setting;                 // VORDAQ_USB_VID; nullptr: unset
    std::vector<std::uint32_t> products; // the boards found, index 0 first
};

void PrintTo(const DiscoveryCase& c, std::ostream* os) {
    *os << c.name;
}

class Discovery : public Usb, public ::testing::WithParamInterface<DiscoveryCase> {
protected:
    Discovery() : Usb({.vendorIds = GetParam().setting}) {}
};

// Without the setting the boards are the devices the udev rule marks; with
// it, the devices of its vendor IDs, marked or not.
TEST_P(Discovery, FindsTheMarkedBoardsOrTheSettingsVendors) {
    const DiscoveryCase& c = GetParam();
    bus.add({.port = "1", .address = 2, .vendorId = 0x1234, .productId = 0x8041});
    bus.add({.port = "2", .address = 3, .vendorId = 0x1111, .productId = 0x8042, .marked = true});
    bus.add({.port = "3", .address = 4, .vendorId = 0x1234, .productId = 0x8043, .marked = true});
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(GetDevices(), (1u << c.products.size()) - 1);
    for (std::size_t i = 0; i < c.products.size(); ++i) {
        EXPECT_EQ(productAt(static_cast<std::int32_t>(i)), c.products[i]) << "index " << i;
        EXPECT_EQ(readStatus(static_cast<std::int32_t>(i)), VORDAQ_OK) << "index " << i;
    }
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Settings, Discovery,
    ::testing::Values(DiscoveryCase{"MarkAlone", nullptr, {0x8042, 0x8043}},
                      DiscoveryCase{"BlankSettingIsTheMark", " ", {0x8042, 0x8043}},
                      DiscoveryCase{"SettingWinsOverTheMark", "1234", {0x8041, 0x8043}},
                      DiscoveryCase{"SettingAlone", "1111, 1234", {0x8041, 0x8042, 0x8043}}),
    [](const auto& test) { return std::string(test.param.name); });

class BadVendorSetting : public Usb {
protected:
    BadVendorSetting() : Usb({.vendorIds = "1234,12G4"}) {}
};

TEST_F(BadVendorSetting, IsReportedOnce) {
    board();
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(GetDevices(), 0u);
    EXPECT_EQ(GetDevices(), 0u);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("\"12G4\" is not a hexadecimal vendor ID"), std::string::npos) << err;
    EXPECT_EQ(err.find("vordaq:"), err.rfind("vordaq:")) << "reported twice: " << err;
}

class OnlyDevice : public Usb, public ::testing::WithParamInterface<int> {};

TEST_P(OnlyDevice, AddressesTheOneBoardOnly) {
    for (int i = 0; i < GetParam(); ++i) {
        board();
    }
    const std::uint32_t expected[] = {VORDAQ_ERR_NO_ONLY_DEVICE, VORDAQ_OK,
                                      VORDAQ_ERR_SEVERAL_DEVICES};
    std::uint32_t pid = 0;
    EXPECT_EQ(QueryDeviceInfo(DeviceIndexOnly, &pid, nullptr, nullptr, nullptr, nullptr),
              expected[GetParam()]);
    EXPECT_EQ(readStatus(DeviceIndexOnly), expected[GetParam()]);
}

INSTANTIATE_TEST_SUITE_P(Boards, OnlyDevice, ::testing::Values(0, 1, 2));

// ---- product ID and name ----

TEST_F(Usb, NameIsTheProductStringInFull) {
    board(0x8140, "Bench board");
    std::uint32_t pid = 0;
    std::uint32_t length = 256;
    char name[256];
    std::memset(name, 'x', sizeof name);
    ASSERT_EQ(QueryDeviceInfo(0, &pid, &length, name, nullptr, nullptr), VORDAQ_OK);
    EXPECT_EQ(pid, 0x8140u);
    EXPECT_EQ(length, 11u);
    EXPECT_STREQ(name, "Bench board");
}

TEST_F(Usb, NameIsCutToTheCapacity) {
    const std::string longName(120, 'N');
    board(0x8040, longName);
    char name[16];
    std::memset(name, 'x', sizeof name);
    std::uint32_t length = 10;
    ASSERT_EQ(QueryDeviceInfo(0, nullptr, &length, name, nullptr, nullptr), VORDAQ_OK);
    EXPECT_EQ(length, 10u);
    EXPECT_EQ(std::string(name, 10), std::string(10, 'N'));
    EXPECT_EQ(std::string(name + 10, 6), "xxxxxx") << "wrote past the capacity";

    length = 256;
    char whole[256];
    ASSERT_EQ(QueryDeviceInfo(0, nullptr, &length, whole, nullptr, nullptr), VORDAQ_OK);
    EXPECT_EQ(length, 120u);
    EXPECT_EQ(std::string(whole), longName);
}

TEST_F(Usb, NameIsAsciiOrEmpty) {
    board(0x8040, "Gr\xE9"
                  "ce"); // a Latin-1 letter outside ASCII
    board(0x8041, "");   // no product string at all
    char name[256];
    std::uint32_t length = sizeof name;
    ASSERT_EQ(QueryDeviceInfo(0, nullptr, &length, name, nullptr, nullptr), VORDAQ_OK);
    EXPECT_STREQ(name, "Gr?ce");
    length = sizeof name;
    ASSERT_EQ(QueryDeviceInfo(1, nullptr, &length, name, nullptr, nullptr), VORDAQ_OK);
    EXPECT_EQ(length, 0u);
    EXPECT_STREQ(name, "");
}

TEST_F(Usb, AnUnreadableNameLeavesTheBoardUsable) {
    bus.add({.productId = 0x8042, .product = "Bench board", .productStringStalls = true});
    std::uint32_t pid = 0;
    char name[256];
    std::memset(name, 'x', sizeof name);
    std::uint32_t length = sizeof name;
    ASSERT_EQ(QueryDeviceInfo(DeviceIndexOnly, &pid, &length, name, nullptr, nullptr), VORDAQ_OK);
    EXPECT_EQ(pid, 0x8042u);
    EXPECT_EQ(length, 0u);
    EXPECT_STREQ(name, "");
    EXPECT_EQ(readStatus(), VORDAQ_OK);
}

// A stall means the board has no readable name; a failure on the bus does
// not, so the next query reads the name again.
TEST_F(Usb, ANameLostOnTheBusIsReadAgainByTheNextQuery) {
    bus.add({.productId = 0x8042, .product = "Bench board", .productStringFailures = 1});
    char name[256];
    std::uint32_t length = sizeof name;
    ASSERT_EQ(QueryDeviceInfo(DeviceIndexOnly, nullptr, &length, name, nullptr, nullptr),
              VORDAQ_OK);
    EXPECT_EQ(length, 0u);
    length = sizeof name;
    ASSERT_EQ(QueryDeviceInfo(DeviceIndexOnly, nullptr, &length, name, nullptr, nullptr),
              VORDAQ_OK);
    EXPECT_EQ(std::string(name, length), "Bench board");
}

// ---- 0xC2 transfers ----

struct TransferCase {
    const char* name;
    c2::Transfer transfer;
    std::uint16_t index;            // the setup packet's index
    std::vector<std::uint8_t> data; // data stage, either direction
};

void PrintTo(const TransferCase& c, std::ostream* os) {
    *os << c.name;
}

class C2Transfers : public Usb, public ::testing::WithParamInterface<TransferCase> {};

std::vector<std::uint8_t> pattern(std::size_t n) {
    std::vector<std::uint8_t> bytes(n);
    for (std::size_t i = 0; i < n; ++i) {
        bytes[i] = static_cast<std::uint8_t>(0xA0 + 7 * i);
    }
    return bytes;
}

TEST_P(C2Transfers, GoOutWithTheirExactSetupAndData) {
    const TransferCase& c = GetParam();
    emulated::Board& b = board();
    const bool in = c.transfer.direction == c2::Direction::DeviceToHost;
    if (in) {
        b.script({.data = c.data});
    }
    std::vector<std::uint8_t> buffer(c.transfer.length, 0);
    std::uint32_t length = c.transfer.length;
    if (in) {
        ASSERT_EQ(GenericVendorRead(DeviceIndexOnly, c2::RequestC2, c.transfer.value, c.index,
                                    &length, buffer.data()),
                  VORDAQ_OK);
        EXPECT_EQ(length, c.transfer.length);
        EXPECT_EQ(buffer, c.data);
    } else {
        ASSERT_EQ(GenericVendorWrite(DeviceIndexOnly, c2::RequestC2, c.transfer.value, c.index,
                                     c.transfer.length, c.data.empty() ? nullptr : c.data.data()),
                  VORDAQ_OK);
    }
    const std::vector<SetupPacket> seen = b.vendorTransfers();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].requestType, in ? 0xC0 : 0x40);
    EXPECT_EQ(seen[0].request, 0xC2);
    EXPECT_EQ(seen[0].value, c.transfer.value);
    EXPECT_EQ(seen[0].index, c.index);
    EXPECT_EQ(seen[0].length, c.transfer.length);
    EXPECT_EQ(seen[0].data, in ? std::vector<std::uint8_t>{} : c.data);
}

INSTANTIATE_TEST_SUITE_P(
    Table, C2Transfers,
    ::testing::Values(TransferCase{"W_OFF", c2::W_OFF, c2::W_OFF.index, {}},
                      TransferCase{"W_ON", c2::W_ON, c2::W_ON.index, {}},
                      TransferCase{
                          "W_PHASE_742", c2::W_PHASE, c2::PhaseIndex(742), {c2::PhaseData(742)}},
                      TransferCase{"R_CAL", c2::R_CAL, c2::R_CAL.index, {0x00, 0x00, 0x01, 0x2C}},
                      TransferCase{"R_STATUS", c2::R_STATUS, c2::R_STATUS.index, pattern(16)},
                      TransferCase{"R_AD", c2::R_AD, c2::R_AD.index, pattern(32)}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(Usb, AShortReplyGivesTheBytesReceived) {
    emulated::Board& b = board();
    b.script({.data = {1, 2, 3}});
    std::array<std::uint8_t, 16> bytes{};
    std::uint32_t length = bytes.size();
    ASSERT_EQ(GenericVendorRead(0, 0xC2, 0, 0, &length, bytes.data()), VORDAQ_OK);
    EXPECT_EQ(length, 3u);
    EXPECT_EQ(bytes[2], 3);
    EXPECT_EQ(bytes[3], 0);
}

TEST_F(Usb, TheDeviceStaysOpenBetweenCalls) {
    emulated::Board& b = board();
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(readStatus(), VORDAQ_OK);
        EXPECT_EQ(GenericVendorWrite(0, 0xC2, 0, 1, 0, nullptr), VORDAQ_OK);
    }
    EXPECT_EQ(b.opens(), 1);
}

// ---- failures ----

struct FailureCase {
    const char* name;
    int status; // the urb's completion status
    std::uint32_t expected;
};

void PrintTo(const FailureCase& c, std::ostream* os) {
    *os << c.name;
}

class Failures : public Usb, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(Failures, HaveTheirOwnNumberInBothDirections) {
    emulated::Board& b = board();
    b.script({.status = GetParam().status});
    b.script({.status = GetParam().status});
    std::array<std::uint8_t, 4> bytes{};
    std::uint32_t length = bytes.size();
    EXPECT_EQ(GenericVendorRead(0, 0xC2, 0, 1, &length, bytes.data()), GetParam().expected);
    EXPECT_EQ(length, 0u);
    const std::uint8_t data = 5;
    EXPECT_EQ(GenericVendorWrite(0, 0xC2, 0, 2, 1, &data), GetParam().expected);
    // Each failure is reported as it is, never retried, and the board stays usable.
    EXPECT_EQ(b.vendorTransfers().size(), 2u);
    EXPECT_EQ(readStatus(), VORDAQ_OK);
}

INSTANTIATE_TEST_SUITE_P(Statuses, Failures,
                         ::testing::Values(FailureCase{"Stall", -EPIPE, VORDAQ_ERR_REFUSED},
                                           FailureCase{"Overflow", -EOVERFLOW, VORDAQ_ERR_OVERFLOW},
                                           FailureCase{"Protocol", -EPROTO, VORDAQ_ERR_USB_IO}),
                         [](const auto& test) { return std::string(test.param.name); });

class ShortTimeout : public Usb {
protected:
    ShortTimeout() : Usb({.timeoutMs = "1000"}) {}
};

TEST_F(ShortTimeout, ATransferThatNeverEndsTimesOutOnceWithoutRetry) {
    emulated::Board& b = board();
    b.script({.kind = Reply::Kind::Hang});
    std::array<std::uint8_t, 4> bytes{};
    std::uint32_t length = bytes.size();
    EXPECT_EQ(GenericVendorRead(0, 0xC2, 0, 1, &length, bytes.data()), VORDAQ_ERR_TIMEOUT);
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(b.vendorTransfers().size(), 1u);

    b.script({.kind = Reply::Kind::Hang});
    const std::uint8_t phase = 42;
    EXPECT_EQ(GenericVendorWrite(0, 0xC2, 0, 3, 1, &phase), VORDAQ_ERR_TIMEOUT);
    EXPECT_EQ(b.vendorTransfers().size(), 2u) << "a timed-out phase step was sent twice";
    EXPECT_EQ(readStatus(), VORDAQ_OK);
}

TEST_F(Usb, AnUnpluggedBoardIsReportedAndReopenedWhenBack) {
    emulated::Board& b = board();
    ASSERT_EQ(readStatus(), VORDAQ_OK);
    b.setUnplugged(true);
    EXPECT_EQ(readStatus(), VORDAQ_ERR_DISCONNECTED);
    b.setUnplugged(false);
    EXPECT_EQ(readStatus(), VORDAQ_OK);
    EXPECT_EQ(b.opens(), 2) << "the handle of the vanished device was not replaced";
}

TEST_F(Usb, ARemovedBoardLeavesTheListAndComesBack) {
    emulated::Board& b = board();
    ASSERT_EQ(readStatus(), VORDAQ_OK);
    bus.remove(b);
    ASSERT_TRUE(emulated::waitForMask(0));
    EXPECT_EQ(readStatus(), VORDAQ_ERR_NO_ONLY_DEVICE);
    EXPECT_EQ(readStatus(0), VORDAQ_ERR_DISCONNECTED);
    bus.readd(b);
    ASSERT_TRUE(emulated::waitForMask(1));
    EXPECT_EQ(readStatus(), VORDAQ_OK);
    EXPECT_EQ(productAt(0), 0x8040u);
}

TEST_F(Usb, WithoutAccessTheUserIsToldAboutTheUdevRule) {
    emulated::Board& b = bus.add({.productId = 0x8043}, false);
    bus.denyAccess(b);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(readStatus(), VORDAQ_ERR_ACCESS_DENIED);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("no permission to open the USB device at bus 001 address 002"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("(as root or with sudo: vordaq-udev-rule --install 1234; for ssh "
                       "sessions add --group plugdev and join that group)"),
              std::string::npos)
        << err;
    // The name needs the device open, so the query fails too; the hint is
    // not repeated.
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(QueryDeviceInfo(0, nullptr, nullptr, nullptr, nullptr, nullptr),
              VORDAQ_ERR_ACCESS_DENIED);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(b.vendorTransfers().empty());
}

// ---- indices through unplug and replug ----

// Boards at ports 1, 2, 3... of bus 1, product IDs 0x8040, 0x8041...; a
// board's index is its position here until the bus changes.
class Indices : public Usb {
protected:
    using Usb::Usb;
    emulated::Board& at(int port) {
        return bus.add({.port = std::to_string(port),
                        .address = 10 + port,
                        .productId = static_cast<std::uint16_t>(0x8040 + port - 1)});
    }
};

TEST_F(Indices, AnotherBoardsUnplugLeavesAnIndexAlone) {
    emulated::Board& a = at(1);
    emulated::Board& b = at(2);
    ASSERT_EQ(GetDevices(), 0b11u);
    bus.remove(a);
    ASSERT_TRUE(emulated::waitForMask(0b10));
    EXPECT_EQ(productAt(1), 0x8041u);
    EXPECT_EQ(readStatus(1), VORDAQ_OK);
    EXPECT_EQ(b.vendorTransfers().size(), 1u);
}

TEST_F(Indices, AnUnpluggedIndexNeverReachesAnotherBoard) {
    emulated::Board& a = at(1);
    emulated::Board& b = at(2);
    ASSERT_EQ(GetDevices(), 0b11u);
    ASSERT_EQ(readStatus(0), VORDAQ_OK);
    bus.remove(a);
    ASSERT_TRUE(emulated::waitForMask(0b10));
    EXPECT_EQ(readStatus(0), VORDAQ_ERR_DISCONNECTED);
    EXPECT_EQ(GenericVendorWrite(0, 0xC2, 0, 1, 0, nullptr), VORDAQ_ERR_DISCONNECTED);
    EXPECT_EQ(QueryDeviceInfo(0, nullptr, nullptr, nullptr, nullptr, nullptr),
              VORDAQ_ERR_DISCONNECTED);
    EXPECT_EQ(a.vendorTransfers().size(), 1u);
    EXPECT_TRUE(b.vendorTransfers().empty()) << "index 0 reached the board at index 1";
    // An index that never had a board is still just empty.
    EXPECT_EQ(readStatus(5), VORDAQ_ERR_NO_DEVICE);
    // The one board present is the one left.
    EXPECT_EQ(readStatus(DeviceIndexOnly), VORDAQ_OK);
    EXPECT_EQ(b.vendorTransfers().size(), 1u);
}

TEST_F(Indices, AReplugAtTheSamePortGivesTheSameIndexWithANewAddress) {
    emulated::Board& a = at(1);
    emulated::Board& b = at(2);
    ASSERT_EQ(GetDevices(), 0b11u);
    ASSERT_EQ(readStatus(0), VORDAQ_OK);
    bus.remove(a);
    ASSERT_TRUE(emulated::waitForMask(0b10));
    emulated::Board& back = bus.replug(a, 30);
    ASSERT_TRUE(emulated::waitForMask(0b11));
    EXPECT_EQ(productAt(0), 0x8040u);
    EXPECT_EQ(readStatus(0), VORDAQ_OK);
    EXPECT_EQ(back.vendorTransfers().size(), 1u);
    EXPECT_EQ(a.vendorTransfers().size(), 1u);
    EXPECT_TRUE(b.vendorTransfers().empty());
}

TEST_F(Indices, ANewPortTakesTheLowestIndexNeverGivenOut) {
    at(1);
    emulated::Board& b = at(2);
    at(3);
    ASSERT_EQ(GetDevices(), 0b111u);
    bus.remove(b);
    ASSERT_TRUE(emulated::waitForMask(0b101));
    emulated::Board& d = bus.plug({.port = "4", .address = 14, .productId = 0x8044});
    ASSERT_TRUE(emulated::waitForMask(0b1101));
    EXPECT_EQ(productAt(3), 0x8044u);
    // Index 1 waits for its board: a tool bound to it never reaches port 4.
    EXPECT_EQ(readStatus(1), VORDAQ_ERR_DISCONNECTED);
    EXPECT_TRUE(d.vendorTransfers().empty());
    emulated::Board& back = bus.replug(b, 20);
    ASSERT_TRUE(emulated::waitForMask(0b1111));
    EXPECT_EQ(productAt(0), 0x8040u);
    EXPECT_EQ(productAt(1), 0x8041u);
    EXPECT_EQ(productAt(2), 0x8042u);
    EXPECT_EQ(readStatus(1), VORDAQ_OK);
    EXPECT_EQ(back.vendorTransfers().size(), 1u);
    EXPECT_TRUE(d.vendorTransfers().empty());
}

TEST_F(Indices, OnlyWhenAllEightWereGivenOutDoesANewPortTakeAnIndexWhoseBoardIsAway) {
    std::vector<emulated::Board*> boards;
    for (int port = 1; port <= 8; ++port) {
        boards.push_back(&at(port));
    }
    ASSERT_EQ(GetDevices(), 0xFFu);
    bus.remove(*boards[2]);
    bus.remove(*boards[5]);
    ASSERT_TRUE(emulated::waitForMask(0xFFu & ~0b100100u));
    // The lowest index whose board is away.
    emulated::Board& n = bus.plug({.port = "9", .address = 30, .productId = 0x8140});
    ASSERT_TRUE(emulated::waitForMask(0xFFu & ~0b100000u));
    EXPECT_EQ(productAt(2), 0x8140u);
    EXPECT_EQ(readStatus(2), VORDAQ_OK);
    EXPECT_EQ(n.vendorTransfers().size(), 1u);
    // Index 5 still waits for the board of port 6, which comes back to it.
    EXPECT_EQ(readStatus(5), VORDAQ_ERR_DISCONNECTED);
    bus.replug(*boards[5], 40);
    ASSERT_TRUE(emulated::waitForMask(0xFFu));
    EXPECT_EQ(productAt(5), 0x8045u);
    EXPECT_EQ(productAt(2), 0x8140u);
}

// ---- the first call after the bus changed, with no GetDevices before it ----

// A call that still holds the connection to a board that left finds it gone,
// and the library scans. A board back at the same place gets the call
// repeated once; an index whose board is away, or that a board at another
// place took, answers 23 and reaches no board.
struct FirstCall {
    const char* name;
    std::function<std::uint32_t()> call; // on index 0
    bool transfer;                       // reaches the board as a vendor transfer
};

std::ostream& operator<<(std::ostream& out, const FirstCall& c) {
    return out << c.name;
}

const FirstCall FirstCalls[] = {
    {"Read", [] { return readStatus(0); }, true},
    {"Write", [] { return GenericVendorWrite(0, 0xC2, 0, 1, 0, nullptr); }, true},
    {"QueryDeviceInfo",
     [] {
         std::uint32_t pid = 0;
         char name[32] = {};
         std::uint32_t length = sizeof name;
         const std::uint32_t r = QueryDeviceInfo(0, &pid, &length, name, nullptr, nullptr);
         return r == VORDAQ_OK && pid != 0x8040u ? VORDAQ_ERR_INTERNAL : r;
     },
     false},
};

class AfterAReplug : public Indices, public ::testing::WithParamInterface<FirstCall> {};

TEST_P(AfterAReplug, AtTheSamePortTheFirstCallReachesTheBoard) {
    emulated::Board& a = at(1);
    emulated::Board& b = at(2);
    ASSERT_EQ(GetDevices(), 0b11u);
    ASSERT_EQ(readStatus(0), VORDAQ_OK); // the connection to board A is open
    const emulated::Watcher watcher;
    emulated::Board& back = bus.replug(a, 30);
    ASSERT_TRUE(watcher.waitUntil(back, true));
    EXPECT_EQ(GetParam().call(), VORDAQ_OK);
    EXPECT_EQ(back.vendorTransfers().size(), GetParam().transfer ? 1u : 0u);
    EXPECT_EQ(a.vendorTransfers().size(), 1u) << "the request went to the board that left";
    EXPECT_TRUE(b.vendorTransfers().empty());
    EXPECT_EQ(GetDevices(), 0b11u);
}

TEST_P(AfterAReplug, UnpluggedAndNotBackTheFirstCallAnswers23) {
    emulated::Board& a = at(1);
    emulated::Board& b = at(2);
    ASSERT_EQ(GetDevices(), 0b11u);
    ASSERT_EQ(readStatus(0), VORDAQ_OK);
    const emulated::Watcher watcher;
    bus.remove(a);
    ASSERT_TRUE(watcher.waitUntil(a, false));
    EXPECT_EQ(GetParam().call(), VORDAQ_ERR_DISCONNECTED);
    EXPECT_EQ(a.vendorTransfers().size(), 1u);
    EXPECT_TRUE(b.vendorTransfers().empty());
    EXPECT_EQ(GetDevices(), 0b10u);
}

// All eight indices given out, so a board at a new place takes the index
// whose board is away: a call made on that index with the old connection
// still answers 23 and does not reach the newcomer.
TEST_P(AfterAReplug, AtAnotherPortTheFirstCallAnswers23AndReachesNoBoard) {
    std::vector<emulated::Board*> boards;
    for (int port = 1; port <= 8; ++port) {
        boards.push_back(&at(port));
    }
    ASSERT_EQ(GetDevices(), 0xFFu);
    ASSERT_EQ(readStatus(0), VORDAQ_OK);
    const emulated::Watcher watcher;
    bus.remove(*boards[0]);
    emulated::Board& n = bus.plug({.port = "9", .address = 30, .productId = 0x8140});
    ASSERT_TRUE(watcher.waitUntil(n, true));
    EXPECT_EQ(GetParam().call(), VORDAQ_ERR_DISCONNECTED);
    EXPECT_TRUE(n.vendorTransfers().empty()) << "index 0 reached the board at another port";
    for (std::size_t i = 1; i < boards.size(); ++i) {
        EXPECT_TRUE(boards[i]->vendorTransfers().empty()) << "board " << i;
    }
    // From now on index 0 is the newcomer's, as GetDevices shows.
    EXPECT_EQ(GetDevices(), 0xFFu);
    EXPECT_EQ(productAt(0), 0x8140u);
}

// A script that retries a call on its board's index, and calls nothing else,
// gets the board back: the call that finds the index empty looks at the bus
// again. Nothing here calls GetDevices between the unplug and the success.
TEST_P(AfterAReplug, RetriedWithoutGetDevicesTheCallReachesTheBoardThatCameBack) {
    emulated::Board& a = at(1);
    emulated::Board& b = at(2);
    ASSERT_EQ(GetDevices(), 0b11u);
    ASSERT_EQ(readStatus(0), VORDAQ_OK);
    const emulated::Watcher watcher;
    bus.remove(a);
    ASSERT_TRUE(watcher.waitUntil(a, false));
    // The first call finds the board gone; the next ones find its index empty.
    for (int call = 0; call < 3; ++call) {
        EXPECT_EQ(GetParam().call(), VORDAQ_ERR_DISCONNECTED) << "call " << call;
    }
    emulated::Board& back = bus.replug(a, 30);
    ASSERT_TRUE(watcher.waitUntil(back, true));
    // The watcher has seen it, so the library's next look finds it; a few
    // tries, a moment apart, for a slow machine.
    std::uint32_t result = VORDAQ_ERR_DISCONNECTED;
    for (int attempt = 0; attempt < 50 && result != VORDAQ_OK; ++attempt) {
        if (attempt > 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        result = GetParam().call();
    }
    EXPECT_EQ(result, VORDAQ_OK);
    EXPECT_EQ(back.vendorTransfers().size(), GetParam().transfer ? 1u : 0u);
    EXPECT_TRUE(b.vendorTransfers().empty());
}

INSTANTIATE_TEST_SUITE_P(Calls, AfterAReplug, ::testing::ValuesIn(FirstCalls),
                         [](const auto& p) { return std::string(p.param.name); });

// ---- several boards at once ----

// A call on a thread of its own, for a transfer the board holds; joined at
// the latest when it goes out of scope.
class Background {
public:
    explicit Background(std::function<std::uint32_t()> call)
        : thread_([this, call = std::move(call)] { result_ = call(); }) {}
    ~Background() {
        if (thread_.joinable()) {
            thread_.join();
        }
    }
    Background(const Background&) = delete;
    Background& operator=(const Background&) = delete;

    std::uint32_t result() {
        thread_.join();
        return result_;
    }

private:
    std::uint32_t result_ = 0;
    std::thread thread_;
};

std::uint32_t readCal(std::int32_t index) {
    std::array<std::uint8_t, 4> bytes{};
    std::uint32_t length = bytes.size();
    return GenericVendorRead(index, c2::RequestC2, c2::R_CAL.value, c2::R_CAL.index, &length,
                             bytes.data());
}

// The default time limit is long enough that only a library which
// serialises the boards ever sees the held transfer time out.
class Concurrent : public Indices {};

TEST_F(Concurrent, AnotherBoardAndGetDevicesGoAheadWhileATransferIsHeld) {
    emulated::Board& a = at(1);
    emulated::Board& b = at(2);
    ASSERT_EQ(GetDevices(), 0b11u);
    a.script({.kind = Reply::Kind::Hold, .data = {0, 0, 1, 0x2C}});
    Background cal([] { return readCal(0); });
    ASSERT_TRUE(a.waitUntilHeld());
    // Board A's transfer is in flight until these have returned.
    EXPECT_EQ(GetDevices(), 0b11u);
    EXPECT_EQ(productAt(1), 0x8041u);
    EXPECT_EQ(readStatus(1), VORDAQ_OK);
    EXPECT_EQ(b.vendorTransfers().size(), 1u);
    a.release();
    EXPECT_EQ(cal.result(), VORDAQ_OK) << "board A's transfer timed out: the calls waited for it";
}

TEST_F(Concurrent, AnUnplugDuringATransferEndsThatCallWithItsError) {
    emulated::Board& a = at(1);
    emulated::Board& b = at(2);
    ASSERT_EQ(GetDevices(), 0b11u);
    a.script({.kind = Reply::Kind::Hold});
    Background cal([] { return readCal(0); });
    ASSERT_TRUE(a.waitUntilHeld());
    bus.remove(a);
    // The library drops board A from its list while A's transfer still runs.
    ASSERT_TRUE(emulated::waitForMask(0b10));
    EXPECT_EQ(readStatus(0), VORDAQ_ERR_DISCONNECTED);
    EXPECT_EQ(readStatus(1), VORDAQ_OK);
    // The kernel hands the transfer in flight back.
    a.release(-ESHUTDOWN);
    EXPECT_EQ(cal.result(), VORDAQ_ERR_DISCONNECTED);
    EXPECT_EQ(readStatus(0), VORDAQ_ERR_DISCONNECTED);
    EXPECT_EQ(b.vendorTransfers().size(), 1u);
    // Back at its port, the board answers at its index again.
    emulated::Board& back = bus.replug(a, 30);
    ASSERT_TRUE(emulated::waitForMask(0b11));
    EXPECT_EQ(readStatus(0), VORDAQ_OK);
    EXPECT_EQ(back.vendorTransfers().size(), 1u);
}

// ---- boards unplugged and plugged back while every index is read ----

// One reader per index and a thread polling GetDevices while the main thread
// removes the boards one after another and adds each back (same place, same
// address), 500 times (each board leaves and comes back 62 times; the
// emulation answers about a thousand transfers a second, which bounds the
// count). Each board answers a read with its own port number in every
// byte, so a read that reached any other board than the one its index names
// shows; every read either reaches its board or answers
// VORDAQ_ERR_DISCONNECTED. When the churn stops with every
// board plugged in, every index reaches its board again.
//
// umockdev's preload library mixes up its descriptors now and then when
// threads open and close device nodes at the same moment: a descriptor then
// fails as a plain file's ioctl does, or even reaches another node's
// emulation. So each cycle waits until the reader of the board it changed
// has made two more calls (the one that finds the old connection gone, and
// one on the board back at its place): the library opens and closes one
// device at a time here, while the other boards' transfers and GetDevices go
// on. A descriptor the emulation still loses (VORDAQ_ERR_USB_IO on every
// transfer until its board leaves) reaches no board and is counted apart; a
// real kernel has no such outcome.
TEST_F(Usb, UnderChurnEveryTransferReachesTheBoardItsIndexNames) {
    constexpr int Boards = 8;
    constexpr int Cycles = 500;
    std::vector<emulated::Board*> boards;
    for (int port = 1; port <= Boards; ++port) {
        boards.push_back(&bus.add({.port = std::to_string(port),
                                   .address = 10 + port,
                                   .fill = static_cast<std::uint8_t>(port)}));
    }
    ASSERT_EQ(GetDevices(), 0xFFu);

    struct Tally {
        std::uint64_t reached = 0;
        std::uint64_t disconnected = 0;
        std::uint64_t wrongBoard = 0;
        std::vector<std::string> wrongReplies; // the first few, as length:bytes
        std::uint64_t lostByTheEmulation = 0;
        std::vector<std::uint32_t> otherResults;
    };
    std::array<Tally, Boards> tallies;
    std::array<std::atomic<std::uint64_t>, Boards> calls{};
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < Boards; ++i) {
        threads.emplace_back([&, i] {
            Tally& t = tallies[static_cast<std::size_t>(i)];
            while (!stop.load()) {
                std::array<std::uint8_t, 16> bytes{};
                std::uint32_t length = bytes.size();
                const std::uint32_t r =
                    GenericVendorRead(i, c2::RequestC2, c2::R_STATUS.value, c2::R_STATUS.index,
                                      &length, bytes.data());
                if (r == VORDAQ_OK) {
                    const bool own = length == bytes.size() &&
                                     std::all_of(bytes.begin(), bytes.end(),
                                                 [&](std::uint8_t b) { return b == i + 1; });
                    ++(own ? t.reached : t.wrongBoard);
                    if (!own && t.wrongReplies.size() < 5) {
                        std::string reply = std::to_string(length) + ":";
                        for (std::uint32_t k = 0; k < length && k < bytes.size(); ++k) {
                            reply += std::to_string(bytes[k]) + " ";
                        }
                        t.wrongReplies.push_back(reply);
                    }
                } else if (r == VORDAQ_ERR_DISCONNECTED) {
                    ++t.disconnected;
                } else if (r == VORDAQ_ERR_USB_IO) {
                    ++t.lostByTheEmulation;
                } else if (t.otherResults.size() < 10) {
                    t.otherResults.push_back(r);
                }
                ++calls[static_cast<std::size_t>(i)];
            }
        });
    }
    std::uint32_t strayBits = 0;
    threads.emplace_back([&] {
        while (!stop.load()) {
            strayBits |= GetDevices() & ~0xFFu;
        }
    });
    // Each change is seen by the library before the next is made (the
    // emulated kernel's event queue is short), without a sleep.
    const auto seen = [](std::uint32_t bit, bool present) {
        const auto deadline = std::chrono::steady_clock::now() + emulated::Patience;
        while (((GetDevices() & bit) != 0) != present) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            std::this_thread::yield();
        }
        return true;
    };
    int cycle = 0;
    for (; cycle < Cycles; ++cycle) {
        const int i = cycle % Boards;
        emulated::Board& b = *boards[static_cast<std::size_t>(i)];
        bus.remove(b);
        if (!seen(1u << i, false)) {
            break;
        }
        bus.readd(b);
        if (!seen(1u << i, true)) {
            break;
        }
        const std::uint64_t before = calls[static_cast<std::size_t>(i)].load();
        const auto deadline = std::chrono::steady_clock::now() + emulated::Patience;
        while (calls[static_cast<std::size_t>(i)].load() < before + 2 &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::yield();
        }
        if (calls[static_cast<std::size_t>(i)].load() < before + 2) {
            break;
        }
    }
    stop = true;
    for (std::thread& t : threads) {
        t.join();
    }
    ASSERT_EQ(cycle, Cycles) << "the library did not see a change of the bus, or a reader stalled";

    EXPECT_EQ(strayBits, 0u);
    for (int i = 0; i < Boards; ++i) {
        const Tally& t = tallies[static_cast<std::size_t>(i)];
        EXPECT_EQ(t.wrongBoard, 0u)
            << "index " << i
            << " reached another board: " << ::testing::PrintToString(t.wrongReplies);
        EXPECT_EQ(t.otherResults, std::vector<std::uint32_t>{}) << "index " << i;
        std::printf("index %d: %llu reads reached the board, %llu disconnected, %llu lost by the "
                    "emulation\n",
                    i, static_cast<unsigned long long>(t.reached),
                    static_cast<unsigned long long>(t.disconnected),
                    static_cast<unsigned long long>(t.lostByTheEmulation));
    }
    // One more cycle of each board with no other thread running replaces
    // every connection, a descriptor the emulation lost included.
    for (int i = 0; i < Boards; ++i) {
        bus.remove(*boards[static_cast<std::size_t>(i)]);
        ASSERT_TRUE(seen(1u << i, false));
        bus.readd(*boards[static_cast<std::size_t>(i)]);
        ASSERT_TRUE(seen(1u << i, true));
    }
    for (int i = 0; i < Boards; ++i) {
        std::array<std::uint8_t, 16> bytes{};
        std::uint32_t length = bytes.size();
        // A call that still holds the connection to the board that left
        // repeats its request on the board back at its place.
        const std::uint32_t r = GenericVendorRead(i, c2::RequestC2, c2::R_STATUS.value,
                                                  c2::R_STATUS.index, &length, bytes.data());
        ASSERT_EQ(r, VORDAQ_OK) << "index " << i;
        EXPECT_EQ(bytes[0], i + 1) << "index " << i;
    }
}

// ---- configuration and calibration ----

TEST_F(Usb, ConfigurationAndCalibrationAreNotSupported) {
    emulated::Board& b = board();
    std::array<std::uint8_t, 21> block{};
    std::uint32_t length = block.size();
    EXPECT_EQ(ADC_SetConfig(0, block.data(), &length), VORDAQ_ERR_NOT_SUPPORTED);
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(ADC_QueryCal(0), VORDAQ_ERR_NOT_SUPPORTED);
    EXPECT_EQ(ADC_SetCal(0, ":AUTO:"), VORDAQ_ERR_NOT_SUPPORTED);
    EXPECT_TRUE(b.vendorTransfers().empty());
}

} // namespace
