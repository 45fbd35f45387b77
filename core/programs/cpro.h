// The program store: every operation on the programs and areas of a sign,
// each followed by a write of the whole record to Program/<n>/set.dat, and
// the files beside the record (area previews Shape/<n>/<p>/<a>.bmp and the
// rich text of dot-matrix areas Rtf/<n>/<p>/<a>.rtf, which follow their areas
// when programs or areas move).
//
// Several programs share the data folder (glowdesk, glowctl, the service).
// Every read-modify-write of a sign runs under the sign's lock
// (.locks/sign-<n>.lock): the store checks that set.dat is still the file it
// loaded or last wrote and reads it again first when another program changed
// it, so no writer replaces bytes it did not read. The files beside the
// record move under the same lock, after set.dat was written.
//
// CPro keeps the records in the SignTable and, per sign, what it knows of the
// sign's set.dat. A record is loaded on first use (SignTable's loader); the
// tree needs only the counts, which counts() reads without loading. The
// operations return what they came to; showing it is the caller's part.
#pragma once

#include <QList>
#include <QString>
#include <array>
#include <functional>
#include <mutex>

#include "core/common/data_files.h"
#include "core/programs/preview.h"
#include "core/programs/sign_table.h"

namespace glow {

class Ccust;

// Texts of the store's messages.
namespace store_text {
QString tooManyPrograms();  // "每个大屏最大支持64个节目"
QString tooManyAreas();     // "每个节目最大支持5个区域"
QString listFileUnreadable(const QString& path);
QString listFileDamaged(const QString& path, const QString& reason);
// Why a record is damaged: a file shorter or longer than a record, or a slot
// fault.
QString truncated(qint64 size);
QString oversized(qint64 size);
QString slotFault(const SlotFault& fault);
// A damaged set.dat that an edit would rewrite: what was loaded and how to
// repair it (glowdesk asks, glowctl names --repair).
QString damagedRecord(const QString& path, const QString& reason);
}  // namespace store_text

// What a store operation came to. Nothing changed unless it is Done.
struct StoreResult {
    enum class Kind {
        Done,       // the record changed and set.dat was written (or needed no write)
        Unchanged,  // nothing to do (an index outside the used slots); no message
        Refused,    // a limit; message says which
        Damaged,    // set.dat was loaded only in part: rewriting it needs a repair
        Failed,     // a file could not be read, written or locked: message names it and why
    };
    Kind kind = Kind::Done;
    // Refused, Damaged, Failed: why. Done: empty, or a file beside the record
    // (a preview, a rich text) that could not be written or moved.
    QString message;
    bool reloaded = false;  // set.dat had been changed by another program and was read first

    bool ok() const { return kind == Kind::Done; }
    explicit operator bool() const { return ok(); }
    // Done, and every file beside the record too.
    bool clean() const { return ok() && message.isEmpty(); }

    static StoreResult done() { return {}; }
    static StoreResult unchanged() { return {Kind::Unchanged, {}, false}; }
    static StoreResult refused(QString text) { return {Kind::Refused, std::move(text), false}; }
    static StoreResult failed(QString text) { return {Kind::Failed, std::move(text), false}; }
};

// A sign whose set.dat was loaded only as far as it was sound.
struct DamagedSign {
    int device = -1;
    QString deviceName;
    QString reason;
};

// The message the application shows after a start-up that found damage.
QString damagedSignsText(const QList<DamagedSign>& damaged);

// What the program tree shows of a sign: its programs and their area counts.
struct SignCounts {
    int programs = 0;
    std::array<uint8_t, kMaxPrograms> areas{};
    bool operator==(const SignCounts&) const = default;
};

class CPro {
public:
    enum class LoadOutcome { Missing, Loaded, Damaged, Failed };

    // Becomes the table's loader.
    CPro(SignTable& signs, QString dataDir, PreviewRenderer& previews);
    ~CPro();
    CPro(const CPro&) = delete;
    CPro& operator=(const CPro&) = delete;

    // Start-up: for every named device of every zone in use (the walk that
    // builds the tree), what the tree needs of set.dat, without loading the
    // records: the devices whose files are damaged (shorter or longer than
    // a record, counts beyond their slots) or cannot be read.
    QList<DamagedSign> loadAll(const Ccust& site);
    // The program and area counts: from the record once it is loaded, else
    // read from set.dat (just those bytes), cut to the slots.
    SignCounts counts(int sign);

    // Reads the sign's set.dat into its record: the online state stays as it
    // is (it is the pollers'); on the first load the display parameters and
    // the directory that the pollers stored before it stay too. A missing
    // file leaves no programs. `reason` gets the damage or the failure.
    LoadOutcome loadSetDat(int sign, QString* reason = nullptr);
    // The same, unless the record is loaded already (then Loaded, or Damaged
    // with the damage found when it was).
    LoadOutcome ensureLoaded(int sign, QString* reason = nullptr);
    // After another program may have written: reads set.dat again when it is
    // no longer the file the record came from. True when it did. A record
    // that was never loaded has nothing to refresh.
    bool refresh(int sign);

