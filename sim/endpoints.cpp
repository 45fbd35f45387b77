// The three endpoint kinds over POSIX sockets and pseudo-terminals.
#include "endpoints.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <vector>

#include "frame.h"

namespace glow::sim {
namespace {

using std::chrono::milliseconds;

// How often an idle endpoint looks at its peer (notifications, restarts).
constexpr int kTickMs = 10;

// Partial sends are normal, so this loops until the whole range has gone. MSG_NOSIGNAL turns a
// write to a closed connection into an error return instead of a SIGPIPE that would end the
// process. False can mean that a first part was already sent, so the caller drops the connection
// rather than retrying.
bool writeAll(int fd, const uint8_t* bytes, size_t count) {
    size_t done = 0;
    while (done < count) {
        ssize_t n = ::send(fd, bytes + done, count - done, MSG_NOSIGNAL);
        if (n > 0) {
            done += size_t(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // Waits up to one second for room in the send buffer. Client sockets block with a two
            // second send limit, so a client that takes nothing costs about three seconds before
            // this gives up.
            pollfd p{fd, POLLOUT, 0};
            if (::poll(&p, 1, 1000) != 1) return false;
        } else {
            return false;
        }
    }
    return true;
}

// Like writeAll, for a terminal (write(), not send()).
bool writeTerminal(int fd, const uint8_t* bytes, size_t count) {
    size_t done = 0;
    while (done < count) {
        ssize_t n = ::write(fd, bytes + done, count - done);
        if (n > 0) {
            done += size_t(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && errno == EAGAIN) {
            // The terminal master is non-blocking, so EAGAIN means its buffer is full because the
            // other side is not reading. Waiting at most a second keeps the endpoint thread from
            // hanging on it.
            pollfd p{fd, POLLOUT, 0};
            if (::poll(&p, 1, 1000) != 1) return false;
        } else {
            return false;
        }
    }
    return true;
}

// Sends bytes in `pieces` parts with a pause between them (fault injection),
// or at once.
template <typename Write>
bool sendPieces(const Bytes& bytes, const Faults& f, Write&& write) {
    // There are at most as many pieces as bytes. Empty input with splitting on gives 0 pieces,
    // which is why the division below is guarded; the loop then does nothing and the result is
    // true.
    size_t pieces = f.splitPieces > 1 ? std::min<size_t>(size_t(f.splitPieces), bytes.size()) : 1;
    // Rounds up so that no remainder is left over: 10 bytes in 3 pieces go out as 4, 4 and 2.
    // Rounding can also yield fewer pieces than asked for: 5 bytes in 4 pieces become 2, 2 and 1.
    size_t piece = (bytes.size() + pieces - 1) / std::max<size_t>(pieces, 1);
    for (size_t offset = 0; offset < bytes.size(); offset += piece) {
        // No pause before the first piece. The sleep runs on the endpoint's thread, so its other
        // clients wait as well.
        if (offset > 0 && f.splitPauseMs > 0)
            std::this_thread::sleep_for(milliseconds(f.splitPauseMs));
        if (!write(bytes.data() + offset, std::min(piece, bytes.size() - offset))) return false;
    }
    return true;
}

// Closes a connection so that what was sent still arrives: unread input is
// drained first (closing over it would reset the connection).
void closeConnection(int fd) {
    uint8_t sink[1024];
    // Client sockets are blocking, so MSG_DONTWAIT is what ends this loop once nothing is pending.
    while (::recv(fd, sink, sizeof sink, MSG_DONTWAIT) > 0) {
    }
    ::shutdown(fd, SHUT_WR);
    ::close(fd);
}

sockaddr_in loopback(uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

// Asks the system for the port really in use, which differs from the requested one when that was 0
// (pick a free port). Returns 0 if the query fails.
uint16_t boundPort(int fd) {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) return 0;
    return ntohs(a.sin_port);
}

// Reads errno, so it has to run before another call can overwrite it.
std::string errnoText(const char* what) {
    return std::string(what) + ": " + std::strerror(errno);
}

// ---------------------------------------------------------------------------

class TcpEndpoint : public Endpoint {
public:
    TcpEndpoint(std::shared_ptr<Peer> peer, std::shared_ptr<FrameLog> log)
        : Endpoint(std::move(peer), std::move(log)) {}
    // The thread has to be joined here and not just in the base destructor: run() uses this
    // class's members, which are gone by then. The listening socket is closed after the join
    // because the thread polls it.
    ~TcpEndpoint() override {
        stop();
        if (listenFd_ >= 0) ::close(listenFd_);
    }

    // On failure no thread is running, and the destructor closes whatever socket was opened.
    bool listen(uint16_t port, std::string* error) {
        listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (listenFd_ < 0) return fail(error, errnoText("socket"));
        int one = 1;
        // Lets a restarted simulator bind its port again while old connections on it are still in
        // TIME_WAIT.
        setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a = loopback(port);
        if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
            return fail(error, errnoText(("bind 127.0.0.1:" + std::to_string(port)).c_str()));
        if (::listen(listenFd_, 16) != 0) return fail(error, errnoText("listen"));
        info_.transport = Transport::Tcp;
        info_.host = "127.0.0.1";
        info_.port = boundPort(listenFd_);
        // Started last, since the thread reads listenFd_ and info_ without a lock.
        start();
        return true;
    }

private:
    // One accepted connection. It has its own framer, so partial frames of different clients do
    // not mix. Clients are held by unique_ptr, so a Client* stays valid while the vector grows or
    // shifts, until that client is dropped.
    struct Client {
        int fd = -1;
        int frames = 0;
        frame::StreamFramer framer;
    };

    bool fail(std::string* error, std::string text) {
        if (error) *error = std::move(text);
        return false;
    }

    // One thread does all the work: send pending notifications, drop clients during a restart,
    // poll, accept, then read and serve. clients_ needs no lock because stop() touches it only
    // after joining this thread.
    void run() override {
        std::vector<pollfd> fds;
        uint8_t buffer[4096];
        while (!stopping_) {
            for (const Bytes& n : peer_->notificationsSince(notificationsSeen_)) {
                for (auto& c : clients_) writeAll(c->fd, n.data(), n.size());
                // One log line per notification, however many clients received it, and none when
                // nobody is connected.
                if (!clients_.empty()) logFrame("out", n);
            }
            // The check for clients keeps the log line from repeating on every tick of the
            // restart.
            if (peer_->refusesTraffic() && !clients_.empty()) {
                logLine("restarting: connections dropped");
                closeAll();
            }

            // Slot 0 is the wake-up descriptor, slot 1 the listener, and clients follow from slot
            // 2, so fds[k] belongs to clients_[k - 2]. The list is rebuilt each round because
            // clients come and go.
            fds.assign({pollfd{wakeFd_, POLLIN, 0}, pollfd{listenFd_, POLLIN, 0}});
            for (auto& c : clients_) fds.push_back(pollfd{c->fd, POLLIN, 0});
            // A timeout goes back to the top, so notifications and restarts are noticed within
            // about one tick even without traffic.
            if (::poll(fds.data(), fds.size(), kTickMs) <= 0) continue;
            if (fds[0].revents & POLLIN) {
                uint64_t drained;
                // Reading resets the eventfd counter; otherwise every later poll would return at
                // once.
                [[maybe_unused]] auto n = ::read(wakeFd_, &drained, sizeof drained);
            }
            // Accepting before the clients are looked up is fine for the slot mapping: new clients
            // are appended, so existing indexes hold.
            if (fds[1].revents & POLLIN) accept();

            // Clients were polled in this order; closing one shifts the rest.
            std::vector<Client*> readable;
            // Tests for any event, not just POLLIN, so that hang-ups and errors also reach recv(),
            // which then reports them.
            for (size_t k = 2; k < fds.size(); ++k)
                if (fds[k].revents != 0) readable.push_back(clients_[k - 2].get());
            for (Client* c : readable) {
                // Serving an earlier client may have closed this one, leaving a dangling pointer.
                // No client is created within this loop, so an address cannot have been reused.
                if (!isOpen(c)) continue;
                ssize_t n = ::recv(c->fd, buffer, sizeof buffer, MSG_DONTWAIT);
                if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
                // Zero is an orderly close by the client; other errors are handled the same way.
                // After drop() the pointer is dead.
                if (n <= 0) {
                    logLine("connection closed by the client");
                    drop(c);
                    continue;
                }
                // One read may hold several frames or part of one. Complete frames are copied and
                // served after feed() returns, because serve() may drop the client and destroy the
                // framer that is still running.
                std::vector<Bytes> frames;
                c->framer.feed(
                    std::span<const uint8_t>(buffer, size_t(n)),
                    [&](std::span<const uint8_t> f) { frames.emplace_back(f.begin(), f.end()); });
                for (const Bytes& f : frames) {
                    if (!isOpen(c)) break;
                    serve(c, f);
                }
            }
        }
    }

    // Takes all waiting connections: the listener is non-blocking, so accept4() fails once the
    // queue is empty. The accepted sockets themselves are blocking, hence MSG_DONTWAIT on reads
    // and the send limit below.
    void accept() {
        for (;;) {
            int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) return;
            // During a restart the connection is taken and closed at once, so the client sees it
            // end instead of waiting in the queue.
            if (peer_->refusesTraffic()) {
                logLine("restarting: connection refused");
                ::close(fd);
                continue;
            }
            int one = 1;
            // Without this, small writes could be held back and merged, which would undo the
            // splitting done by sendPieces().
            setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            timeval sendLimit{2, 0};  // a client that never reads cannot stall us for long
            setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &sendLimit, sizeof sendLimit);
            auto c = std::make_unique<Client>();
            c->fd = fd;
            clients_.push_back(std::move(c));
            peer_->connectionOpened();
            logLine("connection opened");
        }
    }

    // Handles one request from log to reply. The client may be gone on return, so callers check
    // isOpen() before using it again.
    void serve(Client* c, const Bytes& request) {
        logFrame("in ", request);
        // Counts requests that get no answer too, so closeAfterFrames works for silent peers.
        ++c->frames;
        std::optional<Bytes> reply = peer_->answer(request);
        // A copy taken after answer(), so splitting and closing follow the same settings even if
        // the faults change meanwhile.
        const Faults f = peer_->faults().get();
        if (reply) {
            Bytes out;
            // Taken only when there is a reply, so a queued notification waits through unanswered
            // requests. It goes first in the same buffer, and splitting applies to the joined
            // bytes.
            if (auto notification = peer_->faults().takeCoalesced()) {
                logFrame("out", *notification);
                out = std::move(*notification);
            }
            out.insert(out.end(), reply->begin(), reply->end());
            logFrame("out", *reply);
            if (!sendPieces(out, f,
                            [&](const uint8_t* p, size_t n) { return writeAll(c->fd, p, n); })) {
                logLine("send failed; connection dropped");
                drop(c);
                return;
            }
        } else {
            logLine("no answer");
        }
        // With closeAfterFrames at 3, the third request is still answered and then the connection
        // closes; 0 turns this off.
        if (f.closeAfterFrames > 0 && c->frames >= f.closeAfterFrames) {
            logLine("closing the connection after " + std::to_string(c->frames) + " frames");
            drop(c);
        }
        // The request just served may have started a restart. Checking after the send lets its
        // reply go out before the connections are dropped.
        if (peer_->refusesTraffic()) {
            logLine("restarting: connections dropped");
            closeAll();
        }
    }

    // Compares addresses without dereferencing, so it accepts a pointer to a client already
    // destroyed.
    bool isOpen(const Client* c) const {
        return std::any_of(clients_.begin(), clients_.end(),
                           [&](const auto& p) { return p.get() == c; });
    }

    // Destroys the client; a pointer that is no longer in the list is ignored.
    void drop(Client* c) {
        auto found = std::find_if(clients_.begin(), clients_.end(),
                                  [&](const auto& p) { return p.get() == c; });
        if (found == clients_.end()) return;
        closeConnection((*found)->fd);
        clients_.erase(found);
    }

    void closeAll() override {
        for (auto& c : clients_) closeConnection(c->fd);
        clients_.clear();
    }

    int listenFd_ = -1;
    std::vector<std::unique_ptr<Client>> clients_;
};

// ---------------------------------------------------------------------------

class UdpEndpoint : public Endpoint {
public:
    UdpEndpoint(std::shared_ptr<Peer> peer, std::shared_ptr<FrameLog> log)
        : Endpoint(std::move(peer), std::move(log)) {}
    ~UdpEndpoint() override {
        stop();
        if (fd_ >= 0) ::close(fd_);
    }

