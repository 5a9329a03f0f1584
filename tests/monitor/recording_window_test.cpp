// Opened recordings in the monitor's window, offscreen against the scripted
// test double: each format through --open, a file of two boards with its
// board chooser, a bad file opened up to its bad line, the title, the status
// line and the details panel; Start leaving the recording, and opening while
// acquiring refused.
#include "board_text.h"
#include "monitor_window.h"
#include "options.h"
#include "record.h"
#include "recorder.h"
#include "vordaq_double.h"

#include <vordaq/vordaq.h>

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <span>

using monitor::MonitorWindow;

namespace {

// The record of tick i of a board, fully determined by its arguments, so that a test can build it
// again and compare it with what was read from a file. Ticks are 10 ms apart in both the wall
// clock and the elapsed time.
acquire::Record RecordOf(int i, int device) {
    acquire::Record r;
    r.device = device;
    // This start is the 2027-01-03T18:13:20 UTC that the status line is expected to show.
    r.time = std::chrono::system_clock::time_point(std::chrono::seconds(1'799'000'000)) +
             std::chrono::milliseconds(10 * i);
    r.elapsed = std::chrono::milliseconds(10 * i);
    for (std::size_t ch = 0; ch < r.counts.size(); ++ch) {
        // Channel, tick and board each change the value, so a mixed-up row or board shows in a
        // comparison. Tick 100 of board 0 gives channel 3 the count 0x3000 + 1600 = 0x3640.
        // Channels 8 apart are equal.
        r.counts[ch] = static_cast<std::uint16_t>(0x1000 * (ch % 8) + i * 16 + device);
    }
    return r;
}

// A recording of ticks ticks of the boards, meta lines first.
QByteArray Recording(acquire::Format format, int boards, int ticks) {
    // The second argument tells the writer whether rows of several boards share the file.
    acquire::RecordWriter writer(format, boards > 1);
    std::string text;
    const char* eol = writer.eol();
    if (format == acquire::Format::Json) {
        text = boards > 1
                   ? R"({"meta":{"boards":[{"device":0,"name":"A"},{"device":1,"name":"B"}]}})"
                     "\n"
                   : R"({"meta":{"device":0,"name":"A","count":100}})"
                     "\n";
    } else {
        for (int b = 0; b < boards; ++b) {
            text += "# device: " + std::to_string(b) + eol + "# name: " + (b ? "B" : "A") + eol;
        }
    }
    text += writer.header();
    // Boards alternate within each tick, so two boards and 50 ticks give 100 rows, 50 for each
    // board.
    for (int i = 0; i < ticks; ++i) {
        for (int b = 0; b < boards; ++b) {
            text += writer.line(RecordOf(i, b));
        }
    }
    return QByteArray::fromStdString(text);
}

// A finished file: written an hour ago (a file written just now is followed).
QString Write(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes,
              bool fresh = false) {
    const QString path = dir.filePath(name);
    QFile file(path);
    // An empty path reports a failure to the caller. The flush has to come before the file time is
    // set: bytes still buffered would be written on closing and make the file look new again.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.flush()) {
        return {};
    }
    if (!fresh && !file.setFileTime(QDateTime::currentDateTimeUtc().addSecs(-3600),
                                    QFileDevice::FileModificationTime)) {
        return {};
    }
    return path;
}

// False also while no recording is open. Loading goes on after openRecording() returns, so tests
// wait for this with QTRY_VERIFY, and several then call pollRecording() before they read the
// window's texts.
bool Loaded(const MonitorWindow& w) {
    return w.openedRecording() && w.openedRecording()->state().done;
}

QStringList DetailsOf(const MonitorWindow& w) {
    QStringList items;
    for (int i = 0; i < w.recordingDetails->count(); ++i) {
        items << w.recordingDetails->item(i)->text();
    }
    return items;
}

} // namespace

// Qt Test runs each private slot as a test, once for every row of the matching _data slot if there
// is one. The tests that open files declare the temporary directory before the window: destruction
// goes in reverse, so the window is gone before its file is deleted.
class RecordingWindowTest : public QObject {
    Q_OBJECT
private slots:
    // The double's state is shared by all tests. Resetting it on both sides of each test, and of
    // each data row, keeps a mask or an unused scripted reply from reaching the next one, even
    // when a check returned early.
    void init() { vdouble::reset(); }
    void cleanup() { vdouble::reset(); }

