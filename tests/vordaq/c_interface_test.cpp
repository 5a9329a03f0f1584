// The device library at its C interface, against the simulated board.
#include "vordaq/vordaq.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Drives the device library through its C functions and checks the result codes, the returned
// lengths and the state that the simulated board reports. The fixture gives a test freshly powered
// boards by changing environment settings, and small helpers wrap the vendor transfers. A typical
// test sends a command and then reads the 16 status bytes or the 16 channel counts to see what
// took effect. The fixture does not set VORDAQ_BACKEND, and the default is USB, so the simulated
// backend has to be chosen in the environment that starts these tests. The backend tests at the
// end need a process of their own because the choice is read at the first call.
constexpr std::uint8_t C2 = 0xC2;

// Sets VORDAQ_SIM_BOARDS so that the next call sees boards fresh from power-up:
// the library rebuilds its boards whenever the setting changes.
void freshBoards(const char* setting) {
    // The detour through another setting, seen by the library in GetDevices, makes the next
    // setting count as a change. Without it, a test asking for the same boards as the test before
    // would inherit their enable, phase, counters and calibration.
    setenv("VORDAQ_SIM_BOARDS", "", 1);
    (void)GetDevices();
    // A null pointer removes the variable, which is not the same as an empty value: unset gives
    // one default board, empty gives none.
    if (setting == nullptr) {
        unsetenv("VORDAQ_SIM_BOARDS");
    } else {
        setenv("VORDAQ_SIM_BOARDS", setting, 1);
    }
}

class Library : public ::testing::Test {
protected:
    // Runs before the test body, so a test that needs other boards calls freshBoards again and one
    // that needs a longer blocking time overrides the variable afterwards.
    void SetUp() override {
        // Short blocking times keep the suite quick.
        setenv("VORDAQ_SIM_CAL_MS", "50", 1);
        setenv("VORDAQ_SIM_AUTOCAL_MS", "50", 1);
        freshBoards("0:8040:cal:Bench board");
    }
    // The fault setting has to go, or the next test's frequency calibration would fail too. The
    // two blocking times may stay because SetUp writes them again.
    void TearDown() override {
        unsetenv("VORDAQ_SIM_BOARDS");
        unsetenv("VORDAQ_SIM_CAL_FAULT");
    }
};

// Reads the status block. Value 0 and index 0 also address the channel snapshot, so the length of
// 16 is what selects the status. Bytes the tests rely on: 0 is the enable, 1 and 2 the phase, 10
// the count of refused transfers, 12 the calibration in force (0 none, 1 automatic, 2 file), 13
// the averaging code and 14 the board's index. A failed read is recorded as a test failure and
// yields zeros.
std::array<std::uint8_t, 16> status(std::int32_t index = DeviceIndexOnly) {
    std::array<std::uint8_t, 16> bytes{};
    std::uint32_t length = 16;
    EXPECT_EQ(GenericVendorRead(index, C2, 0, 0, &length, bytes.data()), VORDAQ_OK);
    EXPECT_EQ(length, 16u);
    return bytes;
}

// Reads one count per channel; the length of 32 tells this apart from a status read. The board
// counts these reads in status bytes 7 and 8, so an extra call changes what a later status shows.
std::array<std::uint16_t, 16> snapshot(std::int32_t index = DeviceIndexOnly) {
    std::array<std::uint8_t, 32> bytes{};
    std::uint32_t length = 32;
    EXPECT_EQ(GenericVendorRead(index, C2, 0, 0, &length, bytes.data()), VORDAQ_OK);
    EXPECT_EQ(length, 32u);
    std::array<std::uint16_t, 16> counts{};
    for (std::size_t i = 0; i < 16; ++i) {
        // The low byte comes first, and the shift binds tighter than the OR: bytes 0x00, 0x80 give
        // 0x8000, which is 32768, the count for 0 V.
        counts[i] = static_cast<std::uint16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
    }
    return counts;
}

// Runs a frequency calibration and returns its four bytes: whether PYX_ELM was on before, whether
// it timed out, and the divisor with its high byte first. The call blocks for VORDAQ_SIM_CAL_MS
// and changes the board: a successful run leaves PYX_ELM on, a timed-out one leaves it off.
std::array<std::uint8_t, 4> frequencyCalibration() {
    std::array<std::uint8_t, 4> bytes{};
    std::uint32_t length = 4;
    EXPECT_EQ(GenericVendorRead(DeviceIndexOnly, C2, 0, 1, &length, bytes.data()), VORDAQ_OK);
    EXPECT_EQ(length, 4u);
    return bytes;
}

// The presence of data decides the command. Without data, index 0 switches off and 1 switches on;
// with one byte, the index is the hundreds of the phase and the byte the rest, so write(5, {37})
// sets phase 537. Empty data goes out as a null pointer with length 0, which the library accepts.
std::uint32_t write(std::uint16_t index, std::vector<std::uint8_t> data = {}) {
    return GenericVendorWrite(DeviceIndexOnly, C2, 0, index,
                              static_cast<std::uint32_t>(data.size()),
                              data.empty() ? nullptr : data.data());
}

// Sixteen range codes, one per channel, where 3 selects +-5 V, then the averaging code at offset
// 17, where 5 gives 32 samples. Tests copy this block and change a byte to probe the limits.
const std::array<std::uint8_t, 21> ToolConfig{3, 3, 3, 3, 3, 3,    3, 3,    3, 3, 3,
                                              3, 3, 3, 3, 3, 0x00, 5, 0xF0, 0, 0};

// Returns the result instead of asserting success, so that tests of refused blocks can use it too
// while the length is still checked on both outcomes.
std::uint32_t setConfig(const std::array<std::uint8_t, 21>& block) {
    std::uint32_t length = 21;
    const std::uint32_t result = ADC_SetConfig(DeviceIndexOnly, block.data(), &length);
    // The length reports the bytes taken: all 21, or none when refused.
    EXPECT_EQ(length, result == VORDAQ_OK ? 21u : 0u) << "result " << result;
    return result;
}

// The documented uncalibrated error of channel ch, applied to an ideal count.
double uncalibrated(int ch, double ideal) {
    // Gain and offset errors both grow with the distance from channel 7, which has none. For
    // channel 1 and an ideal 49152, the gain is 0.985 and the offset -120: 32768 + 0.985 * 16384 -
    // 120 = 48786.24.
    return 32768 + (1 + 0.0025 * (ch - 7)) * (ideal - 32768) + 20.0 * (ch - 7);
}

// Noise is at most 16 counts either side.
#define EXPECT_COUNT_NEAR(count, expected) EXPECT_NEAR(static_cast<double>(count), (expected), 16.5)

// ---- board set, enumeration, device index ----

TEST_F(Library, UnsetSettingGivesOneCompatibleBoardAtIndex0) {
    freshBoards(nullptr);
    EXPECT_EQ(GetDevices(), 1u);
    std::uint32_t pid = 0;
    EXPECT_EQ(QueryDeviceInfo(DeviceIndexOnly, &pid, nullptr, nullptr, nullptr, nullptr),
              VORDAQ_OK);
    EXPECT_EQ(pid, 0x8040u);
    EXPECT_EQ(ADC_QueryCal(0), VORDAQ_OK);
}

