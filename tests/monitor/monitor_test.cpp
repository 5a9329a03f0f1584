// The monitor's logic offscreen against the scripted test double: the
// limits, Start and Stop, a board that fails, the chart's hidden channels,
// the recording's lines, the values' copy and their figures over the time
// window, the board list and the keyboard.
#include "board_text.h"
#include "chart_widget.h"
#include "exit_status.h"
#include "monitor_window.h"
#include "options.h"
#include "record.h"
#include "recorder.h"
#include "trace_ring.h"
#include "vordaq_double.h"
#include "window_figures.h"

#include <vordaq/vordaq.h>

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QProcess>
#include <QPushButton>
#include <QScopeGuard>
#include <QSpinBox>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <csignal>
#include <memory>
#include <mutex>

#include <sys/resource.h>

using monitor::MonitorWindow;

namespace {

// An R-AD reply whose channel ch holds base + ch.
std::vector<std::uint8_t> Reply(std::uint16_t base) {
    std::vector<std::uint8_t> bytes;
    for (int ch = 0; ch < c2::ChannelCount; ++ch) {
        const auto count = static_cast<std::uint16_t>(base + ch);
        // Low byte first: base 0x8000 and channel 5 give 0x8005, sent as 05 80. The cast above
        // keeps 16 bits, so a base near 0xFFFF wraps round to 0.
        bytes.push_back(static_cast<std::uint8_t>(count & 0xFF));
        bytes.push_back(static_cast<std::uint8_t>(count >> 8));
    }
    return bytes;
}

// An R-AD reply whose channels lie 0.68 V apart, so each trace has pixels of its own.
std::vector<std::uint8_t> SpreadReply() {
    std::vector<std::uint8_t> bytes;
    for (int ch = 0; ch < c2::ChannelCount; ++ch) {
        // Channel 0 sits at 0x1000 and channel 15 at 0x1000 + 15 * 0xE00 = 0xE200, so the sixteen
        // levels fit in 16 bits and stay clear of the plot's edges.
        const auto count = static_cast<std::uint16_t>(0x1000 + 0xE00 * ch);
        bytes.push_back(static_cast<std::uint8_t>(count & 0xFF));
        bytes.push_back(static_cast<std::uint8_t>(count >> 8));
    }
    return bytes;
}

// An R-AD reply with these counts.
std::vector<std::uint8_t> ReplyOf(const monitor::Counts& counts) {
    std::vector<std::uint8_t> bytes;
    for (const std::uint16_t count : counts) {
        bytes.push_back(static_cast<std::uint8_t>(count & 0xFF));
        bytes.push_back(static_cast<std::uint8_t>(count >> 8));
    }
    return bytes;
}

// Holds a scripted read until opened: the acquisition thread waits inside the
// call, so the test decides when the next snapshot comes.
class Gate {
public:
    std::function<void()> held() {
        return [this] {
            std::unique_lock lock(mutex_);
            opened_.wait(lock, [this] { return open_; });
        };
    }
    void open() {
        {
            const std::lock_guard lock(mutex_);
            open_ = true;
        }
        opened_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable opened_;
    bool open_ = false;
};

// Min, Max, Mean and Noise of a row of the Values table, tab-separated.
QString FiguresOf(const MonitorWindow& w, int row) {
    QStringList cells;
    for (int column = 3; column < 7; ++column) {
        cells << w.values->item(row, column)->text();
    }
    return cells.join('\t');
}

// The same four as the client's stats show them.
QString FiguresOf(const acquire::ChannelStatistics& s) {
    QStringList cells;
    for (const auto statistic : {acquire::Statistic::MinV, acquire::Statistic::MaxV,
                                 acquire::Statistic::MeanV, acquire::Statistic::NoiseV}) {
        cells << QString::fromStdString(acquire::RoundedText(s, statistic)) + " V";
    }
    return cells.join('\t');
}

// Those worked out from the ring alone: the figures of a run of the entries
// no older than the latest less seconds (what the chart draws).
QString ExpectedFigures(const monitor::TraceRing& ring, double seconds, int row) {
    acquire::ChannelSums sums;
    for (std::size_t i = 0; i < ring.size(); ++i) {
        if (ring.at(i).seconds >= ring.latest().seconds - seconds) {
            sums.add(ring.at(i).counts[static_cast<std::size_t>(row)]);
        }
    }
    return FiguresOf(sums.summarize());
}

// Queues count equal replies for reads on any board. Once they are used up, a read answers 0 with
// no bytes, so a test asks for more than it expects to use.
void ScriptReplies(int count, std::uint16_t base = 0x8000) {
    for (int i = 0; i < count; ++i) {
        vdouble::script(vdouble::Fn::GenericVendorRead, {0, Reply(base)});
    }
}

// Replaces the whole mask, so the board at index is the only one present. A test with several
// boards sets the mask again afterwards; devices set earlier stay in the map.
void OneBoard(std::uint32_t productId = 0x8040, int index = 0) {
    vdouble::setMask(1u << index);
    vdouble::setDevice(index, {0, productId, "Bench board"});
}

// A control's accessible name; a combo box's, as a screen reader on Linux
// gets it, is the name of its label (its own name is its current text).
QString NameOf(QWidget* w) {
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(w);
    if (!a) {
        return {};
    }
    if (a->role() == QAccessible::ComboBox) {
        // The first label found is enough. A combo box without a label gives an empty name and so
        // fails the caller's comparison.
        for (const auto& [label, relation] : a->relations(QAccessible::Label)) {
            return label->text(QAccessible::Name);
        }
        return {};
    }
    return a->text(QAccessible::Name);
}

// A file that cannot be opened reads as empty, the same as one with nothing in it, so callers
// compare with content that is not empty.
QByteArray ReadAll(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return file.readAll();
}

int PixelsOf(const QImage& image, QColor colour) {
    int n = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            // Adds 1 for an exact match. A blended pixel at the edge of a smoothed line has
            // another colour and does not count, so tests ask for a minimum of drawn pixels and
            // not for an exact number.
            n += image.pixelColor(x, y).rgb() == colour.rgb();
        }
    }
    return n;
}

// While it lives, a regular file of this process can grow to bytes at most:
// a write past that takes what fits, then fails with EFBIG, as one on a full
// disk fails with ENOSPC (SIGXFSZ ignored meanwhile).
class FileSizeLimit {
public:
    // The signal is ignored before the limit drops, since SIGXFSZ by default ends the process.
    // Only the soft limit changes: the hard one, once lowered, could not be raised again without
    // privileges. The limit holds for the whole process with its other threads, so the object
    // should live in a small block.
    explicit FileSizeLimit(qint64 bytes) {
        getrlimit(RLIMIT_FSIZE, &saved_);
        previous_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = saved_;
        limit.rlim_cur = static_cast<rlim_t>(bytes);
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    // Undone in reverse order: the limit goes back up while the signal is still ignored, so a
    // write by another thread in between cannot end the process.
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, previous_);
    }
    // A copy would restore the saved limit a second time, perhaps while another limit is meant to
    // be in force.
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit saved_{};
    void (*previous_)(int) = SIG_DFL;
};

// The ticks derive from one t0, so they lie exactly 1 ms apart however long the loop takes.
// Snapshot i holds 0x8000 + i on every channel; its wall-clock time is whatever the clock says as
// the loop runs.
std::vector<monitor::Snapshot> Snapshots(int count) {
    std::vector<monitor::Snapshot> snapshots(static_cast<std::size_t>(count));
    const auto t0 = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < snapshots.size(); ++i) {
        snapshots[i].tick = t0 + std::chrono::milliseconds(i);
        snapshots[i].time = std::chrono::system_clock::now();
        snapshots[i].counts.fill(static_cast<std::uint16_t>(0x8000 + i));
    }
    return snapshots;
}

} // namespace

class MonitorTest : public QObject {
    Q_OBJECT

private slots:
    // Qt Test calls init before, and cleanup after, each test function and each data row. The
    // double's state outlives a test, so replies left over from one would otherwise answer the
    // next.
    void init() { vdouble::reset(); }
    void cleanup() { vdouble::reset(); }

    void limitsRefuseOutOfRange_data();
    void limitsRefuseOutOfRange();
    void usageErrors_data();
    void usageErrors();
    void usageErrorsExitTwo_data();
    void usageErrorsExitTwo();
    void optionLimits_data();
    void optionLimits();
    void stopSignalEndsTheRecordingWhole_data();
    void stopSignalEndsTheRecordingWhole();
    void optionsReachTheWindow();
    void absentDeviceIsNotReplaced();
    void closingTheWindowClosesTheRecording();
    void startStopSayWhatTheyDoNext();
    void stopEndsTheWaitForTheNextSlot();
    void failingBoardStopsAndClosesTheRecording();
    void hiddenChannelIsNotDrawn();
    void oneSnapshotSpikeIsDrawn();
    void legendRedrawsWhileStopped();
    void chartBarFollowsTheChart();
    void recordingMatchesRecordWriter();
    void unwritableRecordingIsRefused();
    void fullDiskKeepsTheRecordingWhole();
    void fullDiskWhileAcquiringIsShown();
    void statusShowsMarkupAsText();
    void deletedRecordingIsShown();
    void secondRecordingStartsAtZero();
    void ringKeepsTheWindowOnly();
    void valuesCopyAsTabSeparatedText();
    void valuesShowTheWindowsFigures();
    void valuesFollowTheWindow();
    void windowFiguresFollowTheRing();
    void incompatibleBoardNeedsTheTick();
    void boardListFollowsBoards();
    void accessibleNames();
    void tabWalksEveryControlAndWraps();
    void triggerOptions_data();
    void triggerOptions();
    void singleCaptureStartsAtTheCrossing();
    void normalCaptureReplacesTheLast_data();
    void normalCaptureReplacesTheLast();
    void savedCaptureIsRelativeToTheTrigger_data();
    void savedCaptureIsRelativeToTheTrigger();
    void levelLineDragsTheLevel();
};

