// Fault injection and the knobs of how a simulated peer misbehaves. A FaultSet
// is shared by the peer's endpoint threads and whoever drives the simulator
// (tests, the command line), so every access goes through its lock.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

namespace glow::sim {

using Bytes = std::vector<uint8_t>;

struct Faults {
    int replyDelayMs = 0;          // wait this long before every reply
    int dropEveryNth = 0;          // n > 0: the n-th, 2n-th, ... reply is never sent
    bool wrongCrc = false;         // replies carry a broken CRC
    bool wrongCode = false;        // replies carry another command code (CRC still right)
    uint8_t fixedStatus = 0;       // non-zero: every request is refused with this status
    int fixedStatusCount = 0;      // n > 0: only the next n requests are refused, then none
    int splitPieces = 0;           // > 1: a TCP reply goes out in this many send() calls
    int splitPauseMs = 2;          // pause between those pieces
    int closeAfterFrames = 0;      // n > 0: a TCP connection is closed after its n-th request
    uint8_t badRequestStatus = 0;  // answer to a malformed or misaddressed request; 0 = silence
    int refuseProgram = -1;        // 0..255: program data of that program number is refused
    bool wrongFirmwareCrc = false; // the firmware checksum read answers another value
    bool wrongPacket = false;      // a program read of packet 1 or later is answered with packet 0
    int wrongPacketCount = 0;      // n > 0: only the next n such reads, then none
    bool operator==(const Faults&) const = default;
};

class FaultSet {
public:
    Faults get() const {
        std::lock_guard lock(mutex_);
        return faults_;
    }
    void set(const Faults& faults) {
        std::lock_guard lock(mutex_);
        faults_ = faults;
    }
    void clear() { set(Faults{}); }

    void setReplyDelay(int ms) {
        update([&](Faults& f) { f.replyDelayMs = ms; });
    }
    void setDropEveryNth(int n) {
        update([&](Faults& f) { f.dropEveryNth = n; });
    }
    void setWrongCrc(bool on) {
        update([&](Faults& f) { f.wrongCrc = on; });
    }
    void setWrongCode(bool on) {
        update([&](Faults& f) { f.wrongCode = on; });
    }
    void setFixedStatus(uint8_t status, int count = 0) {
        update([&](Faults& f) {
            f.fixedStatus = status;
            f.fixedStatusCount = count;
        });
    }
    void setSplitReplies(int pieces, int pauseMs = 2) {
        update([&](Faults& f) {
            f.splitPieces = pieces;
            f.splitPauseMs = pauseMs;
        });
    }
    void setCloseAfterFrames(int n) {
        update([&](Faults& f) { f.closeAfterFrames = n; });
    }
    void setBadRequestStatus(uint8_t status) {
        update([&](Faults& f) { f.badRequestStatus = status; });
    }
    void setRefuseProgram(int number) {
        update([&](Faults& f) { f.refuseProgram = number; });
    }
    void setWrongFirmwareCrc(bool on) {
        update([&](Faults& f) { f.wrongFirmwareCrc = on; });
    }
    void setWrongPacket(bool on, int count = 0) {
        update([&](Faults& f) {
            f.wrongPacket = on;
            f.wrongPacketCount = count;
        });
    }

    // A '/' frame that goes out in the same TCP send() as the next reply
    // (over UDP as its own datagram just before it).
    void coalesceWithNextReply(Bytes notificationFrame) {
        std::lock_guard lock(mutex_);
        coalesced_ = std::move(notificationFrame);
    }
    std::optional<Bytes> takeCoalesced() {
        std::lock_guard lock(mutex_);
        std::optional<Bytes> frame = std::move(coalesced_);
        coalesced_.reset();
        return frame;
    }

    // The status with which to refuse the request at hand (0: none); counts
    // the refusal down when only a number of them was asked for.
    uint8_t takeRefusal() {
        std::lock_guard lock(mutex_);
        const uint8_t status = faults_.fixedStatus;
        if (status != 0 && faults_.fixedStatusCount > 0 && --faults_.fixedStatusCount == 0)
            faults_.fixedStatus = 0;
        return status;
    }

    // Whether the program read at hand gets packet 0 instead of the packet
    // it asks for; counts the fault down when only a number was asked for.
    bool takeWrongPacket() {
        std::lock_guard lock(mutex_);
        if (!faults_.wrongPacket) return false;
        if (faults_.wrongPacketCount > 0 && --faults_.wrongPacketCount == 0)
            faults_.wrongPacket = false;
        return true;
    }

    // Counts a reply about to be sent; true when the drop rule swallows it.
    bool dropThisReply() {
        std::lock_guard lock(mutex_);
        ++replies_;
        return faults_.dropEveryNth > 0 && replies_ % uint64_t(faults_.dropEveryNth) == 0;
    }

private:
    template <typename F>
    void update(F&& change) {
        std::lock_guard lock(mutex_);
        change(faults_);
    }

    mutable std::mutex mutex_;
    Faults faults_;
    std::optional<Bytes> coalesced_;
    uint64_t replies_ = 0;
};

}  // namespace glow::sim
