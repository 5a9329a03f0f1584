// The simulated board's setting and calibration-file parsers.
#include "board_set.h"
#include "cal_file.h"
#include "vordaq/vordaq.h"

#include <gtest/gtest.h>

namespace {

using vordaq::sim::parseBoardSet;
using vordaq::sim::parseCalibration;

TEST(BoardSetParser, ReadsEveryField) {
    const auto r = parseBoardSet("2:80aF:nocal:Bench: left;0:1:cal:");
    ASSERT_TRUE(r.ok) << r.error;
    ASSERT_EQ(r.boards.size(), 2u);
    EXPECT_EQ(r.boards[0].index, 2);
    EXPECT_EQ(r.boards[0].productId, 0x80AFu);
    EXPECT_FALSE(r.boards[0].supportsCal);
    EXPECT_EQ(r.boards[0].name, "Bench: left");
    EXPECT_EQ(r.boards[1].index, 0);
    EXPECT_EQ(r.boards[1].productId, 1u);
    EXPECT_TRUE(r.boards[1].supportsCal);
    EXPECT_EQ(r.boards[1].name, "");
}

TEST(BoardSetParser, ErrorNamesTheEntry) {
    const auto r = parseBoardSet("0:8040:cal:A;1:8041:CAL:B");
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.error.find("entry 2"), std::string::npos) << r.error;
    EXPECT_NE(r.error.find("CAL"), std::string::npos) << r.error;
}

std::string table(const std::string& header, const std::string& separator = "\n") {
    std::string text = header + separator;
    for (int ch = 15; ch >= 0; --ch) { // any order
        text += std::to_string(ch) + "\t+1.5   -" + std::to_string(ch) + ".25 # note" + separator;
    }
    return text;
}

TEST(CalibrationParser, AcceptsCommentsTabsSignsAndCrLf) {
    for (const std::string separator : {"\n", "\r\n"}) {
        const auto r = parseCalibration("  # header comment" + separator +
                                        table("vordaq-cal 1 # version", separator));
        ASSERT_EQ(r.error, VORDAQ_OK);
        EXPECT_EQ(r.cal.kind, vordaq::sim::CalKind::File);
        EXPECT_DOUBLE_EQ(r.cal.gain[7], 1.5);
        EXPECT_DOUBLE_EQ(r.cal.offset[7], -7.25);
    }
}

TEST(CalibrationParser, RangeEdgesAreInclusive) {
    std::string text = "vordaq-cal 1\n0 0.5 -4096\n1 2.0 4096\n";
    for (int ch = 2; ch < 16; ++ch) {
        text += std::to_string(ch) + " 1 0\n";
    }
    EXPECT_EQ(parseCalibration(text).error, VORDAQ_OK);
}

TEST(CalibrationParser, NonAsciiInCommentsIsText) {
    EXPECT_EQ(parseCalibration("# Kalibrierung für Kanal ä\n" + table("vordaq-cal 1")).error,
              VORDAQ_OK);
}

} // namespace
