// glowctl's program tree commands as a script runs them: program move and
// flags, area set and align, with the pages' checks and messages.
#include <gtest/gtest.h>

#include "glowctl_process.h"
#include "core/programs/tree_rules.h"

namespace glow {
namespace {

using GlowctlTree = GlowctlProcess;

// ---------------------------------------------------------------- the tree

TEST_F(GlowctlTree, ProgramsMoveOneSlotAndNotPastTheEnds) {
    // Three programs with one area apiece, and widths 96, 48 and 32 so that the width read back
    // from a slot tells which program now sits there. Moving program 2 up swaps the last two,
    // giving 96, 32, 48.
    prepare({{{0, 0, 96, 32}}, {{0, 0, 48, 32}}, {{0, 0, 32, 32}}});
    CtlRun r = run({"program", "move", "甲", "2", "up"});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, "program 2 is now program 1\n");
    EXPECT_EQ(storedArea(1, 0).width, 32);
    EXPECT_EQ(storedArea(2, 0).width, 48);
    // The direction is accepted in upper case too. The order goes from 96, 32, 48 to 32, 96, 48.
    ASSERT_EQ(run({"program", "move", "甲", "0", "DOWN"}).code, 0);
    EXPECT_EQ(storedArea(0, 0).width, 32);
    EXPECT_EQ(storedArea(1, 0).width, 96);

