// Undo and redo of the program tree's edits: every edit undone leaves set.dat,
// the previews and the rich text files byte for byte as they were before it,
// and redone as they were after it.
#include <gtest/gtest.h>

#include <QDirIterator>
#include <functional>
#include <map>

#include "file_dialog_script.h"
#include "core/programs/tree_editor.h"
#include "core/programs/tree_rules.h"
#include "core/programs/undo_history.h"
#include "store_fixture.h"
#include "core/transfer/program_image.h"

namespace glow::testing {
namespace {

constexpr int kSign = 3;
constexpr int kOther = 4;

// The sign's set.dat and every file under its Shape and Rtf folders.
struct Files {
    QByteArray setDat;
    std::map<QString, QByteArray> beside;
    bool operator==(const Files&) const = default;
};

void PrintTo(const Files& files, std::ostream* out) {
    *out << "set.dat of " << files.setDat.size() << " bytes and " << files.beside.size()
         << " files:";
    for (const auto& [path, bytes] : files.beside)
        *out << ' ' << path.toStdString() << " (" << bytes.size() << ')';
}

class Undo : public StoreFolder {
protected:
    void SetUp() override {
        editor.setHistory(&history);
        for (int sign : {kSign, kOther}) {
            setScreen(sign, 128, 32);
            ASSERT_TRUE(store.writeSetDat(sign));
        }
        // Three programs, told apart by their fields and their files.
        makePrograms(kSign, {2, 1, 3});
        const int areas[] = {2, 1, 3};
        for (int p = 0; p < 3; ++p)
            for (int a = 0; a < areas[p]; ++a) markArea(kSign, p, a);
        ASSERT_TRUE(store.writeSetDat(kSign));
        makePrograms(kOther, {1, 1});
        markArea(kOther, 1, 0);
        ASSERT_TRUE(store.writeSetDat(kOther));
    }

    Files files(int sign = kSign) const {
        Files f;
        f.setDat = setDat(sign);
        for (const char* root : {"Shape", "Rtf"}) {
            const QString folder = dir.filePath(QStringLiteral("%1/%2").arg(root).arg(sign));
            QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories);
            while (it.hasNext()) {
                const QString path = it.next();
                QFile file(path);
                EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
                f.beside[QDir(dir.path()).relativeFilePath(path)] = file.readAll();
            }
        }
        return f;
    }

