/*
 * Operates the board from button clicks and draws its channels as bars. FormCreate settles
 * DeviceIndex, which the later device calls use, and the handlers make those calls directly on the
 * window's thread, so the window stands still until they return. A reading goes into ChannelCounts
 * and ChannelVolts, and painting takes its values from there without asking the board. The layout
 * is done by hand: the splitter sets the panel's width, the panel fits its children to it, and the
 * bars take the space left of the splitter.
 */
#include "MainUnit.h"

#include "DetectUnit.h"
#include "Forms.h"
#include "VORDAQ.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QLocale>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStringList>

#include <algorithm>

std::int32_t DeviceIndex = 0;
std::array<std::uint16_t, ChannelCount> ChannelCounts{};
std::array<double, ChannelCount> ChannelVolts{};
// In percent. PhaseAdjust sends the resulting setting and not the step, so the steps add up here.
std::int32_t PhaseSetting = 0;
std::array<std::uint8_t, ConfigBlockLength> ConfigBlock{};

namespace {

// Client area at design size: the drawing area (568), the splitter (3) and
// the control panel (490) side by side; tall enough for the whole log.
constexpr int ClientWidth = 1061;
constexpr int ClientHeight = 1044;
constexpr int DesignPanelWidth = 490;
constexpr int SplitterWidth = 3;

// Bar geometry, in client pixels.
constexpr int BarLeft = 8;
constexpr int BarTop = 8;
constexpr int BarPitch = 24;
constexpr int BarHeight = 16;
constexpr int BarMargin = 16; // W = panel's left edge - 16
const QColor LabelColour(0, 0, 255);

constexpr std::uint16_t InitialCount = 0x8000;
constexpr double InitialVolts = 4.0;

const char* const WriteError = "C2 Write Error ";
const char* const ReadError = "C2 Read Error ";
const char* const CalibrationError = "Calibration Error ";

const char* const CalEditHint = "Enter the path to a calibration file, or :AUTO: to autocalibrate.";

const char* const InitialLog[] = {
    "Calibrate the PYX_ELM Frequency (Blocking)",
    "will leave the system enabled if it doesn't time out",
    "it returns xx yy hh ll, where xx is related to if it was ",
    "previously enabled",
    "yy==1 indicates timeout,",
    "and hhll is the divisor of the onboard 12MHz clock used as the ",
    "Tick rate",
    "",
    "Note: if you get 02 FF for the divisor, that's the \"bug\" ",
    "condition, which we can no longer replicate.  issue a new ",
    "calibrate",
};

// One transfer of request 0xC2 as the table gives it; W-PHASE passes its own index.
std::uint32_t WriteC2(const c2::Transfer& transfer, std::uint16_t index, const std::uint8_t* data) {
    // DeviceIndex is read at the time of the call, so the choice made in FormCreate applies
    // without being passed along.
    return GenericVendorWrite(DeviceIndex, RequestC2, transfer.value, index, transfer.length, data);
}

std::uint32_t ReadC2(const c2::Transfer& transfer, std::uint8_t* buffer) {
    // The call takes the length by pointer; a local copy leaves the shared table entry untouched.
    // The buffer must hold transfer.length bytes, so callers size theirs from the same entry.
    std::uint32_t length = transfer.length;
    return GenericVendorRead(DeviceIndex, RequestC2, transfer.value, transfer.index, &length,
                             buffer);
}

// The busy cursor for the length of a device call that blocks.
class BusyCursor {
public:
    // Override cursors stack, so one set needs exactly one restore. The destructor does that on
    // any way out of the scope, and copying is deleted because a copy would restore twice.
    BusyCursor() { QGuiApplication::setOverrideCursor(Qt::WaitCursor); }
    ~BusyCursor() { QGuiApplication::restoreOverrideCursor(); }
    BusyCursor(const BusyCursor&) = delete;
    BusyCursor& operator=(const BusyCursor&) = delete;
};

QPushButton* makeButton(TPanel* panel, const char* name, const char* caption, QRect geometry,
                        int anchors, int tag = 0) {
    auto* button = new QPushButton(QString::fromLatin1(caption), panel);
    button->setObjectName(QString::fromLatin1(name));
    // PhaseAdjust reads this property from the button that was clicked; for the other buttons it
    // stays 0.
    button->setProperty("Tag", tag);
    panel->anchor(button, geometry, anchors);
    return button;
}

} // namespace

