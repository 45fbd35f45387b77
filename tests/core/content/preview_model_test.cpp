// The preview's tick model: placement of the sign, which views play, timer
// intervals, each effect's positions tick by tick, holds and restarts.
#include <gtest/gtest.h>

#include <memory>

#include "core/content/preview_model.h"
#include "core/programs/sign_record.h"

namespace glow {
namespace {

// Drives the model that moves a sign's pictures by timer ticks and checks where picture and cover
// stand afterwards. area() makes the input for one view at the origin, by default with no dwell
// and at 10 ms a tick, and playing() starts a model with it as view 0. A test then steps a view
// with tick(), or moves the clock to an absolute time with advanceTo(), and reads view() back.
// play() has to come first, since it sets the interval and resets the step and tick counts; after
// stop() neither way of advancing moves the picture.
PreviewArea area(int effect, QSize panel, QSize content, int dwell = 0, int speed = 1) {
    PreviewArea a;
    a.rect = QRect(QPoint(0, 0), panel);
    a.content = content;
    a.effect = effect;
    a.speed = speed;
    a.dwell = dwell;
    return a;
}

// The other slots keep their default values, and the count of 1 leaves them out of play, so
// callers read view 0.
PreviewModel playing(const PreviewArea& a) {
    PreviewModel model;
    std::array<PreviewArea, kPreviewViews> areas{};
    areas[0] = a;
    model.play(areas, 1);
    return model;
}

TEST(PreviewModel, SignIsCentredInItsBoxOrAtTheOrigin) {
    // Half of the free space goes before the sign: (912 - 128) / 2 = 392 and (411 - 64) / 2 =
    // 173.5, cut to 173.
    EXPECT_EQ(PreviewModel::centred({912, 411}, {128, 64}), QPoint(392, 173));
    EXPECT_EQ(PreviewModel::centred({101, 100}, {50, 49}), QPoint(25, 25));  // truncated
    // An axis on which the sign is larger than the box starts at 0 instead of a negative offset,
    // while the other axis is still centred.
    EXPECT_EQ(PreviewModel::centred({912, 411}, {1024, 64}), QPoint(0, 173));
    EXPECT_EQ(PreviewModel::centred({912, 411}, {1024, 512}), QPoint(0, 0));
}

TEST(PreviewModel, IntervalIsSpeedTimesFivePlusFive) {
    EXPECT_EQ(PreviewModel::intervalFor(1), 10);
    EXPECT_EQ(PreviewModel::intervalFor(18), 95);
    PreviewModel model = playing(area(2, {8, 8}, {8, 8}, 0, 18));
    EXPECT_EQ(model.view(0).interval, 95);
    // The first tick comes after one full interval, so 949 / 95 gives 9 whole ticks and 950 ms is
    // exactly the tenth.
    model.advanceTo(949);
    EXPECT_EQ(model.view(0).ticks, 9);
    model.advanceTo(950);
    EXPECT_EQ(model.view(0).ticks, 10);
}

TEST(PreviewModel, OnlyTheProgramsAreasPlay) {
    auto sign = std::make_unique<SignRecord>();
    sign->programCount = 2;
    // Programs are indexed from 0: this is the last of the two in use, and index 2 further down is
    // the first unused slot.
    ProgramRecord& program = sign->programs[1];
    program.areaCount = 2;
    makeNewArea(program.areas[0], 0, 128, 32);
    makeNewArea(program.areas[1], 1, 128, 32);
    program.areas[1].x = 64;
    program.areas[1].width = 64;
    // Distinct numbers for effect, speed, dwell and content size make swapped fields show up in
    // view 1.
    program.areas[1].effect = 3;
    program.areas[1].speed = 4;
    program.areas[1].dwell = 7;
    program.areas[1].contentWidth = 48;
    program.areas[1].contentHeight = 16;

    PreviewModel model;
    model.play(*sign, 1);
    EXPECT_EQ(model.playedCount(), 2);
    for (int i = 0; i < 2; ++i) {
        EXPECT_TRUE(model.view(i).panelVisible);
        EXPECT_TRUE(model.view(i).running);
        EXPECT_FALSE(model.view(i).pictureVisible);  // until the first tick
    }
    for (int i = 2; i < kPreviewViews; ++i) {
        EXPECT_FALSE(model.view(i).panelVisible);
        EXPECT_FALSE(model.view(i).running);
    }
    const PreviewView& second = model.view(1);
    EXPECT_EQ(second.area.rect, QRect(64, 0, 64, 32));
    EXPECT_EQ(second.area.content, QSize(48, 16));
    EXPECT_EQ(second.area.effect, 3);
    EXPECT_EQ(second.area.dwell, 7);
    // Speed 4 gives 4 * 5 + 5 = 25 ms.
    EXPECT_EQ(second.interval, 25);

    // A program slot that is not in use plays nothing.
    model.play(*sign, 2);
    // Nothing of the earlier play may remain: view 0 was visible a moment ago and has to be hidden
    // again.
    EXPECT_EQ(model.playedCount(), 0);
    EXPECT_FALSE(model.view(0).panelVisible);
}

// One placement to check; the cover's position is compared only when coverVisible is true.
struct Expected {
    int tick;
    QPoint picture;
    bool coverVisible;
    QPoint cover;
};
// An arrivalTick of -1 marks an effect that never arrives, which turns the restart check off.
struct EffectCase {
    const char* name;
    int effect;
    QSize panel, content;
    std::vector<Expected> ticks;  // placement after these ticks (0-based)
    int arrivalTick;              // the first tick of the hold
};
// GoogleTest finds this overload by argument-dependent lookup and prints the case's name in place
// of the raw bytes of the struct.
void PrintTo(const EffectCase& c, std::ostream* os) {
    *os << c.name;
}

// Moving pictures start just outside the panel. Effect 2 starts at x = 16, the panel width, and
// takes as many ticks as the picture is wide: a 24 pixel picture ends at 16 - 24 = -8, with its
// right edge on the panel's. Effect 3 starts at minus the picture's width. Effects 6 to 9 leave
// the picture at the origin and slide a cover off it, so their arrival depends on the panel: 16
// ticks sideways, 8 up or down.
const EffectCase kEffectCases[] = {
    {"Still", 1, {16, 8}, {16, 8}, {{0, {0, 0}, false, {}}, {5, {0, 0}, false, {}}}, -1},
    {"LeftFits",
     2,
     {16, 8},
     {16, 8},
     {{0, {16, 0}, false, {}}, {1, {15, 0}, false, {}}, {16, {0, 0}, false, {}}},
     16},
    {"LeftScrollsAWiderPicture",
     2,
     {16, 8},
     {24, 8},
     {{0, {16, 0}, false, {}}, {24, {-8, 0}, false, {}}},
     24},
    {"Right",
     3,
     {16, 8},
     {12, 8},
     {{0, {-12, 0}, false, {}}, {1, {-11, 0}, false, {}}, {12, {0, 0}, false, {}}},
     12},
    {"UpFits",
     4,
     {16, 8},
     {16, 8},
     {{0, {0, 8}, false, {}}, {3, {0, 5}, false, {}}, {8, {0, 0}, false, {}}},
     8},
    {"UpScrollsATallerPicture",
     4,
     {16, 8},
     {16, 12},
     {{0, {0, 8}, false, {}}, {12, {0, -4}, false, {}}},
     12},
    {"Down",
     5,
     {16, 8},
     {16, 8},
     {{0, {0, -8}, false, {}}, {2, {0, -6}, false, {}}, {8, {0, 0}, false, {}}},
     8},
    {"OpenLeft",
     6,
     {16, 8},
     {16, 8},
     {{0, {0, 0}, true, {0, 0}}, {1, {0, 0}, true, {-1, 0}}, {16, {0, 0}, true, {-16, 0}}},
     16},
    {"OpenRight",
     7,
     {16, 8},
     {16, 8},
     {{0, {0, 0}, true, {0, 0}}, {4, {0, 0}, true, {4, 0}}, {16, {0, 0}, true, {16, 0}}},
     16},
    {"OpenUp",
     8,
     {16, 8},
     {16, 8},
     {{0, {0, 0}, true, {0, 0}}, {3, {0, 0}, true, {0, -3}}, {8, {0, 0}, true, {0, -8}}},
     8},
    {"OpenDown",
     9,
     {16, 8},
     {16, 8},
     {{0, {0, 0}, true, {0, 0}}, {5, {0, 0}, true, {0, 5}}, {8, {0, 0}, true, {0, 8}}},
     8},
};

class Effect : public ::testing::TestWithParam<EffectCase> {};

// Dwell 0: the tick that arrives holds, and the next tick starts again.
TEST_P(Effect, MovesOnePixelATickAndRestartsAfterArriving) {
    const EffectCase& c = GetParam();
    PreviewModel model = playing(area(c.effect, c.panel, c.content));
    // The loop runs one tick past the arrival to see the restart; with arrivalTick -1 the last
    // listed tick decides.
    const int last = std::max(c.ticks.back().tick, c.arrivalTick + 1);
    size_t next = 0;
    QPoint firstPicture, firstCover;
    for (int t = 0; t <= last; ++t) {
        model.tick(0);
        const PreviewView& v = model.view(0);
        EXPECT_TRUE(v.pictureVisible) << "tick " << t;
        if (t == 0) {
            firstPicture = v.picture;
            firstCover = v.cover;
        }
        // The index moves on only at a match, so a case must list its ticks in rising order; one
        // out of order would block itself and those after it without a failure.
        if (next < c.ticks.size() && c.ticks[next].tick == t) {
            const Expected& e = c.ticks[next++];
            EXPECT_EQ(v.picture, e.picture) << "tick " << t;
            EXPECT_EQ(v.coverVisible, e.coverVisible) << "tick " << t;
            if (e.coverVisible) {
                EXPECT_EQ(v.cover, e.cover) << "tick " << t;
            }
        }
        // With dwell 0 the tick after the arrival must show the same placement as tick 0.
        if (c.arrivalTick >= 0 && t == c.arrivalTick + 1) {
            EXPECT_EQ(v.picture, firstPicture) << "restart";
            EXPECT_EQ(v.cover, firstCover) << "restart";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, Effect, ::testing::ValuesIn(kEffectCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PreviewModel, HoldLastsTheDwellTime) {
    // 10 ms ticks, dwell 1 (500 ms): the picture arrives on tick 4 and holds
    // there for 50 ticks, the 50th of which restarts it.
    PreviewModel model = playing(area(3, {16, 8}, {4, 8}, 1));
    // The 4 pixel picture starts at x = -4, so tick 4 brings it to 0, and that same tick already
    // counts as the first of the hold.
    for (int t = 0; t <= 4; ++t) model.tick(0);
    EXPECT_EQ(model.view(0).picture, QPoint(0, 0));
    EXPECT_EQ(model.view(0).hold, 1);
    for (int t = 5; t <= 52; ++t) model.tick(0);
    EXPECT_EQ(model.view(0).picture, QPoint(0, 0));
    EXPECT_EQ(model.view(0).hold, 49);
    model.tick(0);  // tick 53: the 50th of the hold
    EXPECT_EQ(model.view(0).hold, 0);
    EXPECT_EQ(model.view(0).step, 0);
    // The step was reset on the tick before, but the picture moves back to its start only on this
    // one.
    model.tick(0);
    EXPECT_EQ(model.view(0).picture, QPoint(-4, 0));
}

TEST(PreviewModel, BlinkHidesEveryFourthTickAndRestartsItsHold) {
    PreviewModel model = playing(area(10, {16, 8}, {16, 8}, 2));  // 10 ms, dwell 1 s
    for (int t = 0; t < 230; ++t) {
        model.tick(0);
        // Ticks 0, 4, 8 and so on hide the picture, so one blink is a hidden tick followed by
        // three visible ones.
        EXPECT_EQ(model.view(0).pictureVisible, t % 4 != 0) << "tick " << t;
        EXPECT_EQ(model.view(0).picture, QPoint(0, 0));
        EXPECT_FALSE(model.view(0).coverVisible);
        // Dwell 2 is 1000 ms, or 100 ticks, so the count falls to 0 on ticks 99 and 199, and 230
        // ticks cover two restarts. As 100 is a multiple of 4, the blinking carries on across a
        // restart without a jump.
        EXPECT_EQ(model.view(0).hold, (t + 1) % 100) << "tick " << t;
    }
}

TEST(PreviewModel, SimulatedGifAndCountdownBarStayBlack) {
    // Besides effects 11 and 12, the numbers 0 and 13 on either side of the range must also give a
    // visible panel with nothing on it.
    for (int effect : {11, 12, 0, 13}) {
        PreviewModel model = playing(area(effect, {16, 8}, {16, 8}));
        for (int t = 0; t < 50; ++t) model.tick(0);
        EXPECT_TRUE(model.view(0).panelVisible) << effect;
        EXPECT_FALSE(model.view(0).pictureVisible) << effect;
        EXPECT_FALSE(model.view(0).coverVisible) << effect;
    }
}

TEST(PreviewModel, StopFreezesAndPlayStartsAgain) {
    PreviewModel model = playing(area(2, {16, 8}, {16, 8}, 4));
    for (int t = 0; t < 5; ++t) model.tick(0);
    model.stop();
    const QPoint frozen = model.view(0).picture;
    // Five ticks place the picture at 16, 15, 14, 13 and 12.
    EXPECT_EQ(frozen, QPoint(12, 0));
    model.tick(0);
    model.advanceTo(10'000);
    EXPECT_EQ(model.view(0).picture, frozen);
    EXPECT_FALSE(model.view(0).running);

    std::array<PreviewArea, kPreviewViews> areas{};
    areas[0] = area(2, {16, 8}, {16, 8}, 4);
    model.play(areas, 1);
    // play() resets the counts at once, but the picture takes its starting place at x = 16 only
    // with the first tick.
    EXPECT_EQ(model.view(0).step, 0);
    EXPECT_EQ(model.view(0).ticks, 0);
    model.tick(0);
    EXPECT_EQ(model.view(0).picture, QPoint(16, 0));
}

TEST(PreviewModel, ViewsTickIndependently) {
    std::array<PreviewArea, kPreviewViews> areas{};
    areas[0] = area(3, {16, 8}, {16, 8}, 0, 1);   // 10 ms
    areas[1] = area(3, {16, 8}, {16, 8}, 0, 3);   // 20 ms
    areas[2] = area(3, {16, 8}, {16, 8}, 0, 18);  // 95 ms
    PreviewModel model;
    model.play(areas, 3);
    model.advanceTo(100);
    EXPECT_EQ(model.view(0).ticks, 10);
    EXPECT_EQ(model.view(1).ticks, 5);
    EXPECT_EQ(model.view(2).ticks, 1);
    // The first tick shows the start at -16, so n ticks reach -16 + n - 1: 10 ticks give -7, 5
    // give -12 and 1 gives -16.
    EXPECT_EQ(model.view(0).picture, QPoint(-7, 0));
    EXPECT_EQ(model.view(1).picture, QPoint(-12, 0));
    EXPECT_EQ(model.view(2).picture, QPoint(-16, 0));
}

}  // namespace
}  // namespace glow
