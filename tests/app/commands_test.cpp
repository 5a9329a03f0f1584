// The commands behind the main window's buttons, checked at what reaches the
// library and what the log and the bars show.
#include "fixture.h"

#include <QComboBox>
#include <QGuiApplication>
#include <QPainter>
#include <QPushButton>
#include <QtTest>

#include <memory>

using vdouble::Fn;
using Bytes = std::vector<std::uint8_t>;

Q_DECLARE_METATYPE(Bytes)

namespace {

// Expects one vendor write of request 0xC2 with value 0.
void checkWrite(const vdouble::Call& c, std::uint16_t wIndex, const Bytes& data) {
    // A failing QCOMPARE returns from this helper only. The test is marked as failed, but its
    // caller runs on.
    QCOMPARE(c.fn, Fn::GenericVendorWrite);
    QCOMPARE(c.index, -3);
    QCOMPARE(c.request, std::uint8_t{0xC2});
    QCOMPARE(c.value, std::uint16_t{0});
    QCOMPARE(c.wIndex, wIndex);
    QCOMPARE(c.length, static_cast<std::uint32_t>(data.size()));
    QCOMPARE(c.data, data);
}

// Value and request are the same for all reads, so wIndex and length identify the transfer: 1 and
// 4 for the calibration, 0 and 16 for the status, 0 and 32 for the snapshot.
void checkRead(const vdouble::Call& c, std::uint16_t wIndex, std::uint32_t length) {
    QCOMPARE(c.fn, Fn::GenericVendorRead);
    QCOMPARE(c.index, -3);
    QCOMPARE(c.request, std::uint8_t{0xC2});
    QCOMPARE(c.value, std::uint16_t{0});
    QCOMPARE(c.wIndex, wIndex);
    QCOMPARE(c.length, length);
}

// The device calls made after start-up.
std::vector<vdouble::Call> commandCalls() {
    // Needs both start-up calls on record, or begin() + 2 would pass the end. The result is a
    // copy, so a list taken before a second click does not grow with it.
    const auto& all = vdouble::calls();
    return {all.begin() + 2, all.end()}; // the probe and ADC_QueryCal come first
}

// overrideCursor() is null while no override is set, which counts as not busy.
bool busy() {
    const QCursor* c = QGuiApplication::overrideCursor();
    return c != nullptr && c->shape() == Qt::WaitCursor;
}

QColor pixel(const QImage& image, int x, int y) {
    return image.pixelColor(x, y);
}

} // namespace

// Qt Test runs each private slot as a test, once per row of its _data slot, with init() before and
// cleanup() after every run. The tests click real buttons on a fresh form, script the results of
// the library calls beforehand, and then compare the recorded calls, the log and the pixels.
class CommandsTest : public QObject {
    Q_OBJECT
private slots:
    // The order matters: the session is reset and the board put in place before the form is built,
    // because the form's start-up already calls the library. The C locale gives the labels a dot
    // as the decimal separator.
    void init() {
        resetSession();
        oneCompatibleBoard();
        QLocale::setDefault(QLocale::c());
        form = std::make_unique<TMainForm>();
    }
    // Runs after a failed test too, so no form outlives the session it was built in.
    void cleanup() { form.reset(); }

    void enable();
    void disable_data();
    void disable();
    void frequencyCalibration_data();
    void frequencyCalibration();
    void frequencyCalibrationShowsTheBusyCursor();
    void phase_data();
    void phase();
    void phaseKeepsItsValueAfterAFailedWrite();
    void status();
    void statusFailure();
    void bytesToHex();

    void snapshotConvertsLittleEndianCounts();
    void snapshotFailureChangesNothing();
    void snapshotShortReplyConvertsTheWholeBuffer();
    void snapshotRepaintsAtOnce();
    void voltsText_data();
    void voltsText();
    void voltsTextUsesTheLocaleSeparator();
    void barRight_data();
    void barRight();
    void barsAtDesignSize_data();
    void barsAtDesignSize();
    void barTieRoundsToEven();
    void labelsAreCentredAndBlue();
    void zeroBarWidth();

