#include "frame_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace glow::sim {

std::unique_ptr<FrameClient> FrameClient::open(Transport transport, uint16_t port,
                                               std::string* error) {
    if (transport == Transport::Pty) {
        if (error) *error = "a frame client talks TCP or UDP";
        return nullptr;
    }
    const bool tcp = transport == Transport::Tcp;
    int fd = ::socket(AF_INET, (tcp ? SOCK_STREAM : SOCK_DGRAM) | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        if (error) *error = std::strerror(errno);
        return nullptr;
    }
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(port);
    peer.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A connected UDP socket only takes datagrams from the peer, like a slot.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&peer), sizeof peer) != 0) {
        if (error) *error = std::strerror(errno);
        ::close(fd);
        return nullptr;
    }
    if (tcp) {
        int one = 1;
        // Without this a small request could be held back until earlier data is acknowledged,
        // which would distort round-trip times.
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    return std::unique_ptr<FrameClient>(new FrameClient(transport, fd));
}

FrameClient::~FrameClient() {
    ::close(fd_);
}

// Loops because a TCP send may accept only part of the bytes. MSG_NOSIGNAL turns a closed
// connection into a false result instead of a SIGPIPE.
bool FrameClient::send(std::span<const uint8_t> bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += size_t(n);
    }
    return true;
}

std::optional<Bytes> FrameClient::receive(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    uint8_t buffer[4096];
    while (frames_.empty() && !closed_) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        deadline - std::chrono::steady_clock::now())
                        .count();
        pollfd p{fd_, POLLIN, 0};
        // With 0 ms left the socket is still polled once, so a zero timeout picks up data that has
        // already arrived.
        if (left < 0 || ::poll(&p, 1, int(left)) <= 0) return std::nullopt;
        ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR) continue;
        if (transport_ == Transport::Udp) {
            // An empty datagram is an empty frame, not a close, and a receive error just leads to
            // another wait until the deadline.
            if (n >= 0) frames_.emplace_back(buffer, buffer + n);
            continue;
        }
        if (n <= 0) {
            closed_ = true;
            break;
        }
        framer_.feed(std::span<const uint8_t>(buffer, size_t(n)),
                     [&](std::span<const uint8_t> f) { frames_.emplace_back(f.begin(), f.end()); });
    }
    if (frames_.empty()) return std::nullopt;
    Bytes frame = std::move(frames_.front());
    frames_.pop_front();
    return frame;
}

// Takes the next frame in the queue without matching it to the request, so a notification that
// arrived earlier is returned in place of the reply.
std::optional<Bytes> FrameClient::exchange(std::span<const uint8_t> request,
                                           std::chrono::milliseconds timeout) {
    if (!send(request)) return std::nullopt;
    return receive(timeout);
}

}  // namespace glow::sim
