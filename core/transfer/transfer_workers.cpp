/*
 * One transfer thread takes requests from a shared word and hands them to the download, upload,
 * group-send and firmware helpers, while the relay threads take part in group-send cycles only.
 * Callers change the word under wakeMutex_ and raise posts_; both loops sleep in pause(), which
 * compares that counter with the value they last saw. Outcomes are copied under outcomeMutex_, so
 * other threads can read them while the next transfer runs. Ending takes two steps: raise the flag
 * and wake everyone, then join.
 */
#include "core/transfer/transfer_workers.h"

#include "core/site/ccust.h"

namespace glow {

TransferWorkers::TransferWorkers(DeskContext& context, TransferView& view,
                                 ControllerFontTable& fonts)
    : context_(context),
      view_(view),
      download_(context, stop_),
      upload_(context, state_, fonts, stop_),
      groupSend_(context, state_, download_, view, stop_),
      firmware_(context, state_, stop_) {}

TransferWorkers::~TransferWorkers() {
    stop();
}

void TransferWorkers::start() {
    if (transferThread_.joinable()) return;
    transferThread_ = std::thread([this] { transferWorker(); });
    int delay = 0;
    for (int s = 0; s < kServerCount; ++s) {
        // Servers without an address get no thread and add no delay: with only servers 0 and 2
        // set, their workers wait 50 and 100 ms.
        if (context_.site.servers[s].ip[0] == '\0') continue;
        delay += 50;
        relayServers_.push_back(s);
        relayThreads_.emplace_back([this, s, delay] { relayGroupWorker(s, delay); });
    }
    groupSend_.setRelayServers(relayServers_);
}

void TransferWorkers::startGroupCycle() {
    // The cycle must begin before the post, or woken workers could look while the old cycle number
    // still stands.
    groupSend_.beginCycle();
    post(kRequestGroupSendCycle);
}

void TransferWorkers::setFirmwareVerifiedHandler(std::function<void()> handler) {
    std::lock_guard lock(verifiedMutex_);
    verified_ = std::move(handler);
}

void TransferWorkers::firmwareVerified() {
    // The handler runs with verifiedMutex_ held, so it must not set a new handler itself; that
    // would deadlock.
    std::lock_guard lock(verifiedMutex_);
    if (verified_) verified_();
}

void TransferWorkers::stop() {
    requestStop();
    if (transferThread_.joinable()) transferThread_.join();
    for (auto& thread : relayThreads_)
        if (thread.joinable()) thread.join();
    relayThreads_.clear();
}

void TransferWorkers::requestStop() {
    {
        // stop_ is atomic, yet it is set under the lock: otherwise a worker between its check and
        // its sleep would miss the notification.
        std::lock_guard lock(wakeMutex_);
        stop_ = true;
    }
    wake_.notify_all();
}

void TransferWorkers::runOperation(std::function<void()> operation) {
    {
        std::lock_guard lock(wakeMutex_);
        operation_ = std::move(operation);
    }
    post(kRequestOperation);
}

void TransferWorkers::post(TransferRequest request) {
    {
        std::lock_guard lock(wakeMutex_);
        state_.request = request;
        ++posts_;
    }
    wake_.notify_all();
}

bool TransferWorkers::pause(int ms, uint64_t& seen) {
    std::unique_lock lock(wakeMutex_);
    // The predicate is tested before sleeping, so a post made while the worker was busy returns at
    // once. With seen at 3 and posts_ at 5, one wake covers both posts.
    wake_.wait_for(lock, std::chrono::milliseconds(ms),
                   [&] { return exiting() || posts_ != seen; });
    seen = posts_;
    return !exiting();
}

ProgramDownload::Outcome TransferWorkers::lastDownload() const {
    std::lock_guard lock(outcomeMutex_);
    return lastDownload_;
}

ProgramUpload::Outcome TransferWorkers::lastUpload() const {
    std::lock_guard lock(outcomeMutex_);
    return lastUpload_;
}

FirmwareFonts::Outcome TransferWorkers::lastFirmwareFonts() const {
    std::lock_guard lock(outcomeMutex_);
    return lastFirmwareFonts_;
}

void TransferWorkers::transferWorker() {
    uint64_t seen = 0;
    while (pause(10, seen)) {
        const int32_t request = state_.request;
        switch (request) {
            case kRequestSendPrograms: {
                // Idle goes in before the work, so a request posted during a long transfer stays
                // in the word and is served on the next pass.
                state_.request = kRequestIdle;
                auto outcome = download_.run(view_, verify_);
                std::lock_guard lock(outcomeMutex_);
                lastDownload_ = outcome;
                break;
            }
            case kRequestReadPrograms: {
                state_.request = kRequestIdle;
                auto outcome = upload_.run(view_);
                std::lock_guard lock(outcomeMutex_);
                lastUpload_ = outcome;
                break;
            }
            case kRequestGroupSendCycle:
                // The relay group workers have their own start signal.
                state_.request = kRequestIdle;
                groupSend_.serve(GroupSend::kTransferWorker);
                break;
            case kRequestFirmwareUpload: {
                state_.request = kRequestIdle;
                auto outcome = firmware_.uploadFirmware(view_, [this] { firmwareVerified(); });
                std::lock_guard lock(outcomeMutex_);
                lastFirmwareFonts_ = outcome;
                break;
            }
            case kRequestFontUpload:
            case kRequestBatchFontUpload: {
                state_.request = kRequestIdle;
                auto outcome = firmware_.uploadFonts(view_, request == kRequestBatchFontUpload);
                std::lock_guard lock(outcomeMutex_);
                lastFirmwareFonts_ = outcome;
                break;
            }
            case kRequestOperation: {
                std::function<void()> operation;
                {
                    std::lock_guard lock(wakeMutex_);
                    state_.request = kRequestIdle;
                    operation = std::move(operation_);
                    operation_ = nullptr;
                }
                // Two quick runOperation() calls can leave the second post with nothing to run,
                // when the first post already took the newer operation. The call is made unlocked,
                // so an operation may post requests itself.
                if (operation) operation();
                break;
            }
            case kRequestIdle:
                break;
            default:
                // Requests of no worker are left for the one that serves them.
                break;
        }
    }
}

void TransferWorkers::relayGroupWorker(int server, int startDelayMs) {
    uint64_t seen = 0, cycle = 0;
    if (!pause(startDelayMs, seen)) return;
    while (pause(10, seen)) {
        const uint64_t now = groupSend_.cycle();
        if (now == cycle) continue;
        // Noted before serving, so a cycle begun meanwhile still differs on the next pass; several
        // begun meanwhile are served as one.
        cycle = now;
        groupSend_.serve(server);
    }
}

}  // namespace glow
