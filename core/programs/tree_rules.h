// The rules of the program tree and the sign view, free of widgets: node
// names, the buttons each level enables, the popup menu's captions, and the
// geometry of area frames (overlap and bound checks, alignment, the mouse
// zones of a frame and what a drag does, the keep-on-screen rule).
#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "core/programs/sign_record.h"
#include "core/programs/sign_table.h"

namespace glow {

// Levels of the tree's nodes, as DeskShell::selectedLevel() reports them.
inline constexpr int kLevelZone = 0;
inline constexpr int kLevelSign = 1;
inline constexpr int kLevelProgram = 2;
inline constexpr int kLevelArea = 3;

namespace tree_text {
QString program(int number);  // "节目<number>"
QString area(int number);     // "区域<number>"
QString addProgram();         // "添加节目"
QString addArea();            // "添加区域"
QString deleteProgram();      // "删除节目"
QString deleteArea();         // "删除区域"
QString newTableQuestion();   // "是否新建节目表!"
QString repairQuestion();     // after a damaged record's message: rewrite it with what was loaded?
QString widthTooLarge();      // "区域宽度不能大于屏宽"
QString heightTooLarge();     // "区域高度不能大于屏高"
QString areasOverlap();       // "区域重叠"
QString offline();            // "离线"
// A sign whose controller never reported its size and that has no planned
// size: "屏幕尺寸未知：..." (what to do about it follows).
QString screenSizeUnknown();
QString unknownSide();     // "未知", in the program page's 屏宽 and 屏高
QString listFileFilter();  // "*.dat"
}  // namespace tree_text

// ------------------------------------------------------------ node names

// The number a node added under a parent gets: 0 when the parent has no
// children; otherwise the smallest i from 1 whose decimal digits appear in
// none of the siblings' texts. While the siblings are numbered in order that
// is the new node's position.
int newNodeNumber(const QStringList& siblings);
// The name of a program (level 2) or area (level 3) node added among these
// siblings.
QString newNodeName(int level, const QStringList& siblings);
// The name of the node at `position` after the children were numbered in order.
QString numberedNodeName(int level, int position);

// ------------------------------------------------------------ enabling

// Object names of the buttons the level enables; none for a zone or nothing.
const std::vector<std::string_view>& enabledButtons(int level);
bool buttonEnabled(int level, std::string_view objectName);

// ------------------------------------------------------------ popup menu

struct PopupCaptions {
    bool shown = false;  // false: no menu at this level
    QString first;       // N9; empty: hidden
    QString second;      // N10; empty: hidden
};
PopupCaptions popupCaptions(int level);

enum class PopupAction { None, AddProgram, AddArea, DeleteProgram, DeleteArea };
// What the first (N9) and second (N10) items do, by their captions.
PopupAction firstItemAction(const QString& caption);
PopupAction secondItemAction(const QString& caption);

// ------------------------------------------------------------ area geometry

// An area's rectangle from its record.
QRect areaRect(const AreaRecord& area);

// Two areas overlap when their insides share a pixel; touching edges do not.
bool areasOverlap(const QRect& a, const QRect& b);
// The first overlapping pair of a program's used areas, in slot order.
std::optional<std::pair<int, int>> firstOverlap(const ProgramRecord& program);

// The refusal of a typed rectangle on a screen of this size, or an empty text
// when it fits: "区域宽度不能大于屏宽" when X + W passes the width, otherwise
// "区域高度不能大于屏高" when Y + H passes the height.
QString boundsRefusal(const QRect& rect, ScreenSize screen);

// The alignment and fill buttons, by tag: 100 left edge, 101 right edge, 102
// top, 103 bottom, 104 the whole screen. A frame wider or taller than the
// screen aligns at 0 rather than at a negative position.
inline constexpr int kAlignLeft = 100;
inline constexpr int kAlignRight = 101;
inline constexpr int kAlignTop = 102;
inline constexpr int kAlignBottom = 103;
inline constexpr int kFillScreen = 104;
QRect alignedRect(int tag, const QRect& rect, ScreenSize screen);

// Where a drag leaves a frame: inside the screen. A frame larger than the
// screen first shrinks to it; a negative left or top becomes 0; a frame that
// reaches past the right or bottom edge moves back inside.
QRect keepOnScreen(const QRect& rect, ScreenSize screen);

// Top-left corner of a picture centred in a region, never negative.
QPoint centredOrigin(const QSize& region, const QSize& picture);

// ------------------------------------------------------------ frame mouse

// Where on a frame the mouse is, within a 3-pixel margin of the edges.
enum class FrameZone {
    Inside,
    Left,
    Right,
    Top,
    Bottom,
    TopLeft,
    TopRight,
    BottomLeft,
    BottomRight
};
inline constexpr int kFrameMargin = 3;
FrameZone frameZoneAt(const QPoint& pos, const QSize& frame, int margin = kFrameMargin);
// The cursor over a zone: up-down sizing on the top and
// bottom edges, left-right on the sides, one diagonal for top-left and
// bottom-right, the other for top-right and bottom-left, the arrow inside.
Qt::CursorShape frameCursor(FrameZone zone);
// The frame after the mouse moved by `delta` since the press in `zone`:
// inside moves it, an edge or corner sizes it from there. Width and height
// stay at least 1.
QRect draggedRect(FrameZone zone, const QRect& start, const QPoint& delta);

}  // namespace glow