    void configuration_data();
    void configuration();
    void calibration_data();
    void calibration();
    void calibrationPassesThePathAsTheFileSystemSpellsIt();
    void calibrationShowsTheBusyCursor();
    void disabledCalibrationCannotStart();
    void commandsOnlyAppend();

private:
    std::unique_ptr<TMainForm> form;
};

// ---- PYX_ELM ----

void CommandsTest::enable() {
    // Nothing is scripted for this first click, so the write succeeds. Unlike disabling, a
    // successful enable adds no line to the log.
    form->EnableButton->click();
    QCOMPARE(newLogLines(*form), QStringList());
    auto calls = commandCalls();
    QCOMPARE(calls.size(), 1u);
    // Index 1 with no data is W-ON; the same index with one data byte would set the phase.
    checkWrite(calls[0], 1, {});

    vdouble::script(Fn::GenericVendorWrite, {31});
    form->EnableButton->click();
    QCOMPARE(newLogLines(*form), QStringList({"C2 Write Error 31"}));
}

void CommandsTest::disable_data() {
    // The rows with the top bit set make sure the result is printed as unsigned: 0x80000000 must
    // read 2147483648, not a negative number.
    QTest::addColumn<quint32>("result");
    QTest::addColumn<QString>("line");
    QTest::newRow("ok") << 0u << "Disabled";
    QTest::newRow("31") << 31u << "C2 Write Error 31";
    QTest::newRow("all bits") << 0xFFFFFFFFu << "C2 Write Error 4294967295";
    QTest::newRow("top bit") << 0x80000000u << "C2 Write Error 2147483648";
}

void CommandsTest::disable() {
    QFETCH(quint32, result);
    QFETCH(QString, line);
    // The scripted result is used up by the click below, so it has to be set first.
    vdouble::script(Fn::GenericVendorWrite, {result});
    form->DisableButton->click();
    QCOMPARE(newLogLines(*form), QStringList({line}));
    const auto calls = commandCalls();
    QCOMPARE(calls.size(), 1u);
    checkWrite(calls[0], 0, {});
}

void CommandsTest::frequencyCalibration_data() {
    // The button first enables and then reads. A failed enable is logged but does not stop the
    // read, so both calls are expected in every row, and two failures give two lines.
    QTest::addColumn<quint32>("enable");
    QTest::addColumn<quint32>("read");
    QTest::addColumn<QStringList>("lines");
    QTest::newRow("ok") << 0u << 0u << QStringList({"Calibration Results: 00 00 02 FF "});
    QTest::newRow("enable fails, goes on")
        << 31u << 0u << QStringList({"C2 Write Error 31", "Calibration Results: 00 00 02 FF "});
    QTest::newRow("read fails") << 0u << 8u << QStringList({"C2 Read Error 8"});
    QTest::newRow("both fail") << 31u << 4294967295u
                               << QStringList({"C2 Write Error 31", "C2 Read Error 4294967295"});
}

void CommandsTest::frequencyCalibration() {
    QFETCH(quint32, enable);
    QFETCH(quint32, read);
    QFETCH(QStringList, lines);
    vdouble::script(Fn::GenericVendorWrite, {enable});
    // The reply bytes are scripted for the failing rows as well, where only the error may be
    // logged and none of the bytes.
    vdouble::script(Fn::GenericVendorRead, {read, {0x00, 0x00, 0x02, 0xFF}});
    form->Button1->click();
    QCOMPARE(newLogLines(*form), lines);
    const auto calls = commandCalls();
    QCOMPARE(calls.size(), 2u);
    checkWrite(calls[0], 1, {});
    checkRead(calls[1], 1, 4);
}

// The hooks run inside the device calls. The cursor must still be normal during the enabling
// write, be the wait cursor during the blocking read, and be gone once the click returns.
void CommandsTest::frequencyCalibrationShowsTheBusyCursor() {
    bool busyDuringRead = false;
    vdouble::script(Fn::GenericVendorRead,
                    {0, {1, 0, 1, 0x2C}, {}, [&] { busyDuringRead = busy(); }});
    vdouble::script(Fn::GenericVendorWrite, {0, {}, {}, [] { QVERIFY(!busy()); }});
    form->Button1->click();
    QVERIFY(busyDuringRead);
    QVERIFY(QGuiApplication::overrideCursor() == nullptr);
    QCOMPARE(newLogLines(*form), QStringList({"Calibration Results: 01 00 01 2C "}));
}

