// vordaq-monitor --open FILE --export IMAGE as a script runs it: the built
// program on recordings written here in the client's formats, with no
// platform named and no display, with the X platform named and no display,
// and (run under xvfb-run) with a display. The pictures are read back: in
// sampled pixel columns each channel's colour is at the rows of the volts
// the recording gives it there.
#include "board_text.h"
#include "chart_render.h"
#include "record.h"

#include <QFile>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QImage>
#include <QProcess>
#include <QSvgRenderer>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <string>

namespace {

// A step on channel 0: -2.5 V for the first 5 s, +2.5 V after; channel 1
// at +1 V plus the board's index; every other channel at -4 V. 10 s at
// 100 Hz.
constexpr int Ticks = 1000;

// Maps -5 V to 0 and 10 V of span to 65536 steps, so -2.5 V gives 16384, +2.5 V gives 49152 and -4
// V rounds to 6554. The input must stay below +5 V: exactly +5.0 gives 65536, which wraps to 0 in
// 16 bits.
std::uint16_t CountOf(double volts) {
    return static_cast<std::uint16_t>(std::lround((volts + 5.0) / 10.0 * 65536.0));
}

acquire::Record RecordOf(int i, int device) {
    acquire::Record r;
    r.device = device;
    // The wall clock and the elapsed time advance by the same 10 ms per tick, so tick 500, where
    // channel 0 steps, is 5 s into the recording.
    r.time = std::chrono::system_clock::time_point(std::chrono::seconds(1'799'000'000)) +
             std::chrono::milliseconds(10 * i);
    r.elapsed = std::chrono::milliseconds(10 * i);
    // The fill comes first because it sets every channel; the two lines after it overwrite
    // channels 0 and 1.
    r.counts.fill(CountOf(-4.0));
    r.counts[0] = CountOf(i < Ticks / 2 ? -2.5 : 2.5);
    r.counts[1] = CountOf(1.0 + device);
    return r;
}

// One header, then the boards' records interleaved tick by tick: with two boards the order is tick
// 0 board 0, tick 0 board 1, tick 1 board 0, giving 2000 records in all.
QByteArray Recording(acquire::Format format, int boards) {
    acquire::RecordWriter writer(format, boards > 1);
    std::string text = writer.header();
    for (int i = 0; i < Ticks; ++i) {
        for (int b = 0; b < boards; ++b) {
            text.append(writer.line(RecordOf(i, b)));
        }
    }
    return QByteArray::fromStdString(text);
}

// A failed check here returns only from this helper, though the running test is still marked as
// failed. The file is closed on return, so the program started next reads all the bytes.
void Write(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), bytes.size());
}

struct Run {
    // Stays -1, with err empty, when the program does not start, crashes or runs past the time
    // limit, so it matches neither of the exit codes 0 and 1 that the tests expect.
    int status = -1;
    QByteArray err;
};

// The environment a script on a machine with no desktop has: no platform
// and no display, unless the row names them.
Run Export(const QStringList& arguments, const QString& platform, bool display) {
    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    // Removed even when a display is wanted, so that "display" means the X server alone.
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    if (!display) {
        env.remove(QStringLiteral("DISPLAY"));
    }
    if (!platform.isEmpty()) {
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), platform);
    }
    // A private runtime directory that exists while the program runs. Qt prints a warning when
    // XDG_RUNTIME_DIR is unset, and a test below requires an empty error output.
    const QTemporaryDir runtime;
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
    program.setProcessEnvironment(env);
    program.start(QStringLiteral(VORDAQ_MONITOR_PROGRAM), arguments);
    Run run;
    if (!program.waitForFinished(60000) || program.exitStatus() != QProcess::NormalExit) {
        return run;
    }
    run.status = program.exitCode();
    run.err = program.readAllStandardError();
    return run;
}

// The rows of column x of image whose pixel has channel ch's colour.
QList<int> RowsOf(const QImage& image, int x, int ch) {
    QList<int> rows;
    const QRgb colour = monitor::ChannelColour(ch).rgb();
    for (int y = 0; y < image.height(); ++y) {
        // Only exact matches count, so pixels blended at a line's edge are left out. Rows are
        // collected from the top down, so the first entry is the highest point of the trace.
        if (image.pixel(x, y) == colour) {
            rows << y;
        }
    }
    return rows;
}

} // namespace

// Each test makes its own temporary directory and starts the program afresh, so no test depends on
// another's files or on their order.
class ExportTest : public QObject {
    Q_OBJECT
private slots:
    void tracesAreWhereTheValuesSay_data();
    void tracesAreWhereTheValuesSay();
    void svgHasTheChannelsAsked();
    void boardOfAFileOfSeveral();
    void badFiles();
};

