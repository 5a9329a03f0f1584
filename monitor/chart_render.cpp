/*
 * Turns time-stamped counts into per-column extremes and paints them with grid, axes and legend. A
 * caller sets the geometry of a ChartColumns for a view, fills it from a source, then hands it
 * with the same view to DrawColumns and DrawAxes. Traces, grid lines and time labels all find
 * their column through columnOf, so they round alike and move together. The columns hold counts,
 * not pixels, so a change of volts needs a new drawing but no new fill.
 */
#include "chart_render.h"

#include "board_text.h"

#include <QFontMetrics>
#include <QLine>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace monitor {

namespace {

// One entry per channel, in channel order; ChannelColour indexes it without a check, so ch must
// lie in 0..ChannelCount - 1.
constexpr QRgb Palette[c2::ChannelCount] = {
    0x1f77b4, 0xff7f0e, 0x2ca02c, 0xd62728, 0x9467bd, 0x8c564b, 0xe377c2, 0x17becf,
    0xbcbd22, 0x000080, 0x800000, 0x008080, 0x808000, 0xff00ff, 0x00c000, 0x404040,
};

// Room for the volt labels on the left and the time labels below; DrawAxes writes into these
// margins.
constexpr int LeftMargin = 60;
constexpr int RightMargin = 12;
constexpr int TopMargin = 10;
constexpr int BottomMargin = 28;

const QColor GridColour(0xe0, 0xe0, 0xe0);

} // namespace

QColor ChannelColour(int ch) {
    return QColor::fromRgb(Palette[ch]);
}

// Rounds span / count up to the next 1, 2, 5 or 10 times a power of ten, so there are at most
// about count steps. A span of 7 in 10 steps is 0.7 raw with power 0.1; 0.1, 0.2 and 0.5 are too
// small, so the step is 1. The span must be above zero for the logarithm.
double TickStep(double span, int count) {
    const double raw = span / count;
    const double power = std::pow(10.0, std::floor(std::log10(raw)));
    for (const double m : {1.0, 2.0, 5.0}) {
        if (m * power >= raw) {
            return m * power;
        }
    }
    return 10 * power;
}

// The place of the step's first digit: 0.2 gives 1, 0.05 gives 2, and 1 or more gives 0. The 1e-9
// keeps a logarithm that lands just under a whole number, as for 0.1 or 0.001, from asking for one
// decimal too many.
int StepDecimals(double step) {
    return std::clamp(static_cast<int>(-std::floor(std::log10(step) + 1e-9)), 0, 9);
}

QRect PlotArea(const QRect& area, bool legend, int textHeight) {
    const int top = TopMargin + (legend ? textHeight + 8 : 0);
    return area.adjusted(LeftMargin, top, -RightMargin, -BottomMargin);
}

// Linear, with view.high on row 0 and view.low on row height - 1: for -5 to 5 V and 101 rows, 0 V
// is row 50. Values outside the view give rows outside the plot, and the two limits must differ.
double VoltsRow(const ChartView& view, int height, double volts) {
    return (view.high - volts) / (view.high - view.low) * (height - 1);
}

void ChartColumns::setGeometry(int columns, const ChartView& view) {
    // 600 columns over 10 s make 60 columns a second, so a view from 2 s starts at column 120.
    columns_ = std::max(columns, 0);
    perSecond_ = columns_ / view.span;
    fromColumns_ = view.from * perSecond_;
    // A start within a millionth of a column of a whole one is that one, so
    // the live view's columns never move by a rounding.
    const double whole = std::round(fromColumns_);
    if (std::fabs(fromColumns_ - whole) < 1e-6) {
        fromColumns_ = whole;
    }
    const auto n = static_cast<std::size_t>(columns_);
    // With an unchanged width the resize keeps the contents, which lets a caller scroll the
    // columns and then set the new geometry without losing them.
    low.resize(n);
    high.resize(n);
    filled.resize(n);
}

long long ChartColumns::columnOf(double t) const {
    const double x = t * perSecond_;
    if (fromColumns_ == std::round(fromColumns_)) {
        // The same column for the same t whatever the start: a scrolled
        // column equals the one drawn afresh.
        return static_cast<long long>(std::floor(x)) - static_cast<long long>(fromColumns_);
    }
    return static_cast<long long>(std::floor(x - fromColumns_));
}