// A board setting and the mask GetDevices must return for it, with bit n set when a board has
// index n.
struct MaskCase {
    const char* setting;
    std::uint32_t mask;
};

// GoogleTest finds this overload through the parameter's namespace. Without it a failing case
// would be shown as the raw bytes of the struct.
void PrintTo(const MaskCase& c, std::ostream* os) {
    *os << '"' << c.setting << '"';
}

class BoardSetMask : public Library, public ::testing::WithParamInterface<MaskCase> {};

TEST_P(BoardSetMask, BitsFollowTheIndices) {
    freshBoards(GetParam().setting);
    EXPECT_EQ(GetDevices(), GetParam().mask);
}

// Indices 0 and 2 give 1 + 4 = 0x05. The last case lists index 3 before 1 and still gives 8 + 2 =
// 0x0A, so the order of entries does not matter, nor do colons inside a name.
INSTANTIATE_TEST_SUITE_P(Settings, BoardSetMask,
                         ::testing::Values(MaskCase{"", 0}, MaskCase{"7:1:nocal:", 0x80},
                                           MaskCase{"0:8040:cal:A;2:8045:nocal:B", 0x05},
                                           MaskCase{"3:8140:cal:x:y:z;1:ffff:cal:", 0x0A}));

class MalformedBoardSet : public Library, public ::testing::WithParamInterface<const char*> {};

// The capture starts before the setting changes, because the warning is written when GetDevices
// parses the new value. The result for DeviceIndexOnly must then be the one for an empty board
// set, not a separate parse error.
TEST_P(MalformedBoardSet, IsReportedAndShowsNoBoards) {
    ::testing::internal::CaptureStderr();
    freshBoards(GetParam());
    const std::uint32_t mask = GetDevices();
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(mask, 0u);
    EXPECT_NE(err.find("VORDAQ_SIM_BOARDS"), std::string::npos) << err;
    EXPECT_EQ(QueryDeviceInfo(DeviceIndexOnly, nullptr, nullptr, nullptr, nullptr, nullptr),
              VORDAQ_ERR_NO_ONLY_DEVICE);
}

// Covers an index that is not a plain digit from 0 to 7, a missing name field, a PID that is
// empty, not hexadecimal or longer than four digits, an unknown calibration word, a repeated
// index, and an empty entry after a semicolon. One bad entry discards the good ones beside it, as
// the repeated index and the trailing semicolon show.
INSTANTIATE_TEST_SUITE_P(Settings, MalformedBoardSet,
                         ::testing::Values("x:8040:cal:A", "8:8040:cal:A", "-1:8040:cal:A",
                                           "00:8040:cal:A", "0:8040:cal", "0:zz:cal:A",
                                           "0:12345:cal:A", "0::cal:A", "0:8040:yes:A",
                                           "0:8040:cal:A;0:8041:cal:B", "0:8040:cal:A;", ";",
                                           "garbage"));

// Clears the screen, turns the text red, rings the bell, then goes on for
// 120 KB (with no ';', which would end a board entry). A warning must show it
// with its control bytes escaped, cut short, on one line.
const std::string Hostile = "\x1b[2J\x1b[31mred\x07" + std::string(120 * 1024, 'A');

void expectTameWarning(const std::string& err) {
    // Must come first: on an empty string find returns npos and size() - 1 wraps round to the same
    // value, so the one-line check below would pass with no warning at all.
    ASSERT_FALSE(err.empty());
    // The first newline being the last character proves that there is exactly one and that it ends
    // the text.
    EXPECT_EQ(err.find('\n'), err.size() - 1) << "not one line";
    EXPECT_EQ(err.find('\x1b'), std::string::npos) << "a raw escape byte";
    EXPECT_EQ(err.find('\x07'), std::string::npos) << "a raw bell";
    // The doubled backslashes look for the visible text \x1b and \x07, so control bytes that were
    // merely dropped would fail here.
    EXPECT_NE(err.find("\\x1b[2J\\x1b[31mred\\x07"), std::string::npos) << err;
    EXPECT_NE(err.find("AAA..."), std::string::npos) << "not cut short";
    EXPECT_LT(err.size(), 600u);
}

TEST_F(Library, AHostileBoardEntryIsReportedEscapedAndCut) {
    ::testing::internal::CaptureStderr();
    // The temporary string lives until the end of this full expression, and setenv copies its
    // value, so the pointer need not outlast the call.
    freshBoards(("0:8040:cal:A;" + Hostile).c_str());
    EXPECT_EQ(GetDevices(), 0u);
    const std::string err = ::testing::internal::GetCapturedStderr();
    expectTameWarning(err);
    // Entries are numbered from 1, so the hostile text after the valid first entry is entry 2.
    EXPECT_NE(err.find("entry 2 \""), std::string::npos) << err;
    EXPECT_NE(err.find("...\": expected INDEX:PID:CAL:NAME"), std::string::npos) << err;
}

// A board setting and the one result that every call made through DeviceIndexOnly must give for
// it.
struct OnlyCase {
    const char* setting;
    std::uint32_t result;
};

void PrintTo(const OnlyCase& c, std::ostream* os) {
    *os << '"' << c.setting << '"';
}

class OnlyDevice : public Library, public ::testing::WithParamInterface<OnlyCase> {};

// Tries a query, a transfer and two calibration calls, because each of these entry points has to
// resolve DeviceIndexOnly in the same way.
TEST_P(OnlyDevice, ReachesTheBoardOnlyWhenExactlyOneIsPresent) {
    freshBoards(GetParam().setting);
    std::uint32_t pid = 0;
    std::uint8_t bytes[16];
    std::uint32_t length = 16;
    EXPECT_EQ(QueryDeviceInfo(DeviceIndexOnly, &pid, nullptr, nullptr, nullptr, nullptr),
              GetParam().result);
    EXPECT_EQ(GenericVendorRead(DeviceIndexOnly, C2, 0, 0, &length, bytes), GetParam().result);
    EXPECT_EQ(ADC_QueryCal(DeviceIndexOnly), GetParam().result);
    EXPECT_EQ(ADC_SetCal(DeviceIndexOnly, ":NONE:"), GetParam().result);
}

// The single board sits at index 5, so an implementation that simply mapped DeviceIndexOnly to
// index 0 would fail.
INSTANTIATE_TEST_SUITE_P(Counts, OnlyDevice,
                         ::testing::Values(OnlyCase{"", VORDAQ_ERR_NO_ONLY_DEVICE},
                                           OnlyCase{"5:8041:cal:One", VORDAQ_OK},
                                           OnlyCase{"0:8040:cal:A;1:8041:cal:B",
                                                    VORDAQ_ERR_SEVERAL_DEVICES}));

TEST_F(Library, OnlyDeviceAddressesTheBoardAtItsIndex) {
    freshBoards("5:8143:cal:Five");
    ASSERT_EQ(write(1), VORDAQ_OK); // W-ON through -3
    EXPECT_EQ(status(5)[0], 1);     // seen at index 5
    EXPECT_EQ(status(5)[14], 5);
}