    bool bind(uint16_t port, std::string* error) {
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd_ < 0) {
            if (error) *error = errnoText("socket");
            return false;
        }
        sockaddr_in a = loopback(port);
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            if (error) *error = errnoText(("bind udp 127.0.0.1:" + std::to_string(port)).c_str());
            return false;
        }
        info_.transport = Transport::Udp;
        info_.host = "127.0.0.1";
        info_.port = boundPort(fd_);
        start();
        return true;
    }

private:
    // UDP has no connections: a datagram from a sender not seen lately counts
    // as a new one (glowlink opens a fresh socket on every connect).
    static constexpr size_t kKeptSenders = 8;

    void run() override {
        // Larger than the biggest UDP datagram, so none is cut short.
        std::vector<uint8_t> buffer(65536);
        while (!stopping_) {
            for (const Bytes& n : peer_->notificationsSince(notificationsSeen_)) {
                for (const sockaddr_in& to : senders_) sendTo(to, n);
                if (!senders_.empty()) logFrame("out", n);
            }
            if (!(waitFor(fd_, kTickMs) & POLLIN)) continue;
            sockaddr_in from{};
            socklen_t len = sizeof from;
            ssize_t n = ::recvfrom(fd_, buffer.data(), buffer.size(), MSG_DONTWAIT,
                                   reinterpret_cast<sockaddr*>(&from), &len);
            // Only negative results are skipped: an empty datagram is legal in UDP and reaches the
            // peer as an empty request.
            if (n < 0) continue;
            Bytes request(buffer.begin(), buffer.begin() + n);
            // Checked before noteSender(), so a datagram ignored during a restart does not count
            // as a connection.
            if (peer_->refusesTraffic()) {
                logLine("restarting: datagram ignored");
                continue;
            }
            noteSender(from);
            logFrame("in ", request);
            std::optional<Bytes> reply = peer_->answer(request);
            if (!reply) {
                logLine("no answer");
                continue;
            }
            // Here the notification is a datagram of its own, sent ahead of the reply, not joined
            // to it as over TCP.
            if (auto notification = peer_->faults().takeCoalesced()) {
                logFrame("out", *notification);
                sendTo(from, *notification);
            }
            logFrame("out", *reply);
            sendTo(from, *reply);
        }
    }

