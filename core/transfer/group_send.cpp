/*
 * Sends the current device's programs to a set of checked signs, in cycles that repeat until every
 * sign succeeded or the cycles run out. The run begins with start(), which prepares all images
 * once; each cycle then goes through beginCycle(), one serve() per worker number, and endOfCycle()
 * once the outstanding count has reached zero. The check marks carry the progress from cycle to
 * cycle: a sign that got everything is unchecked, so a repeat goes only to those that failed. The
 * shared transfer state holds the counts and the failure text, and an empty text is what
 * endOfCycle() takes for success.
 */
#include "core/transfer/group_send.h"

#include <algorithm>

#include "core/codec/online_list.h"
#include "core/codec/packets.h"
#include "core/common/gbk.h"
#include "core/device/link.h"
#include "core/oplog/entry_summaries.h"
#include "core/oplog/logged_operation.h"
#include "core/programs/cpro.h"
#include "core/programs/sign_table.h"
#include "core/site/ccust.h"
#include "core/transfer/download.h"
#include "core/transfer/transfer_link.h"
#include "core/transfer/transfer_state.h"
#include "core/transfer/transfer_text.h"
#include "core/transfer/transfer_view.h"

namespace glow {

namespace group_text {
QString wrongSelection() {
    return QStringLiteral("请选择某一大屏或者某一节目进行群发");
}
QString nothingChecked() {
    return QStringLiteral("请选择你要群发的大屏");
}
QString allSent() {
    return QStringLiteral("全部下发成功");
}
QString cycleCaption() {
    return QStringLiteral("循环群发");
}
QString repeatCaption(int remaining) {
    return QStringLiteral("循环群发-剩余") + QString::number(remaining) + QStringLiteral("次重发");
}
// These lines end in a newline because they are appended to one failure text; the log entries trim
// it off again.
QString programLine(const QString& sign) {
    return sign + QStringLiteral(" 下发节目失败\n");
}
QString directoryLine(const QString& sign) {
    return sign + QStringLiteral(" 下发节目目录失败\n");
}
QString unservedLine(const QString& sign, const QString& reason) {
    return sign + QStringLiteral(" 下发节目失败（%1）\n").arg(reason);
}
}  // namespace group_text

GroupSend::GroupSend(DeskContext& context, TransferState& shared, ProgramDownload& download,
                     TransferView& view, const std::atomic<bool>& stop)
    : context_(context), shared_(shared), download_(download), view_(view), stop_(stop) {
    for (auto& c : checked_) c = false;
}

// Only signs behind a server in this list get a worker; servingWorker() gives kNobody for the
// rest.
void GroupSend::setRelayServers(const std::vector<int>& servers) {
    relayServers_ = servers;
}

// An index outside 0 to kDeviceCount - 1 is ignored.
void GroupSend::setChecked(int device, bool checked) {
    if (device >= 0 && device < kDeviceCount) checked_[size_t(device)] = checked;
}

int GroupSend::checkedCount() const {
    return int(
        std::count_if(checked_.begin(), checked_.end(), [](const auto& c) { return bool(c); }));
}

bool GroupSend::stopping() const {
    return stop_ || context_.state.exitFlag != 0;
}

// Clearing the mark takes the sign out of later cycles; the callback is optional.
void GroupSend::markSent(int device) {
    setChecked(device, false);
    if (unchecked_) unchecked_(device);
}

bool GroupSend::programMode() const {
    // The tree's selected node is a program: a program without an area.
    return context_.state.program >= 0 && context_.state.area < 0;
}

QString GroupSend::signName(int device) const {
    return fromGbk(fieldBytes(context_.site.devices[device].name));
}

// Gives each sign at most one worker, so two workers never send to the same sign: kTransferWorker
// for a sign not linked through a server, else its server's index. An unused device, an empty or
// unknown server name, or a server outside relayServers_ gives kNobody.
int GroupSend::servingWorker(int device) const {
    const DeviceRecord& d = context_.site.devices[device];
    if (!d.inUse()) return kNobody;
    if (d.linkMode != kThroughServer) return kTransferWorker;
    if (d.server[0] == '\0') return kNobody;
    const int s = context_.site.serverIndexByName(d.server);
    if (s < 0 || std::find(relayServers_.begin(), relayServers_.end(), s) == relayServers_.end())
        return kNobody;
    return s;
}

// Tells apart a server name that is empty or unknown and a server that exists but has no worker in
// this run.
QString GroupSend::unservedReason(int device) const {
    const DeviceRecord& d = context_.site.devices[device];
    const QString server = fromGbk(fieldBytes(d.server));
    if (d.server[0] == '\0' || context_.site.serverIndexByName(d.server) < 0)
        return transfer_text::noServer(server);
    return QStringLiteral("所属服务器“%1”在启动时没有IP地址，重新启动后才能群发").arg(server);
}

// False means that nothing may be sent: the reason has gone to `inform` and no cycle should begin.
// `cycles` counts all passes, the first one included.
bool GroupSend::start(int cycles, const std::function<void(const QString&)>& inform) {
    shared_.remainingCycles = cycles;
    const int count = checkedCount();
    if (count == 0) {
        inform(group_text::nothingChecked());
        return false;
    }
    if (!validMaxPacket(context_.site.maxPacket)) {
        inform(transfer_text::badMaxPacket(context_.site.maxPacket, kMinMaxPacket));
        return false;
    }
    // Text left from an earlier run would make endOfCycle() report a failure.
    shared_.clearFailureText();
    shared_.checkedCount = count;

    // The programs go out as the current device holds them now (as its
    // set.dat has them, should another program have changed it); the modal
    // dialogs keep them from changing while the cycles run.
    source_ = context_.state.device;
    context_.store.refresh(source_);
    if (const QString refusal = download_.packetRefusal(source_); !refusal.isEmpty()) {
        inform(refusal);
        return false;
    }
    const int programs = usedPrograms(context_.signs.record(source_));
    // Indexed by program number. In single-program mode the other entries stay empty, and sendTo()
    // passes over them by index.
    images_.assign(size_t(programs), {});
    const bool single = programMode();
    for (int k = 0; k < programs; ++k)
        if (!single || k == context_.state.program)
            images_[size_t(k)] = download_.prepareImage(source_, k);
    if (!single) directory_ = download_.prepareDirectory(source_);
    // A failed save is only reported; the run goes on with the images already prepared.
    if (programs > 0)
        if (const QString unsaved = download_.saveIfRewritten(source_); !unsaved.isEmpty())
            inform(transfer_text::storeNotUpdated(unsaved));
    // Must follow the image preparation, since the summary copies the images that are there now.
    if (context_.log) logSummary_ = groupSummary();

    // One step per program plus one for the directory, for each sign: 3 programs to 4 signs make
    // (3 + 1) * 4 = 16.
    view_.setProgressMaximum((programs + 1) * count);
    view_.setProgress(0);
    // Above zero before the first cycle begins, so that endOfCycle() can't take the run for
    // finished.
    shared_.outstandingCount = count;
    return true;
}

// Counts the checked signs anew, then finishes those that no worker serves, as serve() would never
// reach them. They stay checked and are refused again in the next cycle. The count has to be set
// before the loop, whose signFinished() calls work on it.
uint64_t GroupSend::beginCycle() {
    shared_.outstandingCount = checkedCount();
    for (int d = 0; d < kDeviceCount; ++d) {
        if (!checked(d) || servingWorker(d) != kNobody) continue;
        const QString line = group_text::unservedLine(signName(d), unservedReason(d));
        LoggedOperation(context_.log, context_.site, d, oplog::op::kGroupSend)
            .finish(oplog::kResultRefused, line.trimmed());
        shared_.appendFailure(line);
        shared_.signFinished();
    }
    return ++cycle_;
}

// A stop is looked for before each sign; within a sign, sendTo() checks again after each send.
void GroupSend::serve(int worker) {
    for (int d = 0; d < kDeviceCount && !stopping(); ++d)
        if (checked(d) && servingWorker(d) == worker) sendTo(d, worker);
}

// Sends one sign its programs in order, then the directory, and ends at the first failure. Each
// way out calls signFinished() except a stop, which leaves the cycle open and so without a result
// from endOfCycle().
void GroupSend::sendTo(int device, int worker) {
    LoggedOperation logged(context_.log, context_.site, device, oplog::op::kGroupSend);
    logged.setSummaryHead(logSummary_);
    logged.setSummary(QStringLiteral("第%1轮").arg(cycle_.load()));
    int32_t failedWith = 0;
    QString told;  // this sign's lines of the failure text
    int failures = 0;
    const bool single = programMode();
    const int current = context_.state.program;
    const QString name = signName(device);
    Route route;
    // Another program's transfer to this sign: it fails this cycle, never
    // mixes with it, and is tried again in the next.
    DataLock transfer;
    if (const QString busy = lockTransfer(context_, device, transfer); !busy.isEmpty()) {
        const QString line = group_text::unservedLine(name, busy);
        logged.finish(oplog::kResultRefused, line.trimmed());
        shared_.appendFailure(line);
        shared_.signFinished();
        return;
    }
    // The sign's slot (its server's, behind one) is this worker's for the
    // sign's programs and directory.
    const Route target = context_.routes.route(device, 1);
    // Held until the function returns, so the directory follows the programs with no other user of
    // the slot in between.
    DeviceRoutes::SlotHold hold;
    if (target.valid) hold = context_.routes.holdSlot(target.slot);
    for (size_t k = 0; k < images_.size(); ++k) {
        if (single && int(k) != current) {
            view_.stepProgress();
            continue;
        }
        const int32_t result = download_.sendProgram(device, images_[k], &route);
        // Tested before the result, so that a send cut short by the stop is not recorded as the
        // sign's failure.
        if (stopping()) return;
        if (result == 0) {
            view_.stepProgress();
            continue;
        }
        recover(worker, route, false);
        ++failures;
        failedWith = result;
        told += group_text::programLine(name);
        shared_.appendFailure(group_text::programLine(name));
        break;
    }
    // Stands in for the directory step, which a single program goes without, and keeps the sign at
    // programs + 1 steps.
    if (single) {
        view_.stepProgress();
    } else if (failures > 0) {
        // The directory step is left out; a direct sign still takes the link
        // drop that its failed directory step would have brought.
        if (worker == kTransferWorker) dropLink(context_.routes, route);
    } else {
        // Only a sign that holds every program of this cycle is told to play
        // them: a directory after a failed program would list programs the
        // controller lacks or holds from before.
        const int32_t result = download_.sendDirectory(device, directory_, &route);
        if (stopping()) return;
        if (result == 0) {
            view_.stepProgress();
            // What the controller now holds, as the pollers would read it.
            context_.signs.setDirectory(device, directory_);
        } else {
            recover(worker, route, true);
            if (failures++ == 0) failedWith = result;
            told += group_text::directoryLine(name);
            shared_.appendFailure(group_text::directoryLine(name));
        }
    }
    // The logged result is the code of the failed send, or 0 when everything went through.
    logged.finish(failedWith, told.trimmed());
    // Unchecked before it counts as finished, so that the end of the cycle
    // never finds a sign that got everything still checked.
    if (failures == 0) markSent(device);
    shared_.signFinished();
}

// Restores the link after a failed send. For the transfer worker it acts only on a failed
// directory; after a failed program sendTo() drops the link itself where a directory would have
// followed. A server's slot is closed and reopened, and if that fails the old route word stays.
void GroupSend::recover(int worker, const Route& route, bool directoryStep) {
    DeviceRoutes& routes = context_.routes;
    if (worker == kTransferWorker) {
        if (directoryStep) dropLink(routes, route);
        return;
    }
    // The server's slot anew and its route word with it; its online flag
    // is left to its poller.
    const ServerRecord& server = context_.site.servers[worker];
    routes.link().disconnect(SlotPlan::serverSlot(worker), server.transport);
    if (routes.openServer(worker) != 0) return;
    uint8_t reply[frame::kMaxPayload];
    int32_t length = 0;
    Route toServer = routes.serverRoute(worker);
    toServer.valid = true;
    // The route word is the first two bytes of the reply, low byte first (34 12 gives 0x1234), so
    // a shorter reply changes nothing.
    if (routes.read(toServer, cmd::kOnlineList, reply, sizeof reply, &length) == 0 && length >= 2)
        routes.setRouteWord(worker, readLe16(reply));
}

// `slots` and `sent` run in parallel, leaving out empty images: with only program 2 prepared they
// hold {2} and its one image. The record is captured as a snapshot now, because the text is built
// later, when the source may have changed.
std::function<QString()> GroupSend::groupSummary() const {
    std::vector<int> slots;
    auto sent = std::make_shared<log_summary::Images>();
    for (int k = 0; k < int(images_.size()); ++k) {
        if (images_[size_t(k)].empty()) continue;
        slots.push_back(k);
        sent->push_back(images_[size_t(k)]);
    }
    const QString source =
        QStringLiteral("源大屏 %1%2")
            .arg(signName(source_), programMode() ? QStringLiteral("，单节目") : QString());
    return log_summary::once([source, sent,
                              snapshot = log_summary::snapshot(context_.signs.record(source_),
                                                               slots, &context_.store, source_)] {
        return source + QLatin1Char('\n') + log_summary::programs(snapshot, sent.get());
    });
}

bool GroupSend::waitForCycleEnd(std::chrono::milliseconds limit) {
    return shared_.waitForCycleEnd(limit);
}

// Call it once per finished cycle, as each failed cycle takes one off remainingCycles. With 3
// cycles and a sign that keeps failing, the count goes to 2 and 1 (repeat), then 0 (failed): three
// passes in all.
GroupSend::Step GroupSend::endOfCycle() {
    Step step;
    if (shared_.outstandingCount > 0) return step;
    const QString failures = shared_.failureText();
    if (failures.isEmpty()) {
        step.kind = Step::kAllSent;
        step.text = group_text::allSent();
        return step;
    }
    step.remaining = --shared_.remainingCycles;
    if (step.remaining > 0) {
        step.kind = Step::kRepeat;
        step.text = group_text::repeatCaption(step.remaining);
        // Each cycle collects its own failures, so the final text names only the signs that failed
        // in the last one.
        shared_.clearFailureText();
        return step;
    }
    step.kind = Step::kFailed;
    step.text = failures;
    return step;
}

}  // namespace glow
