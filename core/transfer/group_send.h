// Group send: the current device's programs (or, in program mode, its current
// program) sent to every checked sign, in cycles. The transfer worker serves
// the checked signs with a direct link, the relay group worker of each relay
// server the checked signs behind that server, all in parallel; a sign that
// received everything is unchecked, the others are tried again in the next
// cycle, up to the number of cycles chosen.
//
// The check states of the signs live here (the dialog's tree mirrors them),
// so that the workers read and clear them without touching a widget.
#pragma once

#include <QString>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "core/codec/blocks.h"
#include "core/common/desk_context.h"
#include "core/device/route.h"

namespace glow {

class ProgramDownload;
class TransferState;
class TransferView;

namespace group_text {
QString wrongSelection();                  // "请选择某一大屏或者某一节目进行群发"
QString nothingChecked();                  // "请选择你要群发的大屏"
QString allSent();                         // "全部下发成功"
QString cycleCaption();                    // "循环群发"
QString repeatCaption(int remaining);      // "循环群发-剩余N次重发"
QString programLine(const QString& sign);  // sign + " 下发节目失败\n"
QString directoryLine(const QString& sign);  // sign + " 下发节目目录失败\n"
QString unservedLine(const QString& sign, const QString& reason);
}  // namespace group_text

class GroupSend {
public:
    // Who serves a sign: the transfer worker (direct link), the relay group
    // worker of a server, or nobody.
    static constexpr int kTransferWorker = -1;
    static constexpr int kNobody = -2;

    GroupSend(DeskContext& context, TransferState& shared, ProgramDownload& download,
              TransferView& view, const std::atomic<bool>& stop);

    // The servers that have a relay group worker (fixed at start-up).
    void setRelayServers(const std::vector<int>& servers);

    // Check states of the sign nodes, by device index.
    void setChecked(int device, bool checked);
    bool checked(int device) const { return checked_[size_t(device)]; }
    int checkedCount() const;
    // Called, from a worker's thread, for each sign unchecked after it received everything.
    void setUncheckedHandler(std::function<void(int device)> handler) {
        unchecked_ = std::move(handler);
    }
    // Device d got everything: unchecked, and the handler told.
    void markSent(int device);

    // The cycle menu item with tag `cycles`, on the user-interface thread:
    // "请选择你要群发的大屏" and false when no sign is checked (also a maximum
    // packet the packet rule cannot use, with its message); otherwise the
    // counters, the progress and the programs are set up and true returned;
    // the caller then starts the first cycle.
    bool start(int cycles, const std::function<void(const QString&)>& inform);
    // A cycle over the signs still checked: the outstanding count is the
    // number of checked signs; those that no worker serves are counted as
    // failed at once. Returns the cycle number to hand to the workers.
    uint64_t beginCycle();
    uint64_t cycle() const { return cycle_; }

    // The worker's part of a cycle: `worker` is kTransferWorker or a server
    // index. Runs over its checked signs in device order.
    void serve(int worker);
    // Who serves device d.
    int servingWorker(int device) const;

    // The end-of-cycle step of the dialog's timer.
    struct Step {
        enum Kind { kRunning, kAllSent, kRepeat, kFailed } kind = kRunning;
        int remaining = 0;  // cycles left (kRepeat)
        QString text;       // message (kAllSent, kFailed) or caption (kRepeat)
    };
    Step endOfCycle();
    // For callers without the dialog's timer (glowctl, benchmarks): waits
    // until the current cycle has no sign outstanding or `limit` passes.
    bool waitForCycleEnd(std::chrono::milliseconds limit);

private:
    bool stopping() const;
    bool programMode() const;
    // One sign: programs (or the current one), then the directory, which a
    // sign whose program failed in this cycle does not get.
    void sendTo(int device, int worker);
    // After a failed step: the relay worker reconnects its server and learns
    // its route word again; the transfer worker drops a direct sign's link
    // after a failed directory.
    void recover(int worker, const Route& route, bool directoryStep);
    QString signName(int device) const;
    QString unservedReason(int device) const;
    // What the log says the cycles send: the source and its programs, made
    // once on the log's thread for every entry of the group send.
    std::function<QString()> groupSummary() const;

    DeskContext& context_;
    TransferState& shared_;
    ProgramDownload& download_;
    TransferView& view_;
    const std::atomic<bool>& stop_;
    std::vector<int> relayServers_;
    std::array<std::atomic<bool>, 256> checked_;
    std::function<void(int)> unchecked_;

    // What the cycles send, fixed at start: the source sign's images and directory.
    int source_ = -1;
    std::vector<std::vector<uint8_t>> images_;
    ProgramDirectory directory_;
    std::atomic<uint64_t> cycle_{0};
    std::function<QString()> logSummary_;
};

}  // namespace glow
