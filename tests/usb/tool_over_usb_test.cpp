// The tool on one emulated USB board, through libvordaq.so and libusb: what
// a user on real hardware gets. Runs under umockdev-wrapper.
#include "MainUnit.h"
#include "VORDAQ.h"
#include "emulated_bus.h"

#include <QComboBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QtTest>

#include <cstdlib>

class ToolOverUsbTest : public QObject {
    Q_OBJECT
private slots:
    void commandsReachTheBoard();
};

void ToolOverUsbTest::commandsReachTheBoard() {
    setenv("VORDAQ_USB_VID", "1234", 1);
    emulated::Bus bus;
    emulated::Board& board = bus.add({.productId = 0x8141, .product = "Bench board"});

    TMainForm form;
    QVERIFY(!form.Terminated());
    QCOMPARE(DeviceIndex, -3);
    // Over USB the calibration protocol is not available.
    QVERIFY(!form.CalButton->isEnabled());
    QVERIFY(!form.CalEdit->isEnabled());

    std::vector<std::uint8_t> counts(32, 0);
    counts[0] = 0x00; // channel 0: 0x8000, 0 V
    counts[1] = 0x80;
    counts[30] = 0xFF; // channel 15: 0xFFFF
    counts[31] = 0xFF;
    board.script({.data = counts});
    form.GetADButton->click();
    QCOMPARE(ChannelCounts[0], std::uint16_t{0x8000});
    QCOMPARE(ChannelCounts[15], std::uint16_t{0xFFFF});
    QCOMPARE(ChannelVolts[0], 0.0);

    form.EnableButton->click();
    board.script({});                                 // the calibration's W-ON
    board.script({.data = {0x00, 0x00, 0x01, 0x2C}}); // and its R-CAL
    form.Button1->click();
    board.script({.status = -EPIPE});
    form.Get8Button->click();
    form.ButtonPhaseCoarseUp->click();

    const QStringList lines = form.LogMemo->toPlainText().split(QLatin1Char('\n')).mid(11);
    QCOMPARE(lines, QStringList({"Calibration Results: 00 00 01 2C ", "C2 Read Error 7",
                                 "Phase adjust set to 100%"}));

    const auto seen = board.vendorTransfers();
    QCOMPARE(seen.size(), std::size_t{6});
    // R-AD, W-ON, the calibration's W-ON and R-CAL, R-STATUS, W-PHASE 100, as
    // their setup packets show them.
    const int expected[6][5] = {{0xC0, 0xC2, 0, 0, 32}, {0x40, 0xC2, 0, 1, 0},
                                {0x40, 0xC2, 0, 1, 0},  {0xC0, 0xC2, 0, 1, 4},
                                {0xC0, 0xC2, 0, 0, 16}, {0x40, 0xC2, 0, 1, 1}};
    for (std::size_t i = 0; i < seen.size(); ++i) {
        const int got[5] = {seen[i].requestType, seen[i].request, seen[i].value, seen[i].index,
                            seen[i].length};
        for (std::size_t f = 0; f < 5; ++f) {
            QVERIFY2(
                got[f] == expected[i][f],
                qPrintable(QString("transfer %1, setup field %2 is %3").arg(i).arg(f).arg(got[f])));
        }
    }
    QCOMPARE(seen[5].data, std::vector<std::uint8_t>{0});
}

QTEST_MAIN(ToolOverUsbTest)
#include "tool_over_usb_test.moc"
