// Both windows by keyboard alone: the Tab cycle in both directions, the
// multi-line boxes passing Tab on, the first focus, the dialog's list and Go
// from the keyboard, Enter and Escape triggering no button, and the names
// screen readers see.
#include "fixture.h"

#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>

#include <vector>

namespace {

// One key as the keyboard gives it: to the widget that holds the focus.
void press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QWidget* target = QApplication::focusWidget();
    // A failure here leaves only this helper. The test goes on with the failure recorded, so
    // callers that must stop have to ask currentTestFailed().
    QVERIFY(target != nullptr);
    QTest::keyClick(target, key, modifiers);
}

void tab() {
    press(Qt::Key_Tab);
}

// X delivers Shift+Tab as Backtab with Shift held.
void backtab() {
    press(Qt::Key_Backtab, Qt::ShiftModifier);
}

// The control that takes the keyboard: a combo box's own line edit counts as the box.
QWidget* focusedControl() {
    // Looks one parent up, so either the combo box or its inner line edit having the focus gives
    // the combo box.
    QWidget* w = QApplication::focusWidget();
    if (w && qobject_cast<QComboBox*>(w->parentWidget())) {
        return w->parentWidget();
    }
    return w;
}

// Comparing names instead of pointers makes a failed QCOMPARE readable. It relies on the controls
// having distinct object names.
QString nameOf(const QWidget* w) {
    return w ? w->objectName() : QStringLiteral("(none)");
}

// Shows a window and waits until it takes keys.
bool showActive(QWidget* window) {
    // Without an active window QApplication::focusWidget() is null and press() would fail, so
    // tests check this result before sending keys.
    window->show();
    window->activateWindow();
    return QTest::qWaitForWindowActive(window);
}

// Tab from the first control through the whole order and back to it, then
// Shift+Tab the same way round the other direction.
void walkTabCycle(const std::vector<QWidget*>& order) {
    // The first control must already have the focus. With four controls, Tab is checked against 1,
    // 2, 3, 0 and Shift+Tab against 3, 2, 1, 0. The modulo gives the wrap forward; i-- > 0 tests
    // before it decrements, so the unsigned index ends at 0 without wrapping.
    QCOMPARE(nameOf(focusedControl()), nameOf(order.front()));
    for (std::size_t i = 1; i <= order.size(); ++i) {
        tab();
        QCOMPARE(nameOf(focusedControl()), nameOf(order[i % order.size()]));
    }
    for (std::size_t i = order.size(); i-- > 0;) {
        backtab();
        QCOMPARE(nameOf(focusedControl()), nameOf(order[i]));
    }
}

struct Dialog {
    TDetectForm form{nullptr};
    // The expected Tab order, starting at the control that has the focus when the dialog opens.
    std::vector<QWidget*> order() {
        return {form.GoButton, form.DetectButton, form.DeviceList, form.StatusMemo};
    }
};

// Two boards, one of them usable at index 2.
void twoBoards() {
    // Bits 0 and 2 are set, so index 1 is empty but still has its row in the list. Product 0x8045
    // is the incompatible one, 0x8041 the usable one.
    vdouble::setMask(0b0101);
    vdouble::setDevice(0, {0, 0x8045, "Other", {}});
    vdouble::setDevice(2, {0, 0x8041, "Bench", {}});
}

} // namespace

class KeyboardTest : public QObject {
    Q_OBJECT
private slots:
    // Qt Test runs this before each data row as well as each plain test, so the call counts below
    // start from zero every time.
    void init() { resetSession(); }

    void mainWindowTabCycle();
    void mainWindowStartsAtConfigButton();
    void logPassesTabOnAndStaysEditable_data();
    void logPassesTabOnAndStaysEditable();
    void spaceClicksTheFocusedButton();

    void dialogTabCycle();
    void dialogStartsAtGo();
    void dialogChoiceByKeyboard_data();
    void dialogChoiceByKeyboard();
    void enterAndEscapeTriggerNoButton_data();
    void enterAndEscapeTriggerNoButton();

    void accessibleNames();
};

void KeyboardTest::mainWindowTabCycle() {
    // The double is scripted before the form is built, because the constructor already probes for
    // a board.
    oneCompatibleBoard();
    TMainForm form;
    QVERIFY(showActive(&form));
    // Taken before the walk, so a Tab character typed into the log on the way would show up as a
    // difference.
    const QString log = form.LogMemo->toPlainText();
    walkTabCycle({form.ConfigButton, form.CalEdit, form.CalButton, form.EnableButton,
                  form.DisableButton, form.GetADButton, form.LogMemo, form.Get8Button, form.Button1,
                  form.ButtonFineUp, form.ButtonPhaseCoarseUp, form.ButtonCoarseDown,
                  form.ButtonFineDown, form.ButtonPhaseReset});
    // A failed comparison inside walkTabCycle() returns only from that helper, so the test has to
    // stop itself here.
    if (QTest::currentTestFailed()) {
        return;
    }
    QCOMPARE(form.LogMemo->toPlainText(), log);
    QCOMPARE(form.CalEdit->currentText(), QString(":NONE:"));
    // Walking the order presses nothing.
    QCOMPARE(vdouble::calls().size(), 2u); // the probe and ADC_QueryCal
}

