/*
 * Builds the window of a data-acquisition monitor and runs it: choosing a board, starting and
 * stopping a run, showing traces, figures and a status line, recording to a file, triggering
 * captures and viewing a recorded file in place of the live traces. During a run a single-shot
 * timer calls takeBatch(), which hands each batch to the figures, the recorder, the trigger feed
 * and the chart, in that order; scheduleBatch() then sets the next wake-up. Every run ends in
 * endRun(), whatever stopped it. acquiring_ decides which controls and actions are open. An opened
 * recording and a run exclude each other: starting a run closes the recording, and opening is
 * refused during a run.
 */
#include "monitor_window.h"

#include "chart_export.h"

#include "board_text.h"
#include "printable.h"
#include "record.h"
#include "stats.h"

#include <vordaq/vordaq.h>

#include <QAction>
#include <QCheckBox>
#include <QClipboard>
#include <QCloseEvent>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <QLocale>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QSaveFile>
#include <QShortcut>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QTableWidget>
#include <QUrl>
#include <QVBoxLayout>

#include <cmath>

namespace monitor {

namespace {

// Must stay Qt::UserRole: scanBoards() adds boards with addItem(text, index), and QComboBox stores
// that second argument under this role, where findData() and currentData() look for it.
constexpr int IndexRole = Qt::UserRole;
// Holds a bool beside the board's index, so that startAcquisition() and updateControls() need not
// ask the board again.
constexpr int CompatibleRole = Qt::UserRole + 1;

// The Values table's columns: the latest snapshot, then the figures over the
// chart's visible span.
enum Column {
    ChannelColumn,
    CountColumn,
    VoltsColumn,
    // The figures over the span start here. updateValues() leaves the columns from this one up
    // alone while a new span is being worked out, so they have to stay together at the end.
    MinColumn,
    MaxColumn,
    MeanColumn,
    NoiseColumn,
    ColumnCount
};

struct ColumnInfo {
    const char* title;
    const char* tip;
    const char* widest; // the widest text a cell can show
};
// One entry per Column, in the enum's order. A missing entry would still compile and leave null
// pointers at the end of the array, which the constructor would then turn into header texts.
constexpr ColumnInfo Columns[ColumnCount] = {
    {"Channel", "The input", "15"},
    {"Count", "The latest snapshot's count, in hexadecimal (of a recording, the last one in view)",
     "FFFF"},
    {"Volts", "The latest snapshot's volts (of a recording, the last one in view)", "-5.0000 V"},
    {"Min", "The lowest volts over the visible span", "-5.000000 V"},
    {"Max", "The highest volts over the visible span", "-5.000000 V"},
    {"Mean", "The mean volts over the visible span", "-5.000000 V"},
    {"Noise", "The RMS noise over the visible span: the population standard deviation, in volts",
     "0.000000 V"},
};

// A figure over the span as the client's stats show it (volts to the
// microvolt), with its unit.
QString FigureText(const acquire::ChannelStatistics& s, acquire::Statistic statistic) {
    return QString::fromStdString(acquire::RoundedText(s, statistic)) + QStringLiteral(" V");
}

// A square of the channel's colour, for its legend entry.
QIcon Swatch(int ch) {
    QPixmap pixmap(12, 12);
    pixmap.fill(ChannelColour(ch));
    return QIcon(pixmap);
}

// Names read from a board and keys, values and errors taken from a file pass through here before a
// widget shows them. The result of board::Printable is read as UTF-8.
QString Echo(const std::string& text) {
    return QString::fromStdString(board::Printable(text));
}

// The text of a board in the chooser, and whether it is compatible.
std::pair<QString, bool> BoardEntry(int index) {
    std::uint32_t productId = 0;
    char name[256] = {};
    // In: the room in the buffer. Out: the length of the name.
    std::uint32_t nameLength = sizeof name;
    const std::uint32_t result =
        QueryDeviceInfo(index, &productId, &nameLength, name, nullptr, nullptr);
    if (result != 0) {
        return {QStringLiteral("%1: %2").arg(index).arg(QString::fromUtf8(VordaqErrorText(result))),
                false};
    }
    // The reported length is capped at the buffer's 256 bytes, so a larger one cannot make the
    // copy read past the end. A terminator counted in the length is cut off next, with whatever
    // follows it.
    std::string text(name, std::min<std::size_t>(nameLength, sizeof name));
    if (const auto end = text.find('\0'); end != std::string::npos) {
        text.resize(end);
    }
    const bool compatible = board::IsCompatiblePID(productId);
    // Board 2 with product id 0x1a becomes "2: 0x001a" and the name. The name is the last argument
    // on purpose: a "%1" inside it would otherwise be replaced by a later arg() call.
    QString entry = QStringLiteral("%1: 0x%2 %3")
                        .arg(index)
                        .arg(productId, 4, 16, QLatin1Char('0'))
                        .arg(Echo(text));
    if (!compatible) {
        entry += QStringLiteral(" (incompatible)");
    }
    return {entry, compatible};
}

// The mode box's entries, in TriggerMode's order, and the edge box's, in
// acquire::Edge's.
constexpr const char* ModeNames[] = {"Off", "Normal", "Single"};
// The boxes' indices are cast straight to the enums in trigger() and triggerMode(), so reordering
// either list would change what a choice means without any error.
constexpr const char* EdgeNames[] = {"Rising", "Falling", "Either"};

} // namespace

// Widgets get their values from the options first and are connected afterwards, so filling them in
// does not set off rearm() or updateControls() on a half-built window. Only then come the first
// board scan and the options that act: record, start and open, in that order.
MonitorWindow::MonitorWindow(const Options& options, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("MonitorWindow"));
    setWindowTitle(QStringLiteral("VORDAQ Monitor"));

    menuBar = new QMenuBar(this);
    menuBar->setObjectName(QStringLiteral("MenuBar"));
    fileMenu = menuBar->addMenu(QStringLiteral("&File"));
    fileMenu->setObjectName(QStringLiteral("FileMenu"));

    auto* boardLabel = new QLabel(QStringLiteral("&Board"), this);
    boardLabel->setObjectName(QStringLiteral("BoardLabel"));
    board = new QComboBox(this);
    board->setObjectName(QStringLiteral("BoardCombo"));
    // Its accessible name comes from its buddy label, "Board" (on Linux a
    // combo box's own name is its current text).
    board->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    board->setMinimumContentsLength(32);
    boardLabel->setBuddy(board);
    refresh = new QPushButton(QStringLiteral("Re&fresh"), this);
    refresh->setObjectName(QStringLiteral("RefreshButton"));
    refresh->setAccessibleName(QStringLiteral("Refresh"));
    allowIncompatible = new QCheckBox(QStringLiteral("&Allow incompatible board"), this);
    allowIncompatible->setObjectName(QStringLiteral("AllowIncompatibleCheck"));
    allowIncompatible->setAccessibleName(QStringLiteral("Allow incompatible board"));

    startStop = new QPushButton(this);
    startStop->setObjectName(QStringLiteral("StartStopButton"));
    startStop->setToolTip(QStringLiteral("Start or stop acquiring (F5)"));
    auto* rateLabel = new QLabel(QStringLiteral("&Rate (Hz)"), this);
    rateLabel->setObjectName(QStringLiteral("RateLabel"));
    rate = new QSpinBox(this);
    rate->setObjectName(QStringLiteral("RateSpin"));
    rate->setAccessibleName(QStringLiteral("Rate (Hz)"));
    // The range goes before the value: a QSpinBox starts with 0 to 99 and would clamp a rate of
    // 1000 to 99. The same order holds for the other spin boxes.
    rate->setRange(RateMin, RateMax);
    rate->setValue(options.rateHz);
    rateLabel->setBuddy(rate);
    auto* windowLabel = new QLabel(QStringLiteral("&Window (s)"), this);
    windowLabel->setObjectName(QStringLiteral("WindowLabel"));
    window = new QSpinBox(this);
    window->setObjectName(QStringLiteral("WindowSpin"));
    window->setAccessibleName(QStringLiteral("Window (s)"));
    window->setRange(WindowMin, WindowMax);
    window->setValue(options.windowSeconds);
    windowLabel->setBuddy(window);
    record = new QPushButton(QStringLiteral("Rec&ord…"), this);
    record->setObjectName(QStringLiteral("RecordButton"));
    record->setAccessibleName(QStringLiteral("Record"));
    record->setToolTip(QStringLiteral("Record every snapshot to a CSV file until Stop"));

