// What the program tree's buttons and parameter pages do, from scripts:
// programs moved and flagged, areas placed, sized, aligned and given their
// effect, speed, dwell and run mode. The tree's own logic (TreeEditor)
// checks and refuses with the pages' messages.
#include <QJsonObject>

#include "cli.h"
#include "common/file_dialogs.h"
#include "programs/cpro.h"
#include "programs/sign_table.h"
#include "programs/tree_editor.h"
#include "programs/tree_rules.h"

namespace glow::ctl {
namespace {

// TreeEditor asks for files only in its list-file operations, which the
// list-file commands do with the names given on the command line.
class NoFileDialogs : public FileDialogService {
public:
    QString openFile(QWidget*, const QString&, const QString&, const QString&) override {
        return {};
    }
    QString saveFile(QWidget*, const QString&, const QString&, const QString&) override {
        return {};
    }
    QString chooseDirectory(QWidget*, const QString&, const QString&) override { return {}; }
};

// The tree's logic on the context's store, its messages collected. A damaged
// sign is rewritten only with --repair, never after a question.
class Tree {
public:
    explicit Tree(Context& c) : editor(c.store(), c.signs(), c.messages(), files_) {
        editor.setAskRepair(false);
    }
    TreeEditor editor;

private:
    NoFileDialogs files_;
};

// The editor's refusal or failure if it showed one, else `otherwise`.
[[noreturn]] void refused(Context& c, const QString& otherwise) {
    const QStringList& texts = c.messages().texts;
    failed(texts.isEmpty() ? otherwise : texts.join("; "));
}

// After an operation that went through: a file beside the record that could
// not be written (the editor said so) still fails the command.
void noProblems(Context& c) {
    if (!c.messages().texts.isEmpty()) failed(c.messages().texts.join("; "));
}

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

int programOf(Context& c, const ProgramArgs& o) {
    const int d = c.loadedSign(ctl::text(o.device));
    const SignRecord& record = c.signs().record(d);
    if (o.program >= usedPrograms(record))
        failed(QString("no program %1 (the sign has %2)").arg(o.program).arg(record.programCount));
    return d;
}

// ---------------------------------------------------------------- program move

struct MoveArgs : ProgramArgs {
    int direction = 0;
};

void declareMove(CLI::App& a, MoveArgs& o) {
    declareProgram(a, o);
    a.add_option_function<std::string>(
         "DIRECTION",
         [&o](const std::string& value) {
             o.direction = CLI::detail::to_lower(value) == "up" ? -1 : 1;
         },
         "up (上移) or down (下移)")
        ->required()
        ->check(CLI::IsMember({"up", "down"}, CLI::ignore_case))
        ->type_name("up|down");
}

void moveProgram(Context& c, const MoveArgs& o) {
    const int d = programOf(c, o);
    const int last = usedPrograms(c.signs().record(d)) - 1;
    if (o.direction < 0 && o.program == 0) failed("program 0 is the first already");
    if (o.direction > 0 && o.program == last)
        failed(QString("program %1 is the last already").arg(o.program));
    Tree tree(c);
    const int slot =
        o.direction < 0 ? tree.editor.moveUp(d, o.program) : tree.editor.moveDown(d, o.program);
    if (slot < 0) refused(c, "set.dat could not be written");
    noProblems(c);
    if (c.json()) {
        c.print(QJsonObject{{"from", o.program}, {"to", slot}});
        return;
    }
    c.out() << QString("program %1 is now program %2\n").arg(o.program).arg(slot);
}

// ---------------------------------------------------------------- program flags

struct FlagArgs : ProgramArgs {
    std::optional<int> stored, display, play;
};

void declareFlags(CLI::App& a, FlagArgs& o) {
    declareProgram(a, o);
    choiceOption(a, "--stored", o.stored, {"yes", "no"}, "是否存储: 是 or 否");
    choiceOption(a, "--display", o.display, {"order", "immediate"}, "显示方式: 顺序 or 立即");
    choiceOption(a, "--play", o.play, {"normal", "key"}, "播放模式: 非按键 or 按键");
}

void programFlags(Context& c, const FlagArgs& o) {
    const int d = programOf(c, o);
    const uint8_t flags = c.signs().record(d).programs[o.program].flags;
    const bool notStored = o.stored ? *o.stored == 1 : bool(flags & ProgramRecord::kNotStored);
    const bool immediate = o.display ? *o.display == 1 : bool(flags & ProgramRecord::kImmediate);
    const bool key = o.play ? *o.play == 1 : bool(flags & ProgramRecord::kKeyTriggered);
    if (o.stored || o.display || o.play) {
        Tree tree(c);
        if (!tree.editor.setProgramFlags(d, o.program, notStored, immediate, key))
            refused(c, "set.dat could not be written");
    }
    if (c.json()) {
        c.print(
            QJsonObject{{"stored", !notStored}, {"immediate", immediate}, {"keyTriggered", key}});
        return;
    }
    c.out() << QString("stored: %1, display: %2, play: %3\n")
                   .arg(notStored ? "no" : "yes", immediate ? "immediate" : "order",
                        key ? "key" : "normal");
}

// ---------------------------------------------------------------- area set

struct AreaArgs : ProgramArgs {
    int area = -1;
};

void declareArea(CLI::App& a, AreaArgs& o) {
    declareProgram(a, o);
    a.add_option("AREA", o.area, "area slot, from 0")->required()->check(CLI::NonNegativeNumber);
}

int areaOf(Context& c, const AreaArgs& o) {
    const int d = programOf(c, o);
    if (o.area >= usedAreas(c.signs().record(d).programs[o.program]))
        failed(QString("program %1 has no area %2").arg(o.program).arg(o.area));
    return d;
}

void printArea(Context& c, int d, const AreaArgs& o) {
    const AreaRecord& a = c.signs().record(d).programs[o.program].areas[o.area];
    const QRect r = areaRect(a);
    if (c.json()) {
        c.print(QJsonObject{{"x", r.x()},
                            {"y", r.y()},
                            {"width", r.width()},
                            {"height", r.height()},
                            {"effect", a.effect},
                            {"speed", a.speed},
                            {"dwell", a.dwell},
                            {"runMode", a.runMode}});
        return;
    }
    auto name = [](const auto& names, int index) {
        return index >= 0 && index < int(std::size(names)) ? QString::fromUtf8(names[index])
                                                           : QStringLiteral("?");
    };
    c.out() << QString(
                   "area %1 of program %2: x %3, y %4, %5 x %6; effect %7 %8, speed %9, "
                   "dwell %10 (0.5 s), run mode %11 %12\n")
                   .arg(o.area)
                   .arg(o.program)
                   .arg(r.x())
                   .arg(r.y())
                   .arg(r.width())
                   .arg(r.height())
                   .arg(a.effect)
                   .arg(name(kEffectNames, a.effect - 1))
                   .arg(a.speed)
                   .arg(a.dwell)
                   .arg(a.runMode)
                   .arg(name(kRunModeNames, a.runMode));
}

struct SetArgs : AreaArgs {
    std::optional<int> x, y, width, height, effect, speed, dwell, runMode;
};

void declareSet(CLI::App& a, SetArgs& o) {
    declareArea(a, o);
    numberOption(a, "--x", o.x, 0, 65535, "N", "left edge (区域X坐标)");
    numberOption(a, "--y", o.y, 0, 65535, "N", "top edge (区域Y坐标)");
    numberOption(a, "--width", o.width, 0, 65535, "N", "width (区域宽)");
    numberOption(a, "--height", o.height, 0, 65535, "N", "height (区域高)");
    numberOption(a, "--effect", o.effect, 1, kEffectCount, "1-12",
                 "effect (显示效果), listed below");
    numberOption(a, "--speed", o.speed, 1, kSpeedCount, "1-18",
                 "speed (显示速度), 1 fastest, 18 slowest");
    numberOption(a, "--dwell", o.dwell, 0, 255, "N", "dwell (停留时间) in half seconds");
    choiceOption(a, "--run-mode", o.runMode, {"loop", "keep-last", "delete-on-timeout"},
                 "run mode (运行模式): 循环显示, 显示最后 or 超时删除");
}

void setArea(Context& c, const SetArgs& o) {
    const bool geometry = o.x || o.y || o.width || o.height;
    const bool effects = o.effect || o.speed || o.runMode;
    if (!geometry && !effects && !o.dwell) usageError("nothing to set: give at least one option");
    const int d = areaOf(c, o);
    Tree tree(c);
    // The page's order: the rectangle first, refused as a whole when it
    // leaves the screen, then effect, speed and run mode, then the dwell.
    const AreaRecord& a = c.signs().record(d).programs[o.program].areas[o.area];
    if (geometry) {
        const QRect now = areaRect(a);
        const QRect rect(o.x.value_or(now.x()), o.y.value_or(now.y()),
                         o.width.value_or(now.width()), o.height.value_or(now.height()));
        if (!tree.editor.setGeometry(d, o.program, o.area, rect))
            refused(c, "set.dat could not be written");
    }
    if (effects &&
        !tree.editor.setEffects(d, o.program, o.area, o.effect.value_or(a.effect),
                                o.speed.value_or(a.speed), o.runMode.value_or(a.runMode)))
        refused(c, "the area's effect, speed or run mode is not valid: give all three");
    if (o.dwell && !tree.editor.setDwell(d, o.program, o.area, *o.dwell))
        refused(c, "set.dat could not be written");
    printArea(c, d, o);
}

// ---------------------------------------------------------------- area align

struct AlignArgs : AreaArgs {
    int tag = kAlignLeft;
};

void declareAlign(CLI::App& a, AlignArgs& o) {
    declareArea(a, o);
    static const std::vector<std::string> kWhere = {"left", "right", "top", "bottom", "fill"};
    a.add_option_function<std::string>(
         "WHERE",
         [&o](const std::string& value) {
             for (size_t i = 0; i < kWhere.size(); ++i)
                 if (CLI::detail::to_lower(value) == kWhere[i]) o.tag = kAlignLeft + int(i);
         },
         "left, right, top or bottom edge of the screen, or fill it")
        ->required()
        ->check(CLI::IsMember(kWhere, CLI::ignore_case))
        ->type_name("left|right|top|bottom|fill");
}

void alignArea(Context& c, const AlignArgs& o) {
    const int d = areaOf(c, o);
    Tree tree(c);
    if (!tree.editor.alignArea(d, o.program, o.area, o.tag))
        refused(c, "set.dat could not be written");
    noProblems(c);
    printArea(c, d, o);
}

}  // namespace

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