// A binary search, so the entries' seconds must not decrease. It compares columns rather than
// times, so an entry on an edge goes to the same column here as in columnOf. Returns size() when
// no entry reaches column c.
std::size_t ChartColumns::firstAt(const TraceSource& source, long long c, std::size_t from) const {
    std::size_t lo = from;
    std::size_t hi = source.size();
    while (lo < hi) {
        const std::size_t mid = lo + (hi - lo) / 2;
        if (columnOf(source.seconds(mid)) < c) {
            lo = mid + 1;
        } else {
            hi = mid;
        }
    }
    return lo;
}

void ChartColumns::fill(const TraceSource& source, int first, int last) {
    first = std::max(first, 0);
    last = std::min(last, columns_);
    if (first >= last) {
        return;
    }
    const std::size_t n = source.size();
    // The counts on the straight line from entry i - 1 to entry i at time t,
    // for a column between two entries that lie columns apart.
    Counts along{};
    // Needs i of at least 1 and below n. The result lies in along and is overwritten by the next
    // call, so it must be used or copied first. Two entries with the same time give entry i.
    const auto between = [&](std::size_t i, double t) -> const Counts& {
        const double ta = source.seconds(i - 1);
        const double tb = source.seconds(i);
        const double f = tb > ta ? std::clamp((t - ta) / (tb - ta), 0.0, 1.0) : 1.0;
        const Counts& a = source.counts(i - 1);
        const Counts& b = source.counts(i);
        for (std::size_t ch = 0; ch < a.size(); ++ch) {
            along[ch] = static_cast<std::uint16_t>(std::lround(a[ch] + (b[ch] - a[ch]) * f));
        }
        return along;
    };
    const auto widen = [](Counts& lo, Counts& hi, const Counts& by) {
        for (std::size_t ch = 0; ch < by.size(); ++ch) {
            lo[ch] = std::min(lo[ch], by[ch]);
            hi[ch] = std::max(hi[ch], by[ch]);
        }
    };
    // From here on i is the first entry not yet placed in a column. It stays put across empty
    // columns, where it is the right end of the line being drawn, and moves to j once its column
    // is filled.
    std::size_t i = firstAt(source, first, 0);
    for (int c = first; c < last; ++c) {
        const auto at = static_cast<std::size_t>(c);
        const std::size_t j = i < n ? firstAt(source, c + 1, i) : n;
        if (j == i) {
            // No entry here: between two entries the trace goes on as the
            // line that joins them; before the first and after the last it
            // stays empty.
            if (i == 0 || i >= n) {
                filled[at] = 0;
                continue;
            }
            // The line is straight, so its values at the two edges of the column are its extremes
            // there.
            low[at] = high[at] = between(i, edgeSeconds(c));
            widen(low[at], high[at], between(i, edgeSeconds(c + 1)));
            filled[at] = 1;
            continue;
        }
        // The entries that fall in this column are i up to, but not including, j.
        source.extremes(i, j, low[at], high[at]);
        if (i > 0) {
            // Joined to the column before: from the entry before, or, when
            // empty columns came between, from the line that crossed them.
            const bool gap = columnOf(source.seconds(i - 1)) < c - 1;
            widen(low[at], high[at], gap ? between(i, edgeSeconds(c)) : source.counts(i - 1));
        }
        // Only for a gap. With entries in columns 3 and 7, column 3 is widened to the line at its
        // right edge, 4 to 6 take the line itself, and 7 joins at its left edge. An entry in the
        // very next column makes the join from its own side.
        if (j < n && columnOf(source.seconds(j)) > c + 1) {
            // And on to the line that crosses the empty columns after it.
            widen(low[at], high[at], between(j, edgeSeconds(c + 1)));
        }
        filled[at] = 1;
        i = j;
    }
}

// The inverse of columnOf for a column's left edge; the right edge of c is the left edge of c + 1.
double ChartColumns::edgeSeconds(long long c) const {
    return (static_cast<double>(c) + fromColumns_) / perSecond_;
}

void ChartColumns::scroll(int by) {
    if (by == 0 || columns_ == 0) {
        return;
    }
    const auto n = static_cast<std::ptrdiff_t>(columns_);
    // A shift of the full width or more moves nothing and leaves every column empty.
    const std::ptrdiff_t d = std::clamp<std::ptrdiff_t>(by, -n, n);
    // The ranges overlap, so the copy runs from the front when moving left and from the back when
    // moving right; otherwise columns would be overwritten before they are read.
    const auto move = [&](auto& v) {
        if (d > 0) {
            std::move(v.begin() + d, v.end(), v.begin());
        } else {
            std::move_backward(v.begin(), v.end() + d, v.end());
        }
    };
    move(low);
    move(high);
    move(filled);
    if (d > 0) {
        // Only the flags are cleared: low and high keep old counts there, so filled must be
        // checked before they are read. The start of the view is not changed here; setGeometry has
        // to follow.
        std::fill(filled.end() - d, filled.end(), 0);
    } else {
        std::fill(filled.begin(), filled.begin() - d, 0);
    }
}

