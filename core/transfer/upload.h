// Program upload: the programs a controller holds become the programs of the
// current device. The user-interface thread reads the font list, backs up
// and clears the sign's program slots and, once the dialog has closed,
// either restores them or takes what was received; the transfer worker reads
// the directory and every program in between.
//
// A generation number keeps a cancelled upload from writing into the
// restored record: the worker stores a program only while the generation it
// was started with is current, checked under the same lock under which the
// restore happens.
#pragma once

#include <QString>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "core/codec/font_list.h"
#include "core/common/desk_context.h"
#include "core/device/route.h"

namespace glow {

class ControllerFontTable;
class StatusSink;
class TransferState;
class TransferView;
struct ProgramRecord;

// Why a font list does not fit the editor's font table whole (more than 16
// names, or more than 16 sizes of one name), else an empty text.
QString fontListRefusal(const std::vector<FontListEntry>& entries);

class ProgramUpload {
public:
    using Inform = std::function<void(const QString&)>;

    ProgramUpload(DeskContext& context, TransferState& shared, ControllerFontTable& fonts,
                  const std::atomic<bool>& stop);
    ~ProgramUpload();

    // Start, on the user-interface thread: the controller's font list into
    // the font table (on failure: link drop, "获取字库列表失败", false), upload
    // result -1, the sign's 64 program slots backed up and cleared. With a
    // status sink the read shows its line and the wait cursor there.
    bool begin(int device, const Inform& inform, StatusSink* status = nullptr);
    // "获取": the next read-programs request belongs to this upload. Whether
    // the controller holds programs is its directory's to say, read first
    // by the request ("节目数目为0" when it lists none), not the count kept
    // on the PC, which another program or a group send may have outdated.
    bool arm(const Inform& inform);

    // The read-programs request, in the transfer worker.
    struct Outcome {
        bool received = false;
        bool cancelled = false;
        int programs = 0;  // the directory's count
        int programsRead = 0;
        int32_t result = 0;
        QString message;
    };
    Outcome run(TransferView& view);

    // After the dialog closed, on the user-interface thread: without success
    // the backup goes back (nothing else changes); with it the program count
    // becomes the directory's, the previews are drawn anew and set.dat is
    // written. Returns whether the received programs were taken.
    bool finish();
    // Why the received programs were not taken (set.dat could not be
    // written), or a preview that could not be drawn; empty otherwise.
    const QString& finishMessage() const { return finishMessage_; }

    int device() const { return device_; }

private:
    bool current(uint64_t generation) const;
    bool stopping() const;

    DeskContext& context_;
    TransferState& shared_;
    ControllerFontTable& fonts_;
    const std::atomic<bool>& stop_;

    int device_ = -1;
    QString finishMessage_;
    std::unique_ptr<ProgramRecord[]> backup_;
    bool backedUp_ = false;
    mutable std::mutex mutex_;
    uint64_t generation_ = 0;  // under mutex_
    std::atomic<uint64_t> armedGeneration_{~uint64_t(0)};
};

}  // namespace glow
