// Slots: connect, disconnect and the receive thread.
#include "cust.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace glow::link {
namespace {

// While an exchange reads a slot itself, the receive thread looks again this
// often to take the slot back once the exchange is over. Waking it at the
// end of every exchange instead would cost back-to-back exchanges a thread
// switch each.
constexpr int kStandOffRecheckMs = 2;

}  // namespace

cust::cust() {
    wakeFd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    receiver_ = std::thread([this] { receiveLoop(); });
}

cust::~cust() {
    stopping_ = true;
    wakeReceiver();
    if (receiver_.joinable()) receiver_.join();
    for (int i = 0; i < kSlotCount; ++i) {
        ConnectionSlot& s = slots_[i];
        if (s.socket > 0) {
            if (s.state == kOpenUdp)
                closeUdp(s.socket);
            else
                closeTcp(s.socket);
        }
        s.socket = -1;
        s.state = kClosed;
    }
    if (wakeFd_ >= 0) ::close(wakeFd_);
}

GlowNotificationCallback cust::setCallback(GlowNotificationCallback callback) {
    if (callback != nullptr) callback_ = callback;
    return callback;
}

void cust::wakeReceiver() {
    uint64_t one = 1;
    if (wakeFd_ >= 0) [[maybe_unused]]
        auto n = ::write(wakeFd_, &one, sizeof one);
}

void cust::closeSocketLocked(ConnectionSlot& s) {
    std::lock_guard io(s.ioMutex);
    int32_t fd = s.socket.exchange(-1);
    s.framer.reset();
    // An open serial slot holds socket 0, which is no socket to close.
    if (fd <= 0) return;
    if (s.exchangeReads) {
        shutdownSocket(fd);
        s.closeLater.push_back(fd);
    } else {
        closeTcp(fd);
    }
}

int32_t cust::connect(int32_t slotNumber, uint8_t transport, const char* address, int32_t port,
                      int32_t timeoutMs) {
    if (slotNumber < 0 || slotNumber >= kSlotCount) return -1;
    ConnectionSlot& s = slots_[slotNumber];
    // A disconnect of the slot while the connect waits ends the wait; a
    // connect that completes after it must not reopen what was closed.
    const uint32_t closes = s.disconnects.load(std::memory_order_acquire);
    uint64_t opened = 0;
    int32_t result = open(
        slotNumber, transport, address, port, timeoutMs, [&] { return closedSince(s, closes); },
        &opened);
    if (result != 0 || !closedSince(s, closes)) return result;
    closeOpened(slotNumber, opened);
    return -1;
}

void cust::closeOpened(int32_t slotNumber, uint64_t opened) {
    ConnectionSlot& s = slots_[slotNumber];
    {
        std::lock_guard lock(tableMutex_);
        if (opened == 0 || s.opens != opened) return;
        if (s.state == kOpenSerial) closeSerial(slotNumber);
        s.state = kClosed;
        closeSocketLocked(s);
    }
    wakeReceiver();
}

int32_t cust::open(int32_t slotNumber, uint8_t transport, const char* address, int32_t port,
                   int32_t timeoutMs, const std::function<bool()>& abandoned, uint64_t* opened) {
    if (slotNumber < 0 || slotNumber >= kSlotCount) return -1;
    ConnectionSlot& s = slots_[slotNumber];
    {
        std::lock_guard lock(tableMutex_);
        s.transport = transport;
        std::memset(s.address, 0, sizeof s.address);
        if (address != nullptr) std::strncpy(s.address, address, sizeof s.address - 1);
        s.port = port;
        s.timeout = timeoutMs;
        s.waitLimit = timeoutMs;
    }
    // A socket still held would leak and stay watched: close it first.
    auto closeOld = [&] {
        std::lock_guard lock(tableMutex_);
        if (s.state == kOpenSerial) closeSerial(slotNumber);
        closeSocketLocked(s);
    };
    auto store = [&](int32_t fd, const SocketAddress* peer) {
        {
            std::lock_guard lock(tableMutex_);
            std::lock_guard io(s.ioMutex);
            s.framer.reset();
            if (peer) s.peer = *peer;
            s.socket = fd;
            if (opened) *opened = ++s.opens;
        }
        wakeReceiver();
    };
    switch (transport) {
        case GLOW_TRANSPORT_TCP: {
            closeOld();
            s.state = kOpenTcp;
            int32_t fd = openTcp(address, port, timeoutMs, abandoned);
            store(fd, nullptr);
            return fd == -1 ? -1 : 0;
        }
        case GLOW_TRANSPORT_UDP: {
            closeOld();
            s.state = kOpenUdp;
            SocketAddress peer;
            if (!parseUdpAddress(address, port, &peer)) return -1;
            int32_t fd = openUdp(timeoutMs);
            store(fd, &peer);
            return fd == -1 ? -1 : 0;
        }
        case GLOW_TRANSPORT_SERIAL: {
            closeOld();
            s.state = kOpenSerial;
            baud_[slotNumber] = port;
            if (!openSerial(address, slotNumber)) return -1;
            std::lock_guard lock(tableMutex_);
            s.socket = 0;
            if (opened) *opened = ++s.opens;
            return 0;
        }
        default:
            return -2;
    }
}

