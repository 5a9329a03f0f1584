// The traces: the 16 channels in volts (+-5 V) against seconds over the time
// window, each in its own colour. A redraw takes the minimum and maximum of
// every channel per pixel column in one pass over the ring, then draws one
// vertical line per column and channel, so its cost follows the snapshots in
// the window once and the widget's width, not the number of points drawn.
// With a trigger the chart draws a capture instead (a ring whose seconds are
// relative to the trigger snapshot), its time axis from minus the
// pre-trigger portion of the window, t = 0 marked, and the trigger's level as a
// line that the mouse drags.
#pragma once

#include "trace_ring.h"

#include <QColor>
#include <QWidget>

#include <bitset>
#include <cstdint>
#include <optional>
#include <vector>

namespace monitor {

// Channel ch's colour, in the traces and the legend.
QColor ChannelColour(int ch);

class ChartWidget : public QWidget {
    Q_OBJECT
public:
    explicit ChartWidget(const TraceRing& ring, QWidget* parent = nullptr);

    void setWindowSeconds(int seconds);
    int windowSeconds() const { return windowSeconds_; }
    void setChannelVisible(int ch, bool visible);
    bool channelVisible(int ch) const { return visible_[static_cast<std::size_t>(ch)]; }
    // The area the traces are drawn in, in widget coordinates.
    QRect plotRect() const;
    // Draws capture (seconds relative to its trigger) over the window from
    // -preSeconds, or, with nullptr, the strip of the latest snapshots again.
    void setCapture(const TraceRing* capture, double preSeconds);
    bool showsCapture() const { return capture_ != nullptr; }
    // The trigger's level line (none: no line).
    void setLevelMarker(std::optional<double> volts);
    std::optional<double> levelMarker() const { return level_; }
    // The y of volts in the plot.
    int voltsY(double volts) const;

    QSize sizeHint() const override { return {800, 480}; }
    QSize minimumSizeHint() const override { return {320, 200}; }

signals:
    // The level line was dragged to volts (to the hundredth of a volt).
    void levelDragged(double volts);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    // Per column of the plot and channel, the lowest and highest count;
    // a column no snapshot falls in stays empty.
    void columnRanges(const TraceRing& ring, int columns, double from, double to);

    const TraceRing& ring_;
    const TraceRing* capture_ = nullptr;
    double preSeconds_ = 0;
    std::optional<double> level_;
    bool dragging_ = false;
    int windowSeconds_ = 10;
    std::bitset<c2::ChannelCount> visible_;
    std::vector<Counts> low_, high_;
    std::vector<std::uint8_t> filled_;
};

} // namespace monitor
