// Both windows on screens of several sizes (the offscreen platform's screens
// from screens.json, side by side; each frame is 2 pixels wide on every side):
// where the screen holds a window it opens at its design size in the middle;
// on a smaller screen it shrinks to fit, and every control stays in sight and
// answers a click.
#include "fixture.h"

#include <QApplication>
#include <QComboBox>
#include <QGuiApplication>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QtTest>

using vdouble::Fn;

namespace {

QScreen* screenNamed(const QString& name) {
    for (QScreen* s : QGuiApplication::screens()) {
        if (s->name() == name) {
            return s;
        }
    }
    return nullptr;
}

// Shows a window on the named screen and waits until it is drawn.
bool showOn(QWidget& window, const QString& name) {
    QScreen* screen = screenNamed(name);
    if (!screen) {
        qWarning("no screen %s", qPrintable(name));
        return false;
    }
    window.setScreen(screen);
    window.move(screen->geometry().topLeft());
    window.show();
    return QTest::qWaitForWindowExposed(&window);
}

QRect onScreen(const QRect& global, const QScreen* screen) {
    return global.translated(-screen->geometry().topLeft());
}

QRect globalRect(const QWidget* w) {
    return QRect(w->mapToGlobal(QPoint(0, 0)), w->size());
}

// The part of a control its window shows: its rectangle cut by every parent's.
QRect shownRect(const QWidget* w) {
    const QWidget* window = w->window();
    QRect shown(w->mapTo(window, QPoint(0, 0)), w->size());
    for (const QWidget* p = w->parentWidget(); p; p = p->parentWidget()) {
        shown &= QRect(p->mapTo(window, QPoint(0, 0)), p->size());
    }
    return shown;
}

// A control the user can reach: wholly drawn, inside the screen's free area,
// and the widget a click on its middle lands on.
void checkReachable(const QWidget* w, const QScreen* screen) {
    const QString name = w->objectName();
    QVERIFY2(w->isVisible(), qPrintable(name));
    QVERIFY2(!w->rect().isEmpty(), qPrintable(name));
    QVERIFY2(shownRect(w).size() == w->size(), qPrintable(name + " is cut off"));
    QVERIFY2(screen->availableGeometry().contains(globalRect(w)),
             qPrintable(name + " is off the screen"));
    const QWidget* hit = QApplication::widgetAt(w->mapToGlobal(w->rect().center()));
    QVERIFY2(hit == w || (hit && w->isAncestorOf(hit)), qPrintable(name + " is covered"));
}

} // namespace

class ScreenTest : public QObject {
    Q_OBJECT
private slots:
    void init() {
        resetSession();
        oneCompatibleBoard();
        QLocale::setDefault(QLocale::c());
    }

    void mainWindowFitsTheScreen_data();
    void mainWindowFitsTheScreen();
    void everyButtonAnswersAClick_data();
    void everyButtonAnswersAClick();
    void barsFillTheWidthTheyGet_data();
    void barsFillTheWidthTheyGet();
    void dialogFitsTheScreen_data();
    void dialogFitsTheScreen();
};

// The screens the main window is tried on, with the client size and the frame
// (relative to the screen) it opens with.
static void mainWindowScreens() {
    QTest::addColumn<QString>("screen");
    QTest::addColumn<QSize>("client");
    QTest::addColumn<QRect>("frame");
    // Holds the window: the design size, centred, as always.
    QTest::newRow("1920x1200") << "1920x1200" << QSize(1061, 1044) << QRect(427, 76, 1065, 1048);
    // Too low: the full height, centred across.
    QTest::newRow("1366x768") << "1366x768" << QSize(1061, 764) << QRect(150, 0, 1065, 768);
    QTest::newRow("1280x800") << "1280x800" << QSize(1061, 796) << QRect(107, 0, 1065, 800);
    QTest::newRow("1280x1024") << "1280x1024" << QSize(1061, 1020) << QRect(107, 0, 1065, 1024);
    // Too low and too narrow: the whole screen.
    QTest::newRow("1024x600") << "1024x600" << QSize(1020, 596) << QRect(0, 0, 1024, 600);
}

void ScreenTest::mainWindowFitsTheScreen_data() {
    mainWindowScreens();
}

// The frame lies in the free area; the panel keeps its width and the log takes
// the height the window lost, down to the panel's bottom margin.
void ScreenTest::mainWindowFitsTheScreen() {
    QFETCH(QString, screen);
    QFETCH(QSize, client);
    QFETCH(QRect, frame);
    TMainForm form;
    QVERIFY(showOn(form, screen));
    const QScreen* s = screenNamed(screen);
    QCOMPARE(form.screen(), s);
    QCOMPARE(form.size(), client);
    QCOMPARE(onScreen(form.frameGeometry(), s), frame);
    QVERIFY(s->availableGeometry().contains(form.frameGeometry()));

    const int w = client.width();
    const int h = client.height();
    QCOMPARE(form.ControlPanel->geometry(), QRect(w - 490, 0, 490, h));
    QCOMPARE(form.Splitter1->geometry(), QRect(w - 493, 0, 3, h));
    QCOMPARE(form.ConfigButton->geometry(), QRect(8, 8, 474, 25));
    QCOMPARE(form.DisableButton->geometry(), QRect(8, 456, 474, 25));
    QCOMPARE(form.LogMemo->geometry(), QRect(8, 496, 474, h - 504));
    for (QWidget* c : form.ControlPanel->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        checkReachable(c, s);
    }
}

