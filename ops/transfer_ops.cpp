// Program transfers with the transfer dialog's logic: refresh, send
// (optionally read back), fetch and group send. The transfers record their
// own log entries; only the refresh, which writes set.dat from what the
// controller reported, is recorded here.
#include <algorithm>
#include <chrono>
#include <mutex>

#include "core/oplog/logged_operation.h"
#include "ops/internal.h"
#include "ops/link_session.h"
#include "ops/operations.h"
#include "ops/site.h"
#include "core/programs/cpro.h"
#include "core/programs/sign_table.h"
#include "core/site/ccust.h"
#include "core/transfer/download.h"
#include "core/transfer/group_send.h"
#include "core/transfer/transfer_link.h"
#include "core/transfer/transfer_state.h"
#include "core/transfer/transfer_text.h"
#include "core/transfer/transfer_view.h"
#include "core/transfer/transfer_workers.h"
#include "core/transfer/upload.h"

namespace glow::ops {

// The transfer dialog as a progress sink sees it: the bar, and the message
// boxes as lines. Workers of a group send call it from several threads.
class ProgressView : public TransferView {
public:
    // A null progress is allowed: the calls then do nothing but keep the position.
    explicit ProgressView(Progress* progress) : progress_(progress) {}
    void setProgressMaximum(int maximum) override {
        // Held during the call into the sink, so calls from several workers arrive one after
        // another. A sink that called back into this view would deadlock.
        std::lock_guard lock(mutex_);
        if (progress_) progress_->setMaximum(maximum);
    }
    void setProgress(int position) override {
        std::lock_guard lock(mutex_);
        position_ = position;
        if (progress_) progress_->setPosition(position_);
    }
    void stepProgress() override {
        std::lock_guard lock(mutex_);
        // The sink takes absolute positions, so steps are counted here: setProgress(10) followed
        // by two steps reports 11 and then 12. The lock keeps two workers from reporting the same
        // count.
        ++position_;
        if (progress_) progress_->setPosition(position_);
    }
    void report(const QString& text) override {
        std::lock_guard lock(mutex_);
        if (progress_) progress_->addLine(text);
    }
    void closeDialog() override {
        std::lock_guard lock(mutex_);
        if (progress_) progress_->closing();
    }

private:
    Progress* progress_;
    std::mutex mutex_;
    int position_ = 0;
};

namespace {

// How a transfer that did not go through ended: a busy controller, a stop,
// a refusal before anything was sent, or a failed exchange.
[[noreturn]] void transferFailed(const LinkSession& session, const QString& message,
                                 int32_t result) {
    // Tested first and by its text, so a busy controller is told as Busy whatever the result
    // number or the stop flag says.
    if (transfer_text::isTransferBusy(message)) fail(Status::Busy, message);
    // Stopped, also when the exchange under way failed because the stop
    // closed the links.
    if (result == kTransferStopped || (result != 0 && session.stop().load()))
        fail(Status::Stopped,
             message.isEmpty() ? QStringLiteral("传输已停止") : session.withResult(message, result),
             result);
    if (result == 0) fail(Status::Refused, message);
    fail(Status::Failed, session.withResult(message, result), result);
}

}  // namespace

// Takes no stop flag, hence the null given to the session. The summary is read back from the sign
// table after the blocks have been fetched, not from the exchange itself.
Result<RefreshSummary> Operations::refresh(const Caller& caller, const SignId& sign) {
    return runOperation<Result<RefreshSummary>>(
        site_, caller, specNamed("refresh"), [&](Call& call, auto& result) {
            const int device = call.loadedSign(sign);
            LinkSession session(call, nullptr);
            session.makeCurrent(device);
            session.open(device);
            // Into the record as the pollers read them, then kept in set.dat:
            // the size and the directory stay known after this run.
            session.fetchBlocks(device);
            SignTable& table = call.site.signs();
            RefreshSummary& value = result.value;
            value.device = session.deviceName(device);
            value.screenWidth = table.displayParameters(device).width;
            value.screenHeight = table.displayParameters(device).height;
            value.programs = table.directory(device).count;
            // Written before the log entry: fail() does not return, so a set.dat that could not be
            // written leaves no entry saying the change was made.
            const StoreResult written = call.site.store().writeSetDat(device);
            if (!written)
                fail(Status::Failed,
                     QString("read, but Program/%1/set.dat could not be written").arg(device));
            LoggedOperation::recordChange(
                call.log(), call.site.registry(), device, oplog::op::kPrograms,
                QStringLiteral("从控制卡读取屏幕尺寸和节目目录: 屏宽:%1 屏高:%2 节目数:%3")
                    .arg(value.screenWidth)
                    .arg(value.screenHeight)
                    .arg(value.programs));
        });
}

// Tests whether a transfer could begin by taking the transfer lock for the sign and sending
// nothing. An empty text from lockTransfer() means the lock was obtained; any other text is the
// reason, split into Busy and Failed.
Result<Nothing> Operations::transferFree(const Caller& caller, const SignId& sign) {
    return runOperation<Result<Nothing>>(site_, caller, specNamed("signs"), [&](Call& call, auto&) {
        const int d = call.device(sign);
        LinkSession session(call, nullptr);
        session.makeCurrent(d);
        // Declared after the session and so destroyed before it.
        DataLock lock;
        if (const QString busy = lockTransfer(session.desk(), d, lock); !busy.isEmpty())
            fail(transfer_text::isTransferBusy(busy) ? Status::Busy : Status::Failed, busy);
    });
}

Result<SendSummary> Operations::send(const Caller& caller, const SignId& sign, bool verify,
                                     const Work& work) {
    return runOperation<Result<SendSummary>>(
        site_, caller, specNamed("send"), [&](Call& call, auto& result) {
            const int device = call.loadedSign(sign);
            LinkSession session(call, work.stop);
            session.makeCurrent(device);
            session.open(device);
            ProgressView view(work.progress);
            ProgramDownload download(session.desk(), session.stop());
            const ProgramDownload::Outcome outcome = download.run(view, verify);
            // The summary is filled before the verdicts below, since each of them leaves the
            // function through fail().
            SendSummary& value = result.value;
            value.device = session.deviceName(device);
            value.programs = outcome.programs;
            value.programsSent = outcome.programsSent;
            value.frames = qint64(outcome.frames);
            value.bytes = qint64(outcome.bytes);
            value.sent = outcome.sent;
            // Set only when a read back was asked for, so "not checked" can be told from "checked
            // and different".
            if (verify) value.verified = outcome.verified;
            value.result = outcome.result;
            value.message = outcome.message;
            value.storeMessage = outcome.storeMessage;
            if (!outcome.sent) transferFailed(session, outcome.message, outcome.result);
            // The programs went out but the read back did not confirm them. A result of 0 is
            // passed on as no number at all, so the outcome does not show a 0 as if it were an
            // error code.
            if (verify && !outcome.verified)
                fail(Status::Failed, session.withResult(outcome.message, outcome.result),
                     outcome.result != 0 ? std::optional<int32_t>(outcome.result) : std::nullopt);
            // The send itself went through by now; trouble with the store still makes the
            // operation Failed, with its own text as the reason.
            if (!outcome.storeMessage.isEmpty()) fail(Status::Failed, outcome.storeMessage);
            result.message = outcome.message;
        });
}

Result<FetchSummary> Operations::fetch(const Caller& caller, const SignId& sign, const Work& work) {
    return runOperation<Result<FetchSummary>>(
        site_, caller, specNamed("fetch"), [&](Call& call, auto& result) {
            const int device = call.loadedSign(sign);
            LinkSession session(call, work.stop);
            session.makeCurrent(device);
            session.open(device);
            session.fetchBlocks(device);
            FetchSummary& value = result.value;
            value.device = session.deviceName(device);
            TransferState shared;
            ProgramUpload upload(session.desk(), shared, session.fonts(), session.stop());
            QStringList told;
            // Collects what the upload would say in message boxes; the lines are joined into the
            // one failure message.
            auto inform = [&](const QString& t) { told << t; };
            // A failed begin() leaves at once, whereas from arm() onwards each way out goes
            // through finish() first.
            if (!upload.begin(device, inform)) failed(told.join('\n'));
            if (!upload.arm(inform)) {
                upload.finish();  // the programs as they were
                fail(
                    transfer_text::isTransferBusy(told.join('\n')) ? Status::Busy : Status::Refused,
                    told.join('\n'));
            }
            ProgressView view(work.progress);
            const ProgramUpload::Outcome outcome = upload.run(view);
            // The store takes the received programs, or gets its own back.
            const bool taken = upload.finish();
            value.programs = outcome.programs;
            value.programsRead = outcome.programsRead;
            value.message = outcome.message;
            if (outcome.result != 0) value.result = outcome.result;
            // Looked at before taken: when finish() has something to say, that text is the reason,
            // not the message of the transfer.
            if (!upload.finishMessage().isEmpty()) {
                // Read, but not stored (or stored without every preview).
                value.storeMessage = upload.finishMessage();
                fail(Status::Failed, upload.finishMessage());
            }
            if (!taken) transferFailed(session, outcome.message, outcome.result);
            result.message = outcome.message;
        });
}

Result<GroupSummary> Operations::groupSend(const Caller& caller, const SignId& source,
                                           const std::vector<SignId>& targets, int cycles,
                                           std::optional<int> program, const Work& work) {
    return runOperation<Result<GroupSummary>>(
        site_, caller, specNamed("group-send"), [&](Call& call, auto& result) {
            // Checked before a sign is loaded or a link opened: 1 and 12 pass, 0 and 13 are
            // Invalid.
            if (cycles < 1 || cycles > 12)
                fail(Status::Invalid, QString("%1 cycles: between 1 and 12").arg(cycles));
            const int from = call.loadedSign(source);
            LinkSession session(call, work.stop);
            session.makeCurrent(from);
            if (program) {
                // Program mode: only that program, no directory.
                if (*program < 0 || *program >= usedPrograms(call.site.signs().record(from)))
                    fail(Status::Invalid, QString("sign \"%1\" has no program %2")
                                              .arg(session.deviceName(from))
                                              .arg(*program));
                session.state().program = *program;
            }
            std::vector<int> to;
            for (const SignId& target : targets) {
                const int d = call.device(target);
                // Compared by device number after resolving, so two ids for one sign send to it
                // once. Devices 4, 7, 4 become 4, 7, in the order first named.
                if (std::find(to.begin(), to.end(), d) == to.end()) to.push_back(d);
            }
            if (to.empty()) fail(Status::Invalid, "no sign to send to");
            // Links as the pollers would have them; one that cannot be opened
            // fails in the cycles like any unreachable sign.
            for (int d : to) session.tryOpen(d);

            ProgressView view(work.progress);
            TransferWorkers workers(session.desk(), view, session.fonts());
            workers.start();
            GroupSend& group = workers.groupSend();
            // Set before the marks below and before the first cycle, so that no sign is unchecked
            // without the progress hearing of it.
            group.setUncheckedHandler([&work](int device) {
                if (work.progress) work.progress->signSent(device);
            });
            // A mark means "still to be sent to"; the signs whose mark is gone at the end are the
            // ones reported as sent.
            for (int d : to) group.setChecked(d, true);
            QStringList told;
            if (!group.start(cycles, [&](const QString& t) { told << t; }))
                fail(Status::Refused, told.join('\n'));
            // Said on the way although the cycles go on (the source's set.dat
            // could not take what was prepared for sending).
            if (work.progress)
                for (const QString& line : told) work.progress->addLine(line);
            GroupSummary& value = result.value;
            value.device = session.deviceName(from);
            workers.startGroupCycle();
            GroupSend::Step step;
            for (;;) {
                // Waits in slices of 100 ms at most, so the stop flag is looked at regularly even
                // during a long cycle.
                group.waitForCycleEnd(std::chrono::milliseconds(100));
                if (work.stop && *work.stop) {
                    workers.stop();
                    // Gives the step a definite kind and text for the lines after the loop; the
                    // status itself comes from the stop flag there.
                    step.kind = GroupSend::Step::kFailed;
                    step.text = transfer_text::cancelButton();
                    break;
                }
                step = group.endOfCycle();
                if (step.kind == GroupSend::Step::kRunning) continue;
                // Anything but a repeat ends the loop: all sent, or failed. A repeat records its
                // text, shows it as the caption and starts the next cycle.
                if (step.kind != GroupSend::Step::kRepeat) break;
                value.repeats << step.text;
                if (work.progress) work.progress->setCaption(step.text);
                workers.startGroupCycle();
            }
            // Ends the workers on each way out of the loop before the marks are read. After a stop
            // this is the second call, so stop() has to bear being repeated.
            workers.stop();
            for (int d : to)
                (group.checked(d) ? value.failed : value.sent) << session.deviceName(d);
            // The first cycle has no repeat text, so two repeats make three cycles.
            value.cycles = int(value.repeats.size()) + 1;
            value.message = step.text;
            // Asked before the kind of the step, because a stopped run carries kFailed and would
            // otherwise end as Failed. The summary above is filled by then, with the signs split
            // into sent and failed.
            if (work.stop && *work.stop) fail(Status::Stopped, step.text, kTransferStopped);
            if (step.kind != GroupSend::Step::kAllSent) {
                QString lines = step.text;
                // Takes off a single closing line break: "a\nb\n" becomes "a\nb", and the breaks
                // between signs' lines stay.
                if (lines.endsWith('\n')) lines.chop(1);
                fail(Status::Failed, lines);
            }
            result.message = step.text;
        });
}

}  // namespace glow::ops
