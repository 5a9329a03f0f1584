// The tool's commands on whatever the device library hands back: any results,
// and any reply bytes and reported lengths for the status, calibration and
// A/D transfers; any calibration source text and control panel width. The
// input is a run of commands on a window bound at start-up, then a repaint
// of the bars. tool_startup_fuzz covers the start-up itself.
#include "tool_fuzz.h"

#include <QComboBox>
#include <QImage>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <array>

namespace {

// The window made once, and what it showed when it was new.
TMainForm* form = nullptr;
int initialLogLines = 0;
QString initialCalText;
int initialPanelWidth = 0;
std::array<std::uint16_t, ChannelCount> initialCounts{};
std::array<double, ChannelCount> initialVolts{};

QImage& canvas() {
    static QImage image(form->size(), QImage::Format_RGB32);
    return image;
}

void paintBars() {
    QPainter painter(&canvas());
    form->FormPaint(painter);
}

// The bars are drawn from the counts, the volts and the panel's width alone.
bool barsAsAtStart() {
    return ChannelCounts == initialCounts && ChannelVolts == initialVolts &&
           form->ControlPanel->width() == initialPanelWidth;
}

void command(FuzzedDataProvider& in) {
    using toolfuzz::reply;
    using vdouble::Fn;
    switch (in.ConsumeIntegralInRange(0, 8)) {
    case 0:
        vdouble::script(Fn::GenericVendorRead, reply(in));
        form->Get8ButtonClick();
        break;
    case 1:
        vdouble::script(Fn::GenericVendorWrite, reply(in));
        vdouble::script(Fn::GenericVendorRead, reply(in));
        form->Button1Click();
        break;
    case 2:
        vdouble::script(Fn::GenericVendorRead, reply(in));
        form->GetADButtonClick();
        break;
    case 3:
        vdouble::script(Fn::GenericVendorWrite, reply(in));
        form->EnableButtonClick();
        break;
    case 4:
        vdouble::script(Fn::GenericVendorWrite, reply(in));
        form->DisableButtonClick();
        break;
    case 5: {
        vdouble::script(Fn::GenericVendorWrite, reply(in));
        QPushButton* const buttons[] = {form->ButtonFineUp, form->ButtonPhaseCoarseUp,
                                        form->ButtonCoarseDown, form->ButtonFineDown,
                                        form->ButtonPhaseReset};
        form->PhaseAdjust(buttons[in.ConsumeIntegralInRange(0, 4)]);
        break;
    }
    case 6:
        vdouble::script(Fn::ADC_SetConfig, reply(in));
        form->ConfigButtonClick();
        break;
    case 7:
        vdouble::script(Fn::GenericVendorWrite, reply(in));
        vdouble::script(Fn::ADC_SetCal, reply(in));
        form->CalEdit->setEditText(QString::fromLocal8Bit(in.ConsumeRandomLengthString(300)));
        form->CalButtonClick();
        break;
    default:
        form->SetPanelWidth(in.ConsumeIntegralInRange(-10, 1200));
        break;
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    form = &toolfuzz::initialise(argc, argv);
    initialLogLines = form->LogMemo->blockCount();
    initialCalText = form->CalEdit->currentText();
    initialPanelWidth = form->ControlPanel->width();
    initialCounts = ChannelCounts;
    initialVolts = ChannelVolts;
    paintBars();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    // Bound to the one board present, as start-up leaves the window.
    resetSession();
    oneCompatibleBoard();
    form->FormCreate();

    const int commands = in.ConsumeIntegralInRange(1, 12);
    for (int i = 0; i < commands && in.remaining_bytes() > 0; ++i) {
        command(in);
    }
    // One repaint at the end draws every state a repaint after each command
    // would (as the end of a shorter input); the bars as they were at start
    // were drawn once already.
    if (!barsAsAtStart()) {
        paintBars();
    }
    // The window as it was new, before this input's allocations are counted:
    // one input leaves nothing to the next. Commands only append to the log:
    // the lines after the first ones go, and with them their undo history.
    if (form->LogMemo->blockCount() != initialLogLines) {
        QTextCursor cursor(form->LogMemo->document()->findBlockByNumber(initialLogLines - 1));
        cursor.movePosition(QTextCursor::EndOfBlock);
        cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
        cursor.removeSelectedText();
        form->LogMemo->document()->clearUndoRedoStacks();
    }
    form->CalEdit->setEditText(initialCalText);
    form->SetPanelWidth(initialPanelWidth);
    toolfuzz::settle();
    return 0;
}
