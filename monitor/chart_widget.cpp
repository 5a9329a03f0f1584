/*
 * Shows traces from a live ring, another source or a capture, and lets the user zoom, pan, pause
 * and measure them. Input handlers compute a new view and pass it to setView, which stores it;
 * viewSet then asks for a full redraw and reports the change. The live view is worked out from the
 * ring's latest entry and low_/high_, while the other views are held in fixed_. On painting,
 * refresh() brings the cached columns and image up to date, then paintEvent copies the image and
 * draws axes, markers and cursors over it.
 */
#include "chart_widget.h"

#include "board_text.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace monitor {

namespace {

// One screen frame, in milliseconds.
constexpr int FrameMs = 16;
// The narrowest volts span: a few counts.
constexpr double MinVoltsSpan = 8 * 10.0 / 65536;
// How close (pixels) the mouse takes the level line or a cursor.
constexpr int Grab = 4;
const QColor Marker(0xc0, 0x00, 0xc0);
const QColor CursorColour(0x20, 0x20, 0x20);

QString Seconds(double t) {
    return QString::number(t, 'f', 6) + QStringLiteral(" s");
}

QString Volts(double v) {
    return QString::number(v, 'f', 4) + QStringLiteral(" V");
}

} // namespace

// The readout as text: the cursors' times first, then the volts of each channel flagged in
// channels. With both cursors at one time there is no frequency to give, so a dash stands in its
// place.
QString CursorReadout::text() const {
    if (!shown) {
        return QStringLiteral("Cursors off");
    }
    QString text = QStringLiteral("A %1 · B %2 · Δt %3 · 1/Δt %4")
                       .arg(Seconds(a), Seconds(b), Seconds(delta),
                            delta != 0 ? QString::number(inverse, 'g', 6) + QStringLiteral(" Hz")
                                       : QStringLiteral("-"));
    // Two channels a line, so the readout stays short beside the chart.
    int onLine = 0;
    for (int ch = 0; ch < c2::ChannelCount; ++ch) {
        const auto c = static_cast<std::size_t>(ch);
        if (channels[c]) {
            text += onLine % 2 == 0 ? QStringLiteral("\n") : QStringLiteral("   ·   ");
            text += QStringLiteral("Ch %1: A %2, B %3, ΔV %4")
                        .arg(ch)
                        .arg(Volts(voltsA[c]), Volts(voltsB[c]), Volts(deltaVolts[c]));
            ++onLine;
        }
    }
    return text;
}

ChartWidget::ChartWidget(const TraceRing& ring, QWidget* parent) : QWidget(parent), ring_(ring) {
    visible_.set();
    // Qt does not clear the background before a paint with this set, so paintEvent has to cover
    // the area itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFocusPolicy(Qt::StrongFocus);
    setObjectName(QStringLiteral("Chart"));
    setAccessibleName(QStringLiteral("Chart"));
    frame_.setSingleShot(true);
    connect(&frame_, &QTimer::timeout, this, qOverload<>(&QWidget::update));
    // Started here so that schedule() has a valid elapsed time before the first paint.
    sincePaint_.start();
    setAccessibleDescription(viewText());
}

void ChartWidget::setWindowSeconds(int seconds) {
    windowSeconds_ = seconds;
    if (capture_) {
        // A capture keeps its start and volts; only the length of time shown changes.
        fixed_.span = seconds;
    }
    // A new window (the Window box, or a new run) shows the live edge again.
    if (paused_ && live()) {
        paused_ = false;
        // The volts chosen while paused were kept in fixed_, and the live view reads low_ and
        // high_, so they are carried over.
        low_ = fixed_.low;
        high_ = fixed_.high;
        emit pausedChanged(false);
    }
    viewSet();
}

void ChartWidget::setChannelVisible(int ch, bool visible) {
    visible_[static_cast<std::size_t>(ch)] = visible;
    // The traces are painted into the cached image, so showing or hiding one needs a full redraw.
    // The cursor readout lists the visible channels and changes too.
    full_ = true;
    update();
    emit cursorsChanged();
}