void CommandsTest::phase_data() {
    // Fine steps are 1 and coarse steps 100, and the result is held within 0 to 999: 950 + 100
    // stops at 999, and 50 - 100 stops at 0.
    QTest::addColumn<int>("start");
    QTest::addColumn<QString>("button");
    QTest::addColumn<int>("setting");
    QTest::newRow("fine down at 0 stays 0") << 0 << "ButtonFineDown" << 0;
    QTest::newRow("coarse up clamps at 999") << 950 << "ButtonPhaseCoarseUp" << 999;
    QTest::newRow("fine up at 999 stays") << 999 << "ButtonFineUp" << 999;
    QTest::newRow("coarse down from 50 clamps at 0") << 50 << "ButtonCoarseDown" << 0;
    QTest::newRow("coarse up to 150") << 50 << "ButtonPhaseCoarseUp" << 150;
    QTest::newRow("fine up 149") << 149 << "ButtonFineUp" << 150;
    QTest::newRow("fine down 100") << 100 << "ButtonFineDown" << 99;
    QTest::newRow("reset from 737") << 737 << "ButtonPhaseReset" << 0;
    QTest::newRow("coarse down 737") << 737 << "ButtonCoarseDown" << 637;
}

void CommandsTest::phase() {
    QFETCH(int, start);
    QFETCH(QString, button);
    QFETCH(int, setting);
    // Set directly, as the setting is a global that the buttons read when clicked.
    PhaseSetting = start;
    // The button column must hold exact object names: findChild gives null for an unknown one, and
    // the click would go through it.
    form->findChild<QPushButton*>(button)->click();
    QCOMPARE(PhaseSetting, setting);
    // One write is expected even where the setting stays the same, as for fine down at 0.
    const auto calls = commandCalls();
    QCOMPARE(calls.size(), 1u);
    // Hundreds travel in the index and the rest in the data byte: 737 stepped down to 637 is sent
    // as index 6, data 37.
    checkWrite(calls[0], static_cast<std::uint16_t>(setting / 100),
               {static_cast<std::uint8_t>(setting % 100)});
    QCOMPARE(newLogLines(*form),
             QStringList({"Phase adjust set to " + QString::number(setting) + "%"}));
}

void CommandsTest::phaseKeepsItsValueAfterAFailedWrite() {
    PhaseSetting = 500;
    vdouble::script(Fn::GenericVendorWrite, {7});
    form->ButtonPhaseCoarseUp->click();
    // The new setting stands although its write failed: 500 became 600, and the next fine step
    // starts there and sends 601 as index 6, data 1.
    QCOMPARE(PhaseSetting, 600);
    QCOMPARE(newLogLines(*form), QStringList({"C2 Write Error 7"}));
    form->ButtonFineUp->click();
    QCOMPARE(PhaseSetting, 601);
    checkWrite(commandCalls().back(), 6, {1});
}

void CommandsTest::status() {
    Bytes reply;
    // Every byte differs, so a swapped or missing one would show, and 10 to 16 check the letters
    // and the two-digit padding.
    for (std::uint8_t b = 1; b <= 16; ++b) {
        reply.push_back(b);
    }
    vdouble::script(Fn::GenericVendorRead, {0, reply});
    form->Get8Button->click();
    QCOMPARE(newLogLines(*form), QStringList({"01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10 "}));
    const auto calls = commandCalls();
    QCOMPARE(calls.size(), 1u);
    checkRead(calls[0], 0, 16);
}

void CommandsTest::statusFailure() {
    // A short reply still prints all 16 bytes; the rest of the buffer is zero.
    vdouble::script(Fn::GenericVendorRead, {0, {0xAB, 0xCD}, 2});
    // Scripts are used in the order they were queued, one per click. This one fails, so its byte
    // 0xAB must not reach the log.
    vdouble::script(Fn::GenericVendorRead, {4294967295u, {0xAB}});
    form->Get8Button->click();
    form->Get8Button->click();
    QCOMPARE(newLogLines(*form), QStringList({"AB CD 00 00 00 00 00 00 00 00 00 00 00 00 00 00 ",
                                              "C2 Read Error 4294967295"}));
}

