/*
 * Works out node names, enabled buttons, menu actions and area rectangles from the arguments
 * alone; no result depends on an earlier call. The texts in tree_text are both what the user reads
 * and what the popup functions compare, so captions and comparisons must both take them from here.
 * For the mouse, frameZoneAt() finds the zone, draggedRect() turns zone and movement into a
 * rectangle, and keepOnScreen() can then bring that rectangle within the screen. Right and bottom
 * edges are counted as x + width and y + height throughout, one past the last pixel.
 */
#include "core/programs/tree_rules.h"

#include <algorithm>

namespace glow {

namespace tree_text {
QString program(int number) {
    return QStringLiteral("节目%1").arg(number);
}
QString area(int number) {
    return QStringLiteral("区域%1").arg(number);
}
QString addProgram() {
    return QStringLiteral("添加节目");
}
QString addArea() {
    return QStringLiteral("添加区域");
}
QString deleteProgram() {
    return QStringLiteral("删除节目");
}
QString deleteArea() {
    return QStringLiteral("删除区域");
}
QString newTableQuestion() {
    return QStringLiteral("是否新建节目表!");
}
// Starts with two line breaks so that it stands as a paragraph of its own below the message it is
// appended to.
QString repairQuestion() {
    return QStringLiteral(
        "\n\n保存会用载入的部分重写该文件，未能载入的内容将丢失。是否修复并保存？");
}
QString widthTooLarge() {
    return QStringLiteral("区域宽度不能大于屏宽");
}
QString heightTooLarge() {
    return QStringLiteral("区域高度不能大于屏高");
}
QString areasOverlap() {
    return QStringLiteral("区域重叠");
}
QString offline() {
    return QStringLiteral("离线");
}
QString screenSizeUnknown() {
    return QStringLiteral("屏幕尺寸未知：请在“设备管理”中填写该屏的屏宽和屏高，或等控制卡上线");
}
QString unknownSide() {
    return QStringLiteral("未知");
}
QString listFileFilter() {
    return QStringLiteral("*.dat");
}
}  // namespace tree_text

// ------------------------------------------------------------ node names

int newNodeNumber(const QStringList& siblings) {
    if (siblings.isEmpty()) return 0;
    // Digits are matched anywhere in a text, not as a whole number. Beside 节目1 and 节目3 the result
    // is 2, but beside 节目12 alone both 1 and 2 count as taken and the result is 3. The loop ends
    // because the siblings contain only finitely many digit strings.
    for (int i = 1;; ++i) {
        const QString digits = QString::number(i);
        if (std::none_of(siblings.begin(), siblings.end(),
                         [&](const QString& text) { return text.contains(digits); }))
            return i;
    }
}

QString newNodeName(int level, const QStringList& siblings) {
    // Any level other than kLevelArea is named as a program, so the caller has to rule out zones
    // and signs.
    if (level == kLevelArea) return tree_text::area(newNodeNumber(siblings));
    return tree_text::program(newNodeNumber(siblings));
}

QString numberedNodeName(int level, int position) {
    return level == kLevelArea ? tree_text::area(position) : tree_text::program(position);
}

// ------------------------------------------------------------ enabling

const std::vector<std::string_view>& enabledButtons(int level) {
    // The lists are built on the first call and live until the program ends, so the returned
    // reference stays valid.
    static const std::vector<std::string_view> none;
    // "新建" "打开" "另存" "节目" "获取" "复制" "粘贴" "校时" "读时" "发送" "群发"
    static const std::vector<std::string_view> sign = {
        "SpeedButton18", "SpeedButton19", "SpeedButton20", "SpeedButton21",
        "SpeedButton7",  "SpeedButton22", "SpeedButton23", "SpeedButton29",
        "SpeedButton5",  "SpeedButton6",  "SpeedButton4"};
    // "上移" "下移" "图文" "删除" "校时" "读时" "发送" "群发", preview
    static const std::vector<std::string_view> program = {
        "SpeedButton24", "SpeedButton25", "SpeedButton26", "SpeedButton27", "SpeedButton29",
        "SpeedButton5",  "SpeedButton6",  "SpeedButton4",  "SpeedButton2"};
    // "删除" "校时" "读时" "发送" "群发", edit, the four alignments, fill, preview
    static const std::vector<std::string_view> area = {
        "SpeedButton27", "SpeedButton29", "SpeedButton5", "SpeedButton6",
        "SpeedButton4",  "SpeedButton3",  "SpeedButton9", "SpeedButton10",
        "SpeedButton11", "SpeedButton12", "SpeedButton1", "SpeedButton2"};
    switch (level) {
        case kLevelSign:
            return sign;
        case kLevelProgram:
            return program;
        case kLevelArea:
            return area;
        default:
            return none;
    }
}

bool buttonEnabled(int level, std::string_view objectName) {
    const auto& names = enabledButtons(level);
    return std::find(names.begin(), names.end(), objectName) != names.end();
}

// ------------------------------------------------------------ popup menu

PopupCaptions popupCaptions(int level) {
    // A sign has no second item and an area no first; the empty caption that hides an item also
    // makes its action None.
    switch (level) {
        case kLevelSign:
            return {true, tree_text::addProgram(), {}};
        case kLevelProgram:
            return {true, tree_text::addArea(), tree_text::deleteProgram()};
        case kLevelArea:
            return {true, {}, tree_text::deleteArea()};
        default:
            return {};
    }
}

// Goes by the caption alone, without knowing the level. Any non-empty text that lacks the
// add-program caption counts as AddArea, so the item must carry a caption from popupCaptions().
PopupAction firstItemAction(const QString& caption) {
    if (caption.isEmpty()) return PopupAction::None;
    return caption.contains(tree_text::addProgram()) ? PopupAction::AddProgram
                                                     : PopupAction::AddArea;
}

PopupAction secondItemAction(const QString& caption) {
    if (caption.isEmpty()) return PopupAction::None;
    return caption.contains(tree_text::deleteProgram()) ? PopupAction::DeleteProgram
                                                        : PopupAction::DeleteArea;
}

// ------------------------------------------------------------ area geometry

QRect areaRect(const AreaRecord& area) {
    return QRect(area.x, area.y, area.width, area.height);
}

// The comparisons are strict so that neighbours may touch: x 0, width 10 against x 10 gives 10 >
// 10, which is false, so there is no overlap. With x 9 it is true, and the vertical sums then
// decide.
bool areasOverlap(const QRect& a, const QRect& b) {
    // QRect::intersects treats empty rectangles apart; the rule is plain sums.
    return a.x() + a.width() > b.x() && b.x() + b.width() > a.x() && a.y() + a.height() > b.y() &&
           b.y() + b.height() > a.y();
}

std::optional<std::pair<int, int>> firstOverlap(const ProgramRecord& program) {
    const int count = usedAreas(program);
    // j starts past i, so no area is compared with itself and no pair is tested twice. With fewer
    // than two used areas the result is nullopt.
    for (int i = 0; i < count; ++i)
        for (int j = i + 1; j < count; ++j)
            if (areasOverlap(areaRect(program.areas[i]), areaRect(program.areas[j])))
                return std::pair{i, j};
    return std::nullopt;
}

QString boundsRefusal(const QRect& rect, ScreenSize screen) {
    // On a screen 64 wide, x 44 with width 20 reaches 64 and fits, while x 45 reaches 65 and is
    // refused. When both sides are too large, only the width is reported.
    if (rect.x() + rect.width() > screen.width) return tree_text::widthTooLarge();
    if (rect.y() + rect.height() > screen.height) return tree_text::heightTooLarge();
    return {};
}

QRect alignedRect(int tag, const QRect& rect, ScreenSize screen) {
    // The alignments move one coordinate and keep the size; only the fill replaces the whole
    // rectangle. An unknown tag returns the rectangle unchanged, so the caller has to recognise it
    // beforehand.
    QRect r = rect;
    switch (tag) {
        case kAlignLeft:
            r.moveLeft(0);
            break;
        case kAlignRight:
            // A frame 20 wide on a screen 64 wide goes to x 44.
            r.moveLeft(std::max(0, screen.width - rect.width()));
            break;
        case kAlignTop:
            r.moveTop(0);
            break;
        case kAlignBottom:
            r.moveTop(std::max(0, screen.height - rect.height()));
            break;
        case kFillScreen:
            r = QRect(0, 0, screen.width, screen.height);
            break;
        default:
            break;
    }
    return r;
}

QRect keepOnScreen(const QRect& rect, ScreenSize screen) {
    // The size has to shrink before the position is corrected; otherwise screen.width - w could be
    // negative. On a screen 64 wide, x 60 with width 100 becomes width 64, then 60 + 64 passes the
    // edge and x becomes 0.
    int x = rect.x(), y = rect.y(), w = rect.width(), h = rect.height();
    // A screen of unknown size (0) bounds nothing but the negative sides.
    if (screen.width > 0) w = std::min<int>(w, screen.width);
    if (screen.height > 0) h = std::min<int>(h, screen.height);
    x = std::max(0, x);
    y = std::max(0, y);
    if (screen.width > 0 && x + w > screen.width) x = screen.width - w;
    if (screen.height > 0 && y + h > screen.height) y = screen.height - h;
    return QRect(x, y, w, h);
}

QPoint centredOrigin(const QSize& region, const QSize& picture) {
    // The division drops the odd pixel, which leaves the larger gap on the right or bottom: a
    // picture 21 wide in a region of 64 starts at 21 and leaves 22.
    return QPoint(std::max(0, (region.width() - picture.width()) / 2),
                  std::max(0, (region.height() - picture.height()) / 2));
}

// ------------------------------------------------------------ frame mouse

FrameZone frameZoneAt(const QPoint& pos, const QSize& frame, int margin) {
    // Positions count from the frame's own corner. In a frame 20 wide with a margin of 3, x 0..2
    // is left and x 17..19 is right.
    const bool left = pos.x() < margin;
    const bool right = pos.x() >= frame.width() - margin;
    const bool top = pos.y() < margin;
    const bool bottom = pos.y() >= frame.height() - margin;
    // In a frame narrower than two margins both sides are near; the right
    // side wins, as the right edge is tested first.
    if (right && !top && !bottom) return FrameZone::Right;
    // The top is tested before the bottom, so in a frame lower than two margins, where both are
    // near, the top zones win.
    if (top && !left && !right) return FrameZone::Top;
    if (top && left && !right) return FrameZone::TopLeft;
    if (top && right) return FrameZone::TopRight;
    if (bottom && !left && !right) return FrameZone::Bottom;
    if (bottom && left && !right) return FrameZone::BottomLeft;
    if (bottom && right) return FrameZone::BottomRight;
    if (left && !top && !bottom) return FrameZone::Left;
    return FrameZone::Inside;
}

Qt::CursorShape frameCursor(FrameZone zone) {
    switch (zone) {
        case FrameZone::Top:
        case FrameZone::Bottom:
            return Qt::SizeVerCursor;
        case FrameZone::Left:
        case FrameZone::Right:
            return Qt::SizeHorCursor;
        case FrameZone::TopLeft:
        case FrameZone::BottomRight:
            return Qt::SizeFDiagCursor;
        case FrameZone::TopRight:
        case FrameZone::BottomLeft:
            return Qt::SizeBDiagCursor;
        case FrameZone::Inside:
            break;
    }
    return Qt::ArrowCursor;
}

QRect draggedRect(FrameZone zone, const QRect& start, const QPoint& delta) {
    if (zone == FrameZone::Inside) return start.translated(delta);
    // An edge being dragged moves while the opposite one stays, so the rectangle is taken apart
    // into four edges and put together again at the end.
    int left = start.x(), top = start.y();
    // Not QRect::right() and bottom(), which are one pixel less; the differences at the end would
    // then lose a pixel.
    int right = start.x() + start.width(), bottom = start.y() + start.height();
    const bool movesLeft =
        zone == FrameZone::Left || zone == FrameZone::TopLeft || zone == FrameZone::BottomLeft;
    const bool movesRight =
        zone == FrameZone::Right || zone == FrameZone::TopRight || zone == FrameZone::BottomRight;
    const bool movesTop =
        zone == FrameZone::Top || zone == FrameZone::TopLeft || zone == FrameZone::TopRight;
    const bool movesBottom = zone == FrameZone::Bottom || zone == FrameZone::BottomLeft ||
                             zone == FrameZone::BottomRight;
    // The dragged edge stops one pixel before the fixed one instead of crossing it. With x 10 and
    // width 20, dragging the left edge by 50 gives min(60, 29) = 29 and width 1. No zone moves
    // both left and right, or both top and bottom, so the fixed edge is still at its starting
    // place here.
    if (movesLeft) left = std::min(left + delta.x(), right - 1);
    if (movesRight) right = std::max(right + delta.x(), left + 1);
    if (movesTop) top = std::min(top + delta.y(), bottom - 1);
    if (movesBottom) bottom = std::max(bottom + delta.y(), top + 1);
    return QRect(left, top, right - left, bottom - top);
}

}  // namespace glow