    void eachFormatOpensFromTheCommandLine_data();
    void eachFormatOpensFromTheCommandLine();
    void severalBoardsHaveAChooser();
    void badFileOpensUpToItsBadLine_data();
    void badFileOpensUpToItsBadLine();
    void startLeavesTheRecordingAndOpeningWhileAcquiringIsRefused();
    void valuesShowTheLastSnapshotInView();
    void freshFileIsFollowed();
    void recordFromTheMonitorIsFollowedAsItIsWritten();
    void droppedFileOpens();
    void openOptionNeedsAFile();
    void controlsAreNamedAndInTheTabOrder();
};

// The format travels as an int and is cast back in the test, so the enum needs no registration
// with Qt's meta types.
void RecordingWindowTest::eachFormatOpensFromTheCommandLine_data() {
    QTest::addColumn<int>("format");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("formatName");
    QTest::newRow("csv") << static_cast<int>(acquire::Format::Csv) << "run.csv"
                         << "csv";
    QTest::newRow("json") << static_cast<int>(acquire::Format::Json) << "run.json"
                          << "json";
    QTest::newRow("text") << static_cast<int>(acquire::Format::Text) << "run.txt"
                          << "text";
}

// Goes the whole way from the command line to the chart: ParseOptions() yields the path, the
// window opens it in its constructor, and closing the recording must bring back the live view.
void RecordingWindowTest::eachFormatOpensFromTheCommandLine() {
    QFETCH(int, format);
    QFETCH(QString, name);
    QFETCH(QString, formatName);
    QTemporaryDir dir;
    // 101 rows at 10 ms put the last one, row 100, at exactly 1.000 s.
    const QString path = Write(dir, name, Recording(static_cast<acquire::Format>(format), 1, 101));
    QVERIFY(!path.isEmpty());
    const auto parsed = monitor::ParseOptions({"vordaq-monitor", "--open", path}, "1");
    // An exit status is set only when the program should end instead of opening its window.
    QVERIFY(!parsed.exitStatus);
    QCOMPARE(parsed.options.open, path);
    MonitorWindow w(parsed.options);
    QTRY_VERIFY(Loaded(w));
    w.pollRecording();
    QCOMPARE(w.windowTitle(), name + QString::fromUtf8(" — VORDAQ Monitor"));
    const monitor::RecordingTrace* trace = w.recordingTrace();
    QVERIFY(trace);
    QCOMPARE(trace->size(), std::size_t{101});
    QCOMPARE(trace->counts(100), RecordOf(100, 0).counts);
    QCOMPARE(trace->seconds(100), 1.0);
    const QString status = w.status->text();
    QVERIFY2(status.startsWith("Recording " + name + " · " + formatName +
                               " · board 0 · started "
                               "2027-01-03T18:13:20.000000Z UTC · 101 snapshots over 1.000 s"),
             qPrintable(status));
    QVERIFY2(status.endsWith("No error"), qPrintable(status));
    // The middle of the status line is not covered by the two checks above. The file's time is an
    // hour back, so it must not be followed.
    QVERIFY(!status.contains("following"));
    // The window is never shown in this test, so isVisible() would be false in any case;
    // isVisibleTo() tells whether the panel would appear along with the window.
    QVERIFY(w.recordingDetails->isVisibleTo(&w));
    const QStringList details = DetailsOf(w);
    QCOMPARE(details.value(0), "format: " + formatName);
    QVERIFY2(details.contains("name: A"), qPrintable(details.join('|')));
    QVERIFY(!w.recordingBoard->isEnabled()); // one board: nothing to choose
    // The chart draws the recording, its view the whole file.
    QCOMPARE(&w.chart->shownSource(), static_cast<const monitor::TraceSource*>(trace));
    QCOMPARE(w.chart->visibleSeconds(), std::make_pair(0.0, 1.0));

    // Closing gives the chart back to the live ring, restores the plain title, and takes the panel
    // and the recording's text away.
    w.closeOpenedRecording();
    QCOMPARE(&w.chart->shownSource(), static_cast<const monitor::TraceSource*>(&w.ring()));
    QCOMPARE(w.windowTitle(), QString("VORDAQ Monitor"));
    QVERIFY(!w.recordingDetails->isVisibleTo(&w));
    QVERIFY(!w.status->text().contains("Recording " + name));
}

void RecordingWindowTest::severalBoardsHaveAChooser() {
    // All three formats are written under the name two.csv, so the format has to be recognised
    // from the content and not from the extension.
    for (const auto format : {acquire::Format::Csv, acquire::Format::Json, acquire::Format::Text}) {
        QTemporaryDir dir;
        const QString path = Write(dir, "two.csv", Recording(format, 2, 50));
        MonitorWindow w;
        QVERIFY(w.openRecording(path));
        QTRY_VERIFY(Loaded(w));
        w.pollRecording();
        QCOMPARE(w.recordingBoard->count(), 2);
        QVERIFY(w.recordingBoard->isEnabled());
        QCOMPARE(w.recordingBoard->itemText(1), QString("Board 1"));
        QCOMPARE(w.recordingTrace()->device(), 0);
        QVERIFY(w.status->text().contains(" · board 0 · "));
        // The change signal is delivered within this call, so the trace, the chart and the status
        // line can be checked at once, without waiting.
        w.recordingBoard->setCurrentIndex(1);
        QCOMPARE(w.recordingTrace()->device(), 1);
        QCOMPARE(&w.chart->shownSource(),
                 static_cast<const monitor::TraceSource*>(w.recordingTrace()));
        QCOMPARE(w.recordingTrace()->size(), std::size_t{50});
        // Board 1's counts differ from board 0's by one in each channel, which is enough to catch
        // the wrong board's rows being shown.
        QCOMPARE(w.recordingTrace()->counts(49), RecordOf(49, 1).counts);
        QVERIFY2(w.status->text().contains(" · board 1 · started 2027-01-03T18:13:20.000000Z UTC "
                                           "· 50 snapshots over 0.490 s"),
                 qPrintable(w.status->text()));
        const QStringList details = DetailsOf(w);
        QVERIFY(details.contains("name: A"));
        QVERIFY(details.contains("name: B"));
    }
}

void RecordingWindowTest::badFileOpensUpToItsBadLine_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("error");
    QTest::addColumn<int>("rows");
    // 2 meta lines, the header, then rows: line 3 + k is row k.
    QByteArray good = Recording(acquire::Format::Csv, 1, 10);
    QByteArray badCount;
    {
        // Line 8 (row 4) with 70000 for count_0.
        QList<QByteArray> lines = good.split('\n');
        QByteArray& line = lines[7];
        // at is the second comma and next the third. Only the text between them, the third field,
        // is replaced, so the row keeps its number of fields and fails on the value alone.
        const auto at = line.indexOf(',', line.indexOf(',') + 1);
        const auto next = line.indexOf(',', at + 1);
        line.replace(at + 1, next - at - 1, "70000");
        badCount = lines.join('\n');
    }
    QTest::newRow("count out of range")
        << badCount << "run.csv:8: count_0 out of range 0..65535 (opened up to line 7)" << 4;
    QTest::newRow("torn last line") << good.left(good.size() - 20)
                                    << "run.csv:13: incomplete last line (no line end) (opened "
                                       "up to line 12)"
                                    << 9;
    QTest::newRow("influx") << QByteArray("vordaq,device=0 count_0=1i 1\n")
                            << "run.csv:1: line protocol (--format influx) is not a recording to "
                               "open (opened up to line 0)"
                            << 0;
}

