// The chart offscreen: its view's arithmetic (zoom around a point, pan, fit,
// auto-scale), its incremental image against a full redraw of the same
// view, pause, the cursors' readout against the source, the keys, and the
// image export (PNG pixels, SVG contents, names refused).
#include "board_text.h"
#include "chart_export.h"
#include "chart_widget.h"
#include "trace_ring.h"

#include <QFontMetrics>
#include <QGuiApplication>
#include <QImage>
#include <QSignalSpy>
#include <QSvgRenderer>
#include <QTemporaryDir>
#include <QTest>
#include <QXmlStreamReader>

#include <cmath>

using monitor::ChartView;
using monitor::ChartWidget;
using monitor::Counts;
using monitor::TraceRing;

namespace {

std::uint16_t CountOf(double volts) {
    return static_cast<std::uint16_t>(
        std::clamp(std::lround((volts / 5.0 + 1) / 2 * 65536), 0L, 65535L));
}

// Channel ch at t seconds: a sine of its own, 0.4 V apart.
Counts Sample(double t) {
    Counts c{};
    for (int ch = 0; ch < c2::ChannelCount; ++ch) {
        c[static_cast<std::size_t>(ch)] =
            CountOf(-3.0 + 0.4 * ch + 0.3 * std::sin(2 * M_PI * t * (ch + 1) / 7.0));
    }
    return c;
}

void Fill(TraceRing& ring, double& t, double until, double step) {
    for (; t < until; t += step) {
        ring.push(t, Sample(t));
    }
}

// A plain source over a vector (as a recording might be, without any
// structure of its own).
class VectorSource : public monitor::TraceSource {
public:
    std::vector<double> t;
    std::vector<Counts> c;
    std::size_t size() const override { return t.size(); }
    double seconds(std::size_t i) const override { return t[i]; }
    const Counts& counts(std::size_t i) const override { return c[i]; }
};

// Each channel at a level of its own over 0..10 s, one snapshot every 10 ms.
VectorSource Levels() {
    VectorSource s;
    for (int i = 0; i <= 1000; ++i) {
        Counts c{};
        for (int ch = 0; ch < c2::ChannelCount; ++ch) {
            c[static_cast<std::size_t>(ch)] = CountOf(-4.5 + 0.6 * ch);
        }
        s.t.push_back(i / 100.0);
        s.c.push_back(c);
    }
    return s;
}

bool Near(double a, double b, double tolerance = 1e-9) {
    return std::fabs(a - b) <= tolerance;
}

} // namespace

class ChartTest : public QObject {
    Q_OBJECT
private slots:
    void zoomKeepsThePointAndPanMoves();
    void timeZoomPausesTheLiveViewAndFitReturns();
    void incrementalImageEqualsAFullRedraw();
    void pauseKeepsTheViewWhileDataComes();
    void autoScaleFitsTheVisibleTraces();
    void cursorReadoutIsTheNearestSnapshot();
    void keys_data();
    void keys();
    void otherSourceFitsItsWholeTime();
    void longSourceIsDrawnByExtremesPerColumn();
    void sparseEntriesDrawALine();
    void exportPngDrawsEachChannelAtItsVolts();
    void exportSvgParsesAndHasTheTraces();
    void exportRefusesOtherNames();
};

void ChartTest::zoomKeepsThePointAndPanMoves() {
    VectorSource source = Levels();
    TraceRing ring;
    ChartWidget chart(ring);
    chart.resize(600, 400);
    chart.setSource(&source);
    QCOMPARE(chart.visibleSeconds(), std::make_pair(0.0, 10.0));
    chart.zoomTime(0.5, 2.0);
    // 2 s stays where it was on screen (a fifth of the way), the span halves.
    QVERIFY(Near(chart.visibleSeconds().first, 1.0));
    QVERIFY(Near(chart.visibleSeconds().second, 6.0));
    chart.zoomVolts(0.25, 1.0);
    QVERIFY(Near(chart.visibleVolts().first, -0.5));
    QVERIFY(Near(chart.visibleVolts().second, 2.0));
    chart.panTime(1.5);
    QVERIFY(Near(chart.visibleSeconds().first, 2.5));
    QVERIFY(Near(chart.visibleSeconds().second, 7.5));
    chart.panVolts(-1.0);
    QVERIFY(Near(chart.visibleVolts().first, -1.5));
    QVERIFY(Near(chart.visibleVolts().second, 1.0));
    QSignalSpy changed(&chart, &ChartWidget::viewChanged);
    chart.fit();
    QCOMPARE(changed.count(), 1);
    QCOMPARE(chart.visibleSeconds(), std::make_pair(0.0, 10.0));
    QCOMPARE(chart.visibleVolts(), std::make_pair(-5.0, 5.0));
    // Volts never zoom in to less than a few counts.
    chart.zoomVolts(1e-9, 0.0);
    QVERIFY(chart.visibleVolts().second - chart.visibleVolts().first >= 8 * 10.0 / 65536 - 1e-12);
}

