// The transfer dialog's background threads: the transfer worker, which serves
// every request of the request word, and one relay group worker per relay
// server that had an IP address at start-up, which serves group send to the
// signs behind its server. Each polls the request word every 10 ms (a post
// wakes it at once) and ends when the main window's exit flag is set.
#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "common/desk_context.h"
#include "transfer/download.h"
#include "transfer/transfer_state.h"
#include "transfer/upload.h"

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
    bool stopping() const { return stop_; }
    const std::atomic<bool>& stopFlag() const { return stop_; }

    TransferState& state() { return state_; }
    // Request word := request, and the workers look at once.
    void post(TransferRequest request);

    // Whether the next downloads read back and compare what they sent.
    void setVerifyDownload(bool verify) { verify_ = verify; }

    ProgramDownload& download() { return download_; }
    ProgramUpload& upload() { return upload_; }
    // The servers that got a relay group worker at start-up.
    const std::vector<int>& relayServers() const { return relayServers_; }

    // Outcomes of the last requests served, for tests and tools.
    ProgramDownload::Outcome lastDownload() const;
    ProgramUpload::Outcome lastUpload() const;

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

    std::mutex wakeMutex_;
    std::condition_variable wake_;
    uint64_t posts_ = 0;  // under wakeMutex_
    std::thread transferThread_;
    std::vector<std::thread> relayThreads_;
    std::vector<int> relayServers_;

    mutable std::mutex outcomeMutex_;
    ProgramDownload::Outcome lastDownload_;
    ProgramUpload::Outcome lastUpload_;
};

}  // namespace glow