    // The stored bytes are taken after the two good moves and compared once after the loop, so a
    // refused move that wrote anything, even a reordering later undone in part, shows up there.
    const QByteArray before = setDat();
    struct Case {
        QStringList args;
        int code;
        const char* message;
    } cases[] = {
        {{"0", "up"}, 1, "program 0 is the first already"},
        {{"2", "down"}, 1, "program 2 is the last already"},
        {{"3", "up"}, 1, "no program 3"},
        {{"1", "left"}, 2, "left"},
    };
    // Exit code 1 stands for a well-formed request that the tree cannot carry out, such as a
    // missing program or one already at the end. Code 2 stands for a word the command does not
    // know. Both explain themselves on the error stream.
    for (const Case& c : cases) {
        const CtlRun refused = run(QStringList{"program", "move", "甲"} + c.args);
        EXPECT_EQ(refused.code, c.code) << c.args.join(' ').toStdString();
        EXPECT_TRUE(refused.err.contains(c.message)) << refused.err.toStdString();
    }
    EXPECT_EQ(setDat(), before);
}

// Each step starts from the flags the step before left in the file, so the expected values add up:
// not stored plus key, then immediate joins them, then the first two are cleared and immediate
// remains. Without options the command prints the flags.
TEST_F(GlowctlTree, ProgramFlagsSetOnlyWhatIsGiven) {
    prepare({{{0, 0, 96, 32}}});
    CtlRun r = run({"program", "flags", "甲", "0"});
    EXPECT_EQ(r.out, "stored: yes, display: order, play: normal\n");
    r = run({"--json", "program", "flags", "甲", "0", "--stored", "no", "--play", "key"});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    // The bit has the opposite sense to the option: "--stored no" sets kNotStored, while the JSON
    // answer reports "stored" as false.
    EXPECT_EQ(storedFlags(0), ProgramRecord::kNotStored | ProgramRecord::kKeyTriggered);
    EXPECT_FALSE(r.json()["stored"].toBool());
    EXPECT_TRUE(r.json()["keyTriggered"].toBool());
    ASSERT_EQ(run({"program", "flags", "甲", "0", "--display", "immediate"}).code, 0);
    EXPECT_EQ(storedFlags(0),
              ProgramRecord::kNotStored | ProgramRecord::kImmediate | ProgramRecord::kKeyTriggered);
    // Going back to "yes" and "normal" must clear two bits and leave kImmediate, which this call
    // does not mention.
    ASSERT_EQ(run({"program", "flags", "甲", "0", "--stored", "yes", "--play", "normal"}).code, 0);
    EXPECT_EQ(storedFlags(0), ProgramRecord::kImmediate);
}

// The rows run in order on one area, so a row's rectangle is also the starting point of the next.
// After the first row the area is 80 wide at x 16 and ends exactly at 96, which is allowed; x 17
// would end at 97 and is refused. Likewise y 10 with height 23 ends at 33 on a screen 32 high.
// Reordering the rows changes what they test.
TEST_F(GlowctlTree, AreaSetKeepsThePagesChecks) {
    prepare({{{8, 4, 40, 16}}});
    struct Case {
        const char* name;
        QStringList options;
        int code;
        QString message;
        QRect rect;  // stored afterwards
    } cases[] = {
        {"MoveAndSize", {"--x", "16", "--width", "80"}, 0, "x 16, y 4, 80 x 16", {16, 4, 80, 16}},
        {"PastTheRightEdge", {"--x", "17"}, 1, "区域宽度不能大于屏宽", {16, 4, 80, 16}},
        {"WiderThanTheScreen",
         {"--x", "0", "--width", "100"},
         1,
         "区域宽度不能大于屏宽",
         {16, 4, 80, 16}},
        {"PastTheBottom",
         {"--y", "10", "--height", "23"},
         1,
         "区域高度不能大于屏高",
         {16, 4, 80, 16}},
        {"WholeScreen",
         {"--x", "0", "--y", "0", "--width", "96", "--height", "32"},
         0,
         "x 0, y 0, 96 x 32",
         {0, 0, 96, 32}},
        {"EffectOutOfRange", {"--effect", "13"}, 2, "--effect", {0, 0, 96, 32}},
        {"NothingToSet", {}, 2, "nothing to set", {0, 0, 96, 32}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Taken anew for every row because the successful rows change the file.
        const QByteArray before = setDat();
        const CtlRun r = run(QStringList{"area", "set", "甲", "0", "0"} + c.options);
        EXPECT_EQ(r.code, c.code);
        // Success is reported on standard output and refusal on the error stream, so the exit code
        // expected decides which one is searched.
        EXPECT_TRUE((c.code == 0 ? r.out : r.err).contains(c.message))
            << r.out.toStdString() << r.err.toStdString();
        EXPECT_EQ(areaRect(storedArea(0, 0)), c.rect);
        if (c.code != 0) {
            EXPECT_EQ(setDat(), before);
        }
    }

    // Effect, speed, dwell and run mode; what is not given stays.
    CtlRun r = run({"--json", "area", "set", "甲", "0", "0", "--effect", "6", "--speed", "18",
                    "--dwell", "4", "--run-mode", "keep-last"});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_EQ(r.json()["effect"].toInt(), 6);
    // Giving the speed alone must leave effect 6, dwell 4 and the run mode from the previous call,
    // and also the whole-screen rectangle that the last successful row above stored.
    ASSERT_EQ(run({"area", "set", "甲", "0", "0", "--speed", "3"}).code, 0);
    const AreaRecord area = storedArea(0, 0);
    EXPECT_EQ(area.effect, 6);
    EXPECT_EQ(area.speed, 3);
    EXPECT_EQ(area.dwell, 4);
    EXPECT_EQ(area.runMode, kRunKeepLast);
    EXPECT_EQ(areaRect(area), QRect(0, 0, 96, 32));
}

// Alignment changes one coordinate and keeps the other, and the rows build on each other. Right
// gives x = 96 - 40 = 56 with y still 5, then bottom gives y = 32 - 16 = 16 with x still 56. The
// fill row is the one that changes the size.
TEST_F(GlowctlTree, AreaAlignMovesToTheScreensEdgesOrFillsIt) {
    prepare({{{10, 5, 40, 16}}});
    struct Case {
        const char* where;
        QRect rect;
    } cases[] = {{"right", {56, 5, 40, 16}},
                 {"bottom", {56, 16, 40, 16}},
                 {"left", {0, 16, 40, 16}},
                 {"top", {0, 0, 40, 16}},
                 {"fill", {0, 0, 96, 32}}};
    for (const Case& c : cases) {
        const CtlRun r = run({"area", "align", "甲", "0", "0", c.where});
        ASSERT_EQ(r.code, 0) << c.where << r.err.toStdString();
        EXPECT_EQ(areaRect(storedArea(0, 0)), c.rect) << c.where;
    }
    // An unknown place is a usage error, hence 2 rather than 1.
    EXPECT_EQ(run({"area", "align", "甲", "0", "0", "middle"}).code, 2);
}

}  // namespace
}  // namespace glow
