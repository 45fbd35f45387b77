#include "programs/cpro.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <algorithm>
#include <bitset>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "common/gbk.h"
#include "common/message_service.h"
#include "site/ccust.h"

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

}  // namespace store_text

QString damagedSignsText(const QList<DamagedSign>& damaged) {
    QString text = QStringLiteral("以下大屏的节目文件已损坏，只载入了其中完好的部分：");
    for (const DamagedSign& sign : damaged)
        text += QStringLiteral("\n%1：%2").arg(sign.deviceName, sign.reason);
    return text;
}

namespace {

struct FreeRecord {
    void operator()(SignRecord* record) const { std::free(record); }
};
using HeapRecord = std::unique_ptr<SignRecord, FreeRecord>;

// A zero record on the heap (2.6 MB: never on the stack).
HeapRecord makeHeapRecord() {
    auto* record = static_cast<SignRecord*>(std::calloc(1, sizeof(SignRecord)));
    if (!record) throw std::bad_alloc();
    return HeapRecord(record);
}

// Reads until `into` is full or the file ends; the number of bytes read.
qint64 readUpTo(QFile& file, std::span<uint8_t> into) {
    qint64 total = 0;
    while (total < qint64(into.size())) {
        qint64 got =
            file.read(reinterpret_cast<char*>(into.data()) + total, qint64(into.size()) - total);
        if (got <= 0) break;
        total += got;
    }
    return total;
}

// Reads the file over `into`, zero where the file ends first, through
// sparseCopy: the pages that stay zero are not touched. The number of bytes
// the file gave.
qint64 readSparse(QFile& file, std::span<uint8_t> into) {
    static constexpr size_t kChunk = 64 * 1024;
    std::vector<uint8_t> buffer(kChunk);
    qint64 total = 0;
    bool ended = false;
    for (size_t at = 0; at < into.size(); at += kChunk) {
        const size_t piece = std::min(kChunk, into.size() - at);
        qint64 got = ended ? 0 : readUpTo(file, std::span(buffer.data(), piece));
        if (got < qint64(piece)) {
            ended = true;
            std::fill(buffer.begin() + got, buffer.begin() + qint64(piece), 0);
        }
        total += got;
        sparseCopy(into.subspan(at, piece), std::span<const uint8_t>(buffer.data(), piece));
    }
    return total;
}

// Reads up to sizeof(SignRecord) bytes of the file over `into`; -1 when the
// file cannot be opened.
qint64 readRecordFile(const QString& path, SignRecord& into) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return -1;
    return readUpTo(file, recordBytes(into));
}

SignTable::Header headerOf(const SignRecord& record) {
    SignTable::Header header;
    std::memcpy(header.data(), &record, kSignHeaderSize);
    return header;
}

// Moves a file to a place, replacing what was there; when the source is
// missing the place ends up empty too, so it mirrors the source exactly.
void moveReplacing(const QString& from, const QString& to) {
    QFile::remove(to);
    if (!QFile::exists(from)) return;
    QDir().mkpath(QFileInfo(to).path());
    QFile::rename(from, to);
}

}  // namespace

CPro::CPro(SignTable& signs, QString dataDir, MessageService& messages, PreviewRenderer& previews)
    : signs_(signs), dataDir_(std::move(dataDir)), messages_(messages), previews_(previews) {}

void CPro::inform(const QString& text) {
    messages_.inform(messageParent_, text);
}

QString CPro::path(const char* root, int sign) const {
    return QStringLiteral("%1/%2/%3").arg(dataDir_, QLatin1String(root)).arg(sign);
}

QString CPro::setDatPath(int sign) const {
    return path("Program", sign) + "/set.dat";
}

QString CPro::shapePath(int sign, int program, int area) const {
    return path("Shape", sign) + QStringLiteral("/%1/%2.bmp").arg(program).arg(area);
}

QString CPro::rtfPath(int sign, int program, int area) const {
    return path("Rtf", sign) + QStringLiteral("/%1/%2.rtf").arg(program).arg(area);
}

// ---------------------------------------------------------------- loading

QList<DamagedSign> CPro::loadAll(const Ccust& site) {
    QList<DamagedSign> damaged;
    std::bitset<kDeviceCount> loaded;  // two zones may share a number
    for (const ZoneRecord& zone : site.zones) {
        if (!zone.inUse()) continue;
        for (int device = 0; device < kDeviceCount; ++device) {
            const DeviceRecord& entry = site.devices[device];
            if (!entry.inUse() || entry.zone != zone.number || loaded[device]) continue;
            loaded[device] = true;
            QString reason;
            if (loadSetDat(device, &reason) == LoadOutcome::Damaged)
                damaged.append({device, fromGbk(fieldBytes(entry.name)), reason});
        }
    }
    return damaged;
}