    // Why the sign's record was loaded only in part, else empty.
    QString damage(int sign) const;
    // Lets the next write of a damaged record go ahead (it stores what was
    // loaded, which repairs the file): glowdesk after asking, glowctl with
    // --repair (for every sign).
    void allowRepair(int sign);
    void setRepairAll(bool repair) { repairAll_ = repair; }

    // The operations. Each runs under the sign's lock on the record as
    // set.dat holds it, and writes set.dat; on a failed write the record is
    // read back from set.dat, so it never holds what the file lacks.
    StoreResult writeSetDat(int sign);
    StoreResult addProgram(int sign);
    StoreResult deleteProgram(int sign, int program);
    StoreResult addArea(int sign, int program);
    StoreResult deleteArea(int sign, int program, int area);
    // Exchanges two used programs and then their preview and rich text
    // folders. A missing Program/<n> folder is not created (Failed).
    StoreResult swapPrograms(int sign, int a, int b);
    // Deletes set.dat and every preview and rich text file of the sign;
    // program count and every area count 0.
    StoreResult clearTable(int sign);

    // The program list file: the whole record. Saving needs at least one
    // program; the path gets ".dat" appended unless it holds ".dat" anywhere.
    StoreResult saveListFile(int sign, const QString& path);
    static QString listFilePath(const QString& typed);
    // Replaces the sign's record with the file's (display parameters
    // included; the sign's online state stays), writes set.dat and then
    // rebuilds the previews. A file that cannot be read, is shorter than a
    // record or has counts or lengths beyond their slots is refused with a
    // message.
    StoreResult openListFile(int sign, const QString& path);

    // Copies the whole record of `from` over `to` (from != to), all but the
    // online state, with the rich text files of its areas; writes set.dat
    // and rebuilds the previews.
    StoreResult copyRecord(int from, int to);

    // After the controller accepted a new screen size: when it differs from
    // the stored one, every used area of every used program covers the whole
    // new screen and the stored size changes. set.dat is written in every case.
    StoreResult followScreenSize(int sign, uint16_t width, uint16_t height);

    // A change of the record under the sign's lock: `change` runs on the
    // record as set.dat holds it and returns Done (write it), Unchanged
    // (nothing to write) or a refusal (it must not have changed anything
    // then); `afterWrite` runs, still under the lock, once set.dat is
    // written: the files beside the record follow there.
    using Change = std::function<StoreResult(SignRecord&)>;
    using AfterWrite = std::function<FileStatus()>;
    StoreResult modify(int sign, const Change& change, const AfterWrite& afterWrite = {});
    // modify() for a change that replaces every program (a list file, a copy,
    // the programs read from a controller): a damaged set.dat needs no
    // consent then, since nothing of its loaded part stays.
    StoreResult replacePrograms(int sign, const Change& change, const AfterWrite& afterWrite = {});
    // Field writes of the editors: change the record, write set.dat.
    StoreResult change(int sign, const std::function<void(SignRecord&)>& edit,
                       const AfterWrite& afterWrite = {});

    // Regenerates the preview of every used area from its record.
    FileStatus rebuildPreviews(int sign);
    FileStatus rebuildPreview(int sign, int program, int area);
    // Writes an area's preview or rich text file in the data folder (never
    // through a link); a null picture removes the preview.
    FileStatus writePreview(int sign, int program, int area, const QImage& picture);
    FileStatus writeRtf(int sign, int program, int area, const QByteArray& bytes);

    QString setDatPath(int sign) const;
    QString shapePath(int sign, int program, int area) const;
    QString rtfPath(int sign, int program, int area) const;
    const DataFiles& files() const { return files_; }
    const QString& dataDir() const { return dataDir_; }

private:
    // What the store knows of a sign's set.dat.
    struct SignFile {
        enum class Known : uint8_t { Unknown, Absent, Present };
        Known known = Known::Unknown;
        FileIdentity identity;
        QString damage;      // loaded only in part
        QString unreadable;  // the file is there but cannot be read (a link, say)
        bool repair = false;
    };

    LoadOutcome loadLocked(int sign, QString* reason);
    bool staleLocked(int sign, const std::optional<FileIdentity>& now) const;
    FileStatus writeLocked(int sign, bool createFolder);
    StoreResult modifyLocked(int sign, const Change& change, const AfterWrite& afterWrite,
                             bool createFolder, bool replacesAll = false);
    StoreResult outcomeOf(const FileStatus& status) const;

    FileStatus removeAreaFiles(int sign);
    FileStatus removeAreaFilesAt(int sign, int program, int area);
    FileStatus moveAreaFiles(int sign, int fromProgram, int fromArea, int toProgram, int toArea);
    FileStatus swapFolders(const QString& signFolder, int a, int b);
    FileStatus fitPreview(int sign, int program, int area);
    void replaceRecord(int sign, const SignRecord& source);

    static QString setDatRelative(int sign);
    static QString shapeRelative(int sign, int program, int area);
    static QString rtfRelative(int sign, int program, int area);

    SignTable& signs_;
    QString dataDir_;
    DataFiles files_;
    PreviewRenderer& previews_;
    bool repairAll_ = false;
    mutable std::array<std::recursive_mutex, kMaxSigns> locks_;
    std::array<SignFile, kMaxSigns> state_;  // under locks_[sign]
};

}  // namespace glow
