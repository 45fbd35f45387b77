// The parameter pages under the sign view (PageControl1), one shown at a
// time by the level of the selected node: TabSheet4 (zone, empty),
// TabSheet1 "大屏参数" (sign), TabSheet2 "节目参数" (program), TabSheet3
// "区域参数" (area). The pages show what they are given and report what the
// user changed; the window stores it.
#pragma once

#include <QRect>
#include <QTabWidget>

#include "core/programs/sign_record.h"
#include "core/programs/sign_table.h"

class QComboBox;
class QLineEdit;
class QPlainTextEdit;

namespace glow {

class ParameterPages : public QTabWidget {
    Q_OBJECT
public:
    explicit ParameterPages(QWidget* parent = nullptr);

    // The page of a tree level (0 zone .. 3 area); anything else shows the
    // zone's empty page.
    void showLevel(int level);

    // "屏宽:"/"屏高:" lines while the sign is online (state 1 or 2), else
    // "离线" followed by the size it is composed for, or by "屏幕尺寸未知…"
    // when it has none (0 x 0).
    void fillSign(ScreenSize screen, uint8_t onlineState);
    // The screen's width and height, "未知" while they are unknown.
    void fillProgram(ScreenSize screen, const ProgramRecord& program);
    // X, Y, W, H as signed 16-bit numbers, effect, speed, dwell, run mode.
    void fillArea(const AreaRecord& area);

Q_SIGNALS:
    // An edit of X, Y, W or H was finished (Enter, or the focus left the
    // box) after typing, and none is empty: the four values. Nothing while
    // the operator is still typing, so that no intermediate value is stored.
    void geometryEdited(QRect rect);
    // The effect, speed or run-mode list changed: all three, as stored
    // (effect 1..12, speed 1..18, run mode 0..2).
    void effectsChanged(int effect, int speed, int runMode);
    // The dwell box's edit was finished after typing, and it is not empty.
    void dwellEdited(int dwell);
    void programFlagsChanged(bool notStored, bool immediate, bool keyTriggered);

private:
    void geometryFinished();
    void effectsPicked();
    void flagsPicked();

    QPlainTextEdit* memo_ = nullptr;
    QLineEdit* screenWidth_ = nullptr;
    QLineEdit* screenHeight_ = nullptr;
    QComboBox* stored_ = nullptr;
    QComboBox* displayMode_ = nullptr;
    QComboBox* playMode_ = nullptr;
    QLineEdit* x_ = nullptr;
    QLineEdit* y_ = nullptr;
    QLineEdit* w_ = nullptr;
    QLineEdit* h_ = nullptr;
    QComboBox* effect_ = nullptr;
    QComboBox* speed_ = nullptr;
    QLineEdit* dwell_ = nullptr;
    QComboBox* runMode_ = nullptr;
    bool filling_ = false;
    bool geometryTyped_ = false;  // typed into X, Y, W or H since the last fill or finish
    bool dwellTyped_ = false;
};

}  // namespace glow