// The trailing space belongs to the format, and an empty input gives an empty text without one.
void CommandsTest::bytesToHex() {
    QCOMPARE(BytesToHex(Bytes{}), QString());
    QCOMPARE(BytesToHex(Bytes{0x00, 0x00, 0x02, 0xFF}), QString("00 00 02 FF "));
    QCOMPARE(BytesToHex(Bytes{0x0A, 0xF0, 0x9C}), QString("0A F0 9C "));
}

// ---- A/D snapshot and bars ----

void CommandsTest::snapshotConvertsLittleEndianCounts() {
    Bytes reply(32);
    // Covers both ends of the range, the middle with its neighbours, and values with two different
    // bytes: 0x1234 is sent as 34 12, and reading it the wrong way round would give 0x3412.
    const std::uint16_t counts[16] = {0x1234, 0x0000, 0xFFFF, 0xC000, 0x4000, 0x8000,
                                      0x8001, 0x7FFF, 1,      2,      3,      4,
                                      5,      6,      7,      0xABCD};
    for (int i = 0; i < 16; ++i) {
        reply[2 * i] = static_cast<std::uint8_t>(counts[i] & 0xFF);
        reply[2 * i + 1] = static_cast<std::uint8_t>(counts[i] >> 8);
    }
    vdouble::script(Fn::GenericVendorRead, {0, reply});
    form->GetADButton->click();
    const auto calls = commandCalls();
    QCOMPARE(calls.size(), 1u);
    checkRead(calls[0], 0, 32);
    for (int i = 0; i < 16; ++i) {
        QCOMPARE(ChannelCounts[i], counts[i]);
        QCOMPARE(ChannelVolts[i], 5.0 * (counts[i] - 32768) / 32768);
    }
    QCOMPARE(ChannelVolts[1], -5.0);
    QCOMPARE(ChannelVolts[2], 4.999847412109375);
    QCOMPARE(ChannelVolts[5], 0.0);
    // A successful snapshot writes nothing to the log.
    QCOMPARE(newLogLines(*form), QStringList());
}

void CommandsTest::snapshotFailureChangesNothing() {
    // The failing read still delivers bytes, so a conversion in spite of the error would show as
    // count 0x1111.
    vdouble::script(Fn::GenericVendorRead, {7, Bytes(32, 0x11)});
    form->GetADButton->click();
    QCOMPARE(newLogLines(*form), QStringList({"C2 Read Error 7"}));
    for (int i = 0; i < 16; ++i) {
        // The starting values do not belong together, since 0x8000 stands for 0 V and not 4. Volts
        // worked out again from the counts would therefore be noticed too.
        QCOMPARE(ChannelCounts[i], std::uint16_t{0x8000});
        QCOMPARE(ChannelVolts[i], 4.0);
    }
}

// A reply shorter than 32 bytes still gives 16 counts: the buffer is zero
// before the call, and the reported length is not looked at.
void CommandsTest::snapshotShortReplyConvertsTheWholeBuffer() {
    vdouble::script(Fn::GenericVendorRead, {0, {0x34, 0x12, 0xCD}, 3});
    vdouble::script(Fn::GenericVendorRead, {0, {}, 0});
    form->GetADButton->click();
    QCOMPARE(ChannelCounts[0], std::uint16_t{0x1234});
    // The third byte is channel 1's low half; its high half never came and stays zero.
    QCOMPARE(ChannelCounts[1], std::uint16_t{0x00CD});
    for (int i = 2; i < 16; ++i) {
        QCOMPARE(ChannelCounts[i], std::uint16_t{0});
        QCOMPARE(ChannelVolts[i], -5.0);
    }
    // The second reply is empty, so any count other than zero would be left over from the first
    // snapshot.
    form->GetADButton->click();
    for (int i = 0; i < 16; ++i) {
        QCOMPARE(ChannelCounts[i], std::uint16_t{0});
    }
    QCOMPARE(newLogLines(*form), QStringList());
}