// A key that would take the number past the maximum is refused: at 10001 the last 1 is dropped and
// 1000 stays, at 601 the result is 60. A minus sign is refused too, so -5 becomes 5. A lone 0 can
// be typed but lies below the minimum, so the box goes back to the default it held.
void MonitorTest::limitsRefuseOutOfRange_data() {
    QTest::addColumn<QString>("spin");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("expected");
    QTest::newRow("rate 0") << "RateSpin"
                            << "0" << monitor::RateDefault;
    QTest::newRow("rate 10001") << "RateSpin"
                                << "10001" << 1000;
    QTest::newRow("rate 10000") << "RateSpin"
                                << "10000" << 10000;
    QTest::newRow("rate -5") << "RateSpin"
                             << "-5" << 5;
    QTest::newRow("window 0") << "WindowSpin"
                              << "0" << monitor::WindowDefault;
    QTest::newRow("window 601") << "WindowSpin"
                                << "601" << 60;
    QTest::newRow("window 600") << "WindowSpin"
                                << "600" << 600;
}

void MonitorTest::limitsRefuseOutOfRange() {
    QFETCH(QString, spin);
    QFETCH(QString, typed);
    QFETCH(int, expected);
    MonitorWindow w;
    auto* box = w.findChild<QSpinBox*>(spin);
    QVERIFY(box);
    // Selecting the text first lets the typed digits replace the old value instead of joining it.
    box->selectAll();
    QTest::keyClicks(box, typed);
    // Typed text may still be an unfinished number; this settles it as Enter or a loss of focus
    // would.
    box->interpretText();
    QCOMPARE(box->value(), expected);
    QVERIFY(box->value() >= box->minimum() && box->value() <= box->maximum());
}

// The message column is a piece of text the error must contain, so a refusal has to name its
// option or argument. Several values sit just outside the limits, such as 10001 against a highest
// rate of 10000 and 601 against 600 seconds; +5 and 0x10 show that a sign or a hexadecimal prefix
// is refused as well.
void MonitorTest::usageErrors_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("message");
    QTest::newRow("rate 0") << QStringList{"--rate", "0"} << "--rate";
    QTest::newRow("rate too high") << QStringList{"--rate", "10001"} << "--rate";
    QTest::newRow("rate sign") << QStringList{"--rate", "+5"} << "--rate";
    QTest::newRow("rate hex") << QStringList{"--rate", "0x10"} << "--rate";
    QTest::newRow("window 0") << QStringList{"--window", "0"} << "--window";
    QTest::newRow("window 601") << QStringList{"--window", "601"} << "--window";
    QTest::newRow("device 8") << QStringList{"--device", "8"} << "--device";
    QTest::newRow("device -1") << QStringList{"--device", "-1"} << "--device";
    QTest::newRow("device missing value") << QStringList{"--device"} << "device";
    QTest::newRow("record empty") << QStringList{"--record", ""} << "--record";
    QTest::newRow("unknown option") << QStringList{"--bogus"} << "bogus";
    QTest::newRow("stray argument") << QStringList{"file.csv"} << "file.csv";
}

void MonitorTest::usageErrors() {
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);
    const auto parsed =
        monitor::ParseOptions(QStringList{"vordaq-monitor"} + arguments, QStringLiteral("1"));
    // An empty optional compares unequal to a number, so a parse that sets no exit status fails
    // here too.
    QCOMPARE(parsed.exitStatus, std::optional<int>(monitor::ExitUsage));
    QVERIFY2(parsed.err.contains(message), qPrintable(parsed.err));
    QVERIFY(parsed.out.isEmpty());
}

void MonitorTest::usageErrorsExitTwo_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("status");
    QTest::newRow("rate 0") << QStringList{"--rate", "0"} << 2;
    QTest::newRow("window 601") << QStringList{"--window=601"} << 2;
    QTest::newRow("device 9") << QStringList{"--device", "9", "--start"} << 2;
    QTest::newRow("unknown option") << QStringList{"--frobnicate"} << 2;
    QTest::newRow("help") << QStringList{"--help"} << 0;
    QTest::newRow("version") << QStringList{"--version"} << 0;
    // Qt's own options are Qt's: taken, not refused (here they name the
    // platform, so there is one).
    QTest::newRow("qt options, version")
        << QStringList{"-platform", "offscreen", "-style", "Fusion", "--version"} << 0;
    QTest::newRow("qt options, help") << QStringList{"-platform", "offscreen", "--help"} << 0;
    QTest::newRow("qt options, rate 0")
        << QStringList{"-platform", "offscreen", "-reverse", "--rate", "0"} << 2;
    QTest::newRow("qt options, unknown option")
        << QStringList{"-platform", "offscreen", "--frobnicate"} << 2;
}

void MonitorTest::usageErrorsExitTwo() {
    QFETCH(QStringList, arguments);
    QFETCH(int, status);
    QProcess program;
    // No display at all: a usage error must end the program before it
    // needs one.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("none-such"));
    const QTemporaryDir runtime; // made 0700, as Qt wants it
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
    program.setProcessEnvironment(env);
    program.start(QStringLiteral(VORDAQ_MONITOR_PROGRAM), arguments);
    QVERIFY(program.waitForFinished(30000));
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), status);
    const QByteArray out = program.readAllStandardOutput();
    const QByteArray err = program.readAllStandardError();
    if (status == 0) {
        QVERIFY2(out.startsWith(arguments.contains("--help") ? "Usage: vordaq-monitor [options]\n"
                                                             : "vordaq-monitor 1."),
                 out.constData());
        QVERIFY(err.isEmpty());
    } else {
        QVERIFY(out.isEmpty());
        QVERIFY2(err.startsWith("vordaq-monitor: "), err.constData());
    }
}

void MonitorTest::optionLimits_data() {
    QTest::addColumn<QString>("option");
    QTest::addColumn<int>("value");
    QTest::addColumn<bool>("accepted");
    const struct {
        const char* option;
        int min;
        int max;
    } limits[] = {
        {"--rate", monitor::RateMin, monitor::RateMax},
        {"--window", monitor::WindowMin, monitor::WindowMax},
        {"--device", monitor::DeviceMin, monitor::DeviceMax},
        {"--pre-trigger", monitor::PreTriggerMin, monitor::PreTriggerMax},
    };
    for (const auto& l : limits) {
        const auto row = [&](int value, bool accepted) {
            QTest::addRow("%s %d", l.option, value) << QString(l.option) << value << accepted;
        };
        row(l.min - 1, false);
        row(l.min, true);
        row(l.max, true);
        row(l.max + 1, false);
    }
}

void MonitorTest::optionLimits() {
    // Each option's least and greatest value are taken, the next beyond
    // either is refused.
    QFETCH(QString, option);
    QFETCH(int, value);
    QFETCH(bool, accepted);
    const auto parsed = monitor::ParseOptions(
        QStringList{"vordaq-monitor", option, QString::number(value)}, QStringLiteral("1"));
    if (!accepted) {
        QCOMPARE(parsed.exitStatus, std::optional<int>(monitor::ExitUsage));
        QVERIFY2(parsed.err.contains(option), qPrintable(parsed.err));
        return;
    }
    QVERIFY2(!parsed.exitStatus, qPrintable(parsed.err));
    const monitor::Options& o = parsed.options;
    const int got = option == "--rate"          ? o.rateHz
                    : option == "--window"      ? o.windowSeconds
                    : option == "--pre-trigger" ? o.preTriggerPercent
                                                : o.device.value_or(-1);
    QCOMPARE(got, value);
}

void MonitorTest::stopSignalEndsTheRecordingWhole_data() {
    QTest::addColumn<int>("signal");
    QTest::newRow("SIGTERM") << SIGTERM;
    QTest::newRow("SIGINT") << SIGINT;
    QTest::newRow("SIGHUP") << SIGHUP;
}

void MonitorTest::stopSignalEndsTheRecordingWhole() {
    // The built monitor recording at 1 kHz on the simulated board, offscreen
    // (Qt's own -platform option), ended by a signal to its process id.
    QFETCH(int, signal);
    QTemporaryDir dir;
    const QString path = dir.filePath("rec.csv");
    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("VORDAQ_BACKEND"), QStringLiteral("sim"));
    env.remove(QStringLiteral("VORDAQ_SIM_BOARDS"));
    env.remove(QStringLiteral("VORDAQ_SIM_STATE"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir.path());
    program.setProcessEnvironment(env);
    program.start(QStringLiteral(VORDAQ_MONITOR_PROGRAM),
                  {"-platform", "offscreen", "--start", "--rate", "1000", "--record", path});
    QVERIFY(program.waitForStarted(30000));
    const auto stopProgram = qScopeGuard([&] {
        if (program.state() != QProcess::NotRunning) {
            ::kill(static_cast<pid_t>(program.processId()), SIGKILL);
            program.waitForFinished(30000);
        }
    });
    // Recording: a header and more than a few lines.
    QTRY_VERIFY_WITH_TIMEOUT(ReadAll(path).count('\n') > 20, 30000);
    QCOMPARE(::kill(static_cast<pid_t>(program.processId()), signal), 0);
    QVERIFY(program.waitForFinished(30000));
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), acquire::ExitBySignal(signal));
    const QByteArray text = ReadAll(path);
    QVERIFY(text.endsWith("\r\n"));
    QList<QByteArray> lines = text.split('\n');
    QVERIFY(lines.takeLast().isEmpty()); // after the last line end
    QVERIFY(lines.size() > 20);
    const auto fields = lines.first().count(',');
    for (const QByteArray& line : lines) {
        QVERIFY2(line.endsWith('\r') && line.count(',') == fields, line.constData());
    }
}

