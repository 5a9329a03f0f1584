// The tool on whatever the device library hands back: any device mask, device
// names of any length and content with any reported length, any product IDs
// and results, and any reply bytes and reported lengths for the status,
// calibration and A/D transfers. The library is the scripted test double;
// the input drives start-up (the selection dialog included) and then a run
// of commands, each followed by a repaint of the bars.
#include "DetectUnit.h"
#include "MainUnit.h"
#include "fixture.h"
#include "vordaq_double.h"

#include <QApplication>
#include <QComboBox>
#include <QImage>
#include <QListWidget>
#include <QPainter>
#include <QPushButton>
#include <QTimer>

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>

namespace {

std::uint32_t result(FuzzedDataProvider& in) {
    // Mostly success, so that the handlers' success paths run too.
    return in.ConsumeBool() ? 0 : in.ConsumeIntegral<std::uint32_t>();
}

vdouble::Reply reply(FuzzedDataProvider& in) {
    vdouble::Reply r;
    r.result = result(in);
    r.bytes = in.ConsumeBytes<std::uint8_t>(in.ConsumeIntegralInRange<std::size_t>(0, 40));
    if (in.ConsumeBool()) {
        r.lengthOut = in.ConsumeIntegral<std::uint32_t>();
    }
    return r;
}

vdouble::Device device(FuzzedDataProvider& in) {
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

// Answers the selection dialog, if start-up shows it: picks a row and presses
// Go, rescans, or closes it; after a few tries it always closes it.
void driveDialog(FuzzedDataProvider& in, QTimer& timer, int& ticks) {
    auto* dialog = qobject_cast<TDetectForm*>(QApplication::activeModalWidget());
    if (dialog == nullptr) {
        return;
    }
    if (++ticks > 3) {
        dialog->reject();
        return;
    }
    switch (in.ConsumeIntegralInRange(0, 2)) {
    case 0:
        dialog->DeviceList->setCurrentRow(in.ConsumeIntegralInRange(-1, 8));
        dialog->GoButton->click();
        break;
    case 1:
        dialog->DetectButton->click();
        break;
    default:
        dialog->reject();
        break;
    }
    timer.start();
}

void command(FuzzedDataProvider& in, TMainForm& form) {
    using vdouble::Fn;
    switch (in.ConsumeIntegralInRange(0, 8)) {
    case 0:
        vdouble::script(Fn::GenericVendorRead, reply(in));
        form.Get8ButtonClick();
        break;
    case 1:
        vdouble::script(Fn::GenericVendorWrite, reply(in));
        vdouble::script(Fn::GenericVendorRead, reply(in));
        form.Button1Click();
        break;
    case 2:
        vdouble::script(Fn::GenericVendorRead, reply(in));
        form.GetADButtonClick();
        break;
    case 3:
        vdouble::script(Fn::GenericVendorWrite, reply(in));
        form.EnableButtonClick();
        break;
    case 4:
        vdouble::script(Fn::GenericVendorWrite, reply(in));
        form.DisableButtonClick();
        break;
    case 5: {
        vdouble::script(Fn::GenericVendorWrite, reply(in));
        QPushButton* const buttons[] = {form.ButtonFineUp, form.ButtonPhaseCoarseUp,
                                        form.ButtonCoarseDown, form.ButtonFineDown,
                                        form.ButtonPhaseReset};
        form.PhaseAdjust(buttons[in.ConsumeIntegralInRange(0, 4)]);
        break;
    }
    case 6:
        vdouble::script(Fn::ADC_SetConfig, reply(in));
        form.ConfigButtonClick();
        break;
    case 7:
        vdouble::script(Fn::GenericVendorWrite, reply(in));
        vdouble::script(Fn::ADC_SetCal, reply(in));
        form.CalEdit->setEditText(QString::fromLocal8Bit(in.ConsumeRandomLengthString(300)));
        form.CalButtonClick();
        break;
    default:
        form.SetPanelWidth(in.ConsumeIntegralInRange(-10, 1200));
        break;
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_SCALE_FACTOR", "1");
    static QApplication application(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    resetSession();
    vdouble::setMask(in.ConsumeIntegral<std::uint32_t>());
    vdouble::setDevice(DeviceIndexOnly, device(in));
    for (std::int32_t i = 0; i < 8; ++i) {
        vdouble::setDevice(i, device(in));
    }
    vdouble::script(vdouble::Fn::ADC_QueryCal, reply(in));

    QTimer timer;
    timer.setSingleShot(true);
    timer.setInterval(0);
    int ticks = 0;
    QObject::connect(&timer, &QTimer::timeout, [&] { driveDialog(in, timer, ticks); });
    timer.start();
    {
        TMainForm form;
        timer.stop();
        if (!form.Terminated()) {
            QImage canvas(form.size(), QImage::Format_RGB32);
            const int commands = in.ConsumeIntegralInRange(1, 12);
            for (int i = 0; i < commands && in.remaining_bytes() > 0; ++i) {
                command(in, form);
                QPainter painter(&canvas);
                form.FormPaint(painter);
            }
        }
    }
    // What Qt deletes later goes now, so one input leaves nothing to the next.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return 0;
}