QString BytesToHex(std::span<const std::uint8_t> bytes) {
    return QString::fromStdString(board::BytesToHex(bytes));
}

QString ErrorLine(const char* prefix, std::uint32_t result) {
    return QString::fromLatin1(prefix) + QString::number(result);
}

// The decimal point is a parameter so that the bar labels can follow the user's locale.
QString VoltsText(double volts, const QString& decimalPoint) {
    return QString::fromStdString(board::VoltsText(volts, decimalPoint.toStdString()));
}

// Gives the x coordinate where the white part of a bar ends, BarLeft included. Count 0 gives
// BarLeft itself, and at a width of 555 the highest count, 0xFFFF, rounds up to the full width.
int BarRight(int barWidth, std::uint16_t count) {
    // W * count / 65536 exactly, as a quotient and a remainder of 16 bits.
    const std::int64_t product = std::int64_t{barWidth} * count;
    std::int64_t quotient = product >> 16;
    const std::int64_t remainder = product & 0xFFFF;
    // Rounds to nearest, with a half going to the even neighbour: at count 0x8000 a width of 555
    // gives 277.5 and becomes 278, while 553 gives 276.5 and stays 276.
    if (remainder > 0x8000 || (remainder == 0x8000 && (quotient & 1) != 0)) {
        ++quotient;
    }
    return static_cast<int>(quotient) + BarLeft;
}

// ---- TPanel ----

TPanel::TPanel(QWidget* parent, QSize designSize) : QFrame(parent), design_(designSize) {
    setFrameStyle(QFrame::Panel | QFrame::Raised);
    setLineWidth(1);
}

// Remembers the child with its rectangle at design size, then places it at once. Later placements
// start again from that rectangle, so rounding or a very small panel leaves no lasting trace.
void TPanel::anchor(QWidget* child, QRect designGeometry, int anchors) {
    anchored_.push_back({child, designGeometry, anchors});
    place(anchored_.back());
}

void TPanel::place(const Anchored& a) const {
    QRect r = a.design;
    // The child grows by as much as the panel exceeds its design width: in a panel of 590 instead
    // of 490, a width of 474 becomes 574. Without Right the width stays fixed, and the left edge
    // does not move in either case. Bottom does the same for the height.
    if (a.anchors & Right) {
        r.setWidth(std::max(0, a.design.width() + width() - design_.width()));
    }
    if (a.anchors & Bottom) {
        r.setHeight(std::max(0, a.design.height() + height() - design_.height()));
    }
    a.widget->setGeometry(r);
}

void TPanel::relayout() {
    for (const Anchored& a : anchored_) {
        place(a);
    }
}

void TPanel::resizeEvent(QResizeEvent* event) {
    QFrame::resizeEvent(event);
    relayout();
}

// ---- TSplitter ----

TSplitter::TSplitter(TMainForm* form, QWidget* panel) : QWidget(form), form_(form), panel_(panel) {
    setCursor(Qt::SizeHorCursor);
}

void TSplitter::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), palette().button());
    // A light left edge and a dark right edge make the strip look raised.
    p.setPen(palette().light().color());
    p.drawLine(0, 0, 0, height() - 1);
    p.setPen(palette().dark().color());
    p.drawLine(width() - 1, 0, width() - 1, height() - 1);
}

void TSplitter::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        // Global coordinates, because the splitter moves during the drag and a position relative
        // to it would shift along with it.
        pressX_ = static_cast<int>(event->globalPosition().x());
        pressWidth_ = panel_->width();
    }
}

void TSplitter::mouseMoveEvent(QMouseEvent* event) {
    if (event->buttons() & Qt::LeftButton) {
        const int dx = static_cast<int>(event->globalPosition().x()) - pressX_;
        // The panel lies to the right, so a drag to the left widens it: from 490, a move of -30
        // gives 520. Measuring from the press and not from the last move keeps the pointer and the
        // splitter together after the width has hit a limit.
        form_->SetPanelWidth(pressWidth_ - dx);
    }
}