void ExportTest::tracesAreWhereTheValuesSay_data() {
    QTest::addColumn<int>("format");
    QTest::addColumn<QString>("platform");
    QTest::addColumn<bool>("display");
    // Looks at the test's own environment: without a display there the third row is left out
    // rather than failing.
    const bool haveDisplay = qEnvironmentVariableIsSet("DISPLAY");
    for (const auto& [name, format] :
         {std::pair{"csv", acquire::Format::Csv}, std::pair{"json", acquire::Format::Json},
          std::pair{"text", acquire::Format::Text}}) {
        // The format travels as an int, which needs no metatype registration, and is cast back in
        // the test.
        QTest::addRow("%s, no platform, no display", name)
            << static_cast<int>(format) << QString() << false;
        QTest::addRow("%s, xcb named, no display", name)
            << static_cast<int>(format) << QStringLiteral("xcb") << false;
        if (haveDisplay) {
            QTest::addRow("%s, xcb on a display", name)
                << static_cast<int>(format) << QStringLiteral("xcb") << true;
        }
    }
}

void ExportTest::tracesAreWhereTheValuesSay() {
    QFETCH(int, format);
    QFETCH(QString, platform);
    QFETCH(bool, display);
    QTemporaryDir dir;
    const QString file = dir.filePath("run.rec");
    Write(file, Recording(static_cast<acquire::Format>(format), 1));
    const QString picture = dir.filePath("run.png");
    const Run run =
        Export({"--open", file, "--export", picture, "--channels", "0,1", "--size", "900x500"},
               platform, display);
    QVERIFY2(run.status == 0, run.err.constData());
    // A successful export must also be silent, including when xcb is named and there is no
    // display.
    QVERIFY2(run.err.isEmpty(), run.err.constData());
    const QImage image(picture);
    QCOMPARE(image.size(), QSize(900, 500));
    // The expected plot comes from the renderer's own layout function, fed with the font height in
    // this process. The rows checked below rely on the program laying out its text with the same
    // height.
    const QRect plot =
        monitor::PlotArea(image.rect(), true, QFontMetrics(QGuiApplication::font()).height());
    // The view is the recording's whole time and +-5 V.
    const auto rowOf = [&](double volts) {
        // +5 V is the top row and -5 V the bottom one. In a plot 401 rows high, +2.5 V is 100 rows
        // down, +1 V 160 and -2.5 V 300.
        return plot.top() + (5.0 - volts) / 10.0 * (plot.height() - 1);
    };
    const auto near = [&](const QList<int>& rows, double volts) {
        for (const int y : rows) {
            if (std::abs(y - rowOf(volts)) <= 2.0) {
                return true;
            }
        }
        return false;
    };
    // Column i of twenty stands at i/2 seconds, so 1 to 9 fall before the step at 5 s and 11 to 19
    // after it.
    for (int i = 1; i < 20; ++i) {
        if (i == 10) {
            continue; // the step's own column
        }
        const int x = plot.left() + plot.width() * i / 20;
        const double step = i < 10 ? -2.5 : 2.5;
        const QList<int> zero = RowsOf(image, x, 0);
        QVERIFY2(near(zero, step), qPrintable(QStringLiteral("channel 0 at x %1").arg(x)));
        // The other level must be absent too, or a trace drawn at both levels would pass.
        QVERIFY(!near(zero, -step));
        QVERIFY(near(RowsOf(image, x, 1), 1.0));
        // A channel not asked for is not drawn.
        QVERIFY(RowsOf(image, x, 2).isEmpty());
    }
}

void ExportTest::svgHasTheChannelsAsked() {
    QTemporaryDir dir;
    const QString file = dir.filePath("run.csv");
    Write(file, Recording(acquire::Format::Csv, 1));
    // The upper-case suffix checks that the picture format is chosen without regard to case.
    const QString picture = dir.filePath("part.SVG");
    const Run run = Export(
        {"--open", file, "--export", picture, "--channels", "1,5", "--from", "2", "--to", "4.5"},
        {}, false);
    QVERIFY2(run.status == 0, run.err.constData());
    QSvgRenderer renderer(picture);
    QVERIFY(renderer.isValid());
    QFile svg(picture);
    QVERIFY(svg.open(QIODevice::ReadOnly));
    // QColor::name() gives lower-case hex digits, so the text is lowered to match however the
    // colours were written.
    const QByteArray text = svg.readAll().toLower();
    for (int ch = 0; ch < 16; ++ch) {
        const QByteArray stroke = "stroke=\"" + monitor::ChannelColour(ch).name().toLatin1() + "\"";
        // Checked both ways: channels 1 and 5 must have a stroke, and the other fourteen colours
        // must not occur as one.
        QCOMPARE(text.contains(stroke), ch == 1 || ch == 5);
    }
    // The label for the --from time may take either form. The leading ">" keeps "2 s" from
    // matching inside "12 s".
    QVERIFY(text.contains("2.0 s") || text.contains(">2 s"));
}

