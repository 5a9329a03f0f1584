// Start-up binding, the main window's layout, and the selection dialog.
#include "fixture.h"

#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QtTest>

using vdouble::Fn;

namespace {

// Dismisses the dialog without choosing a device. escapeDoesNotCloseTheDialog checks that close()
// leaves a result other than Accepted, which is what makes the main form end up Terminated() in
// probe().
void closeDialog(TDetectForm* dialog) {
    dialog->close();
}

// One entry per log line, compared whole by initialState(), so the trailing spaces, the double
// space and the empty entry all count.
const QStringList InitialLog{
    "Calibrate the PYX_ELM Frequency (Blocking)",
    "will leave the system enabled if it doesn't time out",
    "it returns xx yy hh ll, where xx is related to if it was ",
    "previously enabled",
    "yy==1 indicates timeout,",
    "and hhll is the divisor of the onboard 12MHz clock used as the ",
    "Tick rate",
    "",
    "Note: if you get 02 FF for the divisor, that's the \"bug\" ",
    "condition, which we can no longer replicate.  issue a new ",
    "calibrate",
};

} // namespace

// Qt Test runs the private slots as tests, apart from init() and the ones ending in _data. A _data
// slot fills the table for the test that shares its name, so rename the two together; without its
// table a test's QFETCH has nothing to read.
class StartupTest : public QObject {
    Q_OBJECT
private slots:
    // Runs before each test function and again before each data row. The exact call counts below,
    // such as two calls in probe(), hold only if each run starts with an empty call record.
    void init() { resetSession(); }

    void probe_data();
    void probe();
    void dialogAcceptedBindsTheChosenIndex();
    void calibrationControlsFollowQueryCal_data();
    void calibrationControlsFollowQueryCal();
    void initialState();
    void layout();
    void tabOrder();
    void panelResizeMovesAnchoredControls();
    void splitterDragResizesThePanelLive();

    void scanLines();
    void scanIgnoresBitsAbove7();
    void goAcceptsOnlyUsableLines_data();
    void goAcceptsOnlyUsableLines();
    void redetectClearsTheSelection();
    void namesAreShownSafely_data();
    void namesAreShownSafely();
    void escapeDoesNotCloseTheDialog();
    void dialogLayout();
};

// The IDs that bind are the ends of two ranges, 8040 to 8044 and 8140 to 8144, and each has its
// outer neighbour as a row that must open the dialog. The last row pairs a good ID with result 2:
// a failed query must not bind, whatever ID it returned.
void StartupTest::probe_data() {
    QTest::addColumn<quint32>("result");
    QTest::addColumn<quint32>("productId");
    QTest::addColumn<bool>("dialog");
    QTest::newRow("8040") << 0u << 0x8040u << false;
    QTest::newRow("8044") << 0u << 0x8044u << false;
    QTest::newRow("8140") << 0u << 0x8140u << false;
    QTest::newRow("8144") << 0u << 0x8144u << false;
    QTest::newRow("803F") << 0u << 0x803Fu << true;
    QTest::newRow("8045") << 0u << 0x8045u << true;
    QTest::newRow("813F") << 0u << 0x813Fu << true;
    QTest::newRow("8145") << 0u << 0x8145u << true;
    QTest::newRow("0") << 0u << 0u << true;
    QTest::newRow("probe fails") << 2u << 0x8040u << true;
}