void MonitorTest::optionsReachTheWindow() {
    OneBoard(0x8041, 3);
    // OneBoard left the mask at 0b1000. Adding board 0 gives the window a lower index to choose,
    // so ending up on board 3 shows that the option was used.
    vdouble::setMask(0b1001);
    vdouble::setDevice(0, {0, 0x8040, "First"});
    QTemporaryDir dir;
    monitor::Options options;
    options.device = 3;
    options.rateHz = 250;
    options.windowSeconds = 42;
    options.record = dir.filePath("start.csv");
    MonitorWindow w(options);
    QCOMPARE(w.board->currentData().toInt(), 3);
    QCOMPARE(w.rate->value(), 250);
    QCOMPARE(w.window->value(), 42);
    QCOMPARE(w.chart->windowSeconds(), 42);
    QVERIFY(w.recording());
    QVERIFY(!w.acquiring());
    acquire::RecordWriter writer(acquire::Format::Csv, false);
    // Read while the recording is still open: the header must already be in the file, and with
    // start unset nothing may follow it.
    QCOMPARE(ReadAll(options.record), QByteArray::fromStdString(writer.header()));
}

// Board 0 is present and has replies waiting, so a window that fell back to it would acquire and
// leave reads in the log. The empty log shows that no other board was read in place of board 5.
void MonitorTest::absentDeviceIsNotReplaced() {
    OneBoard(0x8040, 0);
    ScriptReplies(10);
    monitor::Options options;
    options.device = 5;
    options.start = true;
    MonitorWindow w(options);
    QVERIFY(!w.acquiring());
    QVERIFY2(w.lastError().contains("board 5 is not present"), qPrintable(w.lastError()));
    QVERIFY(vdouble::calls(vdouble::Fn::GenericVendorRead).empty());
}

void MonitorTest::closingTheWindowClosesTheRecording() {
    OneBoard();
    ScriptReplies(100);
    QTemporaryDir dir;
    monitor::Options options;
    // At one snapshot a second the hundred replies outlast the test, so the window is closed in
    // the middle of a running acquisition.
    options.rateHz = 1;
    options.record = dir.filePath("closed.csv");
    options.start = true;
    auto w = std::make_unique<MonitorWindow>(options);
    w->show();
    QVERIFY(w->acquiring());
    QTRY_VERIFY(w->taken() >= 1);
    QVERIFY(w->close());
    QVERIFY(!w->acquiring());
    QVERIFY(!w->recording());
    // Closed: the file's lines are all there, whole, before the window goes.
    const QByteArray text = ReadAll(options.record);
    QVERIFY(text.endsWith("\r\n"));
    // One line for the header and one for each snapshot taken, so 2 after a single snapshot. The
    // count is read after close, when no more can arrive.
    QCOMPARE(text.count('\n'), static_cast<qsizetype>(1 + w->taken()));
    // Destroying the window must not append to, cut or rewrite the file that close has finished.
    w.reset();
    QCOMPARE(ReadAll(options.record), text);
}

void MonitorTest::startStopSayWhatTheyDoNext() {
    OneBoard();
    // At 1 Hz the thread waits a second after its first snapshot: Stop
    // comes during that wait and must end it at once.
    ScriptReplies(100);
    MonitorWindow w;
    w.rate->setValue(1);
    QCOMPARE(w.startStop->text(), QString("Start"));
    QCOMPARE(NameOf(w.startStop), QString("Start"));
    QTest::mouseClick(w.startStop, Qt::LeftButton);
    QVERIFY(w.acquiring());
    // One button serves both actions, so its text and its accessible name have to change together.
    // Rate and board are locked during the run, since both are chosen at its start.
    QCOMPARE(w.startStop->text(), QString("Stop"));
    QCOMPARE(NameOf(w.startStop), QString("Stop"));
    QVERIFY(!w.rate->isEnabled());
    QVERIFY(!w.board->isEnabled());
    QTRY_VERIFY(w.taken() >= 1);
    QTest::mouseClick(w.startStop, Qt::LeftButton);
    QVERIFY(!w.acquiring());
    QCOMPARE(w.startStop->text(), QString("Start"));
    QCOMPARE(NameOf(w.startStop), QString("Start"));
    QVERIFY(w.rate->isEnabled());
    QVERIFY(w.lastError().isEmpty());
    // The traces stay after Stop.
    QVERIFY(!w.ring().empty());
    // The replies start at 0x8000, so channel 5 reads 0x8005 in whichever snapshot came last.
    QCOMPARE(w.ring().latest().counts[5], 0x8005);
    // Every read was the R-AD transfer on the chosen board.
    for (const auto& call : vdouble::calls(vdouble::Fn::GenericVendorRead)) {
        QCOMPARE(call.index, 0);
        QCOMPARE(call.request, c2::RequestC2);
        QCOMPARE(call.value, c2::R_AD.value);
        QCOMPARE(call.wIndex, c2::R_AD.index);
        QCOMPARE(call.length, std::uint32_t{c2::R_AD.length});
    }
}

void MonitorTest::stopEndsTheWaitForTheNextSlot() {
    // One snapshot every 10 s: after the first, the thread waits for the
    // next slot. Stop must wake it, not wait for that slot: far less than
    // the slot's 10 s, whatever the machine's speed.
    OneBoard();
    ScriptReplies(10);
    monitor::Acquisition acquisition;
    monitor::Acquisition::Batch batch;
    acquisition.start(0, std::chrono::seconds(10));
    QTRY_VERIFY_WITH_TIMEOUT((acquisition.take(batch), batch.taken >= 1), 9000);
    QElapsedTimer stopping;
    stopping.start();
    acquisition.stop();
    QVERIFY2(stopping.elapsed() < 3000, qPrintable(QString::number(stopping.elapsed())));
    QVERIFY(!acquisition.started());
    acquisition.take(batch);
    QCOMPARE(batch.taken, std::uint64_t{1});
    // And again in a second run.
    acquisition.start(0, std::chrono::seconds(10));
    QTRY_VERIFY_WITH_TIMEOUT((acquisition.take(batch), batch.taken >= 1), 9000);
    QVERIFY(!batch.ended);
    stopping.restart();
    acquisition.stop();
    QVERIFY2(stopping.elapsed() < 3000, qPrintable(QString::number(stopping.elapsed())));
}

void MonitorTest::failingBoardStopsAndClosesTheRecording() {
    OneBoard();
    // Five good snapshots with bases 0x1000 to 0x5000, then one failure. Each snapshot has values
    // of its own, so a lost, doubled or reordered line in the file is noticed.
    for (int i = 0; i < 5; ++i) {
        vdouble::script(vdouble::Fn::GenericVendorRead,
                        {0, Reply(static_cast<std::uint16_t>(0x1000 * (i + 1)))});
    }
    vdouble::script(vdouble::Fn::GenericVendorRead, {VORDAQ_ERR_DISCONNECTED});
    QTemporaryDir dir;
    const QString path = dir.filePath("run.csv");
    MonitorWindow w;
    w.rate->setValue(monitor::RateMax);
    QVERIFY(w.startRecording(path));
    QVERIFY(w.startAcquisition());
    QTRY_VERIFY(!w.acquiring());

    QVERIFY(!w.recording());
    QCOMPARE(w.taken(), std::uint64_t{5});
    QCOMPARE(w.ring().size(), std::size_t{5});
    const QString status = w.status->text();
    QVERIFY2(status.contains("VORDAQ_ERR_DISCONNECTED"), qPrintable(status));
    QVERIFY2(status.contains(VordaqErrorText(VORDAQ_ERR_DISCONNECTED)), qPrintable(status));
    // The description carries the whole message, so a screen reader gets what the screen shows.
    QCOMPARE(w.status->accessibleDescription(), status);
    QCOMPARE(w.startStop->text(), QString("Start"));

    // The file: the header and the five snapshots, complete lines.
    const QByteArray text = ReadAll(path);
    QVERIFY(text.endsWith("\r\n"));
    QList<QByteArray> lines = text.split('\n');
    // The text ends in a newline, so the split yields an empty piece at the end. Taking it off
    // leaves the header and five lines.
    QCOMPARE(lines.takeLast(), QByteArray());
    QCOMPARE(lines.size(), 6);
    acquire::RecordWriter writer(acquire::Format::Csv, false);
    QCOMPARE(lines[0] + '\n', QByteArray::fromStdString(writer.header()));
    for (int i = 1; i < lines.size(); ++i) {
        const QList<QByteArray> cells = lines[i].chopped(1).split(',');
        QCOMPARE(cells.size(), 2 + 2 * c2::ChannelCount);
        for (int ch = 0; ch < c2::ChannelCount; ++ch) {
            QCOMPARE(cells[2 + ch].toInt(), 0x1000 * i + ch);
        }
    }
    // Elapsed time counts from the first recorded snapshot, so the first line is exactly zero.
    QCOMPARE(lines[1].split(',')[1], QByteArray("0.000000"));

    // The board is back: Start works again in the same window.
    ScriptReplies(100);
    w.rate->setValue(1);
    QVERIFY(w.startAcquisition());
    QTRY_VERIFY(w.taken() >= 1);
    w.stopAcquisition();
    QVERIFY(!w.acquiring());
}

void MonitorTest::hiddenChannelIsNotDrawn() {
    monitor::TraceRing ring;
    ring.reset(1000);
    // Channel ch at a level of its own, 0.5 V apart, over 10 s.
    for (int i = 0; i < 1000; ++i) {
        monitor::Counts counts{};
        for (int ch = 0; ch < c2::ChannelCount; ++ch) {
            counts[static_cast<std::size_t>(ch)] = static_cast<std::uint16_t>(0x1000 + 0xE00 * ch);
        }
        ring.push(i / 100.0, counts);
    }
    monitor::ChartWidget chart(ring);
    chart.resize(600, 400);
    // The samples run from 0 to 9.99 s, so a ten-second window holds them all and a trace crosses
    // nearly the whole plot. That is why more than 300 pixels of its colour can be asked for in an
    // image 600 wide.
    chart.setWindowSeconds(10);
    const QImage all = chart.grab().toImage();
    for (int ch = 0; ch < c2::ChannelCount; ++ch) {
        QVERIFY2(PixelsOf(all, monitor::ChannelColour(ch)) > 300, qPrintable(QString::number(ch)));
    }
    chart.setChannelVisible(6, false);
    const QImage hidden = chart.grab().toImage();
    QCOMPARE(PixelsOf(hidden, monitor::ChannelColour(6)), 0);
    // The neighbours keep their traces: hiding channel 6 must not shift channels or colours by
    // one.
    QVERIFY(PixelsOf(hidden, monitor::ChannelColour(5)) > 300);
    QVERIFY(PixelsOf(hidden, monitor::ChannelColour(7)) > 300);
    chart.setChannelVisible(6, true);
    // The picture matches the first one pixel for pixel, so hiding a channel loses none of its
    // samples and leaves no mark behind.
    QCOMPARE(chart.grab().toImage(), all);
}

