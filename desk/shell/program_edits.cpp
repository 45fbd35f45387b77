/*
 * Turns the program tree's edits into site operations and tells the operator how they ended. An
 * edit first checks its indexes and values, quietly giving false, -1 or nullopt when they do not
 * fit, then passes run() a lambda that calls one operation. run() reads the store again, executes
 * the lambda and, on a damaged file, may execute it a second time with repair allowed. Results
 * beyond success or failure therefore leave the lambda through captured variables. The sign marked
 * for copying and the last dialog folder are kept between calls.
 */
#include "desk/shell/program_edits.h"

#include <QFileInfo>

#include "core/common/file_dialogs.h"
#include "core/common/message_service.h"
#include "core/programs/cpro.h"
#include "core/programs/tree_rules.h"

namespace glow {

// Refused and NotFound both come back as refused. A status with no case of its own counts as
// failed, so one added later is reported as a failure and not as done.
StoreResult storeResultOf(const ops::Outcome& outcome) {
    switch (outcome.status) {
        case ops::Status::Ok: {
            StoreResult done = StoreResult::done();
            done.message = outcome.warnings.join('\n');
            return done;
        }
        case ops::Status::Damaged:
            return StoreResult{StoreResult::Kind::Damaged, outcome.message, false};
        case ops::Status::Refused:
        case ops::Status::NotFound:
            return StoreResult::refused(outcome.message);
        default:
            return StoreResult::failed(outcome.message);
    }
}

ProgramEdits::ProgramEdits(ops::Operations& operations, const ops::Caller& caller, CPro& store,
                           SignTable& signs, MessageService& messages, FileDialogService& files)
    : operations_(operations),
      caller_(caller),
      store_(store),
      signs_(signs),
      messages_(messages),
      files_(files),
      tree_(store, signs, messages, files) {}

void ProgramEdits::setDialogParent(QWidget* parent) {
    parent_ = parent;
    tree_.setDialogParent(parent);
}

bool ProgramEdits::run(int sign,
                       const std::function<ops::Outcome(const ops::Caller&)>& operation) {
    // Another program's change is read first, so that the tree follows it.
    reloaded_ = store_.refresh(sign);
    ops::Outcome outcome = operation(caller_);
    // The damage message and the question share one box. After a Yes the second outcome replaces
    // the first and is judged below like any other; if it is Damaged again, it is shown as a
    // failure and not asked about again.
    if (outcome.status == ops::Status::Damaged &&
        messages_.confirm(parent_, outcome.message + tree_text::repairQuestion())) {
        // caller_ is shared and const, so the permission goes on a copy and ends with this one
        // attempt.
        ops::Caller repairing = caller_;
        repairing.repairDamaged = true;
        outcome = operation(repairing);
    } else if (outcome.status == ops::Status::Damaged) {
        // The operator has just read the message in the question, so a No ends the edit without a
        // second box.
        return false;
    }
    if (!outcome.ok()) {
        if (!outcome.message.isEmpty()) messages_.inform(parent_, outcome.message);
        return false;
    }
    for (const QString& warning : outcome.warnings) messages_.inform(parent_, warning);
    return true;
}

// ------------------------------------------------------------ list files

bool ProgramEdits::newTable(int sign) {
    if (!SignTable::validSign(sign)) return false;
    if (!messages_.confirm(parent_, tree_text::newTableQuestion())) return false;
    return run(sign, [&](const ops::Caller& c) {
        return operations_.newTable(c, ops::SignId::at(sign));
    });
}

bool ProgramEdits::openListFile(int sign) {
    if (!SignTable::validSign(sign)) return false;
    const QString path =
        files_.openFile(parent_, QStringLiteral("打开"), lastFolder_, tree_text::listFileFilter());
    if (path.isEmpty()) return false;
    // The folder is remembered once a file is chosen, whatever the operation then says, and
    // saveListFile() starts from it too. Choosing lists/north.dat leaves "lists" here.
    lastFolder_ = QFileInfo(path).path();
    return run(sign, [&](const ops::Caller& c) {
        return operations_.openListFile(c, ops::SignId::at(sign), path);
    });
}

bool ProgramEdits::saveListFile(int sign) {
    // A sign with no programs in use has nothing to save, so the dialog is not opened for it.
    if (!SignTable::validSign(sign) || usedPrograms(signs_.record(sign)) == 0) return false;
    const QString path =
        files_.saveFile(parent_, QStringLiteral("另存"), lastFolder_, tree_text::listFileFilter());
    if (path.isEmpty()) return false;
    lastFolder_ = QFileInfo(path).path();
    return run(sign, [&](const ops::Caller& c) {
        return operations_.saveListFile(c, ops::SignId::at(sign), path);
    });
}

// ------------------------------------------------------------ programs and areas

int ProgramEdits::addProgram(int sign) {
    if (!SignTable::validSign(sign)) return -1;
    int slot = -1;
    run(sign, [&](const ops::Caller& c) {
        auto result = operations_.addProgram(c, ops::SignId::at(sign));
        // The slot goes out by reference because run() returns only success or failure. Each
        // attempt sets it anew: a Damaged first try leaves -1, and a repair that then succeeds
        // puts the new slot in its place.
        slot = result.ok() ? result.value : -1;
        return ops::Outcome(result);
    });
    return slot;
}

int ProgramEdits::addArea(int sign, int program) {
    if (!tree_.hasProgram(sign, program)) return -1;
    int slot = -1;
    run(sign, [&](const ops::Caller& c) {
        auto result = operations_.addArea(c, ops::SignId::at(sign), program);
        slot = result.ok() ? result.value : -1;
        return ops::Outcome(result);
    });
    return slot;
}

bool ProgramEdits::deleteProgram(int sign, int program) {
    if (!tree_.hasProgram(sign, program)) return false;
    return run(sign, [&](const ops::Caller& c) {
        return operations_.deleteProgram(c, ops::SignId::at(sign), program);
    });
}

bool ProgramEdits::deleteArea(int sign, int program, int area) {
    if (!tree_.hasArea(sign, program, area)) return false;
    return run(sign, [&](const ops::Caller& c) {
        return operations_.deleteArea(c, ops::SignId::at(sign), program, area);
    });
}

bool ProgramEdits::paste(int sign) {
    if (!copySource_ || *copySource_ == sign || !SignTable::validSign(sign)) return false;
    const int from = *copySource_;
    // The mark is spent before the copy runs, so one copy() serves one paste even when the
    // operation is refused; the local variable keeps the sign for the lambda. A paste turned away
    // by the check above leaves the mark in place.
    copySource_.reset();
    return run(sign, [&](const ops::Caller& c) {
        return operations_.copyPrograms(c, ops::SignId::at(from), ops::SignId::at(sign));
    });
}

int ProgramEdits::moveUp(int sign, int program) {
    if (!tree_.hasProgram(sign, program) || program == 0) return -1;
    int slot = -1;
    run(sign, [&](const ops::Caller& c) {
        auto result = operations_.moveProgram(c, ops::SignId::at(sign), program, -1);
        slot = result.ok() ? result.value : -1;
        return ops::Outcome(result);
    });
    return slot;
}

int ProgramEdits::moveDown(int sign, int program) {
    // Programs count from 0: with three in use, program 2 gives 2 + 1 >= 3 and stays, while
    // program 1 gives 2 and may go down.
    if (!tree_.hasProgram(sign, program) || program + 1 >= usedPrograms(signs_.record(sign)))
        return -1;
    int slot = -1;
    run(sign, [&](const ops::Caller& c) {
        auto result = operations_.moveProgram(c, ops::SignId::at(sign), program, +1);
        slot = result.ok() ? result.value : -1;
        return ops::Outcome(result);
    });
    return slot;
}

// ------------------------------------------------------------ area fields

bool ProgramEdits::setGeometry(int sign, int program, int area, const QRect& rect) {
    if (!tree_.hasArea(sign, program, area)) return false;
    if (rect.x() < 0 || rect.y() < 0 || rect.width() < 0 || rect.height() < 0) return false;
    ops::PlacementChange change;
    change.x = rect.x();
    change.y = rect.y();
    change.width = rect.width();
    change.height = rect.height();
    return run(sign, [&](const ops::Caller& c) {
        return operations_.setArea(c, ops::SignId::at(sign), program, area, change);
    });
}

bool ProgramEdits::setEffects(int sign, int program, int area, int effect, int speed,
                              int runMode) {
    if (!tree_.hasArea(sign, program, area)) return false;
    // Effect and speed count from 1 and the run mode from 0, upper bounds included. One value out
    // of range rejects all three, so no partial change is sent.
    if (effect < 1 || effect > kEffectCount || speed < 1 || speed > kSpeedCount || runMode < 0 ||
        runMode > kRunDeleteOnTimeout)
        return false;
    ops::PlacementChange change;
    change.effect = effect;
    change.speed = speed;
    change.runMode = runMode;
    return run(sign, [&](const ops::Caller& c) {
        return operations_.setArea(c, ops::SignId::at(sign), program, area, change);
    });
}

bool ProgramEdits::setDwell(int sign, int program, int area, int dwell) {
    if (!tree_.hasArea(sign, program, area) || dwell < 0 || dwell > 255) return false;
    ops::PlacementChange change;
    change.dwell = dwell;
    return run(sign, [&](const ops::Caller& c) {
        return operations_.setArea(c, ops::SignId::at(sign), program, area, change);
    });
}

bool ProgramEdits::setProgramFlags(int sign, int program, bool notStored, bool immediate,
                                   bool keyTriggered) {
    if (!tree_.hasProgram(sign, program)) return false;
    ops::FlagChange change;
    // The flag arrives as "not stored" but the change holds "stored", so true goes in as false.
    change.stored = !notStored;
    change.immediate = immediate;
    change.keyTriggered = keyTriggered;
    return run(sign, [&](const ops::Caller& c) {
        return operations_.programFlags(c, ops::SignId::at(sign), program, change);
    });
}

std::optional<QRect> ProgramEdits::alignArea(int sign, int program, int area, int tag) {
    if (!tree_.hasArea(sign, program, area) || tag < kAlignLeft || tag > kFillScreen)
        return std::nullopt;
    std::optional<QRect> placed;
    run(sign, [&](const ops::Caller& c) {
        auto result = operations_.alignArea(c, ops::SignId::at(sign), program, area, tag);
        // Only a successful attempt fills this, so a refused or failed alignment returns nullopt,
        // just as a tag out of range does.
        if (result.ok())
            placed = QRect(result.value.x, result.value.y, result.value.width,
                           result.value.height);
        return ops::Outcome(result);
    });
    return placed;
}

}  // namespace glow