// ---- TMainForm ----

TMainForm::TMainForm(QWidget* parent) : QWidget(parent), panelWidth_(DesignPanelWidth) {
    setObjectName(QStringLiteral("MainForm"));
    setWindowTitle(QStringLiteral("Varnel A/D Sample"));
    setFont(forms::windowFont());
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Button);
    resize(ClientWidth, ClientHeight);

    // The size in which the child rectangles below are given; anchor() measures growth against it,
    // so the two must change together.
    ControlPanel = new TPanel(this, QSize(DesignPanelWidth, ClientHeight));
    ControlPanel->setObjectName(QStringLiteral("ControlPanel"));
    Splitter1 = new TSplitter(this, ControlPanel);
    Splitter1->setObjectName(QStringLiteral("Splitter1"));

    constexpr int LTR = TPanel::Left | TPanel::Top | TPanel::Right;
    constexpr int LT = TPanel::Left | TPanel::Top;
    TPanel* p = ControlPanel;

    ConfigButton =
        makeButton(p, "ConfigButton", "&1  Perform ADC_SetConfig()", QRect(8, 8, 474, 25), LTR);

    CalLabel = new QLabel(QStringLiteral("Calib. File"), p);
    CalLabel->setObjectName(QStringLiteral("CalLabel"));
    CalLabel->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    CalLabel->setProperty("Tag", 0);
    p->anchor(CalLabel, QRect(8, 40, 474, 17), LTR);

    CalEdit = new QComboBox(p);
    CalEdit->setObjectName(QStringLiteral("CalEdit"));
    CalEdit->setEditable(true);
    // A typed path is used for the calibration call but is not added to the list.
    CalEdit->setInsertPolicy(QComboBox::NoInsert);
    CalEdit->addItems({QStringLiteral(":AUTO:"), QStringLiteral(":NONE:")});
    CalEdit->setCurrentIndex(1);
    // The hint is kept with the control for assistive tools; it is never shown.
    CalEdit->setProperty("Hint", QString::fromLatin1(CalEditHint));
    CalEdit->setAccessibleDescription(QString::fromLatin1(CalEditHint));
    CalEdit->setProperty("Tag", 0);
    p->anchor(CalEdit, QRect(8, 56, 474, 21), LTR);
    // The label names the box for screen readers; its caption has no accelerator.
    CalLabel->setBuddy(CalEdit);

    CalButton = makeButton(p, "CalButton", "&2  Perform ADC_SetCal()", QRect(8, 80, 474, 25), LTR);
    Button1 =
        makeButton(p, "Button1",
                   "&3  Calibrate the PYX_ELM Frequency (Blocking) (can take more than 2 seconds)",
                   QRect(8, 128, 474, 33), LTR);
    EnableButton = makeButton(p, "EnableButton", "&Enable PYX_ELM", QRect(8, 176, 474, 25), LTR);
    // The last argument is the step in percent that PhaseAdjust adds to the setting. The 0 of
    // ResetPhase means back to zero instead.
    ButtonFineDown = makeButton(p, "ButtonFineDown", "phase -", QRect(8, 272, 75, 25), LT, -1);
    ButtonCoarseDown =
        makeButton(p, "ButtonCoarseDown", "phase ---", QRect(88, 272, 75, 25), LT, -100);
    ButtonPhaseReset =
        makeButton(p, "ButtonPhaseReset", "ResetPhase", QRect(210, 272, 75, 25), LT, 0);
    ButtonPhaseCoarseUp =
        makeButton(p, "ButtonPhaseCoarseUp", "Phase +++", QRect(328, 272, 75, 25), LT, 100);
    ButtonFineUp = makeButton(p, "ButtonFineUp", "phase +", QRect(408, 272, 75, 25), LT, 1);
    GetADButton =
        makeButton(p, "GetADButton", "&Get 16 channels of A/D", QRect(8, 352, 474, 25), LTR);
    Get8Button = makeButton(p, "Get8Button", "Get 16 &Status (debug information)",
                            QRect(8, 424, 474, 25), LTR);
    DisableButton = makeButton(p, "DisableButton", "&Disable", QRect(8, 456, 474, 25), LTR);

    LogMemo = new QPlainTextEdit(p);
    LogMemo->setObjectName(QStringLiteral("LogMemo"));
    LogMemo->setFont(forms::logFont());
    LogMemo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    LogMemo->setProperty("Tag", 0);
    // Tab and Shift+Tab move on to the next or previous control, as in every
    // other control of the window; every other key edits the log.
    LogMemo->setTabChangesFocus(true);
    LogMemo->setAccessibleName(QStringLiteral("Log"));
    QStringList lines;
    for (const char* line : InitialLog) {
        lines << QString::fromLatin1(line);
    }
    LogMemo->setPlainText(lines.join(QLatin1Char('\n')));
    p->anchor(LogMemo, QRect(8, 496, 474, 540), LTR | TPanel::Bottom);

    // Tab order 0 to 13.
    const QWidget* order[] = {
        ConfigButton,        CalEdit,          CalButton,      EnableButton,    DisableButton,
        GetADButton,         LogMemo,          Get8Button,     Button1,         ButtonFineUp,
        ButtonPhaseCoarseUp, ButtonCoarseDown, ButtonFineDown, ButtonPhaseReset};
    // A call places its second widget right after its first, so the chain is built pair by pair
    // from the front.
    for (std::size_t i = 1; i < std::size(order); ++i) {
        setTabOrder(const_cast<QWidget*>(order[i - 1]), const_cast<QWidget*>(order[i]));
    }
    // The keyboard starts at the first control of the tab order once the window is shown.
    ConfigButton->setFocus(Qt::OtherFocusReason);

    connect(ConfigButton, &QPushButton::clicked, this, &TMainForm::ConfigButtonClick);
    connect(CalButton, &QPushButton::clicked, this, &TMainForm::CalButtonClick);
    connect(Button1, &QPushButton::clicked, this, &TMainForm::Button1Click);
    connect(EnableButton, &QPushButton::clicked, this, &TMainForm::EnableButtonClick);
    connect(DisableButton, &QPushButton::clicked, this, &TMainForm::DisableButtonClick);
    connect(GetADButton, &QPushButton::clicked, this, &TMainForm::GetADButtonClick);
    connect(Get8Button, &QPushButton::clicked, this, &TMainForm::Get8ButtonClick);
    // The five phase buttons share one handler. The pointer is captured by value, because the loop
    // variable is gone when a click arrives.
    for (QPushButton* b :
         {ButtonFineDown, ButtonCoarseDown, ButtonPhaseReset, ButtonPhaseCoarseUp, ButtonFineUp}) {
        connect(b, &QPushButton::clicked, this, [this, b] { PhaseAdjust(b); });
    }

    layoutPanel();
    // Comes last because it may run the selection dialog, with an event loop of its own, and it
    // sets the state of controls made above.
    FormCreate();
}

