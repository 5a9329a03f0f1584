// The monitor's chart, offscreen: a full redraw of the longest time window
// at 1 kHz (600 s, 600 000 snapshots of 16 channels) by the chart widget
// (minimum and maximum per pixel column), with all channels and with one;
// and, for the choice of drawing it itself, the same data as 16 Qt Charts
// line series.
#include "board_text.h"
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
        chart.render(&image);
        benchmark::DoNotOptimize(image.constBits());
    }
    state.counters["snapshots"] = static_cast<double>(ring.size());
    state.counters["columns"] = chart.plotRect().width();
}
BENCHMARK(ChartRedraw)->Arg(16)->Arg(1)->ArgName("channels")->Unit(benchmark::kMillisecond);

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