// The file is dated an hour back and so counts as finished, which makes a torn last line an error.
// In freshFileIsFollowed() a partial row of a new file is not one.
void RecordingWindowTest::badFileOpensUpToItsBadLine() {
    QFETCH(QByteArray, bytes);
    QFETCH(QString, error);
    QFETCH(int, rows);
    QTemporaryDir dir;
    const QString path = Write(dir, "run.csv", bytes);
    MonitorWindow w;
    QVERIFY(w.openRecording(path));
    QTRY_VERIFY(Loaded(w));
    w.pollRecording();
    QVERIFY2(w.status->text().contains("Error: " + error), qPrintable(w.status->text()));
    const monitor::RecordingTrace* trace = w.recordingTrace();
    // There may be no trace at all when the very first line is refused; that counts as 0 rows.
    QCOMPARE(trace ? static_cast<int>(trace->size()) : 0, rows);
}

// A recording and a live run exclude each other: starting closes the recording, and opening is
// possible again only after stopping.
void RecordingWindowTest::startLeavesTheRecordingAndOpeningWhileAcquiringIsRefused() {
    vdouble::setMask(1u);
    vdouble::setDevice(0, {0, 0x8040, "Bench board"});
    QTemporaryDir dir;
    const QString path = Write(dir, "run.json", Recording(acquire::Format::Json, 1, 5));
    MonitorWindow w;
    QVERIFY(w.openRecording(path));
    QTRY_VERIFY(Loaded(w));
    QVERIFY(w.startAcquisition());
    QVERIFY(!w.openedRecording());
    QCOMPARE(&w.chart->shownSource(), static_cast<const monitor::TraceSource*>(&w.ring()));
    QCOMPARE(w.windowTitle(), QString("VORDAQ Monitor"));
    QVERIFY(!w.openRecordingButton->isEnabled());
    // The disabled button is not enough, since openRecording() can be called without it: the call
    // itself must refuse, leave nothing opened and say why.
    QVERIFY(!w.openRecording(path));
    QVERIFY(!w.openedRecording());
    QCOMPARE(w.lastError(), "cannot open " + path + " while acquiring: Stop first");
    w.stopAcquisition();
    QVERIFY(w.openRecordingButton->isEnabled());
    QVERIFY(w.openRecording(path));
    // A successful opening also clears the refusal's message.
    QVERIFY(w.lastError().isEmpty());
}