void TMainForm::SetPanelWidth(int width) {
    // Leaves room for the splitter, so it can still be grabbed: in a window 1061 wide the panel
    // gets at most 1058. The inner limit keeps the upper bound from falling below 0, which
    // std::clamp does not allow.
    panelWidth_ = std::clamp(width, 0, std::max(0, this->width() - SplitterWidth));
    layoutPanel();
    // The width of the bars depends on where the panel begins, so they have to be drawn again.
    update();
}

void TMainForm::layoutPanel() {
    // The panel keeps its width and stays at the right edge when the window is resized; the
    // drawing area takes up the difference.
    const int left = width() - panelWidth_;
    ControlPanel->setGeometry(left, 0, panelWidth_, height());
    Splitter1->setGeometry(left - SplitterWidth, 0, SplitterWidth, height());
    // A hidden widget gets its resize event only when shown: place the children now.
    ControlPanel->relayout();
}

void TMainForm::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placement_.moved(this);
    layoutPanel();
}

void TMainForm::moveEvent(QMoveEvent* event) {
    QWidget::moveEvent(event);
    placement_.moved(this);
}

void TMainForm::showEvent(QShowEvent* event) {
    // Places the window on its first show. The move and resize handlers report to the same object,
    // which may place it once more when the frame becomes known late.
    placement_.shown(this);
    QWidget::showEvent(event);
}

