#include "chart_widget.h"

#include <QLine>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace monitor {

namespace {

constexpr QRgb Palette[c2::ChannelCount] = {
    0x1f77b4, 0xff7f0e, 0x2ca02c, 0xd62728, 0x9467bd, 0x8c564b, 0xe377c2, 0x17becf,
    0xbcbd22, 0x000080, 0x800000, 0x008080, 0x808000, 0xff00ff, 0x00c000, 0x404040,
};

constexpr int LeftMargin = 52;
constexpr int RightMargin = 12;
constexpr int TopMargin = 10;
constexpr int BottomMargin = 28;

// A step for about count ticks over span: 1, 2 or 5 times a power of ten.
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

} // namespace

QColor ChannelColour(int ch) {
    return QColor::fromRgb(Palette[ch]);
}

ChartWidget::ChartWidget(const TraceRing& ring, QWidget* parent) : QWidget(parent), ring_(ring) {
    visible_.set();
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFocusPolicy(Qt::NoFocus);
}

void ChartWidget::setWindowSeconds(int seconds) {
    windowSeconds_ = seconds;
    update();
}

void ChartWidget::setChannelVisible(int ch, bool visible) {
    visible_[static_cast<std::size_t>(ch)] = visible;
    update();
}

QRect ChartWidget::plotRect() const {
    return rect().adjusted(LeftMargin, TopMargin, -RightMargin, -BottomMargin);
}

void ChartWidget::setCapture(const TraceRing* capture, double preSeconds) {
    capture_ = capture;
    preSeconds_ = preSeconds;
    update();
}

void ChartWidget::setLevelMarker(std::optional<double> volts) {
    level_ = volts;
    if (!level_) {
        dragging_ = false;
    }
    update();
}

int ChartWidget::voltsY(double volts) const {
    const QRect plot = plotRect();
    return plot.top() + static_cast<int>(std::lround((5.0 - volts) / 10.0 * (plot.height() - 1)));
}

