// "区域节目编辑": the area editor dialog, thin over AreaEditor. One instance
// lives for the whole run; each opening reloads it from the current area.
//
// Controls by object name (hint in brackets):
//   toolbar "ToolBar1": "fontList" (字名), "charsetList" (字符集), "typeList"
//     (类型), "sizeList" (字大小), "widthEdit" (宽度), "heightEdit" (高度),
//     buttons "pictureButton" (图片 / 时间), "boldButton" (粗体),
//     "italicButton" (斜体), "underlineButton" (下划线), "redButton" (红色),
//     "yellowButton" (黄色), "greenButton" (绿色), "leftButton" (居左),
//     "centreButton" (居中), "rightButton" (居右), "topButton" (居上),
//     "middleButton" (居中), "bottomButton" (居下), "lineSpacingButton"
//     (行间距), "charSpacingButton" (字间距, hidden), "saveButton" (保存);
//   "textRegion" holding the rich text box "textBox";
//   "lineSpacingPanel" with "lineSpacingTrackBar" and "lineSpacingEdit";
//   "previewRegion" holding "previewImage";
//   "StatusBar1" with "statusPanel0" and "statusPanel1".
#pragma once

#include <QDialog>
#include <memory>

#include "core/common/desk_context.h"
#include "core/common/services.h"
#include "core/content/area_editor.h"

class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QScrollArea;
class QSlider;
class QSpinBox;
class QTextEdit;
class QToolButton;

namespace glow {

class StatusSink;

class TEditWordForm : public QDialog {
    Q_OBJECT
public:
    TEditWordForm(DeskContext& context, const DeskServices& services, QWidget* parent = nullptr);
    ~TEditWordForm() override;

    // Opens the editor on the main window's current area: fetches the
    // controller's font list, loads the area and shows the dialog modally.
    // Returns whether the area was saved while it was open. Nothing happens
    // (false) when no area is current.
    bool editCurrentArea();
    // Tests show the dialog without a modal loop.
    void setShowsModally(bool modal) { showsModally_ = modal; }

    AreaEditor& editor() { return editor_; }
    void setClockFormat(ClockFormat* clock) { editor_.setClockFormat(clock); }
    // Where the font list read shows that it runs and how it ended (the
    // main window's status line and wait cursor).
    void setStatusSink(StatusSink* sink) { statusSink_ = sink; }
    // Called after every successful save, with the area saved.
    void setSavedHandler(std::function<void(const AreaPlace&)> handler);

    // The clock dialog puts its preview into the box through the editor;
    // this shows the editor's state again.
    void refresh();

public Q_SLOTS:
    void typeListChange(int index);
    void fontListChange(int index);
    void sizeListChange(int index);
    void sizeListEdited(const QString& text);
    void sizeEditChange();
    void pictureButtonClick();
    void saveButtonClick();
    void lineSpacingButtonClick();
    void lineSpacingTrackBarChange(int value);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    class BoxSelection;
    enum Edge { kNoEdge = 0, kRightEdge = 1, kBottomEdge = 2 };

    void createControls();
    QToolButton* addButton(QWidget* bar, const char* name, const QString& hint,
                           const QString& glyph);
    void sync();
    void textBoxChanged();
    int edgeAt(QPoint position) const;
    bool boxMouse(QEvent* event);
    bool boxKey(QEvent* event);

    AreaEditor editor_;
    DeskContext& context_;
    DeskServices services_;
    std::unique_ptr<BoxSelection> selection_;
    bool showsModally_ = true;
    bool syncing_ = false;
    bool saved_ = false;
    std::function<void(const AreaPlace&)> savedHandler_;
    StatusSink* statusSink_ = nullptr;
    int dragEdges_ = kNoEdge;

    QComboBox *fontList_ = nullptr, *charsetList_ = nullptr, *typeList_ = nullptr,
              *sizeList_ = nullptr;
    QLineEdit *widthEdit_ = nullptr, *heightEdit_ = nullptr;
    QToolButton* pictureButton_ = nullptr;
    QToolButton* lineSpacingButton_ = nullptr;
    QScrollArea* textRegion_ = nullptr;
    QTextEdit* textBox_ = nullptr;
    QFrame* lineSpacingPanel_ = nullptr;
    QSlider* trackBar_ = nullptr;
    QSpinBox* spacingEdit_ = nullptr;
    QScrollArea* previewRegion_ = nullptr;
    QLabel* previewImage_ = nullptr;
    QLabel *statusPanel0_ = nullptr, *statusPanel1_ = nullptr;
};

}  // namespace glow
