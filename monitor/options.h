// The monitor's command line: which board, the rate and time window, a file
// to record to, a recording to open, the trigger, and whether to start at once. The limits here are
// also the ranges of the window's spin boxes.
#pragma once

#include "c2_transfers.h"
#include "exit_status.h"
#include "trigger.h"

#include <QSize>
#include <QString>
#include <QStringList>

#include <bitset>
#include <optional>

namespace monitor {

inline constexpr int RateMin = 1;
inline constexpr int RateMax = 10'000;
inline constexpr int RateDefault = 100;
inline constexpr int WindowMin = 1;
inline constexpr int WindowMax = 600;
inline constexpr int WindowDefault = 10;
inline constexpr int DeviceMin = 0;
inline constexpr int DeviceMax = 7;
inline constexpr int PreTriggerMin = 0;
inline constexpr int PreTriggerMax = 100;
inline constexpr int PreTriggerDefault = 20;
// The picture --export draws, in pixels.
inline constexpr int ExportSizeMin = 64;
inline constexpr int ExportSizeMax = 16384;
inline constexpr QSize ExportSizeDefault{1200, 640};

// What the chart shows: the strip of the latest snapshots (Off), the last
// capture of a trigger that re-arms after each (Normal), or one capture,
// after which the acquisition stops (Single).
enum class TriggerMode { Off, Normal, Single };

// The exit status of a usage error, as the command-line client's.
inline constexpr int ExitUsage = acquire::ExitUsage;

struct Options {
    std::optional<int> device;
    int rateHz = RateDefault;
    int windowSeconds = WindowDefault;
    QString record;
    // A recording to open at start.
    QString open;
    bool start = false;
    TriggerMode triggerMode = TriggerMode::Off;
    acquire::Trigger trigger;
    // The portion of the time window before the trigger, in percent.
    int preTriggerPercent = PreTriggerDefault;

    // --export: the picture of the chart of the recording --open names,
    // drawn with no window, after which the program ends.
    QString exportPath;
    std::bitset<c2::ChannelCount> exportChannels = std::bitset<c2::ChannelCount>().set();
    std::optional<double> exportFrom;
    std::optional<double> exportTo;
    QSize exportSize = ExportSizeDefault;
};

struct ParsedOptions {
    Options options;
    // Set when the program ends here: 0 after --help or --version (text on
    // stdout), ExitUsage after a usage error (text on stderr).
    std::optional<int> exitStatus;
    QString out;
    QString err;
    // The usage error may come from one of Qt's own options (a word after a
    // single dash: -platform offscreen, -style Fusion): parse again what
    // QApplication leaves of the arguments.
    bool unknown = false;
};

// arguments as the program got them, the program's name first; or as
// QApplication leaves them, without Qt's own options.
ParsedOptions ParseOptions(const QStringList& arguments, const QString& version);

// Outside text (a file name, a value given) as the program's messages echo
// it: control bytes escaped, cut to a length (board::Printable).
QString Echo(const QString& text);

} // namespace monitor
