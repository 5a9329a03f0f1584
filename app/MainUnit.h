// The main window: its fixed layout, the log, the session state and every
// command behind the window's buttons.
#pragma once

#include "Forms.h"

#include "board_text.h"
#include "c2_transfers.h"

#include <QFrame>
#include <QString>
#include <QWidget>

#include <array>
#include <cstdint>
#include <span>
#include <vector>

class QComboBox;
class QLabel;
class QPainter;
class QPlainTextEdit;
class QPushButton;
class TMainForm;

inline constexpr int ChannelCount = c2::ChannelCount;
inline constexpr int ConfigBlockLength = static_cast<int>(board::ConfigBlockLength);

// Session state: the program-wide values of this module, zero at program start.
extern std::int32_t DeviceIndex;
extern std::array<std::uint16_t, ChannelCount> ChannelCounts;
extern std::array<double, ChannelCount> ChannelVolts;
extern std::int32_t PhaseSetting;
extern std::array<std::uint8_t, ConfigBlockLength> ConfigBlock;

// Upper-case two-digit hexadecimal groups, each followed by one space.
QString BytesToHex(std::span<const std::uint8_t> bytes);

// A failed device call as a log line: the prefix, then the result as an
// unsigned decimal number.
QString ErrorLine(const char* prefix, std::uint32_t result);

// Volts as decimal text: at most 15 significant digits, a 16th digit of 5 or
// more rounding the magnitude up, no trailing zeros, the locale's separator.
QString VoltsText(double volts, const QString& decimalPoint);

// Right edge of a bar's white part: round(W * count / 65536 + 8), ties to even.
int BarRight(int barWidth, std::uint16_t count);

// A panel whose children keep their distance to the edges they are anchored to.
class TPanel : public QFrame {
public:
    enum Anchor { Left = 1, Top = 2, Right = 4, Bottom = 8 };

    TPanel(QWidget* parent, QSize designSize);
    void anchor(QWidget* child, QRect designGeometry, int anchors);
    // Places every anchored child for the panel's current size.
    void relayout();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    struct Anchored {
        QWidget* widget;
        QRect design;
        int anchors;
    };
    void place(const Anchored& a) const;

    QSize design_;
    std::vector<Anchored> anchored_;
};

// The bevelled bar left of the control panel; dragging it resizes the panel live.
class TSplitter : public QWidget {
public:
    TSplitter(TMainForm* form, QWidget* panel);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    TMainForm* form_;
    QWidget* panel_;
    int pressX_ = 0;
    int pressWidth_ = 0;
};

class TMainForm : public QWidget {
    Q_OBJECT
public:
    explicit TMainForm(QWidget* parent = nullptr);

    // True when start-up ended without a device: the program is to exit.
    bool Terminated() const { return terminated_; }

    // Sets ControlPanel's width, keeping it aligned to the right edge.
    void SetPanelWidth(int width);

    void FormCreate();
    void FormPaint(QPainter& canvas);

    void ConfigButtonClick();
    void CalButtonClick();
    void Button1Click();
    void EnableButtonClick();
    void DisableButtonClick();
    void PhaseAdjust(QObject* Sender);
    void GetADButtonClick();
    void Get8ButtonClick();

    TPanel* ControlPanel;
    TSplitter* Splitter1;
    QPushButton* ConfigButton;
    QLabel* CalLabel;
    QComboBox* CalEdit;
    QPushButton* CalButton;
    QPushButton* Button1;
    QPushButton* EnableButton;
    QPushButton* ButtonFineDown;
    QPushButton* ButtonCoarseDown;
    QPushButton* ButtonPhaseReset;
    QPushButton* ButtonPhaseCoarseUp;
    QPushButton* ButtonFineUp;
    QPushButton* GetADButton;
    QPushButton* Get8Button;
    QPushButton* DisableButton;
    QPlainTextEdit* LogMemo;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void AppendLog(const QString& line);
    void layoutPanel();

    int panelWidth_;
    bool terminated_ = false;
    forms::ScreenPlacement placement_;
};
