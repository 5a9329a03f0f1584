// The traces: the 16 channels in volts (+-5 V) against seconds over the time
// window, each in its own colour. A redraw takes the minimum and maximum of
// every channel per pixel column in one pass over the ring, then draws one
// vertical line per column and channel, so its cost follows the snapshots in
// the window once and the widget's width, not the number of points drawn.
#pragma once

#include "trace_ring.h"

#include <QColor>
#include <QWidget>

#include <bitset>
#include <cstdint>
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

    QSize sizeHint() const override { return {800, 480}; }
    QSize minimumSizeHint() const override { return {320, 200}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // Per column of the plot and channel, the lowest and highest count;
    // a column no snapshot falls in stays empty.
    void columnRanges(int columns, double from, double to);

    const TraceRing& ring_;
    int windowSeconds_ = 10;
    std::bitset<c2::ChannelCount> visible_;
    std::vector<Counts> low_, high_;
    std::vector<std::uint8_t> filled_;
};

} // namespace monitor
