// The library's warnings about its settings, given a hostile value: the
// value shows with its control bytes escaped and is cut short, so a warning
// is one line that cannot drive the terminal and cannot flood a log.
#include "env_setting.h"
#include "settings.h"
#include "usb_settings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>

namespace {

// Sets the terminal's title, clears the screen, rings the bell, then goes
// on for 120 KB.
std::string hostileValue() {
    return "\x1b]0;owned\x07\x1b[2J\r\x7f" + std::string(120 * 1024, 'A');
}

// Checks a warning printed for hostileValue().
void expectTame(const std::string& out) {
    ASSERT_FALSE(out.empty()) << "no warning";
    EXPECT_EQ(out.find('\n'), out.size() - 1) << "not one line";
    for (const char c : out.substr(0, out.size() - 1)) {
        const auto byte = static_cast<unsigned char>(c);
        ASSERT_TRUE(byte >= 0x20 && byte != 0x7F) << "raw control byte " << int(byte);
    }
    EXPECT_NE(out.find("\\x1b]0;owned\\x07\\x1b[2J\\x0d\\x7f"), std::string::npos) << out;
    EXPECT_NE(out.find("AAA..."), std::string::npos) << "not cut short";
    EXPECT_LT(out.size(), 600u);
}

struct Warning {
    const char* name;
    const char* variable;
    std::function<void()> read; // reads the setting, which warns
    const char* tail;           // what the line ends with
};

void PrintTo(const Warning& w, std::ostream* os) {
    *os << w.name;
}

class HostileSetting : public ::testing::TestWithParam<Warning> {};

TEST_P(HostileSetting, IsEchoedEscapedAndCut) {
    const Warning& w = GetParam();
    ASSERT_EQ(setenv(w.variable, hostileValue().c_str(), 1), 0);
    ::testing::internal::CaptureStderr();
    w.read();
    const std::string out = ::testing::internal::GetCapturedStderr();
    unsetenv(w.variable);
    expectTame(out);
    EXPECT_EQ(out.rfind(std::string("vordaq: ") + w.variable + "=\"", 0), 0u) << out;
    EXPECT_TRUE(out.ends_with(std::string(w.tail) + "\n")) << out;
}

INSTANTIATE_TEST_SUITE_P(
    Library, HostileSetting,
    ::testing::Values(
        Warning{"Milliseconds", "VORDAQ_SIM_CAL_MS",
                [] { (void)vordaq::sim::frequencyCalDuration(); },
                "...\" is not valid; using 2500 ms"},
        Warning{"CalibrationFault", "VORDAQ_SIM_CAL_FAULT",
                [] { (void)vordaq::sim::frequencyCalFault(); },
                "...\" is not valid; using no fault"},
        Warning{"UsbTimeout", "VORDAQ_USB_TIMEOUT_MS", [] { (void)vordaq::usb::transferTimeout(); },
                "...\" is not valid; using 5000 ms"},
        // Both the setting and the item it stumbles on are echoed.
        Warning{"UsbVendorIds", "VORDAQ_USB_VID", [] { (void)vordaq::usb::vendorIds(); },
                "...\" is not a hexadecimal vendor ID); no USB boards are looked for"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(Warnings, PlainValuesAreShownAsTheyAre) {
    ::testing::internal::CaptureStderr();
    vordaq::warnOnce("VORDAQ_TEST_PLAIN", "12 ms, Größe", "0 ms");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "vordaq: VORDAQ_TEST_PLAIN=\"12 ms, Größe\" is not valid; using 0 ms\n");
}

} // namespace
