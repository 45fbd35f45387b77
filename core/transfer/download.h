// Program download: every program of the current device with its areas, then
// the program directory, to one sign. Send program and send directory take
// the sign to address, because group send uses them for other signs; the
// programs always come from the current device's record.
#pragma once

#include <QString>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "core/common/desk_context.h"
#include "core/device/route.h"
#include "core/transfer/transfer_link.h"

namespace glow {

class LoggedOperation;
class TransferView;

class ProgramDownload {
public:
    ProgramDownload(DeskContext& context, const std::atomic<bool>& stop);

    // Rewrites slot k of sign `source` for sending (program number, area and
    // program lengths) and returns its image.
    std::vector<uint8_t> prepareImage(int source, int program);
    // The directory of `source`'s programs (0 .. n - 1), stored in its record.
    ProgramDirectory prepareDirectory(int source);
    // Saves `source`'s set.dat when preparing changed its record since the
    // last save. A record sent as it was stored needs no rewrite, and the
    // write (with its sync to disk) costs as much as hundreds of frames. The
    // prepared fields are written on set.dat as it is then (another program
    // may have changed it meanwhile). An empty text, or why it failed.
    QString saveIfRewritten(int source);
    // Before anything is sent: a program that needs more packets than the
    // packet index counts, with its message; else an empty text.
    QString packetRefusal(int source) const;

    // Send program: the image by the packet rule with "T" 0x80 to sign
    // `device` over its own route. `packetSent` after every accepted packet;
    // returning false from it stops the transfer (result kStopped).
    int32_t sendProgram(int device, std::span<const uint8_t> image, Route* used = nullptr,
                        const std::function<bool()>& packetSent = {});
    // Send directory: one write of the 65 bytes with "T" 0x0C.
    int32_t sendDirectory(int device, const ProgramDirectory& directory, Route* used = nullptr);

    // What one download did, for the dialog's message and glowctl's summary.
    struct Outcome {
        bool sent = false;      // programs and directory accepted
        bool verified = false;  // read back and equal (when asked for)
        bool closesDialog = false;
        int programs = 0;  // programs of the sign
        int programsSent = 0;
        size_t frames = 0;     // frames accepted
        size_t bytes = 0;      // image bytes accepted
        int32_t result = 0;    // the failing exchange's result
        QString message;       // what the user is told
        QString storeMessage;  // sent, but set.dat could not be brought up to date
    };
    // The download request on the current device: progress, link drop and
    // message as the dialog shows them. With `verify`, the directory and
    // every program are read back and compared with what was sent.
    Outcome run(TransferView& view, bool verify);

    // The result of a transfer that was stopped because the program is closing.
    static constexpr int32_t kStopped = kTransferStopped;

private:
    bool stopping() const;
    // The log's summary of a download: every program's areas, and the
    // content hash once every image went out; made on the log's thread.
    void describeDownload(LoggedOperation& logged, int device,
                          const std::shared_ptr<const std::vector<std::vector<uint8_t>>>& images,
                          const Outcome& outcome) const;
    // `logged` gets the outcome before the view does.
    void verifyDownload(TransferView& view, int device, const ProgramDirectory& directory,
                        const std::vector<std::vector<uint8_t>>& images, int& position,
                        Outcome& outcome, LoggedOperation& logged);

    DeskContext& context_;
    const std::atomic<bool>& stop_;
    bool rewritten_ = false;  // a prepared field changed since the last save
    int prepared_ = 0;        // programs prepared since the last save
    bool directoryPrepared_ = false;
};

}  // namespace glow