// A single snapshot among 200 000 in a pixel column still reaches the top
// and the bottom of the plot: every snapshot counts in its column's range.
void MonitorTest::oneSnapshotSpikeIsDrawn() {
    monitor::TraceRing ring;
    ring.reset(200'000);
    for (int i = 0; i < 200'000; ++i) {
        monitor::Counts counts{};
        counts.fill(0x8000);
        // Two lone snapshots of channel 9 leave the middle: one at full scale at 123.457 s, one at
        // zero at 0.007 s. With 200 000 snapshots over at most 640 columns, a column stands for
        // more than 300 of them, so a chart that drew only a selection could easily miss both.
        if (i == 123'457) {
            counts[9] = 0xFFFF;
        } else if (i == 7) {
            counts[9] = 0x0000;
        }
        ring.push(i / 1000.0, counts);
    }
    monitor::ChartWidget chart(ring);
    chart.resize(640, 400);
    chart.setWindowSeconds(200);
    // The channels share the level 0x8000 for nearly the whole run, so another trace could cover
    // the colour being looked for. Only channel 9 stays visible.
    for (int ch = 0; ch < c2::ChannelCount; ++ch) {
        chart.setChannelVisible(ch, ch == 9);
    }
    const QImage image = chart.grab().toImage();
    const QRect plot = chart.plotRect();
    const QRgb colour = monitor::ChannelColour(9).rgb();
    // Gives the leftmost column of row y that has the channel's colour, or -1 when there is none.
    const auto rowHas = [&](int y) {
        for (int x = plot.left(); x <= plot.right(); ++x) {
            if (image.pixel(x, y) == colour) {
                return x;
            }
        }
        return -1;
    };
    // +5 V is the top row (less one count), -5 V the bottom row.
    const int top = std::max(rowHas(plot.top()), rowHas(plot.top() + 1));
    QVERIFY(top >= 0);
    // In a plot 600 pixels wide the spike would sit at 0.617285 * 600 = 370.37, so in column 370.
    // The dip at 0.007 s falls into column 0.
    QCOMPARE(top - plot.left(), static_cast<int>(123.457 / 200 * plot.width()));
    QCOMPARE(rowHas(plot.bottom()) - plot.left(), 0);
}

void MonitorTest::legendRedrawsWhileStopped() {
    OneBoard();
    vdouble::script(vdouble::Fn::GenericVendorRead, {0, SpreadReply()});
    // The timeout ends the run by itself with exactly one snapshot in the ring. No later snapshot
    // can bring the chart up to date, so a change in it has to come from the click.
    vdouble::script(vdouble::Fn::GenericVendorRead, {VORDAQ_ERR_TIMEOUT});
    MonitorWindow w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QVERIFY(w.startAcquisition());
    QTRY_VERIFY(!w.acquiring());
    QVERIFY(w.lastError().contains("VORDAQ_ERR_TIMEOUT"));
    QCOMPARE(w.ring().size(), std::size_t{1});
    const QColor colour = monitor::ChannelColour(2);
    // Even one snapshot, with no second point to draw a line to, has to show.
    QVERIFY(PixelsOf(w.chart->grab().toImage(), colour) > 0);
    w.channels[2]->click();
    QVERIFY(!w.chart->channelVisible(2));
    QCOMPARE(PixelsOf(w.chart->grab().toImage(), colour), 0);
    w.channels[2]->click();
    QVERIFY(PixelsOf(w.chart->grab().toImage(), colour) > 0);
}

void MonitorTest::recordingMatchesRecordWriter() {
    using namespace std::chrono;
    const steady_clock::time_point t0{seconds(1000)};
    // Starts half a millisecond before midnight and moves 250 µs per snapshot, so snapshot 2 lands
    // exactly on midnight and the change of day is written too.
    const system_clock::time_point s0{sys_days{year{2026} / 12 / 18} + hours(23) + minutes(59) +
                                      seconds(59) + microseconds(999'500)};
    std::vector<monitor::Snapshot> snapshots;
    for (int i = 0; i < 40; ++i) {
        monitor::Snapshot s;
        // The ticks grow with the square of i: 0, 1234, 4936 µs. The wall clock moves in even
        // steps, so elapsed time computed from the wrong clock gives different lines.
        s.tick = t0 + microseconds(1234 * i * i);
        s.time = s0 + microseconds(250 * i);
        for (int ch = 0; ch < c2::ChannelCount; ++ch) {
            // Both ends of the range, the middle and the count just below it, 1 and a five-digit
            // number. The pattern moves along by one channel per snapshot, so each channel meets
            // each value.
            const int pattern[] = {0, 0xFFFF, 0x8000, 0x7FFF, 1, 12345};
            s.counts[static_cast<std::size_t>(ch)] =
                static_cast<std::uint16_t>(pattern[(ch + i) % 6]);
        }
        snapshots.push_back(s);
    }
    QTemporaryDir dir;
    const QString path = dir.filePath("rec.csv");
    // Both rounds write to the same path and the second is shorter, 30 snapshots against 40, so
    // lines of the first file that survived open would break the comparison.
    for (int round = 0; round < 2; ++round) {
        // The second round starts later in the run: elapsed_s starts at 0 again.
        const std::span<const monitor::Snapshot> part =
            std::span(snapshots).subspan(static_cast<std::size_t>(round * 10));
        monitor::Recorder recorder;
        QString error;
        QVERIFY(recorder.open(path, error));
        QVERIFY(recorder.append(part.first(7), error));
        // A second batch must go on counting from the recording's first snapshot and not start
        // over. In the second round, snapshot 11 comes 1234 * (121 - 100) = 25914 µs after
        // snapshot 10.
        QVERIFY(recorder.append(part.subspan(7), error));
        QVERIFY(recorder.close(&error));

        acquire::RecordWriter writer(acquire::Format::Csv, false);
        std::string expected = writer.header();
        for (const monitor::Snapshot& s : part) {
            acquire::Record record;
            record.time = s.time;
            record.elapsed = duration_cast<microseconds>(s.tick - part.front().tick);
            record.counts = s.counts;
            expected += writer.line(record);
        }
        const QByteArray got = ReadAll(path);
        QCOMPARE(got, QByteArray::fromStdString(expected));
        // The byte count includes the header, the line count does not: it is 40 in the first round
        // and 30 in the second.
        QCOMPARE(recorder.bytes(), std::uint64_t(expected.size()));
        QCOMPARE(recorder.lines(), std::uint64_t(part.size()));
    }
}

void MonitorTest::unwritableRecordingIsRefused() {
    OneBoard();
    QTemporaryDir dir;
    MonitorWindow w;
    // A folder, and a file in a folder that does not exist.
    for (const QString& path : {dir.path(), dir.filePath("missing/run.csv")}) {
        // A refusal has to leave no half-open recording behind, and its message has to name the
        // path so that the user can tell which file failed.
        QVERIFY(!w.startRecording(path));
        QVERIFY(!w.recording());
        QVERIFY2(w.lastError().startsWith("cannot record to " + path + ": "),
                 qPrintable(w.lastError()));
        QVERIFY(w.status->text().contains(w.lastError()));
    }
}

void MonitorTest::fullDiskKeepsTheRecordingWhole() {
    QTemporaryDir dir;
    const QString path = dir.filePath("full.csv");
    const auto snapshots = Snapshots(6);
    monitor::Recorder recorder;
    QString error;
    QVERIFY(recorder.open(path, error));
    QVERIFY(recorder.append(std::span(snapshots).first(3), error));
    // The size of the header and three whole lines, to which the file has to return after the
    // failed append.
    const std::uint64_t written = recorder.bytes();
    {
        // Room for part of the next line only.
        const FileSizeLimit limit(static_cast<qint64>(written) + 10);
        // Three lines are offered and not even the first fits. The few bytes of it that reach the
        // file have to be taken off again, and the recorder ends the recording itself.
        QVERIFY(!recorder.append(std::span(snapshots).subspan(3), error));
    }
    QVERIFY(!error.isEmpty());
    QVERIFY(!recorder.active());
    QCOMPARE(recorder.lines(), std::uint64_t{3});
    QCOMPARE(recorder.bytes(), written);
    // The header and the three lines before, whole; nothing of the refused ones.
    const QByteArray text = ReadAll(path);
    QCOMPARE(static_cast<std::uint64_t>(text.size()), written);
    QVERIFY(text.endsWith("\r\n"));
    QCOMPARE(text.count('\n'), 4);
}

void MonitorTest::fullDiskWhileAcquiringIsShown() {
    OneBoard();
    ScriptReplies(1000);
    QTemporaryDir dir;
    const QString path = dir.filePath("full.csv");
    MonitorWindow w;
    w.rate->setValue(monitor::RateMax);
    QVERIFY(w.startRecording(path));
    const qint64 header = ReadAll(path).size();
    QVERIFY(header > 0);
    {
        // The header fits, not one line after it.
        const FileSizeLimit limit(header + 10);
        // The wait is for the recording to end, not the acquisition, which is stopped separately.
        // The limit stays in force until after that stop, so no late line can slip into the file.
        QVERIFY(w.startAcquisition());
        QTRY_VERIFY(!w.recording());
        w.stopAcquisition();
    }
    QVERIFY2(w.lastError().startsWith("cannot write " + path + ": "), qPrintable(w.lastError()));
    QCOMPARE(ReadAll(path).size(), header);
    // The status line says what the file holds.
    QTRY_VERIFY2(
        w.status->text().contains(
            QStringLiteral("Recorded %1 (%2)").arg(path, QLocale::c().formattedDataSize(header))),
        qPrintable(w.status->text()));
    QVERIFY(w.status->text().contains(w.lastError()));
}

void MonitorTest::deletedRecordingIsShown() {
    OneBoard();
    ScriptReplies(1000);
    QTemporaryDir dir;
    const QString path = dir.filePath("rec.csv");
    MonitorWindow w;
    w.rate->setValue(100);
    QVERIFY(w.startRecording(path));
    QVERIFY(w.startAcquisition());
    QTRY_VERIFY(w.status->text().contains("Recording to " + path + " ("));
    QVERIFY2(w.status->text().endsWith(" · No error"), qPrintable(w.status->text()));
    QVERIFY(QFile::remove(path));
    // Seen at the next status update (four a second); the recording goes on.
    QTRY_VERIFY2_WITH_TIMEOUT(w.status->text().endsWith(" · The file was deleted"),
                              qPrintable(w.status->text()), 10000);
    QVERIFY(w.status->text().contains("Recording to " + path + " ("));
    QVERIFY(w.recording());
    w.stopAcquisition();
    QTRY_VERIFY(w.status->text().contains("Recorded " + path + " ("));
    QVERIFY(w.status->text().endsWith(" · The file was deleted"));
    // A new recording is a new file.
    QVERIFY(w.startRecording(path));
    QVERIFY2(w.status->text().endsWith(" · No error"), qPrintable(w.status->text()));
}

void MonitorTest::secondRecordingStartsAtZero() {
    // Two Record... in one run of the window, through its own recorder: each
    // file's elapsed_s counts from its own first snapshot.
    OneBoard();
    ScriptReplies(5000);
    QTemporaryDir dir;
    MonitorWindow w;
    w.rate->setValue(200);
    QVERIFY(w.startAcquisition());
    for (const char* name : {"first.csv", "second.csv"}) {
        const QString path = dir.filePath(name);
        QVERIFY(w.startRecording(path));
        // Long enough into the run that a second recording counted from the
        // first one's start would begin well above 0.
        QTRY_VERIFY_WITH_TIMEOUT(ReadAll(path).count('\n') > 20, 30000);
    }
    w.stopAcquisition();
    QVERIFY(!w.recording());
    for (const char* name : {"first.csv", "second.csv"}) {
        const QList<QByteArray> lines = ReadAll(dir.filePath(name)).split('\n');
        QVERIFY(lines.size() > 20);
        QVERIFY(lines[0].startsWith("timestamp,elapsed_s,"));
        QVERIFY2(lines[1].split(',').value(1).toDouble() == 0.0, lines[1].constData());
        QVERIFY2(lines[2].split(',').value(1).toDouble() > 0, lines[2].constData());
    }
}

void MonitorTest::statusShowsMarkupAsText() {
    // A file name that looks like markup is shown as it is, not rendered:
    // what the status line shows is what selecting all of it gives.
    OneBoard();
    QTemporaryDir dir;
    const QString path = dir.filePath("<b>run&amp;.csv");
    MonitorWindow w;
    QVERIFY(w.startRecording(path));
    // Selects by the length of the raw text. Rendered markup would show fewer characters, without
    // the tag and with the entity as a single sign, and the comparison below would fail.
    w.status->setSelection(0, static_cast<int>(w.status->text().size()));
    QVERIFY2(w.status->selectedText().contains("Recording to " + path),
             qPrintable(w.status->selectedText()));
    QCOMPARE(w.status->selectedText(), w.status->text());
}

void MonitorTest::ringKeepsTheWindowOnly() {
    monitor::TraceRing ring;
    ring.reset(100);
    for (int i = 0; i < 1050; ++i) {
        monitor::Counts counts{};
        counts[0] = static_cast<std::uint16_t>(i);
        ring.push(i, counts);
    }
    // Of 1050 pushes into room for 100, the last hundred remain, numbered 950 to 1049.
    QCOMPARE(ring.size(), std::size_t{100});
    QCOMPARE(ring.latest().counts[0], 1049);
    // The kept entries may lie in two stretches where the storage wraps round. The first holds the
    // older ones, so reading first and then second gives them in order of time.
    const auto [first, second] = ring.parts();
    QCOMPARE(first.size() + second.size(), std::size_t{100});
    std::vector<double> order;
    for (const auto& e : first) {
        order.push_back(e.seconds);
    }
    for (const auto& e : second) {
        order.push_back(e.seconds);
    }
    for (std::size_t i = 0; i < order.size(); ++i) {
        QCOMPARE(order[i], 950.0 + static_cast<double>(i));
    }
}

void MonitorTest::valuesCopyAsTabSeparatedText() {
    OneBoard();
    std::vector<std::uint8_t> reply = Reply(0);
    // Channel 0 at 0 (-5 V), 1 at 0xFFFF, 2 at 0x8000 (0 V), 3 at 0x7FFF.
    const std::uint16_t counts[] = {0x0000, 0xFFFF, 0x8000, 0x7FFF};
    for (int ch = 0; ch < 4; ++ch) {
        reply[2 * ch] = static_cast<std::uint8_t>(counts[ch] & 0xFF);
        reply[2 * ch + 1] = static_cast<std::uint8_t>(counts[ch] >> 8);
    }
    vdouble::script(vdouble::Fn::GenericVendorRead, {0, reply});
    vdouble::script(vdouble::Fn::GenericVendorRead, {VORDAQ_ERR_USB_IO});
    MonitorWindow w;
    w.show();
    w.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&w));
    QVERIFY(w.startAcquisition());
    QTRY_VERIFY(!w.acquiring());
    QGuiApplication::clipboard()->clear();
    w.values->setFocus();
    QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget*>(w.values));
    QTest::keyClick(w.values, Qt::Key_C, Qt::ControlModifier);
    const QStringList lines = QGuiApplication::clipboard()->text().split('\n');
    QCOMPARE(lines.size(), 18);
    // One snapshot: it is its window's extremes and mean, with no noise.
    QCOMPARE(lines[0], QString("Channel\tCount\tVolts\tMin\tMax\tMean\tNoise"));
    QCOMPARE(lines[1], QString("0\t0000\t-5.0000 V\t-5.000000 V\t-5.000000 V\t-5.000000 V\t"
                               "0.000000 V"));
    QCOMPARE(lines[2],
             QString("1\tFFFF\t4.9998 V\t4.999847 V\t4.999847 V\t4.999847 V\t0.000000 V"));
    QCOMPARE(lines[3],
             QString("2\t8000\t0.0000 V\t0.000000 V\t0.000000 V\t0.000000 V\t0.000000 V"));
    QCOMPARE(lines[4], QString("3\t7FFF\t-0.0002 V\t-0.000153 V\t-0.000153 V\t-0.000153 V\t"
                               "0.000000 V"));
    QCOMPARE(lines[5], QString("4\t0004\t-4.9994 V\t-4.999390 V\t-4.999390 V\t-4.999390 V\t"
                               "0.000000 V"));
    QCOMPARE(lines[17], QString());
}

