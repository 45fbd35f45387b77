/*
 * Sends one sign's programs followed by its directory and, on request, reads both back and
 * compares them with what went out. run() settles its refusals before the first frame, then
 * prepares and sends the programs one by one, saves the prepared fields, sends the directory and
 * hands the kept images to the read-back. Preparing changes the record in memory and notes in
 * rewritten_, prepared_ and directoryPrepared_ what saveIfRewritten() has to repeat on the stored
 * record. A stop request is looked at after each accepted program packet and ends the run without
 * a message.
 */
#include "core/transfer/download.h"

#include <algorithm>
#include <cstring>

#include "core/codec/blocks.h"
#include "core/codec/packets.h"
#include "core/device/link.h"
#include "core/oplog/entry_summaries.h"
#include "core/oplog/logged_operation.h"
#include "core/programs/cpro.h"
#include "core/programs/sign_table.h"
#include "core/site/ccust.h"
#include "core/transfer/program_image.h"
#include "core/transfer/transfer_link.h"
#include "core/transfer/transfer_text.h"
#include "core/transfer/transfer_view.h"

namespace glow {

ProgramDownload::ProgramDownload(DeskContext& context, const std::atomic<bool>& stop)
    : context_(context), stop_(stop) {}

bool ProgramDownload::stopping() const {
    return stop_ || context_.state.exitFlag != 0;
}

std::vector<uint8_t> ProgramDownload::prepareImage(int source, int program) {
    // The change stays in memory here; set.dat gets it from saveIfRewritten().
    ProgramRecord& slot = context_.signs.edit(source).programs[program];
    // Set but not cleared here, so a later program that needs no change cannot hide an earlier one
    // that did.
    if (prepareProgram(slot, program)) rewritten_ = true;
    // A count, not an index: preparing slots 0, 1 and 2 gives 3, and preparing slot 1 again leaves
    // it at 3. The save repeats the preparation on slots 0 to prepared_ - 1.
    prepared_ = std::max(prepared_, program + 1);
    return programImage(slot);
}

ProgramDirectory ProgramDownload::prepareDirectory(int source) {
    // The directory follows from the number of programs alone, so the contents of the slots play
    // no part in the comparison below.
    ProgramDirectory directory = directoryFor(usedPrograms(context_.signs.record(source)));
    const ProgramDirectory stored = context_.signs.directory(source);
    // Compared byte for byte. A directory equal to the stored one sets no flag, so sending an
    // unchanged sign again costs no disk write.
    if (std::memcmp(&stored, &directory, sizeof directory) != 0) {
        context_.signs.setDirectory(source, directory);
        rewritten_ = true;
    }
    // Set even when the directory was equal: a save caused by a program must also bring the
    // directory in line with the record found on disk.
    directoryPrepared_ = true;
    return directory;
}

QString ProgramDownload::saveIfRewritten(int source) {
    if (!rewritten_) {
        // With nothing to write, the marks of this download are cleared so that the next one's
        // save does not repeat them.
        prepared_ = 0;
        directoryPrepared_ = false;
        return {};
    }
    // A failed write is tried again by the next download.
    const StoreResult saved = context_.store.modify(source, [&](SignRecord& record) {
        // The record handed in may hold fewer programs than were prepared. With 5 prepared and 3
        // left, slots 0 to 2 are done and the loop stays within the used ones.
        for (int k = 0; k < std::min(prepared_, usedPrograms(record)); ++k)
            prepareProgram(record.programs[k], k);
        // Worked out again from this record's own count, which may differ from the count behind
        // the directory being sent.
        if (directoryPrepared_)
            context_.signs.setDirectory(source, directoryFor(usedPrograms(record)));
        return StoreResult::done();
    });
    // Returns before the marks are cleared; that is what lets a later call repeat the write.
    if (!saved.ok()) return saved.message;
    rewritten_ = false;
    prepared_ = 0;
    directoryPrepared_ = false;
    return {};
}

QString ProgramDownload::packetRefusal(int source) const {
    const SignRecord& record = context_.signs.record(source);
    for (int k = 0; k < usedPrograms(record); ++k) {
        // The image as it will be sent: area lengths from the content lengths.
        size_t size = ProgramRecord::kHeaderSize;
        // Adds up the size without building the image or touching the record. Two areas with 100
        // and 50 content bytes give the program header, two area headers and 150 bytes.
        for (int a = 0; a < usedAreas(record.programs[k]); ++a)
            size += AreaRecord::kHeaderSize + usedContent(record.programs[k].areas[a]).size();
        const QString refusal = programPacketRefusal(k, size, context_.site.maxPacket);
        if (!refusal.isEmpty()) return refusal;
    }
    return {};
}

int32_t ProgramDownload::sendProgram(int device, std::span<const uint8_t> image, Route* used,
                                     const std::function<bool()>& packetSent) {
    Route route = context_.routes.route(device, 1);
    // Handed out before anything is sent, so that the caller knows which link to drop when the
    // transfer fails.
    if (used) *used = route;
    auto plan = PacketPlan::make(context_.site.maxPacket, image.size());
    if (!plan) return -6;
    // The caller's callback runs before the stop check, so the packet just accepted is counted
    // even when the transfer ends with it.
    return sendStream(context_.routes, route, cmd::kProgramData, image, *plan,
                      [&](size_t) { return (!packetSent || packetSent()) && !stopping(); });
}

int32_t ProgramDownload::sendDirectory(int device, const ProgramDirectory& directory, Route* used) {
    Route route = context_.routes.route(device, 1);
    if (used) *used = route;
    return context_.routes.writeBlock(route, cmd::kDirectory, directory);
}

ProgramDownload::Outcome ProgramDownload::run(TransferView& view, bool verify) {
    Outcome outcome;
    const int device = context_.state.device;
    LoggedOperation logged(context_.log, context_.site, device, oplog::op::kDownload);
    const int32_t maxPacket = context_.site.maxPacket;
    // A refusal leaves result at 0 and sent at false, so result alone does not tell it from a
    // success.
    auto refuse = [&](const QString& text) {
        outcome.message = text;
        logged.finish(oplog::kResultRefused, text);
        view.report(text);
        return outcome;
    };
    if (!validMaxPacket(maxPacket))
        return refuse(transfer_text::badMaxPacket(maxPacket, kMinMaxPacket));
    // One transfer per controller: a second one is refused, never interleaved.
    DataLock transfer;
    // The lock lives in run()'s scope, so it covers the read-back as well as the sending.
    if (const QString busy = lockTransfer(context_, device, transfer); !busy.isEmpty())
        return refuse(busy);
    // The programs as set.dat holds them now (another program may have
    // changed them since they were loaded).
    context_.store.refresh(device);
    if (const QString refusal = packetRefusal(device); !refusal.isEmpty()) return refuse(refusal);
    // The sign's slot is this download's until the directory is in: no
    // poller's check comes between its frames. Let go before any message.
    const Route target = context_.routes.route(device, 1);
    DeviceRoutes::SlotHold hold;
    // An invalid route has no slot to hold. The hold then stays empty, which is why it is tested
    // with owns_lock() before each unlock.
    if (target.valid) hold = context_.routes.holdSlot(target.slot);
    auto tell = [&](const QString& text) {
        if (hold.owns_lock()) hold.unlock();
        view.report(text);
    };
    const int programs = usedPrograms(context_.signs.record(device));
    outcome.programs = programs;
    // One step per program and one for the directory: 3 programs give 4 steps, or 8 with the
    // read-back.
    const int steps = programs + 1;
    view.setProgressMaximum(verify ? 2 * steps : steps);
    view.setProgress(0);

    // Shared with the log, which hashes them on its own thread.
    auto images = std::make_shared<std::vector<std::vector<uint8_t>>>();
    Route route;
    for (int k = 0; k < programs; ++k) {
        images->push_back(prepareImage(device, k));
        const std::vector<uint8_t>& image = images->back();
        size_t frames = 0;
        // The callback counts frames as they are accepted, so those of a program that fails
        // halfway are still added to the outcome below.
        outcome.result = sendProgram(device, image, &route, [&] {
            ++frames;
            return true;
        });
        outcome.frames += frames;
        // Leaves before bytes and programsSent are updated; both count whole programs.
        if (outcome.result != 0) break;
        outcome.bytes += image.size();
        outcome.programsSent = k + 1;
        view.setProgress(k + 1);
    }
    // Placed after the loop because the log's thread may read the images from here on: nothing is
    // added to them any more.
    if (logged.active()) describeDownload(logged, device, images, outcome);
    // The record's program numbers and lengths are now as sent.
    const ProgramDirectory directory =
        outcome.result == 0 ? prepareDirectory(device) : ProgramDirectory{};
    QString unsaved;
    // Also done after a failed or stopped transfer, since slots may have been prepared by then. A
    // save error does not hold up the directory; its text waits until the directory is accepted.
    if (programs > 0 || outcome.result == 0) unsaved = saveIfRewritten(device);
    // Tested before the failure branch: a stop also gives a nonzero result, but must neither drop
    // the link nor show a failure message.
    if (outcome.result == kStopped || stopping()) return outcome;
    if (outcome.result != 0) {
        dropLink(context_.routes, route);
        outcome.message = transfer_text::programFailed();
        logged.finish(outcome.result, outcome.message);
        tell(outcome.message);
        return outcome;
    }

    outcome.result = sendDirectory(device, directory, &route);
    if (outcome.result != 0) {
        if (stopping()) return outcome;
        dropLink(context_.routes, route);
        outcome.message = transfer_text::directoryFailed();
        logged.finish(outcome.result, outcome.message);
        tell(outcome.message);
        return outcome;
    }
    ++outcome.frames;
    outcome.sent = true;
    // The read-back counts on from here: with 3 programs it starts at 4 and ends at 8.
    int position = steps;
    view.setProgress(position);
    // Sent, but the sign's file lags behind: said before the success.
    if (!unsaved.isEmpty()) {
        outcome.storeMessage = transfer_text::storeNotUpdated(unsaved);
        view.report(outcome.storeMessage);
    }
    if (!verify) {
        outcome.message = transfer_text::sendDone();
        outcome.closesDialog = true;
        logged.finish(0, outcome.message);
        tell(outcome.message);
        view.closeDialog();
        return outcome;
    }
    // The download gets its own finished log entry before the read-back starts, so a later
    // mismatch is logged under the verify operation and leaves this success as it is.
    logged.finish(0, transfer_text::sendDone());
    if (hold.owns_lock()) hold.unlock();  // the read-back holds the slot exchange by exchange
    LoggedOperation checked(context_.log, context_.site, device, oplog::op::kVerify);
    checked.setSummaryHead([images] { return log_summary::contentHash(*images); });
    verifyDownload(view, device, directory, *images, position, outcome, checked);
    return outcome;
}

void ProgramDownload::describeDownload(
    LoggedOperation& logged, int device,
    const std::shared_ptr<const std::vector<std::vector<uint8_t>>>& images,
    const Outcome& outcome) const {
    std::vector<int> slots(size_t(outcome.programs));
    for (int k = 0; k < outcome.programs; ++k) slots[size_t(k)] = k;
    // Both tests are needed: when the last of 3 programs fails, 3 images exist already and only
    // the result shows that the download is incomplete.
    const bool whole = outcome.result == 0 && int(images->size()) == outcome.programs;
    log_summary::ProgramsSnapshot snapshot =
        log_summary::snapshot(context_.signs.record(device), slots, &context_.store, device);
    // The snapshot is taken now and moved into the callback, so later edits of the record do not
    // reach the summary. Null images stand for an incomplete download.
    logged.setSummaryHead([snapshot = std::move(snapshot), images = whole ? images : nullptr] {
        return log_summary::programs(snapshot, images.get());
    });
    if (!whole)
        logged.setSummary(
            QStringLiteral("已发送%1/%2个节目").arg(outcome.programsSent).arg(outcome.programs));
}

void ProgramDownload::verifyDownload(TransferView& view, int device,
                                     const ProgramDirectory& directory,
                                     const std::vector<std::vector<uint8_t>>& images, int& position,
                                     Outcome& outcome, LoggedOperation& logged) {
    DeviceRoutes& routes = context_.routes;
    const Route route = routes.route(device, 1);
    // Keeps the result in any case, but on a stop leaves the link, the log and the view alone.
    auto failed = [&](int32_t result) {
        outcome.result = result;
        if (stopping()) return;
        dropLink(routes, route);
        outcome.message = transfer_text::verifyReadFailed(result);
        logged.finish(result, outcome.message);
        view.report(outcome.message);
    };

    uint8_t reply[frame::kMaxPayload];
    int32_t length = 0;
    int32_t result = routes.read(route, cmd::kDirectory, reply, sizeof reply, &length);
    if (result != 0) return failed(result);
    const auto sent = encodeBlock(directory);
    // The length is limited to the buffer, so the span cannot reach past reply.
    auto difference = firstDifference(
        sent, std::span<const uint8_t>(reply, std::min<size_t>(size_t(length), sizeof reply)));
    // The exchange itself worked, so the link is kept and result stays 0; a mismatch shows in
    // verified staying false. The programs are then not read.
    if (difference) {
        outcome.message = transfer_text::verifyDirectoryDiffers(
            difference->offset, difference->sent, difference->received);
        logged.finish(oplog::kResultMismatch, outcome.message);
        view.report(outcome.message);
        return;
    }
    view.setProgress(++position);

    std::vector<uint8_t> received;
    for (size_t k = 0; k < images.size(); ++k) {
        if (stopping()) return;
        ProgramRead read = readProgramImage(routes, route, uint8_t(k),
                                            uint16_t(context_.site.maxPacket), received);
        if (read.result != 0) return failed(read.result);
        // A reply the slots cannot hold still shows where it parts from what was sent.
        difference = firstDifference(images[k], received);
        if (difference || read.fault) {
            // The bytes agree but the reply is faulty: the place reported is the end of what was
            // received, with -1 for both values because there is no byte pair to show.
            if (!difference) difference = ImageDifference{received.size(), -1, -1};
            outcome.message = transfer_text::verifyProgramDiffers(
                int(k), difference->offset, difference->sent, difference->received);
            logged.finish(oplog::kResultMismatch, outcome.message);
            view.report(outcome.message);
            return;
        }
        view.setProgress(++position);
    }
    // Reached once the directory and all images have compared equal.
    outcome.verified = true;
    outcome.closesDialog = true;
    outcome.message = transfer_text::verifyClean();
    logged.finish(0, outcome.message);
    view.report(outcome.message);
    view.closeDialog();
}

}  // namespace glow
