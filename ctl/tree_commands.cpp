// What the program tree's buttons and parameter pages do, from scripts:
// programs moved and flagged, areas placed, sized, aligned and given their
// effect, speed, dwell and run mode. The tree's own logic (TreeEditor)
// checks and refuses with the pages' messages.
#include <QJsonObject>

#include "cli.h"
#include "core/programs/tree_rules.h"

namespace glow::ctl {
namespace {

// Base of the argument structs below, so every command here names a sign and a program. The -1 is
// a placeholder: PROGRAM is required and checked to be 0 or more, so a parsed command has replaced
// it.
struct ProgramArgs {
    std::string device;
    int program = -1;
};

void declareProgram(CLI::App& a, ProgramArgs& o) {
    positional(a, "DEVICE", o.device, "the sign's device name");
    a.add_option("PROGRAM", o.program, "program slot, from 0")
        ->required()
        ->check(CLI::NonNegativeNumber);
}

// ---------------------------------------------------------------- program move

struct MoveArgs : ProgramArgs {
    int direction = 0;
};

void declareMove(CLI::App& a, MoveArgs& o) {
    declareProgram(a, o);
    // CLI11 runs the check before this callback, so the "else" value 1 can only mean "down". The
    // callback keeps a reference to o, which must therefore outlive the parsing.
    a.add_option_function<std::string>(
         "DIRECTION",
         [&o](const std::string& value) {
             // The check ignores case but does not rewrite the value, so "UP" arrives as typed and
             // has to be lowered before the comparison; it then gives -1.
             o.direction = CLI::detail::to_lower(value) == "up" ? -1 : 1;
         },
         "up (上移) or down (下移)")
        ->required()
        ->check(CLI::IsMember({"up", "down"}, CLI::ignore_case))
        ->type_name("up|down");
}

// The slot reported is the one the operation returns, not one computed here from the direction.
void moveProgram(Context& c, const MoveArgs& o) {
    const int slot =
        c.value(c.ops().moveProgram(c.caller(), ctl::text(o.device), o.program, o.direction));
    if (c.json()) {
        c.print(QJsonObject{{"from", o.program}, {"to", slot}});
        return;
    }
    c.out() << QString("program %1 is now program %2\n").arg(o.program).arg(slot);
}

// ---------------------------------------------------------------- program flags

struct FlagArgs : ProgramArgs {
    // Empty means the option was not given. Otherwise the value is the position of the chosen word
    // in its list in declareFlags.
    std::optional<int> stored, display, play;
};

void declareFlags(CLI::App& a, FlagArgs& o) {
    declareProgram(a, o);
    // The order of the words carries meaning, since programFlags tests positions: the word for
    // true comes first here but second in the two options below.
    choiceOption(a, "--stored", o.stored, {"yes", "no"}, "是否存储: 是 or 否");
    choiceOption(a, "--display", o.display, {"order", "immediate"}, "显示方式: 顺序 or 立即");
    choiceOption(a, "--play", o.play, {"normal", "key"}, "播放模式: 非按键 or 按键");
}

// Passes on just the flags that were given. With none given the change stays empty, and the
// command serves to show the program's present flags.
void programFlags(Context& c, const FlagArgs& o) {
    ops::FlagChange change;
    // "--stored no" gives position 1, and 1 == 0 makes the flag false; without the option
    // change.stored stays untouched.
    if (o.stored) change.stored = *o.stored == 0;
    if (o.display) change.immediate = *o.display == 1;
    if (o.play) change.keyTriggered = *o.play == 1;
    const ops::ProgramFlags flags =
        c.value(c.ops().programFlags(c.caller(), ctl::text(o.device), o.program, change));
    if (c.json()) {
        c.print(ops::toJson(flags));
        return;
    }
    // Prints the same words the options accept, taken from the flags the operation returned rather
    // than from the request.
    c.out() << QString("stored: %1, display: %2, play: %3\n")
                   .arg(flags.stored ? "yes" : "no", flags.immediate ? "immediate" : "order",
                        flags.keyTriggered ? "key" : "normal");
}

// ---------------------------------------------------------------- area set

struct AreaArgs : ProgramArgs {
    int area = -1;
};

void declareArea(CLI::App& a, AreaArgs& o) {
    declareProgram(a, o);
    a.add_option("AREA", o.area, "area slot, from 0")->required()->check(CLI::NonNegativeNumber);
}

// Shared by "area set" and "area align", so both report the resulting placement in the same form.
void printArea(Context& c, const AreaArgs& o, const ops::AreaPlacement& a) {
    if (c.json()) {
        c.print(ops::toJson(a));
        return;
    }
    // An index outside the table prints as "?", so an unexpected effect or run mode still shows
    // its number instead of reading past the names.
    auto name = [](const auto& names, int index) {
        return index >= 0 && index < int(std::size(names)) ? QString::fromUtf8(names[index])
                                                           : QStringLiteral("?");
    };
    // Each arg() fills the lowest marker left, so the calls must keep the order of %1 to %12.
    // Effects count from 1 but their names from 0, so effect 3 takes kEffectNames[2]; run modes
    // count from 0 in both.
    c.out() << QString(
                   "area %1 of program %2: x %3, y %4, %5 x %6; effect %7 %8, speed %9, "
                   "dwell %10 (0.5 s), run mode %11 %12\n")
                   .arg(o.area)
                   .arg(o.program)
                   .arg(a.x)
                   .arg(a.y)
                   .arg(a.width)
                   .arg(a.height)
                   .arg(a.effect)
                   .arg(name(kEffectNames, a.effect - 1))
                   .arg(a.speed)
                   .arg(a.dwell)
                   .arg(a.runMode)
                   .arg(name(kRunModeNames, a.runMode));
}

struct SetArgs : AreaArgs {
    // An empty value leaves that property of the area as it is; setArea copies the optionals
    // across without filling in defaults.
    std::optional<int> x, y, width, height, effect, speed, dwell, runMode;
};

void declareSet(CLI::App& a, SetArgs& o) {
    declareArea(a, o);
    numberOption(a, "--x", o.x, 0, 65535, "N", "left edge (区域X坐标)");
    numberOption(a, "--y", o.y, 0, 65535, "N", "top edge (区域Y坐标)");
    numberOption(a, "--width", o.width, 0, 65535, "N", "width (区域宽)");
    numberOption(a, "--height", o.height, 0, 65535, "N", "height (区域高)");
    // The ranges shown in the help, "1-12" here and "1-18" below, are written out by hand and must
    // be changed together with kEffectCount and kSpeedCount.
    numberOption(a, "--effect", o.effect, 1, kEffectCount, "1-12",
                 "effect (显示效果), listed below");
    numberOption(a, "--speed", o.speed, 1, kSpeedCount, "1-18",
                 "speed (显示速度), 1 fastest, 18 slowest");
    // Counted in half seconds: 10 means 5 seconds, and the largest value, 255, means 127.5
    // seconds.
    numberOption(a, "--dwell", o.dwell, 0, 255, "N", "dwell (停留时间) in half seconds");
    // The position of the word becomes the run mode number itself (loop 0, keep-last 1,
    // delete-on-timeout 2), so this order must match kRunModeNames, from which printArea takes the
    // name.
    choiceOption(a, "--run-mode", o.runMode, {"loop", "keep-last", "delete-on-timeout"},
                 "run mode (运行模式): 循环显示, 显示最后 or 超时删除");
}

void setArea(Context& c, const SetArgs& o) {
    ops::PlacementChange change;
    change.x = o.x;
    change.y = o.y;
    change.width = o.width;
    change.height = o.height;
    change.effect = o.effect;
    change.speed = o.speed;
    change.dwell = o.dwell;
    change.runMode = o.runMode;
    printArea(c, o,
              c.value(c.ops().setArea(c.caller(), ctl::text(o.device), o.program, o.area, change)));
}

// ---------------------------------------------------------------- area align

struct AlignArgs : AreaArgs {
    int tag = kAlignLeft;
};

void declareAlign(CLI::App& a, AlignArgs& o) {
    declareArea(a, o);
    // Static because the callback below uses the list without capturing it, and runs after this
    // function has returned.
    static const std::vector<std::string> kWhere = {"left", "right", "top", "bottom", "fill"};
    a.add_option_function<std::string>(
         "WHERE",
         [&o](const std::string& value) {
             // The position is added to kAlignLeft: "top" is at 2 and gives kAlignLeft + 2. The
             // words must therefore stay in the order of the align tags. The check has already
             // refused other words, so one of them matches.
             for (size_t i = 0; i < kWhere.size(); ++i)
                 if (CLI::detail::to_lower(value) == kWhere[i]) o.tag = kAlignLeft + int(i);
         },
         "left, right, top or bottom edge of the screen, or fill it")
        ->required()
        ->check(CLI::IsMember(kWhere, CLI::ignore_case))
        ->type_name("left|right|top|bottom|fill");
}

void alignArea(Context& c, const AlignArgs& o) {
    printArea(
        c, o,
        c.value(c.ops().alignArea(c.caller(), ctl::text(o.device), o.program, o.area, o.tag)));
}

}  // namespace

// The "program" and "area" groups must already exist in the app when this runs, because
// get_subcommand throws for an unknown name.
void addTreeCommands(CLI::App& app, Context& c) {
    CLI::App* program = app.get_subcommand("program");
    command<MoveArgs>(*program, c, "move",
                      "Move a program up or down one slot (上移, 下移) with its previews.",
                      declareMove, moveProgram);
    command<FlagArgs>(*program, c, "flags",
                      "Show a program's flags, or set those given (the program page's lists).",
                      declareFlags, programFlags);
    CLI::App* area = app.get_subcommand("area");
    QString effects;
    // Builds the effect list for the help of "area set". Effect 1 opens the first row, effect 7
    // starts a new one, and the others follow a comma.
    for (int e = 1; e <= kEffectCount; ++e)
        effects += QString("%1%2 %3")
                       .arg(e == 7  ? "\n  "
                            : e > 1 ? ", "
                                    : "  ")
                       .arg(e)
                       .arg(QString::fromUtf8(kEffectNames[e - 1]));
    command<SetArgs>(*area, c, "set",
                     "Set an area's place, size, effect, speed, dwell or run mode (the area "
                     "page); the rest stays.",
                     declareSet, setArea)
        ->footer("Effects:\n" + effects.toStdString());
    command<AlignArgs>(*area, c, "align",
                       "Move an area to an edge of the screen, or make it fill the screen.",
                       declareAlign, alignArea);
}

}  // namespace glow::ctl