// The bars are drawn before the click returns, not at a later paint.
void CommandsTest::snapshotRepaintsAtOnce() {
    // Paint events go only to a window that is on screen, so the form is shown and its first
    // paints are handled before the spy starts counting.
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    QCoreApplication::processEvents();
    struct Spy : QObject {
        int paints = 0;
        bool eventFilter(QObject*, QEvent* e) override {
            // Adds 1 for a paint event and 0 for others; returning false lets the form still
            // receive each event.
            paints += e->type() == QEvent::Paint;
            return false;
        }
    } spy;
    form->installEventFilter(&spy);
    vdouble::script(Fn::GenericVendorRead, {0, Bytes(32, 0)});
    form->GetADButton->click();
    // Checked without running the event loop after the click, so a merely scheduled repaint would
    // not count.
    QVERIFY(spy.paints >= 1);
    form->removeEventFilter(&spy);
}

void CommandsTest::voltsText_data() {
    QTest::addColumn<double>("volts");
    QTest::addColumn<QString>("text");
    // Gives the exact volts of a count, so these rows hold the values a snapshot would store.
    const auto count = [](int c) { return 5.0 * (c - 32768) / 32768; };
    QTest::newRow("0") << 0.0 << "0";
    QTest::newRow("4.0") << 4.0 << "4";
    QTest::newRow("-2.5") << -2.5 << "-2.5";
    QTest::newRow("0xC000") << count(0xC000) << "2.5";
    QTest::newRow("0x0000") << count(0) << "-5";
    QTest::newRow("0x8001 keeps 12 digits") << count(0x8001) << "0.000152587890625";
    QTest::newRow("0x7FFF") << count(0x7FFF) << "-0.000152587890625";
    // The exact value 4.999847412109375 has 16 digits; its last 5 rounds the 15th digit up from 7
    // to 8.
    QTest::newRow("0xFFFF") << count(0xFFFF) << "4.99984741210938";
    // Exact ties whose 15th digit is even: round-half-even would print ...812 and ...062.
    QTest::newRow("0x0003 tie rounds up") << count(3) << "-4.99954223632813";
    QTest::newRow("0xF001 tie rounds up") << count(0xF001) << "4.37515258789063";
    QTest::newRow("below 16 digits") << count(0x8400) << "0.15625";
    QTest::newRow("carry into the integer") << 0.9999999999999999 << "1";
    QTest::newRow("twelve") << 12.0 << "12";
}

void CommandsTest::voltsText() {
    QFETCH(double, volts);
    QFETCH(QString, text);
    QCOMPARE(VoltsText(volts, "."), text);
}

void CommandsTest::voltsTextUsesTheLocaleSeparator() {
    QCOMPARE(VoltsText(-2.5, ","), QString("-2,5"));
    // This literal has only 15 digits and must come back unchanged, ending in 12. The exact volts
    // of count 3 have one digit more and end in 13 once rounded.
    QCOMPARE(VoltsText(-4.99954223632812, ","), QString("-4,99954223632812"));
}

void CommandsTest::barRight_data() {
    // The right edge is 8 + width * count / 65536, rounded half to even: 554 * 0x4000 / 65536 is
    // 138.5, so the edge is 146.5 and goes to 146. Since 8 is even, rounding before or after
    // adding it gives the same result.
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("right");
    QTest::newRow("design, 0x8000") << 555 << 0x8000 << 286; // 285.5 -> 286
    QTest::newRow("design, 0") << 555 << 0 << 8;
    QTest::newRow("design, 0xFFFF") << 555 << 0xFFFF << 563;
    QTest::newRow("tie to even down") << 557 << 0x8000 << 286; // 286.5 -> 286
    QTest::newRow("tie to even up") << 559 << 0x8000 << 288;   // 287.5 -> 288
    QTest::newRow("quarter tie down") << 554 << 0x4000 << 146; // 146.5 -> 146
    QTest::newRow("just above a tie") << 557 << 0x8001 << 287;
    QTest::newRow("width 0") << 0 << 0xFFFF << 8;
}

