// The read and write exchanges: one request, one checked reply, up to three
// attempts with a reopen of TCP and UDP slots after each failed one.
//
// Over TCP and UDP the waiting thread reads its reply from the socket itself
// while the receive thread stands off the slot: a reply costs no hand-over
// between threads. Notifications that arrive meanwhile still go to the
// callback on the receive thread.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <thread>

#include "cust.h"

namespace glow::link {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr int kAttempts = 3;
// A frame is at most 1024 bytes, so a full socket buffer is a stalled peer.
constexpr int32_t kSendWaitMs = 100;
// A disconnect wakes a waiting exchange at once (TCP and UDP sockets are
// shut down); this bounds the wait for it should that wake be missed, and
// is how often a serial wait looks.
constexpr int32_t kCloseCheckMs = 20;
// Receives at most taken in before a request goes out, so that a peer that
// floods the slot cannot hold the request back.
constexpr int kCatchUpReceives = 8;

int32_t millisecondsLeft(Clock::time_point deadline) {
    auto left = std::chrono::ceil<milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? int32_t(std::min<int64_t>(left, INT32_MAX)) : 0;
}

}  // namespace

int32_t cust::exchange(bool isRead, uint8_t slotNumber, uint8_t transport,
                       const GlowRequestHeader& header, uint8_t* data, size_t capacity,
                       int32_t* replyLength, GlowRequestHeader* replyHeader) {
    ConnectionSlot& s = slots_[slotNumber];
    if (replyLength) *replyLength = 0;
    // A disconnect from here on ends the exchange.
    const uint32_t closes = s.disconnects.load(std::memory_order_acquire);
    if (s.socket == -1) return -1;
    if (transport > GLOW_TRANSPORT_SERIAL) return -7;

    // Built once: every attempt sends exactly the caller's request, even after
    // a whole reply frame was copied into data, where a write's payload came from.
    uint8_t request[frame::kMaxFrame];
    std::span<const uint8_t, frame::kHeaderSize> head(header.bytes);
    size_t requestSize;
    if (isRead) {
        requestSize = frame::buildReadRequest(head, request);
    } else {
        uint16_t length = readLe16(header.bytes + frame::kOffsetLength);
        if (length < 5 || frame::frameSize(length) > frame::kMaxFrame || length - 5u > capacity)
            return -6;
        requestSize = frame::buildWriteRequest(head, data, request);
    }
    if (requestSize == 0) return -6;
    const std::span<const uint8_t> wire(request, requestSize);

    std::lock_guard exclusive(s.exchangeMutex);
    int32_t result = -1;
    for (int32_t n = 0; n < kAttempts; ++n) {
        // The first attempt goes out at once; later ones after a short pause.
        if (n > 0) std::this_thread::sleep_for(milliseconds(1));
        if (closedSince(s, closes)) return -1;
        result = attempt(isRead, s, slotNumber, transport, wire, closes, data, capacity,
                         replyLength, replyHeader);
        if (result == 0) return 0;
        if (closedSince(s, closes)) return -1;
        if (transport != GLOW_TRANSPORT_SERIAL && !reopen(slotNumber, closes)) return -1;
    }
    return result;
}

bool cust::reopen(uint8_t slotNumber, uint32_t closes) {
    ConnectionSlot& s = slots_[slotNumber];
    uint8_t transport;
    char address[sizeof s.address];
    int32_t port, timeout;
    {
        std::lock_guard lock(tableMutex_);
        transport = s.transport;
        std::memcpy(address, s.address, sizeof address);
        port = s.port;
        timeout = s.timeout;
    }
    closeSlot(slotNumber, transport);
    {
        std::unique_lock lock(s.pauseMutex);
        if (s.disconnected.wait_for(lock, milliseconds(500),
                                    [&] { return closedSince(s, closes); }))
            return false;
    }
    uint64_t opened = 0;
    open(
        slotNumber, transport, address, port, timeout, [&] { return closedSince(s, closes); },
        &opened);
    if (!closedSince(s, closes)) return true;
    // The caller closed the slot while it was being reopened: leave it closed.
    closeOpened(slotNumber, opened);
    return false;
}

int32_t cust::attempt(bool isRead, ConnectionSlot& s, uint8_t slotNumber, uint8_t transport,
                      std::span<const uint8_t> request, uint32_t closes, uint8_t* data,
                      size_t capacity, int32_t* replyLength, GlowRequestHeader* replyHeader) {
    if (s.socket == -1) return -1;
    if (transport > GLOW_TRANSPORT_SERIAL) return -7;

    uint8_t reply[frame::kMaxFrame];
    size_t count = 0;
    int32_t waited = transport == GLOW_TRANSPORT_SERIAL
                         ? awaitSerialReply(s, slotNumber, request, closes, reply, &count)
                         : awaitReply(s, transport, request, closes, reply, &count);
    if (waited != 0) return waited;

    frame::ReplyCheck check = frame::checkReply(std::span<const uint8_t>(reply, count),
                                                request[frame::kOffsetCode], isRead);
    if (check.copy != frame::ReplyCopy::None) {
        size_t n = std::min(check.size, capacity);
        if (n > 0) std::memcpy(data, reply + check.offset, n);
        if (replyLength) *replyLength = int32_t(check.size);
    }
    if (replyHeader && check.result >= 0)
        std::memcpy(replyHeader->bytes, reply, sizeof replyHeader->bytes);
    return check.result;
}

