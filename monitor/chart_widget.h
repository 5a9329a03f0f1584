// The traces: the 16 channels in volts against seconds, each in its own
// colour, from a TraceSource: the live ring (by default), a trigger's capture
// (seconds relative to its trigger snapshot, t = 0 marked, the trigger's
// level as a line the mouse drags) or another source (an opened recording).
//
// The view zooms and pans on both axes (wheel, drag, keys), pauses (the live
// view freezes while acquisition goes on), fits, auto-scales its volts, and
// shows two cursors with a readout. Keys with the focus on the chart:
//   + / -          zoom time around the middle (Ctrl: volts)
//   Left / Right   pan time by a tenth of the view
//   Up / Down      pan volts by a tenth of the view
//   Home           fit: the live window (or the whole source), +-5 V
//   Space          pause / resume
//   [ / ]          move cursor A left / right (a fiftieth of the view)
//   { / }          move cursor B left / right
// Panning or zooming time in the live view pauses it (it stays where it was
// put); zooming or panning volts does not. Resume or Home returns to the live
// edge.
//
// Cost: the traces are kept in an image of the plot, with per pixel column
// the lowest and highest count of each channel. New data redraws only the
// columns it falls in; a live view that slides by whole columns scrolls the
// image and draws only the new columns; only a change of the view, the size
// or the channels shown draws it all. Redraws come at most once per screen
// frame.
#pragma once

#include "chart_render.h"
#include "trace_ring.h"

#include <QElapsedTimer>
#include <QImage>
#include <QTimer>
#include <QWidget>

#include <array>
#include <cstdint>
#include <optional>
#include <utility>

namespace monitor {

// The two cursors' times and each shown channel's volts there (the nearest
// snapshot of the source shown).
struct CursorReadout {
    bool shown = false;
    double a = 0;        // cursor A's seconds
    double b = 0;        // cursor B's seconds
    double delta = 0;    // b - a, seconds
    double inverse = 0;  // 1 / delta in Hz (0 when delta is 0)
    ChannelSet channels; // the channels with values (visible, source not empty)
    std::array<double, c2::ChannelCount> voltsA{};
    std::array<double, c2::ChannelCount> voltsB{};
    std::array<double, c2::ChannelCount> deltaVolts{}; // voltsB - voltsA
    QString text() const;
};

class ChartWidget : public QWidget {
    Q_OBJECT
public:
    explicit ChartWidget(const TraceRing& ring, QWidget* parent = nullptr);

    // The live view's span; a paused live view resumes (a new run sets it).
    void setWindowSeconds(int seconds);
    int windowSeconds() const { return windowSeconds_; }
    void setChannelVisible(int ch, bool visible);
    bool channelVisible(int ch) const { return visible_[static_cast<std::size_t>(ch)]; }
    ChannelSet visibleChannels() const { return visible_; }
    // The area the traces are drawn in, in widget coordinates.
    QRect plotRect() const;

    // The source drawn; nullptr: the live ring given at construction.
    void setSource(const TraceSource* source);
    // Draws capture (seconds relative to its trigger) over the window from
    // -preSeconds, or, with nullptr, the source again.
    void setCapture(const TraceSource* capture, double preSeconds);
    bool showsCapture() const { return capture_ != nullptr; }
    const TraceSource& shownSource() const;
    // New snapshots are in the source: a redraw at the next screen frame.
    void dataAdded();

    // The trigger's level line (none: no line).
    void setLevelMarker(std::optional<double> volts);
    std::optional<double> levelMarker() const { return level_; }
    // The y of volts in the plot.
    int voltsY(double volts) const;
    // The x of t seconds in the plot.
    int secondsX(double t) const;

    // The view shown now (the live one follows the latest snapshot).
    ChartView view() const;
    std::pair<double, double> visibleSeconds() const;
    std::pair<double, double> visibleVolts() const;
    // A view of its own (pauses a live one).
    void setView(const ChartView& view);
    // Zooms time (or volts) by factor (below 1: in) keeping t (or volts) where
    // it is on screen.
    void zoomTime(double factor, double around);
    void zoomVolts(double factor, double around);
    // Moves the view by seconds (or volts).
    void panTime(double seconds);
    void panVolts(double volts);
    // Home: the live window (or the whole source, or the capture's window)
    // and +-5 V; resumes a paused live view.
    void fit();

    bool paused() const { return paused_; }
    void setPaused(bool paused);
    bool autoScale() const { return autoScale_; }
    void setAutoScale(bool on);
    bool cursorsShown() const { return cursorsShown_; }
    void setCursorsShown(bool shown);
    // Puts cursor A (which 0) or B (1) at t seconds.
    void setCursor(int which, double t);
    CursorReadout cursorReadout() const;
    // What the chart shows, for screen readers.
    QString viewText() const;

    // The next redraw draws the traces' image whole (the benchmark's full
    // redraw).
    void redrawWhole() {
        full_ = true;
        update();
    }
    // How many times the traces' image was drawn whole (the rest of the
    // redraws draw only new columns).
    std::uint64_t fullDraws() const { return fullDraws_; }

    QSize sizeHint() const override { return {800, 480}; }
    QSize minimumSizeHint() const override { return {320, 200}; }

signals:
    // The level line was dragged to volts (to the hundredth of a volt).
    void levelDragged(double volts);
    void viewChanged();
    void pausedChanged(bool paused);
    void autoScaleChanged(bool on);
    void cursorsChanged();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    bool live() const { return !capture_ && !source_; }
    // The live view: the window's span, ending at the column of the latest
    // snapshot, its start a whole number of columns.
    ChartView liveView() const;
    // The fitted view of the source shown (fit()'s).
    ChartView homeView() const;
    // Brings the columns and the image up to the view and the data.
    void refresh();
    // A redraw at the next screen frame.
    void schedule();
    // The view changed: full redraw, viewChanged.
    void viewSet();
    void noteView();
    void autoFit();
    double secondsAt(int x) const;
    double voltsAt(int y) const;

    const TraceRing& ring_;
    const TraceSource* source_ = nullptr;
    const TraceSource* capture_ = nullptr;
    double preSeconds_ = 0;
    std::optional<double> level_;
    int windowSeconds_ = 10;
    ChannelSet visible_;

    // The view when not live (paused, capture, other source).
    ChartView fixed_;
    bool paused_ = false;
    bool autoScale_ = false;
    // The volts of the live view (its time follows the data).
    double low_ = -5;
    double high_ = 5;

    bool cursorsShown_ = false;
    std::array<double, 2> cursors_{};
    int draggingCursor_ = -1;
    bool draggingLevel_ = false;
    bool panning_ = false;
    QPoint panFrom_;
    ChartView panView_;

    // The image cache and what it was drawn for.
    QImage image_;
    int head_ = 0; // the image's x of column 0
    ChartColumns columns_;
    bool full_ = true;
    ChartView drawnView_;
    const TraceSource* drawnSource_ = nullptr;
    double drawnLatest_ = 0;
    double drawnFirst_ = 0;
    std::size_t drawnSize_ = 0;
    ChartView emittedView_;
    std::uint64_t fullDraws_ = 0;
    LabelCache labels_;

    QElapsedTimer sincePaint_;
    QTimer frame_;
};

} // namespace monitor
