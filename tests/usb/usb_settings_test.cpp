// The USB backend's settings and its libusb error table, without a bus.
#include "usb_errors.h"
#include "usb_settings.h"
#include "vordaq/vordaq.h"

#include <gtest/gtest.h>
#include <libusb.h>

#include <cstdlib>
#include <ostream>
#include <set>
#include <string>
#include <vector>

namespace {

using vordaq::usb::parseVendorIds;

struct VidCase {
    const char* text;
    std::vector<std::uint16_t> ids; // empty: the text is refused
};

void PrintTo(const VidCase& c, std::ostream* os) {
    *os << '"' << c.text << '"';
}

class VendorIds : public ::testing::TestWithParam<VidCase> {};

TEST_P(VendorIds, ParseStrictly) {
    const auto list = parseVendorIds(GetParam().text);
    EXPECT_EQ(list.ids, GetParam().ids) << '"' << GetParam().text << '"';
    // The error text is empty exactly when IDs come back, so callers can test either one. A list
    // with one bad item gives no IDs at all: "1234," yields an empty list and a message, not
    // 0x1234.
    EXPECT_EQ(list.error.empty(), !GetParam().ids.empty()) << list.error;
}

// The digits are hexadecimal with or without a 0x prefix, in either case, and spaces around an
// item are dropped. A repeated ID is kept once, so "1234,1234" gives one entry. A space inside an
// item, a sign, a fifth digit or an empty item refuses the whole text.
INSTANTIATE_TEST_SUITE_P(
    Texts, VendorIds,
    ::testing::Values(VidCase{"1234", {0x1234}}, VidCase{"0x1234,ABCD", {0x1234, 0xABCD}},
                      VidCase{" 1234 , 0XabCd ", {0x1234, 0xABCD}}, VidCase{"1", {0x0001}},
                      VidCase{"ffff", {0xFFFF}}, VidCase{"1234,1234", {0x1234}}, VidCase{"", {}},
                      VidCase{"   ", {}}, VidCase{"12345", {}}, VidCase{"12G4", {}},
                      VidCase{"1234,", {}}, VidCase{",1234", {}}, VidCase{"0x", {}},
                      VidCase{"-1", {}}, VidCase{"+12", {}}, VidCase{"12 34", {}},
                      VidCase{"1234;abcd", {}}));

TEST(VendorIds, ErrorNamesTheBadItem) {
    // The message quotes the item without its surrounding spaces, and neither of its valid
    // neighbours.
    EXPECT_EQ(parseVendorIds("1234, 12G4 ,abcd").error, "\"12G4\" is not a hexadecimal vendor ID");
}

struct TimeoutCase {
    const char* value; // nullptr: unset
    long expected;
};

void PrintTo(const TimeoutCase& c, std::ostream* os) {
    *os << (c.value ? c.value : "unset");
}

class Timeout : public ::testing::TestWithParam<TimeoutCase> {};

TEST_P(Timeout, IsNeverZeroOrUnlimited) {
    // The cases share the process environment when they run in one process, so the unset case has
    // to remove what an earlier case may have set.
    if (GetParam().value == nullptr) {
        unsetenv("VORDAQ_USB_TIMEOUT_MS");
    } else {
        setenv("VORDAQ_USB_TIMEOUT_MS", GetParam().value, 1);
    }
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(vordaq::usb::transferTimeout().count(), GetParam().expected);
    const std::string err = ::testing::internal::GetCapturedStderr();
    // A warning is due only when a set value was replaced by the default. An unset variable falls
    // back silently, and the text "5000" would reach the same number by being accepted. The null
    // test comes first because a std::string cannot be built from a null pointer.
    const bool fallback = GetParam().value != nullptr &&
                          GetParam().expected == vordaq::usb::DefaultTimeoutMs &&
                          std::string(GetParam().value) != "5000";
    EXPECT_EQ(err.find("VORDAQ_USB_TIMEOUT_MS") != std::string::npos, fallback) << err;
}

// Accepted values run from 1 to 600000 ms. Anything outside that, or with trailing characters such
// as "3s", gives 5000 and is not clamped to the nearest limit.
INSTANTIATE_TEST_SUITE_P(Values, Timeout,
                         ::testing::Values(TimeoutCase{nullptr, 5000}, TimeoutCase{"250", 250},
                                           TimeoutCase{"1", 1}, TimeoutCase{"600000", 600000},
                                           TimeoutCase{"0", 5000}, TimeoutCase{"-5", 5000},
                                           TimeoutCase{"600001", 5000}, TimeoutCase{"3s", 5000},
                                           TimeoutCase{"", 5000}));

TEST(ErrorTable, EveryLibusbErrorHasItsOwnNonZeroNumber) {
    const int codes[] = {
        LIBUSB_ERROR_IO,          LIBUSB_ERROR_INVALID_PARAM, LIBUSB_ERROR_ACCESS,
        LIBUSB_ERROR_NO_DEVICE,   LIBUSB_ERROR_NOT_FOUND,     LIBUSB_ERROR_BUSY,
        LIBUSB_ERROR_TIMEOUT,     LIBUSB_ERROR_OVERFLOW,      LIBUSB_ERROR_PIPE,
        LIBUSB_ERROR_INTERRUPTED, LIBUSB_ERROR_NO_MEM,        LIBUSB_ERROR_NOT_SUPPORTED,
        LIBUSB_ERROR_OTHER};
    std::set<std::uint32_t> numbers;
    for (const int code : codes) {
        const std::uint32_t n = vordaq::usb::resultFromLibusb(code);
        EXPECT_NE(n, VORDAQ_OK) << libusb_error_name(code);
        // insert() reports false for a number already in the set, which catches two libusb codes
        // mapped to the same result.
        EXPECT_TRUE(numbers.insert(n).second) << libusb_error_name(code) << " shares " << n;
    }
}

TEST(ErrorTable, TheCasesAUserMustTellApart) {
    using vordaq::usb::resultFromLibusb;
    EXPECT_EQ(resultFromLibusb(LIBUSB_ERROR_ACCESS), VORDAQ_ERR_ACCESS_DENIED);
    EXPECT_EQ(resultFromLibusb(LIBUSB_ERROR_BUSY), VORDAQ_ERR_BUSY);
    EXPECT_EQ(resultFromLibusb(LIBUSB_ERROR_NO_DEVICE), VORDAQ_ERR_DISCONNECTED);
    EXPECT_EQ(resultFromLibusb(LIBUSB_ERROR_TIMEOUT), VORDAQ_ERR_TIMEOUT);
    EXPECT_EQ(resultFromLibusb(LIBUSB_ERROR_PIPE), VORDAQ_ERR_REFUSED);
    // A code from a newer libusb, or garbage, is still an error.
    EXPECT_EQ(resultFromLibusb(-1234), VORDAQ_ERR_USB_OTHER);
    // libusb errors are negative, but a positive code must not pass for success either.
    EXPECT_EQ(resultFromLibusb(1), VORDAQ_ERR_USB_OTHER);
}

} // namespace