// Four snapshots, all in the window: each channel's lowest, highest and mean
// volts and its noise, in the table and in its copy, as the client's
// statistics give them for the same counts.
void MonitorTest::valuesShowTheWindowsFigures() {
    OneBoard();
    const std::uint16_t scripted[4][4] = {
        {0x8000, 0x8002, 0x8000, 0x8002}, // one count each side of the mean: 1 LSB of noise
        {0x0000, 0xFFFF, 0x0000, 0xFFFF}, // the whole range
        {0x1234, 0x1234, 0x1234, 0x1234}, // constant: no noise at all
        {100, 200, 300, 400},             // a variance of 12 500 counts squared
    };
    for (int k = 0; k < 4; ++k) {
        monitor::Counts counts{};
        for (std::size_t ch = 0; ch < counts.size(); ++ch) {
            counts[ch] = ch < 4 ? scripted[ch][k] : static_cast<std::uint16_t>(0x4000 + 0x100 * ch);
        }
        vdouble::script(vdouble::Fn::GenericVendorRead, {0, ReplyOf(counts)});
    }
    vdouble::script(vdouble::Fn::GenericVendorRead, {VORDAQ_ERR_USB_IO});
    MonitorWindow w;
    w.rate->setValue(monitor::RateMax);
    w.window->setValue(monitor::WindowMax);
    w.show();
    w.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&w));
    QVERIFY(w.startAcquisition());
    QTRY_VERIFY(!w.acquiring());
    QCOMPARE(w.ring().size(), std::size_t{4});
    QCOMPARE(w.figures().statistics().count(), std::uint64_t{4});

    QCOMPARE(FiguresOf(w, 0), QString("0.000000 V\t0.000305 V\t0.000153 V\t0.000153 V"));
    QCOMPARE(FiguresOf(w, 1), QString("-5.000000 V\t4.999847 V\t-0.000076 V\t4.999924 V"));
    QCOMPARE(FiguresOf(w, 2), QString("-4.288940 V\t-4.288940 V\t-4.288940 V\t0.000000 V"));
    QCOMPARE(FiguresOf(w, 3), QString("-4.984741 V\t-4.938965 V\t-4.961853 V\t0.017060 V"));
    for (int ch = 0; ch < c2::ChannelCount; ++ch) {
        QCOMPARE(FiguresOf(w, ch), ExpectedFigures(w.ring(), monitor::WindowMax, ch));
    }

    QGuiApplication::clipboard()->clear();
    w.values->setFocus();
    QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget*>(w.values));
    QTest::keyClick(w.values, Qt::Key_C, Qt::ControlModifier);
    const QStringList lines = QGuiApplication::clipboard()->text().split('\n');
    QCOMPARE(lines.size(), 18);
    QCOMPARE(lines[0], QString("Channel\tCount\tVolts\tMin\tMax\tMean\tNoise"));
    QCOMPARE(lines[1],
             QString("0\t8002\t0.0003 V\t0.000000 V\t0.000305 V\t0.000153 V\t0.000153 V"));
    QCOMPARE(lines[2],
             QString("1\tFFFF\t4.9998 V\t-5.000000 V\t4.999847 V\t-0.000076 V\t4.999924 V"));
    QCOMPARE(lines[4],
             QString("3\t0190\t-4.9390 V\t-4.984741 V\t-4.938965 V\t-4.961853 V\t0.017060 V"));
    for (int ch = 0; ch < c2::ChannelCount; ++ch) {
        QVERIFY(lines[ch + 1].endsWith('\t' + FiguresOf(w, ch)));
    }
}