// The probe asks for the product ID only; a compatible board binds at once,
// anything else opens the dialog, and closing it ends the program before
// ADC_QueryCal.
void StartupTest::probe() {
    QFETCH(quint32, result);
    QFETCH(quint32, productId);
    QFETCH(bool, dialog);
    // The probe asks at this special index, which the checks below pin to -3, and not at one of
    // the list's indexes 0 to 7.
    vdouble::setDevice(DeviceIndexOnly, {result, productId, "Board", {}});
    bool dialogShown = false;
    // The driver has to be in place before the form is built, because the constructor itself runs
    // the dialog and blocks there. It is registered only for rows that expect a dialog, so an
    // unexpected one is failed by the watchdog. A missing one would just drop the driver, hence
    // the dialogShown flag.
    if (dialog) {
        whenDialogShows([&](TDetectForm* d) {
            dialogShown = true;
            closeDialog(d);
        });
    }
    TMainForm form;

    const auto calls = vdouble::calls();
    QVERIFY(!calls.empty());
    const vdouble::Call& p = calls.front();
    QCOMPARE(p.fn, Fn::QueryDeviceInfo);
    QCOMPARE(p.index, -3);
    QVERIFY(p.productId);
    QVERIFY(!p.nameLength && !p.name && !p.reserved1 && !p.reserved2);

    QCOMPARE(dialogShown, dialog);
    QCOMPARE(form.Terminated(), dialog);
    QCOMPARE(vdouble::calls(Fn::ADC_QueryCal).size(), dialog ? 0u : 1u);
    // Bound by the probe: DeviceIndex stays at the special index, and the only other call,
    // ADC_QueryCal, goes to the same one.
    if (!dialog) {
        QCOMPARE(DeviceIndex, -3);
        QCOMPARE(calls.size(), 2u);
        QCOMPARE(calls[1].index, -3);
    }
}

// Mask 0b0101 puts devices at indexes 0 and 2. The list has a line for every index, empty ones
// included, so row 2 is device index 2. Its ID 0x8141 lies inside the second range, between the
// ends that probe_data() tries.
void StartupTest::dialogAcceptedBindsTheChosenIndex() {
    vdouble::setMask(0b0101);
    vdouble::setDevice(0, {0, 0x8045, "Other", {}});
    vdouble::setDevice(2, {0, 0x8141, "Bench", {}});
    // Runs inside the dialog's modal loop, while the TMainForm constructor below is still waiting.
    // The click accepts the dialog and so lets the constructor go on to bind.
    whenDialogShows([](TDetectForm* d) {
        d->DeviceList->setCurrentRow(2);
        d->GoButton->click();
    });
    TMainForm form;
    QVERIFY(!form.Terminated());
    QCOMPARE(DeviceIndex, 2);
    const auto query = vdouble::calls(Fn::ADC_QueryCal);
    QCOMPARE(query.size(), 1u);
    QCOMPARE(query[0].index, 2);
    // ADC_QueryCal is also the last call of start-up, so nothing else is sent to the newly bound
    // device.
    QCOMPARE(vdouble::calls().back().fn, Fn::ADC_QueryCal);
}

// Only result 0 enables the controls. The row with all bits set would read as -1 if the result
// were taken as signed, so a test for "greater than zero" would not do.
void StartupTest::calibrationControlsFollowQueryCal_data() {
    QTest::addColumn<quint32>("result");
    QTest::addColumn<bool>("enabled");
    QTest::newRow("0") << 0u << true;
    QTest::newRow("6") << 6u << false;
    QTest::newRow("all bits") << 0xFFFFFFFFu << false;
}

void StartupTest::calibrationControlsFollowQueryCal() {
    QFETCH(quint32, result);
    QFETCH(bool, enabled);
    oneCompatibleBoard();
    // Scripted before the form exists, since the constructor makes this call and sets the controls
    // from its result.
    vdouble::script(Fn::ADC_QueryCal, {result});
    TMainForm form;
    QCOMPARE(form.CalLabel->isEnabled(), enabled);
    QCOMPARE(form.CalEdit->isEnabled(), enabled);
    QCOMPARE(form.CalButton->isEnabled(), enabled);
    // Only the calibration group may be greyed out; every other button in the panel must stay
    // usable whatever ADC_QueryCal returned.
    for (QPushButton* b : form.ControlPanel->findChildren<QPushButton*>()) {
        if (b != form.CalButton) {
            QVERIFY2(b->isEnabled(), qPrintable(b->objectName()));
        }
    }
    QCOMPARE(newLogLines(form), QStringList()); // nothing is logged
}

