// UDP transport over POSIX sockets.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "cust.h"

namespace glow::link {

bool udp::parseUdpAddress(const char* address, int32_t port, SocketAddress* out) {
    in_addr parsed{};
    if (address == nullptr || inet_pton(AF_INET, address, &parsed) != 1) return false;
    if (parsed.s_addr == INADDR_BROADCAST) return false;
    out->family = AF_INET;
    // Port and address are kept in network byte order, so sendUdp copies them without conversion
    // and receiveUdp fills them in the same form.
    out->port = htons(uint16_t(port));
    out->address = parsed.s_addr;
    return true;
}

int32_t udp::openUdp(int32_t timeoutMs) {
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return -1;
    timeval tv{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
    if (timeoutMs < 0) tv = {};
    if (setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Sends one datagram. An error, including a full send buffer on this non-blocking socket, gives 0
// without a retry; so does an empty datagram.
int32_t udp::sendUdp(int32_t socket, const SocketAddress& peer, const uint8_t* bytes,
                     int32_t count) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = peer.port;
    to.sin_addr.s_addr = peer.address;
    ssize_t n;
    do n = ::sendto(socket, bytes, size_t(count), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    while (n < 0 && errno == EINTR);
    return n > 0 ? int32_t(n) : 0;
}

// Takes one datagram without waiting; one longer than capacity is cut and its rest is lost.
// Nothing waiting and a real error both give -1 and leave from untouched, while 0 is an empty
// datagram.
int32_t udp::receiveUdp(int32_t socket, uint8_t* buffer, int32_t capacity, SocketAddress* from) {
    sockaddr_in sender{};
    socklen_t len = sizeof sender;
    ssize_t n;
    do n = ::recvfrom(socket, buffer, size_t(capacity), MSG_DONTWAIT,
                      reinterpret_cast<sockaddr*>(&sender), &len);
    while (n < 0 && errno == EINTR);
    if (n < 0) return -1;
    from->family = sender.sin_family;
    from->port = sender.sin_port;
    from->address = sender.sin_addr.s_addr;
    return int32_t(n);
}

void udp::closeUdp(int32_t socket) {
    if (socket < 0) return;
    ::shutdown(socket, SHUT_RDWR);
    ::close(socket);
}

}  // namespace glow::link