// A 1 s window: four snapshots at the extremes, then, more than a second
// later, three in the middle; the extremes leave the window and the figures
// are the later ones' alone. A longer window while stopped takes the earlier
// ones back, a shorter one lets them go again, and Start begins anew.
void MonitorTest::valuesFollowTheWindow() {
    OneBoard();
    Gate gate;
    for (const int base : {0x0100, 0xF000, 0x0100, 0xF000}) {
        vdouble::script(vdouble::Fn::GenericVendorRead,
                        {0, Reply(static_cast<std::uint16_t>(base))});
    }
    // The first of the later three waits until the test opens the gate.
    vdouble::script(vdouble::Fn::GenericVendorRead, {0, Reply(0x8000), {}, gate.held()});
    ScriptReplies(2, 0x8000);
    vdouble::script(vdouble::Fn::GenericVendorRead, {VORDAQ_ERR_USB_IO});
    MonitorWindow w;
    // Opened before the window goes, so that its thread can be joined.
    const auto opener = qScopeGuard([&] { gate.open(); });
    w.rate->setValue(monitor::RateMax);
    w.window->setValue(1);
    QVERIFY(w.startAcquisition());
    QTRY_COMPARE(w.ring().size(), std::size_t{4});
    for (int ch = 0; ch < c2::ChannelCount; ++ch) {
        QCOMPARE(FiguresOf(w, ch), ExpectedFigures(w.ring(), 1, ch));
    }
    // The four are older than the window once more than a second has passed.
    const auto aged = std::chrono::steady_clock::now() + std::chrono::milliseconds(1100);
    while (std::chrono::steady_clock::now() < aged) {
        QTest::qWait(20);
    }
    gate.open();
    QTRY_VERIFY(!w.acquiring());
    QCOMPARE(w.ring().size(), std::size_t{7});
    QVERIFY(w.figures().statistics().count() <= 3);
    QCOMPARE(w.figures().first(), w.ring().size() - w.figures().statistics().count());
    QCOMPARE(FiguresOf(w, 0), QString("0.000000 V\t0.000000 V\t0.000000 V\t0.000000 V"));
    QCOMPARE(FiguresOf(w, 15), QString("0.002289 V\t0.002289 V\t0.002289 V\t0.000000 V"));
    for (int ch = 0; ch < c2::ChannelCount; ++ch) {
        QCOMPARE(FiguresOf(w, ch), ExpectedFigures(w.ring(), 1, ch));
    }

    // Stopped, the longest window covers all seven again.
    w.window->setValue(monitor::WindowMax);
    QCOMPARE(w.figures().statistics().count(), std::uint64_t{7});
    QCOMPARE(FiguresOf(w, 0), QString("-4.960938 V\t4.375000 V\t-0.167411 V\t3.531630 V"));
    QCOMPARE(FiguresOf(w, 15), QString("-4.958649 V\t4.377289 V\t-0.165122 V\t3.531630 V"));
    for (int ch = 0; ch < c2::ChannelCount; ++ch) {
        QCOMPARE(FiguresOf(w, ch), ExpectedFigures(w.ring(), monitor::WindowMax, ch));
    }
    w.window->setValue(1);
    QVERIFY(w.figures().statistics().count() <= 3);
    QCOMPARE(FiguresOf(w, 0), QString("0.000000 V\t0.000000 V\t0.000000 V\t0.000000 V"));

    // A new run: nothing of the last one, then its own snapshots only.
    w.window->setValue(monitor::WindowMax);
    ScriptReplies(2, 0x2000);
    vdouble::script(vdouble::Fn::GenericVendorRead, {VORDAQ_ERR_USB_IO});
    QVERIFY(w.startAcquisition());
    QCOMPARE(FiguresOf(w, 0), QString("\t\t\t"));
    QCOMPARE(w.values->item(0, 2)->text(), QString());
    QTRY_VERIFY(!w.acquiring());
    QCOMPARE(w.figures().statistics().count(), std::uint64_t{2});
    QCOMPARE(FiguresOf(w, 0), QString("-3.750000 V\t-3.750000 V\t-3.750000 V\t0.000000 V"));
    QCOMPARE(FiguresOf(w, 15), QString("-3.747711 V\t-3.747711 V\t-3.747711 V\t0.000000 V"));
}

// The window's figures against the ring's entries within the window, after
// every push and change of window: entries leave by age, and leave before
// the ring overwrites them when the ring is the shorter (several at one
// time, or a window longer than the ring holds).
void MonitorTest::windowFiguresFollowTheRing() {
    monitor::TraceRing ring;
    monitor::WindowFigures figures(ring);
    double window = 2;
    figures.reset(5, window);
    const auto check = [&](const char* where, int step) {
        std::size_t inWindow = 0;
        for (std::size_t i = 0; i < ring.size(); ++i) {
            inWindow += ring.at(i).seconds >= ring.latest().seconds - window;
        }
        const auto& statistics = figures.statistics();
        QVERIFY2(statistics.count() == inWindow, qPrintable(QString("%1 %2").arg(where).arg(step)));
        QCOMPARE(figures.first(), ring.size() - inWindow);
        for (int ch = 0; ch < c2::ChannelCount; ++ch) {
            QCOMPARE(FiguresOf(statistics.summarize(static_cast<std::size_t>(ch))),
                     ExpectedFigures(ring, window, ch));
        }
    };
    // 0.75 s apart (three of the ring's five in a 2 s window), then ten at
    // one time (the ring's five all in it), then apart again.
    double seconds = 0;
    for (int step = 0; step < 30; ++step) {
        seconds += step >= 10 && step < 20 ? 0 : 0.75;
        monitor::Counts counts{};
        for (std::size_t ch = 0; ch < counts.size(); ++ch) {
            counts[ch] = static_cast<std::uint16_t>((step * 7919 + ch * 104729) % 65536);
        }
        figures.push(seconds, counts);
        check("push", step);
        if (QTest::currentTestFailed()) {
            return;
        }
    }
    for (const double w : {1.0, 0.5, 3.0, 600.0, 1.5, 0.0}) {
        window = w;
        figures.setWindowSeconds(w);
        check("window", static_cast<int>(w * 10));
        if (QTest::currentTestFailed()) {
            return;
        }
    }
    figures.reset(5, 2);
    QVERIFY(ring.empty());
    QVERIFY(figures.statistics().empty());
}

void MonitorTest::incompatibleBoardNeedsTheTick() {
    OneBoard(0x8045);
    ScriptReplies(100);
    MonitorWindow w;
    QVERIFY(w.board->currentText().contains("0x8045"));
    QVERIFY(w.board->currentText().contains("incompatible"));
    QVERIFY(!w.startStop->isEnabled());
    // Called directly, past the disabled button: startAcquisition has to refuse by itself, before
    // a single read reaches the board.
    QVERIFY(!w.startAcquisition());
    QVERIFY(w.lastError().contains("Allow incompatible board"));
    QVERIFY(vdouble::calls(vdouble::Fn::GenericVendorRead).empty());
    w.allowIncompatible->click();
    QVERIFY(w.startStop->isEnabled());
    w.rate->setValue(1);
    QVERIFY(w.startAcquisition());
    QTRY_VERIFY(w.taken() >= 1);
    w.stopAcquisition();
}