// PhaseSetting and ConfigBlock are globals that outlive a form. They get marker values before the
// form is built, so that a constructor which reset them would be caught, while the channel arrays
// must be filled with their starting values.
void StartupTest::initialState() {
    oneCompatibleBoard();
    PhaseSetting = 123;
    ConfigBlock[20] = 7;
    TMainForm form;
    QCOMPARE(logLines(form), InitialLog);
    for (int i = 0; i < 16; ++i) {
        // QCOMPARE wants both sides of the same type, hence the explicit std::uint16_t. In the
        // starting state a count of 0x8000 goes with 4.0 volts.
        QCOMPARE(ChannelCounts[i], std::uint16_t{0x8000});
        QCOMPARE(ChannelVolts[i], 4.0);
    }
    QCOMPARE(PhaseSetting, 123); // not touched at start-up
    QCOMPARE(ConfigBlock[20], std::uint8_t{7});
    // The box starts on its second item, not on the first one in the list.
    QCOMPARE(form.CalEdit->currentText(), QString(":NONE:"));
    QCOMPARE(form.CalEdit->count(), 2);
    QCOMPARE(form.CalEdit->itemText(0), QString(":AUTO:"));
    QCOMPARE(form.CalEdit->itemText(1), QString(":NONE:"));
    // The hint is kept as a dynamic property only; the empty tool tip checked below means that
    // hovering shows nothing.
    QCOMPARE(form.CalEdit->property("Hint").toString(),
             QString("Enter the path to a calibration file, or :AUTO: to autocalibrate."));
    QVERIFY(form.CalEdit->toolTip().isEmpty());
}