// Count and Volts of an opened recording are its last snapshot in view, not
// those of a live run from before the file was opened.
void RecordingWindowTest::valuesShowTheLastSnapshotInView() {
    vdouble::setMask(1u);
    vdouble::setDevice(0, {0, 0x8040, "Bench board"});
    QTemporaryDir dir;
    const QString path = Write(dir, "run.csv", Recording(acquire::Format::Csv, 1, 101));
    // A live run of one snapshot of 0x8000 on every channel, ended by the
    // board's failure.
    std::vector<std::uint8_t> reply(32);
    // Each count takes two bytes, low byte first. Setting the odd ones to 0x80 makes all 16 counts
    // of the 32 bytes 0x8000.
    for (std::size_t i = 1; i < reply.size(); i += 2) {
        reply[i] = 0x80;
    }
    // Replies are used in the order scripted: one good read, then a timeout that ends the run
    // without a call to stopAcquisition(). Both must be in place before the start.
    vdouble::script(vdouble::Fn::GenericVendorRead, {0, reply});
    vdouble::script(vdouble::Fn::GenericVendorRead, {VORDAQ_ERR_TIMEOUT});
    MonitorWindow w;
    QVERIFY(w.startAcquisition());
    QTRY_VERIFY(!w.acquiring());
    QCOMPARE(w.ring().size(), std::size_t{1});
    // Row 3 is channel 3; column 1 holds the count and column 2 the volts. The live 0x8000 is kept
    // to show below that the recording's 0x3640 has replaced it.
    const QString live = w.values->item(3, 1)->text();
    QVERIFY(!live.isEmpty());
    QVERIFY(w.openRecording(path));
    QTRY_VERIFY(Loaded(w));
    const auto countText = [](int i, std::size_t ch) {
        return QString::fromStdString(board::CountHex(RecordOf(i, 0).counts[ch]));
    };
    // The whole file in view: its last row, the one of 1.00 s.
    QTRY_COMPARE(w.values->item(3, 1)->text(), countText(100, 3));
    QVERIFY(w.values->item(3, 1)->text() != live);
    QVERIFY(w.values->item(3, 2)->text().endsWith(" V"));
    // Zoomed in on 0.2 to 0.455 s: the row of 0.45 s.
    monitor::ChartView view = w.chart->view();
    // The view ends between row 45 at 0.45 s and row 46 at 0.46 s, so rounding at the edge cannot
    // change the outcome. Channel 3 of row 45 is 0x3000 + 720 = 0x32D0.
    view.from = 0.2;
    view.span = 0.255;
    w.chart->setView(view);
    QTRY_COMPARE(w.values->item(3, 1)->text(), countText(45, 3));
    // A span with no row in it: nothing.
    view.from = 5;
    view.span = 1;
    w.chart->setView(view);
    // The recording ends at 1 s, so a view of 5 to 6 s must empty the cell, not keep the value
    // shown before.
    QTRY_VERIFY(w.values->item(3, 1)->text().isEmpty());
}