CPro::LoadOutcome CPro::loadSetDat(int sign, QString* reason) {
    if (!SignTable::validSign(sign)) return LoadOutcome::Missing;
    QFile file(setDatPath(sign));
    if (!file.open(QIODevice::ReadOnly)) {
        // Nothing to lose by writing; a file that exists but cannot be read
        // stays protected.
        if (!file.exists()) signs_.setFileRead(sign);
        return LoadOutcome::Missing;
    }

    // The program slots are read straight into the record (the pollers never
    // touch them), leaving the pages that stay zero untouched; the header
    // goes through the table's lock.
    SignRecord& target = signs_.edit(sign);
    SignTable::Header header{};
    qint64 size = readUpTo(file, header);
    if (size == qint64(header.size()))
        size += readSparse(file, recordBytes(target).subspan<kSignHeaderSize>());
    else
        readSparse(file, recordBytes(target).subspan<kSignHeaderSize>());  // all zero

    uint8_t& directoryCount = header[offsetof(SignRecord, directory)];
    uint8_t& programCount = header[offsetof(SignRecord, programCount)];
    QString damage;
    if (size < qint64(sizeof(SignRecord))) {
        // Keep the programs whose slots the file holds whole; the bytes it
        // lacks read as zero.
        damage = store_text::truncated(size);
        qint64 whole =
            std::max<qint64>(0, size - qint64(kSignHeaderSize)) / qint64(sizeof(ProgramRecord));
        programCount = uint8_t(std::min<qint64>(programCount, whole));
    }
    SlotFault fault = clampToSlots(directoryCount, programCount, target.programs);
    if (fault && damage.isEmpty()) damage = store_text::slotFault(fault);

    header[0] = 0;  // online state: the pollers will tell
    signs_.setHeader(sign, header);
    signs_.setFileRead(sign);
    if (reason) *reason = damage;
    return damage.isEmpty() ? LoadOutcome::Loaded : LoadOutcome::Damaged;
}

void CPro::replaceRecord(int sign, const SignRecord& source) {
    SignRecord& target = signs_.edit(sign);
    sparseCopy(recordBytes(target).subspan<kSignHeaderSize>(),
               recordBytes(source).subspan<kSignHeaderSize>());
    // Whether this sign is online is its pollers' to say, not the file's.
    SignTable::Header header = headerOf(source);
    header[0] = signs_.onlineState(sign);
    signs_.setHeader(sign, header);
    signs_.setFileRead(sign);  // replaced whole
}

// ---------------------------------------------------------------- writing

bool CPro::writeSetDat(int sign) {
    if (!mayWriteSetDat(sign)) return false;
    if (!writeRecord(sign, setDatPath(sign), Folder::Create)) return false;
    signs_.setFileRead(sign);
    return true;
}

bool CPro::mayWriteSetDat(int sign) const {
    return SignTable::validSign(sign) &&
           (signs_.fileRead(sign) || !QFileInfo::exists(setDatPath(sign)));
}

