// Where a simulated peer is reached: a TCP listening socket, a bound UDP
// socket or a pseudo-terminal, each on 127.0.0.1 / this host only, each with
// its own thread that reads frames, asks the peer and writes the replies, and
// pushes the peer's notifications to the connected clients.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "peer.h"

namespace glow::sim {

enum class Transport { Tcp, Udp, Pty };

struct EndpointInfo {
    Transport transport = Transport::Tcp;
    std::string peer;     // label of the peer: "3.7" or a server's name
    bool server = false;  // a relay server rather than a controller
    std::string host;     // "127.0.0.1" (TCP, UDP)
    uint16_t port = 0;    // the bound port (TCP, UDP)
    std::string ptyPath;  // "/dev/pts/5" (pseudo-terminal)

    // What glowlink's connect takes as the address: "127.0.0.1", or the
    // pseudo-terminal's name below /dev ("pts/5").
    std::string address() const;
    // "tcp 127.0.0.1:40123", "udp 127.0.0.1:40124", "pty /dev/pts/5"
    std::string describe() const;
};

const char* transportName(Transport transport);

class Endpoint {
public:
    virtual ~Endpoint();
    Endpoint(const Endpoint&) = delete;
    Endpoint& operator=(const Endpoint&) = delete;

    const EndpointInfo& info() const { return info_; }
    Peer& peer() { return *peer_; }
    // Stops the thread and closes every socket; idempotent.
    void stop();

    // Opens an endpoint for the peer (port 0: a free port). Nothing and a
    // reason in *error when the socket or terminal cannot be set up.
    static std::unique_ptr<Endpoint> open(Transport transport, std::shared_ptr<Peer> peer,
                                          bool server, uint16_t port, std::shared_ptr<FrameLog> log,
                                          std::string* error);

protected:
    Endpoint(std::shared_ptr<Peer> peer, std::shared_ptr<FrameLog> log);
    void start();
    virtual void run() = 0;
    virtual void closeAll() = 0;
    void logLine(const std::string& text);
    void logFrame(std::string_view direction, std::span<const uint8_t> frame);
    // Waits for input on fd (or -1 for none) or the wake event, at most timeoutMs.
    // Returns the poll revents of fd.
    short waitFor(int fd, int timeoutMs);

    EndpointInfo info_;
    std::shared_ptr<Peer> peer_;
    std::shared_ptr<FrameLog> log_;
    std::atomic<bool> stopping_{false};
    int wakeFd_ = -1;
    uint64_t notificationsSeen_ = Peer::kUnseen;

private:
    std::thread thread_;
};

}  // namespace glow::sim