int32_t cust::disconnect(int32_t slotNumber, uint8_t transport) {
    if (transport > GLOW_TRANSPORT_SERIAL) return -2;
    if (slotNumber < 0 || slotNumber >= kSlotCount) return 0;
    ConnectionSlot& s = slots_[slotNumber];
    {
        // An exchange on the slot gives up rather than reopen what its caller
        // closed; one pausing before a retry wakes up for it.
        std::lock_guard lock(s.pauseMutex);
        s.disconnects.fetch_add(1, std::memory_order_release);
    }
    s.disconnected.notify_all();
    if (transport == GLOW_TRANSPORT_SERIAL) {
        // A serial exchange reads the port itself: let it see the close first.
        std::lock_guard exclusive(s.exchangeMutex);
        closeSlot(slotNumber, transport);
    } else {
        // Shutting the socket down wakes an exchange waiting on it.
        closeSlot(slotNumber, transport);
    }
    return 0;
}

void cust::closeSlot(int32_t slotNumber, uint8_t transport) {
    ConnectionSlot& s = slots_[slotNumber];
    {
        std::lock_guard lock(tableMutex_);
        s.state = kClosed;
        if (transport == GLOW_TRANSPORT_SERIAL) {
            closeSerial(slotNumber);
            s.socket = -1;
        } else {
            closeSocketLocked(s);
        }
    }
    wakeReceiver();
}

void cust::peerGone(ConnectionSlot& s, int32_t fd) {
    std::lock_guard lock(tableMutex_);
    if (s.socket != fd) return;  // closed (and perhaps reopened) meanwhile
    s.state = kClosed;
    closeSocketLocked(s);
}

void cust::fileFrameLocked(ConnectionSlot& s, std::span<const uint8_t> frame) {
    std::memcpy(s.reply, frame.data(), frame.size());
    std::memset(s.reply + frame.size(), 0, sizeof s.reply - frame.size());
    s.replyLength.store(int32_t(frame.size()), std::memory_order_release);
}

bool cust::deliverLocked(ConnectionSlot& s, std::span<const uint8_t> frame) {
    if (frame.size() > frame::kOffsetCode &&
        frame[frame::kOffsetCode] == frame::kCodeNotification) {
        std::lock_guard lock(notifyMutex_);
        auto& copy = notifications_.emplace_back();
        copy.fill(0);
        std::copy(frame.begin(), frame.end(), copy.begin());
        return false;
    }
    fileFrameLocked(s, frame);
    return true;
}

void cust::readSlot(ConnectionSlot& s, int32_t fd, uint8_t* buffer) {
    bool gone = false;
    {
        std::lock_guard io(s.ioMutex);
        // Closed (and its number perhaps reused) meanwhile, or an exchange
        // reads it now.
        if (s.socket != fd || s.exchangeReads) return;
        if (s.state == kOpenTcp) {
            int32_t n = receiveTcp(fd, buffer, frame::kMaxFrame);
            if (n == -2) return;
            if (n <= 0)
                gone = true;
            else
                s.framer.feed(std::span<const uint8_t>(buffer, size_t(n)),
                              [&](std::span<const uint8_t> frame) { deliverLocked(s, frame); });
        } else if (s.state == kOpenUdp) {
            SocketAddress from;
            int32_t n = receiveUdp(fd, buffer, frame::kMaxFrame, &from);
            // Only the slot's peer may answer on it.
            if (n < 0 || !(from == s.peer)) return;
            s.source = from;
            deliverLocked(s, std::span<const uint8_t>(buffer, size_t(n)));
        }
    }
    if (gone) peerGone(s, fd);
}

void cust::receiveLoop() {
    std::vector<pollfd> fds;
    std::vector<int> slotOf;
    std::vector<std::array<uint8_t, frame::kMaxFrame>> ready;
    uint8_t buffer[frame::kMaxFrame];

    while (!stopping_) {
        fds.assign(1, pollfd{wakeFd_, POLLIN, 0});
        slotOf.assign(1, -1);
        bool standingOff = false;
        {
            std::lock_guard lock(tableMutex_);
            for (int i = 0; i < kSlotCount; ++i) {
                const ConnectionSlot& s = slots_[i];
                int32_t state = s.state;
                int32_t fd = s.socket;
                if ((state != kOpenTcp && state != kOpenUdp) || fd <= 0) continue;
                if (s.exchangeReads) {
                    standingOff = true;
                    continue;
                }
                fds.push_back(pollfd{fd, POLLIN, 0});
                slotOf.push_back(i);
            }
        }
        // Connect, disconnect, notifications from exchanges and unloading
        // wake the thread; slots it stands off are looked at again shortly.
        int count = ::poll(fds.data(), fds.size(), standingOff ? kStandOffRecheckMs : -1);
        if (count < 0) {
            if (errno != EINTR) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        if (fds[0].revents & POLLIN) {
            uint64_t drained;
            [[maybe_unused]] auto n = ::read(wakeFd_, &drained, sizeof drained);
        }
        for (size_t k = 1; k < fds.size(); ++k)
            if (fds[k].revents != 0) readSlot(slots_[slotOf[k]], fds[k].fd, buffer);

        {
            std::lock_guard lock(notifyMutex_);
            ready.swap(notifications_);
        }
        if (!ready.empty()) {
            GlowNotificationCallback callback = callback_;
            for (auto& frame : ready)
                if (callback != nullptr) callback(frame.data());
            ready.clear();
        }
    }
}

}  // namespace glow::link
