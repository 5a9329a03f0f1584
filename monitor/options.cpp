/*
 * Turns the argument list into a ParsedOptions: either settings to run with, or an exit status and
 * the text to print, so that nothing here prints or ends the process. The work goes in stages, and
 * the order matters: syntax, stray words, help and version, then single values and the rules
 * between options. A refusal goes through one lambda that fills in status and message, so the
 * first problem found is the one reported. Numbers are read by strict helpers that give an empty
 * optional rather than a partial result.
 */
#include "options.h"

#include "plan.h"
#include "printable.h"

#include <QCommandLineOption>
#include <QCommandLineParser>

#include <charconv>
#include <cmath>
#include <string>

namespace monitor {

namespace {

// Decimal digits only, within [min, max].
std::optional<int> Number(const QString& text, int min, int max) {
    // Nine digits at most, so the value is at most 999999999 and toInt() cannot overflow a 32-bit
    // int. Leading zeros count towards the nine: 000000100 is read as 100, with one more zero it
    // is refused.
    if (text.isEmpty() || text.size() > 9) {
        return std::nullopt;
    }
    // Checked by hand because toInt() alone would also take a sign or surrounding spaces, such as
    // +5.
    for (const QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) {
            return std::nullopt;
        }
    }
    const int value = text.toInt();
    if (value < min || value > max) {
        return std::nullopt;
    }
    return value;
}

// Qt's own options are words after a single dash (-platform offscreen,
// -style Fusion, -display :1), which the monitor's parser does not know:
// only then is the command line worth giving to QApplication first. Any
// other usage error is said at once, with no display needed.
bool MayBeQtOptions(const QStringList& arguments) {
    // Starts at 1 because element 0 is the program's name.
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& a = arguments[i];
        if (a == QLatin1String("--")) {
            break;
        }
        // More than two characters are asked for, so -h and a lone - do not count, while -platform
        // does. A second dash marks one of the monitor's own long options, such as --rate.
        if (a.size() > 2 && a.startsWith(QLatin1Char('-')) && a[1] != QLatin1Char('-')) {
            return true;
        }
    }
    return false;
}

