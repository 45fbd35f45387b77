// Undo and redo of the edits of a sign's programs: the program tree's
// operations and the area editor's saves. Each edit is recorded as the bytes
// of the record it changed and the preview and rich text files it changed,
// before and after, so that undoing it puts set.dat, the previews and the
// rich text files back exactly as they were; an undone (or redone) step is
// written to set.dat like any edit.
//
// The history works through the store's own records and files and keeps a
// separate list per sign (at least 20 steps each). The blocks that the
// controller reports (program directory, display parameters) go back only
// where the edit itself changed them (a paste, a list file); otherwise what
// the pollers read meanwhile stays. A step whose bytes were changed since by
// something the history did not see (an upload, a new screen size, another
// program) is not applied: the sign's history is dropped instead.
//
// All of it runs on the user-interface thread.
#pragma once

#include <QByteArray>
#include <QString>
#include <array>
#include <deque>
#include <functional>
#include <optional>
#include <vector>

#include "core/programs/sign_record.h"

namespace glow {

class CPro;
class SignTable;

// The programs whose slots and files an edit may change (first..last); the
// program count and the header blocks are always looked at.
struct EditScope {
    int first = 0;
    int last = kMaxPrograms - 1;
    static EditScope program(int p) { return {p, p}; }
    static EditScope from(int p) { return {p, kMaxPrograms - 1}; }
    static EditScope all() { return {}; }
};

// The node an edit concerns, to select again after an undo or redo: a
// program and area of the sign, -1 where none (-1, -1: the sign itself).
struct EditPlace {
    int program = -1;
    int area = -1;
    bool operator==(const EditPlace&) const = default;
};

class UndoHistory {
public:
    static constexpr int kDefaultDepth = 30;

    UndoHistory(CPro& store, SignTable& signs, int depth = kDefaultDepth);
    ~UndoHistory();
    UndoHistory(const UndoHistory&) = delete;
    UndoHistory& operator=(const UndoHistory&) = delete;

    // Runs `edit`, which says where the selection belongs afterwards through
    // `after` (preset to `place`) and returns its own result, and keeps what
    // it changed in the sign's record and files as one step named `label`.
    // An edit that changed nothing leaves no step; a new step forgets the
    // steps that were undone.
    bool record(int sign, EditScope scope, const QString& label, EditPlace place,
                const std::function<bool(EditPlace& after)>& edit);

    enum class Outcome {
        Nothing,  // no step to undo or redo
        Done,     // applied and written
        Stale,    // the record changed outside the history: the history was dropped
    };
    struct Result {
        Outcome outcome = Outcome::Nothing;
        QString label;    // the step's
        EditPlace place;  // where the selection belongs now
    };
    Result undo(int sign);
    Result redo(int sign);

    bool canUndo(int sign) const;
    bool canRedo(int sign) const;
    int undoCount(int sign) const;
    QString undoLabel(int sign) const;
    QString redoLabel(int sign) const;

    // The sign's programs were replaced or reloaded from elsewhere.
    void forget(int sign);
    void forgetAll();

    // What the undo and redo entries say: "撤销: 删除节目", "无可撤销".
    static QString undoText(const QString& label);
    static QString redoText(const QString& label);
    // Why a step could not be applied.
    static QString staleText();

private:
    struct Snapshot;
    struct Patch {
        size_t offset = 0;
        size_t size = 0;
        QByteArray before, after;  // compressed when large
        bool compressed = false;
    };
    struct FileChange {
        QString path;
        std::optional<QByteArray> before, after;  // nullopt: no file
    };
    struct Step {
        QString label;
        EditPlace before, after;
        std::vector<Patch> patches;
        std::vector<FileChange> files;
    };
    struct Lists {
        std::deque<Step> done;     // oldest first
        std::vector<Step> undone;  // last undone last
    };

    Snapshot capture(int sign, EditScope scope) const;
    static void addPatch(Step& step, size_t offset, const uint8_t* before, const uint8_t* after,
                         size_t size);
    Result apply(int sign, Step& step, bool forward);
    bool matches(int sign, const Step& step, bool forward) const;
    void put(int sign, const Patch& patch, bool forward);
    static QByteArray bytesOf(const Patch& patch, bool forward);

    CPro& store_;
    SignTable& signs_;
    int depth_;
    std::array<Lists, kMaxSigns> lists_;
};

}  // namespace glow