bool ChartColumns::range(ChannelSet visible, std::uint16_t& lowOut, std::uint16_t& highOut) const {
    bool any = false;
    // Starts inverted, so the first count seen sets both ends. When false is returned the outputs
    // are still 0xFFFF and 0 and mean nothing.
    std::uint16_t lo = 0xFFFF;
    std::uint16_t hi = 0;
    for (std::size_t c = 0; c < filled.size(); ++c) {
        if (!filled[c]) {
            continue;
        }
        for (std::size_t ch = 0; ch < visible.size(); ++ch) {
            if (visible[ch]) {
                lo = std::min(lo, low[c][ch]);
                hi = std::max(hi, high[c][ch]);
                any = true;
            }
        }
    }
    lowOut = lo;
    highOut = hi;
    return any;
}

void DrawColumns(QPainter& painter, const QRect& plot, const ChartView& view,
                 const ChartColumns& columns, ChannelSet visible, int first, int last) {
    first = std::max(first, 0);
    last = std::min({last, columns.columns(), plot.width()});
    if (first >= last || plot.height() < 2) {
        return;
    }
    // The plot's left edge may lie outside the painter's device: the widget passes a shifted plot
    // to draw part of its ring of columns.
    const int left = plot.left() + first;
    const int right = plot.left() + last - 1;
    const int top = plot.top();
    const int height = plot.height();
    painter.save();
    // Keeps the grid and traces inside the columns asked for, so the neighbouring ones, drawn
    // earlier, are not touched.
    painter.setClipRect(QRect(left, top, last - first, height));
    painter.fillRect(QRect(left, top, last - first, height), Qt::white);

    // The grid: about ten steps of volts and of time.
    painter.setPen(GridColour);
    const double voltStep = TickStep(view.high - view.low, 10);
    // Starts at the first multiple of the step inside the view; the small allowance keeps a line
    // on the upper limit that rounding puts just above it.
    for (double v = std::ceil(view.low / voltStep) * voltStep; v <= view.high + voltStep * 1e-9;
         v += voltStep) {
        const int y = top + static_cast<int>(std::lround(VoltsRow(view, height, v)));
        painter.drawLine(left, y, right, y);
    }
    const double timeStep = TickStep(view.span, 10);
    for (double k = std::ceil(view.from / timeStep); k * timeStep <= view.to() + 1e-9; ++k) {
        const long long c = columns.columnOf(k * timeStep);
        if (c >= first && c < last) {
            const int x = plot.left() + static_cast<int>(c);
            painter.drawLine(x, top, x, plot.bottom());
        }
    }

    // Count to y, one line per column and channel; a column whose range is
    // one pixel is a point (a line of no length may not be drawn at all).
    const double perVolt = (height - 1) / (view.high - view.low);
    const auto countY = [&](std::uint16_t count) {
        const double row = (view.high - board::CountToVolts(count)) * perVolt;
        // Rows far outside are pulled to just beyond the plot, where the clip hides them. This
        // keeps the coordinates small when a narrow volts range makes the rows huge.
        return top + static_cast<int>(std::floor(std::clamp(row, -2.0, height + 1.0)));
    };
    std::vector<QLine> lines;
    std::vector<QPoint> points;
    lines.reserve(static_cast<std::size_t>(last - first));
    points.reserve(static_cast<std::size_t>(last - first));
    for (std::size_t ch = 0; ch < visible.size(); ++ch) {
        if (!visible[ch]) {
            continue;
        }
        lines.clear();
        points.clear();
        for (int c = first; c < last; ++c) {
            const auto i = static_cast<std::size_t>(c);
            if (!columns.filled[i]) {
                continue;
            }
            const int x = plot.left() + c;
            const int hi = countY(columns.high[i][ch]);
            const int lo = countY(columns.low[i][ch]);
            if (hi == lo) {
                points.emplace_back(x, hi);
            } else {
                lines.emplace_back(x, hi, x, lo);
            }
        }
        painter.setPen(QPen(ChannelColour(static_cast<int>(ch)), 1));
        painter.drawLines(lines.data(), static_cast<int>(lines.size()));
        painter.drawPoints(points.data(), static_cast<int>(points.size()));
    }
    painter.restore();
}