void TMainForm::AppendLog(const QString& line) {
    LogMemo->appendPlainText(line);
}

void TMainForm::FormCreate() {
    ChannelCounts.fill(InitialCount);
    ChannelVolts.fill(InitialVolts);
    DeviceIndex = DeviceIndexOnly;

    std::uint32_t productId = 0;
    const std::uint32_t probe =
        QueryDeviceInfo(DeviceIndex, &productId, nullptr, nullptr, nullptr, nullptr);
    // The default index is kept when its query succeeds and reports a compatible product.
    // Otherwise the user chooses from the dialog.
    if (probe != 0 || !IsCompatiblePID(productId)) {
        auto* DetectForm = new TDetectForm(this);
        const int result = DetectForm->exec();
        // Copied before the delete, since the value lives in the dialog.
        const std::int32_t chosen = DetectForm->ChosenIndex;
        delete DetectForm;
        if (result != QDialog::Accepted) {
            // quit() has no effect unless the event loop is running, so the flag also records that
            // the user chose no device. The return leaves DeviceIndex at its default.
            terminated_ = true;
            QCoreApplication::quit();
            return;
        }
        DeviceIndex = chosen;
    }

    // The three calibration controls are enabled only if this query returns 0 for the device
    // settled above.
    const bool enabled = ADC_QueryCal(DeviceIndex) == 0;
    CalLabel->setEnabled(enabled);
    CalEdit->setEnabled(enabled);
    CalButton->setEnabled(enabled);
}

// ---- Custom request 0xC2 ----

void TMainForm::EnableButtonClick() {
    const std::uint32_t result = WriteC2(c2::W_ON, c2::W_ON.index, nullptr);
    // Success leaves no line in the log here, unlike in DisableButtonClick, which reports both
    // outcomes.
    if (result != 0) {
        AppendLog(ErrorLine(WriteError, result));
    }
}

void TMainForm::DisableButtonClick() {
    const std::uint32_t result = WriteC2(c2::W_OFF, c2::W_OFF.index, nullptr);
    AppendLog(result != 0 ? ErrorLine(WriteError, result) : QStringLiteral("Disabled"));
}

void TMainForm::Button1Click() {
    // The enable comes before the calibration read. If it fails, that is logged and the read is
    // still made, so one click can add two lines.
    const std::uint32_t enable = WriteC2(c2::W_ON, c2::W_ON.index, nullptr);
    if (enable != 0) {
        AppendLog(ErrorLine(WriteError, enable));
    }
    std::array<std::uint8_t, c2::R_CAL.length> reply{};
    std::uint32_t result = 0;
    {
        // The inner scope ends with the read, so the normal cursor is back before the result is
        // logged.
        const BusyCursor busy;
        result = ReadC2(c2::R_CAL, reply.data());
    }
    AppendLog(result != 0 ? ErrorLine(ReadError, result)
                          : QStringLiteral("Calibration Results: ") + BytesToHex(reply));
}

void TMainForm::PhaseAdjust(QObject* Sender) {
    const int tag = Sender->property("Tag").toInt();
    // Tag 0 sets the phase to zero; another tag is added to the present setting.
    PhaseSetting = tag == 0 ? 0 : PhaseSetting + tag;
    // The limited value is what gets stored, so clicks past a limit do not pile up and the first
    // step back takes effect at once.
    PhaseSetting = std::clamp(PhaseSetting, c2::PhaseMin, c2::PhaseMax);
    const std::uint8_t phaseByte = c2::PhaseData(PhaseSetting);
    // The setting travels in two parts, a data byte and the request's index, both derived from the
    // same limited value.
    const std::uint32_t result = WriteC2(c2::W_PHASE, c2::PhaseIndex(PhaseSetting), &phaseByte);
    AppendLog(result != 0 ? ErrorLine(WriteError, result)
                          : QStringLiteral("Phase adjust set to ") + QString::number(PhaseSetting) +
                                QLatin1Char('%'));
}

