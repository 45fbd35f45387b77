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
    if (wakeFd_ >= 0) [[maybe_unused]] auto n = ::write(wakeFd_, &one, sizeof one);
}

void cust::closeSocketLocked(ConnectionSlot& s) {
    int32_t fd = s.socket.exchange(-1);
    // An open serial slot holds socket 0, which is no socket to close.
    if (fd > 0) closeTcp(fd);
    s.framer.reset();
}

int32_t cust::connect(int32_t slotNumber, uint8_t transport, const char* address, int32_t port,
                      int32_t timeoutMs) {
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
    switch (transport) {
        case GLOW_TRANSPORT_TCP: {
            closeOld();
            s.state = kOpenTcp;
            int32_t fd = openTcp(address, port, timeoutMs);
            {
                std::lock_guard lock(tableMutex_);
                s.framer.reset();
                s.socket = fd;
            }
            wakeReceiver();
            return fd == -1 ? -1 : 0;
        }
        case GLOW_TRANSPORT_UDP: {
            closeOld();
            s.state = kOpenUdp;
            SocketAddress peer;
            if (!parseUdpAddress(address, port, &peer)) return -1;
            int32_t fd = openUdp(timeoutMs);
            {
                std::lock_guard lock(tableMutex_);
                s.peer = peer;
                s.socket = fd;
            }
            wakeReceiver();
            return fd == -1 ? -1 : 0;
        }
        case GLOW_TRANSPORT_SERIAL: {
            closeOld();
            s.state = kOpenSerial;
            baud_[slotNumber] = port;
            if (!openSerial(address, slotNumber)) return -1;
            s.socket = 0;
            return 0;
        }
        default:
            return -2;
    }
}

int32_t cust::disconnect(int32_t slotNumber, uint8_t transport) {
    if (transport > GLOW_TRANSPORT_SERIAL) return -2;
    if (slotNumber < 0 || slotNumber >= kSlotCount) return 0;
    if (transport == GLOW_TRANSPORT_SERIAL) {
        // A serial exchange reads the port itself: let it finish first.
        std::lock_guard exclusive(slots_[slotNumber].exchangeMutex);
        closeSlot(slotNumber, transport);
    } else {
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
    {
        // A waiting exchange learns at once that no reply can come.
        std::lock_guard lock(s.waitMutex);
        s.replyFiled.notify_all();
    }
    wakeReceiver();
}

void cust::fileFrame(ConnectionSlot& s, std::span<const uint8_t> frame) {
    std::lock_guard lock(s.waitMutex);
    std::memcpy(s.reply, frame.data(), frame.size());
    std::memset(s.reply + frame.size(), 0, sizeof s.reply - frame.size());
    s.replyLength.store(int32_t(frame.size()), std::memory_order_release);
    s.replyFiled.notify_all();
}

void cust::receiveLoop() {
    std::vector<pollfd> fds;
    std::vector<int> slotOf;
    // Notifications are handed over after the table lock is released.
    std::vector<std::array<uint8_t, frame::kMaxFrame>> notifications;
    uint8_t buffer[frame::kMaxFrame];

    while (!stopping_) {
        fds.assign(1, pollfd{wakeFd_, POLLIN, 0});
        slotOf.assign(1, -1);
        {
            std::lock_guard lock(tableMutex_);
            for (int i = 0; i < kSlotCount; ++i) {
                int32_t state = slots_[i].state;
                int32_t fd = slots_[i].socket;
                if ((state == kOpenTcp || state == kOpenUdp) && fd > 0) {
                    fds.push_back(pollfd{fd, POLLIN, 0});
                    slotOf.push_back(i);
                }
            }
        }
        // No timeout: connect, disconnect and unloading wake the thread.
        int ready = ::poll(fds.data(), fds.size(), -1);
        if (ready < 0) {
            if (errno != EINTR) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        if (fds[0].revents & POLLIN) {
            uint64_t drained;
            [[maybe_unused]] auto n = ::read(wakeFd_, &drained, sizeof drained);
        }
        {
            std::lock_guard lock(tableMutex_);
            for (size_t k = 1; k < fds.size(); ++k) {
                if (fds[k].revents == 0) continue;
                ConnectionSlot& s = slots_[slotOf[k]];
                // The slot may have been closed (and its number reused) meanwhile.
                if (s.socket != fds[k].fd) continue;
                auto deliver = [&](std::span<const uint8_t> frame) {
                    if (frame.size() > frame::kOffsetCode &&
                        frame[frame::kOffsetCode] == frame::kCodeNotification) {
                        auto& copy = notifications.emplace_back();
                        copy.fill(0);
                        std::copy(frame.begin(), frame.end(), copy.begin());
                    } else {
                        fileFrame(s, frame);
                    }
                };
                if (s.state == kOpenTcp) {
                    int32_t n = receiveTcp(s.socket, buffer, sizeof buffer);
                    if (n == -2) continue;
                    if (n <= 0) {
                        // The peer has gone.
                        s.state = kClosed;
                        closeSocketLocked(s);
                        std::lock_guard waitLock(s.waitMutex);
                        s.replyFiled.notify_all();
                        continue;
                    }
                    s.framer.feed(std::span<const uint8_t>(buffer, size_t(n)), deliver);
                } else if (s.state == kOpenUdp) {
                    SocketAddress from;
                    int32_t n = receiveUdp(s.socket, buffer, sizeof buffer, &from);
                    if (n < 0) continue;
                    // Only the slot's peer may answer on it.
                    if (!(from == s.peer)) continue;
                    s.source = from;
                    deliver(std::span<const uint8_t>(buffer, size_t(n)));
                }
            }
        }
        if (!notifications.empty()) {
            GlowNotificationCallback callback = callback_;
            for (auto& frame : notifications)
                if (callback != nullptr) callback(frame.data());
            notifications.clear();
        }
    }
}

}  // namespace glow::link
