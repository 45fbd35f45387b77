// The connection table: 256 numbered slots over TCP, UDP or a serial port,
// the receive thread that takes in notifications (and replies that no
// exchange waits for) on TCP and UDP slots, and the exchanges.
//
// This header is the library's C++ face for its own sources and its tests;
// glowdesk sees only glowlink.h.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "frame.h"
#include "glowlink.h"

namespace glow::link {

inline constexpr int kSlotCount = GLOW_SLOT_COUNT;
inline constexpr int kSerialPortCount = 1024;

enum SlotState : int32_t { kClosed = -1, kOpenTcp = 0, kOpenUdp = 1, kOpenSerial = 2 };

// An IPv4 socket address as the platform keeps it (port and address in
// network byte order), without pulling the platform's headers in here.
struct SocketAddress {
    uint16_t family = 0;
    uint16_t port = 0;
    uint32_t address = 0;
    bool operator==(const SocketAddress&) const = default;
};

struct ConnectionSlot {
    // The open socket; -1 when closed; 0 for an open serial slot.
    std::atomic<int32_t> socket{-1};
    // Milliseconds an exchange waits for its reply.
    std::atomic<int32_t> waitLimit{0};
    std::atomic<int32_t> state{kClosed};
    SocketAddress peer;    // UDP destination; written under the table lock and ioMutex
    SocketAddress source;  // sender of the last UDP datagram taken (ioMutex)
    // Last frame received that was not a notification, zero-filled behind it
    // (ioMutex).
    uint8_t reply[frame::kMaxFrame] = {};
    // Byte count of `reply`; -1 while an exchange waits. Stored with release
    // order after the bytes.
    std::atomic<int32_t> replyLength{0};
    // Connect data, kept for the exchange's reopen (table lock).
    uint8_t transport = 0;
    char address[16] = {};
    int32_t port = 0;
    int32_t timeout = 0;

    frame::StreamFramer framer;  // TCP stream to frames (ioMutex)
    std::mutex exchangeMutex;    // one exchange at a time on a slot
    // Held by whoever reads the socket (the receive thread, or an exchange
    // waiting for its reply) and by whoever closes it; also guards the framer
    // and the reply bytes.
    std::mutex ioMutex;
    // Set while an exchange reads its own reply from the socket: the receive
    // thread stands off the slot meanwhile. Changed under ioMutex.
    std::atomic<bool> exchangeReads{false};
    // Sockets closed by another thread while an exchange was reading them:
    // shut down at once (which wakes the exchange), closed when the exchange
    // lets go, so that their number cannot be reused under it (ioMutex).
    std::vector<int32_t> closeLater;
    // Counts the caller's disconnects: an exchange that sees it move gives up
    // instead of retrying and reopening.
    std::atomic<uint32_t> disconnects{0};
    // Counts the sockets stored by connects (table lock), so that an exchange
    // that gives up closes only what its own reopen opened.
    uint64_t opens = 0;
    std::mutex pauseMutex;                 // with `disconnected`
    std::condition_variable disconnected;  // wakes an exchange pausing before a retry
};

// True once the slot was disconnected after `closes` was read from it.
inline bool closedSince(const ConnectionSlot& s, uint32_t closes) {
    return s.disconnects.load(std::memory_order_acquire) != closes;
}

// TCP client transport; holds no data.
class tcp {
protected:
    // Non-blocking connect, waiting at most one second, or less once
    // `abandoned` (checked every few milliseconds, when given) says so.
    // Returns the socket or -1.
    static int32_t openTcp(const char* address, int32_t port, int32_t timeoutMs,
                           const std::function<bool()>& abandoned = {});
    // Sends all bytes (waiting while the socket buffer is full, at most
    // waitMs). Returns the byte count sent, 0 on failure.
    static int32_t sendTcp(int32_t socket, const uint8_t* bytes, int32_t count, int32_t waitMs);
    // One receive. >0 bytes, 0 peer closed, -1 error, -2 nothing to read now.
    static int32_t receiveTcp(int32_t socket, uint8_t* buffer, int32_t capacity);
    static void closeTcp(int32_t socket);
    // Waits at most waitMs until a TCP or UDP socket has something to read,
    // has been shut down or has failed: 1, else 0 (also when interrupted).
    static int32_t waitReadable(int32_t socket, int32_t waitMs);
    // Shuts a TCP or UDP socket down without closing it; a thread waiting
    // on it wakes up.
    static void shutdownSocket(int32_t socket);
};

// UDP transport; holds no data.
class udp {
protected:
    // Parses a dotted IPv4 text; 255.255.255.255 is refused like an invalid one.
    static bool parseUdpAddress(const char* address, int32_t port, SocketAddress* out);
    // A non-blocking, unbound datagram socket. Returns it or -1.
    static int32_t openUdp(int32_t timeoutMs);
    static int32_t sendUdp(int32_t socket, const SocketAddress& peer, const uint8_t* bytes,
                           int32_t count);
    // One datagram. >=0 bytes, -1 error or nothing to read.
    static int32_t receiveUdp(int32_t socket, uint8_t* buffer, int32_t capacity,
                              SocketAddress* from);
    static void closeUdp(int32_t socket);
};

// Serial transport over the platform's serial devices. Keeps per-port state
// for 1024 indices; the table uses index = slot number.
class CSerial {
public:
    CSerial();
    ~CSerial();
    // True while port index has an open device.
    bool serialOpen(int index) const;
    int serialBaud(int index) const { return baud_[index]; }

protected:
    // Opens the named port (a name below /dev such as "ttyUSB0" or "pts/3")
    // as 8N1, no flow control, binary, at the port's baud rate.
    bool openSerial(const char* name, int index);
    // Bytes written, 0 on failure.
    int32_t writeSerial(int index, const uint8_t* bytes, int32_t count);
    // Reads at most capacity bytes that have arrived, waiting at most waitMs
    // for the first. Bytes read, 0 when none.
    int32_t readSerial(int index, uint8_t* buffer, int32_t capacity, int32_t waitMs);
    // Drops bytes that arrived and were never read (a late reply).
    void discardSerialInput(int index);
    void closeSerial(int index);

