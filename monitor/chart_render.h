// The chart's drawing, shared by the widget (into its image cache, a few
// pixel columns at a time) and by the image export (whole, onto any painter:
// an image or an SVG generator), so both give the same picture.
//
// Time maps to pixel columns: column c of the plot holds the snapshots whose
// seconds t give floor(t * columns / span - fromColumns) == c. A view whose
// start is a whole number of columns (the live view always is) slides by
// whole columns, so its columns, once drawn, stay right after a scroll and
// only the new ones are drawn. Per column and channel the lowest and highest
// count are kept (ChartColumns) and drawn as one vertical line.
#pragma once

#include "acquisition.h"
#include "trace_source.h"

#include <QColor>
#include <QHash>
#include <QRect>
#include <QStaticText>

#include <bitset>
#include <cstdint>
#include <vector>

class QPainter;

namespace monitor {

using ChannelSet = std::bitset<c2::ChannelCount>;

// Channel ch's colour, in the traces and the legend.
QColor ChannelColour(int ch);

// What the chart shows: seconds from `from` over `span`, volts from low to
// high.
struct ChartView {
    double from = 0;
    double span = 10;
    double low = -5;
    double high = 5;

    double to() const { return from + span; }
    bool operator==(const ChartView&) const = default;
};

// A step for about count ticks over span: 1, 2 or 5 times a power of ten.
double TickStep(double span, int count);
// Decimals enough to tell ticks step apart.
int StepDecimals(double step);

// The margins around the plot for the axes' labels (and a legend band on
// top, for exports).
QRect PlotArea(const QRect& area, bool legend, int textHeight);

// The y of volts in a plot of that height under view (top row 0).
double VoltsRow(const ChartView& view, int height, double volts);

// Per pixel column the lowest and highest count of each channel.
class ChartColumns {
public:
    // The columns' mapping of time for a plot columns wide showing view.
    void setGeometry(int columns, const ChartView& view);
    int columns() const { return columns_; }
    // Column of t (may be outside 0..columns-1).
    long long columnOf(double t) const;
    // The view's start in columns: whole for a live view.
    double fromColumns() const { return fromColumns_; }
    // Refills columns [first, last) from source: each takes the entries that
    // fall in it, and the one before them, so traces join from column to
    // column. A column no entry falls in takes the line joining the entries
    // on either side (entries sparser than columns draw a line, not dots);
    // before the first entry and after the last it stays empty.
    void fill(const TraceSource& source, int first, int last);
    // Moves the columns by by (positive: to the left); the columns uncovered
    // are empty.
    void scroll(int by);
    // The lowest and highest count of the visible channels over the filled
    // columns; false when none is filled.
    bool range(ChannelSet visible, std::uint16_t& low, std::uint16_t& high) const;

    std::vector<Counts> low, high;
    std::vector<std::uint8_t> filled;

private:
    // The seconds at the left edge of column c.
    double edgeSeconds(long long c) const;
    // The first entry at or after column c, searching [from, size).
    std::size_t firstAt(const TraceSource& source, long long c, std::size_t from) const;

    int columns_ = 0;
    double perSecond_ = 0;
    double fromColumns_ = 0;
};

// Draws the background, grid and traces of columns [first, last) of plot
// (in the painter's coordinates), from columns set for view.
void DrawColumns(QPainter& painter, const QRect& plot, const ChartView& view,
                 const ChartColumns& columns, ChannelSet visible, int first, int last);

// Labels laid out once and drawn many times (the widget's axes, redrawn every
// frame as the live view slides).
class LabelCache {
public:
    struct Label {
        QStaticText text;
        int width = 0; // QFontMetrics::horizontalAdvance's
    };
    const Label& label(const QString& text, const QFontMetrics& metrics);

private:
    QHash<QString, Label> labels_;
};

// The axes' labels around plot and its border, in textColour; with a
// cache, the labels' layouts are kept in it (the same pixels either way).
void DrawAxes(QPainter& painter, const QRect& plot, const ChartView& view,
              const ChartColumns& columns, const QColor& textColour, LabelCache* cache = nullptr);

// The visible channels' colours and names in a row over band.
void DrawLegend(QPainter& painter, const QRect& band, ChannelSet visible, const QColor& textColour);

} // namespace monitor