void TMainForm::Get8ButtonClick() {
    std::array<std::uint8_t, c2::R_STATUS.length> reply{};
    const std::uint32_t result = ReadC2(c2::R_STATUS, reply.data());
    AppendLog(result != 0 ? ErrorLine(ReadError, result) : BytesToHex(reply));
}

// ---- A/D snapshot and channel bars ----

void TMainForm::GetADButtonClick() {
    std::array<std::uint8_t, c2::R_AD.length> reply{};
    const std::uint32_t result = ReadC2(c2::R_AD, reply.data());
    // A failed read leaves the bars at their last values; the reply is not decoded.
    if (result != 0) {
        AppendLog(ErrorLine(ReadError, result));
        return;
    }
    for (std::size_t i = 0; i < ChannelCount; ++i) {
        const std::uint16_t count = board::CountAt(reply, i);
        // Count and volts are stored together because the bar label shows both.
        ChannelCounts[i] = count;
        ChannelVolts[i] = board::CountToVolts(count);
    }
    // Draw now, not at the next pass of the event loop.
    repaint(0, 0, ControlPanel->x(), height());
}

void TMainForm::paintEvent(QPaintEvent*) {
    QPainter canvas(this);
    FormPaint(canvas);
}

void TMainForm::FormPaint(QPainter& canvas) {
    // At design size the panel begins at 571, which gives bars 555 wide. The limit at 0 covers a
    // panel drawn out over nearly the whole window.
    const int barWidth = std::max(0, ControlPanel->x() - BarMargin);
    const QFontMetrics metrics(font());
    const QString decimalPoint = QLocale().decimalPoint();
    canvas.setFont(font());
    canvas.setPen(LabelColour);
    for (int i = 0; i < ChannelCount; ++i) {
        const auto ch = static_cast<std::size_t>(i);
        const int top = BarTop + BarPitch * i;
        // The black bar is drawn at full width first, then the white part over it from the left,
        // so black remains where the count does not reach.
        canvas.fillRect(BarLeft, top, barWidth, BarHeight, Qt::black);
        const int right = BarRight(barWidth, ChannelCounts[ch]);
        // BarRight returns a coordinate and not a width, so BarLeft is taken off again; count 0
        // draws no white at all.
        canvas.fillRect(BarLeft, top, right - BarLeft, BarHeight, Qt::white);

        const QString label = QString::fromStdString(board::CountHex(ChannelCounts[ch])) +
                              QStringLiteral(" / ") + VoltsText(ChannelVolts[ch], decimalPoint);
        const int w = metrics.horizontalAdvance(label);
        const int h = metrics.height();
        const int x = BarLeft + (barWidth - w) / 2;
        const int y = top + (BarHeight - h) / 2;
        // drawText takes the baseline, so the font's ascent is added to the top of the centred
        // text.
        canvas.drawText(x, y + metrics.ascent(), label);
    }
}

// ---- A/D configuration and calibration ----

void TMainForm::ConfigButtonClick() {
    // Bytes 0 to 19 of the fixed block; byte 20 is never written and stays 0.
    std::copy_n(board::ToolConfigBlock.begin(), ConfigBlockLength - 1, ConfigBlock.begin());
    // Counts the whole block, byte 20 included, and is a variable because the call takes it by
    // pointer.
    std::uint32_t length = ConfigBlockLength;
    (void)ADC_SetConfig(DeviceIndex, ConfigBlock.data(), &length);
}

void TMainForm::CalButtonClick() {
    // The system is disabled before calibrating, and that call writes its own log line first. Its
    // outcome does not stop the calibration.
    DisableButtonClick();
    // The library takes 8-bit text: the path as the file system spells it.
    const QByteArray source = QFile::encodeName(CalEdit->currentText());
    std::uint32_t result = 0;
    {
        // Held for the library call alone, so the cursor is restored before the result is logged.
        const BusyCursor busy;
        result = ADC_SetCal(DeviceIndex, source.constData());
    }
    AppendLog(result != 0 ? ErrorLine(CalibrationError, result) : QStringLiteral("Calibrated"));
}
