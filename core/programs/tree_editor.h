// What the program tree's buttons, popup menu and parameter pages do to the
// program store, free of widgets: each operation takes the sign, program and
// area it acts on, shows its refusals and failures through the message
// service, and says what changed so that the tree and the sign view can
// follow. glowctl runs the same operations with the same checks.
//
// A sign whose set.dat is damaged is rewritten only after the user agreed
// (a Yes/No question), unless asking is switched off (glowctl, which repairs
// only when told to).
#pragma once

#include <QRect>
#include <QString>
#include <functional>
#include <optional>

#include "core/programs/cpro.h"
#include "core/programs/sign_table.h"
#include "core/programs/undo_history.h"

class QWidget;

namespace glow {

class CPro;
class FileDialogService;
class MessageService;

// Runs a store operation for the user: when the sign's set.dat is damaged,
// asks whether to rewrite it with what was loaded and, on Yes, runs it again
// with the repair allowed; shows the message of a refusal or failure (and of
// a file beside the record that could not be written).
StoreResult runAsking(CPro& store, MessageService& messages, QWidget* parent, int sign,
                      const std::function<StoreResult()>& operation, bool askRepair = true);

class TreeEditor {
public:
    TreeEditor(CPro& store, SignTable& signs, MessageService& messages, FileDialogService& files);

    // Parent window of the message boxes and file dialogs.
    void setDialogParent(QWidget* parent) { parent_ = parent; }
    // Where every edit below is recorded for undo; none: not recorded.
    void setHistory(UndoHistory* history) { history_ = history; }
    UndoHistory* history() const { return history_; }
    // Whether a damaged sign's rewrite is asked for (else refused).
    void setAskRepair(bool ask) { askRepair_ = ask; }
    // What the store said to the last operation: whether another program's
    // change was read first (the tree shows the sign anew then), and the
    // message that was shown.
    const StoreResult& lastResult() const { return last_; }

    // "新建": asks "是否新建节目表!"; on Yes the sign's programs, previews
    // and set.dat are gone. True when the table was cleared.
    bool newTable(int sign);
    // "打开": the open dialog (filter "*.dat"); a chosen file replaces the
    // sign's programs. True when it did.
    bool openListFile(int sign);
    // "另存": with at least one program, the save dialog and the list file.
    // True when a file was written.
    bool saveListFile(int sign);

    // "节目" / "图文": the new slot, or -1 when the store refused (its message
    // shown) or the program does not exist. An area needs the screen's size:
    // while it is unknown "屏幕尺寸未知…" is shown and nothing is added.
    int addProgram(int sign);
    int addArea(int sign, int program);
    // "删除": true when the program or area was there and is gone.
    bool deleteProgram(int sign, int program);
    bool deleteArea(int sign, int program, int area);

    // "复制" remembers the sign; "粘贴" copies the remembered sign's record
    // over another sign and forgets it. True when something was pasted.
    void copy(int sign) { copySource_ = sign; }
    bool paste(int sign);
    std::optional<int> copySource() const { return copySource_; }

    // "上移" / "下移": the program's new slot, or -1 when it is already
    // first or last or the swap could not be written.
    int moveUp(int sign, int program);
    int moveDown(int sign, int program);

    // The area page's X, Y, W, H: refused with "区域宽度不能大于屏宽" or
    // "区域高度不能大于屏高" when the rectangle leaves the screen (or with
    // "屏幕尺寸未知…" while the screen's size is unknown); otherwise stored
    // and written. Values must fit 16 bits (the boxes take five digits). A
    // rectangle equal to the stored one is kept as it is (true, nothing
    // written, no undo step).
    bool setGeometry(int sign, int program, int area, const QRect& rect);
    // Effect (1..12), speed (1..18) and run mode (0..2), stored together.
    bool setEffects(int sign, int program, int area, int effect, int speed, int runMode);
    // Dwell in units of 0.5 s, 0..255.
    bool setDwell(int sign, int program, int area, int dwell);
    // The three program flag bits: "是否存储" "否", "显示方式" "立即",
    // "播放模式" "按键".
    bool setProgramFlags(int sign, int program, bool notStored, bool immediate, bool keyTriggered);
    // A frame dragged with the mouse: its place in memory only; the next
    // write of the sign stores it.
    bool placeArea(int sign, int program, int area, const QRect& rect);
    // The alignment and fill buttons (tags 100..104): the area's new
    // rectangle, stored and written; nullopt for an unknown area or tag.
    std::optional<QRect> alignArea(int sign, int program, int area, int tag);

    // Before the area editor opens: with more than one area, the first
    // overlapping pair shows "区域重叠" and the editor stays closed; so does
    // a screen of unknown size ("屏幕尺寸未知…").
    bool readyToEdit(int sign, int program);

    // False, after "屏幕尺寸未知…", while the sign's screen size is unknown.
    bool screenKnown(int sign);

    bool hasArea(int sign, int program, int area) const;
    bool hasProgram(int sign, int program) const;

private:
    // Runs a store operation, recorded as one step when there is a history.
    bool recorded(int sign, EditScope scope, const QString& label, EditPlace place,
                  const std::function<bool(EditPlace& after)>& edit);
    // Runs a store operation: a damaged sign's rewrite after asking, the
    // message of a refusal or failure shown. True when it was done.
    bool run(int sign, const std::function<StoreResult()>& operation);
    // A field change of the store, run as above.
    bool change(int sign, const std::function<void(SignRecord&)>& edit);

    CPro& store_;
    SignTable& signs_;
    MessageService& messages_;
    FileDialogService& files_;
    QWidget* parent_ = nullptr;
    UndoHistory* history_ = nullptr;
    std::optional<int> copySource_;
    QString lastFolder_;
    bool askRepair_ = true;
    StoreResult last_;
};

}  // namespace glow