int32_t cust::awaitReply(ConnectionSlot& s, uint8_t transport, std::span<const uint8_t> request,
                         uint32_t closes, uint8_t* reply, size_t* count) {
    const bool isTcp = transport == GLOW_TRANSPORT_TCP;
    int32_t fd;
    SocketAddress peer;
    {
        std::lock_guard io(s.ioMutex);
        fd = s.socket;
        if (fd <= 0) return -1;
        // From here until releaseSocket() the socket is this thread's to read,
        // and another thread's close only shuts it down.
        s.exchangeReads = true;
        peer = s.peer;
    }
    struct Release {
        cust& table;
        ConnectionSlot& s;
        ~Release() { table.releaseSocket(s); }
    } release{*this, s};

    // One receive, taken in as the receive thread would: notifications for
    // the callback, anything else filed in the slot. Once the reply is
    // pending, the first frame filed is this exchange's reply. The caller
    // holds s.ioMutex.
    uint8_t buffer[frame::kMaxFrame];
    size_t received = 0;  // bytes since the reply became pending
    bool pending = false, filed = false, gone = false, notified = false;
    auto receiveLocked = [&] {
        auto take = [&](std::span<const uint8_t> frame) {
            const bool isReply = deliverLocked(s, frame);
            notified = notified || !isReply;
            // Any later reply stays filed in the slot like a late reply.
            if (pending && isReply && !filed) {
                std::memcpy(reply, frame.data(), frame.size());
                *count = frame.size();
                filed = true;
            }
        };
        if (isTcp) {
            int32_t n = receiveTcp(fd, buffer, sizeof buffer);
            if (n == -2) return false;
            if (n <= 0) {
                gone = true;
                return false;
            }
            if (pending) received += size_t(n);
            s.framer.feed(std::span<const uint8_t>(buffer, size_t(n)), take);
            return true;
        }
        SocketAddress from;
        int32_t n = receiveUdp(fd, buffer, sizeof buffer, &from);
        if (n < 0) return false;
        // Only the slot's peer may answer on it.
        if (from == peer) {
            s.source = from;
            take(std::span<const uint8_t>(buffer, size_t(n)));
        }
        return true;
    };

    {
        // What arrived before the request cannot answer it. The receive
        // thread may have left it unread while it stood off the slot.
        std::lock_guard io(s.ioMutex);
        for (int i = 0; i < kCatchUpReceives; ++i)
            if (!receiveLocked()) break;
        s.replyLength.store(-1, std::memory_order_release);  // the reply is now pending
        s.framer.clearDropped();
        pending = true;
    }
    if (notified) wakeReceiver();
    if (gone) {
        peerGone(s, fd);
        return -1;
    }

    int32_t sent = isTcp ? sendTcp(fd, request.data(), int32_t(request.size()), kSendWaitMs)
                         : sendUdp(fd, peer, request.data(), int32_t(request.size()));
    if (sent <= 0) return -2;
    const auto deadline = Clock::now() + milliseconds(std::max<int32_t>(s.waitLimit, 0));

    // What came instead of a reply, once the wait is over: garbage that the
    // TCP stream framing dropped still deserves its code; silence is -3.
    auto noReply = [&] {
        std::lock_guard io(s.ioMutex);
        if (!isTcp || received == 0) return -3;
        const frame::StreamFramer::Dropped dropped = s.framer.dropped();
        if (dropped.badLength || s.framer.holdsPartialFrame()) return -6;
        if (dropped.withoutStart || s.framer.buffered() > 0) return -4;
        return -3;
    };

    for (;;) {
        if (closedSince(s, closes) || s.socket != fd) return -1;
        const int32_t left = millisecondsLeft(deadline);
        if (left <= 0) return noReply();
        if (waitReadable(fd, std::min(left, kCloseCheckMs)) == 0) continue;
        notified = false;
        {
            std::lock_guard io(s.ioMutex);
            receiveLocked();
        }
        if (notified) wakeReceiver();
        if (filed) return 0;
        if (gone) {
            if (closedSince(s, closes)) return -1;
            int32_t result = noReply();
            peerGone(s, fd);
            return result;
        }
    }
}

void cust::releaseSocket(ConnectionSlot& s) {
    std::lock_guard io(s.ioMutex);
    s.exchangeReads = false;
    for (int32_t fd : s.closeLater) closeTcp(fd);
    s.closeLater.clear();
}

int32_t cust::awaitSerialReply(ConnectionSlot& s, uint8_t slotNumber,
                               std::span<const uint8_t> request, uint32_t closes, uint8_t* reply,
                               size_t* count) {
    const auto deadline = Clock::now() + milliseconds(std::max<int32_t>(s.waitLimit, 0));
    discardSerialInput(slotNumber);
    writeSerial(slotNumber, request.data(), int32_t(request.size()));
    std::memset(reply, 0, frame::kMaxFrame);
    for (;;) {
        size_t wanted = *count >= frame::kOffsetLength + 2
                            ? frame::frameSize(readLe16(reply + frame::kOffsetLength))
                            : 19;
        wanted = std::min(wanted, frame::kMaxFrame);
        if (*count >= wanted) break;
        if (closedSince(s, closes)) return -1;
        const int32_t left = millisecondsLeft(deadline);
        if (left <= 0) break;
        *count += size_t(readSerial(slotNumber, reply + *count, int32_t(wanted - *count),
                                    std::min(left, kCloseCheckMs)));
    }
    // A controller that does not answer leaves 0 bytes, which the length
    // check reports.
    return 0;
}

}  // namespace glow::link