void MonitorTest::boardListFollowsBoards() {
    vdouble::setDevice(1, {0, 0x8040, "One"});
    vdouble::setDevice(4, {0, 0x8144, "Four\x1b]0;title\x07"});
    vdouble::setDevice(6, {0, 0x1234, "Six"});
    // The three devices are described up front and the mask alone decides which are present, so
    // boards come and go by changing bits 1, 4 and 6.
    vdouble::setMask(0b0000'0010);
    MonitorWindow w;
    QCOMPARE(w.board->count(), 1);
    QCOMPARE(w.board->itemText(0), QString("1: 0x8040 One"));
    vdouble::setMask(0b0101'0010);
    w.scanBoards(false);
    QCOMPARE(w.board->count(), 3);
    QCOMPARE(w.board->currentData().toInt(), 1); // the choice stays
    // Control bytes in a board's name have to appear as visible escapes and not reach the list as
    // they are.
    QCOMPARE(w.board->itemText(1), QString("4: 0x8144 Four\\x1b]0;title\\x07"));
    QCOMPARE(w.board->itemText(2), QString("6: 0x1234 Six (incompatible)"));
    vdouble::setMask(0b0101'0000);
    w.scanBoards(false);
    QCOMPARE(w.board->count(), 2);
    QCOMPARE(w.board->currentData().toInt(), 4); // the first compatible one
    vdouble::setMask(0);
    w.scanBoards(false);
    QCOMPARE(w.board->count(), 0);
    QVERIFY(!w.startStop->isEnabled());
    // Refresh scans even when the mask is the same.
    vdouble::setMask(0b0101'0000);
    w.scanBoards(false);
    // Counted after the scan above, so that only the button's own queries are added: one each for
    // boards 4 and 6, hence two more.
    const auto before = vdouble::calls(vdouble::Fn::QueryDeviceInfo).size();
    w.refresh->click();
    QCOMPARE(vdouble::calls(vdouble::Fn::QueryDeviceInfo).size(), before + 2);
}

void MonitorTest::accessibleNames() {
    OneBoard();
    MonitorWindow w;
    QCOMPARE(NameOf(w.board), QString("Board"));
    QCOMPARE(NameOf(w.refresh), QString("Refresh"));
    QCOMPARE(NameOf(w.allowIncompatible), QString("Allow incompatible board"));
    QCOMPARE(NameOf(w.startStop), QString("Start"));
    QCOMPARE(NameOf(w.rate), QString("Rate (Hz)"));
    QCOMPARE(NameOf(w.window), QString("Window (s)"));
    QCOMPARE(NameOf(w.record), QString("Record"));
    QCOMPARE(NameOf(w.triggerModeBox), QString("Trigger mode"));
    QCOMPARE(NameOf(w.triggerChannel), QString("Trigger channel"));
    QCOMPARE(NameOf(w.triggerEdge), QString("Trigger edge"));
    QCOMPARE(NameOf(w.triggerLevel), QString("Trigger level (V)"));
    QCOMPARE(NameOf(w.preTrigger), QString("Pre-trigger (%)"));
    for (QWidget* control : std::initializer_list<QWidget*>{
             w.triggerModeBox, w.triggerChannel, w.triggerEdge, w.triggerLevel, w.preTrigger}) {
        QVERIFY(!control->objectName().isEmpty());
        QCOMPARE(control->accessibleName(), NameOf(control));
    }
    QCOMPARE(NameOf(w.chart), QString("Chart"));
    QCOMPARE(NameOf(w.values), QString("Values"));
    QCOMPARE(NameOf(w.status), QString("Status"));
    for (int ch = 0; ch < c2::ChannelCount; ++ch) {
        QCOMPARE(NameOf(w.channels[static_cast<std::size_t>(ch)]), QString("Channel %1").arg(ch));
    }
    QAccessibleInterface* status = QAccessible::queryAccessibleInterface(w.status);
    QVERIFY(status->text(QAccessible::Description).contains("Stopped"));
}

void MonitorTest::tabWalksEveryControlAndWraps() {
    OneBoard();
    MonitorWindow w;
    w.show();
    w.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&w));
    w.board->setFocus();
    QStringList expected = {"Board",           "Refresh",      "Allow incompatible board",
                            "Open recording",  "Start",        "Rate (Hz)",
                            "Window (s)",      "Record",       "Trigger mode",
                            "Trigger channel", "Trigger edge", "Trigger level (V)",
                            "Pre-trigger (%)"};
    // The chart's bar and the chart (the cursors' readout only while shown).
    expected << "Pause"
             << "Fit"
             << "Auto-scale"
             << "Cursors"
             << "Export image"
             << "Chart";
    for (int ch = 0; ch < c2::ChannelCount; ++ch) {
        expected << QString("Channel %1").arg(ch);
    }
    expected << "Values"
             << "Board";
    QStringList walked;
    for (int i = 0; i < expected.size(); ++i) {
        QWidget* focus = QApplication::focusWidget();
        QVERIFY(focus);
        walked << NameOf(focus);
        QTest::keyClick(focus, Qt::Key_Tab);
    }
    QCOMPARE(walked, expected);
}

// The trigger's options: each reaches the window's bar, and a bad one is a
// usage error naming the option.
void MonitorTest::triggerOptions_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("error"); // empty: accepted
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("channel");
    QTest::addColumn<int>("edge");
    QTest::addColumn<double>("level");
    QTest::newRow("trigger alone is normal")
        << QStringList{"--trigger", "3:falling:-1.25"} << "" << 1 << 3 << 1 << -1.25;
    QTest::newRow("single") << QStringList{"--trigger", "15:either:5:0.1", "--trigger-mode",
                                           "single"}
                            << "" << 2 << 15 << 2 << 5.0;
    QTest::newRow("mode alone") << QStringList{"--trigger-mode", "normal"} << "" << 1 << 0 << 0
                                << 0.0;
    QTest::newRow("off wins") << QStringList{"--trigger", "1:rising:1", "--trigger-mode", "off"}
                              << "" << 0 << 1 << 0 << 1.0;
    QTest::newRow("channel 16") << QStringList{"--trigger", "16:rising:1"} << "--trigger" << 0 << 0
                                << 0 << 0.0;
    QTest::newRow("level 5.1") << QStringList{"--trigger", "0:rising:5.1"} << "--trigger" << 0 << 0
                               << 0 << 0.0;
    QTest::newRow("edge") << QStringList{"--trigger", "0:up:1"} << "--trigger" << 0 << 0 << 0
                          << 0.0;
    QTest::newRow("mode") << QStringList{"--trigger-mode", "Single"} << "--trigger-mode" << 0 << 0
                          << 0 << 0.0;
}

void MonitorTest::triggerOptions() {
    QFETCH(QStringList, arguments);
    QFETCH(QString, error);
    QFETCH(int, mode);
    QFETCH(int, channel);
    QFETCH(int, edge);
    QFETCH(double, level);
    const auto parsed =
        monitor::ParseOptions(QStringList{"vordaq-monitor"} + arguments, QStringLiteral("1"));
    if (!error.isEmpty()) {
        QCOMPARE(parsed.exitStatus, std::optional<int>(monitor::ExitUsage));
        QVERIFY2(parsed.err.startsWith("vordaq-monitor: " + error), qPrintable(parsed.err));
        return;
    }
    QVERIFY2(!parsed.exitStatus, qPrintable(parsed.err));
    OneBoard();
    MonitorWindow w(parsed.options);
    QCOMPARE(static_cast<int>(w.triggerMode()), mode);
    QCOMPARE(w.triggerModeBox->currentIndex(), mode);
    QCOMPARE(w.triggerChannel->value(), channel);
    QCOMPARE(w.triggerEdge->currentIndex(), edge);
    QCOMPARE(w.triggerLevel->value(), level);
    QCOMPARE(w.chart->showsCapture(), mode != 0);
    QCOMPARE(w.chart->levelMarker().has_value(), mode != 0);
}

namespace {

// An R-AD reply with every channel at count.
std::vector<std::uint8_t> Level(std::uint16_t count) {
    monitor::Counts counts;
    counts.fill(count);
    return ReplyOf(counts);
}

// A Single capture of a rising trigger at 0 V on channel 0 (100 snapshots a
// second over a 1 s window, half of it before the trigger) against this
// run of channel 0's counts: 5 above the level (Waiting: not yet armed),
// 10 below it (Armed), then 60 from the level upwards. Each phase's last
// read waits at a gate until the status line has said the state.
void SingleCapture(MonitorWindow& w) {
    Gate waiting;
    Gate armed;
    for (int i = 0; i < 5; ++i) {
        vdouble::script(vdouble::Fn::GenericVendorRead, {0, Level(0xA000)});
    }
    for (int i = 0; i < 10; ++i) {
        vdouble::script(vdouble::Fn::GenericVendorRead,
                        {0, Level(0x4000), {}, i == 0 ? waiting.held() : nullptr});
    }
    for (int i = 0; i < 60; ++i) {
        vdouble::script(vdouble::Fn::GenericVendorRead,
                        {0,
                         Level(static_cast<std::uint16_t>(0x8000 + 0x10 * i)),
                         {},
                         i == 0 ? armed.held() : nullptr});
    }
    vdouble::script(vdouble::Fn::GenericVendorRead, {VORDAQ_ERR_USB_IO});
    const auto opener = qScopeGuard([&] {
        waiting.open();
        armed.open();
    });
    w.rate->setValue(100);
    w.window->setValue(1);
    w.preTrigger->setValue(50);
    w.triggerChannel->setValue(0);
    w.triggerEdge->setCurrentIndex(0);
    w.triggerLevel->setValue(0.0);
    w.triggerModeBox->setCurrentIndex(static_cast<int>(monitor::TriggerMode::Single));
    QVERIFY(w.startAcquisition());
    QTRY_COMPARE(w.ring().size(), std::size_t{5});
    QTRY_VERIFY2(w.status->text().contains(" · Waiting: not yet armed · "),
                 qPrintable(w.status->text()));
    waiting.open();
    QTRY_COMPARE(w.ring().size(), std::size_t{15});
    QTRY_VERIFY2(w.status->text().contains(" · Armed · "), qPrintable(w.status->text()));
    QCOMPARE(w.captures(), std::uint64_t{0});
    armed.open();
    // The capture ends the run by itself, before the scripted failure.
    QTRY_VERIFY_WITH_TIMEOUT(!w.acquiring(), 20000);
    QVERIFY2(w.status->text().contains("Triggered: single capture taken, acquisition stopped"),
             qPrintable(w.status->text()));
}

} // namespace

// The capture's t = 0 snapshot is the first at or above the level after
// one below it; before it come all 15 snapshots taken (fewer than the 50 the
// pre-trigger portion could hold: none invented), after it the rest of the
// window's 100.
void MonitorTest::singleCaptureStartsAtTheCrossing() {
    OneBoard();
    MonitorWindow w;
    SingleCapture(w);
    if (QTest::currentTestFailed()) {
        return;
    }
    QVERIFY2(w.lastError().isEmpty(), qPrintable(w.lastError()));
    const monitor::TraceRing& capture = w.captureRing();
    QCOMPARE(w.captures(), std::uint64_t{1});
    QCOMPARE(capture.size(), std::size_t{15 + 50});
    QCOMPARE(capture.at(15).seconds, 0.0);
    QCOMPARE(capture.at(15).counts[0], std::uint16_t{0x8000});
    QVERIFY(board::CountToVolts(capture.at(15).counts[0]) >= w.triggerLevel->value());
    QVERIFY(board::CountToVolts(capture.at(14).counts[0]) < w.triggerLevel->value());
    QCOMPARE(capture.at(0).counts[0], std::uint16_t{0xA000});
    for (std::size_t i = 1; i < capture.size(); ++i) {
        QVERIFY(capture.at(i).seconds > capture.at(i - 1).seconds);
    }
    QCOMPARE(capture.latest().counts[0], std::uint16_t{0x8000 + 0x10 * 49});
    QVERIFY(w.chart->showsCapture());
}

// Normal mode: a square wave whose every high half is a little higher than
// the last. After a capture of the window's 100 snapshots (10 % before the
// trigger) the trigger re-arms, and the next rising edge begins a capture
// that replaces the first in the chart; the run ends with the script.
void MonitorTest::normalCaptureReplacesTheLast_data() {
    QTest::addColumn<int>("edge");
    QTest::addColumn<double>("level");
    QTest::addColumn<int>("trigger"); // the t = 0 snapshot's index in the script
    // The first capture starts at 5 (the first high half), keeps 5 to 94;
    // 95 to 99 are high with no arming since, 100 to 104 arm: 105 fires.
    QTest::newRow("rising") << 0 << 0.0 << 105;
    // Falling at -0.5 V: armed at 5, fires at 10; keeps 10 to 99; 100 to 104 are low
    // with no arming since, 105 arms, 110 fires.
    QTest::newRow("falling") << 1 << -0.5 << 110;
}

void MonitorTest::normalCaptureReplacesTheLast() {
    QFETCH(int, edge);
    QFETCH(double, level);
    QFETCH(int, trigger);
    OneBoard();
    const auto count = [](int i) {
        return static_cast<std::uint16_t>(i % 10 < 5 ? 0x4000 : 0x8000 + 0x100 * (i / 10));
    };
    for (int i = 0; i < 200; ++i) {
        vdouble::script(vdouble::Fn::GenericVendorRead, {0, Level(count(i))});
    }
    vdouble::script(vdouble::Fn::GenericVendorRead, {VORDAQ_ERR_USB_IO});
    MonitorWindow w;
    w.rate->setValue(100);
    w.window->setValue(1);
    w.preTrigger->setValue(10);
    w.triggerEdge->setCurrentIndex(edge);
    w.triggerLevel->setValue(level);
    w.triggerModeBox->setCurrentIndex(static_cast<int>(monitor::TriggerMode::Normal));
    QVERIFY(w.startAcquisition());
    QTRY_VERIFY_WITH_TIMEOUT(!w.acquiring(), 20000);
    QCOMPARE(w.captures(), std::uint64_t{2});
    const monitor::TraceRing& capture = w.captureRing();
    // Only the second capture: 10 snapshots before its trigger, then 90.
    QCOMPARE(capture.size(), std::size_t{100});
    int zeros = 0;
    for (std::size_t i = 0; i < capture.size(); ++i) {
        zeros += capture.at(i).seconds == 0.0;
        QCOMPARE(capture.at(i).seconds < 0, i < 10);
        QCOMPARE(capture.at(i).counts[0], count(trigger - 10 + static_cast<int>(i)));
    }
    QCOMPARE(zeros, 1);
    QCOMPARE(capture.at(10).seconds, 0.0);
}

// Record… in Single mode: the capture in the client's format that the
// name's extension names, elapsed_s negative before the trigger, 0 at it;
// nothing to save before a capture.
void MonitorTest::savedCaptureIsRelativeToTheTrigger_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("format");
    QTest::newRow("csv") << "capture.CSV" << static_cast<int>(acquire::Format::Csv);
    QTest::newRow("json lines") << "capture.jsonl" << static_cast<int>(acquire::Format::Json);
    QTest::newRow("text") << "capture.log" << static_cast<int>(acquire::Format::Text);
}

