// TCP client transport over POSIX sockets.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "cust.h"

namespace glow::link {

// Returns a connected, non-blocking socket, or -1 with nothing left open. timeoutMs sets only the
// receive timeout; the connect has its own limit of one second below. An empty abandoned function
// is allowed.
int32_t tcp::openTcp(const char* address, int32_t port, int32_t timeoutMs,
                     const std::function<bool()>& abandoned) {
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(uint16_t(port));
    if (address == nullptr || inet_pton(AF_INET, address, &peer.sin_addr) != 1) return -1;

    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    // Splits milliseconds into seconds and microseconds: 2500 gives 2 and 500000. A negative value
    // becomes zero, which for SO_RCVTIMEO means no timeout.
    timeval tv{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
    if (timeoutMs < 0) tv = {};
    if (setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0) {
        closeTcp(fd);
        return -1;
    }
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);  // requests are small and paced
    // Makes connect return with EINPROGRESS so that the loop below can limit the wait. The socket
    // stays non-blocking, which is why sendTcp handles EAGAIN.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);

    if (::connect(fd, reinterpret_cast<sockaddr*>(&peer), sizeof peer) == 0) return fd;
    if (errno != EINPROGRESS) {
        closeTcp(fd);
        return -1;
    }
    // One second at most; in short steps when the wait may be abandoned.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    // Steps of 10 ms let abandoned be asked between polls; without it one poll covers the whole
    // second.
    const int step = abandoned ? 10 : 1000;
    int ready = 0;
    for (;;) {
        // Rounding up turns a remainder of 0.4 ms into 1, so poll is not called over and over with
        // a zero timeout just before the deadline.
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline -
                                                                 std::chrono::steady_clock::now())
                        .count();
        if (left <= 0 || (abandoned && abandoned())) break;
        pollfd p{fd, POLLOUT, 0};
        ready = ::poll(&p, 1, int(std::min<long>(left, step)));
        if (ready != 0 && !(ready < 0 && errno == EINTR)) break;
        ready = 0;
    }
    int error = 0;
    socklen_t len = sizeof error;
    // Writable with a pending error means the connect failed (refused, unreachable).
    if (ready == 1 && getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) == 0 && error == 0)
        return fd;
    closeTcp(fd);
    return -1;
}

// Returns count when everything was handed to the kernel, else 0, even if a part has already gone
// out. After a 0 the stream may therefore hold an incomplete request. MSG_NOSIGNAL turns a closed
// peer into an error instead of SIGPIPE.
int32_t tcp::sendTcp(int32_t socket, const uint8_t* bytes, int32_t count, int32_t waitMs) {
    int32_t sent = 0;
    while (sent < count) {
        ssize_t n = ::send(socket, bytes + sent, size_t(count - sent), MSG_NOSIGNAL);
        if (n > 0) {
            sent += int32_t(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd p{socket, POLLOUT, 0};
            // A waitMs of zero or less means one second here, unlike in waitReadable, where it
            // means no wait.
            if (::poll(&p, 1, waitMs > 0 ? waitMs : 1000) == 1) continue;
        }
        return 0;
    }
    return sent;
}

// Does not wait. A positive result is the byte count, 0 means the peer closed its side (given a
// non-zero capacity), -2 that nothing has arrived yet, and -1 an error.
int32_t tcp::receiveTcp(int32_t socket, uint8_t* buffer, int32_t capacity) {
    ssize_t n;
    do n = ::recv(socket, buffer, size_t(capacity), MSG_DONTWAIT);
    while (n < 0 && errno == EINTR);
    if (n < 0) return (errno == EAGAIN || errno == EWOULDBLOCK) ? -2 : -1;
    return int32_t(n);
}

void tcp::closeTcp(int32_t socket) {
    if (socket < 0) return;
    ::shutdown(socket, SHUT_RDWR);
    ::close(socket);
}

int32_t tcp::waitReadable(int32_t socket, int32_t waitMs) {
    pollfd p{socket, POLLIN, 0};
    // poll also reports a hang-up or a socket error, so 1 does not promise data; receiveTcp then
    // tells which it is.
    int ready = ::poll(&p, 1, waitMs < 0 ? 0 : waitMs);
    return ready == 1 ? 1 : 0;
}

void tcp::shutdownSocket(int32_t socket) {
    // Also wakes a thread polling an unconnected UDP socket, though the call
    // reports that it is not connected.
    if (socket >= 0) ::shutdown(socket, SHUT_RDWR);
}

}  // namespace glow::link
