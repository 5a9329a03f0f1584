// The Values table's figures over a span of the chart (SpanFigures) on the
// window's thread: a span of 3.6 M snapshots (an hour at 1 kHz, or six
// minutes at the monitor's highest rate) of 16 channels, in a ring that has
// wrapped, taken at once and as one step of the size the window takes
// between two turns of its event loop.
#include "span_figures.h"
#include "trace_ring.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace {

constexpr std::size_t Snapshots = 3'600'000;
constexpr double Rate = 10'000;

const monitor::TraceRing& FullRing() {
    static const auto ring = [] {
        auto r = std::make_unique<monitor::TraceRing>();
        r->reset(Snapshots);
        unsigned noise = 12345;
        for (std::size_t i = 0; i < Snapshots + Snapshots / 3; ++i) {
            monitor::Counts counts{};
            for (auto& count : counts) {
                noise = noise * 1103515245u + 12345u;
                count = static_cast<std::uint16_t>(0x8000 + ((noise >> 16) % 65) - 32);
            }
            r->push(static_cast<double>(i) / Rate, counts);
        }
        return r;
    }();
    return *ring;
}

// The whole ring's span at once.
void SpanAtOnce(benchmark::State& state) {
    const monitor::TraceRing& ring = FullRing();
    const monitor::TraceSource& source = ring;
    monitor::SpanFigures span;
    for (auto _ : state) {
        span.compute(source, source.seconds(0), source.seconds(source.size() - 1));
        benchmark::DoNotOptimize(span.count());
    }
    state.counters["snapshots"] = static_cast<double>(span.count());
}
BENCHMARK(SpanAtOnce)->Unit(benchmark::kMillisecond);

// One step of state.range(0) snapshots in the middle of the span (the two
// binary searches that find where it takes up included).
void SpanStep(benchmark::State& state) {
    const monitor::TraceRing& ring = FullRing();
    const monitor::TraceSource& source = ring;
    const auto entries = static_cast<std::size_t>(state.range(0));
    monitor::SpanFigures span;
    for (auto _ : state) {
        state.PauseTiming();
        span.start(source, source.seconds(0), source.seconds(source.size() - 1));
        span.step(Snapshots / 2);
        state.ResumeTiming();
        benchmark::DoNotOptimize(span.step(entries));
    }
}
BENCHMARK(SpanStep)->Arg(250'000)->ArgName("snapshots")->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