    // The trigger bar.
    auto* triggerModeLabel = new QLabel(QStringLiteral("&Trigger mode"), this);
    triggerModeLabel->setObjectName(QStringLiteral("TriggerModeLabel"));
    triggerModeBox = new QComboBox(this);
    triggerModeBox->setObjectName(QStringLiteral("TriggerModeCombo"));
    triggerModeBox->setAccessibleName(QStringLiteral("Trigger mode"));
    for (const char* mode : ModeNames) {
        triggerModeBox->addItem(QString::fromLatin1(mode));
    }
    triggerModeBox->setCurrentIndex(static_cast<int>(options.triggerMode));
    triggerModeBox->setToolTip(
        QStringLiteral("Off: the latest snapshots; Normal: the last capture, re-armed after "
                       "each; Single: one capture, then the acquisition stops"));
    triggerModeLabel->setBuddy(triggerModeBox);
    auto* triggerChannelLabel = new QLabel(QStringLiteral("C&hannel"), this);
    triggerChannelLabel->setObjectName(QStringLiteral("TriggerChannelLabel"));
    triggerChannel = new QSpinBox(this);
    triggerChannel->setObjectName(QStringLiteral("TriggerChannelSpin"));
    triggerChannel->setAccessibleName(QStringLiteral("Trigger channel"));
    triggerChannel->setRange(0, c2::ChannelCount - 1);
    triggerChannel->setValue(options.trigger.channel);
    triggerChannelLabel->setBuddy(triggerChannel);
    auto* triggerEdgeLabel = new QLabel(QStringLiteral("Trigger &edge"), this);
    triggerEdgeLabel->setObjectName(QStringLiteral("TriggerEdgeLabel"));
    triggerEdge = new QComboBox(this);
    triggerEdge->setObjectName(QStringLiteral("TriggerEdgeCombo"));
    triggerEdge->setAccessibleName(QStringLiteral("Trigger edge"));
    for (const char* edge : EdgeNames) {
        triggerEdge->addItem(QString::fromLatin1(edge));
    }
    triggerEdge->setCurrentIndex(static_cast<int>(options.trigger.edge));
    triggerEdgeLabel->setBuddy(triggerEdge);
    auto* triggerLevelLabel = new QLabel(QStringLiteral("&Level (V)"), this);
    triggerLevelLabel->setObjectName(QStringLiteral("TriggerLevelLabel"));
    triggerLevel = new QDoubleSpinBox(this);
    triggerLevel->setObjectName(QStringLiteral("TriggerLevelSpin"));
    triggerLevel->setAccessibleName(QStringLiteral("Trigger level (V)"));
    // Range and decimals before the value, as a QDoubleSpinBox starts with 0 to 99.99 and two
    // decimals: a level of -1.5 would become 0 and a third decimal would be lost.
    triggerLevel->setRange(-acquire::MaxTriggerLevel, acquire::MaxTriggerLevel);
    triggerLevel->setDecimals(3);
    triggerLevel->setSingleStep(0.1);
    triggerLevel->setValue(options.trigger.level);
    triggerLevel->setToolTip(QStringLiteral("Also set by dragging the level line on the chart"));
    triggerLevelLabel->setBuddy(triggerLevel);
    auto* preTriggerLabel = new QLabel(QStringLiteral("&Pre-trigger (%)"), this);
    preTriggerLabel->setObjectName(QStringLiteral("PreTriggerLabel"));
    preTrigger = new QSpinBox(this);
    preTrigger->setObjectName(QStringLiteral("PreTriggerSpin"));
    preTrigger->setAccessibleName(QStringLiteral("Pre-trigger (%)"));
    preTrigger->setRange(PreTriggerMin, PreTriggerMax);
    preTrigger->setValue(options.preTriggerPercent);
    preTrigger->setToolTip(QStringLiteral("The portion of the time window before the trigger"));
    preTriggerLabel->setBuddy(preTrigger);
    // The hysteresis has no control in the window. It is kept from the options and put into every
    // trigger that trigger() builds.
    hysteresis_ = options.trigger.hysteresis;

