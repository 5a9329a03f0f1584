/*
 * Lists the device slots and lets the user accept one that holds a compatible board. A scan, run
 * from the constructor through FormCreate and again on Redetect, rebuilds the list and
 * DeviceUsable together, so a row number in the list is also a device index. Go checks the
 * selected row against DeviceUsable, then either stores it in ChosenIndex and accepts the dialog,
 * or beeps and leaves it open. The controls are placed by hand on each resize.
 */
#include "DetectUnit.h"

#include "Forms.h"
#include "VORDAQ.h"

#include <QApplication>
#include <QFrame>
#include <QKeyEvent>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>

#include <algorithm>

// Global, so the result of the last scan outlives the dialog. A scan overwrites every entry.
std::array<bool, DeviceSlots> DeviceUsable{};

namespace {

// Client size at design size, and the fixed parts of the layout.
constexpr int ClientWidth = 376;
constexpr int ClientHeight = 169;
constexpr int StatusHeight = 57;
constexpr int PanelWidth = 89;
constexpr int ListItemHeight = 13;

const char* const FoundText = "Select the device you want to work with and click Go.";
const char* const NotFoundText =
    "No compatible devices found; your device may not be installed, or may not be "
    "installed properly. Click Redetect to check again.";

QPushButton* makeButton(QWidget* parent, const char* name, const char* caption, QRect geometry) {
    auto* button = new QPushButton(QString::fromLatin1(caption), parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setGeometry(geometry);
    button->setAutoDefault(false); // the dialog has no default button
    return button;
}

} // namespace

QString DeviceNameText(const char* name, std::uint32_t length) {
    const auto n = static_cast<qsizetype>(std::min(length, NameCapacity));
    QString text = QString::fromLocal8Bit(name, n);
    for (QChar& c : text) {
        // Bytes that cannot be decoded are replacement characters by now. Control characters, such
        // as a zero byte or a line break, decode without error and are caught here.
        if (c.category() == QChar::Other_Control) {
            c = QChar::ReplacementCharacter;
        }
    }
    return text;
}

TDetectForm::TDetectForm(QWidget* owner) : QDialog(owner) {
    setObjectName(QStringLiteral("DetectForm"));
    setWindowTitle(QStringLiteral("USB Device Selection"));
    setFont(forms::windowFont());
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Button);
    resize(ClientWidth, ClientHeight);

    StatusMemo = new QPlainTextEdit(this);
    StatusMemo->setObjectName(QStringLiteral("StatusMemo"));
    StatusMemo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // Tab and Shift+Tab leave the box; every other key edits it.
    StatusMemo->setTabChangesFocus(true);
    StatusMemo->setAccessibleName(QStringLiteral("Status"));

    Panel1 = new QFrame(this);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Panel1->setFrameShape(QFrame::NoFrame);
    GoButton = makeButton(Panel1, "GoButton", "Go", QRect(8, 8, 73, 25));
    DetectButton = makeButton(Panel1, "DetectButton", "Redetect", QRect(8, 40, 73, 25));

    DeviceList = new QListWidget(this);
    DeviceList->setObjectName(QStringLiteral("DeviceList"));
    DeviceList->setSelectionMode(QAbstractItemView::SingleSelection);
    DeviceList->setUniformItemSizes(true);
    DeviceList->setAccessibleName(QStringLiteral("Devices"));

    setTabOrder(GoButton, DetectButton);
    setTabOrder(DetectButton, DeviceList);
    setTabOrder(DeviceList, StatusMemo);
    // The keyboard starts at Go once the dialog is shown.
    GoButton->setFocus(Qt::OtherFocusReason);

    layoutControls();
    connect(GoButton, &QPushButton::clicked, this, &TDetectForm::GoButtonClick);
    connect(DetectButton, &QPushButton::clicked, this, &TDetectForm::DetectButtonClick);