void ChartTest::timeZoomPausesTheLiveViewAndFitReturns() {
    TraceRing ring;
    ring.reset(100'000);
    double t = 0;
    Fill(ring, t, 25.0, 0.01);
    ChartWidget chart(ring);
    chart.resize(600, 400);
    const auto live = chart.visibleSeconds();
    QVERIFY(Near(live.second - live.first, 10.0));
    QVERIFY(live.second >= ring.latest().seconds && live.first < ring.latest().seconds);
    // Volts zoom keeps it live; time zoom freezes it.
    QSignalSpy paused(&chart, &ChartWidget::pausedChanged);
    chart.zoomVolts(0.5, 0.0);
    QVERIFY(!chart.paused());
    chart.zoomTime(0.5, live.first + 5);
    QVERIFY(chart.paused());
    QCOMPARE(paused.count(), 1);
    const auto frozen = chart.visibleSeconds();
    Fill(ring, t, 30.0, 0.01);
    chart.dataAdded();
    QCOMPARE(chart.visibleSeconds(), frozen);
    chart.fit();
    QVERIFY(!chart.paused());
    QVERIFY(Near(chart.visibleSeconds().second - chart.visibleSeconds().first, 10.0));
    QVERIFY(chart.visibleSeconds().second >= ring.latest().seconds);
    QCOMPARE(chart.visibleVolts(), std::make_pair(-5.0, 5.0));
}

// The live view slides as data comes; each redraw scrolls the image and draws
// only the new columns. After every step the picture equals a full redraw of
// the same view by a chart that never drew before.
void ChartTest::incrementalImageEqualsAFullRedraw() {
    TraceRing ring;
    ring.reset(200'000);
    double t = 0;
    // Steps of odd sizes: less than a column, a few columns, many; the
    // window fills first, then slides.
    Fill(ring, t, 3.0, 0.001);
    ChartWidget chart(ring);
    chart.resize(640, 400);
    chart.setLevelMarker(1.0);
    chart.grab();
    const std::uint64_t first = chart.fullDraws();
    const double steps[] = {0.004, 0.05, 4.0, 5.0, 0.007, 0.3, 1.234, 0.016, 0.016, 2.5};
    for (const double step : steps) {
        Fill(ring, t, t + step, 0.001);
        chart.dataAdded();
        const QImage incremental = chart.grab().toImage();
        ChartWidget fresh(ring);
        fresh.resize(640, 400);
        fresh.setLevelMarker(1.0);
        QCOMPARE(fresh.visibleSeconds(), chart.visibleSeconds());
        const QImage full = fresh.grab().toImage();
        QVERIFY2(incremental == full, qPrintable(QStringLiteral("after %1 s").arg(t)));
    }
    // It did draw incrementally: no full redraw after the first.
    QCOMPARE(chart.fullDraws(), first);
    // With a channel hidden it draws whole once, and again equals a fresh one.
    chart.setChannelVisible(4, false);
    Fill(ring, t, t + 0.2, 0.001);
    const QImage hidden = chart.grab().toImage();
    QCOMPARE(chart.fullDraws(), first + 1);
    ChartWidget fresh(ring);
    fresh.resize(640, 400);
    fresh.setLevelMarker(1.0);
    fresh.setChannelVisible(4, false);
    QVERIFY(hidden == fresh.grab().toImage());
}

void ChartTest::pauseKeepsTheViewWhileDataComes() {
    TraceRing ring;
    ring.reset(100'000);
    double t = 0;
    Fill(ring, t, 12.0, 0.01);
    ChartWidget chart(ring);
    chart.resize(600, 400);
    QSignalSpy paused(&chart, &ChartWidget::pausedChanged);
    chart.setPaused(true);
    QCOMPARE(paused.count(), 1);
    QCOMPARE(paused.at(0).at(0).toBool(), true);
    const auto view = chart.visibleSeconds();
    const QImage before = chart.grab().toImage();
    Fill(ring, t, 20.0, 0.01);
    chart.dataAdded();
    QCOMPARE(chart.visibleSeconds(), view);
    QVERIFY(chart.grab().toImage() == before);
    // Looking back over what the ring holds while paused.
    chart.panTime(-1.0);
    QVERIFY(Near(chart.visibleSeconds().first, view.first - 1.0));
    chart.setPaused(false);
    QCOMPARE(paused.count(), 2);
    QVERIFY(chart.visibleSeconds().second >= ring.latest().seconds);
    QVERIFY(chart.visibleSeconds().first > view.first);
    // A new run (its window set again) resumes a paused chart.
    chart.setPaused(true);
    chart.setWindowSeconds(5);
    QVERIFY(!chart.paused());
    QCOMPARE(paused.count(), 4);
    QVERIFY(Near(chart.visibleSeconds().second - chart.visibleSeconds().first, 5.0));
}

void ChartTest::autoScaleFitsTheVisibleTraces() {
    VectorSource source = Levels(); // -4.5 V to 4.5 V
    TraceRing ring;
    ChartWidget chart(ring);
    chart.resize(600, 400);
    chart.setSource(&source);
    for (int ch = 0; ch < c2::ChannelCount; ++ch) {
        chart.setChannelVisible(ch, ch == 2 || ch == 5);
    }
    QSignalSpy toggled(&chart, &ChartWidget::autoScaleChanged);
    chart.setAutoScale(true);
    QCOMPARE(toggled.count(), 1);
    const double low = board::CountToVolts(CountOf(-4.5 + 1.2));
    const double high = board::CountToVolts(CountOf(-4.5 + 3.0));
    const auto [from, to] = chart.visibleVolts();
    // A small margin around the two traces.
    QVERIFY2(from < low && from > low - 0.2 && to > high && to < high + 0.2,
             qPrintable(QStringLiteral("%1 to %2").arg(from).arg(to)));
    // One flat trace: at least a few counts of span around it.
    chart.setChannelVisible(5, false);
    chart.grab();
    const auto [flatLow, flatHigh] = chart.visibleVolts();
    QVERIFY(flatLow < low && flatHigh > low);
    QVERIFY(flatHigh - flatLow >= 8 * 10.0 / 65536 && flatHigh - flatLow < 0.01);
    // A hand zoom of volts turns it off.
    chart.zoomVolts(2.0, 0.0);
    QVERIFY(!chart.autoScale());
    QCOMPARE(toggled.count(), 2);
}

void ChartTest::cursorReadoutIsTheNearestSnapshot() {
    TraceRing ring;
    ring.reset(10'000);
    double t = 0;
    Fill(ring, t, 10.0, 0.01);
    ChartWidget chart(ring);
    chart.resize(600, 400);
    chart.setChannelVisible(3, false);
    QSignalSpy changed(&chart, &ChartWidget::cursorsChanged);
    QVERIFY(!chart.cursorReadout().shown);
    chart.setCursorsShown(true);
    QVERIFY(chart.cursorsShown());
    // 2.004 is nearest to the snapshot at 2.00, 6.996 to the one at 7.00.
    chart.setCursor(0, 2.004);
    chart.setCursor(1, 6.996);
    QVERIFY(changed.count() >= 3);
    const monitor::CursorReadout r = chart.cursorReadout();
    QVERIFY(r.shown);
    QCOMPARE(r.a, 2.004);
    QCOMPARE(r.b, 6.996);
    QVERIFY(Near(r.delta, 4.992));
    QVERIFY(Near(r.inverse, 1 / 4.992));
    QVERIFY(!r.channels[3]);
    QCOMPARE(static_cast<int>(r.channels.count()), c2::ChannelCount - 1);
    const Counts& a = ring.at(200).counts;
    const Counts& b = ring.at(700).counts;
    for (std::size_t ch = 0; ch < 16; ++ch) {
        QCOMPARE(r.voltsA[ch], board::CountToVolts(a[ch]));
        QCOMPARE(r.voltsB[ch], board::CountToVolts(b[ch]));
        QCOMPARE(r.deltaVolts[ch], r.voltsB[ch] - r.voltsA[ch]);
    }
    QVERIFY(r.text().contains("Δt 4.992000 s"));
    QVERIFY(
        r.text().contains(QStringLiteral("Ch 0: A %1").arg(board::CountToVolts(a[0]), 0, 'f', 4)));
    QVERIFY(!r.text().contains("Ch 3:"));
}

void ChartTest::keys_data() {
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    // The expected view from 0..10 s, -5..5 V (not live: another source).
    QTest::addColumn<double>("from");
    QTest::addColumn<double>("to");
    QTest::addColumn<double>("low");
    QTest::addColumn<double>("high");
    const int none = Qt::NoModifier;
    const int ctrl = Qt::ControlModifier;
    QTest::newRow("+ zooms time") << int(Qt::Key_Plus) << none << 1.0 << 9.0 << -5.0 << 5.0;
    QTest::newRow("- zooms time out")
        << int(Qt::Key_Minus) << none << -1.25 << 11.25 << -5.0 << 5.0;
    QTest::newRow("ctrl + zooms volts") << int(Qt::Key_Plus) << ctrl << 0.0 << 10.0 << -4.0 << 4.0;
    QTest::newRow("ctrl - zooms volts out")
        << int(Qt::Key_Minus) << ctrl << 0.0 << 10.0 << -6.25 << 6.25;
    QTest::newRow("left") << int(Qt::Key_Left) << none << -1.0 << 9.0 << -5.0 << 5.0;
    QTest::newRow("right") << int(Qt::Key_Right) << none << 1.0 << 11.0 << -5.0 << 5.0;
    QTest::newRow("up") << int(Qt::Key_Up) << none << 0.0 << 10.0 << -4.0 << 6.0;
    QTest::newRow("down") << int(Qt::Key_Down) << none << 0.0 << 10.0 << -6.0 << 4.0;
}

void ChartTest::keys() {
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(double, from);
    QFETCH(double, to);
    QFETCH(double, low);
    QFETCH(double, high);
    VectorSource source = Levels();
    TraceRing ring;
    ChartWidget chart(ring);
    chart.resize(600, 400);
    chart.setSource(&source);
    QCOMPARE(chart.focusPolicy(), Qt::StrongFocus);
    QTest::keyClick(&chart, static_cast<Qt::Key>(key), Qt::KeyboardModifiers(modifiers));
    QVERIFY2(Near(chart.visibleSeconds().first, from, 1e-9) &&
                 Near(chart.visibleSeconds().second, to, 1e-9),
             qPrintable(QStringLiteral("%1 to %2 s")
                            .arg(chart.visibleSeconds().first)
                            .arg(chart.visibleSeconds().second)));
    QVERIFY(Near(chart.visibleVolts().first, low) && Near(chart.visibleVolts().second, high));
    QVERIFY(chart.accessibleDescription().startsWith("time "));
    QTest::keyClick(&chart, Qt::Key_Home);
    QCOMPARE(chart.visibleSeconds(), std::make_pair(0.0, 10.0));
    QCOMPARE(chart.visibleVolts(), std::make_pair(-5.0, 5.0));
    QCOMPARE(chart.accessibleDescription(),
             QString("time 0.0000 to 10.0000 s, volts -5.0000 to 5.0000 V"));
}

void ChartTest::otherSourceFitsItsWholeTime() {
    VectorSource source;
    for (int i = 0; i < 3'600'000; i += 7) {
        source.t.push_back(100 + i / 1000.0);
        source.c.push_back(Sample(i / 1000.0));
    }
    TraceRing ring;
    ChartWidget chart(ring);
    chart.resize(800, 400);
    chart.setSource(&source);
    QCOMPARE(&chart.shownSource(), static_cast<const monitor::TraceSource*>(&source));
    QCOMPARE(chart.visibleSeconds().first, 100.0);
    QCOMPARE(chart.visibleSeconds().second, source.t.back());
    QVERIFY(chart.grab().toImage().pixelColor(chart.plotRect().center()).isValid());
    chart.setSource(nullptr);
    QCOMPARE(&chart.shownSource(), static_cast<const monitor::TraceSource*>(&ring));
}

// A source of 3.6 M entries whose extremes answer without visiting them (as a
// recording's min/max pyramid does): a redraw asks one span per pixel column
// and reads only the entry before each column, never every entry.
void ChartTest::longSourceIsDrawnByExtremesPerColumn() {
    class Counting : public monitor::TraceSource {
    public:
        mutable std::size_t countsRead = 0;
        mutable std::size_t spans = 0;
        std::size_t size() const override { return 3'600'000; }
        double seconds(std::size_t i) const override { return static_cast<double>(i) / 1000; }
        const Counts& counts(std::size_t) const override {
            ++countsRead;
            return flat;
        }
        void extremes(std::size_t first, std::size_t last, Counts& low,
                      Counts& high) const override {
            QVERIFY(first < last && last <= size());
            ++spans;
            low.fill(CountOf(-1.0));
            high.fill(CountOf(1.0));
        }
        Counts flat{};
    } source;
    TraceRing ring;
    ChartWidget chart(ring);
    chart.resize(800, 400);
    chart.setSource(&source);
    for (int ch = 1; ch < c2::ChannelCount; ++ch) {
        chart.setChannelVisible(ch, false);
    }
    const QImage image = chart.grab().toImage();
    const int columns = chart.plotRect().width();
    QCOMPARE(source.spans, static_cast<std::size_t>(columns));
    QVERIFY(source.countsRead <= static_cast<std::size_t>(columns));
    // Every column drawn from -1 V to 1 V in channel 0's colour.
    const QRgb colour = monitor::ChannelColour(0).rgb();
    const int middle = chart.voltsY(0.0);
    for (int x = chart.plotRect().left(); x <= chart.plotRect().right(); x += 37) {
        QCOMPARE(image.pixel(x, middle), colour);
        QVERIFY(image.pixel(x, chart.voltsY(1.5)) != colour);
    }
}

// Each channel flat at its own volts: in sampled columns, the row of those
// volts has the channel's colour.
// Entries far sparser than the columns: every column between the first and
// the last is drawn, on the line joining its neighbouring entries, and each
// column's range touches the next (a line, not dots); none before the first
// or after the last.
void ChartTest::sparseEntriesDrawALine() {
    VectorSource source;
    const std::uint16_t rises[] = {0x1000, 0x5000, 0x9000, 0x5000};
    for (int i = 0; i < 4; ++i) {
        Counts c{};
        c.fill(rises[i]);
        source.t.push_back(1.0 + 2.0 * i); // 1, 3, 5, 7 s
        source.c.push_back(c);
    }
    monitor::ChartColumns columns;
    ChartView view;
    view.from = 0;
    view.span = 10;
    columns.setGeometry(1000, view);
    columns.fill(source, 0, 1000);
    const long long firstColumn = columns.columnOf(1.0);
    const long long lastColumn = columns.columnOf(7.0);
    for (long long c = 0; c < 1000; ++c) {
        const auto at = static_cast<std::size_t>(c);
        QCOMPARE(columns.filled[at] != 0, c >= firstColumn && c <= lastColumn);
    }
    for (long long c = firstColumn; c < lastColumn; ++c) {
        const auto at = static_cast<std::size_t>(c);
        QVERIFY2(columns.low[at + 1][0] <= columns.high[at][0] + 1 &&
                     columns.high[at + 1][0] + 1 >= columns.low[at][0],
                 qPrintable(QStringLiteral("columns %1 and %2 do not join").arg(c).arg(c + 1)));
    }
    // Half way from 1 s to 3 s: half way from 0x1000 to 0x5000 (within the
    // 0x52 counts the line climbs over a column).
    const auto middle = static_cast<std::size_t>(columns.columnOf(2.0));
    QVERIFY(std::abs(columns.low[middle][5] - 0x3000) <= 0x60);
    QVERIFY(std::abs(columns.high[middle][5] - 0x3000) <= 0x60);
}

void ChartTest::exportPngDrawsEachChannelAtItsVolts() {
    QTemporaryDir dir;
    const VectorSource source = Levels();
    monitor::ChartExportSettings s;
    s.channels.reset(7);
    const QString path = dir.filePath("chart.png");
    QString error;
    QVERIFY2(monitor::ExportChart(source, s, path, &error), qPrintable(error));
    const QImage image(path);
    QCOMPARE(image.size(), QSize(1200, 640));
    const QRect plot =
        monitor::PlotArea(image.rect(), true, QFontMetrics(QGuiApplication::font()).height());
    const ChartView view = monitor::ExportView(source, s);
    QCOMPARE(view.from, 0.0);
    QCOMPARE(view.to(), 10.0);
    for (int ch = 0; ch < c2::ChannelCount; ++ch) {
        const double volts = board::CountToVolts(source.c[0][static_cast<std::size_t>(ch)]);
        const int y = plot.top() +
                      static_cast<int>(std::floor(monitor::VoltsRow(view, plot.height(), volts)));
        int hits = 0;
        for (int x = plot.left() + 5; x < plot.right() - 5; x += 97) {
            hits += image.pixel(x, y) == monitor::ChannelColour(ch).rgb();
        }
        if (ch == 7) {
            QCOMPARE(hits, 0);
        } else {
            QVERIFY2(hits >= 10, qPrintable(QStringLiteral("channel %1: %2").arg(ch).arg(hits)));
        }
    }
    // Auto-scale: the traces fill the height.
    s.autoScale = true;
    const ChartView fitted = monitor::ExportView(source, s);
    QVERIFY(fitted.low < -4.5 && fitted.low > -5.0 && fitted.high > 4.5 && fitted.high < 5.0);
}

void ChartTest::exportSvgParsesAndHasTheTraces() {
    QTemporaryDir dir;
    const VectorSource source = Levels();
    monitor::ChartExportSettings s;
    s.channels.reset();
    s.channels.set(3);
    s.channels.set(12);
    s.from = 2.0;
    s.to = 4.0;
    const QString path = dir.filePath("chart.svg");
    QString error;
    QVERIFY2(monitor::ExportChart(source, s, path, &error), qPrintable(error));
    QSvgRenderer renderer(path);
    QVERIFY(renderer.isValid());
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QXmlStreamReader xml(&file);
    // The stroke colours of the drawing's elements.
    QMap<QString, int> strokes;
    while (!xml.atEnd()) {
        if (xml.readNext() == QXmlStreamReader::StartElement) {
            const QString stroke = xml.attributes().value("stroke").toString();
            if (!stroke.isEmpty()) {
                ++strokes[stroke.toLower()];
            }
        }
    }
    QVERIFY2(!xml.hasError(), qPrintable(xml.errorString()));
    for (int ch = 0; ch < c2::ChannelCount; ++ch) {
        const QString colour = monitor::ChannelColour(ch).name();
        QCOMPARE(strokes.contains(colour), ch == 3 || ch == 12);
    }
    QVERIFY(file.seek(0));
    const QByteArray text = file.readAll();
    QVERIFY(text.contains("Ch 3") && text.contains("Ch 12") && !text.contains("Ch 4<"));
    QVERIFY(text.contains("2.0 s") && text.contains("4.0 s"));
}

void ChartTest::exportRefusesOtherNames() {
    QTemporaryDir dir;
    const VectorSource source = Levels();
    for (const char* name : {"chart.jpg", "chart", "chart.png.txt"}) {
        QString error;
        QVERIFY(!monitor::ExportChart(source, {}, dir.filePath(name), &error));
        QVERIFY2(error.contains(".png or .svg"), qPrintable(error));
        QVERIFY(!QFile::exists(dir.filePath(name)));
    }
    QString error;
    QVERIFY(!monitor::ExportChart(source, {}, dir.filePath("missing/chart.png"), &error));
    QVERIFY(error.contains("cannot write"));
}

QTEST_MAIN(ChartTest)
#include "chart_test.moc"
