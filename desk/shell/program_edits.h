// The program tree's edits as the main window makes them: each runs the
// site's operation (which records its undo step and its log entry), and
// shows the outcome as the tree always did: a refusal or failure in a
// message box, a damaged set.dat rewritten only after the operator agreed.
// Edits that write nothing (a dragged frame) and the checks before the area
// editor opens stay the tree's own.
#pragma once

#include <QRect>
#include <QString>
#include <functional>
#include <optional>

#include "ops/operations.h"
#include "core/programs/tree_editor.h"

class QWidget;

namespace glow {

class FileDialogService;
class MessageService;

// An operation's outcome as the store reports one (for the logic that asks
// about a damaged file and shows messages, such as the area editor's save):
// a warning of an operation that went through becomes the message of Done.
StoreResult storeResultOf(const ops::Outcome& outcome);

class ProgramEdits {
public:
    ProgramEdits(ops::Operations& operations, const ops::Caller& caller, CPro& store,
                 SignTable& signs, MessageService& messages, FileDialogService& files);

    void setDialogParent(QWidget* parent);
    TreeEditor& tree() { return tree_; }

    // Whether the last edit found set.dat changed by another program (read
    // before the edit), so that the tree and the sign view follow it.
    bool reloaded() const { return reloaded_; }

    bool newTable(int sign);
    bool openListFile(int sign);
    bool saveListFile(int sign);
    int addProgram(int sign);
    int addArea(int sign, int program);
    bool deleteProgram(int sign, int program);
    bool deleteArea(int sign, int program, int area);
    void copy(int sign) { copySource_ = sign; }
    bool paste(int sign);
    std::optional<int> copySource() const { return copySource_; }
    int moveUp(int sign, int program);
    int moveDown(int sign, int program);
    bool setGeometry(int sign, int program, int area, const QRect& rect);
    bool setEffects(int sign, int program, int area, int effect, int speed, int runMode);
    bool setDwell(int sign, int program, int area, int dwell);
    bool setProgramFlags(int sign, int program, bool notStored, bool immediate, bool keyTriggered);
    std::optional<QRect> alignArea(int sign, int program, int area, int tag);

private:
    // Runs `operation` for the sign as the operator: when set.dat is
    // damaged, asks whether to rewrite it and on Yes runs it again with the
    // repair allowed; shows the message of a refusal or failure, and any
    // warning of one that went through. True when it went through.
    bool run(int sign, const std::function<ops::Outcome(const ops::Caller&)>& operation);

    ops::Operations& operations_;
    const ops::Caller& caller_;
    CPro& store_;
    SignTable& signs_;
    MessageService& messages_;
    FileDialogService& files_;
    TreeEditor tree_;
    QWidget* parent_ = nullptr;
    std::optional<int> copySource_;
    QString lastFolder_;
    bool reloaded_ = false;
};

}  // namespace glow