// Seconds as decimal digits with an optional sign and fraction: -0.5, 12,
// 3.25 (no exponent, no inf or nan).
std::optional<double> Seconds(const QString& text) {
    // The characters are checked first and converted after, because from_chars by itself would
    // also read exponents, inf and nan. It ignores the locale, so the decimal separator is a point
    // everywhere.
    const std::string s = text.toStdString();
    // Skips one leading minus; a plus, or a second minus, then fails in the loop as neither digit
    // nor point.
    std::size_t i = s.size() > 0 && s[0] == '-' ? 1 : 0;
    std::size_t digits = 0;
    bool point = false;
    for (; i < s.size(); ++i) {
        if (s[i] >= '0' && s[i] <= '9') {
            ++digits;
        } else if (s[i] == '.' && !point) {
            point = true;
        } else {
            return std::nullopt;
        }
    }
    // At least one digit is needed, which refuses the empty text, "-", "." and "-."; a digit on
    // one side of the point is enough, as in .5 or 5.
    if (digits == 0 || s.size() > 32) {
        return std::nullopt;
    }
    double value = 0;
    const auto r = std::from_chars(s.data(), s.data() + s.size(), value);
    // The end pointer must be the end of the text, so that a number followed by unread characters
    // is not taken for its first part.
    if (r.ec != std::errc() || r.ptr != s.data() + s.size() || !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

} // namespace

// Goes by way of std::string, the type board::Printable works on, and back to QString for the
// messages.
QString Echo(const QString& text) {
    return QString::fromStdString(board::Printable(text.toStdString()));
}

// Help and version are answered before the values are looked at, so --help --rate 0 shows the
// help. An unknown option comes earlier still, and is an error even beside --help.
ParsedOptions ParseOptions(const QStringList& arguments, const QString& version) {
    ParsedOptions parsed;
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Live monitor for the 16-channel VORDAQ A/D board: the 16 inputs as traces over time,\n"
        "the latest values, and recording to a CSV file in the format of `vordaq read`.\n"
        "Qt's own options (-platform, -display, -style, ...) are taken as well.\n"
        "SIGINT, SIGTERM and SIGHUP close the recording after its last whole line and end\n"
        "the program with exit status 128 + the signal (130, 143, 129)."));
    // None of the options gives the parser a default value. The defaults are the member
    // initialisers of Options, and an option that is not given leaves its member alone; the texts
    // name the same constants, so the help follows a changed limit.
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Show this help and exit."));
    const QCommandLineOption versionOption(QStringLiteral("version"),
                                           QStringLiteral("Show the version and exit."));
    const QCommandLineOption device(
        QStringLiteral("device"),
        QStringLiteral("The board to choose at start, by its index (%1 to %2).")
            .arg(DeviceMin)
            .arg(DeviceMax),
        QStringLiteral("INDEX"));
    const QCommandLineOption rate(QStringLiteral("rate"),
                                  QStringLiteral("Snapshots per second (%1 to %2; default %3).")
                                      .arg(RateMin)
                                      .arg(RateMax)
                                      .arg(RateDefault),
                                  QStringLiteral("HZ"));
    const QCommandLineOption window(
        QStringLiteral("window"),
        QStringLiteral("Seconds of traces shown (%1 to %2; default %3).")
            .arg(WindowMin)
            .arg(WindowMax)
            .arg(WindowDefault),
        QStringLiteral("SECONDS"));
    const QCommandLineOption record(
        QStringLiteral("record"),
        QStringLiteral("Record every snapshot to FILE (CSV, as `vordaq read --format csv`) "
                       "until Stop."),
        QStringLiteral("FILE"));
    const QCommandLineOption open(
        QStringLiteral("open"),
        QStringLiteral(
            "Open the recording FILE at start (csv, json or text, as `vordaq read -o` "
            "or Record… write it); one written in the last 5 seconds is followed while it grows. "
            "Not with --start."),
        QStringLiteral("FILE"));
    const QCommandLineOption start(QStringLiteral("start"),
                                   QStringLiteral("Begin acquiring at once."));
    const QCommandLineOption trigger(
        QStringLiteral("trigger"),
        QStringLiteral("Trigger on a level, CHANNEL:EDGE:VOLTS[:HYSTERESIS]: channel 0 to 15, "
                       "edge rising, falling or either, the level in volts (-5 to 5), a "
                       "hysteresis in volts (0 to 10, default 0), as in 0:rising:1.5. The "
                       "trigger mode is normal unless --trigger-mode says otherwise."),
        QStringLiteral("TRIGGER"));
    const QCommandLineOption triggerMode(
        QStringLiteral("trigger-mode"),
        QStringLiteral("off (the strip chart), normal (the chart shows the last capture and "
                       "the trigger re-arms) or single (one capture, then the acquisition "
                       "stops)."),
        QStringLiteral("MODE"));
    const QCommandLineOption preTrigger(
        QStringLiteral("pre-trigger"),
        QStringLiteral("The portion of the time window before the trigger, in percent (%1 to %2; "
                       "default %3).")
            .arg(PreTriggerMin)
            .arg(PreTriggerMax)
            .arg(PreTriggerDefault),
        QStringLiteral("PERCENT"));
    const QCommandLineOption exportImage(
        QStringLiteral("export"),
        QStringLiteral("Draw the chart of the recording --open names (axes, legend, traces) "
                       "to IMAGE, PNG or SVG by its extension, and exit; no display is "
                       "needed. With a file of several boards --device chooses the board "
                       "(default: the first)."),
        QStringLiteral("IMAGE"));
    const QCommandLineOption exportChannels(
        QStringLiteral("channels"),
        QStringLiteral("With --export: the channels drawn, as 0-3,8 (default: all)."),
        QStringLiteral("LIST"));
    const QCommandLineOption exportFrom(
        QStringLiteral("from"),
        QStringLiteral("With --export: the time axis from SECONDS of the recording's "
                       "elapsed_s (default: its first snapshot)."),
        QStringLiteral("SECONDS"));
    const QCommandLineOption exportTo(
        QStringLiteral("to"),
        QStringLiteral("With --export: the time axis to SECONDS (default: the last "
                       "snapshot)."),
        QStringLiteral("SECONDS"));
    const QCommandLineOption exportSize(
        QStringLiteral("size"),
        QStringLiteral("With --export: the picture's size in pixels, WxH, %1 to %2 each "
                       "(default %3x%4).")
            .arg(ExportSizeMin)
            .arg(ExportSizeMax)
            .arg(ExportSizeDefault.width())
            .arg(ExportSizeDefault.height()),
        QStringLiteral("WxH"));
    // An option built above but left out of this list would be refused as unknown and would be
    // missing from the help.
    parser.addOptions({help, versionOption, device, rate, window, record, start, trigger,
                       triggerMode, preTrigger, open, exportImage, exportChannels, exportFrom,
                       exportTo, exportSize});

    const QString name = QStringLiteral("vordaq-monitor");
    // Writes into parsed by reference and returns a copy of it. A caller may therefore return the
    // result directly, or drop it and return parsed later, as numberOption does.
    const auto usage = [&](const QString& message) {
        parsed.exitStatus = ExitUsage;
        parsed.err = name + QStringLiteral(": ") + message + QStringLiteral("\nTry '") + name +
                     QStringLiteral(" --help' for more information.\n");
        return parsed;
    };
    // parse() only reports failure, where process() would print the message and end the program
    // itself. That leaves the caller free to try again after QApplication has taken its own
    // options.
    if (!parser.parse(arguments)) {
        parsed.unknown = MayBeQtOptions(arguments);
        return usage(Echo(parser.errorText()));
    }
    // The monitor takes no bare words. A word after an option without a value ends up here too:
    // --start now gives "unexpected argument: now".
    if (!parser.positionalArguments().isEmpty()) {
        parsed.unknown = MayBeQtOptions(arguments);
        return usage(QStringLiteral("unexpected argument: ") +
                     Echo(parser.positionalArguments().first()));
    }
    if (parser.isSet(help)) {
        parsed.exitStatus = 0;
        // The usage line names the program as its man page does, whether or
        // not an application (whose first argument is the program's path)
        // exists yet.
        parsed.out = parser.helpText();
        // Replaces the characters before the first newline and keeps the newline, so the
        // description and the option list below stay as Qt laid them out.
        parsed.out.replace(0, parsed.out.indexOf(QLatin1Char('\n')),
                           QStringLiteral("Usage: ") + name + QStringLiteral(" [options]"));
        return parsed;
    }
    if (parser.isSet(versionOption)) {
        parsed.exitStatus = 0;
        parsed.out = name + QLatin1Char(' ') + version + QLatin1Char('\n');
        return parsed;
    }
    // Gives true when the option is absent, leaving the target as it was, and false once a usage
    // error has been stored in parsed. The target is written only after the check, so a refused
    // value never reaches it. An option given twice counts with its last value: --rate 10 --rate
    // 200 gives 200.
    const auto numberOption = [&](const QCommandLineOption& option, int min, int max,
                                  int& to) -> bool {
        if (!parser.isSet(option)) {
            return true;
        }
        const QString text = parser.value(option);
        const auto value = Number(text, min, max);
        if (!value) {
            // The returned copy is dropped on purpose: the error is already in parsed, which the
            // caller returns. For --rate 0 the text reads: --rate: '0' is not a whole number from
            // 1 to 10000.
            usage(QStringLiteral("--%1: '%2' is not a whole number from %3 to %4")
                      .arg(option.names().constLast(), Echo(text))
                      .arg(min)
                      .arg(max));
            return false;
        }
        to = *value;
        return true;
    };
    // Minus one stands for "not given", as 0 is a valid index. The optional in Options stays empty
    // in that case, which tells no choice apart from board 0.
    int deviceIndex = -1;
    // The || stops at the first failure, so a later option cannot overwrite the message of an
    // earlier one.
    if (!numberOption(device, DeviceMin, DeviceMax, deviceIndex) ||
        !numberOption(rate, RateMin, RateMax, parsed.options.rateHz) ||
        !numberOption(window, WindowMin, WindowMax, parsed.options.windowSeconds) ||
        !numberOption(preTrigger, PreTriggerMin, PreTriggerMax, parsed.options.preTriggerPercent)) {
        return parsed;
    }
    if (deviceIndex >= 0) {
        parsed.options.device = deviceIndex;
    }
    if (parser.isSet(record)) {
        parsed.options.record = parser.value(record);
        // An empty name is refused here and for --open and --export, so that an empty string in
        // Options can only mean that the option was not given. The checks further down rely on
        // this.
        if (parsed.options.record.isEmpty()) {
            return usage(QStringLiteral("--record: the file name is empty"));
        }
    }
    if (parser.isSet(open)) {
        parsed.options.open = parser.value(open);
        if (parsed.options.open.isEmpty()) {
            return usage(QStringLiteral("--open: the file name is empty"));
        }
    }
    if (parser.isSet(trigger)) {
        const QString text = parser.value(trigger);
        std::string why;
        // On failure the reason comes back in why and is put after the quoted text.
        const auto t = acquire::ParseTrigger(text.toStdString(), why);
        if (!t) {
            return usage(
                QStringLiteral("--trigger: '%1': %2").arg(Echo(text), QString::fromStdString(why)));
        }
        parsed.options.trigger = *t;
        // Naming a trigger switches the mode from Off to Normal. This block has to stay before the
        // one for --trigger-mode, which may overrule it: --trigger 0:rising:1.5 --trigger-mode
        // single ends as Single, in whichever order the two were typed.
        parsed.options.triggerMode = TriggerMode::Normal;
    }
    if (parser.isSet(triggerMode)) {
        const QString text = parser.value(triggerMode);
        // The words are compared exactly, case included, so Single is refused.
        if (text == QLatin1String("off")) {
            parsed.options.triggerMode = TriggerMode::Off;
        } else if (text == QLatin1String("normal")) {
            parsed.options.triggerMode = TriggerMode::Normal;
        } else if (text == QLatin1String("single")) {
            parsed.options.triggerMode = TriggerMode::Single;
        } else {
            return usage(QStringLiteral("--trigger-mode: '%1' is not off, normal or single")
                             .arg(Echo(text)));
        }
    }
    parsed.options.start = parser.isSet(start);
    // An opened recording is shown while stopped; Start leaves it.
    if (parsed.options.start && !parsed.options.open.isEmpty()) {
        return usage(QStringLiteral("--open and --start exclude each other"));
    }

    if (parser.isSet(exportImage)) {
        parsed.options.exportPath = parser.value(exportImage);
        if (parsed.options.exportPath.isEmpty()) {
            return usage(QStringLiteral("--export: the file name is empty"));
        }
        // The text after the last point, in lower case: chart.PNG gives png. Without a point
        // section() returns the whole path, so a file named just png would pass the suffix test;
        // the separate test for a point refuses it.
        const QString suffix = parsed.options.exportPath.section(QLatin1Char('.'), -1).toLower();
        if (!parsed.options.exportPath.contains(QLatin1Char('.')) ||
            (suffix != QLatin1String("png") && suffix != QLatin1String("svg"))) {
            return usage(QStringLiteral("--export: '%1' does not end in .png or .svg")
                             .arg(Echo(parsed.options.exportPath)));
        }
        // Relies on --open having been read above.
        if (parsed.options.open.isEmpty()) {
            return usage(QStringLiteral("--export needs --open FILE: the recording to draw"));
        }
        if (parsed.options.start || !parsed.options.record.isEmpty()) {
            return usage(QStringLiteral("--export draws a recording: it takes neither "
                                        "--start nor --record"));
        }
    } else {
        // Refuses the picture's options when there is no picture. From here on, one of the four
        // being set implies that --export was given, so the blocks below need not ask again.
        for (const QCommandLineOption* o : {&exportChannels, &exportFrom, &exportTo, &exportSize}) {
            if (parser.isSet(*o)) {
                return usage(QStringLiteral("--%1 needs --export").arg(o->names().constLast()));
            }
        }
    }
    if (parser.isSet(exportChannels)) {
        const QString text = parser.value(exportChannels);
        const acquire::ChannelList list = acquire::ParseChannelList(text.toStdString());
        if (!list.error.empty()) {
            return usage(QStringLiteral("--channels: '%1': %2")
                             .arg(Echo(text), Echo(QString::fromStdString(list.error))));
        }
        // The default is all channels, so the set is emptied before the listed ones go in: 0-3,8
        // leaves bits 0, 1, 2, 3 and 8. A channel named twice sets the same bit again.
        // bitset::set() throws for an index outside the set, so the list must hold only numbers
        // below c2::ChannelCount.
        parsed.options.exportChannels.reset();
        for (const int ch : list.channels) {
            parsed.options.exportChannels.set(static_cast<std::size_t>(ch));
        }
    }
    // Both ends of the time axis are read alike; each pair joins an option to the member it fills.
    for (const auto& [option, to] : {std::pair{&exportFrom, &parsed.options.exportFrom},
                                     std::pair{&exportTo, &parsed.options.exportTo}}) {
        if (parser.isSet(*option)) {
            const QString text = parser.value(*option);
            *to = Seconds(text);
            if (!*to) {
                return usage(QStringLiteral("--%1: '%2' is not a number of seconds such as "
                                            "12.5")
                                 .arg(option->names().constLast(), Echo(text)));
            }
        }
    }
    // Compared only when both are given, since the recording's own first and last times are not
    // known here. Equal values are refused as well: --from 5 --to 5 would leave an axis of no
    // length.
    if (parsed.options.exportFrom && parsed.options.exportTo &&
        !(*parsed.options.exportFrom < *parsed.options.exportTo)) {
        return usage(QStringLiteral("--from must be less than --to"));
    }
    if (parser.isSet(exportSize)) {
        const QString text = parser.value(exportSize);
        const QStringList parts = text.split(QLatin1Char('x'));
        // The count of parts is tested before they are indexed. 1200x640 splits into 1200 and 640;
        // 1200 alone gives one part and 1x2x3 gives three, both refused, and x640 fails because
        // Number takes no empty text.
        const auto w =
            parts.size() == 2 ? Number(parts[0], ExportSizeMin, ExportSizeMax) : std::nullopt;
        const auto h =
            parts.size() == 2 ? Number(parts[1], ExportSizeMin, ExportSizeMax) : std::nullopt;
        if (!w || !h) {
            return usage(QStringLiteral("--size: '%1' is not WIDTHxHEIGHT, each %2 to %3 "
                                        "pixels, such as 1200x640")
                             .arg(Echo(text))
                             .arg(ExportSizeMin)
                             .arg(ExportSizeMax));
        }
        parsed.options.exportSize = QSize(*w, *h);
    }
    // exitStatus is still empty here, which tells the caller to go on and run with the options.
    return parsed;
}

} // namespace monitor
