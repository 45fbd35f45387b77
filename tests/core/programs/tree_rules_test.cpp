// The program tree's rules without widgets: node names, the buttons of each
// level, the popup captions, and the geometry of area frames.
#include <gtest/gtest.h>

#include <QStringList>

#include "core/programs/tree_rules.h"

// Pins the tree rules to literal expected values, so a changed name, caption, button or pixel
// fails the case that covers it. Most tests run a table of cases through one or two free
// functions; the naming test plays adds and deletes on a small list of children, and the overlap
// test builds program records out of rectangles. The tests share no state and need no order.
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << text.toStdString();
}
// Stands in the global namespace beside QRect because GoogleTest finds printers by
// argument-dependent lookup; inside glow it would not be found.
inline void PrintTo(const QRect& r, std::ostream* out) {
    *out << "(" << r.x() << "," << r.y() << " " << r.width() << "x" << r.height() << ")";
}

namespace glow {
namespace {

// A parent's children as the tree keeps them: added by the naming rule,
// numbered again in order after a delete.
struct Children {
    int level;
    QStringList names;
    // The name is worked out from the siblings before the new one joins them.
    void add() { names << newNodeName(level, names); }
    void remove(int position) {
        names.removeAt(position);
        // Every remaining child is renamed, which closes the gap: 0, 1, 2 without the middle one
        // become 0, 1, and the next add gets 2.
        for (int i = 0; i < names.size(); ++i) names[i] = numberedNodeName(level, i);
    }
};

TEST(NodeNames, AddsTakeTheSmallestNumberWhoseDigitsNoSiblingHolds) {
    EXPECT_EQ(newNodeNumber({}), 0);
    EXPECT_EQ(newNodeNumber({"节目0"}), 1);
    EXPECT_EQ(newNodeNumber({"节目0", "节目2"}), 1);
    // "1" and "2" appear in "节目12"; 3 is the first free number.
    EXPECT_EQ(newNodeNumber({"节目0", "节目12"}), 3);
    // Ten programs: every digit is taken, 10 is not a part of any name.
    QStringList ten;
    for (int i = 0; i < 10; ++i) ten << numberedNodeName(kLevelProgram, i);
    EXPECT_EQ(newNodeNumber(ten), 10);
    ten << "节目10";
    // The number is sought as a whole text: 10 is now taken, while 11 is free although the digit 1
    // occurs in two names.
    EXPECT_EQ(newNodeNumber(ten), 11);
}

TEST(NodeNames, MixedAddsAndDeletesKeepNamesUniqueAndInOrder) {
    Children programs{kLevelProgram, {}};
    for (int i = 0; i < 3; ++i) programs.add();
    EXPECT_EQ(programs.names, QStringList({"节目0", "节目1", "节目2"}));
    programs.remove(1);
    EXPECT_EQ(programs.names, QStringList({"节目0", "节目1"}));
    programs.add();
    EXPECT_EQ(programs.names, QStringList({"节目0", "节目1", "节目2"}));
    programs.remove(0);
    programs.remove(0);
    programs.remove(0);
    programs.add();  // a parent without children starts again at 0
    EXPECT_EQ(programs.names, QStringList({"节目0"}));
    // Up to the store's 64 the names stay unique.
    for (int i = 1; i < kMaxPrograms; ++i) programs.add();
    EXPECT_EQ(programs.names.size(), kMaxPrograms);
    // removeDuplicates returns how many entries it took out, so 0 proves that the names differ.
    EXPECT_EQ(programs.names.removeDuplicates(), 0);

    Children areas{kLevelArea, {}};
    for (int i = 0; i < kMaxAreas; ++i) areas.add();
    EXPECT_EQ(areas.names, QStringList({"区域0", "区域1", "区域2", "区域3", "区域4"}));
    areas.remove(2);
    areas.add();
    // Deleting slot 2 of five renames the last two to 2 and 3, which leaves 4 for the add.
    EXPECT_EQ(areas.names.last(), "区域4");
    EXPECT_EQ(areas.names.removeDuplicates(), 0);
}

TEST(LevelButtons, EachLevelEnablesExactlyItsButtons) {
    // Only names in this list are tried, so a button added to an enabled list below must be added
    // here too. SpeedButton30 is in no enabled list and is expected off at each level.
    const char* all[] = {"SpeedButton18", "SpeedButton19", "SpeedButton20", "SpeedButton7",
                         "SpeedButton21", "SpeedButton22", "SpeedButton23", "SpeedButton24",
                         "SpeedButton25", "SpeedButton26", "SpeedButton27", "SpeedButton29",
                         "SpeedButton5",  "SpeedButton6",  "SpeedButton4",  "SpeedButton30",
                         "SpeedButton3",  "SpeedButton9",  "SpeedButton10", "SpeedButton11",
                         "SpeedButton12", "SpeedButton1",  "SpeedButton2"};
    struct Case {
        int level;
        QStringList enabled;
    };
    const Case cases[] = {
        {-1, {}},
        {kLevelZone, {}},
        {kLevelSign,
         {"SpeedButton18", "SpeedButton19", "SpeedButton20", "SpeedButton21", "SpeedButton7",
          "SpeedButton22", "SpeedButton23", "SpeedButton29", "SpeedButton5", "SpeedButton6",
          "SpeedButton4"}},
        {kLevelProgram,
         {"SpeedButton24", "SpeedButton25", "SpeedButton26", "SpeedButton27", "SpeedButton29",
          "SpeedButton5", "SpeedButton6", "SpeedButton4", "SpeedButton2"}},
        {kLevelArea,
         {"SpeedButton27", "SpeedButton29", "SpeedButton5", "SpeedButton6", "SpeedButton4",
          "SpeedButton3", "SpeedButton9", "SpeedButton10", "SpeedButton11", "SpeedButton12",
          "SpeedButton1", "SpeedButton2"}},
    };
    for (const Case& c : cases) {
        for (const char* name : all)
            EXPECT_EQ(buttonEnabled(c.level, name), c.enabled.contains(name))
                << "level " << c.level << " " << name;
    }
}

TEST(PopupMenu, CaptionsPerLevelAndWhatTheyDo) {
    EXPECT_FALSE(popupCaptions(-1).shown);
    EXPECT_FALSE(popupCaptions(kLevelZone).shown);
    PopupCaptions sign = popupCaptions(kLevelSign);
    EXPECT_TRUE(sign.shown);
    EXPECT_EQ(sign.first, "添加节目");
    EXPECT_TRUE(sign.second.isEmpty());
    PopupCaptions program = popupCaptions(kLevelProgram);
    EXPECT_EQ(program.first, "添加区域");
    EXPECT_EQ(program.second, "删除节目");
    PopupCaptions area = popupCaptions(kLevelArea);
    EXPECT_TRUE(area.first.isEmpty());
    EXPECT_EQ(area.second, "删除区域");

    // The action is looked up by the caption's text, so rewording a caption means changing both
    // halves of this test.
    EXPECT_EQ(firstItemAction("添加节目"), PopupAction::AddProgram);
    EXPECT_EQ(firstItemAction("添加区域"), PopupAction::AddArea);
    EXPECT_EQ(secondItemAction("删除节目"), PopupAction::DeleteProgram);
    EXPECT_EQ(secondItemAction("删除区域"), PopupAction::DeleteArea);
    EXPECT_EQ(firstItemAction(""), PopupAction::None);
}

// Builds a program whose slots follow the order of rects. The list must not be longer than the
// areas array, and no value may be negative, since the casts to uint16_t would turn -1 into 65535.
ProgramRecord programWith(std::initializer_list<QRect> rects) {
    ProgramRecord program;
    program.areaCount = uint8_t(rects.size());
    int a = 0;
    for (const QRect& r : rects) {
        makeNewArea(program.areas[a], a, 128, 32);
        program.areas[a].x = uint16_t(r.x());
        program.areas[a].y = uint16_t(r.y());
        program.areas[a].width = uint16_t(r.width());
        program.areas[a].height = uint16_t(r.height());
        ++a;
    }
    return program;
}

// A 64 wide area at x 0 covers columns 0 to 63. A neighbour starting at 64 shares none of them,
// one starting at 63 shares column 63.
TEST(AreaGeometry, OverlapNeedsASharedPixelTouchingEdgesPass) {
    struct Case {
        QRect a, b;
        bool overlap;
    };
    const Case cases[] = {
        {{0, 0, 64, 32}, {64, 0, 64, 32}, false},  // side by side
        {{0, 0, 64, 32}, {63, 0, 64, 32}, true},   // one column shared
        {{0, 0, 64, 16}, {0, 16, 64, 16}, false},  // one above the other
        {{0, 0, 64, 16}, {0, 15, 64, 16}, true},  {{10, 10, 4, 4}, {0, 0, 64, 32}, true},  // inside
        {{0, 0, 8, 8}, {16, 16, 8, 8}, false},  // apart on both axes
    };
    for (const Case& c : cases) {
        EXPECT_EQ(areasOverlap(c.a, c.b), c.overlap);
        // Asked both ways round, since the answer must not depend on which area comes first.
        EXPECT_EQ(areasOverlap(c.b, c.a), c.overlap);
    }
    // 64 x 32 at 0 and 64 x 32 at 64 touch; moving the second to 63 overlaps.
    EXPECT_FALSE(firstOverlap(programWith({{0, 0, 64, 32}, {64, 0, 64, 32}})));
    auto pair = firstOverlap(programWith({{0, 0, 64, 32}, {63, 0, 64, 32}}));
    ASSERT_TRUE(pair);
    EXPECT_EQ(*pair, std::make_pair(0, 1));
    // The first pair in slot order is reported.
    pair = firstOverlap(programWith({{0, 0, 8, 8}, {16, 0, 8, 8}, {20, 0, 8, 8}}));
    ASSERT_TRUE(pair);
    // Slots 1 and 2 cover columns 16 to 23 and 20 to 27 and share 20 to 23; slot 0 ends at column
    // 7.
    EXPECT_EQ(*pair, std::make_pair(1, 2));
}

TEST(AreaGeometry, BoundsRefuseWidthFirstThenHeight) {
    const ScreenSize screen{96, 32};
    EXPECT_EQ(boundsRefusal({0, 0, 96, 32}, screen), "");
    EXPECT_EQ(boundsRefusal({0, 0, 100, 32}, screen), "区域宽度不能大于屏宽");
    // Position counts too: 1 + 96 = 97 is past 96, although the width alone would fit.
    EXPECT_EQ(boundsRefusal({1, 0, 96, 32}, screen), "区域宽度不能大于屏宽");
    EXPECT_EQ(boundsRefusal({0, 1, 96, 32}, screen), "区域高度不能大于屏高");
    // Both sides are too long, 97 over 96 and 1 + 33 = 34 over 32, and the width is the one
    // reported.
    EXPECT_EQ(boundsRefusal({0, 1, 97, 33}, screen), "区域宽度不能大于屏宽");
}

TEST(AreaGeometry, AlignmentAndFill) {
    const ScreenSize screen{96, 32};
    const QRect r(10, 5, 40, 16);
    EXPECT_EQ(alignedRect(kAlignLeft, r, screen), QRect(0, 5, 40, 16));
    // 96 - 40 = 56 puts the right side on the screen's edge; y and the size stay.
    EXPECT_EQ(alignedRect(kAlignRight, r, screen), QRect(56, 5, 40, 16));
    EXPECT_EQ(alignedRect(kAlignTop, r, screen), QRect(10, 0, 40, 16));
    EXPECT_EQ(alignedRect(kAlignBottom, r, screen), QRect(10, 16, 40, 16));
    EXPECT_EQ(alignedRect(kFillScreen, r, screen), QRect(0, 0, 96, 32));
    // Wider than the screen: right alignment stays at 0, never negative.
    EXPECT_EQ(alignedRect(kAlignRight, QRect(3, 0, 120, 8), screen), QRect(0, 0, 120, 8));
}

// A frame past an edge is moved back, not cut: x 90 with width 20 becomes 96 - 20 = 76. Only a
// frame larger than the screen loses size: 120 is cut to 96, and x becomes 96 - 96 = 0, where the
// uncut width would give -24.
TEST(AreaGeometry, DragEndKeepsTheFrameOnTheScreen) {
    const ScreenSize screen{96, 32};
    struct Case {
        QRect dropped, kept;
    };
    const Case cases[] = {
        {{10, 4, 20, 10}, {10, 4, 20, 10}},    // inside: unchanged
        {{-5, -3, 20, 10}, {0, 0, 20, 10}},    // negative sides become 0
        {{90, 4, 20, 10}, {76, 4, 20, 10}},    // past the right edge: right edge on it
        {{10, 30, 20, 10}, {10, 22, 20, 10}},  // past the bottom edge
        {{-8, 40, 20, 10}, {0, 22, 20, 10}},   // both at once
        {{20, 0, 120, 40}, {0, 0, 96, 32}},    // larger than the screen shrinks to it
    };
    for (const Case& c : cases) EXPECT_EQ(keepOnScreen(c.dropped, screen), c.kept);
}

TEST(AreaGeometry, PictureCentredInItsRegionNeverNegative) {
    EXPECT_EQ(centredOrigin({400, 300}, {96, 32}), QPoint(152, 134));
    EXPECT_EQ(centredOrigin({401, 301}, {96, 32}), QPoint(152, 134));  // toward zero
    // 64 - 96 is negative, so x is held at 0 and the picture starts at the region's left side.
    EXPECT_EQ(centredOrigin({64, 300}, {96, 32}), QPoint(0, 134));
}

TEST(FrameMouse, ZonesWithinThreePixelsAndTheirCursors) {
    // With this size the side strips are columns 0 to 2 and 37 to 39, the top and bottom ones rows
    // 0 to 2 and 17 to 19. Where two strips meet the corner wins, so (1, 1) is TopLeft, while (3,
    // 3) is just inside.
    const QSize frame(40, 20);
    struct Case {
        QPoint pos;
        FrameZone zone;
        Qt::CursorShape cursor;
    };
    const Case cases[] = {
        {{20, 10}, FrameZone::Inside, Qt::ArrowCursor},
        {{3, 3}, FrameZone::Inside, Qt::ArrowCursor},
        {{36, 16}, FrameZone::Inside, Qt::ArrowCursor},
        {{0, 10}, FrameZone::Left, Qt::SizeHorCursor},
        {{2, 10}, FrameZone::Left, Qt::SizeHorCursor},
        {{39, 10}, FrameZone::Right, Qt::SizeHorCursor},
        {{37, 10}, FrameZone::Right, Qt::SizeHorCursor},
        {{20, 0}, FrameZone::Top, Qt::SizeVerCursor},
        {{20, 19}, FrameZone::Bottom, Qt::SizeVerCursor},
        {{1, 1}, FrameZone::TopLeft, Qt::SizeFDiagCursor},
        {{38, 18}, FrameZone::BottomRight, Qt::SizeFDiagCursor},
        {{38, 1}, FrameZone::TopRight, Qt::SizeBDiagCursor},
        {{1, 18}, FrameZone::BottomLeft, Qt::SizeBDiagCursor},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(frameZoneAt(c.pos, frame), c.zone) << c.pos.x() << "," << c.pos.y();
        EXPECT_EQ(frameCursor(frameZoneAt(c.pos, frame)), c.cursor);
    }
}

// When sizing, the side opposite the pressed one stays put. Pressing Left and moving 5 right turns
// x 10 into 15 and width 40 into 35, so the right side does not move.
TEST(FrameMouse, DragsMoveInsideAndSizeFromTheEdgeOrCornerPressed) {
    const QRect start(10, 10, 40, 20);
    const QPoint delta(5, 3);
    struct Case {
        FrameZone zone;
        QRect result;
    };
    const Case cases[] = {
        {FrameZone::Inside, {15, 13, 40, 20}},      {FrameZone::Right, {10, 10, 45, 20}},
        {FrameZone::Left, {15, 10, 35, 20}},        {FrameZone::Top, {10, 13, 40, 17}},
        {FrameZone::Bottom, {10, 10, 40, 23}},      {FrameZone::TopLeft, {15, 13, 35, 17}},
        {FrameZone::TopRight, {10, 13, 45, 17}},    {FrameZone::BottomLeft, {15, 10, 35, 23}},
        {FrameZone::BottomRight, {10, 10, 45, 23}},
    };
    for (const Case& c : cases) EXPECT_EQ(draggedRect(c.zone, start, delta), c.result);
    // Sizing past the opposite edge leaves one pixel.
    EXPECT_EQ(draggedRect(FrameZone::Right, start, {-100, 0}), QRect(10, 10, 1, 20));
    // The bottom right pixel of start is (10 + 40 - 1, 10 + 20 - 1) = (49, 29). The pressed corner
    // would land at (110, 110) and is held at that pixel.
    EXPECT_EQ(draggedRect(FrameZone::TopLeft, start, {100, 100}), QRect(49, 29, 1, 1));
}

}  // namespace
}  // namespace glow
