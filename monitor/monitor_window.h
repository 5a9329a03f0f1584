// The monitor's window: the board chooser, Start/Stop with the rate and the
// time window, Record, the chart with its legend, the latest values with
// their extremes, mean and noise over the time window, and the status line.
// Acquisition runs on its own thread (Acquisition); a timer on this thread
// takes its snapshots in batches, about once per screen frame (at a low rate
// once per snapshot, just after it is due), feeds the trace ring with the
// window's figures and the recording, and redraws the chart at most once per
// batch. The Values table follows at most four times a second: its figures
// are over the chart's visible span (SpanFigures), which while acquiring is
// the time window (WindowFigures). With a trigger
// (acquire::TriggeredCapture, judged on the batches as this thread takes
// them, one comparison per snapshot until it fires) the chart shows the last
// capture; Record… in Single mode saves that capture.
#pragma once

#include "acquisition.h"
#include "capture_feed.h"
#include "chart_widget.h"
#include "options.h"
#include "recorder.h"
#include "recording.h"
#include "span_figures.h"
#include "trace_ring.h"
#include "trigger.h"
#include "window_figures.h"

#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

class QAction;
class QCheckBox;
class QImage;
class QLayout;
class QComboBox;
class QDoubleSpinBox;
class QAction;
class QBoxLayout;
class QDragEnterEvent;
class QDropEvent;
class QLabel;
class QListWidget;
class QMenu;
class QMenuBar;
class QPushButton;
class QSpinBox;
class QTableWidget;

namespace monitor {

class MonitorWindow : public QWidget {
    Q_OBJECT
public:
    explicit MonitorWindow(const Options& options = {}, QWidget* parent = nullptr);
    ~MonitorWindow() override;

    bool acquiring() const { return acquiring_; }
    // Starts reading the chosen board; false (with the reason in the status
    // line) when no board can be started.
    bool startAcquisition();
    // Ends the run; the traces stay.
    void stopAcquisition();
    // Records every snapshot from now on into path, until Stop, a failure
    // or the window's close; false (reason in the status line) when the file
    // cannot be made.
    bool startRecording(const QString& path);
    bool recording() const { return recorder_.active(); }
    // Lists the boards present again; without force only when the mask changed.
    void scanBoards(bool force);
    // Takes the acquisition thread's snapshots now (the batch timer does it
    // about 60 times a second).
    void takeBatch();

    const TraceRing& ring() const { return ring_; }
    // The figures over the time window, kept at each snapshot.
    const WindowFigures& figures() const { return figures_; }
    // The Values table's figures follow the chart's visible span: while
    // acquiring the time window's (figures()), else the span's, worked out
    // again here over the shown source's entries in the span, at most four
    // times a second and a long span in steps between which the window goes
    // on. For now the span is the time window up to the latest snapshot.
    void updateSpanFigures();
    // The figures over the span when the table shows them (not while
    // acquiring); done() once they are whole.
    const SpanFigures& spanFigures() const { return span_; }
    bool valuesOverSpan() const { return spanShown_; }
    std::uint64_t taken() const { return taken_; }
    std::uint64_t skipped() const { return skipped_; }
    const QString& lastError() const { return lastError_; }
    // The Values table as the clipboard gets it: a header row, then one row
    // per channel, cells separated by tabs, every column as it is shown.
    QString valuesText() const;

    TriggerMode triggerMode() const;
    // The trigger the bar sets (with the command line's hysteresis).
    acquire::Trigger trigger() const;
    // The capture the chart shows: seconds relative to its trigger snapshot.
    const TraceRing& captureRing() const { return feed_.ring(); }
    // Captures begun in this run (0: none yet).
    std::uint64_t captures() const { return feed_.shown(); }
    // Saves the last Single capture to path in the client's format that its
    // extension names (.csv, .json or .jsonl, .txt; any other: text), elapsed
    // relative to the trigger; false (reason in the status line) when there
    // is none or the file cannot be written.
    bool saveCapture(const QString& path);
    // What the status line says of the trigger ("" when it is off).
    QString triggerText() const;

    // Opens a recording (csv, json or text, as the client or Record… write
    // it): read on a thread of its own, shown as it is read, followed while
    // it grows. Refused while acquiring (Stop first), with the reason in the
    // status line; false then or when the file cannot be opened.
    bool openRecording(const QString& path);
    // Leaves the opened recording (Start does too).
    void closeOpenedRecording();
    // Takes what the recording's loader read since (a timer does, 20 times a
    // second).
    void pollRecording();
    const OpenedRecording* openedRecording() const { return opened_.get(); }
    // The board of the recording the chooser names (nullptr: none yet).
    const RecordingTrace* recordingTrace() const;
    // What the status line says of the opened recording ("" when none).
    QString recordingText() const;

    QMenuBar* menuBar = nullptr;
    QMenu* fileMenu = nullptr;
    QComboBox* board = nullptr;
    QPushButton* refresh = nullptr;
    QCheckBox* allowIncompatible = nullptr;
    QPushButton* startStop = nullptr;
    QSpinBox* rate = nullptr;
    QSpinBox* window = nullptr;
    QPushButton* record = nullptr;
    QComboBox* triggerModeBox = nullptr;
    QSpinBox* triggerChannel = nullptr;
    QComboBox* triggerEdge = nullptr;
    QDoubleSpinBox* triggerLevel = nullptr;
    QSpinBox* preTrigger = nullptr;
    ChartWidget* chart = nullptr;
    std::array<QCheckBox*, c2::ChannelCount> channels{};
    QTableWidget* values = nullptr;
    QLabel* status = nullptr;
    QAction* openRecordingAction = nullptr;
    QPushButton* openRecordingButton = nullptr;
    QComboBox* recordingBoard = nullptr;
    QListWidget* recordingDetails = nullptr;

