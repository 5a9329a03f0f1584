// The monitor's chart, offscreen: a full redraw of the longest time window
// at 1 kHz (600 s, 600 000 snapshots of 16 channels) by the chart widget
// (minimum and maximum per pixel column), with all channels and with one;
// the same from a source of 3.6 M entries without structure of its own
// (extremes visited entry by entry); one live frame at 10 kHz (167 new
// snapshots, the 10 s view sliding: a scroll and the new columns drawn);
// and, for the choice of drawing it itself, the same data as 16 Qt Charts
// line series. With a trigger: a capture's redraw (the same window, t = 0 a
// fifth of the way in), and the trigger's cost on the window's thread per
// batch of 10 kHz snapshots (a screen frame's worth).
#include "board_text.h"
#include "capture_feed.h"
#include "chart_widget.h"
#include "trace_ring.h"

#include <QApplication>
#include <QImage>
#ifdef MONITOR_BENCH_QTCHARTS
#include <QChart>
#include <QChartView>
#include <QLineSeries>
#include <QValueAxis>
#endif

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>

namespace {

constexpr int Rate = 1000;
constexpr int Window = 600;
constexpr std::size_t Snapshots = static_cast<std::size_t>(Rate) * Window;
constexpr int Width = 1200;
constexpr int Height = 640;

// Volts of channel ch at t seconds, as the simulated board's test signals.
double Signal(int ch, double t) {
    if (ch < 3) {
        return ch == 0 ? 0.0 : ch == 1 ? 2.5 : -4.0;
    }
    return 0.3 * (ch - 9) + (1.0 + 0.1 * (ch - 3)) * std::sin(2 * M_PI * t / (ch + 1));
}

std::uint16_t Count(double volts, unsigned noise) {
    const double count = 32768 + volts / 5.0 * 32768 + static_cast<int>(noise % 33) - 16;
    return static_cast<std::uint16_t>(std::clamp(count, 0.0, 65535.0));
}

// A full ring, one more window's worth pushed so it has wrapped.
const monitor::TraceRing& FullRing() {
    static const auto ring = [] {
        auto r = std::make_unique<monitor::TraceRing>();
        r->reset(Snapshots);
        unsigned noise = 12345;
        for (std::size_t i = 0; i < Snapshots + Snapshots / 3; ++i) {
            const double t = static_cast<double>(i) / Rate;
            monitor::Counts counts{};
            for (int ch = 0; ch < c2::ChannelCount; ++ch) {
                noise = noise * 1103515245u + 12345u;
                counts[static_cast<std::size_t>(ch)] = Count(Signal(ch, t), noise >> 16);
            }
            r->push(t, counts);
        }
        return r;
    }();
    return *ring;
}

void ChartRedraw(benchmark::State& state) {
    const monitor::TraceRing& ring = FullRing();
    monitor::ChartWidget chart(ring);
    chart.resize(Width, Height);
    chart.setWindowSeconds(Window);
    for (int ch = static_cast<int>(state.range(0)); ch < c2::ChannelCount; ++ch) {
        chart.setChannelVisible(ch, false);
    }
    QImage image(Width, Height, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        chart.redrawWhole();
        chart.render(&image);
        benchmark::DoNotOptimize(image.constBits());
    }
    state.counters["snapshots"] = static_cast<double>(ring.size());
    state.counters["columns"] = chart.plotRect().width();
}
BENCHMARK(ChartRedraw)->Arg(16)->Arg(1)->ArgName("channels")->Unit(benchmark::kMillisecond);

// The same snapshots as a capture: seconds from -120 (a fifth of the window
// before the trigger) to 480.
void CaptureRedraw(benchmark::State& state) {
    static const auto capture = [] {
        const monitor::TraceRing& full = FullRing();
        auto r = std::make_unique<monitor::TraceRing>();
        r->reset(Snapshots);
        for (std::size_t i = 0; i < Snapshots; ++i) {
            r->push(static_cast<double>(i) / Rate - Window / 5.0, full.at(i).counts);
        }
        return r;
    }();
    monitor::ChartWidget chart(FullRing());
    chart.resize(Width, Height);
    chart.setWindowSeconds(Window);
    chart.setCapture(capture.get(), Window / 5.0);
    chart.setLevelMarker(0.0);
    QImage image(Width, Height, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        chart.redrawWhole();
        chart.render(&image);
        benchmark::DoNotOptimize(image.constBits());
    }
    state.counters["snapshots"] = static_cast<double>(capture->size());
}
BENCHMARK(CaptureRedraw)->Unit(benchmark::kMillisecond);

// 3.6 M entries (an hour at 1 kHz) in a plain vector behind the TraceSource
// interface, drawn whole: the per-column extremes visit every entry.
class VectorSource : public monitor::TraceSource {
public:
    std::vector<monitor::TraceRing::Entry> entries;
    std::size_t size() const override { return entries.size(); }
    double seconds(std::size_t i) const override { return entries[i].seconds; }
    const monitor::Counts& counts(std::size_t i) const override { return entries[i].counts; }
};

void SourceRedraw(benchmark::State& state) {
    static const auto source = [] {
        const monitor::TraceRing& full = FullRing();
        auto s = std::make_unique<VectorSource>();
        s->entries.reserve(3'600'000);
        for (std::size_t i = 0; i < 3'600'000; ++i) {
            s->entries.push_back({static_cast<double>(i) / Rate, full.at(i % full.size()).counts});
        }
        return s;
    }();
    monitor::TraceRing ring;
    monitor::ChartWidget chart(ring);
    chart.resize(Width, Height);
    chart.setSource(source.get());
    QImage image(Width, Height, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        chart.redrawWhole();
        chart.render(&image);
        benchmark::DoNotOptimize(image.constBits());
    }
    state.counters["snapshots"] = static_cast<double>(source->size());
}
BENCHMARK(SourceRedraw)->Unit(benchmark::kMillisecond);

// One screen frame of the live chart at 10 kHz: 167 snapshots pushed, then
// the redraw (the view slides by a column or two: the image scrolls and only
// the new columns are drawn). The 10 s window, a minute kept in the ring.
void LiveFrame(benchmark::State& state) {
    constexpr int Hz = 10'000;
    constexpr std::size_t Batch = 167;
    monitor::TraceRing ring;
    ring.reset(static_cast<std::size_t>(Hz) * 60);
    const monitor::TraceRing& full = FullRing();
    std::size_t i = 0;
    const auto push = [&](std::size_t n) {
        for (std::size_t k = 0; k < n; ++k, ++i) {
            ring.push(static_cast<double>(i) / Hz, full.at(i % full.size()).counts);
        }
    };
    push(static_cast<std::size_t>(Hz) * 12);
    monitor::ChartWidget chart(ring);
    chart.resize(Width, Height);
    QImage image(Width, Height, QImage::Format_ARGB32_Premultiplied);
    chart.render(&image);
    const std::uint64_t whole = chart.fullDraws();
    for (auto _ : state) {
        push(Batch);
        chart.dataAdded();
        chart.render(&image);
        benchmark::DoNotOptimize(image.constBits());
    }
    state.counters["whole_draws"] = static_cast<double>(chart.fullDraws() - whole);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * Batch));
}
BENCHMARK(LiveFrame)->Unit(benchmark::kMicrosecond);