void CommandsTest::barRight() {
    QFETCH(int, width);
    QFETCH(int, count);
    QFETCH(int, right);
    QCOMPARE(BarRight(width, static_cast<std::uint16_t>(count)), right);
}

void CommandsTest::barsAtDesignSize_data() {
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("right");
    // The count -1 leaves the form's starting counts alone.
    QTest::newRow("initial 0x8000") << -1 << 286;
    QTest::newRow("0x0000") << 0 << 8;
    QTest::newRow("0xFFFF") << 0xFFFF << 563;
}

// Row T of each bar is above the label: pure bar colours.
void CommandsTest::barsAtDesignSize() {
    QFETCH(int, count);
    QFETCH(int, right);
    if (count >= 0) {
        ChannelCounts.fill(static_cast<std::uint16_t>(count));
    }
    // grab() paints the form from the current globals into a pixmap, so no window has to be shown
    // and no device call is made.
    const QImage image = form->grab().toImage();
    const QColor background = form->palette().color(QPalette::Button);
    for (int i = 0; i < 16; ++i) {
        // Bars start at y = 8, are 16 pixels high and repeat every 24, which makes t + 16 the
        // first row of the gap below.
        const int t = 8 + 24 * i;
        QCOMPARE(pixel(image, 7, t), background);
        // right is exclusive. At 8 the white part is empty and the first pixel is black; otherwise
        // white runs from 8 to right - 1.
        QCOMPARE(pixel(image, 8, t), right > 8 ? QColor(Qt::white) : QColor(Qt::black));
        if (right > 8) {
            QCOMPARE(pixel(image, right - 1, t), QColor(Qt::white));
        }
        // At 563 the bar is completely white, and the pixel at right already lies outside it.
        QCOMPARE(pixel(image, right, t), right < 563 ? QColor(Qt::black) : background);
        QCOMPARE(pixel(image, 562, t), right < 563 ? QColor(Qt::black) : QColor(Qt::white));
        QCOMPARE(pixel(image, 563, t), background);
        QCOMPARE(pixel(image, 300, t + 16), background); // the gap below
    }
}

void CommandsTest::barTieRoundsToEven() {
    form->SetPanelWidth(1061 - 573); // left edge 573: W = 557, 557 * 0x8000 / 65536 = 278.5
    const QImage image = form->grab().toImage();
    // The edge 8 + 278.5 = 286.5 goes to the even 286, so 285 is the last white pixel. The black
    // rest ends at 8 + 557 - 1 = 564.
    QCOMPARE(pixel(image, 285, 8), QColor(Qt::white));
    QCOMPARE(pixel(image, 286, 8), QColor(Qt::black)); // half up would make this white
    QCOMPARE(pixel(image, 564, 8), QColor(Qt::black));
    QCOMPARE(pixel(image, 565, 8), form->palette().color(QPalette::Button));
}

