// vordaq-monitor --open FILE --export IMAGE: the chart of a recording drawn
// to a picture with no window, for reports. The file is read whole (not
// followed), the board chosen (--device, or the file's first), and the
// picture written by the chart's own drawing.
#pragma once

#include "options.h"

#include <QString>

namespace monitor {

struct ExportOutcome {
    int status = 0; // 0: written; 1: nothing drawn (the reason in err)
    QString err;    // lines for stderr, each prefixed with the program's name
};

// Needs a QGuiApplication (offscreen will do).
ExportOutcome ExportRecording(const Options& options);

} // namespace monitor