    // Keeps senders ordered from least to most recently heard. A known one moves to the back; a
    // ninth pushes out the front one, which counts as a new connection if it returns.
    void noteSender(const sockaddr_in& from) {
        auto same = [&](const sockaddr_in& s) {
            return s.sin_port == from.sin_port && s.sin_addr.s_addr == from.sin_addr.s_addr;
        };
        auto found = std::find_if(senders_.begin(), senders_.end(), same);
        if (found != senders_.end()) {
            senders_.erase(found);
        } else {
            peer_->connectionOpened();
            logLine("new sender 127.0.0.1:" + std::to_string(ntohs(from.sin_port)));
        }
        senders_.push_back(from);
        if (senders_.size() > kKeptSenders) senders_.pop_front();
    }

    void sendTo(const sockaddr_in& to, const Bytes& bytes) {
        ::sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to),
                 sizeof to);
    }

    // The socket stays open; only the list of notification targets is cleared.
    void closeAll() override { senders_.clear(); }

    int fd_ = -1;
    std::deque<sockaddr_in> senders_;
};

// ---------------------------------------------------------------------------

class PtyEndpoint : public Endpoint {
public:
    PtyEndpoint(std::shared_ptr<Peer> peer, std::shared_ptr<FrameLog> log)
        : Endpoint(std::move(peer), std::move(log)) {}
    ~PtyEndpoint() override {
        stop();
        if (master_ >= 0) ::close(master_);
    }

