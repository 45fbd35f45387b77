/*
 * Replaces a sign's programs with those its controller sends back, in stages that depend on their
 * order: begin() loads the fonts, saves the slots and empties them, arm() ties the next request to
 * that state, run() fills the slots on the worker thread, and finish() either restores the saved
 * slots or stores the new ones. The shared uploadResult decides between the two: it is -1 from
 * begin() on and becomes 0 only when the last program is in. mutex_ makes each generation check
 * and the write that follows it one step, so a late worker cannot overwrite restored slots.
 */
#include "core/transfer/upload.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "core/codec/blocks.h"
#include "core/codec/packets.h"
#include "core/common/gbk.h"
#include "core/device/controller_fonts.h"
#include "core/oplog/entry_summaries.h"
#include "core/oplog/logged_operation.h"
#include "core/device/exchange_status.h"
#include "core/programs/cpro.h"
#include "core/programs/sign_table.h"
#include "core/site/ccust.h"
#include "core/transfer/program_image.h"
#include "core/transfer/transfer_link.h"
#include "core/transfer/transfer_state.h"
#include "core/transfer/transfer_text.h"
#include "core/transfer/transfer_view.h"

namespace glow {
namespace {

// The 64 program slots of a record as bytes.
std::span<uint8_t> slotBytes(SignRecord& record) {
    return {reinterpret_cast<uint8_t*>(record.programs), sizeof record.programs};
}

}  // namespace

// The first pass collects the distinct names, so too many names are reported ahead of too many
// sizes. The second counts distinct sizes per name, for Chinese entries only: sizes 12, 16 and 16
// under one name count as two.
QString fontListRefusal(const std::vector<FontListEntry>& entries) {
    std::vector<std::pair<std::string, std::vector<uint8_t>>> names;
    auto find = [&](const std::string& name) {
        return std::find_if(names.begin(), names.end(),
                            [&](const auto& n) { return n.first == name; });
    };
    for (const FontListEntry& entry : entries)
        if (find(entry.nameBytes()) == names.end()) names.push_back({entry.nameBytes(), {}});
    if (names.size() > size_t(ControllerFontTable::kMaxFamilies))
        return transfer_text::tooManyFonts(int(names.size()));
    for (const FontListEntry& entry : entries) {
        if (entry.kind != kFontChinese) continue;
        // The lookup cannot fail, since the first pass entered the name of every entry.
        auto& sizes = find(entry.nameBytes())->second;
        if (std::find(sizes.begin(), sizes.end(), entry.size) == sizes.end())
            sizes.push_back(entry.size);
        if (sizes.size() > size_t(ControllerFontTable::kMaxSizes))
            return transfer_text::tooManyFontSizes(
                fromGbk(QByteArray::fromStdString(entry.nameBytes())));
    }
    return {};
}

// armedGeneration_ starts at the largest 64-bit value and generation_ at 0, so a run() before any
// arm() finds no match and ends as cancelled.
ProgramUpload::ProgramUpload(DeskContext& context, TransferState& shared,
                             ControllerFontTable& fonts, const std::atomic<bool>& stop)
    : context_(context),
      shared_(shared),
      fonts_(fonts),
      stop_(stop),
      backup_(std::make_unique<ProgramRecord[]>(kMaxPrograms)) {}

ProgramUpload::~ProgramUpload() = default;

bool ProgramUpload::stopping() const {
    return stop_ || context_.state.exitFlag != 0;
}

// Call with mutex_ held. The uploadResult test also turns away a repeated request after a success,
// which would otherwise clear the slots just filled.
bool ProgramUpload::current(uint64_t generation) const {
    return generation == generation_ && shared_.uploadResult != 0;
}

bool ProgramUpload::begin(int device, const Inform& inform, StatusSink* status) {
    // Cleared before the read, so the table does not go on showing another controller's fonts
    // while this one is asked.
    fonts_.clear();
    // The read takes the link drop itself when it fails.
    FontListFetch fetch;
    {
        std::optional<ExchangeStatus> line;
        if (status) {
            line.emplace(*status);
            line->begin(ExchangeStatus::signName(context_.site, device),
                        transfer_text::fontListOperation());
        }
        fetch = fetchFontList(context_.routes, device);
        if (line) line->end(fetch.result);
    }
    // This exit comes before the generation, the backup and the slots are touched, so the sign
    // keeps its programs.
    if (!fetch.ok()) {
        fonts_.clear();
        inform(transfer_text::fontListFailed());
        LoggedOperation(context_.log, context_.site, device, oplog::op::kUpload)
            .finish(fetch.result, transfer_text::fontListFailed());
        return false;
    }
    // Fonts the editor cannot hold are left out; the programs can still be read.
    const QString refusal = fontListRefusal(fetch.list.entries);
    if (refusal.isEmpty())
        fonts_.merge(fetch.list.entries);
    else
        inform(refusal);

    // Backup and clearing share one lock with the new generation, so a worker of an earlier upload
    // cannot write between them. A successful begin() needs its finish() before the next one, or
    // the emptied slots would be copied over the backup.
    std::lock_guard lock(mutex_);
    ++generation_;  // whatever an earlier upload left armed is void now
    device_ = device;
    shared_.uploadResult = -1;
    auto slots = slotBytes(context_.signs.edit(device));
    std::memcpy(backup_.get(), slots.data(), slots.size());
    context_.signs.clearPrograms(device);  // pages given back, not written over
    backedUp_ = true;
    return true;
}

bool ProgramUpload::arm(const Inform&) {
    // The count on the PC may be stale (another program or a group send
    // wrote to the controller since): the worker reads the controller's
    // directory first and says "节目数目为0" when it lists nothing.
    std::lock_guard lock(mutex_);
    // If generation 3 is armed here and finish() or another begin() moves on to 4, the run started
    // for 3 stops at its next check.
    armedGeneration_ = generation_;
    return true;
}

ProgramUpload::Outcome ProgramUpload::run(TransferView& view) {
    Outcome outcome;
    // Read once: were it read again later, an arm() for a newer upload could make this run pass as
    // current.
    const uint64_t generation = armedGeneration_;
    int device = -1;
    {
        std::lock_guard lock(mutex_);
        if (!current(generation)) {
            outcome.cancelled = true;
            return outcome;
        }
        // Copied under the lock because begin() sets device_ on another thread; the rest of the
        // run uses the copy.
        device = device_;
        // A repeated "获取" starts from empty slots again.
        context_.signs.clearPrograms(device);
    }
    LoggedOperation logged(context_.log, context_.site, device, oplog::op::kUpload);
    std::vector<std::vector<uint8_t>> received;  // for the log's content hash
    const int32_t maxPacket = context_.site.maxPacket;
    if (!validMaxPacket(maxPacket)) {
        outcome.message = transfer_text::badMaxPacket(maxPacket, kMinMaxPacket);
        logged.finish(oplog::kResultRefused, outcome.message);
        view.report(outcome.message);
        return outcome;
    }
    // One transfer per controller: a second one is refused, never interleaved.
    DataLock transfer;
    if (const QString busy = lockTransfer(context_, device, transfer); !busy.isEmpty()) {
        outcome.message = busy;
        view.report(busy);
        return outcome;
    }
    DeviceRoutes& routes = context_.routes;
    const Route route = routes.route(device, 1);
    // The sign's slot is this upload's until the last program is in; let go
    // before any message.
    DeviceRoutes::SlotHold hold;
    if (route.valid) hold = routes.holdSlot(route.slot);
    auto tell = [&](const QString& text) {
        if (hold.owns_lock()) hold.unlock();
        view.report(text);
    };
    // For exchanges that did not succeed: the link is dropped before the message is shown. While
    // the program is stopping, only the result is kept, with no message and no link drop.
    auto failed = [&](int32_t result, const QString& text) {
        outcome.result = result;
        if (stopping()) return outcome;
        dropLink(routes, route);
        outcome.message = text;
        logged.finish(result, text);
        tell(text);
        return outcome;
    };
    // For answers that arrived but cannot be used: the link stays up and outcome.result stays 0,
    // so callers must look at the message and at received.
    auto refused = [&](const QString& text) {
        outcome.message = text;
        logged.finish(oplog::kResultRefused, text);
        tell(text);
        return outcome;
    };

    uint8_t reply[frame::kMaxPayload];
    int32_t length = 0;
    int32_t result = routes.read(route, cmd::kDirectory, reply, sizeof reply, &length);
    if (result != 0) return failed(result, transfer_text::directoryReadFailed());
    // A negative length turns into a huge size_t and is refused here as well; a reply shorter than
    // the directory goes on to decodeBlock().
    if (size_t(length) > sizeof(ProgramDirectory))
        return refused(transfer_text::directoryRefused(
            QStringLiteral("回复%1字节，超过%2字节").arg(length).arg(sizeof(ProgramDirectory))));
    const auto directory =
        decodeBlock<ProgramDirectory>(std::span<const uint8_t>(reply, size_t(std::max(length, 0))));
    // The count is checked first because it bounds the loop over programs[]. With 64 slots, a
    // count of 64 passes and 65 is refused, while the highest program number accepted is 63.
    if (directory.count > kMaxPrograms)
        return refused(transfer_text::directoryRefused(
            QStringLiteral("节目数%1超过%2").arg(directory.count).arg(kMaxPrograms)));
    for (int j = 0; j < directory.count; ++j)
        if (directory.programs[j] >= kMaxPrograms)
            return refused(transfer_text::directoryRefused(
                QStringLiteral("节目号%1超过%2").arg(directory.programs[j]).arg(kMaxPrograms - 1)));
    {
        // The dialog may have closed during the exchange, so the generation is checked again
        // before the directory is written.
        std::lock_guard lock(mutex_);
        if (!current(generation)) {
            outcome.cancelled = true;
            return outcome;
        }
        context_.signs.setDirectory(device, directory);
    }
    outcome.programs = directory.count;
    // Nothing to read: the sign keeps its programs (the dialog stays).
    if (directory.count == 0) return refused(transfer_text::noPrograms());
    view.setProgressMaximum(directory.count);
    view.setProgress(0);

    std::vector<uint8_t> image;
    for (int j = 0; j < directory.count; ++j) {
        const uint8_t number = directory.programs[j];
        // Read without mutex_, so finish() never has to wait for an exchange; that is why the
        // check comes after the read and not before it.
        ProgramRead read = readProgramImage(routes, route, number, uint16_t(maxPacket), image);
        {
            std::lock_guard lock(mutex_);
            if (!current(generation) || stopping()) {
                outcome.cancelled = true;
                return outcome;
            }
            if (read.ok()) {
                // Slot j: the tree lists the programs 0 .. n - 1 in the
                // directory's order, whatever numbers the controller uses.
                ProgramRecord& slot = context_.signs.edit(device).programs[j];
                auto bytes = recordBytes(slot);
                // Zeroed first, so that nothing from earlier contents remains where storeImage()
                // writes no bytes.
                std::fill(bytes.begin(), bytes.end(), 0);
                storeImage(image, slot);
            }
        }
        // Handled after the lock is released, so no message is shown while holding a mutex that
        // finish() needs.
        if (read.result != 0) return failed(read.result, transfer_text::readFailed());
        if (read.fault) return refused(transfer_text::programRefused(number, describe(read.fault)));
        outcome.programsRead = j + 1;
        if (logged.active()) received.push_back(image);
        view.setProgress(j + 1);
    }
    {
        std::lock_guard lock(mutex_);
        if (!current(generation)) {
            outcome.cancelled = true;
            return outcome;
        }
        // The turning point: finish() sees either 0 with every slot filled, or a pending upload
        // whose generation it voids.
        shared_.uploadResult = 0;
    }
    outcome.received = true;
    outcome.message = transfer_text::readDone();
    if (logged.active()) {
        std::vector<int> slots(received.size());
        for (size_t j = 0; j < slots.size(); ++j) slots[j] = int(j);
        // Dot-matrix texts are not read: the sign's files are not the controller's.
        logged.setSummaryHead(
            [snapshot = log_summary::snapshot(context_.signs.record(device), slots),
             images = std::make_shared<const log_summary::Images>(std::move(received))] {
                return log_summary::programs(snapshot, images.get());
            });
    }
    logged.finish(0, outcome.message);
    tell(outcome.message);
    // Closed last, because finish() follows the closing and must find uploadResult at 0.
    view.closeDialog();
    return outcome;
}

bool ProgramUpload::finish() {
    finishMessage_.clear();
    // Without a backup there is nothing to settle, so a second finish() changes nothing and
    // returns false.
    if (!backedUp_) return false;
    {
        std::lock_guard lock(mutex_);
        // Raised on success and failure alike; a worker still reading then fails its next check
        // instead of writing into the slots.
        ++generation_;
        backedUp_ = false;
        if (shared_.uploadResult != 0) {
            auto slots = slotBytes(context_.signs.edit(device_));
            std::memcpy(slots.data(), backup_.get(), slots.size());
            return false;
        }
    }
    // The received programs go onto set.dat as it is now (another program
    // may have written it during the upload); the record keeps them only
    // once the file has them.
    const ProgramDirectory directory = context_.signs.directory(device_);
    const int count = std::min<int>(directory.count, kMaxPrograms);
    // A separate copy is needed because the edit below clears the sign's slots before filling
    // them. With 3 programs it holds 3 records, and the copy back fills slots 0 to 2.
    std::vector<uint8_t> received(size_t(count) * sizeof(ProgramRecord));
    std::memcpy(received.data(), context_.signs.record(device_).programs, received.size());
    const int device = device_;
    const StoreResult stored = context_.store.replacePrograms(
        device,
        [&](SignRecord& record) {
            context_.signs.clearPrograms(device);
            std::memcpy(record.programs, received.data(), received.size());
            record.programCount = uint8_t(count);
            context_.signs.setDirectory(device, directory);
            return StoreResult::done();
        },
        [&] { return context_.store.rebuildPreviews(device); });
    finishMessage_ = stored.message;
    return stored.ok();
}

}  // namespace glow