bool CPro::writeRecord(int sign, const QString& path, Folder folder) {
    if (folder == Folder::Create && !QDir().mkpath(QFileInfo(path).path())) return false;
    // QSaveFile writes a temporary file beside the target and renames it over
    // the target on commit: a crash or a full disk leaves the old file whole.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return false;
    const SignTable::Header header = signs_.header(sign);
    const auto programs = recordBytes(signs_.record(sign)).subspan<kSignHeaderSize>();
    bool written = file.write(reinterpret_cast<const char*>(header.data()),
                              qint64(header.size())) == qint64(header.size()) &&
                   file.write(reinterpret_cast<const char*>(programs.data()),
                              qint64(programs.size())) == qint64(programs.size());
    if (!written) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

// ---------------------------------------------------------------- programs

bool CPro::addProgram(int sign) {
    if (!SignTable::validSign(sign)) return false;
    if (signs_.record(sign).programCount >= kMaxPrograms) {
        inform(store_text::tooManyPrograms());
        return false;
    }
    SignRecord& record = signs_.edit(sign);
    ProgramRecord& program = record.programs[record.programCount];
    program.flags = 0;
    program.areaCount = 0;
    ++record.programCount;
    writeSetDat(sign);
    return true;
}

bool CPro::deleteProgram(int sign, int program) {
    const int count = usedPrograms(signs_.record(sign));
    if (program < 0 || program >= count) return false;
    SignRecord& record = signs_.edit(sign);
    record.programCount = uint8_t(count - 1);
    for (int a = 0; a < kMaxAreas; ++a) removeAreaFilesAt(sign, program, a);
    for (int q = program + 1; q < count; ++q) {
        record.programs[q - 1] = record.programs[q];
        for (int a = 0; a < kMaxAreas; ++a) moveAreaFiles(sign, q, a, q - 1, a);
    }
    writeSetDat(sign);
    return true;
}

bool CPro::swapPrograms(int sign, int a, int b) {
    const int count = usedPrograms(signs_.record(sign));
    if (a == b || a < 0 || b < 0 || a >= count || b >= count) return false;
    SignRecord& record = signs_.edit(sign);
    auto first = recordBytes(record.programs[a]);
    std::swap_ranges(first.begin(), first.end(), recordBytes(record.programs[b]).begin());
    if (!mayWriteSetDat(sign) || !writeRecord(sign, setDatPath(sign), Folder::MustExist))
        return false;
    swapFolders(path("Shape", sign), a, b);
    swapFolders(path("Rtf", sign), a, b);
    return true;
}

void CPro::swapFolders(const QString& signFolder, int a, int b) {
    QDir dir(signFolder);
    if (!dir.exists()) return;
    const QString tmp = QStringLiteral("itmp");
    // Left over from an interrupted swap; it would take a program's place.
    QDir(dir.filePath(tmp)).removeRecursively();
    // A rename fails when its folder is missing; the others still bring every
    // existing folder to its place.
    dir.rename(QString::number(a), tmp);
    dir.rename(QString::number(b), QString::number(a));
    dir.rename(tmp, QString::number(b));
}

void CPro::clearTable(int sign) {
    if (!SignTable::validSign(sign)) return;
    removeAreaFiles(sign);
    QFile::remove(setDatPath(sign));
    signs_.setFileRead(sign);  // the record is the (now empty) store
    if (!signs_.allocated(sign)) return;  // already all zero
    SignRecord& record = signs_.edit(sign);
    for (ProgramRecord& program : record.programs) program.areaCount = 0;
    record.programCount = 0;
}

void CPro::removeAreaFiles(int sign) {
    for (int p = 0; p < kMaxPrograms; ++p)
        for (int a = 0; a < kMaxAreas; ++a) removeAreaFilesAt(sign, p, a);
}

void CPro::removeAreaFilesAt(int sign, int program, int area) {
    QFile::remove(shapePath(sign, program, area));
    QFile::remove(rtfPath(sign, program, area));
}

void CPro::moveAreaFiles(int sign, int fromProgram, int fromArea, int toProgram, int toArea) {
    moveReplacing(shapePath(sign, fromProgram, fromArea), shapePath(sign, toProgram, toArea));
    moveReplacing(rtfPath(sign, fromProgram, fromArea), rtfPath(sign, toProgram, toArea));
}

// ---------------------------------------------------------------- areas

bool CPro::addArea(int sign, int program) {
    if (program < 0 || program >= usedPrograms(signs_.record(sign))) return false;
    if (signs_.record(sign).programs[program].areaCount >= kMaxAreas) {
        inform(store_text::tooManyAreas());
        return false;
    }
    ProgramRecord& target = signs_.edit(sign).programs[program];
    const int a = target.areaCount;
    const ScreenSize screen = signs_.screenSize(sign);
    makeNewArea(target.areas[a], a, screen.width, screen.height);
    // A screen of unknown size (0 x 0) gives no picture; no stale one stays.
    QFile::remove(shapePath(sign, program, a));
    savePreview(blackPicture(screen.width, screen.height), shapePath(sign, program, a));
    QFile::remove(rtfPath(sign, program, a));
    target.areaCount = uint8_t(a + 1);
    writeSetDat(sign);
    return true;
}

bool CPro::deleteArea(int sign, int program, int area) {
    if (program < 0 || program >= usedPrograms(signs_.record(sign))) return false;
    const int count = usedAreas(signs_.record(sign).programs[program]);
    if (area < 0 || area >= count) return false;
    ProgramRecord& target = signs_.edit(sign).programs[program];
    target.areaCount = uint8_t(count - 1);
    // The deleted area's own files go even when it was the last one, so a
    // later area in its slot does not inherit its rich text.
    removeAreaFilesAt(sign, program, area);
    for (int b = area + 1; b < count; ++b) {
        target.areas[b - 1] = target.areas[b];
        moveAreaFiles(sign, program, b, program, b - 1);
    }
    for (int a = 0; a < count - 1; ++a) fitPreview(sign, program, a);
    writeSetDat(sign);
    return true;
}

// The preview redrawn at the area's own W x H, stretched when its size
// differs. A missing or unreadable picture stays missing.
void CPro::fitPreview(int sign, int program, int area) {
    const AreaRecord& record = signs_.record(sign).programs[program].areas[area];
    const QString file = shapePath(sign, program, area);
    QImage picture(file);
    if (picture.isNull() || blackPicture(record.width, record.height).isNull()) return;
    const QSize size(record.width, record.height);
    if (picture.size() == size) return;
    savePreview(picture.scaled(size, Qt::IgnoreAspectRatio, Qt::FastTransformation), file);
}

// ---------------------------------------------------------------- list files

QString CPro::listFilePath(const QString& typed) {
    return typed.contains(QStringLiteral(".dat")) ? typed : typed + QStringLiteral(".dat");
}

bool CPro::saveListFile(int sign, const QString& path) {
    if (usedPrograms(signs_.record(sign)) == 0) return false;
    return writeRecord(sign, listFilePath(path), Folder::MustExist);
}

bool CPro::openListFile(int sign, const QString& path) {
    if (!SignTable::validSign(sign)) return false;
    HeapRecord file = makeHeapRecord();
    qint64 size = readRecordFile(path, *file);
    if (size < 0) {
        inform(store_text::listFileUnreadable(path));
        return false;
    }
    QString damage;
    if (size < qint64(sizeof(SignRecord))) {
        damage = store_text::truncated(size);
    } else if (SlotFault fault = checkSlots(*file)) {
        damage = store_text::slotFault(fault);
    }
    if (!damage.isEmpty()) {
        inform(store_text::listFileDamaged(path, damage));
        return false;
    }
    // set.dat is replaced atomically below, so it is not deleted first.
    removeAreaFiles(sign);
    replaceRecord(sign, *file);
    rebuildPreviews(sign);
    writeSetDat(sign);
    return true;
}

// ---------------------------------------------------------------- copy

bool CPro::copyRecord(int from, int to) {
    if (from == to || !SignTable::validSign(from) || !SignTable::validSign(to)) return false;
    removeAreaFiles(to);
    SignRecord& target = signs_.edit(to);
    sparseCopy(recordBytes(target).subspan<kSignHeaderSize>(),
               recordBytes(signs_.record(from)).subspan<kSignHeaderSize>());
    // The programs and blocks of `from`; whether `to` is online stays its own.
    SignTable::Header header = signs_.header(from);
    header[0] = signs_.onlineState(to);
    signs_.setHeader(to, header);
    signs_.setFileRead(to);  // replaced whole
    writeSetDat(to);
    rebuildPreviews(to);
    // The rich text stays with its area.
    for (int p = 0; p < usedPrograms(target); ++p) {
        for (int a = 0; a < usedAreas(target.programs[p]); ++a) {
            const QString source = rtfPath(from, p, a);
            if (!QFile::exists(source)) continue;
            const QString copy = rtfPath(to, p, a);
            QDir().mkpath(QFileInfo(copy).path());
            QFile::copy(source, copy);
        }
    }
    return true;
}

// ---------------------------------------------------------------- screen size

bool CPro::followScreenSize(int sign, uint16_t width, uint16_t height) {
    if (!SignTable::validSign(sign)) return false;
    const ScreenSize stored = signs_.screenSize(sign);
    if (stored.width != width || stored.height != height) {
        SignRecord& record = signs_.edit(sign);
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
    return writeSetDat(sign);
}

// ---------------------------------------------------------------- editors

bool CPro::change(int sign, const std::function<void(SignRecord&)>& edit) {
    if (!SignTable::validSign(sign)) return false;
    edit(signs_.edit(sign));
    return writeSetDat(sign);
}

// ---------------------------------------------------------------- previews

bool CPro::rebuildPreviews(int sign) {
    const SignRecord& record = signs_.record(sign);
    for (int p = 0; p < usedPrograms(record); ++p)
        for (int a = 0; a < usedAreas(record.programs[p]); ++a)
            if (!rebuildPreview(sign, p, a)) return false;
    return true;
}

bool CPro::rebuildPreview(int sign, int program, int area) {
    const SignRecord& record = signs_.record(sign);
    if (program < 0 || program >= usedPrograms(record) || area < 0 ||
        area >= usedAreas(record.programs[program]))
        return true;
    const QString file = shapePath(sign, program, area);
    if (!QDir().mkpath(QFileInfo(file).path())) return false;
    QImage picture = previews_.render(record.programs[program].areas[area], {sign, program, area});
    // No picture: no file either, so the frame shows no stale one.
    if (picture.isNull())
        QFile::remove(file);
    else
        savePreview(picture, file);
    return true;
}

}  // namespace glow