void KeyboardTest::mainWindowStartsAtConfigButton() {
    oneCompatibleBoard();
    TMainForm form;
    QVERIFY(showActive(&form));
    QCOMPARE(nameOf(QApplication::focusWidget()), QString("ConfigButton"));
}

void KeyboardTest::logPassesTabOnAndStaysEditable_data() {
    QTest::addColumn<bool>("forward");
    QTest::addColumn<QString>("next");
    // The expected names are the log's two neighbours in the main window's Tab cycle.
    QTest::newRow("Tab") << true << "Get8Button";
    QTest::newRow("Shift+Tab") << false << "GetADButton";
}

void KeyboardTest::logPassesTabOnAndStaysEditable() {
    QFETCH(bool, forward);
    QFETCH(QString, next);
    oneCompatibleBoard();
    TMainForm form;
    QVERIFY(showActive(&form));
    form.LogMemo->setFocus(Qt::TabFocusReason);
    QCOMPARE(nameOf(QApplication::focusWidget()), QString("LogMemo"));
    // Typing shows the box takes text, so Tab is not passed on merely because the log is
    // read-only. The text is read again after typing, to compare with the state after Tab.
    QTest::keyClicks(form.LogMemo, "ab");
    const QString typed = form.LogMemo->toPlainText();
    QVERIFY(typed.contains("ab"));
    forward ? tab() : backtab();
    QCOMPARE(nameOf(QApplication::focusWidget()), next);
    QCOMPARE(form.LogMemo->toPlainText(), typed);
    QVERIFY(!form.LogMemo->toPlainText().contains(QLatin1Char('\t')));
}

void KeyboardTest::spaceClicksTheFocusedButton() {
    oneCompatibleBoard();
    TMainForm form;
    QVERIFY(showActive(&form));
    // The focus starts at ConfigButton, position 0 of the cycle, so seven Tabs reach position 7,
    // Get8Button.
    for (int i = 0; i < 7; ++i) {
        tab();
    }
    QCOMPARE(nameOf(QApplication::focusWidget()), QString("Get8Button"));
    // A button clicks when Space is released; keyClick sends both the press and the release.
    press(Qt::Key_Space);
    QCOMPARE(vdouble::calls(vdouble::Fn::GenericVendorRead).size(), 1u);
    QCOMPARE(newLogLines(form).size(), 1);
}

void KeyboardTest::dialogTabCycle() {
    twoBoards();
    Dialog d;
    QVERIFY(showActive(&d.form));
    const QString status = d.form.StatusMemo->toPlainText();
    walkTabCycle(d.order());
    if (QTest::currentTestFailed()) {
        return;
    }
    QCOMPARE(d.form.StatusMemo->toPlainText(), status);
    // Moving the focus through the list must not move its current row.
    QCOMPARE(d.form.DeviceList->currentRow(), 0);
    QVERIFY(d.form.isVisible());
    QCOMPARE(vdouble::calls(vdouble::Fn::GetDevices).size(), 1u); // Redetect not pressed
}

void KeyboardTest::dialogStartsAtGo() {
    twoBoards();
    Dialog d;
    QVERIFY(showActive(&d.form));
    QCOMPARE(nameOf(QApplication::focusWidget()), QString("GoButton"));
}

void KeyboardTest::dialogChoiceByKeyboard_data() {
    QTest::addColumn<int>("downs");
    QTest::addColumn<bool>("accepted");
    // Row 0 is current at the start, so the number of Down presses is also the row reached, and
    // for a usable board its index.
    QTest::newRow("usable line") << 2 << true;
    QTest::newRow("incompatible line") << 0 << false;
    QTest::newRow("empty index") << 1 << false;
}

// Arrows in the list, Tab round to Go, Space: as a click on Go.
void KeyboardTest::dialogChoiceByKeyboard() {
    QFETCH(int, downs);
    QFETCH(bool, accepted);
    twoBoards();
    Dialog d;
    QVERIFY(showActive(&d.form));
    // Connected before any key is sent, so it also catches a dialog that closes too early.
    QSignalSpy finished(&d.form, &QDialog::finished);
    // Go, Redetect, list: two Tabs.
    tab();
    tab();
    QCOMPARE(nameOf(QApplication::focusWidget()), QString("DeviceList"));
    for (int i = 0; i < downs; ++i) {
        press(Qt::Key_Down);
    }
    // Go works on a selection, so arrow keys have to select the row, not just make it current.
    // With no Down presses, row 0 must be selected already.
    QCOMPARE(d.form.DeviceList->selectedItems().size(), 1);
    QCOMPARE(d.form.DeviceList->row(d.form.DeviceList->selectedItems().first()), downs);
    // List, status box, and round to Go again.
    tab();
    tab();
    QCOMPARE(nameOf(QApplication::focusWidget()), QString("GoButton"));
    // A value no row can have, so a refused choice can be seen to leave ChosenIndex untouched.
    d.form.ChosenIndex = -7;
    press(Qt::Key_Space);
    QCOMPARE(finished.size(), accepted ? 1 : 0);
    QCOMPARE(d.form.isVisible(), !accepted);
    QCOMPARE(d.form.result() == QDialog::Accepted, accepted);
    QCOMPARE(d.form.ChosenIndex, accepted ? downs : -7);
}