    bool open(std::string* error) {
        // O_NOCTTY keeps the new terminal from becoming the simulator's controlling terminal.
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        char name[128];
        if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0 ||
            ptsname_r(master_, name, sizeof name) != 0) {
            if (error) *error = errnoText("pseudo-terminal");
            return false;
        }
        // Raw bytes both ways: no echo, no line editing, no translation.
        termios tio{};
        tcgetattr(master_, &tio);
        cfmakeraw(&tio);
        tcsetattr(master_, TCSANOW, &tio);
        // Adds O_NONBLOCK to the existing flags. writeTerminal() depends on it to wait with a
        // limit instead of blocking in write().
        fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
        info_.transport = Transport::Pty;
        info_.ptyPath = name;
        start();
        return true;
    }

private:
    // Serves whatever program has the terminal open, one request at a time. Unlike the socket
    // endpoints it sends replies only and does not fetch notifications.
    void run() override {
        uint8_t buffer[4096];
        bool hungUp = false;
        while (!stopping_) {
            // With no program on the terminal's other side the master reports
            // a hang-up at once; look again a little later.
            short events = waitFor(hungUp ? -1 : master_, hungUp ? 5 : kTickMs);
            // Cleared after a single pause: the 5 ms round watches just the wake-up descriptor and
            // yields no events, and the next round polls the terminal again. Without the pause a
            // hang-up would make this loop spin.
            hungUp = false;
            // If input is still pending, it is read before the hang-up is acted on. Otherwise the
            // framer is reset, so half a frame from a program that left is not joined to the next
            // program's bytes.
            if (events & (POLLHUP | POLLERR) && !(events & POLLIN)) {
                hungUp = true;
                framer_.reset();
                continue;
            }
            if (!(events & POLLIN)) continue;
            ssize_t n = ::read(master_, buffer, sizeof buffer);
            if (n <= 0) {
                // Linux reports EIO when the master is read while nobody has the other side open,
                // so it is treated as a hang-up.
                if (n < 0 && errno == EIO) hungUp = true;
                continue;
            }
            // Bytes arriving during a restart are read and thrown away, so they are not answered
            // late. The reset also discards a frame begun before the restart.
            if (peer_->refusesTraffic()) {
                framer_.reset();
                continue;
            }
            std::vector<Bytes> frames;
            framer_.feed(
                std::span<const uint8_t>(buffer, size_t(n)),
                [&](std::span<const uint8_t> f) { frames.emplace_back(f.begin(), f.end()); });
            for (const Bytes& request : frames) {
                logFrame("in ", request);
                std::optional<Bytes> reply = peer_->answer(request);
                if (!reply) {
                    logLine("no answer");
                    continue;
                }
                logFrame("out", *reply);
                sendPieces(*reply, peer_->faults().get(), [&](const uint8_t* p, size_t k) {
                    return writeTerminal(master_, p, k);
                });
            }
        }
    }

    void closeAll() override { framer_.reset(); }

    int master_ = -1;
    frame::StreamFramer framer_;
};

}  // namespace