QRect ChartWidget::plotRect() const {
    return PlotArea(rect(), false, fontMetrics().height());
}

void ChartWidget::setSource(const TraceSource* source) {
    // The source is read again on later refreshes, so it must stay valid until it is replaced
    // here. While a capture is shown it is only remembered; setCapture(nullptr) then brings up its
    // home view.
    source_ = source;
    if (!capture_ && source_) {
        paused_ = false;
        fixed_ = homeView();
    }
    viewSet();
}

void ChartWidget::setCapture(const TraceSource* capture, double preSeconds) {
    capture_ = capture;
    preSeconds_ = preSeconds;
    if (capture_) {
        // Time 0 is the trigger, so the view starts preSeconds before it: with 2 s before and a
        // window of 10 s it runs from -2 to 8 s.
        fixed_ = {-preSeconds, static_cast<double>(windowSeconds_), view().low, view().high};
    } else if (source_) {
        fixed_ = homeView();
    }
    viewSet();
}

// A capture goes before a source, and the live ring is used when neither is set.
const TraceSource& ChartWidget::shownSource() const {
    if (capture_) {
        return *capture_;
    }
    return source_ ? *source_ : ring_;
}

void ChartWidget::dataAdded() {
    if (paused_) {
        return; // the picture stays as it is; the data goes on underneath
    }
    schedule();
    noteView();
}

// Limits repaints to about one a frame however often data comes. When the last paint was 5 ms ago
// the timer is set to 11 ms, and further data before it fires joins the same paint.
void ChartWidget::schedule() {
    if (frame_.isActive()) {
        return;
    }
    const qint64 since = sincePaint_.elapsed();
    if (since >= FrameMs) {
        update();
    } else {
        frame_.start(static_cast<int>(FrameMs - since));
    }
}

void ChartWidget::setLevelMarker(std::optional<double> volts) {
    level_ = volts;
    if (!level_) {
        draggingLevel_ = false;
    }
    // The level line is drawn over the image, so the cached columns stay good and full_ is left
    // alone.
    update();
}

int ChartWidget::voltsY(double volts) const {
    const QRect plot = plotRect();
    return plot.top() + static_cast<int>(std::lround(VoltsRow(view(), plot.height(), volts)));
}

// Rounds down to a pixel column; secondsAt takes the middle of a column. So a cursor set from a
// mouse position is drawn back at that same x.
int ChartWidget::secondsX(double t) const {
    const QRect plot = plotRect();
    const ChartView v = view();
    return plot.left() + static_cast<int>(std::floor((t - v.from) / v.span * plot.width()));
}

double ChartWidget::secondsAt(int x) const {
    const QRect plot = plotRect();
    const ChartView v = view();
    // The half puts the time in the middle of the pixel: 300 pixels into a 600 pixel plot of 0 to
    // 10 s gives 300.5 / 600 * 10, about 5.008 s.
    return v.from + (x - plot.left() + 0.5) / std::max(plot.width(), 1) * v.span;
}

// The inverse of VoltsRow: the first row is the view's high, the last its low. The divisor is kept
// at 1 or more for a plot of a single row.
double ChartWidget::voltsAt(int y) const {
    const QRect plot = plotRect();
    const ChartView v = view();
    return v.high -
           static_cast<double>(y - plot.top()) / std::max(plot.height() - 1, 1) * (v.high - v.low);
}

// Starts at 0 until the data has filled one window, then follows the latest entry in whole
// columns, which lets refresh() slide the picture instead of drawing it again.
ChartView ChartWidget::liveView() const {
    ChartView v{0, static_cast<double>(windowSeconds_), low_, high_};
    const int columns = std::max(plotRect().width(), 1);
    if (ring_.empty() || ring_.latest().seconds < v.span) {
        return v;
    }
    const double perSecond = columns / v.span;
    // Places the latest entry in the last column. With 600 columns over 10 s and an entry at 12.34
    // s, its column is 740, so the view starts at column 141, which is 2.35 s, and 740 - 141 =
    // 599.
    const double k = std::floor(ring_.latest().seconds * perSecond) + 1 - columns;
    v.from = k / perSecond;
    return v;
}

