// The tree's operations on the program store without widgets, checked in
// the set.dat bytes they leave and the messages they show.
#include <gtest/gtest.h>

#include "file_dialog_script.h"
#include "core/programs/tree_editor.h"
#include "core/programs/tree_rules.h"
#include "store_fixture.h"

// GoogleTest finds this overload by argument-dependent lookup, so it has to sit in the namespace
// of QString and not in glow::testing. With it a failed comparison prints the text itself, as
// UTF-8.
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << text.toStdString();
}

namespace glow::testing {
namespace {

// The tests drive the editor through its public calls and then look in three places: the record in
// memory through signs, the bytes on disk through setDat, and the texts collected in messages.
// Comparing memory with disk shows whether an operation also wrote the file, which not every one
// does.
class TreeEditing : public StoreFolder {
protected:
    // A first set.dat is written here so that a test can read the file before its first edit. A
    // fatal failure in SetUp keeps the test body from running.
    void SetUp() override {
        setScreen(kSign, 96, 32);
        ASSERT_TRUE(store.writeSetDat(kSign));
    }
    // The area header field at `field` of program p, area a, as set.dat holds it.
    int fileByte(int p, int a, size_t field) const {
        // The cast to uint8_t matters because char may be signed: a stored 255 would otherwise
        // come back as -1.
        return uint8_t(setDat(kSign).at(qsizetype(offset::area(p, a) + field)));
    }
    // Words are stored low byte first, so the bytes 0x60 0x00 read as 96.
    int fileWord(int p, int a, size_t field) const {
        const QByteArray bytes = setDat(kSign);
        const size_t at = offset::area(p, a) + field;
        return uint8_t(bytes.at(qsizetype(at))) | uint8_t(bytes.at(qsizetype(at + 1))) << 8;
    }
    // Left, top, width and height are four consecutive words, starting at byte 4 of the area
    // header.
    QRect fileRect(int p, int a) const {
        return QRect(fileWord(p, a, 4), fileWord(p, a, 6), fileWord(p, a, 8), fileWord(p, a, 10));
    }

