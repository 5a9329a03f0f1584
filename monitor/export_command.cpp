/*
 * Draws one board's trace from a recording file to a picture, with no window. The loader is polled
 * until the whole file is read, then the chosen trace goes to the chart export with the channels,
 * times and size from the options. Problems are gathered as prefixed lines in the outcome; a file
 * that fails partway can still give a picture, with a warning and status 0.
 */
#include "export_command.h"

#include "chart_export.h"
#include "recording.h"

#include <QFileInfo>

#include <chrono>
#include <thread>

namespace monitor {

namespace {

QString Line(const QString& text) {
    return QStringLiteral("vordaq-monitor: ") + text + QLatin1Char('\n');
}

} // namespace

ExportOutcome ExportRecording(const Options& options) {
    ExportOutcome out;
    const QString name = QFileInfo(options.open).fileName();
    OpenedRecording recording(options.open.toStdString(), name.toStdString(),
                              RecordingLoader::Follow::Never);
    // The loader reads on its own thread; nothing else is waited for here.
    while (true) {
        // Polled before the test and the sleep, so a load found finished ends the loop without
        // another wait.
        recording.poll();
        if (recording.state().done) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const LoaderUpdate& state = recording.state();
    // Borrowed from recording, so it must not be used after this function returns; null when no
    // trace was found.
    const TraceSource* source = nullptr;
    if (options.device) {
        source = recording.trace(*options.device);
    } else if (!recording.traces().empty()) {
        source = recording.traces().front().get();
    }
    if (!state.error.empty()) {
        const QString error = Echo(QString::fromStdString(state.error));
        if (source == nullptr || source->empty()) {
            out.status = 1;
            out.err += Line(error);
            return out;
        }
        // Drawn as far as the file is valid, as the window opens it.
        out.err += Line(error + QStringLiteral(" (drawn up to line %1)").arg(state.errorLine - 1));
    }
    if (source == nullptr || source->empty()) {
        out.status = 1;
        // Reached only without a load error. Asking for board 3 of a file with boards 1 and 2 ends
        // in "(the file has boards 1, 2)".
        if (options.device && !recording.traces().empty()) {
            QStringList boards;
            for (const auto& trace : recording.traces()) {
                boards << QString::number(trace->device());
            }
            out.err += Line(
                QStringLiteral("%1: no snapshots of board %2 (the file has %3 %4)")
                    .arg(Echo(options.open))
                    .arg(*options.device)
                    .arg(boards.size() > 1 ? QStringLiteral("boards") : QStringLiteral("board"),
                         boards.join(QStringLiteral(", "))));
        } else {
            out.err += Line(QStringLiteral("%1: no snapshots to draw").arg(Echo(options.open)));
        }
        return out;
    }
    ChartExportSettings settings;
    settings.channels = options.exportChannels;
    settings.from = options.exportFrom;
    settings.to = options.exportTo;
    settings.size = options.exportSize;
    QString error;
    if (!ExportChart(*source, settings, options.exportPath, &error)) {
        out.status = 1;
        out.err += Line(Echo(error));
    }
    return out;
}

} // namespace monitor