void ChartWidget::mousePressEvent(QMouseEvent* event) {
    // The level line is taken within a few pixels of it.
    const QPoint at = event->position().toPoint();
    if (level_ && event->button() == Qt::LeftButton && plotRect().contains(at) &&
        std::abs(at.y() - voltsY(*level_)) <= 4) {
        dragging_ = true;
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

void ChartWidget::mouseMoveEvent(QMouseEvent* event) {
    if (!dragging_) {
        QWidget::mouseMoveEvent(event);
        return;
    }
    const QRect plot = plotRect();
    const double y = event->position().y() - plot.top();
    const double volts = std::clamp(5.0 - y / (plot.height() - 1) * 10.0, -5.0, 5.0);
    emit levelDragged(std::round(volts * 100.0) / 100.0);
    event->accept();
}

void ChartWidget::mouseReleaseEvent(QMouseEvent* event) {
    if (dragging_ && event->button() == Qt::LeftButton) {
        dragging_ = false;
        event->accept();
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

namespace {

// One column's running minimum and maximum of the 16 channels. With SSE2
// (every x86-64 processor) the counts are taken as two vectors of eight
// lanes; 16-bit minimum and maximum exist there for signed lanes only, so the
// counts are kept offset by 0x8000 (their top bit flipped), which keeps their
// order.
#if defined(__SSE2__)
struct Range {
    __m128i low[2], high[2];

    static __m128i Load(const Counts& counts, int half) {
        const __m128i flip = _mm_set1_epi16(static_cast<short>(0x8000));
        return _mm_xor_si128(
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(counts.data() + 8 * half)), flip);
    }
    static void Store(__m128i v, Counts& counts, int half) {
        const __m128i flip = _mm_set1_epi16(static_cast<short>(0x8000));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(counts.data() + 8 * half),
                         _mm_xor_si128(v, flip));
    }
    void start(const Counts& counts) {
        for (int h = 0; h < 2; ++h) {
            low[h] = high[h] = Load(counts, h);
        }
    }
    void widen(const Counts& counts) {
        for (int h = 0; h < 2; ++h) {
            const __m128i v = Load(counts, h);
            low[h] = _mm_min_epi16(low[h], v);
            high[h] = _mm_max_epi16(high[h], v);
        }
    }
    void store(Counts& lowOut, Counts& highOut) const {
        for (int h = 0; h < 2; ++h) {
            Store(low[h], lowOut, h);
            Store(high[h], highOut, h);
        }
    }
};
#else
struct Range {
    Counts low{}, high{};

    void start(const Counts& counts) { low = high = counts; }
    void widen(const Counts& counts) {
        for (std::size_t ch = 0; ch < counts.size(); ++ch) {
            low[ch] = std::min(low[ch], counts[ch]);
            high[ch] = std::max(high[ch], counts[ch]);
        }
    }
    void store(Counts& lowOut, Counts& highOut) const {
        lowOut = low;
        highOut = high;
    }
};
#endif

} // namespace

void ChartWidget::columnRanges(const TraceRing& ring, int columns, double from, double to) {
    const auto n = static_cast<std::size_t>(columns);
    low_.resize(n);
    high_.resize(n);
    filled_.assign(n, 0);
    const double scale = columns / (to - from);
    int column = -1;
    // The column being filled, kept in locals and stored when it is done.
    Range range;
    const Counts* previous = nullptr;
    const auto store = [&] {
        if (column >= 0) {
            range.store(low_[static_cast<std::size_t>(column)],
                        high_[static_cast<std::size_t>(column)]);
            filled_[static_cast<std::size_t>(column)] = 1;
        }
    };
    const auto visit = [&](std::span<const TraceRing::Entry> entries) {
        for (const TraceRing::Entry& e : entries) {
            if (e.seconds < from) {
                previous = &e.counts;
                continue;
            }
            const int c = std::min(static_cast<int>((e.seconds - from) * scale), columns - 1);
            if (c != column) {
                store();
                column = c;
                // A column starts at the snapshot before it, so the trace is
                // joined from column to column.
                range.start(previous ? *previous : e.counts);
            }
            range.widen(e.counts);
            previous = &e.counts;
        }
    };
    const auto [first, second] = ring.parts();
    visit(first);
    visit(second);
    store();
}

void ChartWidget::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), palette().window());
    const QRect plot = plotRect();
    if (plot.width() < 2 || plot.height() < 2) {
        return;
    }
    painter.fillRect(plot, Qt::white);

    const TraceRing& ring = capture_ ? *capture_ : ring_;
    const double window = windowSeconds_;
    double from = 0;
    double to = 0;
    if (capture_) {
        from = -preSeconds_;
        to = from + window;
    } else {
        const double latest = ring.empty() ? 0.0 : ring.latest().seconds;
        to = std::max(latest, window);
        from = to - window;
    }
    const int top = plot.top();
    const int height = plot.height();
    const auto timeX = [&](double t) {
        return plot.left() +
               static_cast<int>(std::lround((t - from) / window * (plot.width() - 1)));
    };

    // The grid and the axes' labels: every volt, and about ten steps of time.
    painter.setPen(QColor(0xe0, 0xe0, 0xe0));
    const QFontMetrics metrics = painter.fontMetrics();
    for (int v = -5; v <= 5; ++v) {
        const int y = voltsY(v);
        painter.setPen(QColor(0xe0, 0xe0, 0xe0));
        painter.drawLine(plot.left(), y, plot.right(), y);
        painter.setPen(palette().color(QPalette::WindowText));
        const QString label = QStringLiteral("%1 V").arg(v);
        painter.drawText(QRect(0, y - metrics.height() / 2, LeftMargin - 6, metrics.height()),
                         Qt::AlignRight | Qt::AlignVCenter, label);
    }
    const double step = TickStep(window, 10);
    for (double t = std::ceil(from / step) * step; t <= to + 1e-9; t += step) {
        if (std::fabs(t) < step * 1e-6) {
            t = 0; // not -0 or 1e-17 from the sum of the steps
        }
        const int x = timeX(t);
        painter.setPen(QColor(0xe0, 0xe0, 0xe0));
        painter.drawLine(x, plot.top(), x, plot.bottom());
        painter.setPen(palette().color(QPalette::WindowText));
        const QString label = QString::number(t, 'g', 6) + QStringLiteral(" s");
        const int w = metrics.horizontalAdvance(label);
        painter.drawText(QRect(x - w / 2 - 2, plot.bottom() + 4, w + 4, metrics.height()),
                         Qt::AlignCenter, label);
    }
    painter.setPen(palette().color(QPalette::WindowText));
    painter.drawRect(plot.adjusted(0, 0, -1, -1));
    // The trigger: t = 0 (the axis reads relative to it) and the level.
    const QColor marker(0xc0, 0x00, 0xc0);
    if (capture_) {
        const int x = timeX(0.0);
        painter.setPen(QPen(marker, 1, Qt::DashLine));
        painter.drawLine(x, plot.top(), x, plot.bottom());
        painter.setPen(marker);
        painter.drawText(QRect(x + 3, plot.top() + 2,
                               metrics.horizontalAdvance(QStringLiteral("T")) + 2,
                               metrics.height()),
                         Qt::AlignLeft | Qt::AlignTop, QStringLiteral("T"));
    }
    if (level_) {
        painter.setPen(QPen(marker, 1, Qt::DashLine));
        const int y = voltsY(*level_);
        painter.drawLine(plot.left(), y, plot.right(), y);
    }

    if (ring.empty() || visible_.none()) {
        return;
    }
    const int columns = plot.width();
    columnRanges(ring, columns, from, to);
    // Count to y: count 0 is -5 V at the bottom, 65536 would be +5 V at the top.
    const double perCount = (height - 1) / 65536.0;
    const auto countY = [&](std::uint16_t count) {
        return top + (height - 1) - static_cast<int>(count * perCount);
    };
    std::vector<QLine> lines;
    lines.reserve(static_cast<std::size_t>(columns));
    // A column whose range is one pixel is a point: a line of no length may
    // not be drawn at all.
    std::vector<QPoint> points;
    points.reserve(static_cast<std::size_t>(columns));
    painter.setClipRect(plot);
    for (std::size_t ch = 0; ch < visible_.size(); ++ch) {
        if (!visible_[ch]) {
            continue;
        }
        lines.clear();
        points.clear();
        for (int c = 0; c < columns; ++c) {
            const auto i = static_cast<std::size_t>(c);
            if (filled_[i]) {
                const int x = plot.left() + c;
                const int high = countY(high_[i][ch]);
                const int low = countY(low_[i][ch]);
                if (high == low) {
                    points.emplace_back(x, high);
                } else {
                    lines.emplace_back(x, high, x, low);
                }
            }
        }
        painter.setPen(QPen(ChannelColour(static_cast<int>(ch)), 1));
        painter.drawLines(lines.data(), static_cast<int>(lines.size()));
        painter.drawPoints(points.data(), static_cast<int>(points.size()));
    }
}

} // namespace monitor
