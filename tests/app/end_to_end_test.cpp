// The tool against the simulated board, through the real device library.
// One test function per process, each with the board set its ctest entry
// puts in the environment (the QApplication's threads read it, so nothing
// here changes it): boards fresh from power-up.
#include "DetectUnit.h"
#include "MainUnit.h"
#include "VORDAQ.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

#include <cstdlib>
#include <memory>

namespace {

// The log holds eleven lines as soon as the form is built, so mid(11) leaves what the test itself
// caused: thirteen lines in all give two here. Callers that take last() need at least one new
// line.
QStringList newLines(const TMainForm& form) {
    return form.LogMemo->toPlainText().split(QLatin1Char('\n')).mid(11);
}

// The status dump's bytes, read back from its log line.
QList<int> statusBytes(TMainForm& form) {
    // Each call presses the button again, so the bytes show the board as it is now, not at an
    // earlier dump. The dump must be the newest log line. Its words are read as hex: "10" becomes
    // 16.
    form.Get8Button->click();
    const QString line = newLines(form).last();
    QList<int> bytes;
    for (const QString& b : line.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        bytes << b.toInt(nullptr, 16);
    }
    return bytes;
}

} // namespace

class EndToEndTest : public QObject {
    Q_OBJECT
private slots:
    void init() { PhaseSetting = 0; }

    void snapshotPhaseCalibrationAndStatus();
    void calibrationFileAndItsErrors();
    void twoBoardsGoThroughTheDialog();
    void boardWithoutTablesDisablesCalibration();
};

void EndToEndTest::snapshotPhaseCalibrationAndStatus() {
    TMainForm form;
    QVERIFY(!form.Terminated());
    // With a single usable board no dialog opens and the index stays at -3.
    QCOMPARE(DeviceIndex, -3);
    QVERIFY(form.CalButton->isEnabled());

    form.ConfigButton->click();
    form.CalEdit->setEditText(":AUTO:");
    form.CalButton->click();
    // Both lines come from CalButton; the configuration click logs nothing.
    QCOMPARE(newLines(form), QStringList({"Disabled", "Calibrated"}));

    form.GetADButton->click();
    QVERIFY(std::abs(ChannelCounts[0] - 32768) <= 16);
    QVERIFY(std::abs(ChannelCounts[1] - 49152) <= 16);
    QVERIFY(std::abs(ChannelVolts[1] - 2.5) < 0.003);
    QVERIFY(std::abs(ChannelVolts[2] + 4.0) < 0.003);

    // From 0, two coarse steps and one fine step reach 201, which the status dump below splits
    // into 2 and 1.
    form.ButtonPhaseCoarseUp->click();
    form.ButtonPhaseCoarseUp->click();
    form.ButtonFineUp->click();
    QCOMPARE(newLines(form).last(), QString("Phase adjust set to 201%"));

    form.Button1->click();
    const QString result = newLines(form).last();
    QVERIFY2(result.startsWith("Calibration Results: 01 00 01 "), qPrintable(result));

    const QList<int> s = statusBytes(form);
    // The size is checked before any indexing, since a failed QCOMPARE leaves the function.
    QCOMPARE(s.size(), 16);
    QCOMPARE(s[0], 1); // on after the calibration
    QCOMPARE(s[1], 2); // phase 201
    QCOMPARE(s[2], 1);
    QCOMPARE(s[3], 1);  // calibrated
    QCOMPARE(s[7], 1);  // one snapshot
    QCOMPARE(s[10], 0); // nothing refused
    QCOMPARE(s[11], 1); // configuration loaded
    QCOMPARE(s[12], 1); // automatic calibration

    form.DisableButton->click();
    QCOMPARE(statusBytes(form)[0], 0);
    form.EnableButton->click();
    QCOMPARE(statusBytes(form)[0], 1);
}

void EndToEndTest::calibrationFileAndItsErrors() {
    TMainForm form;
    form.CalEdit->setEditText(QStringLiteral(VORDAQ_SOURCE_DIR "/examples/simulated-board.cal"));
    form.CalButton->click();
    form.CalEdit->setEditText(QStringLiteral(VORDAQ_SOURCE_DIR "/examples/no such file.cal"));
    form.CalButton->click();
    form.CalEdit->setEditText(QStringLiteral(VORDAQ_SOURCE_DIR "/examples"));
    form.CalButton->click();
    // Every attempt logs "Disabled" before its outcome, failed ones too, so three clicks give six
    // lines. A missing file gives 11, a directory 12.
    QCOMPARE(newLines(form),
             QStringList({"Disabled", "Calibrated", "Disabled", "Calibration Error 11", "Disabled",
                          "Calibration Error 12"}));
    QCOMPARE(statusBytes(form)[12], 2); // the file's calibration stays in force
}

void EndToEndTest::twoBoardsGoThroughTheDialog() {
    QStringList lines;
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<TDetectForm*>(QApplication::activeModalWidget());
        QVERIFY(dialog);
        for (int i = 0; i < dialog->DeviceList->count(); ++i) {
            lines << dialog->DeviceList->item(i)->text();
        }
        dialog->GoButton->click(); // line 0: not for this sample, refused
        QVERIFY(dialog->isVisible());
        dialog->DeviceList->setCurrentRow(3);
        dialog->GoButton->click();
    });
    TMainForm form;
    QCOMPARE(lines[0], QString("0: Other board <not for this sample>"));
    QCOMPARE(lines[3], QString("3: Bench board"));
    QCOMPARE(DeviceIndex, 3);
    QCOMPARE(statusBytes(form)[14], 3); // every call reaches board 3
}

void EndToEndTest::boardWithoutTablesDisablesCalibration() {
    TMainForm form;
    QCOMPARE(DeviceIndex, -3);
    QVERIFY(!form.CalButton->isEnabled());
    QVERIFY(!form.CalEdit->isEnabled());
    QVERIFY(!form.CalLabel->isEnabled());
    QVERIFY(form.GetADButton->isEnabled());
}

QTEST_MAIN(EndToEndTest)
#include "end_to_end_test.moc"