    // The chart's bar: Pause/Resume, Fit, Auto-scale, Cursors, Export image,
    // and the cursors' readout; File › Export image… and Copy image.
    QPushButton* pauseButton = nullptr;
    QPushButton* fitButton = nullptr;
    QPushButton* autoScaleButton = nullptr;
    QPushButton* cursorsButton = nullptr;
    QPushButton* exportImageButton = nullptr;
    QLabel* cursorReadoutLabel = nullptr;
    QAction* exportImageAction = nullptr;
    QAction* copyImageAction = nullptr;
    // Saves the chart's view (the channels shown, the time and volts shown)
    // to path, PNG or SVG by its extension; false (reason in the status
    // line) otherwise.
    bool exportView(const QString& path);
    // The chart's view as an image, as Copy image puts it on the clipboard.
    QImage viewImage() const;

protected:
    void closeEvent(QCloseEvent* event) override;
    // A local file dropped on the window is opened as a recording.
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void toggle();
    void chooseRecording();
    void endRun(const std::optional<Failure>& failure);
    void closeRecording();
    void updateControls();
    void updateValues();
    // updateValues() now, or when the last update is 200 ms old.
    void scheduleValues();
    // The next batch at the next frame, or at a low rate just after the next
    // snapshot is due.
    void scheduleBatch();
    // Another step of the span's figures; the table once they are whole.
    void stepSpanFigures();
    // The span the chart shows: its source and seconds (both ends included);
    // none while it follows the latest snapshots of a run, whose figures over
    // the time window are the span's then. The source has to outlive the
    // figures' steps: updateSpanFigures() again when it changes.
    struct ShownSpan {
        const TraceSource* source = nullptr;
        double from = 0;
        double to = 0;
    };
    std::optional<ShownSpan> shownSpan() const;
    void updateStatus();
    void setLastError(const QString& text);
    // A new capture for the bar's settings (while acquiring), or none (Off).
    void rearm();
    // Offers the batch's snapshots to the capture; true when a Single
    // capture is complete (the run is to stop).
    bool feedCapture();
    // Makes the chart's bar and its menu entries (called by the constructor).
    QLayout* makeChartBar();
    void chooseExportImage();
    void updateCursorReadout();

    // The opened recording's controls, their place in the layouts and in the
    // Tab order.
    void buildRecordingControls(QBoxLayout* top, QBoxLayout* side);
    void chooseOpenRecording();
    // The chart draws the chosen board of the recording.
    void showRecording();
    void updateRecordingDetails();

    TraceRing ring_;
    WindowFigures figures_{ring_};
    Acquisition acquisition_;
    Acquisition::Batch batch_;
    // The run's interval between snapshots (the batch timer's pace).
    std::chrono::nanoseconds runInterval_{0};
    // The Values table's pace: single-shot, and the time since its last update.
    QTimer valuesTimer_;
    QElapsedTimer valuesClock_;
    // The figures over the chart's span, when the table shows them.
    SpanFigures span_;
    bool spanShown_ = false;
    // A later span update (single-shot) and the steps of a long span (zero
    // interval); the time since a span was last begun.
    QTimer spanTimer_;
    QTimer spanStepTimer_;
    QElapsedTimer spanClock_;
    Recorder recorder_;
    QTimer batchTimer_;
    QTimer scanTimer_;
    QTimer statusTimer_;
    bool acquiring_ = false;
    std::uint32_t mask_ = 0;
    bool scanned_ = false;
    std::uint64_t taken_ = 0;
    std::uint64_t skipped_ = 0;
    QString lastError_;
    QString recordedPath_;
    std::uint64_t recordedBytes_ = 0;
    // The recording's file was deleted while open (seen at a status update,
    // twice a second).
    bool recordingDeleted_ = false;
    // Snapshots per second: the count and time at the last status update.
    QElapsedTimer rateClock_;
    std::uint64_t rateTaken_ = 0;
    double achieved_ = 0;

    double hysteresis_ = 0;
    // The trigger's captures; in Single mode their records too, for Record….
    CaptureFeed feed_;
    bool singleTaken_ = false;
    QString triggerShown_;
    // The cursors' readout follows the chart at most four times a second.
    QTimer readoutTimer_;

    QLabel* recordingBoardLabel_ = nullptr;
    std::unique_ptr<OpenedRecording> opened_;
    QString openedName_;
    QTimer recordingTimer_;
    // The boards and meta lines shown, to update the chooser and the details
    // only when they change.
    std::vector<int> shownBoards_;
    std::size_t shownMeta_ = 0;
    // What the chart draws of the recording, and whether its view was fitted
    // to the file read whole.
    const TraceSource* shownRecording_ = nullptr;
    bool recordingFitted_ = false;
    std::pair<double, double> fittedSeconds_;
    std::pair<double, double> fittedVolts_;
    RecordingTrace noRows_{-1};
};

} // namespace monitor