// The numbers hang together: panel 490 + splitter 3 + 568 left for the bars = 1061. Inside the
// panel the full-width controls have a margin of 8 on each side, 490 - 16 = 474, and the log ends
// 8 above the bottom, 496 + 540 = 1036 of 1044. Change one and the others must follow, here and in
// the tests that resize.
void StartupTest::layout() {
    oneCompatibleBoard();
    TMainForm form;
    QCOMPARE(form.windowTitle(), QString("Varnel A/D Sample"));
    QCOMPARE(form.size(), QSize(1061, 1044));
    QCOMPARE(form.ControlPanel->geometry(), QRect(571, 0, 490, 1044));
    QCOMPARE(form.Splitter1->geometry(), QRect(568, 0, 3, 1044));
    QCOMPARE(form.Splitter1->cursor().shape(), Qt::SizeHorCursor);
    QCOMPARE(form.font().family(), QString("DejaVu Sans"));
    QCOMPARE(form.font().pixelSize(), 11);
    QCOMPARE(form.LogMemo->font().family(), QString("DejaVu Sans Mono"));
    QCOMPARE(form.LogMemo->font().pixelSize(), 11);
    QCOMPARE(form.LogMemo->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    QVERIFY(!form.LogMemo->isReadOnly());

    // A null caption means the text is not checked. A row with a caption must be a button or a
    // label, because the loop reads the text through one of those two casts. Geometry is relative
    // to the panel.
    struct Expected {
        QWidget* w;
        QRect geometry;
        const char* caption;
        int tag;
    };
    const Expected expected[] = {
        {form.ConfigButton, {8, 8, 474, 25}, "&1  Perform ADC_SetConfig()", 0},
        {form.CalLabel, {8, 40, 474, 17}, "Calib. File", 0},
        {form.CalEdit, {8, 56, 474, 21}, nullptr, 0},
        {form.CalButton, {8, 80, 474, 25}, "&2  Perform ADC_SetCal()", 0},
        {form.Button1,
         {8, 128, 474, 33},
         "&3  Calibrate the PYX_ELM Frequency (Blocking) (can take more than 2 seconds)",
         0},
        {form.EnableButton, {8, 176, 474, 25}, "&Enable PYX_ELM", 0},
        {form.ButtonFineDown, {8, 272, 75, 25}, "phase -", -1},
        {form.ButtonCoarseDown, {88, 272, 75, 25}, "phase ---", -100},
        {form.ButtonPhaseReset, {210, 272, 75, 25}, "ResetPhase", 0},
        {form.ButtonPhaseCoarseUp, {328, 272, 75, 25}, "Phase +++", 100},
        {form.ButtonFineUp, {408, 272, 75, 25}, "phase +", 1},
        {form.GetADButton, {8, 352, 474, 25}, "&Get 16 channels of A/D", 0},
        {form.Get8Button, {8, 424, 474, 25}, "Get 16 &Status (debug information)", 0},
        {form.DisableButton, {8, 456, 474, 25}, "&Disable", 0},
        {form.LogMemo, {8, 496, 474, 540}, nullptr, 0},
    };
    for (const Expected& e : expected) {
        QVERIFY2(!e.w->objectName().isEmpty(), "every control is named");
        QCOMPARE(e.w->parentWidget(), form.ControlPanel);
        QCOMPARE(e.w->geometry(), e.geometry);
        // A control without a Tag property also reads as 0 here, so the check tells only the
        // nonzero tags of the four phase step buttons from the rest.
        QCOMPARE(e.w->property("Tag").toInt(), e.tag);
        if (e.caption) {
            const auto* b = qobject_cast<QPushButton*>(e.w);
            const auto* l = qobject_cast<QLabel*>(e.w);
            QCOMPARE(b ? b->text() : l->text(), QString(e.caption));
        }
    }
    QCOMPARE(form.findChild<QPushButton*>("ButtonPhaseCoarseUp"), form.ButtonPhaseCoarseUp);
    QCOMPARE(form.findChild<QWidget*>("LogMemo"), form.LogMemo);
}

// The expected order is not the order on screen: DisableButton, near the bottom of the panel,
// comes fifth, and Button1 comes after the log.
void StartupTest::tabOrder() {
    oneCompatibleBoard();
    TMainForm form;
    const QWidget* order[] = {form.ConfigButton,
                              form.CalEdit,
                              form.CalButton,
                              form.EnableButton,
                              form.DisableButton,
                              form.GetADButton,
                              form.LogMemo,
                              form.Get8Button,
                              form.Button1,
                              form.ButtonFineUp,
                              form.ButtonPhaseCoarseUp,
                              form.ButtonCoarseDown,
                              form.ButtonFineDown,
                              form.ButtonPhaseReset};
    // Checks each neighbouring pair, so the step from the last control back to the first is not
    // covered. The focus chain is a ring: if nothing else qualifies, the search comes back to
    // order[i - 1] itself and the comparison fails instead of looping for ever.
    for (std::size_t i = 1; i < std::size(order); ++i) {
        const QWidget* next = order[i - 1]->nextInFocusChain();
        // Skip what takes no tab focus, and a combo box's own line edit.
        while (next &&
               (!(next->focusPolicy() & Qt::TabFocus) || next->parentWidget() == order[i - 1])) {
            next = next->nextInFocusChain();
        }
        QCOMPARE(next, order[i]);
    }
}

// Widening the panel to 600 moves its left edge to 1061 - 600 = 461 and the splitter to 458, and
// stretches the full-width controls to 600 - 16 = 584. Making the window 100 higher gives the
// whole gain to the log: 540 + 100 = 640.
void StartupTest::panelResizeMovesAnchoredControls() {
    oneCompatibleBoard();
    TMainForm form;
    form.SetPanelWidth(600);
    QCOMPARE(form.ControlPanel->geometry(), QRect(461, 0, 600, 1044));
    QCOMPARE(form.Splitter1->x(), 458);
    QCOMPARE(form.ConfigButton->geometry(), QRect(8, 8, 584, 25));
    QCOMPARE(form.CalEdit->width(), 584);
    QCOMPARE(form.ButtonFineUp->geometry(), QRect(408, 272, 75, 25)); // L,T: stays
    form.show(); // a hidden window gets its resize events only when shown
    form.resize(1061, 1144);
    QCoreApplication::processEvents();
    QCOMPARE(form.LogMemo->geometry(), QRect(8, 496, 584, 640));
    QCOMPARE(form.ControlPanel->geometry(), QRect(461, 0, 600, 1144));
    // No event processing is needed this time: the window is visible now, so Qt delivers the
    // resize event at once.
    form.resize(1161, 1144); // the panel keeps its width and stays right-aligned
    QCOMPARE(form.ControlPanel->geometry(), QRect(561, 0, 600, 1144));
}

// The drag goes from x 1 to x -99 in the splitter's own coordinates, 100 to the left. The panel's
// edge moves from 571 to 471 and its width grows from 490 to 590. The checks stand before the
// release, because the panel must follow during the drag.
void StartupTest::splitterDragResizesThePanelLive() {
    oneCompatibleBoard();
    TMainForm form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QTest::mousePress(form.Splitter1, Qt::LeftButton, {}, QPoint(1, 500));
    QTest::mouseMove(form.Splitter1, QPoint(-99, 500));
    QCOMPARE(form.ControlPanel->x(), 471); // moved 100 to the left while dragging
    QCOMPARE(form.ControlPanel->width(), 590);
    QCOMPARE(form.Splitter1->x(), 468);
    // The splitter has moved along, so its own x 1 is now the point where the drag stopped (468 +
    // 1 = 568 - 99 = 469), and the release adds no further movement.
    QTest::mouseRelease(form.Splitter1, Qt::LeftButton, {}, QPoint(1, 500));
}

// ---- the selection dialog ----

void StartupTest::scanLines() {
    vdouble::setMask(0b10000101);
    vdouble::setDevice(0, {0, 0x8045, "Other", {}});
    vdouble::setDevice(2, {0, 0x8044, "Bench", {}});
    vdouble::setDevice(7, {0, 0x8140, "", {}});
    TDetectForm dialog(nullptr);
    QStringList lines;
    for (int i = 0; i < dialog.DeviceList->count(); ++i) {
        lines << dialog.DeviceList->item(i)->text();
    }
    QCOMPARE(lines, QStringList({"0: Other <not for this sample>", "1: <no device at this index>",
                                 "2: Bench", "3: <no device at this index>",
                                 "4: <no device at this index>", "5: <no device at this index>",
                                 "6: <no device at this index>", "7: "}));
    QCOMPARE(dialog.StatusMemo->toPlainText(),
             QString("Select the device you want to work with and click Go."));
    QCOMPARE(DeviceUsable,
             (std::array<bool, 8>{false, false, true, false, false, false, false, true}));
    // The first line is selected on opening even though it is not usable here; it is Go that has
    // to refuse it.
    QCOMPARE(dialog.DeviceList->currentRow(), 0);
    QVERIFY(dialog.DeviceList->item(0)->isSelected());

    // Only indexes with their mask bit set are queried, in ascending order, so the second of the
    // three queries is for index 2. The name buffer is offered with 256 bytes, the limit that
    // namesAreShownSafely() relies on.
    const auto queries = vdouble::calls(Fn::QueryDeviceInfo);
    QCOMPARE(queries.size(), 3u);
    QCOMPARE(queries[1].index, 2);
    QCOMPARE(queries[1].capacity, 256u);
    QVERIFY(queries[1].productId && queries[1].nameLength && queries[1].name);
    QVERIFY(!queries[1].reserved1 && !queries[1].reserved2);
    QCOMPARE(vdouble::calls(Fn::GetDevices).size(), 1u);
}

// Bit 9 alone is a nonzero mask with none of the eight listed indexes in it. It must count as no
// device at all: no query is made and the status text says so.
void StartupTest::scanIgnoresBitsAbove7() {
    vdouble::setMask(1u << 9);
    TDetectForm dialog(nullptr);
    QCOMPARE(dialog.DeviceList->count(), 8);
    for (int i = 0; i < 8; ++i) {
        QCOMPARE(dialog.DeviceList->item(i)->text(),
                 QString::number(i) + ": <no device at this index>");
    }
    QVERIFY(dialog.StatusMemo->toPlainText().startsWith("No compatible devices found; "));
    QCOMPARE(dialog.StatusMemo->toPlainText(),
             QString("No compatible devices found; your device may not be installed, or may not "
                     "be installed properly. Click Redetect to check again."));
    QCOMPARE(vdouble::calls(Fn::QueryDeviceInfo).size(), 0u);
}

void StartupTest::goAcceptsOnlyUsableLines_data() {
    QTest::addColumn<int>("row");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("usable") << 2 << true;
    QTest::newRow("incompatible") << 0 << false;
    QTest::newRow("empty index") << 1 << false;
    QTest::newRow("query failed") << 3 << false;
    QTest::newRow("no selection") << -1 << false;
}

// Mask 0b1101 leaves index 1 empty, so the rows cover each way a line can be unusable, and no
// selection at all.
void StartupTest::goAcceptsOnlyUsableLines() {
    QFETCH(int, row);
    QFETCH(bool, accepted);
    vdouble::setMask(0b1101);
    vdouble::setDevice(0, {0, 0x8045, "Other", {}});
    vdouble::setDevice(2, {0, 0x8044, "Bench", {}});
    vdouble::setDevice(3, {9, 0x8040, "Failed", {}}); // the query fails: not usable
    TDetectForm dialog(nullptr);
    // The name "Failed" is not shown when its query fails. The two spaces are the one after the
    // colon and the one before the mark, with an empty name between them.
    QCOMPARE(dialog.DeviceList->item(3)->text(), QString("3:  <not for this sample>"));
    // Opening selected row 0, so that has to be undone for the "no selection" row.
    dialog.DeviceList->clearSelection();
    if (row >= 0) {
        dialog.DeviceList->setCurrentRow(row);
    }
    // A marker no index can equal, which shows that Go writes ChosenIndex only when it accepts.
    dialog.ChosenIndex = -7;
    dialog.GoButton->click();
    QCOMPARE(dialog.result() == QDialog::Accepted, accepted);
    QCOMPARE(dialog.ChosenIndex, accepted ? row : -7);
}

// Unlike opening, Redetect leaves no line selected. Go then refuses although device 0 is usable,
// until the user picks a line again.
void StartupTest::redetectClearsTheSelection() {
    vdouble::setMask(0b1);
    vdouble::setDevice(0, {0, 0x8040, "Bench", {}});
    TDetectForm dialog(nullptr);
    QCOMPARE(dialog.DeviceList->selectedItems().size(), 1);
    dialog.DetectButton->click();
    QCOMPARE(vdouble::calls(Fn::GetDevices).size(), 2u);
    QCOMPARE(dialog.DeviceList->count(), 8);
    QVERIFY(dialog.DeviceList->selectedItems().isEmpty());
    dialog.GoButton->click();
    QVERIFY(dialog.result() != QDialog::Accepted);
    dialog.DeviceList->setCurrentRow(0);
    dialog.GoButton->click();
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QCOMPARE(dialog.ChosenIndex, 0);
}

// The name shown is cut to the reported length, but never beyond the 256 bytes of the buffer: 3
// gives "Ben", while 1000 and 0xFFFFFFFF both give 256 characters.
void StartupTest::namesAreShownSafely_data() {
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<qint64>("reported"); // -1: the bytes copied
    QTest::addColumn<QString>("line");
    QTest::newRow("five bytes") << QByteArray("Bench") << qint64(-1) << "2: Bench";
    QTest::newRow("length 0") << QByteArray("Bench") << qint64(0) << "2: ";
    QTest::newRow("shorter than the bytes") << QByteArray("Bench") << qint64(3) << "2: Ben";
    QTest::newRow("length above the buffer")
        << QByteArray(300, 'x') << qint64(1000) << "2: " + QString(256, 'x');
    QTest::newRow("length all bits")
        << QByteArray(256, 'y') << qint64(0xFFFFFFFF) << "2: " + QString(256, 'y');
    // The literal is split because a hex escape takes every hex digit that follows: "\xbcf" would
    // be read as one escape. The "not text" row is split for the same reason before its b.
    QTest::newRow("utf-8") << QByteArray("Pr\xc3\xbc"
                                         "fplatz")
                           << qint64(-1) << QString::fromUtf8("2: Prüfplatz");
    QTest::newRow("not text") << QByteArray("a\xff\xfe"
                                            "b")
                              << qint64(-1) << QString("2: a\uFFFD\uFFFDb");
    // The length 5 is given because the name contains a zero byte, where the plain constructor
    // would stop. The line feed and the zero byte each become U+FFFD, so a name cannot break its
    // line in two.
    QTest::newRow("controls") << QByteArray("a\nb\0c", 5) << qint64(-1)
                              << QString("2: a\uFFFDb\uFFFDc");
}

void StartupTest::namesAreShownSafely() {
    QFETCH(QByteArray, name);
    QFETCH(qint64, reported);
    QFETCH(QString, line);
    vdouble::setMask(0b100);
    // Left empty for -1, so that the reported length is that of the bytes copied. The column is 64
    // bits wide because in 32 bits -1 and the 0xFFFFFFFF row would be the same value.
    std::optional<std::uint32_t> length;
    if (reported >= 0) {
        length = static_cast<std::uint32_t>(reported);
    }
    vdouble::setDevice(2, {0, 0x8040, name.toStdString(), length});
    TDetectForm dialog(nullptr);
    QCOMPARE(dialog.DeviceList->item(2)->text(), line);
}

// A QDialog normally closes on Escape, and Return normally presses an auto-default button. Both
// must do nothing here, while close() still works and does not count as accepting.
void StartupTest::escapeDoesNotCloseTheDialog() {
    TDetectForm dialog(nullptr);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QTest::keyClick(&dialog, Qt::Key_Escape);
    QVERIFY(dialog.isVisible());
    QTest::keyClick(dialog.DeviceList, Qt::Key_Return);
    QVERIFY(dialog.isVisible()); // no default button either
    dialog.close();
    QVERIFY(!dialog.isVisible());
    QVERIFY(dialog.result() != QDialog::Accepted);
}

void StartupTest::dialogLayout() {
    TDetectForm dialog(nullptr);
    QCOMPARE(dialog.objectName(), QString("DetectForm"));
    QCOMPARE(dialog.windowTitle(), QString("USB Device Selection"));
    QCOMPARE(dialog.size(), QSize(376, 169));
    QCOMPARE(dialog.DeviceList->geometry(), QRect(0, 0, 287, 112));
    QCOMPARE(dialog.Panel1->geometry(), QRect(287, 0, 89, 112));
    QCOMPARE(dialog.StatusMemo->geometry(), QRect(0, 112, 376, 57));
    QCOMPARE(dialog.GoButton->geometry(), QRect(8, 8, 73, 25));
    QCOMPARE(dialog.DetectButton->geometry(), QRect(8, 40, 73, 25));
    QCOMPARE(dialog.GoButton->text(), QString("Go"));
    QCOMPARE(dialog.DetectButton->text(), QString("Redetect"));
    // Qt makes push buttons in a dialog auto-default unless told otherwise, so this has to be
    // switched off for each button.
    QVERIFY(!dialog.GoButton->autoDefault() && !dialog.GoButton->isDefault());
    QVERIFY(!dialog.DetectButton->autoDefault() && !dialog.DetectButton->isDefault());
    QCOMPARE(dialog.DeviceList->selectionMode(), QAbstractItemView::SingleSelection);
    // Shown first so that the resize takes effect. The status box keeps its height of 57 and the
    // button panel its width of 89, and the list takes the rest: 500 - 89 = 411 by 300 - 57 = 243.
    dialog.show();
    dialog.resize(500, 300);
    QCoreApplication::processEvents();
    QCOMPARE(dialog.StatusMemo->geometry(), QRect(0, 243, 500, 57));
    QCOMPARE(dialog.DeviceList->geometry(), QRect(0, 0, 411, 243));
}

// Supplies main() with the application object the widgets need. The .moc include after it is
// required because the Q_OBJECT class is defined in this .cpp; without it the program does not
// link.
QTEST_MAIN(StartupTest)
#include "startup_test.moc"
