// The tool's start-up on whatever the device library hands back: any device
// mask, device names of any length and content with any reported length, any
// product IDs and results, and any ADC_QueryCal result. The input drives the
// start-up binding (FormCreate): the probe, the selection dialog with its
// scans, Go on any row and closing, and the calibration controls.
// tool_commands_fuzz covers the commands once bound.
#include "tool_fuzz.h"

#include <QListWidget>
#include <QPushButton>
#include <QTimer>

namespace {

TMainForm* form = nullptr;

// Answers the selection dialog, if start-up shows it: picks a row and presses
// Go, rescans, or closes it, up to three times; then it always closes it.
// A dialog still open after the first action is drawn once, as the user
// would see it then (the names as the scan listed them), when the input's
// next bit asks: drawing the list of names costs more than everything else
// the input does, so only the inputs that ask for it pay for it. All of it
// happens in one pass of the dialog's event loop: letting the loop repaint
// the dialog after every action would cost more still.
void driveDialog(FuzzedDataProvider& in) {
    auto* dialog = qobject_cast<TDetectForm*>(QApplication::activeModalWidget());
    if (dialog == nullptr) {
        return;
    }
    for (int tries = 0; tries < 3; ++tries) {
        if (tries == 1 && in.ConsumeBool()) {
            (void)dialog->grab();
        }
        switch (in.ConsumeIntegralInRange(0, 2)) {
        case 0:
            dialog->DeviceList->setCurrentRow(in.ConsumeIntegralInRange(-1, 8));
            dialog->GoButton->click();
            if (dialog->result() == QDialog::Accepted) {
                return;
            }
            break;
        case 1:
            dialog->DetectButton->click();
            break;
        default:
            dialog->reject();
            return;
        }
    }
    dialog->reject();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    form = &toolfuzz::initialise(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    resetSession();
    vdouble::setMask(in.ConsumeIntegral<std::uint32_t>());
    vdouble::setDevice(DeviceIndexOnly, toolfuzz::device(in));
    for (std::int32_t i = 0; i < 8; ++i) {
        vdouble::setDevice(i, toolfuzz::device(in));
    }
    vdouble::script(vdouble::Fn::ADC_QueryCal, toolfuzz::reply(in));

    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, [&] { driveDialog(in); });
    timer.start(0);
    // The window's creation handler, run again on the window made once: it
    // reads nothing of the window but sets what it binds.
    form->FormCreate();
    timer.stop();
    toolfuzz::settle();
    return 0;
}
