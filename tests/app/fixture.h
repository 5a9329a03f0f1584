// Shared set-up for the tool's tests against the scripted test double.
#pragma once

#include "DetectUnit.h"
#include "MainUnit.h"
#include "VORDAQ.h"
#include "modal_watchdog.h"
#include "vordaq_double.h"

#include <QPlainTextEdit>
#include <QStringList>

// The session state as it is at program start, and a double with no scripts.
inline void resetSession() {
    DeviceIndex = 0;
    ChannelCounts.fill(0);
    ChannelVolts.fill(0.0);
    PhaseSetting = 0;
    ConfigBlock.fill(0);
    DeviceUsable.fill(false);
    vdouble::reset();
}

// One compatible board: the start-up probe at index -3 finds it.
inline void oneCompatibleBoard(std::uint32_t productId = 0x8040) {
    vdouble::setDevice(DeviceIndexOnly, {0, productId, "Board", {}});
}

inline QStringList logLines(const TMainForm& form) {
    return form.LogMemo->toPlainText().split(QLatin1Char('\n'));
}

// The log's lines after the eleven it starts with.
inline QStringList newLogLines(const TMainForm& form) {
    return logLines(form).mid(11);
}