void MonitorTest::savedCaptureIsRelativeToTheTrigger() {
    QFETCH(QString, name);
    QFETCH(int, format);
    const QTemporaryDir dir;
    const QString path = dir.filePath(name);
    OneBoard();
    MonitorWindow w;
    QVERIFY(!w.saveCapture(path));
    QVERIFY2(w.lastError().contains("no single capture"), qPrintable(w.lastError()));
    QVERIFY(!QFile::exists(path));
    SingleCapture(w);
    if (QTest::currentTestFailed()) {
        return;
    }
    QVERIFY2(w.saveCapture(path), qPrintable(w.lastError()));
    const QList<QByteArray> lines = ReadAll(path).split('\n');
    const auto f = static_cast<acquire::Format>(format);
    const int header = f == acquire::Format::Csv ? 1 : 0;
    QCOMPARE(lines.size(), header + 65 + 1); // the last line's end, then nothing
    QVERIFY(lines.last().isEmpty());
    if (f == acquire::Format::Csv) {
        QVERIFY(lines[0].startsWith("timestamp,elapsed_s,"));
        QVERIFY(lines[1].endsWith('\r'));
        const auto elapsed = [&](int i) { return lines[header + i].split(',').value(1); };
        QVERIFY2(elapsed(0).toDouble() < 0, lines[1].constData());
        QVERIFY2(elapsed(14).toDouble() < 0, lines[15].constData());
        QCOMPARE(elapsed(15), QByteArray("0.000000"));
        QVERIFY(elapsed(16).toDouble() > 0);
    } else if (f == acquire::Format::Json) {
        QVERIFY2(lines[0].contains("\"elapsed_s\":-"), lines[0].constData());
        QVERIFY2(lines[15].contains("\"elapsed_s\":0,"), lines[15].constData());
    } else {
        QVERIFY(!lines[0].startsWith('{') && !lines[0].contains(",elapsed_s"));
    }
    QVERIFY(w.status->text().contains("Recorded " + path));
}

// Dragging the level line on the chart sets the level box, to the
// hundredth of a volt; a press away from the line drags nothing.
void MonitorTest::levelLineDragsTheLevel() {
    OneBoard();
    MonitorWindow w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    w.triggerLevel->setValue(1.0);
    QVERIFY(!w.chart->levelMarker());
    w.triggerModeBox->setCurrentIndex(static_cast<int>(monitor::TriggerMode::Normal));
    QCOMPARE(w.chart->levelMarker(), std::optional<double>(1.0));
    const int x = w.chart->plotRect().center().x();
    const int at = w.chart->voltsY(1.0);
    const int to = w.chart->voltsY(-2.5);
    QTest::mousePress(w.chart, Qt::LeftButton, {}, QPoint(x, at + 2));
    QTest::mouseMove(w.chart, QPoint(x, to));
    QTest::mouseRelease(w.chart, Qt::LeftButton, {}, QPoint(x, to));
    QVERIFY2(std::fabs(w.triggerLevel->value() + 2.5) <= 0.03,
             qPrintable(QString::number(w.triggerLevel->value())));
    QCOMPARE(w.chart->levelMarker(), std::optional<double>(w.triggerLevel->value()));
    const double before = w.triggerLevel->value();
    QTest::mousePress(w.chart, Qt::LeftButton, {}, QPoint(x, w.chart->voltsY(3.0)));
    QTest::mouseMove(w.chart, QPoint(x, w.chart->voltsY(4.0)));
    QTest::mouseRelease(w.chart, Qt::LeftButton, {}, QPoint(x, w.chart->voltsY(4.0)));
    QCOMPARE(w.triggerLevel->value(), before);
}

// The chart's bar: Pause becomes Resume and back, Auto-scale and Cursors
// follow the chart both ways, the readout shows while the cursors do, File ›
// Export image… and Copy image are there, and the view's export writes PNG
// and SVG and refuses another name in the status line.
void MonitorTest::chartBarFollowsTheChart() {
    OneBoard();
    vdouble::script(vdouble::Fn::GenericVendorRead, {0, SpreadReply()});
    vdouble::script(vdouble::Fn::GenericVendorRead, {VORDAQ_ERR_TIMEOUT});
    MonitorWindow w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QVERIFY(w.startAcquisition());
    QTRY_VERIFY(!w.acquiring());
    for (QPushButton* b :
         {w.pauseButton, w.fitButton, w.autoScaleButton, w.cursorsButton, w.exportImageButton}) {
        QVERIFY(!b->objectName().isEmpty());
        QCOMPARE(b->accessibleName(), b->text());
    }
    w.pauseButton->click();
    QVERIFY(w.chart->paused());
    QCOMPARE(w.pauseButton->text(), QString("Resume"));
    QCOMPARE(w.pauseButton->accessibleName(), QString("Resume"));
    w.fitButton->click();
    QVERIFY(!w.chart->paused());
    QCOMPARE(w.pauseButton->accessibleName(), QString("Pause"));
    w.autoScaleButton->click();
    QVERIFY(w.chart->autoScale());
    w.chart->setAutoScale(false);
    QVERIFY(!w.autoScaleButton->isChecked());
    QVERIFY(w.cursorReadoutLabel->isHidden());
    w.cursorsButton->click();
    QVERIFY(w.chart->cursorsShown());
    QTRY_VERIFY(w.cursorReadoutLabel->isVisible());
    QVERIFY(w.cursorReadoutLabel->text().startsWith("A "));
    QCOMPARE(w.cursorReadoutLabel->accessibleDescription(), w.cursorReadoutLabel->text());
    QCOMPARE(w.cursorReadoutLabel->objectName(), QString("CursorReadout"));
    QCOMPARE(w.cursorReadoutLabel->accessibleName(), QString("Cursor readout"));
    QVERIFY(w.fileMenu->actions().contains(w.exportImageAction));
    QVERIFY(w.fileMenu->actions().contains(w.copyImageAction));
    w.copyImageAction->trigger();
    QCOMPARE(QGuiApplication::clipboard()->image().size(), w.chart->size());
    QTemporaryDir dir;
    QVERIFY(w.exportView(dir.filePath("view.png")));
    QCOMPARE(QImage(dir.filePath("view.png")).size(), w.chart->size());
    QVERIFY(w.exportView(dir.filePath("view.svg")));
    QVERIFY(QFile::exists(dir.filePath("view.svg")));
    QVERIFY(!w.exportView(dir.filePath("view.bmp")));
    QVERIFY(w.lastError().contains(".png or .svg"));
}

// Supplies a main that creates the application object and runs the slots. The moc file is included
// after it because the Q_OBJECT class is defined in a source file and not in a header.
QTEST_MAIN(MonitorTest)
#include "monitor_test.moc"