TEST_F(Library, IndexWithoutABoardIsNoDevice) {
    freshBoards("2:8040:cal:A;4:8041:cal:B");
    // The list takes in the gaps between the boards, 8 as the first index past the board range, 31
    // and 32 at the edge of a 32-bit mask, and negative values. It leaves out -3, which is
    // DeviceIndexOnly and would report several devices instead.
    for (const std::int32_t index : {0, 1, 3, 7, 8, 31, 32, -1, -2, -4, INT32_MIN}) {
        std::uint32_t pid = 0;
        EXPECT_EQ(QueryDeviceInfo(index, &pid, nullptr, nullptr, nullptr, nullptr),
                  VORDAQ_ERR_NO_DEVICE)
            << index;
        EXPECT_EQ(GenericVendorWrite(index, C2, 0, 1, 0, nullptr), VORDAQ_ERR_NO_DEVICE) << index;
    }
    std::uint32_t pid = 0;
    // A board that is present still answers after the failed calls, so the loop above did not pass
    // merely because no board was there.
    EXPECT_EQ(QueryDeviceInfo(4, &pid, nullptr, nullptr, nullptr, nullptr), VORDAQ_OK);
    EXPECT_EQ(pid, 0x8041u);
}

TEST_F(Library, BoardsAreIndependent) {
    freshBoards("0:8040:cal:A;1:8041:cal:B");
    ASSERT_EQ(GenericVendorWrite(1, C2, 0, 1, 0, nullptr), VORDAQ_OK);
    EXPECT_EQ(status(0)[0], 0);
    EXPECT_EQ(status(1)[0], 1);
}

// ---- QueryDeviceInfo ----

TEST_F(Library, NameKeepsColonsAndMayBeEmpty) {
    // The name is everything after the third colon, so its own colons and spaces belong to it, and
    // the second board shows that nothing after that colon is valid.
    freshBoards("0:8040:cal:a:b: c;1:8041:cal:");
    char name[256];
    std::uint32_t length = sizeof name;
    ASSERT_EQ(QueryDeviceInfo(0, nullptr, &length, name, nullptr, nullptr), VORDAQ_OK);
    // The returned length leaves out the terminator: "a:b: c" gives 6, and the zero byte follows
    // at name[6] because the buffer has room.
    EXPECT_EQ(std::string(name, length), "a:b: c");
    EXPECT_EQ(name[length], '\0');
    length = sizeof name;
    ASSERT_EQ(QueryDeviceInfo(1, nullptr, &length, name, nullptr, nullptr), VORDAQ_OK);
    EXPECT_EQ(length, 0u);
}

TEST_F(Library, NameNeverExceedsTheCapacity) {
    freshBoards("0:8040:cal:abcdef");
    // The name has 6 characters: 0, 1 and 5 cut it, 6 holds it without a terminator, and 7 leaves
    // room for one.
    for (const std::uint32_t capacity : {0u, 1u, 5u, 6u, 7u}) {
        std::array<char, 16> name;
        name.fill('#');
        std::uint32_t length = capacity;
        ASSERT_EQ(QueryDeviceInfo(0, nullptr, &length, name.data(), nullptr, nullptr), VORDAQ_OK);
        EXPECT_EQ(length, std::min(capacity, 6u));
        EXPECT_EQ(std::string(name.data(), length), std::string("abcdef").substr(0, length));
        // Checks from the capacity on, not from the returned length, since a terminator inside the
        // capacity is allowed. With capacity 6, name[6] must still be '#', so no terminator may be
        // squeezed in past the end.
        for (std::size_t i = capacity; i < name.size(); ++i) {
            EXPECT_EQ(name[i], '#') << "byte " << i << " written past capacity " << capacity;
        }
    }
}

TEST_F(Library, QueryDeviceInfoPointers) {
    std::uint32_t length = 4;
    // The length alone reports how much would fit; nothing else needed.
    EXPECT_EQ(QueryDeviceInfo(0, nullptr, &length, nullptr, nullptr, nullptr), VORDAQ_OK);
    // The board's name, "Bench board", has 11 characters, so a capacity of 4 stays the limit.
    EXPECT_EQ(length, 4u);
    EXPECT_EQ(QueryDeviceInfo(0, nullptr, nullptr, nullptr, nullptr, nullptr), VORDAQ_OK);
    char name[8];
    // A name buffer without a length is refused, because its capacity would be unknown.
    EXPECT_EQ(QueryDeviceInfo(0, nullptr, nullptr, name, nullptr, nullptr),
              VORDAQ_ERR_NULL_POINTER);
}

TEST_F(Library, AFailedQueryReportsNoNameBytes) {
    freshBoards("0:8040:cal:abcdef");
    char name[8] = "#######";
    std::uint32_t length = sizeof name;
    EXPECT_EQ(QueryDeviceInfo(5, nullptr, &length, name, nullptr, nullptr), VORDAQ_ERR_NO_DEVICE);
    // The length must not keep its old value of 8, or a caller ignoring the result would take the
    // untouched buffer for a name.
    EXPECT_EQ(length, 0u);
    EXPECT_STREQ(name, "#######");
}

// ---- request 0xC2 ----

struct Transfer {
    const char* name;
    // Selects GenericVendorRead when true and GenericVendorWrite when false; the fields below are
    // passed on unchanged.
    bool read;
    std::uint8_t request;
    std::uint16_t value;
    std::uint16_t index;
    std::vector<std::uint8_t> data; // write: the data; read: its size is the length wanted
    std::uint32_t result;
};

void PrintTo(const Transfer& t, std::ostream* os) {
    *os << t.name;
}

class Transfers : public Library, public ::testing::WithParamInterface<Transfer> {};

TEST_P(Transfers, AreAcceptedExactlyAsTheTableSays) {
    const Transfer& t = GetParam();
    // Taken as a baseline so that the test can check the change in the refused count. The status
    // read is itself an accepted transfer and does not disturb it.
    const std::uint8_t refusedBefore = status()[10];
    // The parameter is const and shared, while a read fills its buffer, so the test works on a
    // copy.
    std::vector<std::uint8_t> data = t.data;
    std::uint32_t result = 0;
    if (t.read) {
        std::uint32_t length = static_cast<std::uint32_t>(data.size());
        // A read of length 0 passes a null buffer. That case expects a refusal by the board, not a
        // null pointer error, so the library must object to a null buffer only when bytes are
        // wanted.
        result = GenericVendorRead(DeviceIndexOnly, t.request, t.value, t.index, &length,
                                   data.empty() ? nullptr : data.data());
        EXPECT_EQ(length, result == VORDAQ_OK ? data.size() : 0u);
    } else {
        result = GenericVendorWrite(DeviceIndexOnly, t.request, t.value, t.index,
                                    static_cast<std::uint32_t>(data.size()),
                                    data.empty() ? nullptr : data.data());
    }
    EXPECT_EQ(result, t.result);
    // The board must count a refusal exactly once and must not count an accepted transfer, which
    // also shows that the refused request reached the board.
    EXPECT_EQ(status()[10], refusedBefore + (t.result == VORDAQ_ERR_REFUSED ? 1 : 0));
}