    FileDialogScript dialogs;
    UndoHistory history{store, signs};
    TreeEditor editor{store, signs, messages, dialogs};
};

TEST_F(Undo, EveryEditOfTheTreeIsUndoneAndRedoneByteForByte) {
    // A list file to open: the other sign's programs.
    const QString listFile = dir.filePath("other.dat");
    ASSERT_TRUE(store.saveListFile(kOther, listFile));
    struct Case {
        const char* name;
        std::function<bool()> edit;
        EditPlace before, after;     // where the selection goes back to
        bool removesSetDat = false;  // "新建" deletes the file; its redo writes the empty table
    };
    const Case cases[] = {
        {"add a program", [&] { return editor.addProgram(kSign) == 3; }, {}, {3, -1}},
        {"delete a program with its areas",
         [&] { return editor.deleteProgram(kSign, 0); },
         {0, -1},
         {}},
        {"move a program up", [&] { return editor.moveUp(kSign, 2) == 1; }, {2, -1}, {1, -1}},
        {"move a program down", [&] { return editor.moveDown(kSign, 0) == 1; }, {0, -1}, {1, -1}},
        {"add an area", [&] { return editor.addArea(kSign, 1) == 1; }, {1, -1}, {1, 1}},
        {"delete an area", [&] { return editor.deleteArea(kSign, 2, 0); }, {2, 0}, {2, -1}},
        {"area geometry",
         [&] {
             return editor.setGeometry(kSign, 2, 1, {8, 4, 40, 20});
         },
         {2, 1},
         {2, 1}},
        {"align an area",
         [&] { return editor.alignArea(kSign, 0, 1, kAlignRight).has_value(); },
         {0, 1},
         {0, 1}},
        {"effects", [&] { return editor.setEffects(kSign, 1, 0, 3, 4, 1); }, {1, 0}, {1, 0}},
        {"program flags",
         [&] { return editor.setProgramFlags(kSign, 1, true, true, false); },
         {1, -1},
         {1, -1}},
        {"paste another sign",
         [&] {
             editor.copy(kOther);
             return editor.paste(kSign);
         },
         {},
         {}},
        {"open a list file",
         [&] {
             dialogs.answer(listFile);
             return editor.openListFile(kSign);
         },
         {},
         {}},
        {"new table",
         [&] {
             messages.answer(true);
             return editor.newTable(kSign);
         },
         {},
         {},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Files before = files();
        ASSERT_TRUE(c.edit());
        Files after = files();
        const QByteArray recordAfter = bytesOf(kSign);
        ASSERT_NE(after, before);
        ASSERT_TRUE(history.canUndo(kSign));

        UndoHistory::Result undone = history.undo(kSign);
        EXPECT_EQ(undone.outcome, UndoHistory::Outcome::Done);
        EXPECT_EQ(undone.place, c.before);
        EXPECT_EQ(files(), before);
        EXPECT_EQ(bytesOf(kSign), before.setDat) << "the record as its file";

        UndoHistory::Result redone = history.redo(kSign);
        EXPECT_EQ(redone.outcome, UndoHistory::Outcome::Done);
        EXPECT_EQ(redone.place, c.after);
        if (c.removesSetDat) after.setDat = recordAfter;
        EXPECT_EQ(files(), after);
        EXPECT_EQ(bytesOf(kSign), recordAfter);

        // Back to where the next case starts.
        ASSERT_EQ(history.undo(kSign).outcome, UndoHistory::Outcome::Done);
        ASSERT_EQ(files(), before);
        EXPECT_EQ(files(kOther).setDat, setDat(kOther)) << "the other sign untouched";
    }
}

TEST_F(Undo, KeepsMoreThanTwentyStepsAndGoesBackThroughThemInOrder) {
    std::vector<Files> states{files()};
    for (int dwell = 1; dwell <= 24; ++dwell) {
        ASSERT_TRUE(editor.setDwell(kSign, 0, 0, dwell));
        states.push_back(files());
    }
    EXPECT_EQ(history.undoCount(kSign), 24);
    for (int step = 24; step > 0; --step) {
        ASSERT_EQ(history.undo(kSign).outcome, UndoHistory::Outcome::Done) << step;
        ASSERT_EQ(files(), states[size_t(step - 1)]) << step;
    }
    EXPECT_FALSE(history.canUndo(kSign));
    // The oldest steps go once the list is full.
    for (int dwell = 1; dwell <= UndoHistory::kDefaultDepth + 5; ++dwell)
        editor.setDwell(kSign, 0, 0, dwell);
    EXPECT_EQ(history.undoCount(kSign), UndoHistory::kDefaultDepth);
}

TEST_F(Undo, ANewEditAfterAnUndoLeavesNothingToRedo) {
    ASSERT_TRUE(editor.deleteProgram(kSign, 1));
    ASSERT_EQ(history.undo(kSign).outcome, UndoHistory::Outcome::Done);
    EXPECT_TRUE(history.canRedo(kSign));
    EXPECT_EQ(history.redoLabel(kSign), QString("删除节目"));
    ASSERT_TRUE(editor.setDwell(kSign, 0, 0, 7));
    EXPECT_FALSE(history.canRedo(kSign));
    EXPECT_EQ(history.undoLabel(kSign), QString("停留时间"));
    EXPECT_EQ(history.undo(kOther).outcome, UndoHistory::Outcome::Nothing);
}

TEST_F(Undo, RefusedOrEmptyEditsLeaveNoStep) {
    EXPECT_FALSE(editor.setGeometry(kSign, 0, 0, {100, 0, 64, 32}));  // past the screen
    EXPECT_TRUE(
        editor.setGeometry(kSign, 0, 0, areaRect(signs.record(kSign).programs[0].areas[0])));
    EXPECT_EQ(editor.moveUp(kSign, 0), -1);
    EXPECT_FALSE(history.canUndo(kSign));
}

// The history looks only at what it recorded: a download rewriting program
// numbers and lengths leaves the steps good, anything else that changed the
// programs since makes them lead nowhere, and they are dropped.
TEST_F(Undo, ChangesMadeOutsideTheHistoryDropItUnlessTheyAreTheDownloadsOwnFields) {
    ASSERT_TRUE(editor.setDwell(kSign, 1, 0, 77));
    prepareProgram(signs.edit(kSign).programs[1], 1);  // what a download writes
    ASSERT_TRUE(editor.setEffects(kSign, 1, 0, 2, 2, 0));
    EXPECT_EQ(history.undo(kSign).outcome, UndoHistory::Outcome::Done);
    EXPECT_EQ(signs.record(kSign).programs[1].areas[0].effect, 1);

    store.change(kSign, [](SignRecord& r) { r.programs[1].areas[0].dwell = 5; });  // elsewhere
    const QByteArray changed = setDat(kSign);
    UndoHistory::Result result = history.undo(kSign);
    EXPECT_EQ(result.outcome, UndoHistory::Outcome::Stale);
    EXPECT_EQ(setDat(kSign), changed) << "nothing applied";
    EXPECT_FALSE(history.canUndo(kSign));
    EXPECT_FALSE(history.canRedo(kSign));
}

// The blocks the pollers keep up to date are left as they read them unless
// the edit itself changed them (a paste takes the other sign's).
TEST_F(Undo, ThePollersBlocksStayAsReadUnlessTheEditChangedThem) {
    ASSERT_TRUE(editor.addProgram(kSign) >= 0);
    ProgramDirectory polled;
    polled.count = 9;
    signs.setDirectory(kSign, polled);
    ASSERT_EQ(history.undo(kSign).outcome, UndoHistory::Outcome::Done);
    EXPECT_EQ(signs.directory(kSign).count, 9);
    EXPECT_EQ(signs.record(kSign).programCount, 3);

    setScreen(kOther, 64, 16);
    editor.copy(kOther);
    ASSERT_TRUE(editor.paste(kSign));
    EXPECT_EQ(signs.screenSize(kSign).width, 64);
    ASSERT_EQ(history.undo(kSign).outcome, UndoHistory::Outcome::Done);
    EXPECT_EQ(signs.screenSize(kSign).width, 128);
}

}  // namespace
}  // namespace glow::testing
