// A sign's programs and areas: listed, added, deleted, moved, flagged and
// placed with the program tree's logic (its checks and messages, and the
// run's undo history where there is one), each change logged.
#include "core/common/file_dialogs.h"
#include "core/common/gbk.h"
#include "core/common/message_service.h"
#include "core/oplog/entry_summaries.h"
#include "core/oplog/logged_operation.h"
#include "ops/internal.h"
#include "ops/operations.h"
#include "ops/site.h"
#include "core/programs/cpro.h"
#include "core/programs/sign_table.h"
#include "core/programs/tree_editor.h"
#include "core/programs/tree_rules.h"
#include "core/site/ccust.h"

namespace glow::ops {

namespace {

// Message boxes become the outcome's message: information is kept,
// confirmations are answered Yes (the caller asked for the operation).
class CollectingMessages : public MessageService {
public:
    // All three kinds of box end in one list in the order shown, with nothing to tell an error
    // from information; noProblems() therefore takes whatever text is left in it for a problem.
    void inform(QWidget*, const QString& text) override { texts << text; }
    bool confirm(QWidget*, const QString& text) override {
        // The question is kept too, so a caller that goes on to noProblems() after a confirmation
        // has to take it out first, as newTable does.
        texts << text;
        return true;
    }
    void error(QWidget*, const QString& text) override { texts << text; }
    QStringList texts;
};

// The tree asks for files only in its list-file operations, which take
// their paths from the caller here.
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

// The tree's logic on the site's store, its messages collected, its edits
// recorded in the run's undo history. A damaged sign is rewritten only when
// the caller agreed, never after a question.
class Tree {
public:
    explicit Tree(Call& call) : editor(call.site.store(), call.site.signs(), messages, files_) {
        editor.setAskRepair(false);
        editor.setHistory(call.site.history());
    }
    // Ends the operation with the tree's refusal or failure (what it showed,
    // else `otherwise`), with the store's verdict as the status.
    [[noreturn]] void refused(const QString& otherwise) const {
        // lastResult() gives the status and the collected texts the message: two boxes "a" and "b"
        // become "a; b". The caller's own text is used when the editor gave up without a word.
        // fail() must not return, as [[noreturn]] promises.
        fail(statusOf(editor.lastResult()),
             messages.texts.isEmpty() ? otherwise : messages.texts.join("; "));
    }
    // After an operation that went through: a file beside the record that
    // could not be written (the tree said so) still fails it.
    void noProblems() const {
        if (!messages.texts.isEmpty()) fail(Status::Failed, messages.texts.join("; "));
    }
    // Kinds other than Damaged and Failed come out as Refused; check() corrects the cases where
    // that is too coarse.
    static Status statusOf(const StoreResult& result) {
        switch (result.kind) {
            case StoreResult::Kind::Damaged:
                return Status::Damaged;
            case StoreResult::Kind::Failed:
                return Status::Failed;
            default:
                return Status::Refused;
        }
    }

