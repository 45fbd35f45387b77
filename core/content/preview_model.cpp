/*
 * Turns a program's stored areas into animation state. play copies the areas in and starts their
 * views; tick places the picture and cover from the step counter, then either advances that
 * counter or lets holdStep count the dwell time and restart the cycle. advanceTo runs the same
 * tick against a simulated clock, so play must come first to set the intervals and zero the tick
 * counts.
 */
#include "core/content/preview_model.h"

#include <algorithm>

#include "core/programs/sign_record.h"

namespace glow {

QPoint PreviewModel::centred(QSize box, QSize sign) {
    return {std::max(0, (box.width() - sign.width()) / 2),
            std::max(0, (box.height() - sign.height()) / 2)};
}

std::array<PreviewArea, kPreviewViews> PreviewModel::areasOf(const SignRecord& sign, int program,
                                                             int* count) {
    std::array<PreviewArea, kPreviewViews> areas{};
    int used = 0;
    // An index outside the used programs leaves used at 0, so the caller gets default areas and a
    // count of 0.
    if (program >= 0 && program < usedPrograms(sign)) {
        const ProgramRecord& record = sign.programs[program];
        used = usedAreas(record);
        for (int a = 0; a < used; ++a) {
            const AreaRecord& area = record.areas[a];
            PreviewArea& out = areas[a];
            out.rect = QRect(uint16_t(area.x), uint16_t(area.y), uint16_t(area.width),
                             uint16_t(area.height));
            out.content = QSize(uint16_t(area.contentWidth), uint16_t(area.contentHeight));
            out.effect = area.effect;
            out.speed = area.speed;
            out.dwell = area.dwell;
        }
    }
    if (count) *count = used;
    return areas;
}

void PreviewModel::reset() {
    views_ = {};
    count_ = 0;
}

void PreviewModel::play(const std::array<PreviewArea, kPreviewViews>& areas, int count) {
    reset();
    // Keeps the loop inside both arrays: a count of 7 starts five views, a negative one none.
    count_ = std::clamp(count, 0, kPreviewViews);
    for (int i = 0; i < count_; ++i) {
        PreviewView& v = views_[i];
        v.area = areas[i];
        v.panelVisible = true;
        v.interval = intervalFor(areas[i].speed);
        v.running = true;
    }
}

void PreviewModel::play(const SignRecord& sign, int program) {
    int count = 0;
    auto areas = areasOf(sign, program, &count);
    play(areas, count);
}

void PreviewModel::stop() {
    for (PreviewView& v : views_) v.running = false;
}

void PreviewModel::holdStep(PreviewView& v) {
    v.hold += 1;
    // At speed 1 the interval is 10 ms, so a dwell of 1 (500 ms) ends on the 50th held tick. A
    // dwell of 0 ends on the first.
    if (long(v.interval) * v.hold >= long(v.area.dwell) * 500) {
        v.hold = 0;
        v.step = 0;
    }
}

void PreviewModel::tick(int index) {
    if (index < 0 || index >= kPreviewViews) return;
    PreviewView& v = views_[index];
    if (!v.running) return;
    ++v.ticks;

    const int panelW = v.area.rect.width();
    const int panelH = v.area.rect.height();
    const int picW = v.area.content.width();
    const int picH = v.area.content.height();
    // Positions use the step as it was before this tick, so the first tick after play shows step
    // 0.
    const int s = v.step;

    auto advanceWhile = [&v, this](bool moving) {
        if (moving)
            v.step += 1;
        else
            holdStep(v);
    };

    switch (v.area.effect) {
        case 1:
            v.coverVisible = false;
            v.picture = {0, 0};
            v.pictureVisible = true;
            v.step += 1;
            break;
        case 2: {
            v.coverVisible = false;
            v.picture = {panelW - s, 0};
            v.pictureVisible = true;
            const int left = v.picture.x();
            // On a 64-pixel panel a 32-pixel picture stops at x = 0 on step 64, a 100-pixel one at
            // x = -36 on step 100. The step then stays put while holdStep counts, which keeps the
            // picture still.
            advanceWhile(picW <= panelW ? left > 0 : left > panelW - picW);
            break;
        }
        case 3:
            v.coverVisible = false;
            v.picture = {s - picW, 0};
            v.pictureVisible = true;
            advanceWhile(v.picture.x() < 0);
            break;
        case 4: {
            v.coverVisible = false;
            v.picture = {0, panelH - s};
            v.pictureVisible = true;
            const int top = v.picture.y();
            advanceWhile(picH > panelH ? top > panelH - picH : top > 0);
            break;
        }
        case 5:
            v.coverVisible = false;
            v.picture = {0, s - picH};
            v.pictureVisible = true;
            advanceWhile(v.picture.y() < 0);
            break;
        case 6:
        case 7:
        case 8:
        case 9: {
            v.picture = {0, 0};
            v.pictureVisible = true;
            const int effect = v.area.effect;
            v.cover = effect == 6   ? QPoint(-s, 0)
                      : effect == 7 ? QPoint(s, 0)
                      : effect == 8 ? QPoint(0, -s)
                                    : QPoint(0, s);
            v.coverVisible = true;
            // The cover is as large as the content, so it has cleared the picture after one full
            // width or height.
            const bool moving = effect == 6   ? v.cover.x() > -picW
                                : effect == 7 ? v.cover.x() < picW
                                : effect == 8 ? v.cover.y() > -picH
                                              : v.cover.y() < picH;
            advanceWhile(moving);
            break;
        }
        case 10:
            v.picture = {0, 0};
            // hold is read before holdStep raises it, so the ticks at hold 0, 4, 8 hide the
            // picture, the first tick included.
            v.pictureVisible = v.hold % 4 != 0;
            v.coverVisible = false;
            holdStep(v);
            break;
        default:
            // "模拟GIF", "递减条" and unknown codes: the area stays black.
            break;
    }
}

void PreviewModel::advanceTo(long ms) {
    for (int i = 0; i < kPreviewViews; ++i) {
        PreviewView& v = views_[i];
        if (!v.running || v.interval <= 0) continue;
        // At an interval of 10 ms, 95 ms makes 9 ticks due. tick raises the count before it looks
        // at the effect, so this loop ends even for an area that stays black.
        const long due = ms / v.interval;
        while (v.ticks < due) tick(i);
    }
}

}  // namespace glow