// Bar 0's row, drawn with the label text it must show, equals the window's.
void CommandsTest::labelsAreCentredAndBlue() {
    struct Case {
        // Count and volts are set separately and need not match: 0x8000 with 4.0 must be shown as
        // "8000 / 4", so the label may not work out the volts from the count.
        std::uint16_t count;
        double volts;
        QString label;
        QLocale locale = QLocale::c();
    };
    const Case cases[] = {
        {0x8000, 4.0, "8000 / 4"},
        {0xFFFF, 5.0 * 32767 / 32768, "FFFF / 4.99984741210938"},
        {0x0003, 5.0 * (3 - 32768) / 32768.0, "0003 / -4.99954223632813"},
        {0x4000, -2.5, "4000 / -2.5"},
        // The separator is the user's locale's.
        {0x4000, -2.5, "4000 / -2,5", QLocale(QLocale::German, QLocale::Germany)}};
    for (const Case& c : cases) {
        QLocale::setDefault(c.locale);
        ChannelCounts[0] = c.count;
        ChannelVolts[0] = c.volts;
        const QImage actual = form->grab(QRect(0, 0, 568, 32)).toImage();

        // The same size and pixel format as the grabbed image, so that the two can be compared
        // pixel by pixel.
        QImage expected(actual.size(), actual.format());
        expected.fill(form->palette().color(QPalette::Button));
        QPainter p(&expected);
        p.fillRect(8, 8, 555, 16, Qt::black);
        // White goes over the full black bar, and the label is drawn last, on top of both.
        p.fillRect(8, 8, BarRight(555, c.count) - 8, 16, Qt::white);
        p.setFont(form->font());
        p.setPen(QColor(0, 0, 255));
        const QFontMetrics m(form->font());
        // Integer division, so an odd remainder puts the spare pixel on the right. The window has
        // to round the same way for the images to match.
        const int x = 8 + (555 - m.horizontalAdvance(c.label)) / 2;
        const int y = 8 + (16 - m.height()) / 2;
        // drawText takes the baseline, so the ascent is added to the top edge of the text.
        p.drawText(x, y + m.ascent(), c.label);
        p.end();
        // Put back before the comparison, because a failing QCOMPARE leaves the function at once.
        QLocale::setDefault(QLocale::c());
        QCOMPARE(actual.copy(0, 0, 568, 24), expected.copy(0, 0, 568, 24));
    }
}

void CommandsTest::zeroBarWidth() {
    form->SetPanelWidth(1061 - 15); // left edge 15: W = max(0, -1) = 0
    QCOMPARE(form->ControlPanel->x(), 15);
    const QImage image = form->grab().toImage();
    const QColor background = form->palette().color(QPalette::Button);
    bool blue = false;
    for (int y = 8; y < 24; ++y) {
        for (int x = 0; x < 12; ++x) {
            const QColor c = pixel(image, x, y);
            QVERIFY2(c != QColor(Qt::black) && c != QColor(Qt::white), "no bar is drawn");
            // Smoothed text may hold no pixel of pure blue, so any pixel that is not background
            // and has more blue than red counts as part of the label.
            blue = blue || (c != background && c.blue() > c.red());
        }
    }
    QVERIFY2(blue, "the label is still drawn, centred on x = 8");
    // Widths out of range are clamped: a negative one gives 0, and one that is too large leaves
    // the panel's left edge at x = 3.
    form->SetPanelWidth(-5);
    QCOMPARE(form->ControlPanel->width(), 0);
    form->SetPanelWidth(5000);
    QCOMPARE(form->ControlPanel->x(), 3);
}

// ---- configuration and calibration ----

void CommandsTest::configuration_data() {
    QTest::addColumn<quint32>("result");
    QTest::newRow("ok") << 0u;
    // A failed configuration leaves no trace in the log, so both rows expect the same call and an
    // empty log.
    QTest::newRow("fails, not logged") << 9u;
}

void CommandsTest::configuration() {
    QFETCH(quint32, result);
    vdouble::script(Fn::ADC_SetConfig, {result});
    form->ConfigButton->click();
    const auto calls = commandCalls();
    QCOMPARE(calls.size(), 1u);
    QCOMPARE(calls[0].fn, Fn::ADC_SetConfig);
    QCOMPARE(calls[0].index, -3);
    QCOMPARE(calls[0].length, 21u);
    // Written out instead of taken from board::ToolConfigBlock, so a change to the shared block
    // fails here.
    const Bytes block{3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 0x00, 0x05, 0xF0, 0x00, 0x00};
    QCOMPARE(calls[0].data, block);
    QCOMPARE(newLogLines(*form), QStringList());
}

void CommandsTest::calibration_data() {
    // The calibration switches PYX_ELM off first and goes on even if that write fails, so each row
    // expects two calls and one line for each.
    QTest::addColumn<quint32>("disable");
    QTest::addColumn<quint32>("cal");
    QTest::addColumn<QStringList>("lines");
    QTest::newRow("ok") << 0u << 0u << QStringList({"Disabled", "Calibrated"});
    QTest::newRow("both fail") << 31u << 2u
                               << QStringList({"C2 Write Error 31", "Calibration Error 2"});
    QTest::newRow("cal fails") << 0u << 4294967295u
                               << QStringList({"Disabled", "Calibration Error 4294967295"});
}

