// The tool on emulated USB boards, through libvordaq.so and libusb: what a
// user on real hardware gets. Runs under umockdev-wrapper, one test function
// per process (the library scans the bus once per process), with the
// library's settings in the process's environment from the start. The
// emulated bus is made before the QApplication: making its testbed sets an
// environment variable of the emulator's own, which must not happen while
// the application's threads read the environment.
#include "DetectUnit.h"
#include "MainUnit.h"
#include "VORDAQ.h"
#include "emulated_bus.h"
#include "libusb_watcher.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QtTest>

#include <cstdlib>

class ToolOverUsbTest : public QObject {
    Q_OBJECT
public:
    explicit ToolOverUsbTest(emulated::Bus& emulatedBus) : bus(emulatedBus) {}

private:
    emulated::Bus& bus;

private slots:
    void commandsReachTheBoard();
    void theBoundBoardComesBackAfterAReplug();
};

void ToolOverUsbTest::commandsReachTheBoard() {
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

// The log's lines from line first on.
QStringList logFrom(const TMainForm& form, qsizetype first) {
    return form.LogMemo->toPlainText().split(QLatin1Char('\n')).mid(first);
}

void ToolOverUsbTest::theBoundBoardComesBackAfterAReplug() {
    emulated::Board& a = bus.add({.port = "1", .address = 2, .product = "Board A"});
    emulated::Board* b = &bus.add({.port = "2", .address = 3, .product = "Board B"});

    // Two boards: the start-up probe fails and the dialog runs. While it is
    // open, board A goes and comes back; Redetect follows it.
    QStringList line0;
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<TDetectForm*>(QApplication::activeModalWidget());
        if (dialog == nullptr) {
            return; // the dialog never ends: the test fails by its time limit
        }
        line0 << dialog->DeviceList->item(0)->text();
        bus.remove(a);
        emulated::waitForMask(0b10);
        dialog->DetectButton->click();
        line0 << dialog->DeviceList->item(0)->text();
        bus.replug(a, 12);
        emulated::waitForMask(0b11);
        dialog->DetectButton->click();
        line0 << dialog->DeviceList->item(0)->text();
        dialog->DeviceList->setCurrentRow(1);
        dialog->GoButton->click();
    });
    TMainForm form;
    QVERIFY(!form.Terminated());
    QCOMPARE(line0, QStringList({"0: Board A", "0: <no device at this index>", "0: Board A"}));
    QCOMPARE(DeviceIndex, 1);

    std::vector<std::uint8_t> counts(32, 0x11);
    b->script({.data = counts});
    form.GetADButton->click();
    QCOMPARE(ChannelCounts[0], std::uint16_t{0x1111});

    // Board B unplugged: every command logs its error and nothing else changes.
    bus.remove(*b);
    QVERIFY(emulated::waitForMask(0b01));
    const qsizetype first = form.LogMemo->toPlainText().split(QLatin1Char('\n')).size();
    form.GetADButton->click();
    form.Get8Button->click();
    form.DisableButton->click();
    form.Button1->click();
    QCOMPARE(logFrom(form, first),
             QStringList({"C2 Read Error 23", "C2 Read Error 23", "C2 Write Error 23",
                          "C2 Write Error 23", "C2 Read Error 23"}));
    QCOMPARE(ChannelCounts[0], std::uint16_t{0x1111});
    QCOMPARE(DeviceIndex, 1);
    QVERIFY(a.vendorTransfers().empty());

    // Plugged back into its port (with a new address): the next command works.
    b = &bus.replug(*b, 13);
    QVERIFY(emulated::waitForMask(0b11));
    counts.assign(32, 0x22);
    b->script({.data = counts});
    form.GetADButton->click();
    QCOMPARE(ChannelCounts[0], std::uint16_t{0x2222});
    form.Get8Button->click();
    QCOMPARE(logFrom(form, first + 5),
             QStringList({"00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "}));
    QCOMPARE(b->vendorTransfers().size(), std::size_t{2});
    QVERIFY(a.vendorTransfers().empty());

    // Pulled and plugged back in between two commands, with nothing asking
    // the library for the boards meanwhile: the next command works at once.
    const emulated::Watcher watcher;
    b = &bus.replug(*b, 14);
    QVERIFY(watcher.waitUntil(*b, true));
    counts.assign(32, 0x33);
    b->script({.data = counts});
    const qsizetype before = form.LogMemo->toPlainText().split(QLatin1Char('\n')).size();
    form.GetADButton->click();
    QCOMPARE(ChannelCounts[0], std::uint16_t{0x3333});
    QCOMPARE(logFrom(form, before), QStringList());
    QCOMPARE(b->vendorTransfers().size(), std::size_t{1});
    QVERIFY(a.vendorTransfers().empty());
}

int main(int argc, char** argv) {
    // QTest::qExec sets this for the test's run; set here first, before any
    // thread exists, qExec's setting only replaces its value in place
    // instead of growing the environment under the emulator's worker thread.
    setenv("QT_QTESTLIB_RUNNING", "1", 1);
    emulated::Bus bus;
    QApplication app(argc, argv);
    app.setAttribute(Qt::AA_Use96Dpi, true);
    ToolOverUsbTest test(bus);
    return QTest::qExec(&test, argc, argv);
}
#include "tool_over_usb_test.moc"