// The view that fit() returns to: the whole window of a capture, the whole length of a source, or
// the live edge, at -5 to 5 V in each case.
ChartView ChartWidget::homeView() const {
    if (capture_) {
        return {-preSeconds_, static_cast<double>(windowSeconds_), -5, 5};
    }
    if (source_) {
        ChartView v;
        if (!source_->empty()) {
            v.from = source_->seconds(0);
            // A source with a single entry, or entries at one time, still gets a span that can be
            // divided by.
            v.span = std::max(source_->seconds(source_->size() - 1) - v.from, 1e-3);
        }
        return v;
    }
    ChartView v = liveView();
    v.low = -5;
    v.high = 5;
    return v;
}

// Before paused_ or the live state changes, whatever should survive must be copied between
// low_/high_ and fixed_, since this picks between them.
ChartView ChartWidget::view() const {
    return live() && !paused_ ? liveView() : fixed_;
}

std::pair<double, double> ChartWidget::visibleSeconds() const {
    const ChartView v = view();
    return {v.from, v.to()};
}

std::pair<double, double> ChartWidget::visibleVolts() const {
    const ChartView v = view();
    return {v.low, v.high};
}

// The common end of zooming and panning. It applies the lower limits on both spans and stores the
// view where view() will read it. A change of volts alone leaves a live view running, while a
// change of time pauses it.
void ChartWidget::setView(const ChartView& v) {
    const ChartView now = view();
    const bool timeMoved = v.from != now.from || v.span != now.span;
    if (live() && !paused_ && timeMoved) {
        // Moving the live view's time away from its edge freezes it there.
        paused_ = true;
        emit pausedChanged(true);
    }
    ChartView next = v;
    next.span = std::max(next.span, 1e-6);
    if (next.high - next.low < MinVoltsSpan) {
        // A range that is too narrow is widened about its middle, so zooming in at the limit does
        // not drift up or down.
        const double middle = (next.high + next.low) / 2;
        next.low = middle - MinVoltsSpan / 2;
        next.high = middle + MinVoltsSpan / 2;
    }
    if (live() && !paused_) {
        low_ = next.low;
        high_ = next.high;
    } else {
        // Reached also by a live view that was paused just above, so its time is kept from now on.
        fixed_ = next;
    }
    viewSet();
}

// Keeps the time around at the same place on screen; a factor below 1 zooms in. For 0 to 10 s,
// around 4 and factor 0.5, the view becomes 2 to 7 s, and 4 s is still 40 % of the way across.
void ChartWidget::zoomTime(double factor, double around) {
    ChartView v = view();
    v.from = around - (around - v.from) * factor;
    v.span *= factor;
    setView(v);
}

void ChartWidget::zoomVolts(double factor, double around) {
    ChartView v = view();
    v.low = around - (around - v.low) * factor;
    v.high = around + (v.high - around) * factor;
    // Auto-scale has to go off first, or the next refresh could fit the volts again and undo the
    // zoom.
    setAutoScale(false);
    setView(v);
}

// Positive seconds show later times. On a live view this pauses it, through setView.
void ChartWidget::panTime(double seconds) {
    ChartView v = view();
    v.from += seconds;
    setView(v);
}

void ChartWidget::panVolts(double volts) {
    ChartView v = view();
    v.low += volts;
    v.high += volts;
    setAutoScale(false);
    setView(v);
}

void ChartWidget::fit() {
    // +-5 V, not the traces' own range.
    setAutoScale(false);
    const bool wasPaused = paused_;
    paused_ = false;
    low_ = -5;
    high_ = 5;
    // Worked out after paused_ is cleared and the volts are reset. A live view does not read
    // fixed_, but a capture or a source does.
    fixed_ = homeView();
    if (wasPaused) {
        emit pausedChanged(false);
    }
    viewSet();
}

void ChartWidget::setPaused(bool paused) {
    if (paused == paused_) {
        return;
    }
    if (paused) {
        // Taken before paused_ changes: view() still gives the sliding view here, and afterwards
        // it would give the old fixed_.
        fixed_ = view();
    } else if (live()) {
        // Back to the live edge, with the volts as they were.
        low_ = fixed_.low;
        high_ = fixed_.high;
    }
    paused_ = paused;
    emit pausedChanged(paused_);
    viewSet();
}