// ---------------------------------------------------------------------------

const char* transportName(Transport transport) {
    switch (transport) {
        case Transport::Tcp:
            return "tcp";
        case Transport::Udp:
            return "udp";
        case Transport::Pty:
            return "pty";
    }
    return "?";
}

std::string EndpointInfo::address() const {
    // Strips the device directory: "/dev/pts/4" becomes "pts/4", and a path elsewhere is returned
    // whole.
    if (transport == Transport::Pty)
        return ptyPath.rfind("/dev/", 0) == 0 ? ptyPath.substr(5) : ptyPath;
    return host;
}

std::string EndpointInfo::describe() const {
    if (transport == Transport::Pty) return std::string("pty ") + ptyPath;
    return std::string(transportName(transport)) + " " + host + ":" + std::to_string(port);
}

// Does not start the thread, because run() is virtual and needs the derived object; the derived
// class calls start() once its descriptor is ready. The peer must not be null, since its label is
// read here.
Endpoint::Endpoint(std::shared_ptr<Peer> peer, std::shared_ptr<FrameLog> log)
    : peer_(std::move(peer)), log_(std::move(log)) {
    wakeFd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    info_.peer = peer_->label();
}

Endpoint::~Endpoint() {
    // The derived destructors have already stopped the thread, so this returns at once.
    stop();
    if (wakeFd_ >= 0) ::close(wakeFd_);
}

void Endpoint::start() {
    thread_ = std::thread([this] { run(); });
}

// May be called repeatedly. The flag is set before the wake-up, or the thread could wake, find it
// unset and wait again. closeAll() follows the join, so it has the connections to itself. Calling
// this from the endpoint's own thread would mean joining itself.
void Endpoint::stop() {
    if (!thread_.joinable()) return;
    stopping_ = true;
    uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(wakeFd_, &one, sizeof one);
    thread_.join();
    closeAll();
}

