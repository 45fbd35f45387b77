/*
 * Carries out the operator's edits to a sign's programs and areas. An edit first checks its
 * indices and values, then passes through recorded(), which hands it to the history when one is
 * set. Inside that step most edits call run() or change(), which perform a store operation, show
 * its message and keep the result in last_. placeArea() is the exception and writes straight into
 * the sign table. Failure is reported as false, -1 or an empty optional, depending on what the
 * method returns.
 */
#include "core/programs/tree_editor.h"

#include <QFileInfo>

#include "core/common/file_dialogs.h"
#include "core/common/message_service.h"
#include "core/programs/cpro.h"
#include "core/programs/tree_rules.h"

namespace glow {

TreeEditor::TreeEditor(CPro& store, SignTable& signs, MessageService& messages,
                       FileDialogService& files)
    : store_(store), signs_(signs), messages_(messages), files_(files) {}

// The edit callback may overwrite the place it is given with the one to select afterwards.
// Callbacks in this file capture locals and parameters by reference, so they must run before this
// call returns and must not be kept.
bool TreeEditor::recorded(int sign, EditScope scope, const QString& label, EditPlace place,
                          const std::function<bool(EditPlace&)>& edit) {
    if (history_ != nullptr) return history_->record(sign, scope, label, place, edit);
    // Without a history the edit still needs a place it can write to, so it gets a copy, which is
    // then dropped.
    EditPlace after = place;
    return edit(after);
}

// Guards the edits that need screen bounds. A planned size counts as well as a reported one, so a
// sign not yet installed can be edited.
bool TreeEditor::screenKnown(int sign) {
    if (signs_.screenSizeKnown(sign)) return true;
    messages_.inform(parent_, tree_text::screenSizeUnknown());
    return false;
}

StoreResult runAsking(CPro& store, MessageService& messages, QWidget* parent, int sign,
                      const std::function<StoreResult()>& operation, bool askRepair) {
    // The operation may run twice, so it must be repeatable after a Damaged result. The second run
    // happens only after the operator agrees and allowRepair() has been called; a second Damaged
    // result is shown as a message and not asked about again.
    StoreResult result = operation();
    if (result.kind == StoreResult::Kind::Damaged && askRepair) {
        // Declining returns at once, because the question already contained the message and
        // showing it again would repeat it.
        if (!messages.confirm(parent, result.message + tree_text::repairQuestion())) return result;
        store.allowRepair(sign);
        const bool reloaded = result.reloaded;
        result = operation();
        // A reload during the first attempt must still reach the caller, even when the second
        // attempt did not reload anything.
        result.reloaded = result.reloaded || reloaded;
    }
    if (!result.message.isEmpty()) messages.inform(parent, result.message);
    return result;
}

bool TreeEditor::run(int sign, const std::function<StoreResult()>& operation) {
    // The full result stays in last_ because callers of the edit methods get only success or
    // failure.
    last_ = runAsking(store_, messages_, parent_, sign, operation, askRepair_);
    return last_.ok();
}

bool TreeEditor::change(int sign, const std::function<void(SignRecord&)>& edit) {
    return run(sign, [&] { return store_.change(sign, edit); });
}

bool TreeEditor::hasProgram(int sign, int program) const {
    // The order matters: the index is compared with the used count only once the sign is valid and
    // the index is not negative. Reading the record also loads the sign if needed, so the count is
    // that of its stored programs.
    return SignTable::validSign(sign) && program >= 0 &&
           program < usedPrograms(signs_.record(sign));
}

bool TreeEditor::hasArea(int sign, int program, int area) const {
    // hasProgram() must come first, since it makes indexing programs[program] valid.
    return hasProgram(sign, program) && area >= 0 &&
           area < usedAreas(signs_.record(sign).programs[program]);
}

// ------------------------------------------------------------ list files

bool TreeEditor::newTable(int sign) {
    if (!SignTable::validSign(sign)) return false;
    // The question comes before recorded(), so a refusal never reaches the history.
    if (!messages_.confirm(parent_, tree_text::newTableQuestion())) return false;
    return recorded(sign, EditScope::all(), QStringLiteral("新建节目表"), {},
                    [&](EditPlace&) { return run(sign, [&] { return store_.clearTable(sign); }); });
}

bool TreeEditor::openListFile(int sign) {
    if (!SignTable::validSign(sign)) return false;
    const QString path =
        files_.openFile(parent_, QStringLiteral("打开"), lastFolder_, tree_text::listFileFilter());
    if (path.isEmpty()) return false;
    // Remembered as soon as a file is chosen, so the next dialog starts there even if opening this
    // one fails.
    lastFolder_ = QFileInfo(path).path();
    return recorded(sign, EditScope::all(), QStringLiteral("打开节目文件"), {}, [&](EditPlace&) {
        return run(sign, [&] { return store_.openListFile(sign, path); });
    });
}

bool TreeEditor::saveListFile(int sign) {
    // A sign without programs has nothing to save, so no dialog appears.
    if (!SignTable::validSign(sign) || usedPrograms(signs_.record(sign)) == 0) return false;
    const QString path =
        files_.saveFile(parent_, QStringLiteral("另存"), lastFolder_, tree_text::listFileFilter());
    if (path.isEmpty()) return false;
    lastFolder_ = QFileInfo(path).path();
    // Calls run() directly instead of through recorded(), as writing out the list is not an edit
    // to undo.
    return run(sign, [&] { return store_.saveListFile(sign, path); });
}

// ------------------------------------------------------------ programs and areas

int TreeEditor::addProgram(int sign) {
    if (!SignTable::validSign(sign)) return -1;
    const int program = usedPrograms(signs_.record(sign));
    // With every slot in use, program equals kMaxPrograms, one past the last slot. The clamp keeps
    // the scope on an existing slot, and the store operation still runs and decides the outcome.
    const bool added = recorded(sign, EditScope::program(std::min(program, kMaxPrograms - 1)),
                                QStringLiteral("添加节目"), {}, [&](EditPlace& after) {
                                    after = {program, -1};
                                    return run(sign, [&] { return store_.addProgram(sign); });
                                });
    // The count is read again after the edit, and the new program is taken to be the last one in
    // use. With three programs before, the place is {3, -1}, the count becomes 4 and the result is
    // 3.
    return added ? usedPrograms(signs_.record(sign)) - 1 : -1;
}

int TreeEditor::addArea(int sign, int program) {
    // The screen check follows the index check, so a bad index fails silently and only a real
    // program can bring up the message about the size.
    if (!hasProgram(sign, program) || !screenKnown(sign)) return -1;
    const bool added =
        recorded(sign, EditScope::program(program), QStringLiteral("添加区域"), {program, -1},
                 [&](EditPlace& after) {
                     // Taken before the store adds the area, while the used count is still the
                     // index the new one will get: with two areas, the place is {program, 2}.
                     after = {program, usedAreas(signs_.record(sign).programs[program])};
                     return run(sign, [&] { return store_.addArea(sign, program); });
                 });
    return added ? usedAreas(signs_.record(sign).programs[program]) - 1 : -1;
}

bool TreeEditor::deleteProgram(int sign, int program) {
    if (!hasProgram(sign, program)) return false;
    // The scope starts at the deleted program rather than naming it alone, unlike deleteArea(),
    // whose effect stays within one program.
    return recorded(sign, EditScope::from(program), QStringLiteral("删除节目"), {program, -1},
                    [&](EditPlace& after) {
                        // The deleted program can no longer be selected, so the place becomes the
                        // default one, the same that whole-table edits pass.
                        after = {};
                        return run(sign, [&] { return store_.deleteProgram(sign, program); });
                    });
}

bool TreeEditor::deleteArea(int sign, int program, int area) {
    if (!hasArea(sign, program, area)) return false;
    return recorded(sign, EditScope::program(program), QStringLiteral("删除区域"), {program, area},
                    [&](EditPlace& after) {
                        // An area of -1 stands for the program itself, which remains after its
                        // area is gone.
                        after = {program, -1};
                        return run(sign, [&] { return store_.deleteArea(sign, program, area); });
                    });
}

bool TreeEditor::paste(int sign) {
    // Pasting onto the source sign is refused before the source is reset, so it can still be
    // pasted onto another sign.
    if (!copySource_ || *copySource_ == sign || !SignTable::validSign(sign)) return false;
    const int from = *copySource_;
    // A copy can be pasted once. The source is cleared before the store runs, so a failed paste
    // uses it up too; from keeps the index for the callback.
    copySource_.reset();
    return recorded(sign, EditScope::all(), QStringLiteral("粘贴节目"), {}, [&](EditPlace&) {
        return run(sign, [&] { return store_.copyRecord(from, sign); });
    });
}

int TreeEditor::moveUp(int sign, int program) {
    // Program 0 has nothing above it, and the check also keeps program - 1 from becoming negative
    // in the scope and the swap.
    if (!hasProgram(sign, program) || program == 0) return -1;
    // The scope names both programs because a swap changes both slots. The place follows the moved
    // program: moving 2 up starts at {2, -1}, ends at {1, -1} and returns 1.
    const bool moved = recorded(sign, {program - 1, program}, QStringLiteral("上移节目"),
                                {program, -1}, [&](EditPlace& after) {
                                    after = {program - 1, -1};
                                    return run(sign, [&] {
                                        return store_.swapPrograms(sign, program, program - 1);
                                    });
                                });
    return moved ? program - 1 : -1;
}

int TreeEditor::moveDown(int sign, int program) {
    // The last used program has no neighbour to swap with: with three programs, index 2 is refused
    // because 2 + 1 >= 3.
    if (!hasProgram(sign, program) || program + 1 >= usedPrograms(signs_.record(sign))) return -1;
    const bool moved = recorded(sign, {program, program + 1}, QStringLiteral("下移节目"),
                                {program, -1}, [&](EditPlace& after) {
                                    after = {program + 1, -1};
                                    return run(sign, [&] {
                                        return store_.swapPrograms(sign, program, program + 1);
                                    });
                                });
    return moved ? program + 1 : -1;
}

// ------------------------------------------------------------ area fields

bool TreeEditor::setGeometry(int sign, int program, int area, const QRect& rect) {
    if (!hasArea(sign, program, area)) return false;
    // Negative values are refused before anything else looks at the rectangle, since they would
    // wrap when stored in the unsigned 16-bit fields.
    if (rect.x() < 0 || rect.y() < 0 || rect.width() < 0 || rect.height() < 0) return false;
    // Leaving a box without a change (or typing the stored value) is no edit.
    if (areaRect(signs_.record(sign).programs[program].areas[area]) == rect) return true;
    // Asked only after the comparison with the stored rectangle, so leaving an unchanged box
    // brings up no message on a sign without a size.
    if (!screenKnown(sign)) return false;
    // An empty text means the rectangle is accepted; otherwise the text is the reason shown to the
    // operator, and nothing is recorded.
    const QString refusal = boundsRefusal(rect, signs_.screenSize(sign));
    if (!refusal.isEmpty()) {
        messages_.inform(parent_, refusal);
        return false;
    }
    // Inside a screen of 16-bit size, every value fits 16 bits.
    return recorded(sign, EditScope::program(program), QStringLiteral("区域位置"), {program, area},
                    [&](EditPlace&) {
                        return change(sign, [&](SignRecord& record) {
                            // The area is looked up in the record handed to the callback, not
                            // through a reference taken earlier, so the write goes to the record
                            // the store is working on.
                            AreaRecord& target = record.programs[program].areas[area];
                            target.x = uint16_t(rect.x());
                            target.y = uint16_t(rect.y());
                            target.width = uint16_t(rect.width());
                            target.height = uint16_t(rect.height());
                        });
                    });
}

bool TreeEditor::setEffects(int sign, int program, int area, int effect, int speed, int runMode) {
    if (!hasArea(sign, program, area)) return false;
    // Effect and speed count from 1, while the run mode counts from 0 up to kRunDeleteOnTimeout.
    // Values outside are refused without a message, before the casts to one byte could alter them.
    if (effect < 1 || effect > kEffectCount || speed < 1 || speed > kSpeedCount || runMode < 0 ||
        runMode > kRunDeleteOnTimeout)
        return false;
    return recorded(sign, EditScope::program(program), QStringLiteral("显示效果"), {program, area},
                    [&](EditPlace&) {
                        return change(sign, [&](SignRecord& record) {
                            AreaRecord& target = record.programs[program].areas[area];
                            target.effect = uint8_t(effect);
                            target.speed = uint8_t(speed);
                            target.runMode = uint8_t(runMode);
                        });
                    });
}

bool TreeEditor::setDwell(int sign, int program, int area, int dwell) {
    // The dwell is stored in one byte, so the limit is what keeps the cast exact: 256 would
    // otherwise be stored as 0.
    if (!hasArea(sign, program, area) || dwell < 0 || dwell > 255) return false;
    return recorded(sign, EditScope::program(program), QStringLiteral("停留时间"), {program, area},
                    [&](EditPlace&) {
                        return change(sign, [&](SignRecord& record) {
                            record.programs[program].areas[area].dwell = uint8_t(dwell);
                        });
                    });
}

bool TreeEditor::setProgramFlags(int sign, int program, bool notStored, bool immediate,
                                 bool keyTriggered) {
    if (!hasProgram(sign, program)) return false;
    // The three choices form the complete new value, which replaces the old byte. Any other bit
    // set there before is cleared.
    const uint8_t flags = uint8_t((notStored ? ProgramRecord::kNotStored : 0) |
                                  (immediate ? ProgramRecord::kImmediate : 0) |
                                  (keyTriggered ? ProgramRecord::kKeyTriggered : 0));
    return recorded(sign, EditScope::program(program), QStringLiteral("节目参数"), {program, -1},
                    [&](EditPlace&) {
                        return change(sign, [&](SignRecord& record) {
                            record.programs[program].flags = flags;
                        });
                    });
}

// Writes directly through the sign table, so no store operation runs, no message appears and last_
// keeps the result of an earlier edit. The change is still passed through recorded() and can reach
// the history.
bool TreeEditor::placeArea(int sign, int program, int area, const QRect& rect) {
    if (!hasArea(sign, program, area)) return false;
    if (rect.x() < 0 || rect.y() < 0 || rect.width() < 0 || rect.height() < 0) return false;
    recorded(sign, EditScope::program(program), QStringLiteral("拖动区域"), {program, area},
             [&](EditPlace&) {
                 // edit() loads the sign if that has not happened yet and returns the live record,
                 // so readers of the table see the new position at once.
                 AreaRecord& target = signs_.edit(sign).programs[program].areas[area];
                 target.x = uint16_t(rect.x());
                 target.y = uint16_t(rect.y());
                 target.width = uint16_t(rect.width());
                 target.height = uint16_t(rect.height());
                 return true;
             });
    return true;
}

std::optional<QRect> TreeEditor::alignArea(int sign, int program, int area, int tag) {
    // The accepted tags form one unbroken range from kAlignLeft to kFillScreen, so a tag added to
    // the set must lie between them.
    if (!hasArea(sign, program, area) || tag < kAlignLeft || tag > kFillScreen) return std::nullopt;
    if (!screenKnown(sign)) return std::nullopt;
    const AreaRecord& current = signs_.record(sign).programs[program].areas[area];
    // Computed once, before the edit, from the area's current rectangle. The callback then stores
    // a fixed result, so running it a second time after a repair gives the same position and does
    // not align again.
    const QRect rect = alignedRect(tag, areaRect(current), signs_.screenSize(sign));
    const bool written =
        recorded(sign, EditScope::program(program),
                 tag == kFillScreen ? QStringLiteral("区域满屏") : QStringLiteral("区域对齐"),
                 {program, area}, [&](EditPlace&) {
                     return change(sign, [&](SignRecord& record) {
                         AreaRecord& target = record.programs[program].areas[area];
                         target.x = uint16_t(rect.x());
                         target.y = uint16_t(rect.y());
                         target.width = uint16_t(rect.width());
                         target.height = uint16_t(rect.height());
                     });
                 });
    if (!written) return std::nullopt;
    // Returns the rectangle that was stored, so the caller can show it without reading the record
    // again.
    return rect;
}

bool TreeEditor::readyToEdit(int sign, int program) {
    if (!hasProgram(sign, program) || !screenKnown(sign)) return false;
    const ProgramRecord& target = signs_.record(sign).programs[program];
    // Fewer than two areas cannot overlap, so the search is skipped.
    if (usedAreas(target) <= 1) return true;
    // One overlapping pair is enough to refuse; the message is general and does not say which
    // areas collide.
    if (firstOverlap(target)) {
        messages_.inform(parent_, tree_text::areasOverlap());
        return false;
    }
    return true;
}

}  // namespace glow
