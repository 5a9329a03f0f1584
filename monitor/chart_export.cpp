/*
 * Renders a trace source into a PNG or SVG file without a widget. ExportChart checks the extension
 * and the size before it opens anything, ExportView turns the settings into a range of time and
 * volts, and PaintChart draws that range on whichever painter it is given. Both formats share the
 * view and the painting, and differ in the device and in how a failed write is noticed.
 */
#include "chart_export.h"

#include "board_text.h"

#include <QFileInfo>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPalette>
#include <QSvgGenerator>

#include <algorithm>

namespace monitor {

namespace {

// Eight counts of 10 V / 65536, about 1.2 mV. It keeps the volts range from closing to nothing,
// since VoltsRow divides by it.
constexpr double MinVoltsSpan = 8 * 10.0 / 65536;

void SetError(QString* error, const QString& text) {
    if (error) {
        *error = text;
    }
}

} // namespace

ChartView ExportView(const TraceSource& source, const ChartExportSettings& s) {
    ChartView v;
    const double first = source.empty() ? 0.0 : source.seconds(0);
    const double last = source.empty() ? 1.0 : source.seconds(source.size() - 1);
    v.from = s.from.value_or(first);
    // An end at or before the start still gives a positive span, which the columns per second are
    // divided by.
    v.span = std::max(s.to.value_or(last) - v.from, 1e-6);
    v.low = s.low;
    v.high = s.high;
    // Fits to the extremes of the columns in the chosen time, with 5 % of their span added at each
    // end: traces from 1 V to 3 V give 0.9 V to 3.1 V. With no column filled or no channel chosen,
    // the volts of the settings stay.
    if (s.autoScale && !source.empty()) {
        ChartColumns columns;
        columns.setGeometry(std::max(s.size.width(), 2), v);
        columns.fill(source, 0, columns.columns());
        std::uint16_t low = 0;
        std::uint16_t high = 0;
        if (columns.range(s.channels, low, high)) {
            const double lo = board::CountToVolts(low);
            const double hi = board::CountToVolts(high);
            const double span = std::max(hi - lo, MinVoltsSpan);
            const double middle = (hi + lo) / 2;
            v.low = middle - span / 2 - span * 0.05;
            v.high = middle + span / 2 + span * 0.05;
        }
    }
    if (v.high - v.low < MinVoltsSpan) {
        v.high = v.low + MinVoltsSpan;
    }
    return v;
}

void PaintChart(QPainter& painter, const QRect& area, const TraceSource& source,
                const ChartView& view, ChannelSet channels) {
    const QPalette palette = QGuiApplication::palette();
    painter.fillRect(area, palette.window());
    const int text = QFontMetrics(painter.font()).height();
    const QRect plot = PlotArea(area, true, text);
    // No room for a plot: only the background has been painted.
    if (plot.width() < 2 || plot.height() < 2) {
        return;
    }
    const QColor textColour = palette.color(QPalette::WindowText);
    DrawLegend(painter, QRect(plot.left(), area.top() + 6, plot.width(), text), channels,
               textColour);
    ChartColumns columns;
    columns.setGeometry(plot.width(), view);
    columns.fill(source, 0, plot.width());
    DrawColumns(painter, plot, view, columns, channels, 0, plot.width());
    DrawAxes(painter, plot, view, columns, textColour);
}

bool ExportChart(const TraceSource& source, const ChartExportSettings& s, const QString& path,
                 QString* error) {
    const QString suffix = QFileInfo(path).suffix().toLower();
    if (suffix != QLatin1String("png") && suffix != QLatin1String("svg")) {
        SetError(
            error,
            QStringLiteral("cannot export to %1: the name must end in .png or .svg").arg(path));
        return false;
    }
    // At 100 pixels wide the side margins of 60 and 12 leave a plot of 28 columns.
    if (s.size.width() < 100 || s.size.height() < 80) {
        SetError(error, QStringLiteral("the image is too small: at least 100x80 pixels"));
        return false;
    }
    const ChartView view = ExportView(source, s);
    const QRect area(QPoint(0, 0), s.size);
    if (suffix == QLatin1String("svg")) {
        QSvgGenerator svg;
        svg.setFileName(path);
        svg.setSize(s.size);
        svg.setViewBox(area);
        svg.setTitle(QStringLiteral("Traces"));
        QPainter painter;
        if (!painter.begin(&svg)) {
            SetError(error, QStringLiteral("cannot write %1").arg(path));
            return false;
        }
        PaintChart(painter, area, source, view, s.channels);
        painter.end();
        // Looked for only after end(), when the generator has finished its output.
        if (!QFileInfo::exists(path)) {
            SetError(error, QStringLiteral("cannot write %1").arg(path));
            return false;
        }
        return true;
    }
    QImage image(s.size, QImage::Format_RGB32);
    {
        // The scope ends the painter before the image is saved.
        QPainter painter(&image);
        PaintChart(painter, area, source, view, s.channels);
    }
    if (!image.save(path, "PNG")) {
        SetError(error, QStringLiteral("cannot write %1").arg(path));
        return false;
    }
    return true;
}

} // namespace monitor
