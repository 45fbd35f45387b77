// The read and write exchanges: one request, one checked reply, up to three
// attempts with a reopen of TCP and UDP slots after each failed one.
#include <chrono>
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

}  // namespace

int32_t cust::exchange(bool isRead, uint8_t slotNumber, uint8_t transport,
                       const GlowRequestHeader& header, uint8_t* data, size_t capacity,
                       int32_t* replyLength) {
    ConnectionSlot& s = slots_[slotNumber];
    if (replyLength) *replyLength = 0;
    if (s.socket == -1) return -1;
    if (transport > GLOW_TRANSPORT_SERIAL) return -7;
    if (!isRead) {
        uint16_t length = readLe16(header.bytes + frame::kOffsetLength);
        if (length < 5 || frame::frameSize(length) > frame::kMaxFrame || length - 5u > capacity)
            return -6;
    }

    std::lock_guard exclusive(s.exchangeMutex);
    int32_t result = -1;
    for (int32_t n = 0; n < kAttempts; ++n) {
        // The first attempt goes out at once; later ones after a short pause.
        if (n > 0) std::this_thread::sleep_for(milliseconds(1));
        result = attempt(isRead, s, slotNumber, transport, header, data, capacity, replyLength);
        if (result == 0) return 0;
        if (transport != GLOW_TRANSPORT_SERIAL) {
            // Reopen with what the slot was opened with.
            uint8_t storedTransport = s.transport;
            char address[sizeof s.address];
            std::memcpy(address, s.address, sizeof address);
            int32_t port = s.port, timeout = s.timeout;
            closeSlot(slotNumber, storedTransport);
            std::this_thread::sleep_for(milliseconds(500));
            connect(slotNumber, storedTransport, address, port, timeout);
        }
    }
    return result;
}

int32_t cust::attempt(bool isRead, ConnectionSlot& s, uint8_t slotNumber, uint8_t transport,
                      const GlowRequestHeader& header, uint8_t* data, size_t capacity,
                      int32_t* replyLength) {
    if (s.socket == -1) return -1;
    if (transport > GLOW_TRANSPORT_SERIAL) return -7;

    uint8_t request[frame::kMaxFrame];
    std::span<const uint8_t, frame::kHeaderSize> head(header.bytes);
    size_t requestSize = isRead ? frame::buildReadRequest(head, request)
                                : frame::buildWriteRequest(head, data, request);
    if (requestSize == 0) return -6;

    uint8_t reply[frame::kMaxFrame];
    size_t count = 0;
    const auto deadline = Clock::now() + milliseconds(std::max<int32_t>(s.waitLimit, 0));

    if (transport == GLOW_TRANSPORT_SERIAL) {
        discardSerialInput(slotNumber);
        writeSerial(slotNumber, request, int32_t(requestSize));
        std::memset(reply, 0, sizeof reply);
        for (;;) {
            size_t wanted = count >= frame::kOffsetLength + 2
                                ? frame::frameSize(readLe16(reply + frame::kOffsetLength))
                                : 19;
            wanted = std::min(wanted, sizeof reply);
            if (count >= wanted) break;
            auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) break;
            count += size_t(readSerial(slotNumber, reply + count, int32_t(wanted - count),
                                       int32_t(left)));
        }
    } else {
        {
            std::lock_guard lock(s.waitMutex);
            s.replyLength.store(-1, std::memory_order_relaxed);  // the reply is now pending
        }
        int32_t sent;
        {
            // Under the table lock, so that no other thread closes the socket
            // (and its number is reused) while the request goes out.
            std::lock_guard lock(tableMutex_);
            int32_t fd = s.socket;
            if (fd <= 0) return -1;
            sent = transport == GLOW_TRANSPORT_TCP
                       ? sendTcp(fd, request, int32_t(requestSize), kSendWaitMs)
                       : sendUdp(fd, s.peer, request, int32_t(requestSize));
        }
        if (sent <= 0) return -2;
        std::unique_lock lock(s.waitMutex);
        bool filed = s.replyFiled.wait_until(lock, deadline, [&] {
            return s.replyLength.load(std::memory_order_acquire) != -1 || s.socket == -1;
        });
        int32_t length = s.replyLength.load(std::memory_order_acquire);
        if (!filed || length == -1) return -3;
        count = size_t(std::min<int32_t>(length, int32_t(sizeof reply)));
        std::memcpy(reply, s.reply, count);
    }

    frame::ReplyCheck check =
        frame::checkReply(std::span<const uint8_t>(reply, count), header.bytes[frame::kOffsetCode], isRead);
    if (check.copy != frame::ReplyCopy::None) {
        size_t n = std::min(check.size, capacity);
        if (n > 0) std::memcpy(data, reply + check.offset, n);
        if (replyLength) *replyLength = int32_t(check.size);
    }
    return check.result;
}

}  // namespace glow::link