const std::vector<std::uint8_t> Bytes(std::size_t n) {
    // The parentheses matter: braces would make a vector holding the single value n instead of n
    // zero bytes.
    return std::vector<std::uint8_t>(n);
}

// Accepted transfers come first, then variations that change the request, value, index, length or
// data. W_OFF and W_PHASE_0 differ only in the one data byte. Phase index 9 with data 99 is the
// top phase, 999, so index 10 and data 100 are the first values beyond each limit.
INSTANTIATE_TEST_SUITE_P(
    C2, Transfers,
    ::testing::Values(Transfer{"W_OFF", false, C2, 0, 0, {}, VORDAQ_OK},
                      Transfer{"W_ON", false, C2, 0, 1, {}, VORDAQ_OK},
                      Transfer{"W_PHASE_0", false, C2, 0, 0, {0}, VORDAQ_OK},
                      Transfer{"W_PHASE_999", false, C2, 0, 9, {99}, VORDAQ_OK},
                      Transfer{"R_CAL", true, C2, 0, 1, Bytes(4), VORDAQ_OK},
                      Transfer{"R_STATUS", true, C2, 0, 0, Bytes(16), VORDAQ_OK},
                      Transfer{"R_AD", true, C2, 0, 0, Bytes(32), VORDAQ_OK},
                      Transfer{"OtherRequestWrite", false, 0xC1, 0, 1, {}, VORDAQ_ERR_REFUSED},
                      Transfer{"OtherRequestRead", true, 0xC3, 0, 0, Bytes(32), VORDAQ_ERR_REFUSED},
                      Transfer{"WriteValue1", false, C2, 1, 0, {}, VORDAQ_ERR_REFUSED},
                      Transfer{"WriteIndex2NoData", false, C2, 0, 2, {}, VORDAQ_ERR_REFUSED},
                      Transfer{"PhaseIndex10", false, C2, 0, 10, {0}, VORDAQ_ERR_REFUSED},
                      Transfer{"PhaseData100", false, C2, 0, 0, {100}, VORDAQ_ERR_REFUSED},
                      Transfer{"PhaseTwoBytes", false, C2, 0, 0, {1, 2}, VORDAQ_ERR_REFUSED},
                      Transfer{"PhaseValue1", false, C2, 1, 0, {1}, VORDAQ_ERR_REFUSED},
                      Transfer{"ReadValue1", true, C2, 1, 0, Bytes(16), VORDAQ_ERR_REFUSED},
                      Transfer{"ReadIndex2", true, C2, 0, 2, Bytes(16), VORDAQ_ERR_REFUSED},
                      Transfer{"CalLength3", true, C2, 0, 1, Bytes(3), VORDAQ_ERR_REFUSED},
                      Transfer{"CalLength16", true, C2, 0, 1, Bytes(16), VORDAQ_ERR_REFUSED},
                      Transfer{"StatusLength4", true, C2, 0, 0, Bytes(4), VORDAQ_ERR_REFUSED},
                      Transfer{"ReadLength17", true, C2, 0, 0, Bytes(17), VORDAQ_ERR_REFUSED},
                      Transfer{"AdLength31", true, C2, 0, 0, Bytes(31), VORDAQ_ERR_REFUSED},
                      Transfer{"ReadLength0", true, C2, 0, 0, {}, VORDAQ_ERR_REFUSED},
                      Transfer{"WriteOffWithData", false, C2, 0, 0, {0, 0}, VORDAQ_ERR_REFUSED},
                      // 4096 bytes is the largest transfer the library passes on: the board
                      // then refuses the unknown length itself.
                      Transfer{"WriteLength4096", false, C2, 0, 0, Bytes(4096), VORDAQ_ERR_REFUSED},
                      Transfer{"ReadLength4096", true, C2, 0, 0, Bytes(4096), VORDAQ_ERR_REFUSED}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(Library, ArgumentErrorsAreDistinctAndNeverCrash) {
    std::uint8_t buffer[16];
    std::uint32_t length = 16;
    EXPECT_EQ(GenericVendorRead(0, C2, 0, 0, nullptr, buffer), VORDAQ_ERR_NULL_POINTER);
    // This call starts with length 16 and has to clear it; the write after it gets its length by
    // value and cannot touch the variable.
    EXPECT_EQ(GenericVendorRead(0, C2, 0, 0, &length, nullptr), VORDAQ_ERR_NULL_POINTER);
    EXPECT_EQ(GenericVendorWrite(0, C2, 0, 0, 1, nullptr), VORDAQ_ERR_NULL_POINTER);
    EXPECT_EQ(length, 0u) << "a failed read must report 0 bytes received";
    // One more than the largest transfer. The buffer has just 16 bytes, so the library must refuse
    // on the length before it touches the data.
    length = 4097;
    EXPECT_EQ(GenericVendorRead(0, C2, 0, 0, &length, buffer), VORDAQ_ERR_BAD_ARGUMENT);
    EXPECT_EQ(length, 0u) << "a failed read must report 0 bytes received";
    EXPECT_EQ(GenericVendorWrite(0, C2, 0, 0, 4097, buffer), VORDAQ_ERR_BAD_ARGUMENT);
    length = 21;
    EXPECT_EQ(ADC_SetConfig(0, nullptr, &length), VORDAQ_ERR_NULL_POINTER);
    EXPECT_EQ(length, 0u) << "a failed ADC_SetConfig took no bytes";
    EXPECT_EQ(ADC_SetConfig(0, ToolConfig.data(), nullptr), VORDAQ_ERR_NULL_POINTER);
    EXPECT_EQ(ADC_SetCal(0, nullptr), VORDAQ_ERR_NULL_POINTER);
}

TEST_F(Library, StatusFollowsEnableAndPhase) {
    auto s = status();
    EXPECT_EQ(s[0], 0); // off at power-up
    EXPECT_EQ(s[15], 0x12);
    ASSERT_EQ(write(1), VORDAQ_OK);
    EXPECT_EQ(status()[0], 1);
    // Sets phase 537, which the status shows as 5 and 37.
    ASSERT_EQ(write(5, {37}), VORDAQ_OK);
    s = status();
    EXPECT_EQ(s[1], 5);
    EXPECT_EQ(s[2], 37);
    EXPECT_EQ(s[0], 1); // the phase leaves the enable alone
    ASSERT_EQ(write(0), VORDAQ_OK);
    EXPECT_EQ(status()[0], 0);
    // A refused phase keeps the phase in force.
    EXPECT_EQ(write(3, {100}), VORDAQ_ERR_REFUSED);
    // Had the refused write been taken in part, this byte would read 3.
    EXPECT_EQ(status()[1], 5);
}

TEST_F(Library, FrequencyCalibrationReportsAndLeavesPyxElmEnabled) {
    const auto first = frequencyCalibration();
    EXPECT_EQ(first[0], 0); // was off
    EXPECT_EQ(first[1], 0); // no time-out
    // The high byte comes first here, unlike in the snapshot counts: 1 and 44 give 256 + 44 = 300,
    // the centre of the accepted range.
    const int divisor = first[2] << 8 | first[3];
    EXPECT_GE(divisor, 299);
    EXPECT_LE(divisor, 301);
    auto s = status();
    EXPECT_EQ(s[0], 1);
    // Status byte 3 is 1 after a completed calibration and 2 after a timed-out one. Bytes 4 and 5
    // repeat the divisor and byte 6 counts the calibrations.
    EXPECT_EQ(s[3], 1);
    EXPECT_EQ(s[4], first[2]);
    EXPECT_EQ(s[5], first[3]);
    EXPECT_EQ(s[6], 1);
    // Nothing switched PYX_ELM on in between, so the 1 comes from the first calibration having
    // left it enabled.
    EXPECT_EQ(frequencyCalibration()[0], 1); // was on
    EXPECT_EQ(status()[6], 2);
}

TEST_F(Library, FrequencyCalibrationBlocksForTheSetTime) {
    // The boards already exist by now, so this passes only if the library reads the setting when
    // the calibration runs. The next SetUp restores the short time.
    setenv("VORDAQ_SIM_CAL_MS", "300", 1);
    const auto start = std::chrono::steady_clock::now();
    frequencyCalibration();
    // There is no upper bound, so a busy machine cannot make the test fail.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
}

TEST_F(Library, FrequencyCalibrationFaults) {
    setenv("VORDAQ_SIM_CAL_FAULT", "timeout", 1);
    // PYX_ELM is switched on first so that the 0 read after the time-out proves the calibration
    // turned it off.
    ASSERT_EQ(write(1), VORDAQ_OK);
    auto r = frequencyCalibration();
    EXPECT_EQ(r[0], 1);
    EXPECT_EQ(r[1], 1);
    EXPECT_EQ(status()[0], 0); // a timed-out calibration leaves PYX_ELM off
    EXPECT_EQ(status()[3], 2);
    // The fault changes without fresh boards, so it too is read at each calibration. This one
    // claims success but returns 0x02FF, or 767, far from the normal 299 to 301.
    setenv("VORDAQ_SIM_CAL_FAULT", "bug", 1);
    r = frequencyCalibration();
    EXPECT_EQ(r[1], 0);
    EXPECT_EQ(r[2], 0x02);
    EXPECT_EQ(r[3], 0xFF);
}

// ---- A/D, configuration, calibration ----

TEST_F(Library, SnapshotShowsTheBoardErrorUntilCalibrated) {
    // Power-up: +-10 V on every channel, single samples, uncalibrated.
    auto c = snapshot();
    // An ideal count is 32768 + volts / range * 32768. The channels carry 0 V, 2.5 V and -4 V, so
    // at +-10 V channel 1 is ideally 40960 and channel 2 is 19660.8.
    EXPECT_COUNT_NEAR(c[0], uncalibrated(0, 32768));
    EXPECT_COUNT_NEAR(c[1], uncalibrated(1, 32768 + 2.5 / 10 * 32768));
    EXPECT_COUNT_NEAR(c[2], uncalibrated(2, 32768 - 4.0 / 10 * 32768));

    ASSERT_EQ(setConfig(ToolConfig), VORDAQ_OK); // +-5 V, 32 samples averaged
    c = snapshot();
    // Halving the range doubles the distance from 32768: channel 1 is now ideally 49152 and
    // channel 2 is 6553.6, still with the board's error on top.
    EXPECT_COUNT_NEAR(c[1], uncalibrated(1, 32768 + 2.5 / 5 * 32768));
    EXPECT_COUNT_NEAR(c[2], uncalibrated(2, 32768 - 4.0 / 5 * 32768));

    ASSERT_EQ(ADC_SetCal(DeviceIndexOnly, ":AUTO:"), VORDAQ_OK);
    c = snapshot();
    // With the automatic calibration in force the ideal counts appear directly, without the gain
    // and offset error.
    EXPECT_COUNT_NEAR(c[0], 32768);
    EXPECT_COUNT_NEAR(c[1], 49152);
    EXPECT_COUNT_NEAR(c[2], 6553.6);
    EXPECT_EQ(status()[12], 1);

    ASSERT_EQ(ADC_SetCal(DeviceIndexOnly, ":NONE:"), VORDAQ_OK);
    // The error must return in full, which shows that the calibration was kept apart from the
    // configuration and could be removed without resetting the board.
    EXPECT_COUNT_NEAR(snapshot()[1], uncalibrated(1, 49152));
    EXPECT_EQ(status()[12], 0);
}

TEST_F(Library, ConsecutiveSnapshotsDifferAndAreCounted) {
    const auto a = snapshot();
    const auto b = snapshot();
    // The noise and the moving sine channels make two snapshots differ, so a library handing back
    // the same stored block would be caught.
    EXPECT_NE(a, b);
    const auto s = status();
    // Status bytes 7 and 8 hold the count with the low byte first. The boards are fresh, so it is
    // exactly 2.
    EXPECT_EQ(s[7] | s[8] << 8, 2);
}

TEST_F(Library, SineChannelsStayWithinTheirEnvelope) {
    ASSERT_EQ(setConfig(ToolConfig), VORDAQ_OK);
    ASSERT_EQ(ADC_SetCal(DeviceIndexOnly, ":AUTO:"), VORDAQ_OK);
    for (int round = 0; round < 5; ++round) {
        const auto c = snapshot();
        for (int ch = 3; ch < 16; ++ch) {
            // Turns the count back into volts on the +-5 V range set above; a count of 49152 gives
            // 2.5 V.
            const double volts = 5.0 * (c[static_cast<std::size_t>(ch)] - 32768) / 32768;
            const double offset = 0.3 * (ch - 9);
            const double amplitude = 1.0 + 0.1 * (ch - 3);
            // Channel 3 swings 1.0 V about -1.8 V and channel 15 swings 2.2 V about 1.8 V,
            // reaching 4.0 V, so the signals stay inside the range. The 0.003 V margin covers the
            // noise: 16 counts are about 0.0024 V.
            EXPECT_LE(std::abs(volts - offset), amplitude + 0.003) << "channel " << ch;
        }
    }
}

TEST_F(Library, ConfigurationLengthMustBe21) {
    // The array has 21 bytes whatever the length says, so the library must refuse 22 and 4096
    // before reading the block.
    for (const std::uint32_t wrong : {0u, 20u, 22u, 4096u}) {
        std::uint32_t length = wrong;
        EXPECT_EQ(ADC_SetConfig(DeviceIndexOnly, ToolConfig.data(), &length),
                  VORDAQ_ERR_CONFIG_LENGTH);
        EXPECT_EQ(length, 0u) << "took bytes of a block of " << wrong;
    }
    std::uint32_t length = 21;
    EXPECT_EQ(ADC_SetConfig(DeviceIndexOnly, ToolConfig.data(), &length), VORDAQ_OK);
    EXPECT_EQ(length, 21u);
    const auto s = status();
    // Still 1 after four refusals and one success, so refused blocks leave no trace in this byte.
    EXPECT_EQ(s[11], 1);
    EXPECT_EQ(s[13], 5);
}

// One changed byte of the configuration block: its offset, its new value and the result expected
// from ADC_SetConfig.
struct ConfigByte {
    const char* name;
    std::size_t offset;
    std::uint8_t value;
    std::uint32_t result;
};

void PrintTo(const ConfigByte& c, std::ostream* os) {
    *os << c.name;
}

class ConfigurationBytes : public Library, public ::testing::WithParamInterface<ConfigByte> {};

// One byte of the tool's block changed: an accepted block is in force, a
// refused one changes nothing.
TEST_P(ConfigurationBytes, AreCheckedAgainstTheirRange) {
    const ConfigByte& c = GetParam();
    auto block = ToolConfig;
    block[c.offset] = c.value;
    EXPECT_EQ(setConfig(block), c.result);
    const auto s = status();
    if (c.result == VORDAQ_OK) {
        // This byte is needed beside the averaging code: in the Averaging0 case byte 13 is 0, the
        // same as at power-up, and could not show that the block was taken.
        EXPECT_EQ(s[11], 1);
        EXPECT_EQ(s[13], block[17]);
    } else {
        EXPECT_EQ(s[11], 0);
        EXPECT_EQ(s[13], 0); // the power-up averaging stays
    }
}

// Pairs values at the limits: range code 4 is the first refused, with 3 accepted as part of the
// unchanged block, and averaging code 7 is the last accepted before 8.
INSTANTIATE_TEST_SUITE_P(Block, ConfigurationBytes,
                         ::testing::Values(ConfigByte{"Range0", 0, 0, VORDAQ_OK},
                                           ConfigByte{"Range4", 4, 4, VORDAQ_ERR_CONFIG_VALUE},
                                           ConfigByte{"Averaging0", 17, 0, VORDAQ_OK},
                                           ConfigByte{"Averaging7", 17, 7, VORDAQ_OK},
                                           ConfigByte{"Averaging8", 17, 8,
                                                      VORDAQ_ERR_CONFIG_VALUE}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(Library, RejectedConfigurationKeepsTheOneInForce) {
    ASSERT_EQ(setConfig(ToolConfig), VORDAQ_OK);
    auto block = ToolConfig;
    block[17] = 8;
    EXPECT_EQ(setConfig(block), VORDAQ_ERR_CONFIG_VALUE);
    // Starts from an accepted configuration, so a refusal that fell back to the power-up state
    // would show 0 here instead of 5.
    EXPECT_EQ(status()[13], 5);
}

TEST_F(Library, QueryCalFollowsTheBoard) {
    freshBoards("0:8040:cal:A;1:8041:nocal:B");
    EXPECT_EQ(ADC_QueryCal(0), VORDAQ_OK);
    EXPECT_EQ(ADC_QueryCal(1), VORDAQ_ERR_NOT_SUPPORTED);
    // A board without tables still calibrates itself, but takes no file.
    EXPECT_EQ(ADC_SetCal(1, ":AUTO:"), VORDAQ_OK);
    EXPECT_EQ(ADC_SetCal(1, ":NONE:"), VORDAQ_OK);
    // The file does not exist, yet the result is not the one for a missing file, so lack of
    // support on the board is decided first.
    EXPECT_EQ(ADC_SetCal(1, "/nonexistent.cal"), VORDAQ_ERR_NOT_SUPPORTED);
}

// ---- calibration files ----

class CalFiles : public Library {
protected:
    // This override replaces the one in Library, so that one is called explicitly to set up the
    // boards. mkdtemp writes the final name over the X characters, which is why the pattern is a
    // writable array and not a pointer to a literal.
    void SetUp() override {
        Library::SetUp();
        char pattern[] = "/tmp/vordaq-cal-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    // Removing the whole directory also clears the FIFO and the file without permissions that some
    // tests leave there; deleting them needs write access to the directory, not to the files.
    void TearDown() override {
        std::string cmd = "rm -rf '" + dir_ + "'";
        (void)std::system(cmd.c_str());
        Library::TearDown();
    }
    std::string file(const std::string& name, const std::string& content) {
        const std::string path = dir_ + "/" + name;
        // The temporary stream is closed at the end of this statement, so the content is in the
        // file before the caller hands the path to the library. Binary mode keeps the bytes as
        // given.
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }
    // Builds a complete file with unit gain and zero offset, replacing the line of one channel if
    // asked. The default of -1 matches no channel. The comment before the header also checks that
    // such lines are skipped.
    static std::string valid(int channel = -1, const std::string& line = "") {
        std::string text = "# bench board\nvordaq-cal 1\n";
        for (int ch = 0; ch < 16; ++ch) {
            text += ch == channel ? line + "\n" : std::to_string(ch) + " 1.0 0\n";
        }
        return text;
    }
    std::string dir_;
};

TEST_F(CalFiles, FileSetsGainAndOffsetPerChannel) {
    ASSERT_EQ(setConfig(ToolConfig), VORDAQ_OK);
    // Starting from the automatic calibration shows that a file replaces it: channel 0, with gain
    // 1.0 and offset 0, goes back to the uncalibrated count.
    ASSERT_EQ(ADC_SetCal(DeviceIndexOnly, ":AUTO:"), VORDAQ_OK);
    const std::string path = file("with spaces é.cal", valid(1, "1 2.0 -1000"));
    ASSERT_EQ(ADC_SetCal(DeviceIndexOnly, path.c_str()), VORDAQ_OK);
    EXPECT_EQ(status()[12], 2);
    const auto c = snapshot();
    EXPECT_COUNT_NEAR(c[0], uncalibrated(0, 32768));
    // 32768 + 2 * (raw - 32768) - 1000 with raw the uncalibrated count
    EXPECT_NEAR(c[1], 32768 + 2 * (uncalibrated(1, 49152) - 32768) - 1000, 33);
}

TEST_F(CalFiles, ShippedExampleRemovesTheBoardError) {
    ASSERT_EQ(setConfig(ToolConfig), VORDAQ_OK);
    // VORDAQ_SOURCE_DIR has to be defined as a string literal by the build. The example file must
    // match the error formula in uncalibrated(), so a change to one needs a change to the other.
    const std::string example = std::string(VORDAQ_SOURCE_DIR) + "/examples/simulated-board.cal";
    ASSERT_EQ(ADC_SetCal(DeviceIndexOnly, example.c_str()), VORDAQ_OK);
    const auto c = snapshot();
    EXPECT_COUNT_NEAR(c[0], 32768);
    EXPECT_COUNT_NEAR(c[1], 49152);
    EXPECT_COUNT_NEAR(c[2], 6553.6);
}

// The content is a std::string and not a C string because one case has a zero byte in the middle.
struct BadFile {
    const char* name;
    std::string content;
    std::uint32_t error;
};

// Lines "CH 1.0 0" for channels 0 to count - 1.
std::string unitLines(int count) {
    std::string text;
    for (int ch = 0; ch < count; ++ch) {
        text += std::to_string(ch) + " 1.0 0\n";
    }
    return text;
}

void PrintTo(const BadFile& f, std::ostream* os) {
    *os << f.name;
}

class BadCalFiles : public CalFiles, public ::testing::WithParamInterface<BadFile> {};

TEST_P(BadCalFiles, EachFailureHasItsNumberAndKeepsTheCalibration) {
    // Puts status byte 12 at 1, so that a failed load can be told apart both from one that cleared
    // the calibration (0) and from one that applied the file (2).
    ASSERT_EQ(ADC_SetCal(DeviceIndexOnly, ":AUTO:"), VORDAQ_OK);
    const std::string path = file("bad.cal", GetParam().content);
    EXPECT_EQ(ADC_SetCal(DeviceIndexOnly, path.c_str()), GetParam().error);
    EXPECT_EQ(status()[12], 1) << "the automatic calibration stays in force";
}

// The Binary case passes its length of 22, or the string would end at the zero byte. Gain is
// tested just outside 0.5 to 2 and offset just above 4096. An offset of -1e400 does not fit a
// double but is still a number, so it counts as out of range, not malformed. A bad value is
// reported even though the other channels are missing too. TooLarge is one byte over 64 KB.
INSTANTIATE_TEST_SUITE_P(
    Content, BadCalFiles,
    ::testing::Values(
        // Empty moments after it was made: a writer has truncated it and is about to fill it.
        BadFile{"EmptyMomentsAgo", "", VORDAQ_ERR_CAL_CHANGED},
        BadFile{"OnlyComments", "# nothing\n\n   \n", VORDAQ_ERR_CAL_EMPTY},
        BadFile{"Binary", std::string("vordaq-cal 1\n0 1.0 0\0\n", 22), VORDAQ_ERR_CAL_BINARY},
        BadFile{"ControlByte", "vordaq-cal 1\n\x01", VORDAQ_ERR_CAL_BINARY},
        BadFile{"NoHeader", "0 1.0 0\n", VORDAQ_ERR_CAL_MALFORMED},
        BadFile{"OtherVersion", "vordaq-cal 2\n", VORDAQ_ERR_CAL_MALFORMED},
        BadFile{"MissingChannel", "vordaq-cal 1\n0 1 0\n", VORDAQ_ERR_CAL_MALFORMED},
        BadFile{"DuplicateChannel", "vordaq-cal 1\n0 1 0\n0 1 0\n", VORDAQ_ERR_CAL_MALFORMED},
        BadFile{"FifteenChannels", "vordaq-cal 1\n" + unitLines(15), VORDAQ_ERR_CAL_MALFORMED},
        BadFile{"SeventeenthLineRepeatsAChannel", "vordaq-cal 1\n" + unitLines(16) + "7 1.5 100\n",
                VORDAQ_ERR_CAL_MALFORMED},
        BadFile{"NotANumber", "vordaq-cal 1\n0 one 0\n", VORDAQ_ERR_CAL_MALFORMED},
        BadFile{"Nan", "vordaq-cal 1\n0 nan 0\n", VORDAQ_ERR_CAL_MALFORMED},
        BadFile{"ExtraField", "vordaq-cal 1\n0 1 0 0\n", VORDAQ_ERR_CAL_MALFORMED},
        BadFile{"Channel16", "vordaq-cal 1\n16 1 0\n", VORDAQ_ERR_CAL_OUT_OF_RANGE},
        BadFile{"GainLow", "vordaq-cal 1\n0 0.49 0\n", VORDAQ_ERR_CAL_OUT_OF_RANGE},
        BadFile{"GainHigh", "vordaq-cal 1\n0 2.01 0\n", VORDAQ_ERR_CAL_OUT_OF_RANGE},
        BadFile{"OffsetHigh", "vordaq-cal 1\n0 1 4096.5\n", VORDAQ_ERR_CAL_OUT_OF_RANGE},
        BadFile{"OffsetHuge", "vordaq-cal 1\n0 1 -1e400\n", VORDAQ_ERR_CAL_OUT_OF_RANGE},
        BadFile{"TooLarge", std::string(64 * 1024 + 1, '#'), VORDAQ_ERR_CAL_TOO_LARGE}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(CalFiles, LastChannelBadLeavesNothingHalfApplied) {
    ASSERT_EQ(setConfig(ToolConfig), VORDAQ_OK);
    ASSERT_EQ(ADC_SetCal(DeviceIndexOnly, ":AUTO:"), VORDAQ_OK);
    // Channel 0 gets a large, valid offset and the error comes last, with a gain of 9.0 on channel
    // 15, so a loader that applied lines as it read them would already have shifted channel 0.
    std::string text = "vordaq-cal 1\n0 1.0 3000\n";
    for (int ch = 1; ch < 15; ++ch) {
        text += std::to_string(ch) + " 1.0 0\n";
    }
    text += "15 9.0 0\n";
    EXPECT_EQ(ADC_SetCal(DeviceIndexOnly, file("late.cal", text).c_str()),
              VORDAQ_ERR_CAL_OUT_OF_RANGE);
    EXPECT_COUNT_NEAR(snapshot()[0], 32768); // channel 0's +3000 was not applied
}

TEST_F(CalFiles, PathsThatAreNotFiles) {
    EXPECT_EQ(ADC_SetCal(DeviceIndexOnly, (dir_ + "/missing.cal").c_str()),
              VORDAQ_ERR_CAL_NOT_FOUND);
    EXPECT_EQ(ADC_SetCal(DeviceIndexOnly, ""), VORDAQ_ERR_CAL_NOT_FOUND);
    // The parent of this path is a regular file, not a directory, and that counts as not found
    // too.
    EXPECT_EQ(ADC_SetCal(DeviceIndexOnly, (file("f", "x") + "/below").c_str()),
              VORDAQ_ERR_CAL_NOT_FOUND);
    EXPECT_EQ(ADC_SetCal(DeviceIndexOnly, dir_.c_str()), VORDAQ_ERR_CAL_IS_DIRECTORY);
    const std::string fifo = dir_ + "/fifo";
    // Opening a FIFO for reading normally waits for a writer, and there is none, so a library that
    // opened it that way would hang here instead of returning.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(ADC_SetCal(DeviceIndexOnly, fifo.c_str()), VORDAQ_ERR_CAL_NOT_REGULAR);
    EXPECT_EQ(ADC_SetCal(DeviceIndexOnly, "/dev/null"), VORDAQ_ERR_CAL_NOT_REGULAR);
    EXPECT_EQ(ADC_SetCal(DeviceIndexOnly, ":auto:"), VORDAQ_ERR_CAL_NOT_FOUND)
        << "the keywords are exact";
}

TEST_F(CalFiles, UnreadableFile) {
    // A file that opens but fails to read: /proc/self/mem at offset 0.
    EXPECT_EQ(ADC_SetCal(DeviceIndexOnly, "/proc/self/mem"), VORDAQ_ERR_CAL_UNREADABLE);
    // Root may read a file whatever its permission bits say, so this half is skipped for root.
    if (geteuid() != 0) {
        const std::string path = file("locked.cal", valid());
        ASSERT_EQ(chmod(path.c_str(), 0), 0);
        EXPECT_EQ(ADC_SetCal(DeviceIndexOnly, path.c_str()), VORDAQ_ERR_CAL_UNREADABLE);
    }
}

// Sixteen lines "CH 1.0 OFFSET" of one length whatever the four-digit offset,
// so that a writer can put one version over another in place.
std::string sameLengthVersion(int offset) {
    std::string text = "vordaq-cal 1\n";
    char line[32];
    for (int ch = 0; ch < 16; ++ch) {
        // The padding gives 12 bytes a line: "00 1.0 0000" and "00 1.0 3000" are equally long, and
        // a version is 13 + 16 * 12 = 205 bytes.
        std::snprintf(line, sizeof line, "%02d 1.0 %04d\n", ch, offset);
        text += line;
    }
    return text;
}

// The offset each channel's count shows under the calibration in force: the
// count now less the uncalibrated count a moment later.
std::array<double, 16> appliedOffsets() {
    const auto calibrated = snapshot();
    // The calibrated snapshot has to be taken before this call, which removes the calibration.
    // Callers are left with none in force and must load again.
    EXPECT_EQ(ADC_SetCal(DeviceIndexOnly, ":NONE:"), VORDAQ_OK);
    const auto raw = snapshot();
    std::array<double, 16> offsets{};
    for (std::size_t ch = 0; ch < 16; ++ch) {
        // With gain 1.0 the calibrated count is the raw one plus the offset, so the board's error
        // cancels. What remains is noise and the movement of the sine channels between the
        // snapshots, which the callers' tolerance of 200 allows for.
        offsets[ch] = static_cast<double>(calibrated[ch]) - raw[ch];
    }
    return offsets;
}

TEST_F(CalFiles, ANewFileRenamedIntoPlaceLoadsOnItsFirstTry) {
    const std::string path = file("board.cal", sameLengthVersion(1000));
    ASSERT_EQ(ADC_SetCal(DeviceIndexOnly, path.c_str()), VORDAQ_OK);
    const std::string beside = file("board.cal.new", sameLengthVersion(3000));
    // The rename swaps the file in one step, so the path names either the old or the new complete
    // file. The load must take the new one and not refuse it as changed.
    ASSERT_EQ(std::rename(beside.c_str(), path.c_str()), 0);
    ASSERT_EQ(ADC_SetCal(DeviceIndexOnly, path.c_str()), VORDAQ_OK);
    for (const double offset : appliedOffsets()) {
        EXPECT_NEAR(offset, 3000, 200);
    }
}

// A writer puts two versions over each other in place, each in two writes
// (channels 0 to 7, then 8 to 15), while loads run. Each load applies one
// whole version or is refused, and a refused load leaves the calibration alone.
TEST_F(CalFiles, ALoadDuringAnInPlaceRewriteAppliesOneWholeVersionOrNone) {
    const std::array<std::string, 2> versions{sameLengthVersion(0), sameLengthVersion(3000)};
    // Where the line of channel 8 begins: 13 header bytes and 8 lines of 12 give 109. Both
    // versions share this position because their lines are equally long.
    const std::size_t half = versions[0].find("08 ");
    const std::string path = file("board.cal", versions[0]);
    // Opened without truncation, so the file keeps its length and the writer replaces bytes in
    // place.
    const int fd = ::open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    std::atomic<bool> stop{false};
    std::atomic<std::size_t> writes{0};
    std::thread writer([&] {
        // The counter goes up after both halves are written, so it counts complete versions.
        for (std::size_t n = 0; !stop.load(); ++n, ++writes) {
            const std::string& v = versions[n % 2];
            (void)!::pwrite(fd, v.data(), half, 0);
            // Giving way between the halves makes it more likely that a load meets a file with
            // channels from both versions.
            std::this_thread::yield();
            (void)!::pwrite(fd, v.data() + half, v.size() - half, static_cast<off_t>(half));
            std::this_thread::yield();
        }
    });
    for (int i = 0; i < 50; ++i) {
        // Each load starts while the writer is at work.
        for (const std::size_t seen = writes.load(); writes.load() < seen + 2;) {
            std::this_thread::yield();
        }
        const std::uint32_t result = ADC_SetCal(DeviceIndexOnly, path.c_str());
        if (result == VORDAQ_ERR_CAL_CHANGED) {
            // Before the first load there is no calibration, and appliedOffsets() removes it again
            // after a successful one, so a refused load must find and leave 0.
            EXPECT_EQ(status()[12], 0) << "a refused load changed the calibration";
            continue;
        }
        ASSERT_EQ(result, VORDAQ_OK);
        ASSERT_EQ(status()[12], 2);
        const auto offsets = appliedOffsets(); // and back to no calibration
        // 1500 lies halfway between the two versions, so channel 0 decides which one was loaded. A
        // mixture would then put channels 8 to 15 about 3000 away from it.
        const double first = offsets[0] < 1500 ? 0 : 3000;
        for (std::size_t ch = 0; ch < 16; ++ch) {
            EXPECT_NEAR(offsets[ch], first, 200) << "channel " << ch << " of load " << i;
        }
    }
    stop = true;
    // The writer must have ended before the descriptor is closed, since it writes through it until
    // it sees the flag.
    writer.join();
    ::close(fd);
}

// ---- backend choice (each in a process of its own) ----

TEST(BackendChoice, DefaultIsUsb) {
    // The test means something only when no backend is chosen from outside, so it stops here if
    // the variable is set.
    ASSERT_EQ(std::getenv("VORDAQ_BACKEND"), nullptr);
    setenv("VORDAQ_SIM_BOARDS", "0:8040:cal:A", 1); // not used by the usb backend
    // A result of 1 would mean that the simulated board from the setting had been picked up.
    EXPECT_EQ(GetDevices(), 0u);
    EXPECT_EQ(QueryDeviceInfo(DeviceIndexOnly, nullptr, nullptr, nullptr, nullptr, nullptr),
              VORDAQ_ERR_NO_ONLY_DEVICE);
}

TEST(BackendChoice, UnknownNameGivesNoDevices) {
    ::testing::internal::CaptureStderr();
    // The test does not set the name itself: the process has to be started with VORDAQ_BACKEND set
    // to bogus.
    EXPECT_EQ(GetDevices(), 0u);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("VORDAQ_BACKEND=\"bogus\""), std::string::npos) << err;
}

TEST(BackendChoice, AHostileNameIsReportedEscapedAndCut) {
    ASSERT_EQ(std::getenv("VORDAQ_BACKEND"), nullptr);
    // Has to be set before the first library call of the process, because a later change would not
    // be seen.
    setenv("VORDAQ_BACKEND", Hostile.c_str(), 1); // read at the first call
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(GetDevices(), 0u);
    const std::string err = ::testing::internal::GetCapturedStderr();
    // The backend name goes through the same escaping and cutting as a board entry, so the same
    // checks apply. The message after the cut must still be complete.
    expectTameWarning(err);
    EXPECT_NE(err.find("...\" is neither \"sim\" nor \"usb\""), std::string::npos) << err;
}

} // namespace