    // Must come last: the scan is started by a click on Redetect, which does nothing until the
    // signal is connected, and it fills controls made above.
    FormCreate();
}

void TDetectForm::FormCreate() {
    DetectButton->click();
    // Row 0 is selected whether or not it holds a usable board; Go makes that check.
    DeviceList->setCurrentRow(0);
}

void TDetectForm::DetectButtonClick() {
    DeviceList->clear();
    bool foundOne = false;
    const std::uint32_t mask = GetDevices();
    for (int i = 0; i < DeviceSlots; ++i) {
        // Cleared before the query, so a slot that lost its board since the last scan can no
        // longer be accepted.
        DeviceUsable[static_cast<std::size_t>(i)] = false;
        QString name;
        // Bit i stands for index i: a mask of 5 means devices at 0 and 2.
        if ((mask >> i) & 1u) {
            std::array<char, NameCapacity> buffer{};
            // Goes in as the capacity of the buffer and is read after the call as the length of
            // the name.
            std::uint32_t nameLength = NameCapacity;
            std::uint32_t productId = 0;
            const std::uint32_t result =
                QueryDeviceInfo(i, &productId, &nameLength, buffer.data(), nullptr, nullptr);
            // A failed query shows as a device that is not compatible, with no name.
            if (result != 0) {
                productId = 0;
                nameLength = 0;
            }
            name = DeviceNameText(buffer.data(), nameLength);
            if (IsCompatiblePID(productId)) {
                DeviceUsable[static_cast<std::size_t>(i)] = true;
                foundOne = true;
            } else {
                name += QStringLiteral(" <not for this sample>");
            }
        } else {
            name = QStringLiteral("<no device at this index>");
        }
        auto* item = new QListWidgetItem(QString::number(i) + QStringLiteral(": ") + name);
        item->setSizeHint(QSize(0, ListItemHeight));
        DeviceList->addItem(item);
    }
    StatusMemo->setPlainText(QString::fromLatin1(foundOne ? FoundText : NotFoundText));
}

// Uses the selection, not the current row, because a list can have a current row with nothing
// selected. Gives -1 in that case.
int TDetectForm::selectedIndex() const {
    const QList<QListWidgetItem*> selected = DeviceList->selectedItems();
    return selected.isEmpty() ? -1 : DeviceList->row(selected.first());
}

void TDetectForm::GoButtonClick() {
    const int index = selectedIndex();
    // The test for -1 must come first, as it would index outside the array.
    if (index != -1 && DeviceUsable[static_cast<std::size_t>(index)]) {
        ChosenIndex = index;
        accept();
    } else {
        QApplication::beep();
    }
}

void TDetectForm::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    placement_.moved(this);
    layoutControls();
}

void TDetectForm::layoutControls() {
    const int w = width();
    // The status box keeps its height at the bottom and the list and panel share the rest, 112
    // pixels at design size. The limits at 0 keep sizes from going negative in a very small
    // window.
    const int top = std::max(0, height() - StatusHeight);
    StatusMemo->setGeometry(0, top, w, StatusHeight);
    Panel1->setGeometry(std::max(0, w - PanelWidth), 0, PanelWidth, top);
    DeviceList->setGeometry(0, 0, std::max(0, w - PanelWidth), top);
}

void TDetectForm::moveEvent(QMoveEvent* event) {
    QDialog::moveEvent(event);
    placement_.moved(this);
}

void TDetectForm::showEvent(QShowEvent* event) {
    // Acts on the first show only; placement_ ignores later ones, so a window the user has moved
    // stays where it is.
    placement_.shown(this);
    QDialog::showEvent(event);
}

void TDetectForm::keyPressEvent(QKeyEvent* event) {
    // No cancel button: Escape does not close the dialog; only the frame does.
    if (event->key() == Qt::Key_Escape) {
        // QDialog's own handler would reject the dialog on Escape, and an event left unaccepted
        // would travel on to the parent.
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}