    // Declared before the editor, which gets a reference to it: members are constructed in this
    // order and destroyed in reverse, so the list outlives the editor.
    CollectingMessages messages;
    TreeEditor editor;

private:
    NoFileDialogs files_;
};

// The store's refusal or failure (naming the file and why), else `otherwise`;
// a file beside the record that could not be written fails too.
void check(const StoreResult& result, const QString& otherwise,
           Status unchanged = Status::Refused) {
    if (result.clean()) return;
    // The later tests override the earlier ones. A record that was stored while a file beside it
    // failed is ok but not clean, and becomes Failed whatever its kind. Unchanged then takes the
    // status the caller chose, NotFound where the target of the edit had gone.
    Status status = Tree::statusOf(result);
    if (result.ok()) status = Status::Failed;
    if (result.kind == StoreResult::Kind::Unchanged) status = unchanged;
    fail(status, result.message.isEmpty() ? otherwise : result.message);
}

// Gives the device's table entry after checking the slot, so callers may index programs[program]
// at once. Slots count from 0: a sign with 3 programs accepts 0 to 2, and 3 ends in NotFound.
int programOf(Call& call, const SignId& sign, int program) {
    const int d = call.loadedSign(sign);
    const SignRecord& record = call.site.signs().record(d);
    if (program < 0 || program >= usedPrograms(record))
        fail(Status::NotFound,
             QString("no program %1 (the sign has %2)").arg(program).arg(record.programCount));
    return d;
}

// The program has to be checked first, as the area test indexes the record with it. Both numbers
// are valid when this returns, for the record as it stood at that moment.
int areaOf(Call& call, const SignId& sign, int program, int area) {
    const int d = programOf(call, sign, program);
    if (area < 0 || area >= usedAreas(call.site.signs().record(d).programs[program]))
        fail(Status::NotFound, QString("program %1 has no area %2").arg(program).arg(area));
    return d;
}

// One entry for a change of sign d's programs.
void logged(Call& call, int d, const QString& summary) {
    LoggedOperation::recordChange(call.log(), call.site.registry(), d, oplog::op::kPrograms,
                                  summary);
}

// Slots count from 0 and the names in the log from 1: slot 2 is written with number 3. The English
// refusals in these operations quote the slot itself.
QString programName(int p) {
    return tree_text::program(p + 1);
}
QString areaName(int p, int a) {
    return tree_text::program(p + 1) + QLatin1Char(' ') + tree_text::area(a + 1);
}

AreaInfo areaInfo(int slot, const AreaRecord& a) {
    AreaInfo info;
    info.slot = slot;
    info.number = a.number;
    info.contentType = a.contentType;
    // Cut to 16 bits and then read as signed, so a position left of or above the screen survives:
    // 65526 (0xFFF6) becomes -10.
    info.x = int16_t(uint16_t(a.x));
    info.y = int16_t(uint16_t(a.y));
    info.width = int16_t(uint16_t(a.width));
    info.height = int16_t(uint16_t(a.height));
    // Content sizes have no sign: the same 65526 stays 65526 here, where the signed reading would
    // make a wide content negative.
    info.contentWidth = uint16_t(a.contentWidth);
    info.contentHeight = uint16_t(a.contentHeight);
    info.horizontalAlignment = a.horizontalAlignment();
    info.verticalAlignment = a.verticalAlignment();
    info.lineSpacing = a.lineSpacing();
    info.runMode = a.runMode;
    info.effect = a.effect;
    info.speed = a.speed;
    info.dwell = a.dwell;
    info.colourMode = a.colourMode;
    info.contentLength = uint16_t(a.contentLength);
    return info;
}

// The initialiser follows the member order of AreaPlacement, with the dwell before the run mode;
// swapping two numbers here could compile and mix up the fields without notice.
AreaPlacement placementOf(const AreaRecord& a) {
    const QRect r = areaRect(a);
    return {r.x(), r.y(), r.width(), r.height(), a.effect, a.speed, a.dwell, a.runMode};
}

// Lists the fields that differ and leaves the rest out: X going from 0 to 16 with the others as
// they were gives the single text "X 0→16". Equal placements give an empty list, which setArea and
// alignArea take as nothing to log.
QStringList placementChanges(const AreaPlacement& was, const AreaPlacement& now) {
    QStringList changes;
    auto field = [&](const char* label, int before, int after) {
        if (before != after)
            changes
                << QStringLiteral("%1 %2→%3").arg(QString::fromUtf8(label)).arg(before).arg(after);
    };
    field("X", was.x, now.x);
    field("Y", was.y, now.y);
    field("宽", was.width, now.width);
    field("高", was.height, now.height);
    field("显示效果", was.effect, now.effect);
    field("显示速度", was.speed, now.speed);
    field("停留时间", was.dwell, now.dwell);
    field("运行模式", was.runMode, now.runMode);
    return changes;
}

// kNotStored is a negative, so a cleared bit means stored: flags 0 reads as stored, not immediate
// and not key-triggered. programFlags turns the value round again when it writes.
ProgramFlags flagsOf(uint8_t flags) {
    return {!(flags & ProgramRecord::kNotStored), bool(flags & ProgramRecord::kImmediate),
            bool(flags & ProgramRecord::kKeyTriggered)};
}

}  // namespace

// ---------------------------------------------------------------- signs

Result<std::vector<SignInfo>> Operations::signs(const Caller& caller) {
    return runOperation<Result<std::vector<SignInfo>>>(
        site_, caller, specNamed("signs"), [](Call& call, auto& result) {
            // Held until the listing is done, since the loop reads the registry through a
            // reference and must not see a device table half changed.
            std::lock_guard lock(call.site.registryMutex());
            const Ccust& site = call.site.registry();
            SignTable& table = call.site.signs();
            const bool monitored = call.site.monitor() != nullptr;
            // Indexed by zone number, not by table entry, which spares a search per sign; a sign
            // whose zone has no entry in use gets an empty name.
            std::array<QString, 256> zoneNames;
            for (const ZoneRecord& z : site.zones)
                if (z.inUse()) zoneNames[z.number] = fromGbk(fieldBytes(z.name));
            for (int d = 0; d < kDeviceCount; ++d) {
                const DeviceRecord& r = site.devices[d];
                // Skipped entries leave gaps in info.index, which is the table entry: with entries
                // 0 and 5 in use the list holds two signs, numbered 0 and 5.
                if (!r.inUse()) continue;
                call.loadSign(d);
                SignInfo info;
                info.index = d;
                info.name = fromGbk(fieldBytes(r.name));
                info.zone = r.zone;
                info.zoneName = zoneNames[r.zone];
                info.crossing = r.crossing;
                // Without a monitor there is no state to report, so 0 is given, and info.monitored
                // tells the reader not to take it for a sign that was found offline.
                info.online = monitored ? table.onlineState(d) : 0;
                info.monitored = monitored;
                const ScreenSize size = table.screenSize(d);
                info.screenWidth = size.width;
                info.screenHeight = size.height;
                const DisplayParameters reported = table.displayParameters(d);
                // Planned means that a size is known though the controller has not reported both
                // sides: reported 0x0 with a known size is planned, reported 128x32 is not, and
                // with no size at all the flag is false too.
                info.sizePlanned =
                    (reported.width == 0 || reported.height == 0) && table.screenSizeKnown(d);
                info.programs = usedPrograms(table.record(d));
                result.value.push_back(info);
            }
        });
}

Result<SignPrograms> Operations::programs(const Caller& caller, const SignId& sign) {
    return runOperation<Result<SignPrograms>>(
        site_, caller, specNamed("programs"), [&](Call& call, auto& result) {
            const int d = call.loadedSign(sign);
            SignTable& table = call.site.signs();
            const SignRecord& r = table.record(d);
            SignPrograms& value = result.value;
            value.device = call.deviceName(d);
            value.screenWidth = uint16_t(table.screenSize(d).width);
            value.screenHeight = uint16_t(table.screenSize(d).height);
            // The count comes from the sign's record, so it is capped before it bounds an index.
            // programCount below is handed on as stored, while the loop over the programs goes by
            // usedPrograms().
            for (int i = 0; i < std::min<int>(r.directory.count, kMaxPrograms); ++i)
                value.directory.push_back(r.directory.programs[i]);
            value.programCount = r.programCount;
            for (int p = 0; p < usedPrograms(r); ++p) {
                const ProgramRecord& pr = r.programs[p];
                ProgramInfo program;
                program.slot = p;
                program.number = pr.number;
                const ProgramFlags flags = flagsOf(pr.flags);
                program.stored = flags.stored;
                program.immediate = flags.immediate;
                program.keyTriggered = flags.keyTriggered;
                program.length = uint16_t(pr.length);
                program.areaCount = pr.areaCount;
                for (int a = 0; a < usedAreas(pr); ++a)
                    program.areas.push_back(areaInfo(a, pr.areas[a]));
                value.programs.push_back(std::move(program));
            }
        });
}

// ---------------------------------------------------------------- programs

Result<int> Operations::addProgram(const Caller& caller, const SignId& sign) {
    return runOperation<Result<int>>(
        site_, caller, specNamed("program add"), [&](Call& call, auto& result) {
            const int d = call.loadedSign(sign);
            Tree tree(call);
            const int slot = tree.editor.addProgram(d);
            // check() comes first because it passes on the store's own reason; a negative slot
            // after a clean result means that the editor itself said no, and refused() then
            // reports its texts.
            check(tree.editor.lastResult(), "the program could not be added");
            if (slot < 0) tree.refused("the program could not be added");
            result.value = slot;
            logged(call, d, log_summary::change(programName(slot), {QStringLiteral("添加")}));
        });
}

Result<Nothing> Operations::deleteProgram(const Caller& caller, const SignId& sign, int program) {
    return runOperation<Result<Nothing>>(
        site_, caller, specNamed("program delete"), [&](Call& call, auto&) {
            const int d = programOf(call, sign, program);
            Tree tree(call);
            const bool deleted = tree.editor.deleteProgram(d, program);
            // programOf() found the program, yet another caller may have removed it before the
            // edit; a store result of Unchanged therefore means NotFound here rather than Refused.
            check(tree.editor.lastResult(),
                  QString("the sign has no program %1 any more").arg(program), Status::NotFound);
            if (!deleted) tree.refused(QString("the sign has no program %1 any more").arg(program));
            logged(call, d, log_summary::change(programName(program), {QStringLiteral("删除")}));
        });
}

Result<int> Operations::moveProgram(const Caller& caller, const SignId& sign, int program,
                                    int step) {
    return runOperation<Result<int>>(
        site_, caller, specNamed("program move"), [&](Call& call, auto& result) {
            const int d = programOf(call, sign, program);
            const int last = usedPrograms(call.site.signs().record(d)) - 1;
            // Both ends are caught before the editor is asked: a negative slot from it may be
            // reported below as a failed write of set.dat, which would mislead here.
            if (step < 0 && program == 0) fail(Status::Refused, "program 0 is the first already");
            if (step > 0 && program == last)
                fail(Status::Refused, QString("program %1 is the last already").arg(program));
            Tree tree(call);
            // A negative step moves up, and its size is ignored: -5 does the same as -1.
            const int slot =
                step < 0 ? tree.editor.moveUp(d, program) : tree.editor.moveDown(d, program);
            if (slot < 0) tree.refused("set.dat could not be written");
            tree.noProblems();
            result.value = slot;
            logged(call, d,
                   log_summary::change(
                       programName(program),
                       {(step < 0 ? QStringLiteral("上移为") : QStringLiteral("下移为")) +
                        programName(slot)}));
        });
}

Result<ProgramFlags> Operations::programFlags(const Caller& caller, const SignId& sign, int program,
                                              const FlagChange& change) {
    // With nothing to change this is a plain read, so it runs as the operation "programs" and not
    // as an edit; no Tree is made then and nothing is logged.
    return runOperation<Result<ProgramFlags>>(
        site_, caller, specNamed(change.any() ? "program flags" : "programs"),
        [&](Call& call, auto& result) {
            const int d = programOf(call, sign, program);
            const ProgramFlags was = flagsOf(call.site.signs().record(d).programs[program].flags);
            ProgramFlags now = was;
            if (change.stored) now.stored = *change.stored;
            if (change.immediate) now.immediate = *change.immediate;
            if (change.keyTriggered) now.keyTriggered = *change.keyTriggered;
            if (change.any()) {
                Tree tree(call);
                if (!tree.editor.setProgramFlags(d, program, !now.stored, now.immediate,
                                                 now.keyTriggered))
                    tree.refused("set.dat could not be written");
                QStringList changes;
                // The entry shows words instead of bits: immediate going from false to true gives
                // "显示方式 顺序→立即". A flag set to the value it had adds nothing, and with no text at
                // all there is no log entry.
                auto flag = [&](const char* label, bool before, bool after, const char* yes,
                                const char* no) {
                    if (before != after)
                        changes << QStringLiteral("%1 %2→%3")
                                       .arg(QString::fromUtf8(label),
                                            QString::fromUtf8(before ? yes : no),
                                            QString::fromUtf8(after ? yes : no));
                };
                flag("是否存储", was.stored, now.stored, "是", "否");
                flag("显示方式", was.immediate, now.immediate, "立即", "顺序");
                flag("播放模式", was.keyTriggered, now.keyTriggered, "按键", "非按键");
                if (!changes.isEmpty())
                    logged(call, d, log_summary::change(programName(program), changes));
            }
            result.value = now;
        });
}

Result<Nothing> Operations::newTable(const Caller& caller, const SignId& sign) {
    return runOperation<Result<Nothing>>(
        site_, caller, specNamed("program new-table"), [&](Call& call, auto&) {
            const int d = call.loadedSign(sign);
            Tree tree(call);
            if (!tree.editor.newTable(d)) tree.refused("set.dat could not be written");
            // The question the tree asked is no message.
            tree.messages.texts.removeAll(tree_text::newTableQuestion());
            tree.noProblems();
            logged(call, d, QStringLiteral("新建节目表"));
        });
}

Result<Nothing> Operations::copyPrograms(const Caller& caller, const SignId& from,
                                         const SignId& to) {
    return runOperation<Result<Nothing>>(
        site_, caller, specNamed("program paste"), [&](Call& call, auto&) {
            // Both signs are resolved before they are compared, so it is the table entries that
            // must differ, not the way the caller named the signs.
            const int source = call.loadedSign(from);
            const int target = call.loadedSign(to);
            if (source == target)
                fail(Status::Invalid, "a sign's programs cannot be pasted over themselves");
            Tree tree(call);
            // copy() and paste() have to run on the same editor in this order: the first picks the
            // source, the second writes over the target's programs.
            tree.editor.copy(source);
            if (!tree.editor.paste(target)) tree.refused("set.dat could not be written");
            tree.noProblems();
            // Read after the paste, so the log entry describes what the target now holds: slots 0
            // to usedPrograms - 1, under a first line naming the source.
            const SignRecord& record = call.site.signs().record(target);
            std::vector<int> slots;
            for (int p = 0; p < usedPrograms(record); ++p) slots.push_back(p);
            logged(call, target,
                   QStringLiteral("从 %1 粘贴节目\n").arg(call.deviceName(source)) +
                       log_summary::programs(
                           log_summary::snapshot(record, slots, &call.site.store(), target)));
        });
}

Result<QString> Operations::saveListFile(const Caller& caller, const SignId& sign,
                                         const QString& path) {
    return runOperation<Result<QString>>(
        site_, caller, specNamed("list-file save"), [&](Call& call, auto& result) {
            const int d = call.loadedSign(sign);
            // Tested before the store is asked, so an empty sign is Refused with a plain reason.
            // Saving leaves the sign's programs as they are, hence no log entry here.
            if (call.site.signs().record(d).programCount == 0)
                fail(Status::Refused, "the sign has no programs to save");
            check(call.site.store().saveListFile(d, path), "the sign has no programs to save");
            // The caller gets the path with its extension: "week" comes back as "week.dat".
            result.value = CPro::listFilePath(path);
        });
}

Result<Nothing> Operations::openListFile(const Caller& caller, const SignId& sign,
                                         const QString& path) {
    return runOperation<Result<Nothing>>(
        site_, caller, specNamed("list-file open"), [&](Call& call, auto&) {
            const int d = call.loadedSign(sign);
            // The tree's own open asks for the file; the same step of undo here.
            StoreResult opened;
            // The history's callback passes on no more than a bool, so the full StoreResult is
            // kept outside the lambda for check() below to name the reason.
            auto open = [&] {
                opened = call.site.store().openListFile(d, path);
                return opened.ok();
            };
            // The step covers the whole sign, as opening a list is not tied to one program or
            // area. Without a history the same lambda runs directly, so both ways end in the same
            // check.
            if (UndoHistory* history = call.site.history())
                history->record(d, EditScope::all(), QStringLiteral("打开节目文件"), {},
                                [&](EditPlace&) { return open(); });
            else
                open();
            check(opened, "the list file was not opened");
            const SignRecord& record = call.site.signs().record(d);
            std::vector<int> slots;
            for (int p = 0; p < usedPrograms(record); ++p) slots.push_back(p);
            logged(call, d,
                   QStringLiteral("打开节目文件 %1\n").arg(path) +
                       log_summary::programs(
                           log_summary::snapshot(record, slots, &call.site.store(), d)));
        });
}

// ---------------------------------------------------------------- areas

Result<int> Operations::addArea(const Caller& caller, const SignId& sign, int program) {
    return runOperation<Result<int>>(
        site_, caller, specNamed("area add"), [&](Call& call, auto& result) {
            const int d = programOf(call, sign, program);
            // A new area covers the screen: without its size there is nothing to cover.
            if (!call.site.signs().screenSizeKnown(d))
                fail(Status::Refused, tree_text::screenSizeUnknown());
            Tree tree(call);
            const int slot = tree.editor.addArea(d, program);
            // Unchanged is read as NotFound, as in deleteProgram: between programOf() and the edit
            // the program can have gone.
            check(tree.editor.lastResult(),
                  QString("the sign has no program %1 any more").arg(program), Status::NotFound);
            if (slot < 0) tree.refused(QString("the sign has no program %1 any more").arg(program));
            result.value = slot;
            logged(call, d, log_summary::change(areaName(program, slot), {QStringLiteral("添加")}));
        });
}

Result<Nothing> Operations::deleteArea(const Caller& caller, const SignId& sign, int program,
                                       int area) {
    return runOperation<Result<Nothing>>(
        site_, caller, specNamed("area delete"), [&](Call& call, auto&) {
            const int d = areaOf(call, sign, program, area);
            Tree tree(call);
            const bool deleted = tree.editor.deleteArea(d, program, area);
            const QString gone =
                QString("program %1 has no area %2 any more").arg(program).arg(area);
            check(tree.editor.lastResult(), gone, Status::NotFound);
            if (!deleted) tree.refused(gone);
            logged(call, d, log_summary::change(areaName(program, area), {QStringLiteral("删除")}));
        });
}

Result<AreaPlacement> Operations::setArea(const Caller& caller, const SignId& sign, int program,
                                          int area, const PlacementChange& change) {
    return runOperation<Result<AreaPlacement>>(
        site_, caller, specNamed("area set"), [&](Call& call, auto& result) {
            // The options fall into the groups that the editor takes in one call each, the dwell
            // being a group of its own; a group with none given is not written.
            const bool geometry = change.x || change.y || change.width || change.height;
            const bool effects = change.effect || change.speed || change.runMode;
            if (!change.any()) fail(Status::Invalid, "nothing to set: give at least one option");
            const int d = areaOf(call, sign, program, area);
            Tree tree(call);
            SignTable& table = call.site.signs();
            // A copy, not a reference: the edits below change the record, while these values still
            // serve as defaults for options left out and as the old side of the log entry.
            const AreaPlacement was = placementOf(table.record(d).programs[program].areas[area]);
            // The page's order: the rectangle first, refused as a whole when it
            // leaves the screen, then effect, speed and run mode, then the dwell.
            if (geometry) {
                // With an area of 128x32 at 0,0, giving x = 16 alone makes a rectangle of 128x32
                // at 16,0. On a screen 128 wide it would reach to 144 and is refused.
                const QRect rect(change.x.value_or(was.x), change.y.value_or(was.y),
                                 change.width.value_or(was.width),
                                 change.height.value_or(was.height));
                if (!tree.editor.setGeometry(d, program, area, rect))
                    tree.refused("set.dat could not be written");
            }
            // Missing options are filled from the stored area, so a stored value that is not valid
            // fails the call although the caller's own is fine; hence the advice to give all
            // three.
            if (effects &&
                !tree.editor.setEffects(d, program, area, change.effect.value_or(was.effect),
                                        change.speed.value_or(was.speed),
                                        change.runMode.value_or(was.runMode)))
                tree.refused("the area's effect, speed or run mode is not valid: give all three");
            if (change.dwell && !tree.editor.setDwell(d, program, area, *change.dwell))
                tree.refused("set.dat could not be written");
            // Read back from the record instead of built from the request, so the caller and the
            // log get what the record now holds.
            result.value = placementOf(table.record(d).programs[program].areas[area]);
            if (const QStringList changes = placementChanges(was, result.value); !changes.isEmpty())
                logged(call, d, log_summary::change(areaName(program, area), changes));
        });
}

Result<AreaPlacement> Operations::alignArea(const Caller& caller, const SignId& sign, int program,
                                            int area, int where) {
    return runOperation<Result<AreaPlacement>>(
        site_, caller, specNamed("area align"), [&](Call& call, auto& result) {
            const int d = areaOf(call, sign, program, area);
            // The range test relies on the alignment codes running without gaps from kAlignLeft to
            // kFillScreen.
            if (where < kAlignLeft || where > kFillScreen)
                fail(Status::Invalid, QString("no alignment %1").arg(where));
            SignTable& table = call.site.signs();
            const AreaPlacement was = placementOf(table.record(d).programs[program].areas[area]);
            Tree tree(call);
            if (!tree.editor.alignArea(d, program, area, where))
                tree.refused("set.dat could not be written");
            tree.noProblems();
            result.value = placementOf(table.record(d).programs[program].areas[area]);
            if (const QStringList changes = placementChanges(was, result.value); !changes.isEmpty())
                logged(call, d, log_summary::change(areaName(program, area), changes));
        });
}

}  // namespace glow::ops