    chart = new ChartWidget(ring_, this);
    chart->setObjectName(QStringLiteral("Chart"));
    chart->setAccessibleName(QStringLiteral("Chart"));
    chart->setWindowSeconds(options.windowSeconds);
    // Kept equal to the chart's window, so that the table's live figures cover the same time as
    // the traces.
    figures_.setWindowSeconds(options.windowSeconds);
    chart->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);

    auto* legend = new QGroupBox(QStringLiteral("Channels"), this);
    legend->setObjectName(QStringLiteral("Legend"));
    auto* legendLayout = new QGridLayout(legend);
    // The boxes fill columns of eight from top to bottom: channel 10 goes to row 10 % 8 = 2,
    // column 10 / 8 = 1.
    for (int ch = 0; ch < c2::ChannelCount; ++ch) {
        auto* box = new QCheckBox(QStringLiteral("Channel %1").arg(ch), legend);
        box->setObjectName(QStringLiteral("Channel%1Check").arg(ch));
        box->setAccessibleName(QStringLiteral("Channel %1").arg(ch));
        box->setIcon(Swatch(ch));
        box->setChecked(true);
        legendLayout->addWidget(box, ch % 8, ch / 8);
        connect(box, &QCheckBox::toggled, this,
                [this, ch](bool on) { chart->setChannelVisible(ch, on); });
        channels[static_cast<std::size_t>(ch)] = box;
    }

    values = new QTableWidget(c2::ChannelCount, ColumnCount, this);
    values->setObjectName(QStringLiteral("ValuesTable"));
    values->setAccessibleName(QStringLiteral("Values"));
    values->setAccessibleDescription(
        QStringLiteral("Per channel the latest count and volts, and the lowest, highest and "
                       "mean volts and the noise over the visible span"));
    for (int column = 0; column < ColumnCount; ++column) {
        auto* header = new QTableWidgetItem(QString::fromLatin1(Columns[column].title));
        header->setToolTip(QString::fromLatin1(Columns[column].tip));
        values->setHorizontalHeaderItem(column, header);
    }
    values->verticalHeader()->hide();
    values->setEditTriggers(QAbstractItemView::NoEditTriggers);
    values->setTabKeyNavigation(false); // Tab leaves the table, as for every other control
    values->setSelectionMode(QAbstractItemView::NoSelection);
    // Each column as wide as its widest text, fixed, so no figure is cut short
    // and the columns do not move as the figures change; any room left goes
    // to the last one.
    int tableWidth = 2 * values->frameWidth();
    for (int column = 0; column < ColumnCount; ++column) {
        const int width =
            std::max(values->fontMetrics().horizontalAdvance(QLatin1String(Columns[column].widest)),
                     values->horizontalHeader()->fontMetrics().horizontalAdvance(
                         QLatin1String(Columns[column].title))) +
            12;
        values->horizontalHeader()->resizeSection(column, width);
        tableWidth += width;
    }
    values->horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    values->horizontalHeader()->setStretchLastSection(true);
    values->setMinimumWidth(tableWidth);
    values->verticalHeader()->setDefaultSectionSize(values->fontMetrics().height() + 4);
    // Every cell gets its item here, once. updateValues() and valuesText() use item() without a
    // null check, so no cell may be left without one.
    for (int ch = 0; ch < c2::ChannelCount; ++ch) {
        for (int column = 0; column < ColumnCount; ++column) {
            auto* item =
                new QTableWidgetItem(column == ChannelColumn ? QString::number(ch) : QString());
            item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
            values->setItem(ch, column, item);
        }
    }
    values->setMinimumHeight(values->horizontalHeader()->sizeHint().height() +
                             c2::ChannelCount * values->verticalHeader()->defaultSectionSize() + 4);
    auto* copy = new QAction(QStringLiteral("Copy values"), values);
    copy->setObjectName(QStringLiteral("CopyValuesAction"));
    copy->setShortcut(QKeySequence::Copy);
    // Acts only while the table itself has the focus, so the Copy key stays free for the other
    // controls, such as the labels with selectable text.
    copy->setShortcutContext(Qt::WidgetShortcut);
    values->addAction(copy);
    connect(copy, &QAction::triggered, this,
            [this] { QGuiApplication::clipboard()->setText(valuesText()); });

    status = new QLabel(this);
    status->setObjectName(QStringLiteral("StatusLabel"));
    status->setAccessibleName(QStringLiteral("Status"));
    status->setFrameShape(QFrame::StyledPanel);
    // Paths and the library's texts, never markup: a file named "<b>x.csv"
    // is shown as it is named.
    status->setTextFormat(Qt::PlainText);
    status->setTextInteractionFlags(Qt::TextSelectableByMouse);
    status->setWordWrap(true);

    auto* top = new QHBoxLayout;
    top->addWidget(boardLabel);
    top->addWidget(board, 1);
    top->addWidget(refresh);
    top->addWidget(allowIncompatible);
    auto* controls = new QHBoxLayout;
    controls->addWidget(startStop);
    controls->addSpacing(12);
    controls->addWidget(rateLabel);
    controls->addWidget(rate);
    controls->addSpacing(12);
    controls->addWidget(windowLabel);
    controls->addWidget(window);
    controls->addSpacing(12);
    controls->addWidget(record);
    controls->addStretch(1);
    auto* triggerBar = new QHBoxLayout;
    triggerBar->addWidget(triggerModeLabel);
    triggerBar->addWidget(triggerModeBox);
    triggerBar->addSpacing(12);
    triggerBar->addWidget(triggerChannelLabel);
    triggerBar->addWidget(triggerChannel);
    triggerBar->addSpacing(12);
    triggerBar->addWidget(triggerEdgeLabel);
    triggerBar->addWidget(triggerEdge);
    triggerBar->addSpacing(12);
    triggerBar->addWidget(triggerLevelLabel);
    triggerBar->addWidget(triggerLevel);
    triggerBar->addSpacing(12);
    triggerBar->addWidget(preTriggerLabel);
    triggerBar->addWidget(preTrigger);
    triggerBar->addStretch(1);
    auto* side = new QVBoxLayout;
    side->addWidget(legend);
    side->addWidget(values, 1);
    auto* middle = new QHBoxLayout;
    // The chart with its bar above and the cursors' readout below.
    auto* chartColumn = new QVBoxLayout;
    // Also creates the chart's buttons and cursorReadoutLabel, which the layout just below and the
    // Tab order further down use. It needs chart and fileMenu, so it can move neither above them
    // nor below its users.
    QLayout* chartBar = makeChartBar();
    chartColumn->addLayout(chartBar);
    chartColumn->addWidget(chart, 1);
    chartColumn->addWidget(cursorReadoutLabel);
    middle->addLayout(chartColumn, 1);
    middle->addLayout(side);
    auto* layout = new QVBoxLayout(this);
    layout->setMenuBar(menuBar);
    layout->addLayout(top);
    layout->addLayout(controls);
    layout->addLayout(triggerBar);
    layout->addLayout(middle, 1);
    layout->addWidget(status);

    // Tab walks the controls in reading order and wraps.
    QWidget* order[] = {board,        refresh,   allowIncompatible, startStop,      rate,
                        window,       record,    triggerModeBox,    triggerChannel, triggerEdge,
                        triggerLevel, preTrigger};
    QWidget* previous = nullptr;
    // Each setTabOrder() call places one widget right after another, so the chain is built
    // pairwise, with previous carried on through the chart's bar and the channel boxes to the
    // table.
    for (QWidget* w : order) {
        if (previous) {
            setTabOrder(previous, w);
        }
        previous = w;
    }
    // The chart's bar, the chart and its readout, between the trigger bar
    // and the channel boxes.
    for (QWidget* w :
         std::initializer_list<QWidget*>{pauseButton, fitButton, autoScaleButton, cursorsButton,
                                         exportImageButton, chart, cursorReadoutLabel}) {
        setTabOrder(previous, w);
        previous = w;
    }
    for (QCheckBox* box : channels) {
        setTabOrder(previous, box);
        previous = box;
    }
    setTabOrder(previous, values);
    // After the Tab chain is complete, since it puts its own widgets between neighbours of that
    // chain, and before the first scanBoards(), whose updateControls() uses the button and the
    // action made there.
    buildRecordingControls(top, side);

    connect(startStop, &QPushButton::clicked, this, &MonitorWindow::toggle);
    auto* f5 = new QShortcut(QKeySequence(Qt::Key_F5), this);
    f5->setObjectName(QStringLiteral("StartStopShortcut"));
    // The shortcut does not follow the button's enabled state by itself. Without the check F5
    // would try to start a board for which the button is greyed out.
    connect(f5, &QShortcut::activated, this, [this] {
        if (startStop->isEnabled()) {
            toggle();
        }
    });
    connect(refresh, &QPushButton::clicked, this, [this] { scanBoards(true); });
    connect(allowIncompatible, &QCheckBox::toggled, this, &MonitorWindow::updateControls);
    connect(board, &QComboBox::currentIndexChanged, this, &MonitorWindow::updateControls);
    // Qt calls the slots of one signal in the order of connection. The chart takes the new window
    // first, because updateSpanFigures() in the next connection reads the chart's visible span.
    connect(window, &QSpinBox::valueChanged, chart, &ChartWidget::setWindowSeconds);
    // The figures follow the chart's window at once, also while stopped.
    connect(window, &QSpinBox::valueChanged, this, [this](int seconds) {
        figures_.setWindowSeconds(seconds);
        updateSpanFigures();
    });
    connect(record, &QPushButton::clicked, this, &MonitorWindow::chooseRecording);
    // Any change of the trigger arms it afresh.
    connect(triggerModeBox, &QComboBox::currentIndexChanged, this, &MonitorWindow::rearm);
    connect(triggerChannel, &QSpinBox::valueChanged, this, &MonitorWindow::rearm);
    connect(triggerEdge, &QComboBox::currentIndexChanged, this, &MonitorWindow::rearm);
    connect(triggerLevel, &QDoubleSpinBox::valueChanged, this, &MonitorWindow::rearm);
    connect(preTrigger, &QSpinBox::valueChanged, this, &MonitorWindow::rearm);
    // The capture shown is drawn over the new window (Window changes only
    // while stopped).
    connect(window, &QSpinBox::valueChanged, this, &MonitorWindow::rearm);
    // The new level comes back to the chart through the spin box: valueChanged calls rearm(),
    // which sets the level marker. The box limits and rounds the dragged value, and setting an
    // equal value emits nothing, so the round trip ends there.
    connect(chart, &ChartWidget::levelDragged, triggerLevel, &QDoubleSpinBox::setValue);
    // The Values table's figures are over what the chart shows: a new view
    // (zoom, pan, another source) takes them anew, unless it is the live
    // view sliding on, whose figures follow each snapshot.
    connect(chart, &ChartWidget::viewChanged, this, [this] {
        // With spanShown_ still set the call goes through even for the live view:
        // updateSpanFigures() is what clears the flag and gives the table back to the live
        // figures.
        if (acquiring_ && !chart->paused() && !spanShown_) {
            return;
        }
        updateSpanFigures();
    });
    connect(chart, &ChartWidget::pausedChanged, this, &MonitorWindow::updateSpanFigures);

    // About one batch per screen frame, at a low rate one per snapshot; the
    // chart redraws only after new data.
    batchTimer_.setSingleShot(true);
    batchTimer_.setTimerType(Qt::PreciseTimer);
    // The timer is single-shot and set again only by scheduleBatch(), which does nothing once
    // acquiring_ is false. A run that ends inside takeBatch() therefore ends the chain of wake-ups
    // too.
    connect(&batchTimer_, &QTimer::timeout, this, [this] {
        takeBatch();
        scheduleBatch();
    });
    // The Values table at most four times a second; the span's figures at
    // most four times, a long span in steps.
    valuesTimer_.setSingleShot(true);
    connect(&valuesTimer_, &QTimer::timeout, this, &MonitorWindow::updateValues);
    spanTimer_.setSingleShot(true);
    connect(&spanTimer_, &QTimer::timeout, this, &MonitorWindow::updateSpanFigures);
    spanStepTimer_.setSingleShot(true);
    // An interval of 0 fires as soon as the event loop has dealt with what is waiting, so input
    // and repaints get their turn between two steps of a long span.
    spanStepTimer_.setInterval(0);
    connect(&spanStepTimer_, &QTimer::timeout, this, &MonitorWindow::stepSpanFigures);
    // Boards coming and going while stopped.
    scanTimer_.setInterval(1000);
    connect(&scanTimer_, &QTimer::timeout, this, [this] { scanBoards(false); });
    // The status line twice a second: each new text of the word-wrapped
    // label is laid out again, a cost of the window's thread at any rate.
    statusTimer_.setInterval(500);
    connect(&statusTimer_, &QTimer::timeout, this, &MonitorWindow::updateStatus);
    statusTimer_.start();
    // Has to run before the first updateStatus(), which rearm() below already calls: a
    // QElapsedTimer's elapsed() is undefined until it is started.
    rateClock_.start();

    scanBoards(true);
    // Stays true without a device option, when any board picked by the scan will do. A named board
    // that is absent makes it false, which leaves the scan's choice in the box but blocks the
    // automatic start.
    bool chosen = true;
    if (options.device) {
        const int at = board->findData(*options.device, IndexRole);
        chosen = at >= 0;
        if (chosen) {
            board->setCurrentIndex(at);
        } else {
            setLastError(QStringLiteral("board %1 is not present").arg(*options.device));
        }
    }
    scanTimer_.start();
    updateControls();
    updateValues();
    rearm();
    // Before the start, so that the first batch of the run already finds the recorder open.
    if (!options.record.isEmpty()) {
        startRecording(options.record);
    }
    // --start never starts another board than the one --device names.
    if (options.start && chosen) {
        startAcquisition();
    }
    // After the start on purpose or not, the order matters: if a run is under way by now,
    // openRecording() refuses and sets the last error instead.
    if (!options.open.isEmpty()) {
        openRecording(options.open);
    }
    updateStatus();
    resize(1200, 760);
}

// Both calls are needed: stopping ends a run together with its file, while closeRecording() covers
// a file opened without any run. After closeEvent() both find nothing left to do and return at
// once.
MonitorWindow::~MonitorWindow() {
    stopAcquisition();
    closeRecording();
}

// Closing a widget does not by itself destroy it, so the run and the file are ended here and not
// left to the destructor.
void MonitorWindow::closeEvent(QCloseEvent* event) {
    stopAcquisition();
    closeRecording();
    updateStatus();
    event->accept();
}

// Fills the board box from the mask of present boards. The timer calls it every second with force
// false, and then an unchanged mask costs no more than the GetDevices() call. With force the
// entries are read again even for the same mask, as Refresh and the end of a run ask. scanned_
// marks that mask_ holds a real reading, so a first mask of 0 is not taken for "unchanged".
void MonitorWindow::scanBoards(bool force) {
    if (acquiring_) {
        return; // the board list stays as it is while acquiring
    }
    const std::uint32_t mask = GetDevices();
    if (scanned_ && mask == mask_ && !force) {
        return;
    }
    scanned_ = true;
    mask_ = mask;
    // Remembered by board index and not by row, since the rows move when a board with a lower
    // index comes or goes.
    const QVariant selected = board->currentData(IndexRole);
    {
        // Clearing and refilling would call updateControls() for each change of the current row,
        // with the list half filled. It is called once at the end instead.
        const QSignalBlocker blocker(board);
        board->clear();
        // Bit n of the mask stands for board n. A mask of 5 (binary 101) gives two rows, board 0
        // in row 0 and board 2 in row 1, so a row number is never to be used as a board index.
        for (int index = 0; index < 8; ++index) {
            if (mask & (1u << index)) {
                const auto [text, compatible] = BoardEntry(index);
                board->addItem(text, index);
                board->setItemData(board->count() - 1, compatible, CompatibleRole);
            }
        }
        // The board chosen before stays chosen if it is still present, compatible or not.
        // Otherwise, or on the first scan, the loop below picks one.
        int at = selected.isValid() ? board->findData(selected, IndexRole) : -1;
        if (at < 0) {
            // The first compatible board, else the first one.
            for (int i = 0; i < board->count() && at < 0; ++i) {
                if (board->itemData(i, CompatibleRole).toBool()) {
                    at = i;
                }
            }
        }
        // The middle case is reached when boards are present but none is compatible; -1 is left
        // for an empty list, where the placeholder text shows.
        board->setCurrentIndex(at >= 0 ? at : (board->count() > 0 ? 0 : -1));
    }
    if (board->count() == 0) {
        board->setPlaceholderText(QStringLiteral("no board present"));
    }
    updateControls();
}

