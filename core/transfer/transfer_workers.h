// The transfer dialog's background threads: the transfer worker, which serves
// every request of the request word, and one relay group worker per relay
// server that had an IP address at start-up, which serves group send to the
// signs behind its server. Each polls every 10 ms (a post wakes it at once)
// and ends when the main window's exit flag is set. A group-send cycle
// reaches every worker through its own start signal (the cycle number)
// rather than through start delays.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "core/common/desk_context.h"
#include "core/transfer/download.h"
#include "core/transfer/firmware_fonts.h"
#include "core/transfer/group_send.h"
#include "core/transfer/transfer_state.h"
#include "core/transfer/upload.h"

namespace glow {

class ControllerFontTable;
class TransferView;

class TransferWorkers {
public:
    TransferWorkers(DeskContext& context, TransferView& view, ControllerFontTable& fonts);
    ~TransferWorkers();  // stop()

    // Starts the transfer worker and the relay group workers; the relay
    // workers begin polling 50 ms apart, without holding up the caller.
    void start();
    // Ends every worker and waits for it (a transfer under way stops after
    // its current exchange).
    void stop();
    // Lets the workers end without waiting for them (the program is
    // closing): a transfer under way stops after its current exchange.
    void requestStop();
    bool stopping() const { return stop_; }
    const std::atomic<bool>& stopFlag() const { return stop_; }

    TransferState& state() { return state_; }
    // Request word := request, and the workers look at once.
    void post(TransferRequest request);

    // Runs `operation` on the transfer worker, as a posted request is run;
    // it stops once stopFlag() is set. A second one posted before the
    // worker took the first replaces it, as a request word would.
    void runOperation(std::function<void()> operation);

    // Whether the next downloads read back and compare what they sent.
    void setVerifyDownload(bool verify) { verify_ = verify; }

    ProgramDownload& download() { return download_; }
    ProgramUpload& upload() { return upload_; }
    GroupSend& groupSend() { return groupSend_; }
    FirmwareFonts& firmwareFonts() { return firmware_; }

    // A group-send cycle over the signs still checked: every worker starts
    // its part at once; the request word is idle again while they run.
    void startGroupCycle();
    // Called from the transfer worker once an uploaded firmware's checksum
    // matched ("启用新内核文件" may be pressed then).
    void setFirmwareVerifiedHandler(std::function<void()> handler);
    // Calls that handler (an operation run on the worker verified a firmware).
    void firmwareVerified();
    // The servers that got a relay group worker at start-up.
    const std::vector<int>& relayServers() const { return relayServers_; }

    // Outcomes of the last requests served, for tests and tools.
    ProgramDownload::Outcome lastDownload() const;
    ProgramUpload::Outcome lastUpload() const;
    FirmwareFonts::Outcome lastFirmwareFonts() const;

private:
    void transferWorker();
    void relayGroupWorker(int server, int startDelayMs);
    // Sleeps up to `ms` or until something is posted after `seen` (which is
    // advanced); false once the workers must end.
    bool pause(int ms, uint64_t& seen);
    bool exiting() const { return stop_ || context_.state.exitFlag != 0; }

    DeskContext& context_;
    TransferView& view_;
    TransferState state_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> verify_{false};
    ProgramDownload download_;
    ProgramUpload upload_;
    GroupSend groupSend_;
    FirmwareFonts firmware_;
    std::function<void()> operation_;  // under wakeMutex_
    std::mutex verifiedMutex_;
    std::function<void()> verified_;

    std::mutex wakeMutex_;
    std::condition_variable wake_;
    uint64_t posts_ = 0;  // under wakeMutex_
    std::thread transferThread_;
    std::vector<std::thread> relayThreads_;
    std::vector<int> relayServers_;

    mutable std::mutex outcomeMutex_;
    ProgramDownload::Outcome lastDownload_;
    ProgramUpload::Outcome lastUpload_;
    FirmwareFonts::Outcome lastFirmwareFonts_;
};

}  // namespace glow
