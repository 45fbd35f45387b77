// What the transfer dialog shares with its workers: the request word through
// which the dialogs hand work to the workers, and the counters and texts of
// the transfers in progress.
#pragma once

#include <QString>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace glow {

// The request word's values.
enum TransferRequest : int32_t {
    kRequestIdle = -1,
    kRequestSendPrograms = 0,
    kRequestReadPrograms = 1,
    kRequestGroupSendCycle = 2,
    kRequestFirmwareUpload = 3,
    kRequestFontUpload = 5,
    kRequestBatchFontUpload = 6,
    // A site operation handed over with TransferWorkers::runOperation.
    kRequestOperation = 7,
};

class TransferState {
public:
    // Written by the user-interface thread, taken (set back to idle) by the
    // worker that serves it.
    std::atomic<int32_t> request{kRequestIdle};
    // -1 while a program upload has not succeeded, 0 once it has.
    std::atomic<int32_t> uploadResult{-1};
    // Group send: signs checked at the start, signs not yet finished in the
    // current cycle, cycles still allowed.
    std::atomic<int32_t> checkedCount{0};
    std::atomic<int32_t> outstandingCount{0};
    std::atomic<int32_t> remainingCycles{0};

    // A sign of the cycle is finished (sent or failed): one less outstanding,
    // and whoever waits for the end of the cycle is woken at the last one.
    void signFinished() {
        if (outstandingCount.fetch_sub(1) > 1) return;
        std::lock_guard lock(mutex_);
        cycleEnded_.notify_all();
    }
    // Until no sign is outstanding, or `limit` has passed; true when none is.
    bool waitForCycleEnd(std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex_);
        return cycleEnded_.wait_for(lock, limit, [&] { return outstandingCount <= 0; });
    }

    // The file of a firmware or single font upload.
    QString transferFilePath() const {
        std::lock_guard lock(mutex_);
        return transferFilePath_;
    }
    void setTransferFilePath(const QString& path) {
        std::lock_guard lock(mutex_);
        transferFilePath_ = path;
    }

    // The failure lines of a group-send cycle, appended by several workers.
    void appendFailure(const QString& line) {
        std::lock_guard lock(mutex_);
        failureText_ += line;
    }
    QString failureText() const {
        std::lock_guard lock(mutex_);
        return failureText_;
    }
    void clearFailureText() {
        std::lock_guard lock(mutex_);
        failureText_.clear();
    }

private:
    std::condition_variable cycleEnded_;
    mutable std::mutex mutex_;
    QString transferFilePath_;
    QString failureText_;
};

}  // namespace glow