void ChartWidget::setAutoScale(bool on) {
    if (on == autoScale_) {
        return;
    }
    autoScale_ = on;
    emit autoScaleChanged(on);
    // Switching on fits at once; switching off leaves the volts where the last fit put them.
    if (on) {
        autoFit();
    }
}

void ChartWidget::autoFit() {
    // refresh() does the fitting as part of bringing the image up to date, so the new volts are
    // known before the next paint.
    refresh();
    update();
}

void ChartWidget::setCursorsShown(bool shown) {
    if (shown == cursorsShown_) {
        return;
    }
    cursorsShown_ = shown;
    if (shown) {
        const ChartView v = view();
        // Placed anew each time they are shown, at one and two thirds of the view: about 3.33 and
        // 6.67 s for 0 to 10 s.
        cursors_ = {v.from + v.span / 3, v.from + 2 * v.span / 3};
    }
    update();
    emit cursorsChanged();
}

void ChartWidget::setCursor(int which, double t) {
    // The mask keeps the index at 0 or 1, for cursor A or B. Nothing here orders the two, so the
    // readout's difference may be negative.
    cursors_[static_cast<std::size_t>(which & 1)] = t;
    update();
    emit cursorsChanged();
}

CursorReadout ChartWidget::cursorReadout() const {
    CursorReadout r;
    r.shown = cursorsShown_;
    r.a = cursors_[0];
    r.b = cursors_[1];
    r.delta = r.b - r.a;
    r.inverse = r.delta != 0 ? 1.0 / r.delta : 0.0;
    const TraceSource& source = shownSource();
    // The times and their difference are filled in even without data; the volts need an entry to
    // read.
    if (!cursorsShown_ || source.empty()) {
        return r;
    }
    // The nearest snapshot to t.
    const auto nearest = [&](double t) -> const Counts& {
        std::size_t i = source.lowerBound(t);
        // Picks between the entry found and the one before it. With entries at 1 and 2 s, a cursor
        // at 1.5 s is a tie and takes the earlier one. Past the end it steps back to the last
        // entry, which exists because the source is not empty.
        if (i == source.size() || (i > 0 && t - source.seconds(i - 1) <= source.seconds(i) - t)) {
            --i;
        }
        return source.counts(i);
    };
    const Counts& a = nearest(r.a);
    const Counts& b = nearest(r.b);
    r.channels = visible_;
    for (std::size_t ch = 0; ch < visible_.size(); ++ch) {
        r.voltsA[ch] = board::CountToVolts(a[ch]);
        r.voltsB[ch] = board::CountToVolts(b[ch]);
        r.deltaVolts[ch] = r.voltsB[ch] - r.voltsA[ch];
    }
    return r;
}

// The view in words, used as the accessible description. Paused is named ahead of capture when
// both hold.
QString ChartWidget::viewText() const {
    const ChartView v = view();
    const QString volts = QStringLiteral("volts %1 to %2 V")
                              .arg(QString::number(v.low, 'f', 4), QString::number(v.high, 'f', 4));
    QString text;
    if (live() && !paused_) {
        text = QStringLiteral("live, the latest %1 s, %2").arg(v.span).arg(volts);
    } else {
        text = QStringLiteral("%1time %2 to %3 s, %4")
                   .arg(paused_    ? QStringLiteral("paused, ")
                        : capture_ ? QStringLiteral("capture, ")
                                   : QString(),
                        QString::number(v.from, 'f', 4), QString::number(v.to(), 'f', 4), volts);
    }
    if (autoScale_) {
        text += QStringLiteral(", auto-scale");
    }
    if (cursorsShown_) {
        text +=
            QStringLiteral(", cursors at %1 and %2 s")
                .arg(QString::number(cursors_[0], 'f', 4), QString::number(cursors_[1], 'f', 4));
    }
    return text;
}