// Looks a label up by its text alone, so the layout and width are those of the metrics given when
// it was first asked for. The reference points into the table: use it before the next call, which
// may insert or clear.
const LabelCache::Label& LabelCache::label(const QString& text, const QFontMetrics& metrics) {
    auto found = labels_.find(text);
    if (found == labels_.end()) {
        if (labels_.size() > 512) {
            labels_.clear(); // labels of views long gone
        }
        Label label{QStaticText(text), metrics.horizontalAdvance(text)};
        label.text.setTextFormat(Qt::PlainText);
        label.text.setPerformanceHint(QStaticText::AggressiveCaching);
        found = labels_.insert(text, label);
    }
    return *found;
}

void DrawAxes(QPainter& painter, const QRect& plot, const ChartView& view,
              const ChartColumns& columns, const QColor& textColour, LabelCache* cache) {
    painter.save();
    painter.setPen(textColour);
    const QFontMetrics metrics = painter.fontMetrics();
    const auto width = [&](const QString& label) {
        return cache ? cache->label(label, metrics).width : metrics.horizontalAdvance(label);
    };
    // A label with its top left at (x, y).
    const auto draw = [&](int x, int y, const QString& label) {
        if (cache) {
            painter.drawStaticText(x, y, cache->label(label, metrics).text);
        } else {
            // drawText takes the baseline, drawStaticText the top left, hence the ascent.
            painter.drawText(QPoint(x, y + metrics.ascent()), label);
        }
    };
    const double voltStep = TickStep(view.high - view.low, 10);
    const int voltDecimals = StepDecimals(voltStep);
    for (double k = std::ceil(view.low / voltStep); k * voltStep <= view.high + voltStep * 1e-9;
         ++k) {
        // Rounding a small negative quotient up gives minus zero, which would print as "-0"; this
        // makes it a plain zero.
        const double v = std::fabs(k) < 0.5 ? 0.0 : k * voltStep;
        const int y = plot.top() + static_cast<int>(std::lround(VoltsRow(view, plot.height(), v)));
        const QString label = QString::number(v, 'f', voltDecimals) + QStringLiteral(" V");
        // Right-aligned to end 6 pixels before the plot and centred on the row of its volts.
        painter.drawText(QRect(0, y - metrics.height() / 2, plot.left() - 6, metrics.height()),
                         Qt::AlignRight | Qt::AlignVCenter, label);
    }
    const double timeStep = TickStep(view.span, 10);
    const int timeDecimals = StepDecimals(timeStep);
    for (double k = std::ceil(view.from / timeStep); k * timeStep <= view.to() + 1e-9; ++k) {
        const double t = std::fabs(k) < 0.5 ? 0.0 : k * timeStep;
        const long long c = columns.columnOf(t);
        // The view's end is the border just right of the last column.
        if (c < 0 || c > plot.width()) {
            continue;
        }
        const int x = plot.left() + static_cast<int>(c);
        const QString label = QString::number(t, 'f', timeDecimals) + QStringLiteral(" s");
        draw(x - width(label) / 2, plot.bottom() + 4, label);
    }
    // The border just outside the plot: the traces' first and last rows
    // and columns stay theirs.
    painter.drawRect(plot.adjusted(-1, -1, 0, 0));
    painter.restore();
}

void DrawLegend(QPainter& painter, const QRect& band, ChannelSet visible,
                const QColor& textColour) {
    painter.save();
    const QFontMetrics metrics = painter.fontMetrics();
    int x = band.left();
    // The colour box follows the text height but stays at least 8 pixels.
    const int box = std::max(8, metrics.height() - 6);
    for (int ch = 0; ch < c2::ChannelCount; ++ch) {
        if (!visible[static_cast<std::size_t>(ch)]) {
            continue;
        }
        const QString name = QStringLiteral("Ch %1").arg(ch);
        painter.fillRect(QRect(x, band.center().y() - box / 2, box, box), ChannelColour(ch));
        x += box + 4;
        painter.setPen(textColour);
        const int w = metrics.horizontalAdvance(name);
        painter.drawText(QRect(x, band.top(), w + 2, band.height()),
                         Qt::AlignLeft | Qt::AlignVCenter, name);
        x += w + 12;
    }
    painter.restore();
}

} // namespace monitor
