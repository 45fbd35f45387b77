/*
 * Records edits as byte differences of a sign's record and of the files beside it, and plays them
 * back in either direction. record() takes a snapshot before and after the edit and keeps only
 * what differs as one step in the sign's done list. undo() and redo() take the newest step of one
 * list, and apply() first checks that the record still holds the bytes the step expects, then puts
 * back patches and files and has the store write the sign. A step that succeeds moves to the other
 * list; one that no longer matches clears both lists of that sign.
 */
#include "core/programs/undo_history.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <cstring>
#include <map>

#include "core/programs/cpro.h"
#include "core/programs/sign_table.h"

namespace glow {
namespace {

// Patch offsets count from the start of the record, for header blocks and program slots alike;
// put() and matches() tell by the offset which kind a patch is.
constexpr size_t kDirectoryAt = offsetof(SignRecord, directory);
constexpr size_t kDisplayAt = offsetof(SignRecord, display);
constexpr size_t kCountAt = offsetof(SignRecord, programCount);
constexpr size_t kProgramsAt = kSignHeaderSize;
// Program bytes are compared and kept in pieces of this size, so that an
// edit of one area keeps about that area.
constexpr size_t kPiece = 4096;
// Patches larger than this are kept compressed: the slots of a record are
// mostly zero.
constexpr qsizetype kCompressAbove = 1024;

// Also valid for one past the last slot, where it gives the end of the slots; capture() relies on
// that.
size_t programAt(int p) {
    return kProgramsAt + size_t(p) * sizeof(ProgramRecord);
}

// Fields that a download writes from the others (program number and
// length, area length): the history neither restores them selectively nor
// takes a difference in them for a change made outside it.
bool derivedField(size_t offset) {
    if (offset < kProgramsAt) return false;
    // The remainders reduce any offset to a place within one program and then within one area, so
    // the same test serves every slot.
    const size_t inProgram = (offset - kProgramsAt) % sizeof(ProgramRecord);
    if (inProgram < ProgramRecord::kHeaderSize)
        return inProgram == offsetof(ProgramRecord, number) ||
               inProgram == offsetof(ProgramRecord, length) ||
               inProgram == offsetof(ProgramRecord, length) + 1;
    const size_t inArea = (inProgram - ProgramRecord::kHeaderSize) % sizeof(AreaRecord);
    return inArea < 2;  // AreaRecord::length
}

bool sameApartFromDerived(size_t offset, const uint8_t* a, const uint8_t* b, size_t size) {
    if (std::memcmp(a, b, size) == 0) return true;
    // Looks at single bytes only after the quick comparison failed, because a piece can hold
    // derived and ordinary fields side by side.
    for (size_t i = 0; i < size; ++i)
        if (a[i] != b[i] && !derivedField(offset + i)) return false;
    return true;
}

std::optional<QByteArray> readFile(const QString& path) {
    QFile file(path);
    // A file that is absent gives nullopt, an empty one an empty array. restoreFile() needs the
    // difference: it removes the first and writes the second.
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    return file.readAll();
}

void restoreFile(const QString& path, const std::optional<QByteArray>& bytes) {
    if (!bytes) {
        QFile::remove(path);
        return;
    }
    // QSaveFile does not create missing folders. It writes to a temporary file and replaces the
    // old one only on commit, so a failed write leaves the old content in place.
    QDir().mkpath(QFileInfo(path).path());
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return;
    file.write(*bytes);
    file.commit();
}

}  // namespace

// The parts of a record and of its files that an edit may change.
struct UndoHistory::Snapshot {
    // Bounds which slots and files are compared. A change the edit makes to a slot outside it does
    // not get into the step, so the caller must name every slot the edit touches.
    EditScope scope;
    SignTable::Header header{};
    QByteArray programs;  // the slots of scope.first..scope.last
    std::map<QString, std::optional<QByteArray>> files;
};

// A depth below 1 becomes 1; with 0, record() would drop each step as soon as it was added.
UndoHistory::UndoHistory(CPro& store, SignTable& signs, int depth)
    : store_(store), signs_(signs), depth_(std::max(depth, 1)) {}

UndoHistory::~UndoHistory() = default;

QString UndoHistory::undoText(const QString& label) {
    return label.isEmpty() ? QStringLiteral("撤销") : QStringLiteral("撤销：%1").arg(label);
}

QString UndoHistory::redoText(const QString& label) {
    return label.isEmpty() ? QStringLiteral("重做") : QStringLiteral("重做：%1").arg(label);
}

QString UndoHistory::staleText() {
    return QStringLiteral(
        "节目已在别处被修改（获取、屏参设置或其他程序），无法撤销或重做，"
        "该屏的撤销记录已清除");
}

UndoHistory::Snapshot UndoHistory::capture(int sign, EditScope scope) const {
    Snapshot shot;
    shot.scope = scope;
    shot.header = signs_.header(sign);
    const auto bytes = recordBytes(signs_.record(sign));
    const size_t from = programAt(scope.first), to = programAt(scope.last + 1);
    // Copies the bytes, so the snapshot stays as it was while the edit changes the record.
    shot.programs =
        QByteArray(reinterpret_cast<const char*>(bytes.data() + from), qsizetype(to - from));
    // Goes through all area slots, not just the used ones, because an edit may add or delete an
    // area together with its files.
    for (int p = scope.first; p <= scope.last; ++p)
        for (int a = 0; a < kMaxAreas; ++a)
            for (const QString& path : {store_.shapePath(sign, p, a), store_.rtfPath(sign, p, a)})
                shot.files[path] = readFile(path);
    return shot;
}

void UndoHistory::addPatch(Step& step, size_t offset, const uint8_t* before, const uint8_t* after,
                           size_t size) {
    Patch patch;
    // The size is that of the plain bytes, also when they are stored compressed; matches() checks
    // the unpacked length against it.
    patch.offset = offset;
    patch.size = size;
    patch.before = QByteArray(reinterpret_cast<const char*>(before), qsizetype(size));
    patch.after = QByteArray(reinterpret_cast<const char*>(after), qsizetype(size));
    if (patch.before.size() > kCompressAbove) {
        // Level 1 is zlib's fastest. Both sides are compressed together because one flag covers
        // the pair.
        patch.before = qCompress(patch.before, 1);
        patch.after = qCompress(patch.after, 1);
        patch.compressed = true;
    }
    step.patches.push_back(std::move(patch));
}

bool UndoHistory::record(int sign, EditScope scope, const QString& label, EditPlace place,
                         const std::function<bool(EditPlace&)>& edit) {
    EditPlace after = place;
    // Without a valid sign there is no list to record in, but the edit still runs, once, and its
    // result is returned.
    if (!SignTable::validSign(sign)) return edit(after);
    // Keeps the slots copied by capture() inside the record and the range at least one slot long:
    // first 5 with last 2 becomes 5..5.
    scope.first = std::clamp(scope.first, 0, kMaxPrograms - 1);
    scope.last = std::clamp(scope.last, scope.first, kMaxPrograms - 1);
    const Snapshot before = capture(sign, scope);
    // The result is only passed on. Whether a step is recorded depends on the differences found,
    // not on what the edit returned.
    const bool result = edit(after);
    const Snapshot now = capture(sign, scope);

    Step step;
    step.label = label;
    step.before = place;
    step.after = after;
    // The header blocks field by field: the online state is never part of
    // an edit.
    for (auto [at, size] :
         {std::pair{kDirectoryAt, sizeof(ProgramDirectory)},
          std::pair{kDisplayAt, sizeof(DisplayParameters)}, std::pair{kCountAt, size_t(1)}})
        if (std::memcmp(before.header.data() + at, now.header.data() + at, size) != 0)
            addPatch(step, at, before.header.data() + at, now.header.data() + at, size);
    // The program slots piece by piece, neighbouring changed pieces joined.
    const auto* old = reinterpret_cast<const uint8_t*>(before.programs.constData());
    const auto* fresh = reinterpret_cast<const uint8_t*>(now.programs.constData());
    // Offsets in the loop count from the scope's first slot; adding base turns them into record
    // offsets for the patch.
    const size_t base = programAt(scope.first), size = size_t(before.programs.size());
    size_t runStart = 0, runEnd = 0;
    bool inRun = false;
    for (size_t at = 0; at < size;) {
        // Pieces are aligned to the record, not to the scope.
        const size_t end = std::min(size, ((base + at) / kPiece + 1) * kPiece - base);
        // A run is open while pieces differ. With pieces changed, changed, same, changed, the
        // third closes a patch over the first two and the fourth opens another.
        const bool changed = std::memcmp(old + at, fresh + at, end - at) != 0;
        if (changed && !inRun) runStart = at;
        if (changed) runEnd = end;
        if (!changed && inRun)
            addPatch(step, base + runStart, old + runStart, fresh + runStart, runEnd - runStart);
        inRun = changed;
        at = end;
    }
    // A run that reaches the end of the scope meets no unchanged piece to close it.
    if (inRun) addPatch(step, base + runStart, old + runStart, fresh + runStart, runEnd - runStart);
    for (const auto& [path, was] : before.files) {
        const auto& is = now.files.at(path);
        if (was != is) step.files.push_back({path, was, is});
    }
    // An edit that changed nothing leaves the redo list intact and uses up no place in the
    // history.
    if (step.patches.empty() && step.files.empty()) return result;

    Lists& lists = lists_[size_t(sign)];
    // The undone steps expect the record as it was before this edit, so they can no longer be
    // redone.
    lists.undone.clear();
    lists.done.push_back(std::move(step));
    while (int(lists.done.size()) > depth_) lists.done.pop_front();
    return result;
}

QByteArray UndoHistory::bytesOf(const Patch& patch, bool forward) {
    const QByteArray& stored = forward ? patch.after : patch.before;
    return patch.compressed ? qUncompress(stored) : stored;
}

bool UndoHistory::matches(int sign, const Step& step, bool forward) const {
    const auto record = recordBytes(signs_.record(sign));
    for (const Patch& patch : step.patches) {
        // The blocks the pollers keep up to date are theirs meanwhile.
        if (patch.offset < kCountAt) continue;
        // Undoing expects the bytes as the step left them, redoing as it found them.
        const QByteArray expected = bytesOf(patch, !forward);
        // qUncompress() returns an empty array when it fails, which the length test catches before
        // any bytes are compared.
        if (size_t(expected.size()) != patch.size || patch.offset + patch.size > record.size())
            return false;
        if (!sameApartFromDerived(patch.offset, record.data() + patch.offset,
                                  reinterpret_cast<const uint8_t*>(expected.constData()),
                                  patch.size))
            return false;
    }
    return true;
}

void UndoHistory::put(int sign, const Patch& patch, bool forward) {
    const QByteArray bytes = bytesOf(patch, forward);
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.constData());
    // Header patches start exactly at their block and cover all of it, so equality is enough to
    // recognise them and the whole block can be decoded.
    if (patch.offset == kDirectoryAt) {
        signs_.setDirectory(sign, decodeBlock<ProgramDirectory>(std::span(data, patch.size)));
    } else if (patch.offset == kDisplayAt) {
        signs_.setDisplayParameters(sign,
                                    decodeBlock<DisplayParameters>(std::span(data, patch.size)));
    } else if (patch.offset >= kCountAt) {
        auto record = recordBytes(signs_.edit(sign));
        std::memcpy(record.data() + patch.offset, data, patch.size);
    }
}