// For changes of the view made on purpose: the cached columns and image are given up and the
// change is reported at once, without waiting for the paint.
void ChartWidget::viewSet() {
    full_ = true;
    update();
    noteView();
}

// Compares with the view last reported, so it can be called after anything that might have moved
// the view, and viewChanged goes out only for a real difference.
void ChartWidget::noteView() {
    const ChartView v = view();
    if (v != emittedView_) {
        // Only a slide counts here, hence the equal span. When the start goes from 2.35 to 2.40 s,
        // both cursors move on by 0.05 s.
        if (live() && !paused_ && cursorsShown_ && v.span == emittedView_.span) {
            // Cursors stay where they are on screen as the live view slides.
            cursors_[0] += v.from - emittedView_.from;
            cursors_[1] += v.from - emittedView_.from;
            emit cursorsChanged();
        }
        emittedView_ = v;
        emit viewChanged();
    }
    const QString text = viewText();
    // Set only when the words differ, so that assistive tools are not told of a change at every
    // frame.
    if (text != accessibleDescription()) {
        setAccessibleDescription(text);
    }
}

// Brings columns_ and image_ to the current view with as little drawing as it can. It first
// updates the columns, then may fit the volts to them, and last draws the columns that changed.
// The order matters: the fit reads the new columns, and the drawing needs the final volts.
void ChartWidget::refresh() {
    const QRect plot = plotRect();
    const int w = plot.width();
    const int h = plot.height();
    if (w < 2 || h < 2) {
        return;
    }
    const TraceSource& source = shownSource();
    ChartView v = view();
    const std::size_t size = source.size();
    const double latest = size ? source.seconds(size - 1) : 0.0;
    const double first = size ? source.seconds(0) : 0.0;

    // The columns: shifted and topped up when the view slid by whole
    // columns and the data only grew; else all afresh.
    bool same = !full_ && image_.size() == plot.size() && &source == drawnSource_ &&
                v.span == drawnView_.span && columns_.columns() == w && drawnSize_ > 0 &&
                size > 0 && latest >= drawnLatest_ && (&source == &ring_ || first == drawnFirst_);
    int shift = 0;
    if (same && v.from != drawnView_.from) {
        ChartColumns next;
        next.setGeometry(w, v);
        const double by = next.fromColumns() - columns_.fromColumns();
        // Both starts must be whole columns, or the entries would fall into different columns
        // after the move. A move to the left, or by a full width or more, is filled afresh.
        if (next.fromColumns() == std::round(next.fromColumns()) &&
            columns_.fromColumns() == std::round(columns_.fromColumns()) && by > 0 && by < w) {
            shift = static_cast<int>(by);
        } else {
            same = false;
        }
    }
    // The first column to draw; w means none.
    int dirty = w;
    if (!same) {
        columns_.setGeometry(w, v);
        columns_.fill(source, 0, w);
        dirty = 0;
    } else {
        // The contents move first and the new start is set second. With a shift of 0 nothing
        // moves.
        columns_.scroll(shift);
        columns_.setGeometry(w, v);
        if (size != drawnSize_ || latest != drawnLatest_ || shift > 0) {
            // New entries can still fall in the column of the last one drawn, so that column is
            // filled again. For 600 columns and a shift of 3, an entry once in column 599 is now
            // in 596, and 596 to 599 are filled.
            const long long from = columns_.columnOf(drawnLatest_);
            dirty = static_cast<int>(std::clamp<long long>(from, 0, w));
            if (shift > 0) {
                dirty = std::min(dirty, w - shift);
            }
            columns_.fill(source, dirty, w);
        }
    }

    // Auto-scale: the visible traces with a small margin, refitted when they
    // leave the range or take less than half of it.
    bool voltsMoved = v.low != drawnView_.low || v.high != drawnView_.high;
    std::uint16_t lowCount = 0;
    std::uint16_t highCount = 0;
    if (autoScale_ && columns_.range(visible_, lowCount, highCount)) {
        const double lo = board::CountToVolts(lowCount);
        const double hi = board::CountToVolts(highCount);
        const double span = std::max(hi - lo, MinVoltsSpan);
        const double middle = (hi + lo) / 2;
        const double fitLow = middle - span / 2 - span * 0.05;
        const double fitHigh = middle + span / 2 + span * 0.05;
        // The slack saves a full redraw at each small change. Traces from 1 to 3 V are fitted to
        // 0.9 to 3.1 V, and are fitted again only when they leave that range or span less than 1.1
        // V, unless a full redraw is due anyway.
        const bool refit = full_ || v.low > lo || v.high < hi || span < (v.high - v.low) * 0.5;
        if (refit && (fitLow != v.low || fitHigh != v.high)) {
            v.low = fitLow;
            v.high = fitHigh;
            // Stored directly rather than through setView, which would ask for another full redraw
            // and paint from within this one. paintEvent reports the new volts through noteView
            // when it is done.
            if (live() && !paused_) {
                low_ = fitLow;
                high_ = fitHigh;
            } else {
                fixed_.low = fitLow;
                fixed_.high = fitHigh;
            }
            voltsMoved = true;
        }
    }

    // The image: a ring of columns, column 0 at x = head_. A slide moves
    // head_ (no pixel moves) and draws the columns uncovered and the ones
    // the new data falls in; anything else draws it whole.
    const bool whole = !same || voltsMoved || image_.size() != plot.size();
    if (image_.size() != plot.size()) {
        image_ = QImage(plot.size(), QImage::Format_RGB32);
    }
    if (whole) {
        ++fullDraws_;
        head_ = 0;
        dirty = 0;
    } else {
        // With w = 600 and head_ = 0, a shift of 3 makes head_ 3. Column 0 is then at x = 3, and
        // the new columns 597 to 599 go to x = 0 to 2, over the ones that slid out.
        head_ = (head_ + shift) % w;
    }
    if (dirty < w) {
        QPainter painter(&image_);
        // Columns [dirty, w - head_) lie at head_ + c, the rest at head_ + c - w.
        const int split = w - head_;
        // Two draws, because the changed columns may run past the right edge of the image and go
        // on at its left. The shifted plot rectangles put each column at its place in the ring,
        // and DrawColumns clips to the columns it is given.
        if (dirty < split) {
            DrawColumns(painter, QRect(head_, 0, w, h), v, columns_, visible_, dirty, split);
        }
        if (head_ > 0) {
            DrawColumns(painter, QRect(head_ - w, 0, w, h), v, columns_, visible_,
                        std::max(dirty, split), w);
        }
    }
    full_ = false;
    // What the image now shows, for the comparison at the next refresh. Set only after the
    // drawing, and not when the plot is too small to draw.
    drawnView_ = v;
    drawnSource_ = &source;
    drawnLatest_ = latest;
    drawnFirst_ = first;
    drawnSize_ = size;
}

