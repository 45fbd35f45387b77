/*
 * Keeps each sign's program record in step with its set.dat file, and the Shape pictures and Rtf
 * texts in step with the areas. The first use of a sign reads its file; later answers come from
 * state_, which notes whether the file is absent, unreadable or damaged. Edits run under the
 * sign's lock in modifyLocked: it takes a file lock, reloads a record whose file has changed,
 * applies the edit, writes the file whole and then adjusts pictures and texts. A damaged file is
 * not written over unless repair is allowed or all programs are replaced; clearTable removes the
 * file instead.
 */
#include "core/programs/cpro.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <bitset>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "core/common/gbk.h"
#include "core/site/ccust.h"

namespace glow {

namespace store_text {

QString tooManyPrograms() {
    return QStringLiteral("每个大屏最大支持%1个节目").arg(kMaxPrograms);
}

QString tooManyAreas() {
    return QStringLiteral("每个节目最大支持%1个区域").arg(kMaxAreas);
}

QString listFileUnreadable(const QString& path) {
    return QStringLiteral("无法读取节目文件：%1").arg(QDir::toNativeSeparators(path));
}

QString listFileDamaged(const QString& path, const QString& reason) {
    return QStringLiteral("节目文件已损坏，未打开：%1\n%2")
        .arg(QDir::toNativeSeparators(path), reason);
}

QString truncated(qint64 size) {
    return QStringLiteral("文件只有%1字节，不足一个完整的节目表（%2字节）")
        .arg(size)
        .arg(sizeof(SignRecord));
}

QString oversized(qint64 size) {
    return QStringLiteral("文件有%1字节，超过一个节目表（%2字节），多出的部分没有载入")
        .arg(size)
        .arg(sizeof(SignRecord));
}

// Callers take an empty text as "no damage", so a real fault kind must return words here; one
// without a case would be loaded as if intact.
QString slotFault(const SlotFault& fault) {
    switch (fault.kind) {
        case SlotFault::kDirectoryCount:
            return QStringLiteral("节目目录数%1超过%2").arg(fault.value).arg(kMaxPrograms);
        case SlotFault::kProgramCount:
            return QStringLiteral("节目数%1超过%2").arg(fault.value).arg(kMaxPrograms);
        case SlotFault::kAreaCount:
            return QStringLiteral("节目%1的区域数%2超过%3")
                .arg(fault.program)
                .arg(fault.value)
                .arg(kMaxAreas);
        case SlotFault::kContentLength:
            return QStringLiteral("节目%1区域%2的内容长度%3超过%4字节")
                .arg(fault.program)
                .arg(fault.area)
                .arg(fault.value)
                .arg(kMaxContent);
        case SlotFault::kNone:
            break;
    }
    return {};
}

QString damagedRecord(const QString& path, const QString& reason) {
    return QStringLiteral("节目文件%1已损坏（%2），只载入了其中完好的部分")
        .arg(QDir::toNativeSeparators(path), reason);
}

}  // namespace store_text

QString damagedSignsText(const QList<DamagedSign>& damaged) {
    QString text = QStringLiteral("以下大屏的节目文件已损坏，只载入了其中完好的部分：");
    for (const DamagedSign& sign : damaged)
        text += QStringLiteral("\n%1：%2").arg(sign.deviceName, sign.reason);
    return text;
}

namespace {

// Pairs with the calloc in makeHeapRecord: memory from calloc has to go back through free, not
// delete.
struct FreeRecord {
    void operator()(SignRecord* record) const { std::free(record); }
};
using HeapRecord = std::unique_ptr<SignRecord, FreeRecord>;

// A zero record on the heap (2.6 MB: never on the stack).
HeapRecord makeHeapRecord() {
    // calloc hands out zeroed memory and runs no constructor, so bytes that a short read does not
    // reach are zero.
    auto* record = static_cast<SignRecord*>(std::calloc(1, sizeof(SignRecord)));
    if (!record) throw std::bad_alloc();
    return HeapRecord(record);
}

// Reads until `into` is full or the file ends; the number of bytes read.
qint64 readUpTo(QFile& file, std::span<uint8_t> into) {
    qint64 total = 0;
    // One QFile::read may give less than was asked, hence the loop. End of file and a read error
    // both stop it, and the caller sees them as a short count.
    while (total < qint64(into.size())) {
        qint64 got =
            file.read(reinterpret_cast<char*>(into.data()) + total, qint64(into.size()) - total);
        if (got <= 0) break;
        total += got;
    }
    return total;
}

// Reads the file from `offset` over `into`, which is all zero, in pieces:
// only what holds anything but zeros is copied, so the pages that stay zero
// are never touched. The number of bytes the file gave, -1 on an error.
int64_t readSparse(const ReadableFile& file, int64_t offset, std::span<uint8_t> into) {
    static constexpr size_t kChunk = 64 * 1024;
    std::vector<uint8_t> buffer(kChunk);
    int64_t total = 0;
    for (size_t at = 0; at < into.size(); at += kChunk) {
        const size_t piece = std::min(kChunk, into.size() - at);
        const int64_t got = file.readAt(offset + int64_t(at), std::span(buffer.data(), piece));
        if (got < 0) return -1;
        // Zeros in the file are not written, which works only because the target is zero already.
        // Over an old record, stale bytes would survive wherever the file holds zeros.
        copyNonZero(into.subspan(at, size_t(got)),
                    std::span<const uint8_t>(buffer.data(), size_t(got)));
        total += got;
        // A short piece means the file has ended. With 150,000 bytes left to read into a larger
        // target, the pieces are 65,536, 65,536 and 18,928 bytes, and the third one ends the loop.
        if (got < int64_t(piece)) break;
    }
    return total;
}

SignTable::Header headerOf(const SignRecord& record) {
    SignTable::Header header;
    std::memcpy(header.data(), &record, kSignHeaderSize);
    return header;
}

// Keeps the first failure of a sequence of file steps.
struct FirstFailure {
    FileStatus status;
    // The right-hand side is evaluated before this runs, so later steps are still carried out
    // after one has failed; only the first failure is reported.
    void operator+=(const FileStatus& next) {
        if (status && !next) status = next;
    }
};

// These offsets count from the start of the record and are also used to index the raw header
// bytes, so the fields must lie within the first kSignHeaderSize bytes.
constexpr size_t kProgramCountOffset = offsetof(SignRecord, programCount);
constexpr size_t kDirectoryOffset = offsetof(SignRecord, directory);
constexpr size_t kDisplayOffset = offsetof(SignRecord, display);

}  // namespace

// files_ is built from the member dataDir_, since the argument has been moved from. Members are
// initialised in declaration order, so dataDir_ has to be declared before files_.
CPro::CPro(SignTable& signs, QString dataDir, PreviewRenderer& previews)
    : signs_(signs), dataDir_(std::move(dataDir)), files_(dataDir_), previews_(previews) {
    // The hook captures this object, so the destructor has to take it out of the table, which is
    // only referenced here and may live longer.
    signs_.setLoader([this](int sign) { ensureLoaded(sign); });
}

CPro::~CPro() {
    signs_.setLoader({});
}

QString CPro::setDatRelative(int sign) {
    return QStringLiteral("Program/%1/set.dat").arg(sign);
}

// The numbers are the slot indexes in the record: sign 3, program 0, area 2 is Shape/3/0/2.bmp.
// Whatever shifts or swaps slots must therefore move these files too.
QString CPro::shapeRelative(int sign, int program, int area) {
    return QStringLiteral("Shape/%1/%2/%3.bmp").arg(sign).arg(program).arg(area);
}

QString CPro::rtfRelative(int sign, int program, int area) {
    return QStringLiteral("Rtf/%1/%2/%3.rtf").arg(sign).arg(program).arg(area);
}

QString CPro::setDatPath(int sign) const {
    return files_.absolute(setDatRelative(sign));
}

QString CPro::shapePath(int sign, int program, int area) const {
    return files_.absolute(shapeRelative(sign, program, area));
}

QString CPro::rtfPath(int sign, int program, int area) const {
    return files_.absolute(rtfRelative(sign, program, area));
}

StoreResult CPro::outcomeOf(const FileStatus& status) const {
    return status ? StoreResult::done() : StoreResult::failed(status.message());
}

// ---------------------------------------------------------------- loading

QList<DamagedSign> CPro::loadAll(const Ccust& site) {
    // Only looks for damage and loads nothing: state_ and the table stay as they are, and a later
    // load makes its own judgement. Reading the header and one count byte per program spares
    // reading whole records for all signs.
    QList<DamagedSign> damaged;
    std::bitset<kDeviceCount> seen;  // two zones may share a number
    for (const ZoneRecord& zone : site.zones) {
        if (!zone.inUse()) continue;
        for (int device = 0; device < kDeviceCount; ++device) {
            const DeviceRecord& entry = site.devices[device];
            // A device is reported at most once, under the first zone in use that carries its zone
            // number.
            if (!entry.inUse() || entry.zone != zone.number || seen[device]) continue;
            seen[device] = true;
            std::optional<ReadableFile> file;
            QString reason;
            // A missing file is no error: the open succeeds, `file` stays empty, and the device is
            // not reported.
            if (FileStatus status = files_.open(setDatRelative(device), file); !status) {
                reason = status.message();
            } else if (file) {
                // What a load would find, from the header and the area counts.
                const int64_t size = file->identity.size;
                SignTable::Header header{};
                const int64_t got = file->readAt(0, header);
                // The size is judged before the counts, as in loadLocked, so a file with both
                // faults gives the same reason in both places.
                if (size < int64_t(sizeof(SignRecord))) {
                    reason = store_text::truncated(size);
                } else if (size > int64_t(sizeof(SignRecord))) {
                    reason = store_text::oversized(size);
                } else if (got == int64_t(header.size())) {
                    uint8_t areas[kMaxPrograms] = {};
                    const uint8_t programs = header[kProgramCountOffset];
                    // The bound keeps p inside `areas` when the count byte is too large; the
                    // unbounded count is still reported as a fault below.
                    for (int p = 0; p < std::min<int>(programs, kMaxPrograms); ++p)
                        file->readAt(int64_t(kSignHeaderSize + size_t(p) * sizeof(ProgramRecord) +
                                             offsetof(ProgramRecord, areaCount)),
                                     std::span(&areas[p], 1));
                    SlotFault fault;
                    if (header[kDirectoryOffset] > kMaxPrograms)
                        fault = {SlotFault::kDirectoryCount, -1, -1, header[kDirectoryOffset]};
                    else if (programs > kMaxPrograms)
                        fault = {SlotFault::kProgramCount, -1, -1, programs};
                    // Runs only while no fault is set, which guarantees that programs is at most
                    // kMaxPrograms and may index `areas`. It ends at the first program with too
                    // many areas; content lengths are not looked at here.
                    for (int p = 0; !fault && p < programs; ++p)
                        if (areas[p] > kMaxAreas) fault = {SlotFault::kAreaCount, p, -1, areas[p]};
                    if (fault) reason = store_text::slotFault(fault);
                }
            }
            if (!reason.isEmpty())
                damaged.append({device, fromGbk(fieldBytes(entry.name)), reason});
        }
    }
    return damaged;
}

SignCounts CPro::counts(int sign) {
    SignCounts counts;
    if (!SignTable::validSign(sign)) return counts;
    std::lock_guard lock(locks_[sign]);
    if (signs_.loaded(sign)) {
        const SignRecord& record = signs_.stored(sign);
        counts.programs = usedPrograms(record);
        for (int p = 0; p < counts.programs; ++p)
            counts.areas[size_t(p)] = uint8_t(usedAreas(record.programs[p]));
        return counts;
    }
    // Not loaded: just the count bytes of the file, as a load would cut them.
    std::optional<ReadableFile> file;
    if (!files_.open(setDatRelative(sign), file) || !file) return counts;
    uint8_t programs = 0;
    // Any failure up to here leaves the counts at zero, the same answer as for a sign without a
    // file.
    if (file->readAt(int64_t(kProgramCountOffset), std::span(&programs, 1)) != 1) return counts;
    // Counts the program slots the file holds whole; the max keeps a file shorter than the header
    // from giving a negative number. A header plus two and a half slots with a count byte of 5
    // gives 2 programs, the cut that loadLocked makes too.
    const int64_t whole = std::max<int64_t>(0, file->identity.size - int64_t(kSignHeaderSize)) /
                          int64_t(sizeof(ProgramRecord));
    counts.programs = int(std::min<int64_t>({programs, kMaxPrograms, whole}));
    for (int p = 0; p < counts.programs; ++p) {
        uint8_t areas = 0;
        file->readAt(int64_t(kSignHeaderSize + size_t(p) * sizeof(ProgramRecord) +
                             offsetof(ProgramRecord, areaCount)),
                     std::span(&areas, 1));
        counts.areas[size_t(p)] = std::min<uint8_t>(areas, kMaxAreas);
    }
    return counts;
}

// Reads the file again whatever state_ says, so the programs in memory give way to those of the
// file. ensureLoaded is the one that reads only once.
CPro::LoadOutcome CPro::loadSetDat(int sign, QString* reason) {
    if (!SignTable::validSign(sign)) return LoadOutcome::Missing;
    std::lock_guard lock(locks_[sign]);
    return loadLocked(sign, reason);
}

// Only an Unknown sign leads to a read; after that the answer is the remembered one. A file
// changed in the meantime is noticed by refresh or modifyLocked, not here.
CPro::LoadOutcome CPro::ensureLoaded(int sign, QString* reason) {
    if (!SignTable::validSign(sign)) return LoadOutcome::Missing;
    std::lock_guard lock(locks_[sign]);
    const SignFile& file = state_[size_t(sign)];
    switch (file.known) {
        case SignFile::Known::Unknown:
            return loadLocked(sign, reason);
        case SignFile::Known::Absent:
            return LoadOutcome::Missing;
        case SignFile::Known::Present:
            break;
    }
    // Tested before the damage, because a failed load leaves the damage text of an earlier load in
    // place.
    if (!file.unreadable.isEmpty()) {
        if (reason) *reason = file.unreadable;
        return LoadOutcome::Failed;
    }
    if (!file.damage.isEmpty()) {
        if (reason) *reason = file.damage;
        return LoadOutcome::Damaged;
    }
    return LoadOutcome::Loaded;
}

// Brings the record to what set.dat holds now and notes the outcome in state_. The caller must
// hold locks_[sign]. The header is read into a local copy, cut to valid counts and merged with
// what memory has to keep; the slots go straight into the record.
CPro::LoadOutcome CPro::loadLocked(int sign, QString* reason) {
    SignFile& file = state_[size_t(sign)];
    // Has to be taken before `known` is changed below. A first load keeps some of what memory
    // already holds; on a reload the file wins.
    const bool first = file.known == SignFile::Known::Unknown;
    auto finish = [&](LoadOutcome outcome, const QString& why) {
        // Set on failure and for a missing file as well. The flag means only that a load was
        // carried out; what it found is in state_.
        signs_.setLoaded(sign, true);
        if (reason) *reason = why;
        return outcome;
    };
    // The file as it is; the programs of a record that is not the file's go.
    auto dropPrograms = [&] {
        if (!signs_.allocated(sign)) return;
        signs_.clearPrograms(sign);
        signs_.editStored(sign).programCount = 0;
    };

    std::optional<ReadableFile> opened;
    if (FileStatus status = files_.open(setDatRelative(sign), opened); !status) {
        // Nothing may be written over a file that cannot be read.
        file.known = SignFile::Known::Present;
        file.unreadable = status.message();
        return finish(LoadOutcome::Failed, file.unreadable);
    }
    file.unreadable.clear();
    if (!opened) {
        // On a first load without a file, programs already in memory stay, as no file contradicts
        // them. If a file known before has vanished, its programs go as well.
        if (!first) dropPrograms();
        file.known = SignFile::Known::Absent;
        file.damage.clear();
        file.repair = false;
        return finish(LoadOutcome::Missing, {});
    }

    // Header through the table's lock (the pollers write it); the program
    // slots straight into the record, over zeros, so that pages that stay
    // zero are never touched.
    const SignTable::Header memory = signs_.header(sign);
    // On a first load the header parts flagged here are kept from memory over those of the file. A
    // reload keeps only the online state.
    const uint8_t keep = first ? signs_.headerParts(sign) : 0;
    SignTable::Header header{};
    const int64_t size = opened->identity.size;
    int64_t got = opened->readAt(0, header);
    // Must come before readSparse, which relies on a zeroed target.
    signs_.clearPrograms(sign);
    SignRecord& target = signs_.editStored(sign);
    // A file shorter than the header has no slots to read; the header bytes it lacks stay zero,
    // and the size check below reports it as truncated.
    if (got == int64_t(header.size())) {
        const int64_t rest = readSparse(*opened, int64_t(kSignHeaderSize),
                                        recordBytes(target).subspan<kSignHeaderSize>());
        got = rest < 0 ? -1 : got + rest;
    }
    if (got < 0) {
        // Saved at once, since the calls in dropPrograms may overwrite errno. Slots read before
        // the error are dropped too, so half a record does not stay behind.
        const int error = errno;
        dropPrograms();
        file.known = SignFile::Known::Present;
        file.unreadable =
            FileStatus::fromErrno(FileStatus::Action::Read, setDatPath(sign), error).message();
        return finish(LoadOutcome::Failed, file.unreadable);
    }

    // Both refer to the local header copy, so the cuts below reach the record only through
    // setHeader.
    uint8_t& directoryCount = header[kDirectoryOffset];
    uint8_t& programCount = header[kProgramCountOffset];
    QString damage;
    if (size < int64_t(sizeof(SignRecord))) {
        // Keep the programs whose slots the file holds whole; the bytes it
        // lacks read as zero.
        damage = store_text::truncated(size);
        // The division drops a slot cut off by the end of the file: with 3.7 slots present and a
        // count of 5, 3 programs are kept. The count is lowered here but not raised.
        const int64_t whole =
            std::max<int64_t>(0, size - int64_t(kSignHeaderSize)) / int64_t(sizeof(ProgramRecord));
        programCount = uint8_t(std::min<int64_t>(programCount, whole));
    } else if (size > int64_t(sizeof(SignRecord))) {
        damage = store_text::oversized(size);
    }
    // Runs for files of any size, because a truncated or oversized one can hold bad counts as
    // well. The size message is kept when both apply.
    SlotFault fault = clampToSlots(directoryCount, programCount, target.programs);
    if (fault && damage.isEmpty()) damage = store_text::slotFault(fault);

    header[0] = memory[0];  // the online state is the pollers'
    if (keep & SignTable::kDisplayPart)
        std::memcpy(&header[kDisplayOffset], &memory[kDisplayOffset], sizeof(DisplayParameters));
    if (keep & SignTable::kDirectoryPart)
        std::memcpy(&header[kDirectoryOffset], &memory[kDirectoryOffset], sizeof(ProgramDirectory));
    // The new counts take effect only now, after the slots behind them have been filled and cut.
    signs_.setHeader(sign, header);

    file.known = SignFile::Known::Present;
    file.identity = opened->identity;
    file.damage = damage;
    // Finding the file intact ends an earlier permission to repair. A file still damaged keeps it;
    // otherwise the reload inside modifyLocked would undo allowRepair just before the write it was
    // meant for.
    if (damage.isEmpty()) file.repair = false;
    return finish(damage.isEmpty() ? LoadOutcome::Loaded : LoadOutcome::Damaged, damage);
}

// Tells whether the record has to be read again, given the file as identified now. With no file
// known, only the appearance of one counts. With a known file, its disappearance or another
// identity does, and an unreadable file is tried again on each call.
bool CPro::staleLocked(int sign, const std::optional<FileIdentity>& now) const {
    const SignFile& file = state_[size_t(sign)];
    switch (file.known) {
        case SignFile::Known::Unknown:
        case SignFile::Known::Absent:
            return now.has_value();
        case SignFile::Known::Present:
            return !file.unreadable.isEmpty() || !now || *now != file.identity;
    }
    return true;
}

bool CPro::refresh(int sign) {
    if (!SignTable::validSign(sign)) return false;
    std::lock_guard lock(locks_[sign]);
    const SignFile& file = state_[size_t(sign)];
    // A sign not loaded yet has nothing to bring up to date; its first read is left to
    // ensureLoaded.
    if (file.known == SignFile::Known::Unknown) return false;
    std::optional<FileIdentity> now;
    const FileStatus status = files_.identify(setDatRelative(sign), now);
    // When the file cannot even be identified, the load below still runs, so that state_ records
    // why.
    if (status && !staleLocked(sign, now)) return false;
    const QString before = file.unreadable;
    loadLocked(sign, nullptr);
    // After a failed identify, only a new reason counts as a change; a file that stays unreadable
    // for the same reason gives false on repeated calls.
    return status || file.unreadable != before;
}

QString CPro::damage(int sign) const {
    if (!SignTable::validSign(sign)) return {};
    std::lock_guard lock(locks_[sign]);
    return state_[size_t(sign)].damage;
}

// The permission lasts until a successful write, a load that finds the file intact or missing, or
// clearTable. Until then, modify may write over the damaged file with the part that was loaded.
void CPro::allowRepair(int sign) {
    if (!SignTable::validSign(sign)) return;
    std::lock_guard lock(locks_[sign]);
    state_[size_t(sign)].repair = true;
}

// Runs inside a change given to replacePrograms, with the target's lock held. The target's slots
// are cleared first because copyNonZero skips zeros, so `source` must not be the record of the
// same sign; copyRecord refuses that case.
void CPro::replaceRecord(int sign, const SignRecord& source) {
    signs_.clearPrograms(sign);
    SignRecord& target = signs_.editStored(sign);
    copyNonZero(recordBytes(target).subspan<kSignHeaderSize>(),
                recordBytes(source).subspan<kSignHeaderSize>());
    // Whether this sign is online is its pollers' to say, not the source's.
    SignTable::Header header = headerOf(source);
    header[0] = signs_.onlineState(sign);
    signs_.setHeader(sign, header);
}

// ---------------------------------------------------------------- writing

FileStatus CPro::writeLocked(int sign, bool createFolder) {
    // The file consists of this header copy followed by the slots, the same two pieces that
    // loadLocked reads back.
    const SignTable::Header header = signs_.header(sign);
    const auto programs = recordBytes(signs_.stored(sign)).subspan<kSignHeaderSize>();
    FileIdentity written;
    FileStatus status =
        files_.replace(setDatRelative(sign), {header, programs}, &written, createFolder);
    // state_ follows only a finished write. Noting the identity of the new file keeps staleLocked
    // from taking this write for a change made elsewhere.
    if (status) {
        SignFile& file = state_[size_t(sign)];
        file.known = SignFile::Known::Present;
        file.identity = written;
        file.unreadable.clear();
        file.damage.clear();
        file.repair = false;
    }
    return status;
}

// The lock is held across reload, change, write and afterWrite, so both callbacks run under it and
// may use the record directly.
StoreResult CPro::modify(int sign, const Change& change, const AfterWrite& afterWrite) {
    if (!SignTable::validSign(sign)) return StoreResult::unchanged();
    std::lock_guard lock(locks_[sign]);
    return modifyLocked(sign, change, afterWrite, true);
}

// Passes over the damage check, since a change that replaces all programs keeps none of the
// damaged ones.
StoreResult CPro::replacePrograms(int sign, const Change& change, const AfterWrite& afterWrite) {
    if (!SignTable::validSign(sign)) return StoreResult::unchanged();
    std::lock_guard lock(locks_[sign]);
    return modifyLocked(sign, change, afterWrite, true, true);
}

// The one path for changing a record and its file; the caller holds locks_[sign]. A step that
// fails before the change leaves set.dat as it was. A change may also answer Unchanged or refuse,
// and then nothing is written.
StoreResult CPro::modifyLocked(int sign, const Change& change, const AfterWrite& afterWrite,
                               bool createFolder, bool replacesAll) {
    // Declared at function level so that it covers both set.dat and the picture and text files
    // that afterWrite touches. The order is sign lock first, file lock second, as in clearTable.
    DataLock fileLock;
    if (FileStatus status =
            DataLock::acquire(dataDir_, DataLock::signLock(sign), DataLock::kWriteWaitMs, fileLock);
        !status)
        return StoreResult::failed(status.message());

    // The record must be what set.dat holds now.
    SignFile& file = state_[size_t(sign)];
    std::optional<FileIdentity> now;
    if (FileStatus status = files_.identify(setDatRelative(sign), now); !status)
        return StoreResult::failed(status.message());
    bool reloaded = false;
    if (staleLocked(sign, now)) {
        // Reports only that a record known before was read again; the first load of a sign does
        // not count as a reload.
        reloaded = file.known != SignFile::Known::Unknown;
        QString reason;
        if (loadLocked(sign, &reason) == LoadOutcome::Failed) {
            StoreResult failed = StoreResult::failed(reason);
            failed.reloaded = reloaded;
            return failed;
        }
    } else if (file.known == SignFile::Known::Unknown) {
        // No file yet: what the record holds is all there is.
        file.known = SignFile::Known::Absent;
        signs_.setLoaded(sign, true);
    }
    // Comes after the possible reload, so it judges the file as it is now; damage found a moment
    // ago stops the change as well.
    if (!file.damage.isEmpty() && !file.repair && !repairAll_ && !replacesAll) {
        StoreResult damaged{StoreResult::Kind::Damaged,
                            store_text::damagedRecord(setDatPath(sign), file.damage), reloaded};
        return damaged;
    }

    StoreResult result = change(signs_.editStored(sign));
    result.reloaded = reloaded;
    // Returns without writing and without undoing anything, so a change must make its decision
    // before it touches the record.
    if (result.kind == StoreResult::Kind::Unchanged || !result.ok()) return result;
    if (FileStatus status = writeLocked(sign, createFolder); !status) {
        // The record goes back to what the file holds (no programs when
        // there is none).
        loadLocked(sign, nullptr);
        StoreResult failed = StoreResult::failed(status.message());
        failed.reloaded = reloaded;
        return failed;
    }
    // By now set.dat holds the change, so trouble with pictures or texts only adds a message and
    // does not turn the result into a failure.
    if (afterWrite)
        if (FileStatus status = afterWrite(); !status) result.message = status.message();
    return result;
}

// A change that does nothing but answers done() forces a write of the record. If the file has
// changed meanwhile, it is reloaded first, and that content is written.
StoreResult CPro::writeSetDat(int sign) {
    return modify(sign, [](SignRecord&) { return StoreResult::done(); });
}

// For edits that cannot refuse: the edit returns nothing, so a write follows in any case.
StoreResult CPro::change(int sign, const std::function<void(SignRecord&)>& edit,
                         const AfterWrite& afterWrite) {
    return modify(
        sign,
        [&](SignRecord& record) {
            edit(record);
            return StoreResult::done();
        },
        afterWrite);
}

// ---------------------------------------------------------------- programs

StoreResult CPro::addProgram(int sign) {
    return modify(sign, [](SignRecord& record) {
        if (record.programCount >= kMaxPrograms)
            return StoreResult::refused(store_text::tooManyPrograms());
        ProgramRecord& program = record.programs[record.programCount];
        // Resetting the area count is enough, whatever the slot held before: areas past the count
        // are not used, and addArea sets up an area before counting it.
        program.flags = 0;
        program.areaCount = 0;
        ++record.programCount;
        return StoreResult::done();
    });
}

StoreResult CPro::deleteProgram(int sign, int program) {
    // Set by the change and read by the file step, which runs only after the change has answered
    // done().
    int count = 0;
    return modify(
        sign,
        [&](SignRecord& record) {
            count = usedPrograms(record);
            if (program < 0 || program >= count) return StoreResult::unchanged();
            record.programCount = uint8_t(count - 1);
            // With 4 programs and program 1 deleted, slots 2 and 3 move to 1 and 2. Slot 3 keeps
            // its old bytes, now past the count.
            for (int q = program + 1; q < count; ++q) record.programs[q - 1] = record.programs[q];
            return StoreResult::done();
        },
        [&] {
            FirstFailure first;
            // All area slots are covered rather than just the counted ones, so stray files do not
            // pass to the program that moves in.
            for (int a = 0; a < kMaxAreas; ++a) first += removeAreaFilesAt(sign, program, a);
            // Must go upwards: each program moves into a place whose own files have already been
            // removed or moved on.
            for (int q = program + 1; q < count; ++q)
                for (int a = 0; a < kMaxAreas; ++a) first += moveAreaFiles(sign, q, a, q - 1, a);
            return first.status;
        });
}

// Takes the lock itself instead of going through modify, because only modifyLocked lets it pass
// false for createFolder.
StoreResult CPro::swapPrograms(int sign, int a, int b) {
    if (!SignTable::validSign(sign)) return StoreResult::unchanged();
    std::lock_guard lock(locks_[sign]);
    return modifyLocked(
        sign,
        [&](SignRecord& record) {
            const int count = usedPrograms(record);
            if (a == b || a < 0 || b < 0 || a >= count || b >= count)
                return StoreResult::unchanged();
            // Swaps the two slots byte by byte in place, which needs no temporary ProgramRecord.
            auto first = recordBytes(record.programs[a]);
            std::swap_ranges(first.begin(), first.end(), recordBytes(record.programs[b]).begin());
            return StoreResult::done();
        },
        [&] {
            FirstFailure first;
            first += swapFolders(QStringLiteral("Shape/%1").arg(sign), a, b);
            first += swapFolders(QStringLiteral("Rtf/%1").arg(sign), a, b);
            return first.status;
        },
        false);
}

FileStatus CPro::swapFolders(const QString& signFolder, int a, int b) {
    // The swap goes through a third name: for programs 1 and 4, folder 1 becomes itmp, 4 becomes
    // 1, and itmp becomes 4.
    const QString tmp = signFolder + QStringLiteral("/itmp");
    // Left over from an interrupted swap; it would take a program's place.
    FirstFailure first;
    first += files_.removeFolder(tmp);
    // A missing folder is passed over; the others still reach their places.
    first += files_.rename(signFolder + '/' + QString::number(a), tmp);
    first +=
        files_.rename(signFolder + '/' + QString::number(b), signFolder + '/' + QString::number(a));
    first += files_.rename(tmp, signFolder + '/' + QString::number(b));
    return first.status;
}

StoreResult CPro::clearTable(int sign) {
    if (!SignTable::validSign(sign)) return StoreResult::unchanged();
    std::lock_guard lock(locks_[sign]);
    DataLock fileLock;
    if (FileStatus status =
            DataLock::acquire(dataDir_, DataLock::signLock(sign), DataLock::kWriteWaitMs, fileLock);
        !status)
        return StoreResult::failed(status.message());
    // The file goes first: if it cannot be removed, record, state and pictures stay as they were.
    if (FileStatus status = files_.remove(setDatRelative(sign)); !status)
        return StoreResult::failed(status.message());
    SignFile& file = state_[size_t(sign)];
    // Starting from a fresh SignFile also drops the old identity, damage text and repair
    // permission.
    file = SignFile{};
    file.known = SignFile::Known::Absent;
    signs_.setLoaded(sign, true);
    signs_.clearPrograms(sign);
    // Only the programs go; the rest of the header, such as the display settings, stays in memory.
    if (signs_.allocated(sign)) signs_.editStored(sign).programCount = 0;
    StoreResult result;
    if (FileStatus status = removeAreaFiles(sign); !status) result.message = status.message();
    return result;
}

// Goes over all possible slots, not the counted ones, so files left behind by programs or areas
// past the counts are removed too.
FileStatus CPro::removeAreaFiles(int sign) {
    FirstFailure first;
    for (int p = 0; p < kMaxPrograms; ++p)
        for (int a = 0; a < kMaxAreas; ++a) first += removeAreaFilesAt(sign, p, a);
    return first.status;
}

FileStatus CPro::removeAreaFilesAt(int sign, int program, int area) {
    FirstFailure first;
    first += files_.remove(shapeRelative(sign, program, area));
    first += files_.remove(rtfRelative(sign, program, area));
    return first.status;
}

FileStatus CPro::moveAreaFiles(int sign, int fromProgram, int fromArea, int toProgram, int toArea) {
    // The place ends up mirroring the source exactly: empty when it is missing.
    FirstFailure first;
    for (const auto& [from, to] : {std::pair{shapeRelative(sign, fromProgram, fromArea),
                                             shapeRelative(sign, toProgram, toArea)},
                                   std::pair{rtfRelative(sign, fromProgram, fromArea),
                                             rtfRelative(sign, toProgram, toArea)}}) {
        first += files_.remove(to);
        first += files_.rename(from, to);
    }
    return first.status;
}

// ---------------------------------------------------------------- areas

StoreResult CPro::addArea(int sign, int program) {
    // Both are filled in by the change and used by the file step, which runs only when the change
    // was written.
    int a = -1;
    ScreenSize screen;
    return modify(
        sign,
        [&](SignRecord& record) {
            if (program < 0 || program >= usedPrograms(record)) return StoreResult::unchanged();
            ProgramRecord& target = record.programs[program];
            if (target.areaCount >= kMaxAreas)
                return StoreResult::refused(store_text::tooManyAreas());
            // The old count is the index of the new area: with 2 areas present it goes to slot 2
            // and the count becomes 3. The count is raised only after the slot has been set up.
            a = target.areaCount;
            screen = signs_.screenSize(sign);
            makeNewArea(target.areas[a], a, screen.width, screen.height);
            target.areaCount = uint8_t(a + 1);
            return StoreResult::done();
        },
        [&] {
            // A screen of unknown size (0 x 0) gives no picture; no stale one stays.
            FirstFailure first;
            first += writePreview(sign, program, a, blackPicture(screen.width, screen.height));
            first += files_.remove(rtfRelative(sign, program, a));
            return first.status;
        });
}

StoreResult CPro::deleteArea(int sign, int program, int area) {
    // The area count before the deletion; the file step needs it to know how many areas had to
    // move.
    int count = 0;
    return modify(
        sign,
        [&](SignRecord& record) {
            if (program < 0 || program >= usedPrograms(record)) return StoreResult::unchanged();
            ProgramRecord& target = record.programs[program];
            count = usedAreas(target);
            if (area < 0 || area >= count) return StoreResult::unchanged();
            target.areaCount = uint8_t(count - 1);
            // With 4 areas and area 1 deleted, areas 2 and 3 move to slots 1 and 2. The file step
            // repeats the same shift.
            for (int b = area + 1; b < count; ++b) target.areas[b - 1] = target.areas[b];
            return StoreResult::done();
        },
        [&] {
            // The deleted area's own files go even when it was the last one,
            // so a later area in its slot does not inherit its rich text.
            FirstFailure first;
            first += removeAreaFilesAt(sign, program, area);
            // Upwards again: moving area b replaces the files at b - 1, which have been removed or
            // moved already.
            for (int b = area + 1; b < count; ++b)
                first += moveAreaFiles(sign, program, b, program, b - 1);
            // Covers all remaining areas, also those before the deleted one, and reads their sizes
            // from the record after the shift.
            for (int a = 0; a < count - 1; ++a) first += fitPreview(sign, program, a);
            return first.status;
        });
}

// The preview redrawn at the area's own W x H, stretched when its size
// differs. A missing or unreadable picture stays missing.
FileStatus CPro::fitPreview(int sign, int program, int area) {
    const AreaRecord& record = signs_.stored(sign).programs[program].areas[area];
    QImage picture(shapePath(sign, program, area));
    // blackPicture serves as a test here: a size for which it gives no picture cannot have a
    // preview, so the file is left alone.
    if (picture.isNull() || blackPicture(record.width, record.height).isNull()) return {};
    const QSize size(record.width, record.height);
    if (picture.size() == size) return {};
    return writePreview(sign, program, area,
                        picture.scaled(size, Qt::IgnoreAspectRatio, Qt::FastTransformation));
}

// ---------------------------------------------------------------- list files

QString CPro::listFilePath(const QString& typed) {
    // Looks for the ending anywhere in the text: "list" becomes "list.dat", while "my.dat.bak"
    // stays as typed.
    return typed.contains(QStringLiteral(".dat")) ? typed : typed + QStringLiteral(".dat");
}

StoreResult CPro::saveListFile(int sign, const QString& path) {
    if (!SignTable::validSign(sign)) return StoreResult::unchanged();
    // refresh takes the same lock again on this thread, so the sign locks must be recursive.
    std::lock_guard lock(locks_[sign]);
    // The record as set.dat holds it now.
    refresh(sign);
    // Tested after the refresh, so it counts the programs of the current file. With none, no list
    // file is created or replaced.
    if (usedPrograms(signs_.record(sign)) == 0) return StoreResult::unchanged();
    const QFileInfo target(listFilePath(path));
    const SignTable::Header header = signs_.header(sign);
    const auto programs = recordBytes(signs_.stored(sign)).subspan<kSignHeaderSize>();
    // The user's file, in the user's folder: replaced whole, never through a link.
    return outcomeOf(
        DataFiles(target.path()).replace(target.fileName(), {header, programs}, nullptr, false));
}

StoreResult CPro::openListFile(int sign, const QString& path) {
    if (!SignTable::validSign(sign)) return StoreResult::unchanged();
    // The list file is read into a record of its own, so a refused file leaves the sign untouched.
    HeapRecord opened = makeHeapRecord();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return StoreResult::refused(store_text::listFileUnreadable(path));
    // Stops after one full record. A longer file is therefore accepted and its surplus ignored,
    // while a shorter one, or one with a read error on the way, is refused as truncated.
    const qint64 size = readUpTo(file, recordBytes(*opened));
    QString damage;
    if (size < qint64(sizeof(SignRecord))) {
        damage = store_text::truncated(size);
    } else if (SlotFault fault = checkSlots(*opened)) {
        damage = store_text::slotFault(fault);
    }
    // Stricter than loadLocked: a list file with a fault is refused whole instead of being cut to
    // its intact part.
    if (!damage.isEmpty()) return StoreResult::refused(store_text::listFileDamaged(path, damage));
    return replacePrograms(
        sign,
        [&](SignRecord&) {
            replaceRecord(sign, *opened);
            return StoreResult::done();
        },
        [&] {
            FirstFailure first;
            // The list file carries no pictures or texts, so those of the former programs go
            // before new previews are drawn.
            first += removeAreaFiles(sign);
            first += rebuildPreviews(sign);
            return first.status;
        });
}

// ---------------------------------------------------------------- copy

StoreResult CPro::copyRecord(int from, int to) {
    if (from == to || !SignTable::validSign(from) || !SignTable::validSign(to))
        return StoreResult::unchanged();
    // Held to the end, because `record` refers to the source's memory directly and a reload would
    // change it in the middle of the copy.
    std::lock_guard source(locks_[from]);
    // Both calls are needed: refresh skips a sign that was not loaded yet, and ensureLoaded does
    // not notice a file that changed after its first load.
    ensureLoaded(from);
    refresh(from);
    const SignRecord& record = signs_.stored(from);
    return replacePrograms(
        to,
        [&](SignRecord&) {
            replaceRecord(to, record);
            return StoreResult::done();
        },
        [&] {
            FirstFailure first;
            first += removeAreaFiles(to);
            first += rebuildPreviews(to);
            // The rich text stays with its area.
            const SignRecord& copied = signs_.stored(to);
            // Goes by the target's record, already replaced; its indexes match the source's, so
            // program p, area a names the same text on both sides.
            for (int p = 0; p < usedPrograms(copied); ++p) {
                for (int a = 0; a < usedAreas(copied.programs[p]); ++a) {
                    DataFiles::Content rtf;
                    FileStatus read = files_.read(rtfRelative(from, p, a), rtf);
                    // A text that cannot be read is noted as a failure and the others are still
                    // copied; an area without a text is passed over.
                    first += read;
                    if (read && rtf.exists) first += writeRtf(to, p, a, rtf.bytes);
                }
            }
            return first.status;
        });
}

// ---------------------------------------------------------------- screen size

StoreResult CPro::followScreenSize(int sign, uint16_t width, uint16_t height) {
    return modify(sign, [&](SignRecord& record) {
        // Compared before setScreenSize below replaces the stored size; afterwards the two would
        // be equal.
        const ScreenSize stored = signs_.screenSize(sign);
        if (stored.width != width || stored.height != height) {
            // A new size makes all used areas full screen: going from 64 x 32 to 96 x 32, an area
            // at (10, 0) ends up at (0, 0) with 96 x 32. No preview is redrawn here.
            for (int p = 0; p < usedPrograms(record); ++p) {
                ProgramRecord& program = record.programs[p];
                for (int a = 0; a < usedAreas(program); ++a) {
                    AreaRecord& area = program.areas[a];
                    area.x = 0;
                    area.y = 0;
                    area.width = width;
                    area.height = height;
                }
            }
        }
        // Stored also when it equals a planned size: the controller's own now.
        signs_.setScreenSize(sign, {width, height});
        // The answer is done() for an unchanged size too, so the file is written on that path as
        // well.
        return StoreResult::done();
    });
}

// ---------------------------------------------------------------- previews

FileStatus CPro::rebuildPreviews(int sign) {
    // Ends at the first failure, unlike the FirstFailure sequences; areas after it keep whatever
    // picture file they have.
    const SignRecord& record = signs_.record(sign);
    for (int p = 0; p < usedPrograms(record); ++p)
        for (int a = 0; a < usedAreas(record.programs[p]); ++a)
            if (FileStatus status = rebuildPreview(sign, p, a); !status) return status;
    return {};
}

FileStatus CPro::rebuildPreview(int sign, int program, int area) {
    const SignRecord& record = signs_.record(sign);
    // An index outside the counted programs or areas is no error: nothing is drawn and the result
    // is a success.
    if (program < 0 || program >= usedPrograms(record) || area < 0 ||
        area >= usedAreas(record.programs[program]))
        return {};
    // No picture: no file either, so the frame shows no stale one.
    return writePreview(
        sign, program, area,
        previews_.render(record.programs[program].areas[area], {sign, program, area}));
}

FileStatus CPro::writePreview(int sign, int program, int area, const QImage& picture) {
    const QString relative = shapeRelative(sign, program, area);
    // No picture means that the file is removed, which also clears an old one from the slot.
    if (picture.isNull()) return files_.remove(relative);
    const QByteArray bytes = encodePreview(picture);
    // Encoding comes before the replace, so a picture that cannot be encoded gives an error and
    // leaves the existing file in place.
    if (bytes.isEmpty())
        return FileStatus::failure(FileStatus::Action::Write, files_.absolute(relative),
                                   QStringLiteral("无法生成BMP图片"));
    return files_.replace(relative, bytes);
}

FileStatus CPro::writeRtf(int sign, int program, int area, const QByteArray& bytes) {
    return files_.replace(rtfRelative(sign, program, area), bytes);
}

}  // namespace glow
