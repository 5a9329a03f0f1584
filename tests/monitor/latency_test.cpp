// The monitor in a real window (xcb, on the private X server the test runs
// under) on the simulated board through libvordaq.so: while it acquires at
// the highest rate it offers, a timer on the window's thread measures how
// late the event loop runs it. The figure is reported; only a generous bound
// is checked, so a loaded machine does not fail the test.
#include "monitor_window.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <vector>

class LatencyTest : public QObject {
    Q_OBJECT

private slots:
    void eventLoopAnswersWhileAcquiring() {
        monitor::MonitorWindow w;
        w.rate->setValue(monitor::RateMax);
        w.show();
        // On the X server the window is exposed when the server gets to it:
        // waited for as long as the ticks below, not Qt's default 5 s.
        QVERIFY(QTest::qWaitForWindowExposed(&w, 60000));
        QVERIFY(w.startAcquisition());

        constexpr int periodMs = 5;
        std::vector<double> lateMs;
        QElapsedTimer clock;
        QTimer probe;
        probe.setTimerType(Qt::PreciseTimer);
        probe.setInterval(periodMs);
        QObject::connect(&probe, &QTimer::timeout, [&] {
            if (clock.isValid()) {
                lateMs.push_back(
                    std::max(0.0, static_cast<double>(clock.nsecsElapsed()) / 1e6 - periodMs));
            }
            clock.restart();
        });
        probe.start();
        // Three seconds of acquiring, with the chart redrawn as it goes.
        QTRY_VERIFY_WITH_TIMEOUT(lateMs.size() >= 3000 / periodMs || !w.acquiring(), 60000);
        probe.stop();
        QVERIFY2(w.acquiring(), qPrintable(w.lastError()));
        const auto taken = w.taken();
        w.stopAcquisition();

        std::sort(lateMs.begin(), lateMs.end());
        const double median = lateMs[lateMs.size() / 2];
        const double p99 = lateMs[lateMs.size() * 99 / 100];
        const double worst = lateMs.back();
        qInfo("event-loop latency at %d Hz over %zu ticks: median %.2f ms, 99th percentile "
              "%.2f ms, worst %.2f ms; %llu snapshots",
              monitor::RateMax, lateMs.size(), median, p99, worst,
              static_cast<unsigned long long>(taken));
        QVERIFY2(worst < 1000, "the window's thread stalled for a second");
    }
};

QTEST_MAIN(LatencyTest)
#include "latency_test.moc"