void ChartWidget::paintEvent(QPaintEvent*) {
    // Comes before anything is read from the image, head_ or drawnView_, since it may change them
    // all.
    refresh();
    QPainter painter(this);
    const QRect plot = plotRect();
    const QBrush background = palette().window();
    // Around the plot only: the plot is the image.
    painter.fillRect(QRect(0, 0, width(), plot.top()), background);
    painter.fillRect(QRect(0, plot.bottom() + 1, width(), height() - plot.bottom() - 1),
                     background);
    painter.fillRect(QRect(0, plot.top(), plot.left(), plot.height()), background);
    painter.fillRect(QRect(plot.right() + 1, plot.top(), width() - plot.right() - 1, plot.height()),
                     background);
    // schedule() counts its frame from here.
    sincePaint_.restart();
    if (plot.width() < 2 || plot.height() < 2) {
        return;
    }
    // The image's ring of columns, unrolled: column 0 is at x = head_.
    const int split = plot.width() - head_;
    painter.drawImage(plot.topLeft(), image_, QRect(head_, 0, split, plot.height()));
    if (head_ > 0) {
        painter.drawImage(QPoint(plot.left() + split, plot.top()), image_,
                          QRect(0, 0, head_, plot.height()));
    }
    // The view the image was drawn with, so that labels and traces agree.
    const ChartView v = drawnView_;
    DrawAxes(painter, plot, v, columns_, palette().color(QPalette::WindowText), &labels_);
    // A marker or cursor outside the view has a position outside the plot; the clip keeps it off
    // the axes' labels.
    painter.setClipRect(plot);
    const QFontMetrics metrics = painter.fontMetrics();
    // The trigger: t = 0 (the axis reads relative to it) and the level.
    if (capture_) {
        const int x = secondsX(0.0);
        painter.setPen(QPen(Marker, 1, Qt::DashLine));
        painter.drawLine(x, plot.top(), x, plot.bottom());
        painter.setPen(Marker);
        painter.drawText(QRect(x + 3, plot.top() + 2,
                               metrics.horizontalAdvance(QStringLiteral("T")) + 2,
                               metrics.height()),
                         Qt::AlignLeft | Qt::AlignTop, QStringLiteral("T"));
    }
    if (level_) {
        painter.setPen(QPen(Marker, 1, Qt::DashLine));
        const int y = voltsY(*level_);
        painter.drawLine(plot.left(), y, plot.right(), y);
    }
    if (cursorsShown_) {
        const char* names[] = {"A", "B"};
        for (std::size_t i = 0; i < cursors_.size(); ++i) {
            const int x = secondsX(cursors_[i]);
            painter.setPen(QPen(CursorColour, 1, Qt::DotLine));
            painter.drawLine(x, plot.top(), x, plot.bottom());
            painter.setPen(CursorColour);
            painter.drawText(QPoint(x + 3, plot.bottom() - 4), QString::fromLatin1(names[i]));
        }
    }
    // The refresh above may have fitted the volts, which listeners have not been told yet.
    noteView();
}

