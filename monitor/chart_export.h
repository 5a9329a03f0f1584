// The chart as a picture file: axes, a legend of the channels shown (their
// colours and names) and the traces, drawn by the chart's own rendering
// (chart_render.h), to PNG or SVG as the path's extension says. Needs a
// QGuiApplication, offscreen will do: no display, no window.
#pragma once

#include "chart_render.h"
#include "trace_source.h"

#include <QSize>
#include <QString>

#include <optional>

class QPainter;

namespace monitor {

struct ChartExportSettings {
    ChannelSet channels = ChannelSet().set();
    // Seconds drawn; by default all of the source.
    std::optional<double> from;
    std::optional<double> to;
    QSize size{1200, 640};
    // Volts drawn, unless autoScale fits them to the traces drawn.
    double low = -5;
    double high = 5;
    bool autoScale = false;
};

// The view the settings give over source (the source's whole time by
// default; the volts fitted with autoScale).
ChartView ExportView(const TraceSource& source, const ChartExportSettings& s);

// Draws the chart of source in area of painter: the background, the
// legend, the axes and the traces of view.
void PaintChart(QPainter& painter, const QRect& area, const TraceSource& source,
                const ChartView& view, ChannelSet channels);

// Writes the picture to path (.png or .svg); false with the reason in error
// (when given) for another extension or a file that cannot be written.
bool ExportChart(const TraceSource& source, const ChartExportSettings& s, const QString& path,
                 QString* error);

} // namespace monitor
