// Scripted peers on loopback for byte-level tests of the link: they answer
// each request with whatever bytes the test's handler returns, well-formed or
// not. (End-to-end tests talk to glowsim instead.)
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "frame.h"

namespace glow::testing {

using Bytes = std::vector<uint8_t>;
// The request received; the chunks to send back, each with its own send.
using Handler = std::function<std::vector<Bytes>(const Bytes& request)>;

inline Bytes makeFrame(uint8_t type, uint8_t code, uint8_t status, const Bytes& payload,
                       uint8_t zone = 0, uint8_t crossing = 0) {
    frame::Header h = frame::makeHeader(1, zone, crossing, type, code);
    // build() writes into this buffer, so it starts at the largest frame size and is then cut to
    // the length build() returns.
    Bytes out(frame::kMaxFrame);
    out.resize(frame::build(h, status, payload, out));
    return out;
}

// Serves one connection at a time on a worker thread. The handler runs on that thread with mutex_
// free, so it may call push() or closeClient() itself, but state it shares with the test needs its
// own guarding.
class RawTcpPeer {
public:
    explicit RawTcpPeer(Handler handler) : handler_(std::move(handler)) {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(listener_, 8);
        // The bind left the port at 0, so the kernel chose a free one; getsockname tells which.
        // The socket already listens, so a client can connect as soon as the constructor returns.
        socklen_t len = sizeof addr;
        getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this] { run(); });
    }
    ~RawTcpPeer() {
        // The worker must have ended before the descriptors it polls are closed.
        stop_ = true;
        thread_.join();
        closeClient();
        ::close(listener_);
    }

    int port() const { return port_; }
    int accepted() const { return accepted_; }
    int requests() const { return requests_; }
    bool hasClient() {
        std::lock_guard lock(mutex_);
        return client_ >= 0;
    }
    // Sends bytes on the current connection without being asked.
    void push(const Bytes& bytes) {
        std::lock_guard lock(mutex_);
        // MSG_NOSIGNAL turns a send to a vanished client into an error instead of a SIGPIPE that
        // would end the test program.
        if (client_ >= 0) ::send(client_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    }
    // Closes the current connection from this side.
    void closeClient() {
        std::lock_guard lock(mutex_);
        if (client_ >= 0) ::close(client_);
        client_ = -1;
    }

private:
    void run() {
        uint8_t buffer[2048];
        while (!stop_) {
            // poll skips a negative descriptor, so the second slot does nothing while no client is
            // connected.
            pollfd fds[2] = {{listener_, POLLIN, 0}, {-1, POLLIN, 0}};
            {
                std::lock_guard lock(mutex_);
                // Copied under the lock, then polled without it, so push() and closeClient() need
                // not wait out the poll.
                fds[1].fd = client_;
            }
            // The 20 ms timeout bounds how long an idle worker takes to notice stop_ or a changed
            // client_.
            if (::poll(fds, 2, 20) <= 0) continue;
            if (fds[0].revents & POLLIN) {
                int c = ::accept(listener_, nullptr, nullptr);
                std::lock_guard lock(mutex_);
                // A new connection replaces the current one. The framer is reset with it, or the
                // start of a frame left from the old stream would be joined to the new bytes.
                if (client_ >= 0) ::close(client_);
                client_ = c;
                framer_.reset();
                ++accepted_;
                // fds[1] still holds the replaced client's descriptor, so the poll set is rebuilt
                // before anything is read.
                continue;
            }
            if (fds[1].fd >= 0 && (fds[1].revents & (POLLIN | POLLHUP))) {
                ssize_t n = ::recv(fds[1].fd, buffer, sizeof buffer, 0);
                if (n <= 0) {
                    std::lock_guard lock(mutex_);
                    // closeClient() may have run since the poll, so the descriptor is closed here
                    // only if it is still the current one.
                    if (client_ == fds[1].fd) {
                        ::close(client_);
                        client_ = -1;
                    }
                    continue;
                }
                // One read can bring several requests or only part of one. They are copied out
                // first and answered after feed() returns.
                std::vector<Bytes> requests;
                framer_.feed({buffer, size_t(n)}, [&](std::span<const uint8_t> f) {
                    requests.emplace_back(f.begin(), f.end());
                });
                for (const Bytes& request : requests) {
                    // Counted before the handler runs, so requests() includes the one being
                    // answered.
                    ++requests_;
                    for (const Bytes& chunk : handler_(request)) {
                        {
                            std::lock_guard lock(mutex_);
                            // Checked for every chunk: once the connection is closed, the
                            // remaining chunks are dropped.
                            if (client_ >= 0) ::send(client_, chunk.data(), chunk.size(), MSG_NOSIGNAL);
                        }
                        // The pause makes it likely that the client reads the chunks separately;
                        // TCP itself keeps no boundaries between sends.
                        std::this_thread::sleep_for(std::chrono::milliseconds(2));
                    }
                }
            }
        }
    }

    Handler handler_;
    int listener_ = -1;
    int client_ = -1;
    int port_ = 0;
    frame::StreamFramer framer_;
    std::mutex mutex_;
    std::atomic<bool> stop_{false};
    std::atomic<int> accepted_{0};
    std::atomic<int> requests_{0};
    std::thread thread_;
};

// Unlike the TCP peer it uses no framer: each datagram goes to the handler as one request,
// whatever its bytes.
class RawUdpPeer {
public:
    explicit RawUdpPeer(Handler handler) : handler_(std::move(handler)) {
        socket_ = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(socket_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        socklen_t len = sizeof addr;
        getsockname(socket_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this] { run(); });
    }
    ~RawUdpPeer() {
        stop_ = true;
        thread_.join();
        ::close(socket_);
    }
    int port() const { return port_; }
    int requests() const { return requests_; }
    // Sends a datagram to whoever sent the last request.
    void push(const Bytes& bytes) {
        // Needs an earlier request: until one arrives, last_ is all zeros and names no
        // destination.
        std::lock_guard lock(mutex_);
        ::sendto(socket_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&last_),
                 sizeof last_);
    }

private:
    void run() {
        uint8_t buffer[2048];
        while (!stop_) {
            pollfd p{socket_, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0) continue;
            sockaddr_in from{};
            socklen_t len = sizeof from;
            ssize_t n = ::recvfrom(socket_, buffer, sizeof buffer, 0,
                                   reinterpret_cast<sockaddr*>(&from), &len);
            // Zero is not an end here as it is on TCP: an empty datagram counts as a request and
            // reaches the handler as empty Bytes.
            if (n < 0) continue;
            {
                std::lock_guard lock(mutex_);
                last_ = from;
            }
            ++requests_;
            for (const Bytes& datagram : handler_(Bytes(buffer, buffer + n)))
                ::sendto(socket_, datagram.data(), datagram.size(), 0,
                         reinterpret_cast<sockaddr*>(&from), len);
        }
    }

    Handler handler_;
    int socket_ = -1;
    int port_ = 0;
    sockaddr_in last_{};
    std::mutex mutex_;
    std::atomic<bool> stop_{false};
    std::atomic<int> requests_{0};
    std::thread thread_;
};

}  // namespace glow::testing