// A batch of 167 snapshots (16.7 ms at 10 kHz) offered to the trigger as the
// window offers each batch: Normal mode on channel 3 at its mean (a capture
// every few seconds of the signal), a 10 s window, 20 % before the trigger.
void TriggerBatch(benchmark::State& state) {
    constexpr int Hz = 10'000;
    constexpr std::size_t Batch = 167;
    // 40 s of the signal, offered again from its start when used up.
    static const auto snapshots = [] {
        std::vector<monitor::Snapshot> v(static_cast<std::size_t>(Hz) * 40);
        const auto t0 = std::chrono::steady_clock::now();
        unsigned noise = 12345;
        for (std::size_t i = 0; i < v.size(); ++i) {
            const double t = static_cast<double>(i) / Hz;
            v[i].tick = t0 + std::chrono::microseconds(100 * i);
            v[i].time = std::chrono::system_clock::now();
            for (int ch = 0; ch < c2::ChannelCount; ++ch) {
                noise = noise * 1103515245u + 12345u;
                v[i].counts[static_cast<std::size_t>(ch)] = Count(Signal(ch, t), noise >> 16);
            }
        }
        return v;
    }();
    monitor::CaptureFeed feed;
    acquire::Trigger trigger;
    trigger.channel = 3;
    trigger.level = Signal(3, 0.0);
    acquire::CaptureLimits limits;
    limits.pre = Hz * 10 / 5;
    limits.count = Hz * 10 - limits.pre;
    limits.captures = 0;
    feed.arm(trigger, limits, false);
    const auto start = snapshots.front().tick;
    std::size_t at = 0;
    for (auto _ : state) {
        if (at + Batch > snapshots.size()) {
            at = 0;
        }
        feed.offer(std::span(snapshots).subspan(at, Batch), start);
        at += Batch;
        benchmark::DoNotOptimize(feed.ring().size());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * Batch));
    state.counters["captures"] = static_cast<double>(feed.shown());
}
BENCHMARK(TriggerBatch)->Unit(benchmark::kMicrosecond);

#ifdef MONITOR_BENCH_QTCHARTS
// The same 600 000 snapshots as Qt Charts line series, drawn in a view of the
// same size.
void QtChartsRedraw(benchmark::State& state) {
    const monitor::TraceRing& ring = FullRing();
    auto* chart = new QChart;
    chart->legend()->hide();
    auto* x = new QValueAxis;
    auto* y = new QValueAxis;
    x->setRange(ring.parts().first.front().seconds, ring.latest().seconds);
    y->setRange(-5, 5);
    chart->addAxis(x, Qt::AlignBottom);
    chart->addAxis(y, Qt::AlignLeft);
    const auto channels = static_cast<int>(state.range(0));
    for (int ch = 0; ch < channels; ++ch) {
        QList<QPointF> points;
        points.reserve(static_cast<qsizetype>(ring.size()));
        const auto [first, second] = ring.parts();
        for (const auto& part : {first, second}) {
            for (const auto& e : part) {
                points.append(
                    {e.seconds, board::CountToVolts(e.counts[static_cast<std::size_t>(ch)])});
            }
        }
        auto* series = new QLineSeries;
        series->replace(points);
        chart->addSeries(series);
        series->attachAxis(x);
        series->attachAxis(y);
    }
    QChartView view(chart);
    view.resize(Width, Height);
    QImage image(Width, Height, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        static_cast<QWidget&>(view).render(&image);
        benchmark::DoNotOptimize(image.constBits());
    }
}
BENCHMARK(QtChartsRedraw)
    ->Arg(16)
    ->Arg(1)
    ->ArgName("channels")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
#endif

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