void KeyboardTest::enterAndEscapeTriggerNoButton_data() {
    QTest::addColumn<QString>("control");
    QTest::addColumn<int>("key");
    // Return and keypad Enter are different key codes in Qt, so each has its own row. The code
    // travels as an int and is cast back before use.
    QTest::newRow("Enter in the list") << "DeviceList" << int(Qt::Key_Return);
    QTest::newRow("keypad Enter in the list") << "DeviceList" << int(Qt::Key_Enter);
    QTest::newRow("Escape in the list") << "DeviceList" << int(Qt::Key_Escape);
    QTest::newRow("Enter in the status box") << "StatusMemo" << int(Qt::Key_Return);
    QTest::newRow("Escape in the status box") << "StatusMemo" << int(Qt::Key_Escape);
    QTest::newRow("Enter on Go") << "GoButton" << int(Qt::Key_Return);
    QTest::newRow("Escape on Go") << "GoButton" << int(Qt::Key_Escape);
}

// A usable line is selected, so a Go slipping through would close the dialog.
void KeyboardTest::enterAndEscapeTriggerNoButton() {
    QFETCH(QString, control);
    QFETCH(int, key);
    twoBoards();
    Dialog d;
    d.form.DeviceList->setCurrentRow(2);
    QVERIFY(showActive(&d.form));
    // Found by object name, so the names in the data rows must match those set in the dialog.
    auto* target = d.form.findChild<QWidget*>(control);
    QVERIFY(target != nullptr);
    // press() sends to whatever holds the focus, so the control needs it first.
    target->setFocus(Qt::TabFocusReason);
    QSignalSpy go(d.form.GoButton, &QPushButton::clicked);
    QSignalSpy redetect(d.form.DetectButton, &QPushButton::clicked);
    QSignalSpy finished(&d.form, &QDialog::finished);
    press(static_cast<Qt::Key>(key));
    // Lets anything the key has queued take effect before the counts are read.
    QCoreApplication::processEvents();
    QCOMPARE(go.size(), 0);
    QCOMPARE(redetect.size(), 0);
    // A plain QDialog rejects itself on Escape, which would emit finished without any button being
    // clicked.
    QCOMPARE(finished.size(), 0);
    QVERIFY(d.form.isVisible());
    // In a dialog an autoDefault button becomes the default while it has the focus, and Enter
    // would then click it. With Go focused in two of the rows, this covers that case.
    QVERIFY(!d.form.GoButton->isDefault() && !d.form.DetectButton->isDefault());
    QCOMPARE(vdouble::calls(vdouble::Fn::GetDevices).size(), 1u);
}

void KeyboardTest::accessibleNames() {
    oneCompatibleBoard();
    TMainForm form;
    // Comes after the main form, whose start-up has to find the single board; the two boards are
    // for the dialog built next.
    twoBoards();
    Dialog d;
    auto name = [](QWidget* w) {
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(w);
        // A widget without an accessible interface gives an empty name, which fails the
        // comparisons instead of crashing.
        return a ? a->text(QAccessible::Name) : QString();
    };
    QCOMPARE(name(form.LogMemo), QString("Log"));
    QCOMPARE(name(d.form.StatusMemo), QString("Status"));
    QCOMPARE(name(d.form.DeviceList), QString("Devices"));
    QCOMPARE(name(form.ConfigButton), QString("1  Perform ADC_SetConfig()"));
    QCOMPARE(name(form.CalLabel), QString("Calib. File"));
    QCOMPARE(name(d.form.GoButton), QString("Go"));

    // The combo box is labelled by CalLabel.
    QCOMPARE(form.CalLabel->buddy(), form.CalEdit);
    // The buddy is only the label's side. This checks that the relation also arrives where a
    // screen reader asks for it, at the combo box.
    QAccessibleInterface* edit = QAccessible::queryAccessibleInterface(form.CalEdit);
    QVERIFY(edit != nullptr);
    bool labelled = false;
    for (const auto& [other, relation] : edit->relations(QAccessible::Label)) {
        labelled = labelled || other->object() == form.CalLabel;
    }
    QVERIFY(labelled);

    // Every control that takes the keyboard has a name.
    std::vector<QWidget*> all = d.order();
    // Direct children only, which leaves out the inner widgets of compound controls, such as the
    // combo box's line edit.
    for (QWidget* w : form.ControlPanel->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        all.push_back(w);
    }
    for (QWidget* w : all) {
        // Controls that Tab cannot reach, such as plain labels, are skipped. On failure the
        // message gives the object name, since the accessible name is the part that is empty.
        if (w->focusPolicy() & Qt::TabFocus) {
            QVERIFY2(!name(w).isEmpty(), qPrintable(w->objectName()));
        }
    }
}

QTEST_MAIN(KeyboardTest)
#include "keyboard_test.moc"