void MonitorWindow::toggle() {
    if (acquiring_) {
        stopAcquisition();
    } else {
        startAcquisition();
    }
}

// Returns true if a run is going on afterwards, including one that was already running. On a
// refusal it sets the last error, updates the status line and leaves the window's state as it was.
bool MonitorWindow::startAcquisition() {
    if (acquiring_) {
        return true;
    }
    if (board->currentIndex() < 0) {
        setLastError(QStringLiteral("no board to start"));
        updateStatus();
        return false;
    }
    const int index = board->currentData(IndexRole).toInt();
    // Checked here as well as by the button's enabled state, since the constructor calls this
    // directly for the start option.
    if (!board->currentData(CompatibleRole).toBool() && !allowIncompatible->isChecked()) {
        setLastError(QStringLiteral("board %1 is not a compatible board; tick Allow "
                                    "incompatible board to start it anyway")
                         .arg(index));
        updateStatus();
        return false;
    }
    const int hz = rate->value();
    // Converted to std::size_t before it is multiplied by the rate. At 1000 Hz and a window of 10
    // s the capacity below is 1000 * 60 + 100 + 16 = 60 116 snapshots, the minute being longer
    // than the window. The fixed 16 matters at rates under 10 Hz, where hz / 10 is 0.
    const auto seconds = static_cast<std::size_t>(window->value());
    // The window's snapshots, and a little more for a late batch; at least a
    // minute of them, for looking back while the chart is paused (at the
    // highest rate 600 000 snapshots, 24 MB).
    figures_.reset(static_cast<std::size_t>(hz) * std::max<std::size_t>(seconds, 60) +
                       static_cast<std::size_t>(hz) / 10 + 16,
                   window->value());
    chart->setWindowSeconds(window->value());
    // A new run's figures start empty, over the time window.
    span_.clear();
    spanShown_ = false;
    spanTimer_.stop();
    spanStepTimer_.stop();
    // An invalid clock lets the next updateSpanFigures() work at once and not wait for the rest of
    // the interval begun before this run.
    spanClock_.invalidate();
    updateValues();
    // The counters go back to 0 together with rateTaken_, the count at the last rate reading.
    // updateStatus() subtracts the two, so resetting just one would give a false rate.
    taken_ = 0;
    skipped_ = 0;
    rateTaken_ = 0;
    achieved_ = 0;
    rateClock_.restart();
    closeOpenedRecording(); // the chart goes back to the live traces
    scanTimer_.stop();
    acquisition_.start(index, hz);
    // The time between two snapshots in whole nanoseconds, 100 000 000 at 10 Hz. scheduleBatch()
    // divides by it, so it is set before the first batch is taken.
    runInterval_ = std::chrono::nanoseconds(1'000'000'000LL / hz);
    acquiring_ = true;
    feed_.clear();
    // Only after acquiring_ is set: rearm() arms the feed and clears singleTaken_ just while a run
    // is on. Called earlier it would leave the trigger disarmed and the last run's capture marked
    // as taken.
    rearm();
    batchTimer_.start(16); // the first snapshot is taken at once
    updateControls();
    updateStatus();
    chart->update();
    return true;
}

// Does not clear acquiring_ itself. After the stop the last batch carries the end of the run, and
// takeBatch() passes that on to endRun().
void MonitorWindow::stopAcquisition() {
    if (!acquiring_) {
        return;
    }
    acquisition_.stop();
    takeBatch(); // what came before the stop, then the run's end
}

// Moves everything acquired since the last call into the window, on the timer and once more on a
// stop. It ends the run in two cases: the Single capture is complete, or the batch says that the
// acquisition has ended. Without a run it does nothing, so a late call is harmless.
void MonitorWindow::takeBatch() {
    if (!acquiring_) {
        return;
    }
    acquisition_.take(batch_);
    if (!batch_.snapshots.empty()) {
        // Snapshots are placed on the chart's time axis in seconds from this start, so the first
        // of a run lies near 0.
        const auto start = acquisition_.startTime();
        for (const Snapshot& s : batch_.snapshots) {
            figures_.push(std::chrono::duration<double>(s.tick - start).count(), s.counts);
        }
        // A failed write does not end the run: the error is kept for the status line, and the
        // figures, the trigger and the chart go on with the same batch.
        if (recorder_.active()) {
            QString error;
            if (!recorder_.append(batch_.snapshots, error)) {
                setLastError(
                    QStringLiteral("cannot write %1: %2")
                        .arg(recorder_.path().isEmpty() ? recordedPath_ : recorder_.path(), error));
                recordedPath_ = recorder_.path();
                // What the file holds: its lines up to the failed write.
                recordedBytes_ = recorder_.bytes();
            }
        }
        // Before the chart is told of new data, so that its redraw already includes what the feed
        // took from this batch.
        const bool single = feedCapture();
        chart->dataAdded();
        scheduleValues();
        if (single) {
            // One capture, as Single asks: the run ends here.
            acquisition_.stop();
            // Copied before endRun(), whose status text shows them; the return below skips the
            // copy made for the ordinary case.
            taken_ = batch_.taken;
            skipped_ = batch_.skipped;
            endRun(std::nullopt);
            return;
        }
    }
    taken_ = batch_.taken;
    skipped_ = batch_.skipped;
    // Both ways out arrive here: a stop asked for by stopAcquisition(), and an acquisition that
    // ended by itself, in which case failure may say why.
    if (batch_.ended) {
        acquisition_.stop();
        endRun(batch_.failure);
    }
}

// Offers the current batch to the armed trigger. The result is true only when the feed is done,
// which takeBatch() takes as the end of the run.
bool MonitorWindow::feedCapture() {
    if (!feed_.active()) {
        return false;
    }
    feed_.offer(batch_.snapshots, acquisition_.startTime());
    // Set before the texts are compared below, because triggerText() reads it: the status line
    // then says that the single capture was taken.
    if (feed_.done()) {
        singleTaken_ = true;
    }
    // The status line follows the trigger at once, not at its next update.
    if (triggerText() != triggerShown_) {
        updateStatus();
    }
    return feed_.done();
}

// A box without a current entry has index -1, which counts as the first entry, Off.
TriggerMode MonitorWindow::triggerMode() const {
    return static_cast<TriggerMode>(std::max(0, triggerModeBox->currentIndex()));
}

// Gathers the trigger from the controls as they are now. rearm() calls it on each arming, so no
// copy of the settings has to be kept in step. An index of -1 becomes the first edge.
acquire::Trigger MonitorWindow::trigger() const {
    acquire::Trigger t;
    t.channel = triggerChannel->value();
    t.edge = static_cast<acquire::Edge>(std::max(0, triggerEdge->currentIndex()));
    t.level = triggerLevel->value();
    t.hysteresis = hysteresis_;
    return t;
}

// Brings the chart, the Record button's tip and the feed in line with the trigger controls. It
// runs on any change of them, on a change of the window and at the start of a run. During a run
// the feed is armed anew; while stopped it is only disarmed, and startAcquisition() arms it later.
void MonitorWindow::rearm() {
    const TriggerMode mode = triggerMode();
    chart->setLevelMarker(mode == TriggerMode::Off ? std::nullopt
                                                   : std::optional<double>(triggerLevel->value()));
    const int seconds = window->value();
    // The chart gets the address of the feed's ring, not a copy, or null with the trigger off. The
    // second value is the time before the trigger in seconds: a window of 10 s at 25 % gives 10 *
    // 25 / 100.0 = 2.5.
    chart->setCapture(mode == TriggerMode::Off ? nullptr : &feed_.ring(),
                      seconds * preTrigger->value() / 100.0);
    record->setToolTip(mode == TriggerMode::Single
                           ? QStringLiteral("Save the single capture to a CSV, JSON Lines or "
                                            "text file")
                           : QStringLiteral("Record every snapshot to a CSV file until Stop"));
    // First drop what was armed with the former settings. With the mode Off this is all that
    // happens to the feed.
    feed_.disarm();
    // While stopped the flag stays set, so that changing a control after a single capture does not
    // make saveCapture() refuse it.
    if (acquiring_) {
        singleTaken_ = false;
    }
    if (mode != TriggerMode::Off && acquiring_) {
        // The window's snapshots: pre% of them before the trigger, the rest
        // from it on (the trigger's the first).
        const auto total =
            static_cast<std::uint64_t>(rate->value()) * static_cast<std::uint64_t>(seconds);
        // At 1000 Hz, a window of 10 s and 25 % the total is 10 000 snapshots: pre becomes 2500
        // and count 7500. The division rounds pre down, and count takes the remainder, so the two
        // still add up to the total.
        acquire::CaptureLimits limits;
        limits.pre = total * static_cast<std::uint64_t>(preTrigger->value()) / 100;
        // At least the trigger's own snapshot, even if the part before the trigger takes up the
        // whole total and the difference is 0.
        limits.count = std::max<std::uint64_t>(1, total - limits.pre);
        limits.captures = mode == TriggerMode::Single ? 1 : 0;
        feed_.arm(trigger(), limits, mode == TriggerMode::Single);
    }
    updateStatus();
}

// The trigger's part of the status line, empty with the mode Off. feedCapture() compares it with
// the text last shown, so it must depend on state alone and change nothing.
QString MonitorWindow::triggerText() const {
    if (triggerMode() == TriggerMode::Off) {
        return {};
    }
    // Tested before the "not running" case: a completed Single has stopped the run, and the next
    // test would hide that the capture was taken.
    if (singleTaken_) {
        return QStringLiteral("Triggered: single capture taken, acquisition stopped");
    }
    if (!feed_.active() || !acquiring_) {
        return QStringLiteral("Trigger %1, not running").arg(triggerModeBox->currentText());
    }
    if (feed_.capturing()) {
        return QStringLiteral("Triggered: capture %1").arg(feed_.shown());
    }
    return feed_.armed() ? QStringLiteral("Armed") : QStringLiteral("Waiting: not yet armed");
}

// Writes the records of a finished Single capture to a file and returns whether that succeeded.
// Without a finished capture it refuses and creates no file.
bool MonitorWindow::saveCapture(const QString& path) {
    if (feed_.records().empty() || !singleTaken_) {
        setLastError(QStringLiteral("no single capture to save yet"));
        updateStatus();
        return false;
    }
    // The file name decides the format; a name that FormatOfFileName() does not know gives plain
    // text.
    acquire::RecordWriter writer(
        acquire::FormatOfFileName(path.toStdString()).value_or(acquire::Format::Text), false);
    std::string text = writer.header();
    for (const acquire::Record& r : feed_.records()) {
        text.append(writer.line(r));
    }
    // Whole or not at all: the file appears only once every line is in it.
    QSaveFile file(path);
    // QSaveFile writes to a temporary file and puts it in the target's place on commit(). If
    // opening, writing or committing fails, the target keeps its former content. A write shorter
    // than the text counts as a failure too.
    if (!file.open(QIODevice::WriteOnly) ||
        file.write(text.data(), static_cast<qint64>(text.size())) !=
            static_cast<qint64>(text.size()) ||
        !file.commit()) {
        setLastError(
            QStringLiteral("cannot save the capture to %1: %2").arg(path, file.errorString()));
        updateStatus();
        return false;
    }
    // Shares these two fields with the recorder, so the status line reports a saved capture as
    // "Recorded", with its size, just like a finished recording.
    recordedPath_ = path;
    recordedBytes_ = text.size();
    updateStatus();
    return true;
}

// The one place where a run is brought to its end, for a stop, a completed Single and a failure
// alike. The acquisition has been stopped by the caller, and failure is empty for the first two.
void MonitorWindow::endRun(const std::optional<Failure>& failure) {
    // First of all, because the calls below depend on it: shownSpan() would still answer for a
    // live run, and scanBoards() would return without reading the boards.
    acquiring_ = false;
    batchTimer_.stop();
    // The table's last figures of the run at once, over the span the chart
    // shows now.
    spanClock_.invalidate();
    updateSpanFigures();
    closeRecording();
    if (failure) {
        setLastError(QString::fromStdString(FailureText(*failure)));
    }
    // Forced, since no scan ran during the run and an equal mask would not show that a board was
    // exchanged. The scan each second starts again after it.
    scanBoards(true);
    scanTimer_.start();
    updateControls();
    updateStatus();
    chart->update();
}

// The Record button has two meanings. With the trigger on Single it saves the capture already
// taken; in the other modes it opens a file that later batches are written to. A cancelled dialog
// returns an empty path and changes nothing.
void MonitorWindow::chooseRecording() {
    if (triggerMode() == TriggerMode::Single) {
        const QString path = QFileDialog::getSaveFileName(
            this, QStringLiteral("Save the capture to"), QString(),
            QStringLiteral("CSV files (*.csv);;JSON Lines files (*.json *.jsonl);;Text files "
                           "(*.txt)"));
        if (!path.isEmpty()) {
            saveCapture(path);
        }
        return;
    }
    const QString path = QFileDialog::getSaveFileName(this, QStringLiteral("Record to"), QString(),
                                                      QStringLiteral("CSV files (*.csv)"));
    if (!path.isEmpty()) {
        startRecording(path);
    }
}

// Opens the file whether or not a run is on. Without one it waits for the first batch of the next
// run, and endRun() closes it when that run ends.
bool MonitorWindow::startRecording(const QString& path) {
    // The former recording is closed before the new file is tried, so it has ended even if the new
    // one cannot be opened.
    closeRecording();
    QString error;
    if (!recorder_.open(path, error)) {
        setLastError(QStringLiteral("cannot record to %1: %2").arg(path, error));
        updateStatus();
        return false;
    }
    recordedPath_ = path;
    recordedBytes_ = recorder_.bytes();
    // A deletion noticed for the former file says nothing about this one.
    recordingDeleted_ = false;
    updateStatus();
    return true;
}

// Does nothing when no file is open, so callers need not ask first. A failure to close is kept as
// the last error and shown at the next status update.
void MonitorWindow::closeRecording() {
    if (!recorder_.active()) {
        return;
    }
    // Read while the recorder is still open: afterwards the status line shows the finished
    // recording from recordedPath_ and this value.
    recordedBytes_ = recorder_.bytes();
    QString error;
    if (!recorder_.close(&error)) {
        setLastError(QStringLiteral("cannot close %1: %2").arg(recordedPath_, error));
    }
}

// Enables the controls according to acquiring_ and the chosen board. Board, rate and window are
// fixed for the length of a run and are locked; the trigger's controls are not, since rearm() can
// apply them while running.
void MonitorWindow::updateControls() {
    const bool stopped = !acquiring_;
    board->setEnabled(stopped);
    refresh->setEnabled(stopped);
    allowIncompatible->setEnabled(stopped);
    rate->setEnabled(stopped);
    window->setEnabled(stopped);
    const bool startable =
        board->currentIndex() >= 0 &&
        (board->currentData(CompatibleRole).toBool() || allowIncompatible->isChecked());
    const QString next = acquiring_ ? QStringLiteral("Stop") : QStringLiteral("Start");
    startStop->setText(next);
    startStop->setAccessibleName(next);
    // Stop is possible at any time during a run. Start needs a chosen board that is compatible or
    // has been allowed by the check box, the same rule as in startAcquisition().
    startStop->setEnabled(acquiring_ || startable);
    openRecordingAction->setEnabled(stopped);
    openRecordingButton->setEnabled(stopped);
}

// Fills the table from two sources. Count and Volts come from one snapshot, the latest or the last
// in view. Min to Noise come from span_ when the table shows the chart's span, and otherwise from
// the running statistics over the time window.
void MonitorWindow::updateValues() {
    // A direct call does the work of one that was scheduled, so the pending timer is dropped, and
    // scheduleValues() counts its interval from here.
    valuesTimer_.stop();
    valuesClock_.restart();
    const acquire::WindowStatistics& over = figures_.statistics();
    // Over the span when the table shows it, once it is whole (the figures
    // shown stay until then); else over the time window.
    const bool known = !spanShown_ || (span_.done() && !spanTimer_.isActive());
    // Not the same as unknown: an empty span has a known result, and its cells are blanked, while
    // an unfinished one keeps the figures already shown.
    const bool none = spanShown_ ? span_.empty() : over.empty();
    // The latest snapshot: the ring's, or with an opened recording shown the
    // last one in view (not a live run's from before the file was opened).
    const Counts* latest = ring_.empty() ? nullptr : &ring_.latest().counts;
    const TraceSource& shown = chart->shownSource();
    // True when the chart shows neither the live ring nor a capture, that is, with a recording
    // opened. The live snapshot is dropped first, so the cells go blank if the recording has no
    // row in view.
    if (&shown != &ring_ && !chart->showsCapture()) {
        latest = nullptr;
        const auto [from, to] = chart->visibleSeconds();
        // Looks for the first row after the right edge; the next larger double makes a row exactly
        // on the edge count as in view. With rows at 0, 1 and 2 s and a view of 0.5 to 1 s this
        // gives 2, so row 1 is the last in view. For a view of 1.2 to 1.8 s it is row 1 again, but
        // that lies left of the view and is refused below.
        const std::size_t after = shown.lowerBound(std::nextafter(to, HUGE_VAL));
        if (after > 0 && shown.seconds(after - 1) >= from) {
            latest = &shown.counts(after - 1);
        }
    }
    for (int ch = 0; ch < c2::ChannelCount; ++ch) {
        const auto c = static_cast<std::size_t>(ch);
        std::array<QString, ColumnCount> text;
        if (latest) {
            const std::uint16_t count = (*latest)[c];
            text[CountColumn] = QString::fromStdString(board::CountHex(count));
            text[VoltsColumn] =
                QString::number(board::CountToVolts(count), 'f', 4) + QStringLiteral(" V");
        }
        if (known && !none) {
            // The figures of a run of the same counts (acquire::ChannelSums),
            // as `vordaq stats` gives them.
            const acquire::ChannelStatistics s =
                spanShown_ ? span_.statistics().channel(c).summarize() : over.summarize(c);
            text[MinColumn] = FigureText(s, acquire::Statistic::MinV);
            text[MaxColumn] = FigureText(s, acquire::Statistic::MaxV);
            text[MeanColumn] = FigureText(s, acquire::Statistic::MeanV);
            text[NoiseColumn] = FigureText(s, acquire::Statistic::NoiseV);
        }
        // A cell whose text stays the same is left alone: no repaint for it.
        const int last = known ? ColumnCount : MinColumn;
        // Column 0 was filled by the constructor. While the span is unfinished the loop covers
        // Count and Volts only, columns 1 and 2; otherwise it runs to Noise, column 6. A text left
        // empty above clears its cell.
        for (int column = CountColumn; column < last; ++column) {
            QTableWidgetItem* item = values->item(ch, column);
            if (item->text() != text[static_cast<std::size_t>(column)]) {
                item->setText(text[static_cast<std::size_t>(column)]);
            }
        }
    }
}

// The Values table's pace and the figures over the chart's span.
namespace {
// Counted from the end of the last update by valuesClock_ and from the last start of a span by
// spanClock_, so the two are held back independently.
constexpr qint64 ValuesIntervalMs = 250;
constexpr qint64 SpanIntervalMs = 250;
// Entries of a span per step: a few milliseconds of the window's thread.
constexpr std::size_t SpanStep = 250'000;
} // namespace

// Limits how often the table is redrawn. The first call after a quiet time updates at once; one
// that comes 100 ms after an update sets the timer for the other 150 ms, and further calls until
// then are covered by that timer.
void MonitorWindow::scheduleValues() {
    if (valuesTimer_.isActive()) {
        return;
    }
    const qint64 since = valuesClock_.isValid() ? valuesClock_.elapsed() : ValuesIntervalMs;
    if (since >= ValuesIntervalMs) {
        updateValues();
    } else {
        valuesTimer_.start(static_cast<int>(ValuesIntervalMs - since));
    }
}

void MonitorWindow::scheduleBatch() {
    if (!acquiring_) {
        return;
    }
    using namespace std::chrono;
    // A batch per screen frame; at a rate below that, the next wake-up 1 ms
    // after the next snapshot is due, so a timer fires once per snapshot and
    // not for nothing in between.
    const auto elapsed = duration_cast<nanoseconds>(steady_clock::now() - acquisition_.startTime());
    // Rounds up to the next multiple of the interval since the start. At 10 Hz and 230 ms elapsed
    // this is (2 + 1) * 100 = 300 ms, so the wait is 70 + 1 = 71 ms. At 1000 Hz the next snapshot
    // is at most 1 ms away and the lower limit of 16 ms applies.
    const auto next = (elapsed / runInterval_ + 1) * runInterval_;
    const auto wait = std::max(milliseconds(16), ceil<milliseconds>(next - elapsed) + 1ms);
    batchTimer_.start(wait);
}

// Tells which rows the table's figures are to cover; no value means the live time window. The
// result points to the chart's source without owning it, so it is for immediate use and must not
// be kept.
std::optional<MonitorWindow::ShownSpan> MonitorWindow::shownSpan() const {
    if (acquiring_ && !chart->paused()) {
        // While acquiring the chart follows the latest snapshots: its span is
        // the time window, whose figures follow each snapshot.
        return std::nullopt;
    }
    // Paused or stopped, and an opened recording: what the chart shows.
    const auto [from, to] = chart->visibleSeconds();
    return ShownSpan{&chart->shownSource(), from, to};
}

// Decides anew what Min to Noise are taken over, after a change of the view, a pause or the end of
// a run. There are three outcomes: back to the live window, a postponed start if the last one was
// too recent, or a new walk over the visible rows that stepSpanFigures() carries on.
void MonitorWindow::updateSpanFigures() {
    spanTimer_.stop();
    const std::optional<ShownSpan> shown = shownSpan();
    if (!shown) {
        span_.clear();
        // Without this a step already due would still run for a span that has been given up.
        spanStepTimer_.stop();
        spanShown_ = false;
        scheduleValues();
        return;
    }
    // The table shows the span's figures from now on; the ones it shows stay
    // until the span's are whole.
    spanShown_ = true;
    if (spanClock_.isValid() && spanClock_.elapsed() < SpanIntervalMs) {
        // Too soon after the last: later, over the span shown then. The steps
        // of the last one end here (its source may not outlive them).
        span_.clear();
        spanStepTimer_.stop();
        // With 100 ms gone since the last start it waits another 150. While this timer is active
        // updateValues() treats the span's figures as unknown and leaves the old ones in place.
        spanTimer_.start(static_cast<int>(SpanIntervalMs - spanClock_.elapsed()));
        return;
    }
    spanClock_.restart();
    // Replaces any walk still under way. The source is passed by reference, and the later steps
    // read from it between other events.
    span_.start(*shown->source, shown->from, shown->to);
    stepSpanFigures();
}

// Does one portion and either shows the result or asks for another turn. A span of 600 000 rows
// takes three steps, of 250 000, 250 000 and 100 000; a short one is finished in the first, within
// updateSpanFigures() itself.
void MonitorWindow::stepSpanFigures() {
    if (span_.step(SpanStep)) {
        updateValues();
    } else {
        spanStepTimer_.start();
    }
}

// The table as text for the clipboard: the titles, then one line per channel, with tabs between
// the cells and a line end after each line, so that it can be pasted into a spreadsheet. It takes
// what the cells show, rounding and units included.
QString MonitorWindow::valuesText() const {
    QStringList cells;
    for (int column = 0; column < values->columnCount(); ++column) {
        cells << values->horizontalHeaderItem(column)->text();
    }
    QString text = cells.join(QLatin1Char('\t')) + QLatin1Char('\n');
    for (int row = 0; row < values->rowCount(); ++row) {
        cells.clear();
        for (int column = 0; column < values->columnCount(); ++column) {
            cells << values->item(row, column)->text();
        }
        text += cells.join(QLatin1Char('\t')) + QLatin1Char('\n');
    }
    return text;
}

// Only keeps the text; it appears with the next updateStatus(), which the caller or the status
// timer makes. An empty text clears the error.
void MonitorWindow::setLastError(const QString& text) {
    lastError_ = text;
}

// Puts the whole status line together from the current state. It may be called at any time, and
// several methods do so right after a change, without waiting for the timer.
void MonitorWindow::updateStatus() {
    // The rate is measured over at least a second, however often this runs; in between the last
    // value is shown. 1500 snapshots in 1500 ms give 1500 / 1.5 = 1000.0 per second. restart()
    // returns the time passed and begins the next measurement in one step, so no time falls
    // between the two.
    if (rateClock_.elapsed() >= 1000) {
        const double seconds = static_cast<double>(rateClock_.restart()) / 1000.0;
        achieved_ = acquiring_ ? static_cast<double>(taken_ - rateTaken_) / seconds : 0.0;
        rateTaken_ = taken_;
    }
    const QLocale locale = QLocale::c();
    QStringList parts;
    parts << (acquiring_ ? QStringLiteral("Acquiring at %1 snapshots/s").arg(achieved_, 0, 'f', 1)
                         : QStringLiteral("Stopped"));
    // Kept for feedCapture(), which updates the line as soon as the trigger's text differs from
    // this.
    triggerShown_ = triggerText();
    if (!triggerShown_.isEmpty()) {
        parts << triggerShown_;
    }
    parts << QStringLiteral("snapshots taken: %1").arg(taken_);
    parts << QStringLiteral("slots skipped: %1").arg(skipped_);
    if (recorder_.active()) {
        parts << QStringLiteral("Recording to %1 (%2)")
                     .arg(recorder_.path(),
                          locale.formattedDataSize(static_cast<qint64>(recorder_.bytes())));
    } else if (!recordedPath_.isEmpty()) {
        parts << QStringLiteral("Recorded %1 (%2)")
                     .arg(recordedPath_,
                          locale.formattedDataSize(static_cast<qint64>(recordedBytes_)));
    } else {
        parts << QStringLiteral("Not recording");
    }
    // Data written to a deleted file is lost to every reader: said until
    // the next recording, in place of "No error".
    if (recorder_.active() && !recordingDeleted_ && recorder_.unlinked()) {
        // Once seen, the deletion stays noted, also after the file is closed and can no longer be
        // asked. startRecording() clears it.
        recordingDeleted_ = true;
    }
    if (recordingDeleted_) {
        parts << (lastError_.isEmpty()
                      ? QStringLiteral("The file was deleted")
                      : QStringLiteral("The file was deleted; last error: %1").arg(lastError_));
    } else {
        parts << (lastError_.isEmpty() ? QStringLiteral("No error")
                                       : QStringLiteral("Last error: %1").arg(lastError_));
    }
    // Replaces the finished list and does not skip its making: the code above also keeps the
    // measured rate and triggerShown_ up to date, which is needed while a recording is shown too.
    if (opened_) {
        // The opened recording in place of the run's figures.
        parts =
            QStringList{recordingText(), lastError_.isEmpty()
                                             ? QStringLiteral("No error")
                                             : QStringLiteral("Last error: %1").arg(lastError_)};
    }
    const QString text = parts.join(QStringLiteral(" · "));
    if (text != status->text()) {
        status->setText(text);
        // The label's name is "Status"; a screen reader reads its text here.
        status->setAccessibleDescription(text);
    }
}

// The opened recording: its controls, its loader's news, the status line's
// part and the details panel.

void MonitorWindow::buildRecordingControls(QBoxLayout* top, QBoxLayout* side) {
    // Adds the controls for opening and viewing a recording to the top row and the side column.
    // The constructor has to have made the File menu, the check box and the channel boxes by now,
    // as this attaches to all of them.
    setAcceptDrops(true);
    openRecordingAction = fileMenu->addAction(QStringLiteral("&Open recording…"));
    openRecordingAction->setObjectName(QStringLiteral("OpenRecordingAction"));
    openRecordingAction->setShortcut(QKeySequence::Open);
    openRecordingAction->setShortcutContext(Qt::WindowShortcut);
    // The action belongs to the window as well as to the menu, so its window-wide shortcut does
    // not depend on the menu alone.
    addAction(openRecordingAction);
    connect(openRecordingAction, &QAction::triggered, this, &MonitorWindow::chooseOpenRecording);

    openRecordingButton = new QPushButton(QStringLiteral("Ope&n recording"), this);
    openRecordingButton->setObjectName(QStringLiteral("OpenRecordingButton"));
    openRecordingButton->setAccessibleName(QStringLiteral("Open recording"));
    openRecordingButton->setToolTip(
        QStringLiteral("Open a recording of the client or of Record… (Ctrl+O, or drop a file)"));
    connect(openRecordingButton, &QPushButton::clicked, this, &MonitorWindow::chooseOpenRecording);

    auto* boardLabel = new QLabel(QStringLiteral("Recording board"), this);
    boardLabel->setObjectName(QStringLiteral("RecordingBoardLabel"));
    recordingBoard = new QComboBox(this);
    recordingBoard->setObjectName(QStringLiteral("RecordingBoardCombo"));
    recordingBoard->setAccessibleName(QStringLiteral("Recording board"));
    recordingBoard->setToolTip(QStringLiteral("The board of the recording the chart shows"));
    boardLabel->setBuddy(recordingBoard);
    // Runs when the user chooses another board. Where the box is refilled by code its signals are
    // blocked, so that this does not run on a half-filled list.
    connect(recordingBoard, &QComboBox::currentIndexChanged, this, [this] {
        showRecording();
        updateStatus();
    });
    // Shown while a recording is open.
    boardLabel->setVisible(false);
    recordingBoard->setVisible(false);
    recordingBoardLabel_ = boardLabel;
    top->addSpacing(12);
    top->addWidget(openRecordingButton);
    top->addWidget(boardLabel);
    top->addWidget(recordingBoard);

    recordingDetails = new QListWidget(this);
    recordingDetails->setObjectName(QStringLiteral("RecordingDetails"));
    recordingDetails->setAccessibleName(QStringLiteral("Recording details"));
    recordingDetails->setAccessibleDescription(
        QStringLiteral("The opened recording's format, boards and meta lines"));
    recordingDetails->setSelectionMode(QAbstractItemView::SingleSelection);
    recordingDetails->setMaximumHeight(recordingDetails->fontMetrics().height() * 8);
    recordingDetails->setVisible(false);
    // Position 1 is between the legend at 0 and the values table, which moves down by one.
    side->insertWidget(1, recordingDetails);

    // In the Tab order: the button and the chooser after the top row's
    // controls, the details after the legend.
    setTabOrder(allowIncompatible, openRecordingButton);
    setTabOrder(openRecordingButton, recordingBoard);
    // The last channel box was followed by the values table; the details now come between the two.
    setTabOrder(channels.back(), recordingDetails);

    // News of the loader is fetched 20 times a second while the timer runs, which is from
    // openRecording() until the loader is done or the recording is closed.
    recordingTimer_.setInterval(50);
    connect(&recordingTimer_, &QTimer::timeout, this, &MonitorWindow::pollRecording);
}

void MonitorWindow::chooseOpenRecording() {
    const QString path = QFileDialog::getOpenFileName(
        this, QStringLiteral("Open recording"), QString(),
        QStringLiteral("Recordings (*.csv *.json *.jsonl *.txt);;All files (*)"));
    if (!path.isEmpty()) {
        openRecording(path);
    }
}

// Accepts the drag only for a single local file and only while stopped. Data without any URLs
// gives an empty list and is refused by the size test.
void MonitorWindow::dragEnterEvent(QDragEnterEvent* event) {
    const QList<QUrl> urls = event->mimeData()->urls();
    if (urls.size() == 1 && urls.front().isLocalFile() && !acquiring_) {
        event->acceptProposedAction();
    }
}

// Tests the URL again but not acquiring_: openRecording() makes that check itself and explains the
// refusal in the status line.
void MonitorWindow::dropEvent(QDropEvent* event) {
    const QList<QUrl> urls = event->mimeData()->urls();
    if (urls.size() == 1 && urls.front().isLocalFile()) {
        event->acceptProposedAction();
        openRecording(urls.front().toLocalFile());
    }
}

// Begins to load the file and returns true once that is under way; it does not mean that the file
// could be read. What the loader finds, errors included, arrives through pollRecording(). A
// recording opened before is closed first, but not if the call is refused because of a run.
bool MonitorWindow::openRecording(const QString& path) {
    if (acquiring_) {
        setLastError(QStringLiteral("cannot open %1 while acquiring: Stop first").arg(path));
        updateStatus();
        return false;
    }
    closeOpenedRecording();
    openedName_ = QFileInfo(path).fileName();
    opened_ = std::make_unique<OpenedRecording>(path.toStdString(), openedName_.toStdString());
    setLastError({});
    setWindowTitle(QStringLiteral("%1 — VORDAQ Monitor").arg(openedName_));
    {
        // Clearing the box changes its current index, which would call showRecording() before the
        // new file has any board to show.
        const QSignalBlocker blocker(recordingBoard);
        recordingBoard->clear();
    }
    // Forget what was shown of the former file, so that the first news of this one differs from it
    // and fills the box and the details.
    shownBoards_.clear();
    shownMeta_ = 0;
    recordingDetails->clear();
    recordingDetails->setVisible(true);
    recordingBoard->setVisible(true);
    recordingBoardLabel_->setVisible(true);
    recordingTimer_.start();
    // Takes what may be ready already, without waiting for the timer's first 50 ms.
    pollRecording();
    updateStatus();
    return true;
}

// Takes the recording off the chart and brings the window back to its live state. It does nothing
// if none is open, so startAcquisition() and openRecording() call it without asking.
void MonitorWindow::closeOpenedRecording() {
    if (!opened_) {
        return;
    }
    recordingTimer_.stop();
    // Before opened_.reset() below: the chart holds a pointer to a trace that comes from opened_
    // and would be left with a dangling one the other way round.
    chart->setSource(nullptr);
    shownRecording_ = nullptr;
    recordingFitted_ = false;
    opened_.reset();
    openedName_.clear();
    setWindowTitle(QStringLiteral("VORDAQ Monitor"));
    recordingDetails->clear();
    recordingDetails->setVisible(false);
    recordingBoard->setVisible(false);
    recordingBoardLabel_->setVisible(false);
    chart->update();
    updateStatus();
}

// Carries the loader's news into the window: the board box, the details, the chart and the status
// line, in that order. The box comes first because showRecording() asks it which board to draw.
void MonitorWindow::pollRecording() {
    if (!opened_ || !opened_->poll()) {
        return;
    }
    const LoaderUpdate& s = opened_->state();
    // Boards can turn up while the file is being read. If the list goes from board 0 to boards 0
    // and 2, the box is refilled and the user's choice is kept; without an earlier choice the
    // first board is taken. The box is enabled only when there is something to choose.
    if (s.devices != shownBoards_) {
        const QSignalBlocker blocker(recordingBoard);
        const QVariant chosen = recordingBoard->currentData();
        recordingBoard->clear();
        for (const int device : s.devices) {
            recordingBoard->addItem(QStringLiteral("Board %1").arg(device), device);
        }
        const int at = chosen.isValid() ? recordingBoard->findData(chosen) : -1;
        recordingBoard->setCurrentIndex(at >= 0 ? at : 0);
        recordingBoard->setEnabled(s.devices.size() > 1);
        shownBoards_ = s.devices;
    }
    updateRecordingDetails();
    showRecording();
    if (s.done) {
        recordingTimer_.stop();
    }
    updateStatus();
}

// The trace of the board chosen in the box, or null while nothing is open or no board is known
// yet. The pointer comes from opened_ and must not be used after closeOpenedRecording().
const RecordingTrace* MonitorWindow::recordingTrace() const {
    if (!opened_ || recordingBoard->currentIndex() < 0) {
        return nullptr;
    }
    return opened_->trace(recordingBoard->currentData().toInt());
}

void MonitorWindow::showRecording() {
    if (!opened_) {
        return;
    }
    // The chosen board, or no rows at all until its first chunk comes (not
    // the live traces). While the file is first read the view is fitted to
    // what is read so far at each batch; after that new rows only redraw.
    const RecordingTrace* trace = recordingTrace();
    // noRows_ is a member, so its address stays the same and can be compared with shownRecording_
    // like that of a real trace.
    const TraceSource* source = trace ? static_cast<const TraceSource*>(trace) : &noRows_;
    const LoaderUpdate& s = opened_->state();
    const bool loading = !s.done && !s.following;
    // A followed file's view keeps fitting the file as it grows, until the
    // view is zoomed or moved.
    const bool asFitted = chart->visibleSeconds() == fittedSeconds_ &&
                          chart->visibleVolts() == fittedVolts_ && !chart->paused();
    // The view is set afresh for another board or source, during the first reading, once more when
    // that reading is over, and for a followed file whose view nobody has touched. In any other
    // case the user's zoom and position are left as they are.
    if (source != shownRecording_ || loading || !recordingFitted_ || (s.following && asFitted)) {
        // A capture still on display is taken off, so that the recording can be seen.
        if (chart->showsCapture()) {
            chart->setCapture(nullptr, 0);
        }
        shownRecording_ = source;
        // False during the first reading, so that the first update after it comes here once more
        // and fits the view to all the rows then read.
        recordingFitted_ = !loading;
        chart->setSource(source);
        // Read back after setSource(), as the chart chose them. The next call compares them
        // exactly: any zoom or move since then makes them differ and stops the automatic fitting.
        fittedSeconds_ = chart->visibleSeconds();
        fittedVolts_ = chart->visibleVolts();
    } else {
        chart->dataAdded();
    }
}

void MonitorWindow::updateRecordingDetails() {
    const LoaderUpdate& s = opened_->state();
    // The list is rebuilt only when the number of meta lines has changed, which keeps the user's
    // selection and scroll position during other news. An empty list is always tried again, so
    // that a file without meta lines gets its format line once the format is known.
    if (s.meta.size() == shownMeta_ && recordingDetails->count() > 0) {
        return;
    }
    shownMeta_ = s.meta.size();
    recordingDetails->clear();
    if (s.format) {
        recordingDetails->addItem(QStringLiteral("format: %1")
                                      .arg(QLatin1String(acquire::RecordingFormatName(*s.format))));
    }
    for (const auto& [key, value] : s.meta) {
        recordingDetails->addItem(QStringLiteral("%1: %2").arg(Echo(key), Echo(value)));
    }
    if (s.meta.empty() && s.format) {
        recordingDetails->addItem(QStringLiteral("(no meta lines)"));
    }
}

// The status line's part for the opened recording. It is built from the loader's state on each
// call, and parts that are not known yet are left out.
QString MonitorWindow::recordingText() const {
    if (!opened_) {
        return {};
    }
    const LoaderUpdate& s = opened_->state();
    QStringList parts;
    parts << QStringLiteral("Recording %1").arg(openedName_);
    if (s.format) {
        parts << QString::fromLatin1(acquire::RecordingFormatName(*s.format));
    }
    const RecordingTrace* trace = recordingTrace();
    if (trace && !trace->empty()) {
        parts << QStringLiteral("board %1").arg(trace->device());
        // Each board has its own first timestamp; only that of the board shown is used. It is
        // counted in microseconds of the system clock and printed as a UTC time.
        for (const auto& [device, micros] : s.firstTimestamps) {
            if (device == trace->device()) {
                const std::chrono::system_clock::time_point time{std::chrono::microseconds(micros)};
                parts << QStringLiteral("started %1 UTC")
                             .arg(QString::fromStdString(acquire::IsoTimestamp(time)));
            }
        }
        // The time runs from the first row to the last: rows at 0, 0.5 and 1 s give "3 snapshots
        // over 1.000 s". The trace is not empty here, so size() - 1 is a valid row.
        parts << QStringLiteral("%1 snapshots over %2 s")
                     .arg(trace->size())
                     .arg(trace->seconds(trace->size() - 1) - trace->seconds(0), 0, 'f', 3);
    } else {
        parts << QStringLiteral("no snapshots yet");
    }
    // Shown only during the first reading. The test for a size above 0 also keeps the division
    // from dividing by zero, for instance with an empty file.
    if (!s.done && !s.following && s.fileSize > 0) {
        parts << QStringLiteral("reading %1 %")
                     .arg(static_cast<int>(100.0 * static_cast<double>(s.bytesRead) /
                                           static_cast<double>(s.fileSize)));
    }
    if (s.following) {
        parts << QStringLiteral("following");
    }
    if (!s.notice.empty()) {
        parts << QString::fromStdString(s.notice);
    }
    if (!s.error.empty()) {
        QString error = QStringLiteral("Error: %1").arg(Echo(s.error));
        if (s.errorLine > 0) {
            error += QStringLiteral(" (opened up to line %1)").arg(s.errorLine - 1);
        }
        parts << error;
    }
    return parts.join(QStringLiteral(" · "));
}

} // namespace monitor