    int32_t baud_[kSerialPortCount];

private:
    std::atomic<int> handle_[kSerialPortCount];  // -1 when closed
};

// The table. One instance, created when the library is loaded.
class cust : public tcp, public udp, public CSerial {
public:
    cust();
    ~cust();
    cust(const cust&) = delete;
    cust& operator=(const cust&) = delete;

    GlowNotificationCallback setCallback(GlowNotificationCallback callback);
    int32_t connect(int32_t slot, uint8_t transport, const char* address, int32_t port,
                    int32_t timeoutMs);
    int32_t disconnect(int32_t slot, uint8_t transport);
    // Read or write exchange with up to three attempts. Never writes more
    // than capacity bytes to data; *replyLength (if given) receives the full
    // length of what the reply carried, *replyHeader (if given) the reply's
    // offsets 0..17 once a reply passed the checks.
    int32_t exchange(bool isRead, uint8_t slot, uint8_t transport, const GlowRequestHeader& header,
                     uint8_t* data, size_t capacity, int32_t* replyLength,
                     GlowRequestHeader* replyHeader = nullptr);

    ConnectionSlot& slot(int index) { return slots_[index]; }

private:
    int32_t open(int32_t slot, uint8_t transport, const char* address, int32_t port,
                 int32_t timeoutMs, const std::function<bool()>& abandoned, uint64_t* opened);
    int32_t attempt(bool isRead, ConnectionSlot& s, uint8_t slotNumber, uint8_t transport,
                    std::span<const uint8_t> request, uint32_t closes, uint8_t* data,
                    size_t capacity, int32_t* replyLength, GlowRequestHeader* replyHeader);
    // TCP and UDP: sends the request and reads the reply from the socket on
    // the caller's thread. 0 with the reply in `reply`, or a link error.
    int32_t awaitReply(ConnectionSlot& s, uint8_t transport, std::span<const uint8_t> request,
                       uint32_t closes, uint8_t* reply, size_t* count);
    int32_t awaitSerialReply(ConnectionSlot& s, uint8_t slotNumber,
                             std::span<const uint8_t> request, uint32_t closes, uint8_t* reply,
                             size_t* count);
    // After a failed attempt: close, pause, open again with the stored
    // connect data. False when the caller closed the slot meanwhile; it is
    // left closed then.
    bool reopen(uint8_t slotNumber, uint32_t closes);
    // Closes what the open counted `opened` stored, unless the slot has been
    // opened again since.
    void closeOpened(int32_t slot, uint64_t opened);
    // The exchange stops reading the socket; the receive thread takes over.
    void releaseSocket(ConnectionSlot& s);
    void closeSocketLocked(ConnectionSlot& s);
    // Closes a slot the way `transport` closes (disconnect without its checks).
    void closeSlot(int32_t slot, uint8_t transport);
    // A TCP peer closed its side or a receive failed on socket fd.
    void peerGone(ConnectionSlot& s, int32_t fd);
    void receiveLoop();
    void readSlot(ConnectionSlot& s, int32_t fd, uint8_t* buffer);
    // A received frame: a notification is queued for the callback, anything
    // else filed as the slot's reply (true). The caller holds s.ioMutex.
    bool deliverLocked(ConnectionSlot& s, std::span<const uint8_t> frame);
    void fileFrameLocked(ConnectionSlot& s, std::span<const uint8_t> frame);
    void wakeReceiver();

    ConnectionSlot slots_[kSlotCount];
    std::atomic<GlowNotificationCallback> callback_{nullptr};
    // Guards slot sockets and states against the receive thread, so that a
    // socket number closed by one thread and reused by another connect is
    // never read on behalf of the wrong slot.
    std::mutex tableMutex_;
    // Notifications waiting for the callback, which runs on the receive
    // thread only, in the order they arrived.
    std::mutex notifyMutex_;
    std::vector<std::array<uint8_t, frame::kMaxFrame>> notifications_;
    std::atomic<bool> stopping_{false};
    int wakeFd_ = -1;
    std::thread receiver_;
};

// The library's one table.
cust& table();

}  // namespace glow::link
