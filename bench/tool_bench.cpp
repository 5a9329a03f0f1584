// The tool's drawing and logging on an offscreen main window at design size,
// over the scripted test double (no device time in the figures).
//
// BM_AppendLogLine: one log line appended, and the window brought up to date
// as the event loop would, when the log already holds 10, 10 000 and 200 000
// lines. At the end the ratio of the largest log's cost to the smallest's is
// printed: it stays near 1 when appending does not slow down as a session's
// log grows.
#include "fixture.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextCursor>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>

namespace {

std::unique_ptr<TMainForm> shownForm() {
    resetSession();
    oneCompatibleBoard();
    auto form = std::make_unique<TMainForm>();
    form->show();
    QCoreApplication::processEvents();
    return form;
}

void BM_FormPaint(benchmark::State& state) {
    const auto form = shownForm();
    // A snapshot with every bar at a different length.
    for (int ch = 0; ch < ChannelCount; ++ch) {
        ChannelCounts[static_cast<std::size_t>(ch)] = static_cast<std::uint16_t>(4000 * ch + 123);
        ChannelVolts[static_cast<std::size_t>(ch)] = 0.6 * ch - 4.9;
    }
    QImage canvas(form->size(), QImage::Format_RGB32);
    for (auto _ : state) {
        QPainter painter(&canvas);
        form->FormPaint(painter);
    }
}
BENCHMARK(BM_FormPaint)->Unit(benchmark::kMicrosecond);

// Removes the log's last line, which the timed loop appended.
void dropLastLine(QPlainTextEdit& log) {
    QTextCursor cursor(log.document());
    cursor.movePosition(QTextCursor::End);
    cursor.movePosition(QTextCursor::StartOfBlock, QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
    cursor.deletePreviousChar();
}

void BM_AppendLogLine(benchmark::State& state) {
    const auto form = shownForm();
    const auto lines = static_cast<int>(state.range(0));
    QStringList text;
    text.reserve(lines);
    for (int i = 0; i < lines; ++i) {
        text << QStringLiteral("01 00 01 2C 01 2C 01 05 00 0B 00 01 00 00 FF 12 ");
    }
    form->LogMemo->setPlainText(text.join(QLatin1Char('\n')));
    form->LogMemo->moveCursor(QTextCursor::End);
    form->LogMemo->ensureCursorVisible();
    QCoreApplication::processEvents();

    for (auto _ : state) {
        // "Disabled": one W-OFF to the double, one line to the log.
        form->DisableButtonClick();
        QCoreApplication::processEvents();
        state.PauseTiming();
        dropLastLine(*form->LogMemo);
        vdouble::reset();
        oneCompatibleBoard();
        state.ResumeTiming();
    }
    state.counters["lines"] = form->LogMemo->document()->blockCount();
}
BENCHMARK(BM_AppendLogLine)
    ->Arg(10)
    ->Arg(10'000)
    ->Arg(200'000)
    ->Unit(benchmark::kMicrosecond)
    ->MinTime(1.0);

// Prints the benchmarks as usual and keeps the append costs for the ratio.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    RatioReporter() : ConsoleReporter(OO_Tabular) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            const std::string name = run.benchmark_name();
            const std::string prefix = "BM_AppendLogLine/";
            if (name.rfind(prefix, 0) == 0 && run.run_type == Run::RT_Iteration) {
                appendCost[std::stol(name.substr(prefix.size()))] = run.GetAdjustedRealTime();
            }
        }
    }
    std::map<long, double> appendCost;
};

} // namespace

int main(int argc, char** argv) {
    // One screen larger than the main window, which then keeps its design size.
    qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" VORDAQ_LARGE_SCREEN);
    qputenv("QT_SCALE_FACTOR", "1");
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    if (reporter.appendCost.size() >= 2) {
        const auto smallest = reporter.appendCost.begin();
        const auto largest = std::prev(reporter.appendCost.end());
        std::printf("append cost ratio, %ld lines to %ld lines: %.2f\n", largest->first,
                    smallest->first, largest->second / smallest->second);
    }
    return 0;
}