// The chart's bar: its buttons follow the chart's state both ways; the
// cursors' readout below the chart; File › Export image… and Copy image.
namespace monitor {

// Makes the chart's buttons, the readout label and the two image actions, and returns the row of
// buttons for the caller to put into a layout. The label is not in that row; the constructor
// places it below the chart.
QLayout* MonitorWindow::makeChartBar() {
    const auto button = [this](const QString& text, const char* object, const QString& name,
                               const QString& tip) {
        auto* b = new QPushButton(text, this);
        b->setObjectName(QString::fromLatin1(object));
        b->setAccessibleName(name);
        b->setToolTip(tip);
        return b;
    };
    pauseButton = button(QStringLiteral("Pause"), "PauseButton", QStringLiteral("Pause"),
                         QStringLiteral("Freeze the chart while acquisition and recording go on "
                                        "(Space on the chart)"));
    fitButton = button(QStringLiteral("Fit"), "FitButton", QStringLiteral("Fit"),
                       QStringLiteral("The whole time window and +-5 V (Home on the chart)"));
    autoScaleButton =
        button(QStringLiteral("Auto-scale"), "AutoScaleButton", QStringLiteral("Auto-scale"),
               QStringLiteral("Keep the volts axis fitted to the traces shown"));
    autoScaleButton->setCheckable(true);
    cursorsButton = button(QStringLiteral("Cursors"), "CursorsButton", QStringLiteral("Cursors"),
                           QStringLiteral("Two time cursors: drag them, or [ ] and { } on the "
                                          "chart"));
    cursorsButton->setCheckable(true);
    exportImageButton =
        button(QStringLiteral("Export image"), "ExportImageButton", QStringLiteral("Export image"),
               QStringLiteral("Save the chart's view as PNG or SVG"));

    cursorReadoutLabel = new QLabel(this);
    cursorReadoutLabel->setObjectName(QStringLiteral("CursorReadout"));
    cursorReadoutLabel->setAccessibleName(QStringLiteral("Cursor readout"));
    cursorReadoutLabel->setTextFormat(Qt::PlainText);
    cursorReadoutLabel->setTextInteractionFlags(Qt::TextSelectableByMouse |
                                                Qt::TextSelectableByKeyboard);
    cursorReadoutLabel->setFocusPolicy(Qt::StrongFocus);
    cursorReadoutLabel->setVisible(false);

    exportImageAction = new QAction(QStringLiteral("&Export image…"), this);
    exportImageAction->setObjectName(QStringLiteral("ExportImageAction"));
    fileMenu->addAction(exportImageAction);
    copyImageAction = new QAction(QStringLiteral("&Copy image"), this);
    copyImageAction->setObjectName(QStringLiteral("CopyImageAction"));
    fileMenu->addAction(copyImageAction);

    // Only asks the chart to change. The button's text follows from pausedChanged, so it is also
    // right when the chart is paused by its own key.
    connect(pauseButton, &QPushButton::clicked, this,
            [this] { chart->setPaused(!chart->paused()); });
    connect(chart, &ChartWidget::pausedChanged, this, [this](bool paused) {
        const QString text = paused ? QStringLiteral("Resume") : QStringLiteral("Pause");
        pauseButton->setText(text);
        pauseButton->setAccessibleName(text);
    });
    connect(fitButton, &QPushButton::clicked, chart, &ChartWidget::fit);
    // Button and chart set each other. This does not go round in circles, because setChecked()
    // with the state the button already has emits no toggled signal.
    connect(autoScaleButton, &QPushButton::toggled, chart, &ChartWidget::setAutoScale);
    connect(chart, &ChartWidget::autoScaleChanged, autoScaleButton, &QPushButton::setChecked);
    connect(cursorsButton, &QPushButton::toggled, chart, &ChartWidget::setCursorsShown);
    connect(chart, &ChartWidget::cursorsChanged, this, [this] {
        cursorsButton->setChecked(chart->cursorsShown());
        // A running timer is not started again. During a steady drag the readout is thus renewed
        // every 250 ms; restarting it on each change would hold the text back until the drag
        // pauses.
        if (!readoutTimer_.isActive()) {
            readoutTimer_.start();
        }
    });
    readoutTimer_.setSingleShot(true);
    readoutTimer_.setInterval(250);
    connect(&readoutTimer_, &QTimer::timeout, this, &MonitorWindow::updateCursorReadout);
    connect(exportImageButton, &QPushButton::clicked, this, &MonitorWindow::chooseExportImage);
    connect(exportImageAction, &QAction::triggered, this, &MonitorWindow::chooseExportImage);
    connect(copyImageAction, &QAction::triggered, this,
            [this] { QGuiApplication::clipboard()->setImage(viewImage()); });

    auto* bar = new QHBoxLayout;
    bar->addWidget(pauseButton);
    bar->addWidget(fitButton);
    bar->addWidget(autoScaleButton);
    bar->addWidget(cursorsButton);
    bar->addWidget(exportImageButton);
    bar->addStretch(1);
    return bar;
}

// Shows the readout while the chart has cursors and hides it otherwise. The text is set only when
// it differs, as in the values table, so an unchanged readout costs no new layout.
void MonitorWindow::updateCursorReadout() {
    const CursorReadout r = chart->cursorReadout();
    cursorReadoutLabel->setVisible(r.shown);
    const QString text = r.text();
    if (text != cursorReadoutLabel->text()) {
        cursorReadoutLabel->setText(text);
        cursorReadoutLabel->setAccessibleDescription(text);
    }
}

namespace {

// Turns the chart's current view into the exporter's settings: the visible channels, the time
// range, the volts range and the size of the picture.
ChartExportSettings ViewSettings(const ChartWidget& chart, QSize size) {
    ChartExportSettings s;
    const ChartView v = chart.view();
    s.channels = chart.visibleChannels();
    s.from = v.from;
    s.to = v.to();
    s.low = v.low;
    s.high = v.high;
    s.size = size;
    return s;
}

} // namespace

// Exports whatever the chart shows at the moment, be it the live traces, a capture or an opened
// recording, at the chart's size on the screen. On failure ExportChart()'s own message becomes the
// last error.
bool MonitorWindow::exportView(const QString& path) {
    QString error;
    if (!ExportChart(chart->shownSource(), ViewSettings(*chart, chart->size()), path, &error)) {
        setLastError(error);
        updateStatus();
        return false;
    }
    return true;
}

// A new QImage has undefined pixels, so the picture comes wholly from what PaintChart() draws over
// its rectangle. The chart's source, view and channels are passed on, and the widget itself is not
// captured, so the picture does not depend on its being visible.
QImage MonitorWindow::viewImage() const {
    QImage image(chart->size(), QImage::Format_RGB32);
    QPainter painter(&image);
    PaintChart(painter, image.rect(), chart->shownSource(), chart->view(),
               chart->visibleChannels());
    return image;
}

// Used by both the button and the menu entry. A cancelled dialog gives an empty path, and then
// nothing is written.
void MonitorWindow::chooseExportImage() {
    const QString path =
        QFileDialog::getSaveFileName(this, QStringLiteral("Export the chart's view to"), QString(),
                                     QStringLiteral("PNG images (*.png);;SVG drawings (*.svg)"));
    if (!path.isEmpty()) {
        exportView(path);
    }
}

} // namespace monitor