// Follows a file through its life: a partial last row, the rest being appended, and then another
// file taking its place.
void RecordingWindowTest::freshFileIsFollowed() {
    QTemporaryDir dir;
    const QByteArray whole = Recording(acquire::Format::Csv, 1, 20);
    // Ten rows and a part of the next, as a writer may leave it.
    const auto cut = whole.indexOf('\n', whole.indexOf("\n2027") + 1) + 1;
    QByteArray first = whole.left(cut);
    // first already holds the meta lines, the header and one row. Each pass extends it through the
    // next line end, which makes ten rows.
    for (int i = 0; i < 9; ++i) {
        first = whole.left(whole.indexOf('\n', first.size()) + 1);
    }
    // The 30 further bytes are the start of the eleventh row. Passing true leaves the modification
    // time at now, so that the file is followed.
    const QString path = Write(dir, "live.csv", first + whole.mid(first.size(), 30), true);
    MonitorWindow w;
    QVERIFY(w.openRecording(path));
    QTRY_VERIFY(w.status->text().contains(" · following · "));
    // The partial row is neither counted nor reported as an error.
    QVERIFY2(w.status->text().contains("10 snapshots"), qPrintable(w.status->text()));
    QVERIFY(w.status->text().endsWith("No error"));
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::Append));
        // Continues right after the 30 bytes already written, so the partial row is completed and
        // not repeated. Leaving the block closes the file, which puts the bytes on disk before the
        // wait.
        file.write(whole.mid(first.size() + 30));
    }
    QTRY_COMPARE(w.recordingTrace()->size(), std::size_t{20});
    QVERIFY(w.status->text().contains("following"));
    // Replaced by another file: said, and no longer followed.
    QVERIFY(QFile::remove(path));
    // The new file holds the very same bytes as the old one had by now, so the content alone would
    // not give the replacement away.
    QVERIFY(!Write(dir, "live.csv", whole, true).isEmpty());
    QTRY_VERIFY(w.status->text().contains("live.csv was replaced or removed: no longer followed"));
    QVERIFY(!w.status->text().contains(" · following"));
}

// Checks the monitor's own Recorder against its own reader: the window opens the file while the
// recorder still has it open, then picks up what is appended later.
void RecordingWindowTest::recordFromTheMonitorIsFollowedAsItIsWritten() {
    using namespace std::chrono;
    std::vector<monitor::Snapshot> snapshots(300);
    for (std::size_t i = 0; i < snapshots.size(); ++i) {
        // The steady and the wall clock advance together by 5 ms, so the first 100 snapshots span
        // 99 × 5 ms = 0.495 s.
        snapshots[i].tick = steady_clock::time_point(seconds(50)) + milliseconds(5 * i);
        snapshots[i].time = system_clock::time_point(seconds(1'799'000'000)) + milliseconds(5 * i);
        // From i = 256 on, i * 16 carries into the channel's digit, but the largest count, 0x7000
        // + 299 * 16 = 0x82B0, still fits 16 bits.
        snapshots[i].counts = RecordOf(static_cast<int>(i), 0).counts;
    }
    QTemporaryDir dir;
    const QString path = dir.filePath("rec.csv");
    monitor::Recorder recorder;
    QString error;
    QVERIFY(recorder.open(path, error));
    QVERIFY(recorder.append(std::span(snapshots).first(100), error));
    MonitorWindow w;
    QVERIFY(w.openRecording(path));
    QTRY_VERIFY(w.status->text().contains("100 snapshots over 0.495 s · following"));
    QVERIFY(recorder.append(std::span(snapshots).subspan(100), error));
    // The recorder is closed before the wait, so the window must still pick up rows that were
    // written just before the writer finished.
    QVERIFY(recorder.close(&error));
    QTRY_COMPARE(w.recordingTrace()->size(), snapshots.size());
    // Steps of 37 sample rows 0 to 296, on both sides of row 100 where the second append begins.
    for (std::size_t i = 0; i < snapshots.size(); i += 37) {
        QCOMPARE(w.recordingTrace()->counts(i), snapshots[i].counts);
        QCOMPARE(w.recordingTrace()->seconds(i), 0.005 * static_cast<double>(i));
    }
    QVERIFY(w.status->text().endsWith("No error"));
}

void RecordingWindowTest::droppedFileOpens() {
    QTemporaryDir dir;
    const QString path = Write(dir, "dropped.txt", Recording(acquire::Format::Text, 1, 3));
    MonitorWindow w;
    // The events only point to their mime data, so it lives on the stack here for as long as they
    // do.
    QMimeData remote;
    remote.setUrls({QUrl("https://example.org/run.csv")});
    QDragEnterEvent refused(QPoint(10, 10), Qt::CopyAction, &remote, Qt::LeftButton,
                            Qt::NoModifier);
    // sendEvent() delivers before it returns, so the event's accepted state can be read straight
    // away.
    QApplication::sendEvent(&w, &refused);
    QVERIFY(!refused.isAccepted());
    QMimeData local;
    local.setUrls({QUrl::fromLocalFile(path)});
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &local, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&w, &enter);
    QVERIFY(enter.isAccepted());
    // Sent after an accepted enter, in the order of a real drag. The recording is open as soon as
    // the drop has been handled, while its rows may still be loading.
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &local, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&w, &drop);
    QVERIFY(w.openedRecording());
    QTRY_VERIFY(Loaded(w));
    QCOMPARE(w.windowTitle(), QString::fromUtf8("dropped.txt — VORDAQ Monitor"));
}