// Waits for fd or for stop(), whichever comes first. Returns 0 on a timeout, an error or a mere
// wake-up. A negative fd turns it into a pause that stop() can cut short. The result can contain
// POLLHUP or POLLERR, which poll reports unasked.
short Endpoint::waitFor(int fd, int timeoutMs) {
    pollfd fds[2] = {{wakeFd_, POLLIN, 0}, {fd, POLLIN, 0}};
    int ready = ::poll(fds, fd >= 0 ? 2 : 1, timeoutMs);
    if (ready <= 0) return 0;
    if (fds[0].revents & POLLIN) {
        uint64_t drained;
        [[maybe_unused]] auto n = ::read(wakeFd_, &drained, sizeof drained);
    }
    return fd >= 0 ? fds[1].revents : 0;
}

void Endpoint::logLine(const std::string& text) {
    if (!log_ || !log_->enabled()) return;
    std::string where =
        info_.peer + " " + transportName(info_.transport) + ":" +
        (info_.transport == Transport::Pty ? info_.ptyPath : std::to_string(info_.port));
    log_->write(where + " " + text);
}

void Endpoint::logFrame(std::string_view direction, std::span<const uint8_t> frame) {
    // Tested here as well as in logLine(), to avoid formatting frames nobody will see.
    if (!log_ || !log_->enabled()) return;
    logLine(FrameLog::describe(direction, frame));
}

std::unique_ptr<Endpoint> Endpoint::open(Transport transport, std::shared_ptr<Peer> peer,
                                         bool server, uint16_t port, std::shared_ptr<FrameLog> log,
                                         std::string* error) {
    std::unique_ptr<Endpoint> endpoint;
    bool ok = false;
    switch (transport) {
        case Transport::Tcp: {
            auto tcp = std::make_unique<TcpEndpoint>(std::move(peer), std::move(log));
            // Set before listen(), which starts the thread; the other two cases keep the same
            // order.
            tcp->info_.server = server;
            ok = tcp->listen(port, error);
            endpoint = std::move(tcp);
            break;
        }
        case Transport::Udp: {
            auto udp = std::make_unique<UdpEndpoint>(std::move(peer), std::move(log));
            udp->info_.server = server;
            ok = udp->bind(port, error);
            endpoint = std::move(udp);
            break;
        }
        case Transport::Pty: {
            auto pty = std::make_unique<PtyEndpoint>(std::move(peer), std::move(log));
            pty->info_.server = server;
            ok = pty->open(error);
            endpoint = std::move(pty);
            break;
        }
    }
    // On failure the endpoint is destroyed on return, which closes its descriptors; the reason is
    // left in error.
    return ok ? std::move(endpoint) : nullptr;
}

std::string FrameLog::describe(std::string_view direction, std::span<const uint8_t> frame) {
    char line[160];
    // The field reads below need a full header, so anything shorter is reported by size alone.
    if (frame.size() < frame::kPayloadOffset) {
        std::snprintf(line, sizeof line, "%.*s %zu bytes, not a frame", int(direction.size()),
                      direction.data(), frame.size());
        return line;
    }
    const uint8_t type = frame[frame::kOffsetType];
    // Unprintable type bytes show as '?' to keep the log line readable; 0x2F shows as '/'.
    const char typeText = type >= 0x20 && type < 0x7F ? char(type) : '?';
    // A frame that fails validation is still printed, with "(bad frame)" at the end. The length
    // shown is the header's field, not the number of bytes received.
    std::snprintf(
        line, sizeof line, "%.*s %c 0x%02X len %u status %u route %u id %u.%u pkt %u/%u%s%s",
        int(direction.size()), direction.data(), typeText, frame[frame::kOffsetCode],
        unsigned(readLe16(frame.data() + frame::kOffsetLength)), frame[frame::kOffsetStatus],
        unsigned(readLe16(frame.data() + frame::kOffsetRoute)), frame[frame::kOffsetZone],
        frame[frame::kOffsetCrossing], frame[frame::kOffsetPacketIndex],
        frame[frame::kOffsetLastPacket],
        frame[frame::kOffsetCode] == frame::kCodeNotification ? " (notification)" : "",
        frame::isValidFrame(frame) ? "" : " (bad frame)");
    return line;
}

}  // namespace glow::sim