    static constexpr int kSign = 3;
    FileDialogScript files;
    // Members are initialised in order of declaration, so the editor has to stay below files,
    // which it is built with.
    TreeEditor editor{store, signs, messages, files};
};

TEST_F(TreeEditing, GeometryOutsideTheScreenIsRefusedWithNothingStored) {
    ASSERT_EQ(editor.addProgram(kSign), 0);
    ASSERT_EQ(editor.addArea(kSign, 0), 0);
    const QByteArray before = setDat(kSign);
    struct Case {
        QRect rect;
        const char* message;
    };
    // The limit applies to position plus size, not to size alone: 1 + 96 = 97 exceeds the width of
    // 96, and 20 + 13 = 33 exceeds the height of 32.
    const Case refused[] = {
        {{0, 0, 100, 32}, "区域宽度不能大于屏宽"},
        {{1, 0, 96, 32}, "区域宽度不能大于屏宽"},
        {{0, 0, 96, 33}, "区域高度不能大于屏高"},
        {{0, 20, 10, 13}, "区域高度不能大于屏高"},
    };
    for (const Case& c : refused) {
        // Cleared for each case, so that the comparison below sees exactly the one message of this
        // call.
        messages.clear();
        EXPECT_FALSE(editor.setGeometry(kSign, 0, 0, c.rect));
        EXPECT_EQ(messages.texts(), QStringList{QString::fromUtf8(c.message)});
    }
    EXPECT_EQ(setDat(kSign), before);
    // The record in memory must be untouched too, still with the full-screen rectangle that a new
    // area gets.
    EXPECT_EQ(areaRect(signs.record(kSign).programs[0].areas[0]), QRect(0, 0, 96, 32));

    messages.clear();
    // Touching the far edges is allowed: 16 + 80 = 96 and 8 + 24 = 32.
    EXPECT_TRUE(editor.setGeometry(kSign, 0, 0, {16, 8, 80, 24}));
    EXPECT_TRUE(messages.texts().isEmpty());
    EXPECT_EQ(fileRect(0, 0), QRect(16, 8, 80, 24));
}

TEST_F(TreeEditing, AreaAndProgramFieldsLandInSetDat) {
    ASSERT_EQ(editor.addProgram(kSign), 0);
    ASSERT_EQ(editor.addArea(kSign, 0), 0);
    EXPECT_TRUE(editor.setEffects(kSign, 0, 0, 12, 18, 2));
    EXPECT_EQ(fileByte(0, 0, 22), 12);  // effect
    EXPECT_EQ(fileByte(0, 0, 24), 18);  // speed
    EXPECT_EQ(fileByte(0, 0, 17), 2);   // run mode
    EXPECT_TRUE(editor.setDwell(kSign, 0, 0, 255));
    EXPECT_EQ(fileByte(0, 0, 25), 255);
    // The dwell field is one byte, so 255 is the last value accepted and 256 is refused rather
    // than wrapped to 0.
    EXPECT_FALSE(editor.setDwell(kSign, 0, 0, 256));
    // Effect 12 was accepted above and 13 is refused; the stored effect byte must keep the 12.
    EXPECT_FALSE(editor.setEffects(kSign, 0, 0, 13, 1, 0));
    EXPECT_EQ(fileByte(0, 0, 22), 12);

    // The flags share the second byte of the program header. The middle argument is bit 1 and the
    // outer two are bits 0 and 2, so true, false, true gives 1 + 4 = 0x05.
    const size_t flags = offset::program(0) + 1;
    EXPECT_TRUE(editor.setProgramFlags(kSign, 0, true, false, true));
    EXPECT_EQ(uint8_t(setDat(kSign).at(qsizetype(flags))), 0x05);
    // The call replaces all three flags instead of adding to them: the result is 0x02, not 0x07.
    EXPECT_TRUE(editor.setProgramFlags(kSign, 0, false, true, false));
    EXPECT_EQ(uint8_t(setDat(kSign).at(qsizetype(flags))), 0x02);

    // Fields of an area that does not exist change nothing.
    EXPECT_FALSE(editor.setDwell(kSign, 0, 1, 5));
    EXPECT_FALSE(editor.setGeometry(kSign, 1, 0, {0, 0, 8, 8}));
}

TEST_F(TreeEditing, DraggedPlaceStaysInMemoryUntilTheNextWrite) {
    ASSERT_EQ(editor.addProgram(kSign), 0);
    ASSERT_EQ(editor.addArea(kSign, 0), 0);
    // placeArea changes only the record in memory, so the file still shows the old rectangle
    // below.
    EXPECT_TRUE(editor.placeArea(kSign, 0, 0, {40, 8, 56, 24}));
    EXPECT_EQ(areaRect(signs.record(kSign).programs[0].areas[0]), QRect(40, 8, 56, 24));
    EXPECT_EQ(fileRect(0, 0), QRect(0, 0, 96, 32));
    // Any edit that writes takes the whole record along, so setting the dwell also stores the
    // place left pending by the drag.
    EXPECT_TRUE(editor.setDwell(kSign, 0, 0, 7));
    EXPECT_EQ(fileRect(0, 0), QRect(40, 8, 56, 24));
}

TEST_F(TreeEditing, AlignmentAndFillAreStoredAndWritten) {
    ASSERT_EQ(editor.addProgram(kSign), 0);
    ASSERT_EQ(editor.addArea(kSign, 0), 0);
    ASSERT_TRUE(editor.setGeometry(kSign, 0, 0, {10, 5, 40, 16}));
    struct Case {
        int tag;
        QRect result;
    };
    // The cases build on each other, so their order matters. From (10, 5), tag 101 moves to the
    // right edge, 96 - 40 = 56, and keeps the top; 103 moves to the bottom, 32 - 16 = 16; 100 goes
    // left, 102 goes to the top, and 104 fills the screen.
    const Case cases[] = {{101, {56, 5, 40, 16}},
                          {103, {56, 16, 40, 16}},
                          {100, {0, 16, 40, 16}},
                          {102, {0, 0, 40, 16}},
                          {104, {0, 0, 96, 32}}};
    for (const Case& c : cases) {
        auto rect = editor.alignArea(kSign, 0, 0, c.tag);
        ASSERT_TRUE(rect);
        EXPECT_EQ(*rect, c.result);
        EXPECT_EQ(fileRect(0, 0), c.result) << "tag " << c.tag;
    }
    // An unknown tag and a missing area both give an empty result.
    EXPECT_FALSE(editor.alignArea(kSign, 0, 0, 105));
    EXPECT_FALSE(editor.alignArea(kSign, 0, 1, 100));
}

TEST_F(TreeEditing, OverlapTestBeforeTheEditor) {
    ASSERT_EQ(editor.addProgram(kSign), 0);
    ASSERT_EQ(editor.addArea(kSign, 0), 0);
    // One area: no test, even over the whole screen.
    EXPECT_TRUE(editor.readyToEdit(kSign, 0));
    // The screen is widened so that two areas of 64 columns fit side by side.
    setScreen(kSign, 128, 32);
    ASSERT_EQ(editor.addArea(kSign, 0), 1);
    ASSERT_TRUE(editor.setGeometry(kSign, 0, 0, {0, 0, 64, 32}));
    // The first area covers columns 0 to 63 and this one starts at 64, so they touch without
    // overlapping.
    ASSERT_TRUE(editor.setGeometry(kSign, 0, 1, {64, 0, 64, 32}));
    EXPECT_TRUE(editor.readyToEdit(kSign, 0));
    EXPECT_TRUE(messages.texts().isEmpty());
    // One column to the left, both areas cover column 63. The rectangle still fits the screen, 63
    // + 64 = 127, so setGeometry accepts it and only readyToEdit objects.
    ASSERT_TRUE(editor.setGeometry(kSign, 0, 1, {63, 0, 64, 32}));
    EXPECT_FALSE(editor.readyToEdit(kSign, 0));
    EXPECT_EQ(messages.texts(), QStringList{"区域重叠"});
}

TEST_F(TreeEditing, MovesStopAtTheEnds) {
    // The list gives the area count of each program; their numbers are 10, 11 and 12, which lets
    // the checks below follow a program as it moves.
    makePrograms(kSign, {1, 2, 3});
    ASSERT_TRUE(store.writeSetDat(kSign));
    const QByteArray before = setDat(kSign);
    EXPECT_EQ(editor.moveUp(kSign, 0), -1);
    EXPECT_EQ(editor.moveDown(kSign, 2), -1);
    EXPECT_EQ(editor.moveUp(kSign, 3), -1);  // no such program
    EXPECT_EQ(setDat(kSign), before);

    // The return value is the new index. The order becomes 11, 10, 12 here, and 11, 12, 10 after
    // the moveUp below.
    EXPECT_EQ(editor.moveDown(kSign, 0), 1);
    EXPECT_EQ(signs.record(kSign).programs[1].number, 10);
    EXPECT_EQ(signs.record(kSign).programs[0].number, 11);
    EXPECT_EQ(editor.moveUp(kSign, 2), 1);
    EXPECT_EQ(signs.record(kSign).programs[1].number, 12);
    EXPECT_EQ(setDat(kSign), bytesOf(kSign));
}

TEST_F(TreeEditing, PasteNeedsACopyOfAnotherSignAndForgetsIt) {
    const int other = 7;
    makePrograms(kSign, {2, 1});
    ASSERT_TRUE(store.writeSetDat(kSign));
    EXPECT_FALSE(editor.paste(other));  // nothing copied yet
    EXPECT_FALSE(exists("Program/7/set.dat"));

    editor.copy(kSign);
    // A refused paste keeps the copy source; only the successful one below clears it.
    EXPECT_FALSE(editor.paste(kSign));  // onto itself: nothing
    EXPECT_EQ(editor.copySource(), kSign);
    EXPECT_TRUE(editor.paste(other));
    EXPECT_EQ(setDat(other), bytesOf(kSign));
    EXPECT_FALSE(editor.copySource());

    // A second paste finds nothing to paste.
    SignRecord& changed = signs.edit(other);
    // This marks the target, since a second paste that went through would overwrite the 99.
    changed.programs[0].number = 99;
    ASSERT_TRUE(store.writeSetDat(other));
    EXPECT_FALSE(editor.paste(other));
    EXPECT_EQ(signs.record(other).programs[0].number, 99);
}

TEST_F(TreeEditing, ListFilesGoThroughTheDialogsWithTheDatFilter) {
    // No programs: "另存" asks for nothing and writes nothing.
    EXPECT_FALSE(editor.saveListFile(kSign));
    EXPECT_TRUE(files.requests().empty());

    makePrograms(kSign, {1});
    // The answer has no extension, yet the list ends up in list.dat.
    files.answer(file("list"));
    EXPECT_TRUE(editor.saveListFile(kSign));
    ASSERT_EQ(files.requests().size(), 1u);
    EXPECT_EQ(files.requests()[0].kind, FileDialogScript::Kind::Save);
    EXPECT_EQ(files.requests()[0].filter, "*.dat");
    EXPECT_EQ(read("list.dat"), bytesOf(kSign));

    // A cancelled dialog changes nothing.
    EXPECT_FALSE(editor.openListFile(5));
    EXPECT_FALSE(exists("Program/5/set.dat"));

    files.answer(file("list.dat"));
    EXPECT_TRUE(editor.openListFile(5));
    EXPECT_EQ(files.requests().back().kind, FileDialogScript::Kind::Open);
    EXPECT_EQ(files.requests().back().filter, "*.dat");
    EXPECT_EQ(setDat(5), read("list.dat"));
    // The next dialog starts in the folder of the last file.
    files.answer({});
    // The empty answer cancels this dialog, but its request is still recorded, and that is all
    // this call is for.
    editor.openListFile(5);
    EXPECT_EQ(files.requests().back().directory, dir.path());
}

TEST_F(TreeEditing, NewTableAsksFirst) {
    makePrograms(kSign, {1, 1});
    ASSERT_TRUE(store.writeSetDat(kSign));
    messages.answer(false);
    EXPECT_FALSE(editor.newTable(kSign));
    EXPECT_EQ(messages.texts(), QStringList{"是否新建节目表!"});
    EXPECT_EQ(signs.record(kSign).programCount, 2);
    EXPECT_TRUE(exists("Program/3/set.dat"));

    messages.answer(true);
    EXPECT_TRUE(editor.newTable(kSign));
    EXPECT_EQ(signs.record(kSign).programCount, 0);
    // A Yes removes the file as well as the programs; no empty table is left on disk.
    EXPECT_FALSE(exists("Program/3/set.dat"));
}

TEST_F(TreeEditing, DeletingTheSecondOfThreeMovesTheThirdUp) {
    makePrograms(kSign, {1, 2, 3});
    ASSERT_TRUE(store.writeSetDat(kSign));
    EXPECT_TRUE(editor.deleteProgram(kSign, 1));
    EXPECT_EQ(signs.record(kSign).programCount, 2);
    // The number and the area count both have to move, showing that the whole program was shifted
    // and not just its number.
    EXPECT_EQ(signs.record(kSign).programs[1].number, 12);
    EXPECT_EQ(signs.record(kSign).programs[1].areaCount, 3);
    EXPECT_EQ(setDat(kSign), bytesOf(kSign));
    // Two programs remain, at indexes 0 and 1, so index 2 is out of range; likewise program 0 has
    // a single area, so area 1 does not exist.
    EXPECT_FALSE(editor.deleteProgram(kSign, 2));
    EXPECT_FALSE(editor.deleteArea(kSign, 0, 1));
}

TEST_F(TreeEditing, LimitsKeepTheStoresMessages) {
    // Every program is created with five areas, so one setup reaches both limits.
    makePrograms(kSign, std::vector<int>(kMaxPrograms, 5));
    EXPECT_EQ(editor.addProgram(kSign), -1);
    EXPECT_EQ(editor.addArea(kSign, 0), -1);
    EXPECT_EQ(messages.texts(),
              QStringList({"每个大屏最大支持64个节目", "每个节目最大支持5个区域"}));
    EXPECT_EQ(editor.addArea(kSign, kMaxPrograms), -1);  // no such program: silent
    EXPECT_EQ(messages.texts().size(), 2);
}

// A damaged set.dat (here cut inside its second program) is rewritten only
// after the user agreed: No leaves the file as it was, Yes writes what was
// loaded with the edit.
TEST_F(TreeEditing, ADamagedSetDatIsRewrittenOnlyAfterAYes) {
    ASSERT_EQ(editor.addProgram(kSign), 0);
    ASSERT_EQ(editor.addProgram(kSign), 1);
    // The cut keeps program 0 whole and leaves 100 bytes of program 1.
    const QByteArray cut = setDat(kSign).left(qsizetype(offset::program(1) + 100));
    write(QStringLiteral("Program/%1/set.dat").arg(kSign), cut);
    ASSERT_EQ(store.loadSetDat(kSign), CPro::LoadOutcome::Damaged);

    messages.answer(false);
    EXPECT_EQ(editor.addProgram(kSign), -1);
    ASSERT_EQ(messages.entries().size(), 1u);
    // Exactly one entry, and of kind Confirm: after a No the refused edit adds no error message of
    // its own.
    EXPECT_EQ(messages.entries()[0].kind, MessageRecorder::Kind::Confirm);
    EXPECT_TRUE(messages.last().contains(QDir::toNativeSeparators(store.setDatPath(kSign))));
    EXPECT_TRUE(messages.last().contains(store_text::truncated(cut.size())));
    EXPECT_EQ(setDat(kSign), cut);

    messages.clear();
    messages.answer(true);
    // Index 1 also shows that the add refused above left no program behind in memory.
    EXPECT_EQ(editor.addProgram(kSign), 1);  // the cut program was not loaded
    EXPECT_EQ(setDat(kSign).size(), qsizetype(offset::kRecordSize));
    // The byte just before the first program holds the program count: the loaded one plus the new
    // one.
    EXPECT_EQ(uint8_t(setDat(kSign)[offset::kProgramsStart - 1]), 2);
    EXPECT_EQ(messages.texts().size(), 1);  // the question only

    messages.clear();
    EXPECT_EQ(editor.addProgram(kSign), 2);  // sound again: no question
    EXPECT_TRUE(messages.texts().isEmpty());
}

}  // namespace
}  // namespace glow::testing