void ChartWidget::resizeEvent(QResizeEvent* event) {
    // A new size draws all afresh (refresh() sees the image's size); the
    // live view's columns change with it.
    QWidget::resizeEvent(event);
    noteView();
}

void ChartWidget::mousePressEvent(QMouseEvent* event) {
    const QPoint at = event->position().toPoint();
    const QRect plot = plotRect();
    if (event->button() != Qt::LeftButton || !plot.contains(at)) {
        QWidget::mousePressEvent(event);
        return;
    }
    // The level line is taken within a few pixels of it, then a cursor;
    // anywhere else the drag pans.
    if (level_ && std::abs(at.y() - voltsY(*level_)) <= Grab) {
        draggingLevel_ = true;
    } else if (cursorsShown_ && std::abs(at.x() - secondsX(cursors_[0])) <= Grab) {
        draggingCursor_ = 0;
    } else if (cursorsShown_ && std::abs(at.x() - secondsX(cursors_[1])) <= Grab) {
        draggingCursor_ = 1;
    } else {
        panning_ = true;
        panFrom_ = at;
        // The drag is measured from this view and point, not from the last move, so the rounding
        // of single steps does not add up.
        panView_ = view();
    }
    event->accept();
}

void ChartWidget::mouseMoveEvent(QMouseEvent* event) {
    const QPoint at = event->position().toPoint();
    const QRect plot = plotRect();
    if (draggingLevel_) {
        // Limited to -5 to 5 V and rounded to a hundredth: 1.2345 V is sent as 1.23. The line
        // itself does not move here; it follows when setLevelMarker is called with the new level.
        const double volts = std::clamp(voltsAt(at.y()), -5.0, 5.0);
        emit levelDragged(std::round(volts * 100.0) / 100.0);
    } else if (draggingCursor_ >= 0) {
        setCursor(draggingCursor_, secondsAt(at.x()));
    } else if (panning_) {
        ChartView v = panView_;
        const int dx = at.x() - panFrom_.x();
        const int dy = at.y() - panFrom_.y();
        if (dx != 0) {
            // The traces follow the mouse: 60 pixels to the right in a 600 pixel plot of 10 s
            // starts the view 1 s earlier.
            v.from -= dx * v.span / std::max(plot.width(), 1);
        }
        const double perPixel = (v.high - v.low) / std::max(plot.height() - 1, 1);
        // y grows downwards, so dragging down raises both limits and the traces move down with the
        // mouse.
        v.low += dy * perPixel;
        v.high += dy * perPixel;
        if (dy != 0) {
            setAutoScale(false);
        }
        if (dx != 0 || v.low != view().low) {
            setView(v);
        }
    } else {
        QWidget::mouseMoveEvent(event);
        return;
    }
    event->accept();
}