UndoHistory::Result UndoHistory::apply(int sign, Step& step, bool forward) {
    Result result;
    result.label = step.label;
    result.place = forward ? step.after : step.before;
    // All patches are checked before the first is put back, so a stale step changes neither the
    // record nor a file.
    if (!matches(sign, step, forward)) {
        forget(sign);
        result.outcome = Outcome::Stale;
        return result;
    }
    for (const Patch& patch : step.patches) put(sign, patch, forward);
    for (const FileChange& file : step.files)
        restoreFile(file.path, forward ? file.after : file.before);
    // Comes after the last patch and file, so the sign is written once and in its final state.
    store_.writeSetDat(sign);
    result.outcome = Outcome::Done;
    return result;
}

UndoHistory::Result UndoHistory::undo(int sign) {
    if (!canUndo(sign)) return {};
    Lists& lists = lists_[size_t(sign)];
    // Taken out of the list first, because apply() may call forget(), which would destroy a step
    // still in it.
    Step step = std::move(lists.done.back());
    lists.done.pop_back();
    Result result = apply(sign, step, false);
    if (result.outcome == Outcome::Done) lists.undone.push_back(std::move(step));
    return result;
}

UndoHistory::Result UndoHistory::redo(int sign) {
    if (!canRedo(sign)) return {};
    Lists& lists = lists_[size_t(sign)];
    Step step = std::move(lists.undone.back());
    lists.undone.pop_back();
    Result result = apply(sign, step, true);
    // Needs no depth check: undo and redo only move steps between the lists, so together they
    // never hold more than record() left. The remaining undone steps stay, unlike after a new
    // edit.
    if (result.outcome == Outcome::Done) lists.done.push_back(std::move(step));
    return result;
}

bool UndoHistory::canUndo(int sign) const {
    return SignTable::validSign(sign) && !lists_[size_t(sign)].done.empty();
}

bool UndoHistory::canRedo(int sign) const {
    return SignTable::validSign(sign) && !lists_[size_t(sign)].undone.empty();
}

int UndoHistory::undoCount(int sign) const {
    return SignTable::validSign(sign) ? int(lists_[size_t(sign)].done.size()) : 0;
}

QString UndoHistory::undoLabel(int sign) const {
    // canUndo() also guards the index and back(), which must not be called on an empty list.
    return canUndo(sign) ? lists_[size_t(sign)].done.back().label : QString();
}

QString UndoHistory::redoLabel(int sign) const {
    return canRedo(sign) ? lists_[size_t(sign)].undone.back().label : QString();
}

void UndoHistory::forget(int sign) {
    // Lets apply() and outside callers pass any number; the index below is valid only for a valid
    // sign.
    if (!SignTable::validSign(sign)) return;
    lists_[size_t(sign)].done.clear();
    lists_[size_t(sign)].undone.clear();
}

void UndoHistory::forgetAll() {
    for (int sign = 0; sign < kMaxSigns; ++sign) forget(sign);
}

}  // namespace glow
