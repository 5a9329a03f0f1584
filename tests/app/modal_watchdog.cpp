#include "modal_watchdog.h"

#include "DetectUnit.h"

#include <QCoreApplication>
#include <QDialog>
#include <QEvent>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <QtTest>

#include <deque>
#include <utility>

namespace modal {

namespace {

// The test function and data row that is running, to tell a driver given in
// an earlier test from one given in this test.
QByteArray currentTest() {
    QByteArray name = QTest::currentTestFunction() ? QTest::currentTestFunction() : "";
    if (const char* tag = QTest::currentDataTag()) {
        name += '/';
        name += tag;
    }
    return name;
}

void closeWindow(QWidget* window) {
    if (auto* dialog = qobject_cast<QDialog*>(window)) {
        dialog->reject();
    } else {
        window->close();
    }
}

class Watchdog : public QObject {
public:
    struct Driver {
        QByteArray test;
        std::function<void(QWidget*)> drive;
    };

    explicit Watchdog(QObject* parent) : QObject(parent) {}

    std::deque<Driver> drivers;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show && watched->isWidgetType()) {
            auto* window = static_cast<QWidget*>(watched);
            if (window->isWindow() && window->isModal()) {
                shown(window);
            }
        }
        return false;
    }

private:
    void shown(QWidget* window) {
        const QByteArray test = currentTest();
        while (!drivers.empty() && drivers.front().test != test) {
            drivers.pop_front(); // its test ended without the window it expected
        }
        QPointer<QWidget> guard(window);
        if (!drivers.empty()) {
            auto drive = std::move(drivers.front().drive);
            drivers.pop_front();
            // Posted now, so it runs once exec() has entered the modal loop.
            QTimer::singleShot(0, window, [guard, drive = std::move(drive)] {
                drive(guard.data());
                if (guard && guard->isVisible() && QTest::currentTestFailed()) {
                    closeWindow(guard);
                }
            });
            return;
        }
        // Not announced. A driver queued before the window opened (a single
        // shot timer started before the call that runs exec()) runs first;
        // if the window is still open after that, nobody is going to close it.
        QTimer::singleShot(0, window, [guard] {
            if (guard && guard->isVisible() && guard->isModal()) {
                const QByteArray message = "unexpected modal window " + describe(guard).toUtf8() +
                                           "; the watchdog closed it";
                QTest::qFail(message.constData(), __FILE__, __LINE__);
                closeWindow(guard);
            }
        });
    }
};

Watchdog* watchdog = nullptr;

void install() {
    watchdog = new Watchdog(QCoreApplication::instance());
    QCoreApplication::instance()->installEventFilter(watchdog);
}

} // namespace

void whenModalShows(std::function<void(QWidget*)> drive) {
    Q_ASSERT(watchdog != nullptr);
    watchdog->drivers.push_back({currentTest(), std::move(drive)});
}

QString describe(const QWidget* window) {
    if (window == nullptr) {
        return QStringLiteral("(none)");
    }
    return QStringLiteral("\"%1\" (%2 %3)")
        .arg(window->windowTitle(), QString::fromLatin1(window->metaObject()->className()),
             window->objectName());
}

} // namespace modal

void whenDialogShows(std::function<void(TDetectForm*)> f) {
    modal::whenModalShows([f = std::move(f)](QWidget* window) {
        auto* dialog = qobject_cast<TDetectForm*>(window);
        QVERIFY2(dialog != nullptr,
                 qPrintable("not the selection dialog: " + modal::describe(window)));
        f(dialog);
    });
}

namespace {
void installModalWatchdog() {
    modal::install();
}
} // namespace

Q_COREAPP_STARTUP_FUNCTION(installModalWatchdog)
