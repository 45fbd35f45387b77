// The program store: every operation on the programs and areas of a sign,
// each followed by a write of the whole record to Program/<n>/set.dat, and
// the files beside the record (area previews Shape/<n>/<p>/<a>.bmp and the
// rich text of dot-matrix areas Rtf/<n>/<p>/<a>.rtf, which follow their areas
// when programs or areas move).
//
// CPro keeps no state of its own: the records live in the SignTable. All of
// it runs on the user-interface thread. File failures are silent (the
// operations return whether they got through, for callers that care); the
// refusals the user must see go through the MessageService.
#pragma once

#include <QList>
#include <QString>
#include <functional>

#include "programs/preview.h"
#include "programs/sign_table.h"

class QWidget;

namespace glow {

class Ccust;
class MessageService;

// Texts of the store's message boxes.
namespace store_text {
QString tooManyPrograms();  // "每个大屏最大支持64个节目"
QString tooManyAreas();     // "每个节目最大支持5个区域"
QString listFileUnreadable(const QString& path);
QString listFileDamaged(const QString& path, const QString& reason);
// Why a record is damaged: a file shorter than a record, or a slot fault.
QString truncated(qint64 size);
QString slotFault(const SlotFault& fault);
}  // namespace store_text

// A sign whose set.dat was loaded only as far as it was sound.
struct DamagedSign {
    int device = -1;
    QString deviceName;
    QString reason;
};

// The message the application shows after a load-all that found damage.
QString damagedSignsText(const QList<DamagedSign>& damaged);

class CPro {
public:
    enum class LoadOutcome { Missing, Loaded, Damaged };

    CPro(SignTable& signs, QString dataDir, MessageService& messages, PreviewRenderer& previews);

    // Parent window of the message boxes.
    void setMessageParent(QWidget* parent) { messageParent_ = parent; }

    // Loads set.dat of every named device of every zone in use, the walk that
    // builds the tree. A file shorter than a record loads the programs it
    // holds whole; counts and lengths beyond their slots are cut to them.
    // Returns the devices whose files were damaged, for the application to
    // tell the user.
    QList<DamagedSign> loadAll(const Ccust& site);
    // One sign's set.dat; online state cleared. A missing file leaves the
    // record as it was. `reason` gets the damage, if any.
    LoadOutcome loadSetDat(int sign, QString* reason = nullptr);

    // Replaces Program/<n>/set.dat with the whole record, atomically: on any
    // failure the previous file stays as it was. False when it failed, and
    // when the sign has a set.dat that its record was never read from
    // (SignTable::fileRead): such a write would lose the file's programs.
    bool writeSetDat(int sign);

    // Each returns whether the records changed; refusals that the user must
    // see are shown ("每个大屏最大支持64个节目", "每个节目最大支持5个区域").
    // Indexes outside the used slots change nothing.
    bool addProgram(int sign);
    bool deleteProgram(int sign, int program);
    bool addArea(int sign, int program);
    bool deleteArea(int sign, int program, int area);
    // Exchanges two used programs and their preview and rich text folders.
    // Returns true when set.dat was written (a missing Program/<n> folder is
    // not created): only then did the folders change places, and the caller
    // makes `b` the current program and moves the tree node.
    bool swapPrograms(int sign, int a, int b);
    // Deletes every preview and rich text file of the sign and set.dat;
    // program count and every area count 0. Does not write set.dat.
    void clearTable(int sign);

    // The program list file: the whole record. Saving needs at least one
    // program; the path gets ".dat" appended unless it holds ".dat" anywhere.
    // Returns whether the file was written.
    bool saveListFile(int sign, const QString& path);
    static QString listFilePath(const QString& typed);
    // Replaces the sign's record with the file's (display parameters
    // included; the sign's online state stays), rebuilds the previews and
    // writes set.dat. A file
    // that cannot be read, is shorter than a record or has counts or lengths
    // beyond their slots is refused with a message and changes nothing.
    bool openListFile(int sign, const QString& path);

    // Copies the whole record of `from` over `to` (from != to), all but the
    // online state, with the rich text files of its areas; writes set.dat
    // and rebuilds the previews.
    bool copyRecord(int from, int to);

    // After the controller accepted a new screen size: when it differs from
    // the stored one, every used area of every used program covers the whole
    // new screen and the stored size changes. set.dat is written in every
    // case; returns whether it was.
    bool followScreenSize(int sign, uint16_t width, uint16_t height);

    // Field writes of the editors: change the record, then write set.dat.
    // Header blocks shared with the pollers go through SignTable's setters.
    bool change(int sign, const std::function<void(SignRecord&)>& edit);

    // Regenerates the preview of every used area from its record. Stops when
    // a folder cannot be created; returns false then.
    bool rebuildPreviews(int sign);
    bool rebuildPreview(int sign, int program, int area);

    QString setDatPath(int sign) const;
    QString shapePath(int sign, int program, int area) const;
    QString rtfPath(int sign, int program, int area) const;

private:
    enum class Folder { Create, MustExist };
    bool mayWriteSetDat(int sign) const;
    bool writeRecord(int sign, const QString& path, Folder folder);
    void removeAreaFiles(int sign);
    void moveAreaFiles(int sign, int fromProgram, int fromArea, int toProgram, int toArea);
    void removeAreaFilesAt(int sign, int program, int area);
    void swapFolders(const QString& signFolder, int a, int b);
    void fitPreview(int sign, int program, int area);
    void replaceRecord(int sign, const SignRecord& source);
    QString path(const char* root, int sign) const;
    void inform(const QString& text);

    SignTable& signs_;
    QString dataDir_;
    MessageService& messages_;
    PreviewRenderer& previews_;
    QWidget* messageParent_ = nullptr;
};

}  // namespace glow