void ChartWidget::mouseReleaseEvent(QMouseEvent* event) {
    // Only a release that ends a drag started here is taken; others go to the base class.
    if (event->button() == Qt::LeftButton && (draggingLevel_ || draggingCursor_ >= 0 || panning_)) {
        draggingLevel_ = false;
        draggingCursor_ = -1;
        panning_ = false;
        event->accept();
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

void ChartWidget::wheelEvent(QWheelEvent* event) {
    const QPoint angle = event->angleDelta();
    // With some modifiers held, a turn of the wheel may arrive as a horizontal one, so that is
    // used when there is no vertical part.
    const int delta = angle.y() != 0 ? angle.y() : angle.x();
    if (delta == 0) {
        event->ignore();
        return;
    }
    // A notch (120) zooms in (or out) by a fifth.
    const double factor = std::pow(0.8, delta / 120.0);
    const QPoint at = event->position().toPoint();
    if (event->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier)) {
        // The point under the mouse stays where it is, for volts as for time.
        zoomVolts(factor, voltsAt(at.y()));
    } else {
        zoomTime(factor, secondsAt(at.x()));
    }
    event->accept();
}

void ChartWidget::keyPressEvent(QKeyEvent* event) {
    const ChartView v = view();
    const Qt::KeyboardModifiers mods = event->modifiers();
    // Shift alone does not choose volts, because many keyboards need it to type a plus. On the
    // keypad it is not needed for that, so there it does.
    const bool volts =
        (mods & Qt::ControlModifier) || ((mods & Qt::KeypadModifier) && (mods & Qt::ShiftModifier));
    const double middleT = v.from + v.span / 2;
    const double middleV = (v.low + v.high) / 2;
    switch (event->key()) {
    case Qt::Key_Plus:
    case Qt::Key_Equal:
        // 0.8 here and 1.25 below are inverses, so one press of each returns to the same span.
        volts ? zoomVolts(0.8, middleV) : zoomTime(0.8, middleT);
        break;
    case Qt::Key_Minus:
    case Qt::Key_Underscore:
        volts ? zoomVolts(1.25, middleV) : zoomTime(1.25, middleT);
        break;
    case Qt::Key_Left:
        // The arrows move the view by a tenth of what it shows, so the step follows the zoom.
        panTime(-v.span / 10);
        break;
    case Qt::Key_Right:
        panTime(v.span / 10);
        break;
    case Qt::Key_Up:
        panVolts((v.high - v.low) / 10);
        break;
    case Qt::Key_Down:
        panVolts(-(v.high - v.low) / 10);
        break;
    case Qt::Key_Home:
        fit();
        break;
    case Qt::Key_Space:
        setPaused(!paused_);
        break;
    case Qt::Key_BracketLeft:
    case Qt::Key_BracketRight:
    case Qt::Key_BraceLeft:
    case Qt::Key_BraceRight: {
        // The first press also shows the cursors, which sets them to their thirds of the view; the
        // step is then taken from there.
        if (!cursorsShown_) {
            setCursorsShown(true);
        }
        const int key = event->key();
        // The plain brackets move cursor A and the braces, the same keys with Shift on many
        // keyboards, move B. A step is a fiftieth of the view: 0.2 s of 10 s.
        const int which = key == Qt::Key_BraceLeft || key == Qt::Key_BraceRight ? 1 : 0;
        const double step =
            (key == Qt::Key_BracketLeft || key == Qt::Key_BraceLeft ? -1 : 1) * v.span / 50;
        setCursor(which, cursors_[static_cast<std::size_t>(which)] + step);
        break;
    }
    default:
        // Other keys go to the base class, and the event is not accepted here, so a parent can
        // still use them.
        QWidget::keyPressEvent(event);
        return;
    }
    event->accept();
}

} // namespace monitor
