// The device selection dialog: scans device indices 0 to 7 and lets the user
// pick a compatible board.
#pragma once

#include "Forms.h"

#include <QDialog>

#include <array>
#include <cstdint>

class QFrame;
class QListWidget;
class QPlainTextEdit;
class QPushButton;

inline constexpr int DeviceSlots = 8;
inline constexpr std::uint32_t NameCapacity = 256;

// Per device index: the last scan found a compatible board there.
extern std::array<bool, DeviceSlots> DeviceUsable;

// The text of a device name: the first length bytes of the name buffer (never
// more than its capacity), decoded as local 8-bit text; bytes that are not
// text, and control characters, show as the replacement character.
QString DeviceNameText(const char* name, std::uint32_t length);

class TDetectForm : public QDialog {
    Q_OBJECT
public:
    explicit TDetectForm(QWidget* owner);

    void FormCreate();
    void DetectButtonClick();
    void GoButtonClick();

    // Set by Go; read by the caller after an accepted run.
    std::int32_t ChosenIndex = 0;

    QPlainTextEdit* StatusMemo;
    QFrame* Panel1;
    QPushButton* GoButton;
    QPushButton* DetectButton;
    QListWidget* DeviceList;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    int selectedIndex() const;
    void layoutControls();
    forms::ScreenPlacement placement_;
};