void ExportTest::boardOfAFileOfSeveral() {
    QTemporaryDir dir;
    const QString file = dir.filePath("two.csv");
    Write(file, Recording(acquire::Format::Csv, 2));
    for (const int device : {0, 1}) {
        const QString picture = dir.filePath(QStringLiteral("board%1.png").arg(device));
        QStringList arguments{"--open", file, "--export", picture, "--channels", "1"};
        // Board 0 is asked for by leaving --device out, which checks the default as well.
        if (device == 1) {
            arguments << "--device"
                      << "1";
        }
        const Run run = Export(arguments, {}, false);
        QVERIFY2(run.status == 0, run.err.constData());
        const QImage image(picture);
        const QRect plot =
            monitor::PlotArea(image.rect(), true, QFontMetrics(QGuiApplication::font()).height());
        // Channel 1 is at 1 V on board 0 and 2 V on board 1, a tenth of the plot's height apart,
        // so drawing the wrong board misses the tolerance of two rows.
        const double row = plot.top() + (5.0 - (1.0 + device)) / 10.0 * (plot.height() - 1);
        const QList<int> rows = RowsOf(image, plot.center().x(), 1);
        QVERIFY(!rows.isEmpty());
        QVERIFY2(std::abs(rows.front() - row) <= 2.0, qPrintable(QString::number(rows.front())));
    }
    const Run missing =
        Export({"--open", file, "--export", dir.filePath("none.png"), "--device", "5"}, {}, false);
    QCOMPARE(missing.status, 1);
    QVERIFY2(missing.err.contains("board 5") && missing.err.contains("has boards 0, 1"),
             missing.err.constData());
    QVERIFY(!QFile::exists(dir.filePath("none.png")));
}

void ExportTest::badFiles() {
    QTemporaryDir dir;
    // A torn last line: drawn up to the line before, said with FILE:LINE.
    QByteArray torn = Recording(acquire::Format::Csv, 1);
    torn.chop(40);
    const QString tornFile = dir.filePath("torn.csv");
    Write(tornFile, torn);
    const QString tornPicture = dir.filePath("torn.png");
    const Run partly = Export({"--open", tornFile, "--export", tornPicture}, {}, false);
    // A partly readable recording still counts as success; the trouble is told only on the error
    // output.
    QCOMPARE(partly.status, 0);
    QVERIFY2(partly.err.startsWith("vordaq-monitor: torn.csv:1001:"), partly.err.constData());
    QVERIFY2(partly.err.contains("drawn up to line 1000"), partly.err.constData());
    QVERIFY(!QImage(tornPicture).isNull());
    // Nothing to draw: no picture, exit 1.
    const struct {
        const char* name;
        QByteArray bytes;
    } empty[] = {
        {"empty.csv", {}},
        {"other.csv", "a,b,c\r\n1,2,3\r\n"},
        {"header.csv",
         QByteArray::fromStdString(acquire::RecordWriter(acquire::Format::Csv, false).header())},
    };
    // No bytes at all, a table with foreign columns, and a right header with no records: each must
    // fail with a message and leave no picture behind.
    for (const auto& e : empty) {
        const QString file = dir.filePath(QString::fromLatin1(e.name));
        Write(file, e.bytes);
        const QString picture = dir.filePath(QString::fromLatin1(e.name) + ".png");
        const Run run = Export({"--open", file, "--export", picture}, {}, false);
        QCOMPARE(run.status, 1);
        QVERIFY2(run.err.startsWith("vordaq-monitor: "), run.err.constData());
        QVERIFY(!QFile::exists(picture));
    }
    // No such file, and a picture that cannot be written.
    const Run absent = Export(
        {"--open", dir.filePath("absent.csv"), "--export", dir.filePath("a.png")}, {}, false);
    QCOMPARE(absent.status, 1);
    const QString good = dir.filePath("good.csv");
    Write(good, Recording(acquire::Format::Csv, 1));
    // The recording is good here, so the failure can come only from the picture's directory, which
    // does not exist.
    const Run unwritable =
        Export({"--open", good, "--export", dir.filePath("no/such/dir.png")}, {}, false);
    QCOMPARE(unwritable.status, 1);
    QVERIFY2(unwritable.err.startsWith("vordaq-monitor: "), unwritable.err.constData());
}

// Supplies main() and the application object that QFontMetrics and QGuiApplication::font() need.
QTEST_MAIN(ExportTest)
#include "export_test.moc"