void RecordingWindowTest::openOptionNeedsAFile() {
    // The option without a value, with an empty one, and together with --start, which it excludes.
    // All three must end as usage errors that mention the option.
    for (const QStringList& arguments :
         {QStringList{"vordaq-monitor", "--open"}, QStringList{"vordaq-monitor", "--open", ""},
          QStringList{"vordaq-monitor", "--open", "run.csv", "--start"}}) {
        const auto parsed = monitor::ParseOptions(arguments, "1");
        QCOMPARE(parsed.exitStatus, std::optional<int>(monitor::ExitUsage));
        QVERIFY2(parsed.err.contains("open"), qPrintable(parsed.err));
    }
    const auto help = monitor::ParseOptions({"vordaq-monitor", "--help"}, "1");
    QVERIFY(help.out.contains("--open <FILE>"));
}

void RecordingWindowTest::controlsAreNamedAndInTheTabOrder() {
    vdouble::setMask(1u); // a board, so that Start takes the focus
    vdouble::setDevice(0, {0, 0x8040, "Bench board"});
    QTemporaryDir dir;
    // Two boards, because the chooser is disabled for one and Tab would pass over a disabled
    // control.
    const QString path = Write(dir, "run.csv", Recording(acquire::Format::Csv, 2, 5));
    MonitorWindow w;
    QVERIFY(w.openRecording(path));
    QTRY_VERIFY(Loaded(w));
    w.pollRecording();
    QCOMPARE(w.openRecordingButton->objectName(), QString("OpenRecordingButton"));
    QCOMPARE(w.openRecordingButton->accessibleName(), QString("Open recording"));
    QCOMPARE(w.recordingBoard->objectName(), QString("RecordingBoardCombo"));
    // A combo box is named by its label on Linux (its own name is its text).
    QAccessibleInterface* combo = QAccessible::queryAccessibleInterface(w.recordingBoard);
    QVERIFY(combo);
    const auto labels = combo->relations(QAccessible::Label);
    QVERIFY(!labels.isEmpty());
    // Each relation is a pair of the related object and the kind of relation; first is the label
    // itself.
    QCOMPARE(labels.front().first->text(QAccessible::Name), QString("Recording board"));
    QCOMPARE(w.recordingDetails->objectName(), QString("RecordingDetails"));
    QCOMPARE(w.recordingDetails->accessibleName(), QString("Recording details"));
    QCOMPARE(w.openRecordingAction->shortcut(), QKeySequence(QKeySequence::Open));
    QVERIFY(w.fileMenu->actions().contains(w.openRecordingAction));
    // Tab from the last of the top row, and from the last channel.
    w.show();
    w.activateWindow();
    // Keyboard focus is only given in an active window, so without this wait focusWidget() could
    // be null.
    QVERIFY(QTest::qWaitForWindowActive(&w));
    // Puts the focus on a widget, presses Tab there and returns the widget that has the focus
    // afterwards.
    const auto tabFrom = [](QWidget* from) {
        from->setFocus();
        QTest::keyClick(from, Qt::Key_Tab);
        return QApplication::focusWidget();
    };
    QCOMPARE(tabFrom(w.allowIncompatible), w.openRecordingButton);
    QCOMPARE(tabFrom(w.openRecordingButton), w.recordingBoard);
    QCOMPARE(tabFrom(w.recordingBoard), w.startStop);
    // The details panel is visible only while a recording is open, so this step depends on the
    // file opened above.
    QCOMPARE(tabFrom(w.channels.back()), w.recordingDetails);
    QCOMPARE(tabFrom(w.recordingDetails), w.values);
    QVERIFY(w.acceptDrops());
}

// Creates the QApplication that the windows need and runs the slots. The moc file is included
// below because the Q_OBJECT class is declared in this source file and not in a header.
QTEST_MAIN(RecordingWindowTest)
#include "recording_window_test.moc"