void CommandsTest::calibration() {
    QFETCH(quint32, disable);
    QFETCH(quint32, cal);
    QFETCH(QStringList, lines);
    vdouble::script(Fn::GenericVendorWrite, {disable});
    vdouble::script(Fn::ADC_SetCal, {cal});
    form->CalButton->click();
    QCOMPARE(newLogLines(*form), lines);
    const auto calls = commandCalls();
    QCOMPARE(calls.size(), 2u);
    checkWrite(calls[0], 0, {});
    QCOMPARE(calls[1].fn, Fn::ADC_SetCal);
    QCOMPARE(calls[1].index, -3);
    // The text passed on when the test leaves CalEdit as the form set it up.
    QCOMPARE(calls[1].text, std::string(":NONE:"));
}

void CommandsTest::calibrationPassesThePathAsTheFileSystemSpellsIt() {
    const QString texts[] = {QString::fromUtf8(" /tmp/my cal/Kalibrierung ä.cal "), QString(),
                             ":AUTO:"};
    // Outer blanks must not be trimmed, an empty text is passed on as empty, and a text with
    // colons gets no special treatment.
    for (const QString& text : texts) {
        form->CalEdit->setEditText(text);
        form->CalButton->click();
        QCOMPARE(vdouble::calls().back().text, QFile::encodeName(text).toStdString());
    }
    // The first of the three calls, checked against literal UTF-8 bytes: the comparison in the
    // loop uses encodeName itself and would not notice an unexpected encoding.
    QCOMPARE(vdouble::calls(Fn::ADC_SetCal)[0].text,
             std::string(" /tmp/my cal/Kalibrierung \xc3\xa4.cal "));
}

// As with the frequency calibration, the disabling write runs under the normal cursor and only the
// long call under the wait cursor, which is removed afterwards.
void CommandsTest::calibrationShowsTheBusyCursor() {
    bool busyDuringCal = false;
    vdouble::script(Fn::GenericVendorWrite, {0, {}, {}, [] { QVERIFY(!busy()); }});
    vdouble::script(Fn::ADC_SetCal, {0, {}, {}, [&] { busyDuringCal = busy(); }});
    form->CalEdit->setEditText(":AUTO:");
    form->CalButton->click();
    QVERIFY(busyDuringCal);
    QVERIFY(QGuiApplication::overrideCursor() == nullptr);
}

void CommandsTest::disabledCalibrationCannotStart() {
    // init() has already built a form whose query succeeded. The session is set up again and the
    // failing ADC_QueryCal scripted before the new form is built, since the query is made during
    // start-up.
    resetSession();
    oneCompatibleBoard();
    vdouble::script(Fn::ADC_QueryCal, {6});
    form = std::make_unique<TMainForm>();
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    form->CalButton->click();
    // Tries the keyboard as well as click(); neither may get past the disabled button.
    QTest::keyClick(form.get(), Qt::Key_2, Qt::AltModifier);
    QTest::qWait(200); // an accelerator clicks after about 100 ms
    // commandCalls() leaves out the two start-up calls, so zero means that not even the disabling
    // write was sent.
    QCOMPARE(commandCalls().size(), 0u);
    QCOMPARE(newLogLines(*form), QStringList());
}

void CommandsTest::commandsOnlyAppend() {
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    // Text typed into the log has to survive later commands, which add their lines after it.
    form->LogMemo->appendPlainText("typed by the user");
    form->DisableButton->click();
    QTest::keyClick(form.get(), Qt::Key_D, Qt::AltModifier); // Alt+D: Disable
    // Waits, because the accelerator's click comes a little after the key press. Of the 14 lines,
    // three were added here and the other eleven were there before.
    QTRY_COMPARE(logLines(*form).size(), 14);
    QCOMPARE(newLogLines(*form), QStringList({"typed by the user", "Disabled", "Disabled"}));
}

// Creates the application object and runs the slots. The class is defined in a .cpp file, so its
// moc output has to be included here, after the definition.
QTEST_MAIN(CommandsTest)
#include "commands_test.moc"
