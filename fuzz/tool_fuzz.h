// What the tool's two fuzzers share: one offscreen application for the whole
// run, one main window made once, and the device library's answers drawn
// from the input. The library is the scripted test double.
#pragma once

#include "fixture.h"
#include "vordaq_double.h"

#include <QApplication>

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>

namespace toolfuzz {

inline std::uint32_t result(FuzzedDataProvider& in) {
    // Mostly success, so that the handlers' success paths run too.
    return in.ConsumeBool() ? 0 : in.ConsumeIntegral<std::uint32_t>();
}

inline vdouble::Reply reply(FuzzedDataProvider& in) {
    vdouble::Reply r;
    r.result = result(in);
    r.bytes = in.ConsumeBytes<std::uint8_t>(in.ConsumeIntegralInRange<std::size_t>(0, 40));
    if (in.ConsumeBool()) {
        r.lengthOut = in.ConsumeIntegral<std::uint32_t>();
    }
    return r;
}

inline vdouble::Device device(FuzzedDataProvider& in) {
    vdouble::Device d;
    d.result = result(in);
    d.productId = in.ConsumeBool() ? 0x8040u + in.ConsumeIntegralInRange<std::uint32_t>(0, 0x106)
                                   : in.ConsumeIntegral<std::uint32_t>();
    d.name = in.ConsumeRandomLengthString(400);
    if (in.ConsumeBool()) {
        d.reportedLength = in.ConsumeIntegral<std::uint32_t>();
    }
    return d;
}

// The application and a main window bound to one compatible board, made
// once: building a window costs far more than anything an input does, so
// each input runs on this window and the module state is reset instead.
inline TMainForm& initialise(int* argc, char*** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_SCALE_FACTOR", "1");
    // Neither is ever destroyed: at exit Qt's own globals may be gone first.
    static QApplication* const application = new QApplication(*argc, *argv);
    (void)application;
    resetSession();
    oneCompatibleBoard();
    static TMainForm* const form = new TMainForm;
    return *form;
}

// No event loop runs between inputs: what Qt posted (queued signals of the
// log's scroll bars, say) is delivered now, and what it deletes later goes
// now, so one input leaves nothing to the next.
inline void settle() {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

} // namespace toolfuzz