void ScreenTest::everyButtonAnswersAClick_data() {
    mainWindowScreens();
}

// A click on the middle of each button, where the user would click, reaches
// the library with the call that button makes last.
void ScreenTest::everyButtonAnswersAClick() {
    QFETCH(QString, screen);
    TMainForm form;
    QVERIFY(showOn(form, screen));
    const struct {
        QPushButton* button;
        Fn last;
    } buttons[] = {
        {form.ConfigButton, Fn::ADC_SetConfig},
        {form.CalButton, Fn::ADC_SetCal},
        {form.Button1, Fn::GenericVendorRead},
        {form.EnableButton, Fn::GenericVendorWrite},
        {form.ButtonFineDown, Fn::GenericVendorWrite},
        {form.ButtonCoarseDown, Fn::GenericVendorWrite},
        {form.ButtonPhaseReset, Fn::GenericVendorWrite},
        {form.ButtonPhaseCoarseUp, Fn::GenericVendorWrite},
        {form.ButtonFineUp, Fn::GenericVendorWrite},
        {form.GetADButton, Fn::GenericVendorRead},
        {form.Get8Button, Fn::GenericVendorRead},
        {form.DisableButton, Fn::GenericVendorWrite},
    };
    for (const auto& b : buttons) {
        const QPoint middle = b.button->mapToGlobal(b.button->rect().center());
        auto* hit = qobject_cast<QPushButton*>(QApplication::widgetAt(middle));
        QVERIFY2(hit == b.button, qPrintable(b.button->objectName() + " is not under its middle"));
        const std::size_t before = vdouble::calls().size();
        QTest::mouseClick(hit, Qt::LeftButton, {}, hit->mapFromGlobal(middle));
        QVERIFY2(vdouble::calls().size() > before, qPrintable(b.button->objectName()));
        QCOMPARE(vdouble::calls().back().fn, b.last);
    }
    QCOMPARE(vdouble::calls(Fn::ADC_SetConfig).size(), 1u);
}

void ScreenTest::barsFillTheWidthTheyGet_data() {
    mainWindowScreens();
}

// All 16 bars fit in the window's height and span W = panel's left edge - 16:
// white from x 8 up to their count's edge, black beyond it up to 8 + W.
void ScreenTest::barsFillTheWidthTheyGet() {
    QFETCH(QString, screen);
    QFETCH(QSize, client);
    TMainForm form;
    QVERIFY(showOn(form, screen));
    ChannelCounts.fill(0x4000); // a quarter of W
    const int barWidth = client.width() - 490 - 16;
    QCOMPARE(form.ControlPanel->x() - 16, barWidth);
    const int edge = BarRight(barWidth, 0x4000);
    QCOMPARE(edge, 8 + barWidth / 4 + (barWidth % 4 > 2 ? 1 : 0));
    const QImage image = form.grab().toImage();
    const QColor background = form.palette().color(QPalette::Button);
    for (int i = 0; i < 16; ++i) {
        const int t = 8 + 24 * i;
        QVERIFY(t + 16 <= client.height());
        QCOMPARE(image.pixelColor(7, t), background);
        QCOMPARE(image.pixelColor(8, t), QColor(Qt::white));
        QCOMPARE(image.pixelColor(edge - 1, t), QColor(Qt::white));
        QCOMPARE(image.pixelColor(edge, t), QColor(Qt::black));
        QCOMPARE(image.pixelColor(8 + barWidth - 1, t), QColor(Qt::black));
        QCOMPARE(image.pixelColor(8 + barWidth, t), background);
        QCOMPARE(image.pixelColor(8, t + 16), background);
    }
}

void ScreenTest::dialogFitsTheScreen_data() {
    QTest::addColumn<QString>("screen");
    QTest::addColumn<QSize>("client");
    QTest::addColumn<QRect>("frame");
    QTest::newRow("1920x1200") << "1920x1200" << QSize(376, 169) << QRect(770, 513, 380, 173);
    QTest::newRow("1366x768") << "1366x768" << QSize(376, 169) << QRect(493, 297, 380, 173);
    QTest::newRow("320x160") << "320x160" << QSize(316, 156) << QRect(0, 0, 320, 160);
}

// The selection dialog is placed the same way; Go, Redetect and the list stay
// in sight.
void ScreenTest::dialogFitsTheScreen() {
    QFETCH(QString, screen);
    QFETCH(QSize, client);
    QFETCH(QRect, frame);
    vdouble::setMask(0b1);
    vdouble::setDevice(0, {0, 0x8040, "Bench", {}});
    TDetectForm dialog(nullptr);
    QVERIFY(showOn(dialog, screen));
    const QScreen* s = screenNamed(screen);
    QCOMPARE(dialog.size(), client);
    QCOMPARE(onScreen(dialog.frameGeometry(), s), frame);
    QVERIFY(s->availableGeometry().contains(dialog.frameGeometry()));
    checkReachable(dialog.GoButton, s);
    checkReachable(dialog.DetectButton, s);
    checkReachable(dialog.DeviceList, s);
    checkReachable(dialog.StatusMemo, s);
    const QPoint middle = dialog.GoButton->mapToGlobal(dialog.GoButton->rect().center());
    QTest::mouseClick(dialog.GoButton, Qt::LeftButton, {}, dialog.GoButton->mapFromGlobal(middle));
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QCOMPARE(dialog.ChosenIndex, 0);
}

QTEST_MAIN(ScreenTest)
#include "screen_test.moc"
