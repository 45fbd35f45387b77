// A small blocking HTTP/1.1 client on a loopback socket, for the tests and
// the benchmark of glowd: whole requests as bytes, responses with a
// Content-Length read whole, and event streams read line by line.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <chrono>
#include <optional>
#include <string>

namespace glow::testing {

// Sends requests over one connection and collects what comes back in one buffer, from which
// replies and stream lines are cut. read(), line() and closedWithin() all rely on fill(), which
// appends what one recv() gives or reports that the time or the connection has ended. Bytes after
// the end of a reply stay in the buffer, so stream lines that arrive together with the headers are
// found by the next line(). Waits run against a fixed end time, so data that trickles in does not
// extend them.
struct HttpReply {
    int status = 0;
    QByteArray head;  // status line and headers
    QByteArray body;
    // Names match whatever their case, and the first match wins. Splitting at the first colon
    // keeps later ones in the value: "Host: h:80" gives "h:80". Trimming also removes the carriage
    // return left by the split. A missing header gives an empty array.
    QByteArray header(const QByteArray& name) const {
        for (const QByteArray& line : head.split('\n')) {
            const qsizetype colon = line.indexOf(':');
            if (colon > 0 && line.left(colon).trimmed().toLower() == name.toLower())
                return line.mid(colon + 1).trimmed();
        }
        return {};
    }
    // A body that is not a JSON object gives an empty object, so lookups in it return their
    // defaults.
    QJsonObject json() const { return QJsonDocument::fromJson(body).object(); }
};

class HttpClient {
public:
    // `from`: a loopback address of the 127/8 range to connect from
    // (127.0.0.1 when none).
    explicit HttpClient(quint16 port, const char* from = nullptr) {
        // SOCK_CLOEXEC keeps the socket out of programs the tests start.
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (from) {
            sockaddr_in source{};
            source.sin_family = AF_INET;
            ::inet_pton(AF_INET, from, &source.sin_addr);
            if (::bind(fd_, reinterpret_cast<sockaddr*>(&source), sizeof source) != 0) {
                ::close(fd_);
                fd_ = -1;
                return;
            }
        }
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ::close(fd_);
            fd_ = -1;
        }
        // Turns off the delay that TCP may put on small writes, which would distort timings.
        const int one = 1;
        if (fd_ >= 0) ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    ~HttpClient() {
        if (fd_ >= 0) ::close(fd_);
    }
    // A copy would close the same descriptor a second time.
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    bool connected() const { return fd_ >= 0; }

    bool send(const QByteArray& bytes) {
        qsizetype sent = 0;
        // send() may take just part of the bytes, so the rest is sent in further rounds.
        // MSG_NOSIGNAL turns a closed connection into an error return; otherwise SIGPIPE would end
        // the process.
        while (sent < bytes.size()) {
            const ssize_t n =
                ::send(fd_, bytes.constData() + sent, size_t(bytes.size() - sent), MSG_NOSIGNAL);
            if (n <= 0) return false;
            sent += n;
        }
        return true;
    }

    static QByteArray request(const QByteArray& method, const QByteArray& path,
                              const QByteArray& token = {}, const QByteArray& json = {},
                              const QByteArray& extra = {}) {
        QByteArray r = method + ' ' + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
        if (!token.isEmpty()) r += "Authorization: Bearer " + token + "\r\n";
        // A POST or PUT without a body still states its length, 0, so the server does not wait for
        // one.
        if (!json.isEmpty() || method == "POST" || method == "PUT")
            r += "Content-Type: application/json\r\nContent-Length: " +
                 QByteArray::number(json.size()) + "\r\n";
        r += extra + "\r\n" + json;
        return r;
    }

    // One response: status line, headers, and a body of its Content-Length
    // (none for 204); nothing when the connection ends first or `limit` passes.
    std::optional<HttpReply> read(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        const auto end = std::chrono::steady_clock::now() + limit;
        qsizetype headEnd = -1;
        while ((headEnd = buffer_.indexOf("\r\n\r\n")) < 0)
            if (!fill(end)) return std::nullopt;
        HttpReply reply;
        reply.head = buffer_.left(headEnd);
        // "HTTP/1.1 " is 9 characters long, so the three digits of the status start at index 9.
        reply.status = reply.head.mid(9, 3).toInt();
        // A reply without Content-Length gives 0 here and so an empty body; that also lets the
        // head of an event stream be read.
        const qsizetype length = reply.header("content-length").toLongLong();
        while (buffer_.size() < headEnd + 4 + length)
            if (!fill(end)) return std::nullopt;
        reply.body = buffer_.mid(headEnd + 4, length);
        buffer_.remove(0, headEnd + 4 + length);
        return reply;
    }

    std::optional<HttpReply> call(const QByteArray& method, const QByteArray& path,
                                  const QByteArray& token = {}, const QByteArray& json = {}) {
        if (!send(request(method, path, token, json))) return std::nullopt;
        return read();
    }

    // The next line of a stream (without its line break).
    std::optional<QByteArray> line(std::chrono::milliseconds limit = std::chrono::seconds(5)) {
        // On a timeout an unfinished line stays in the buffer, and a later call completes it.
        const auto end = std::chrono::steady_clock::now() + limit;
        qsizetype at = -1;
        while ((at = buffer_.indexOf('\n')) < 0)
            if (!fill(end)) return std::nullopt;
        QByteArray l = buffer_.left(at);
        buffer_.remove(0, at + 1);
        return l;
    }

    // Lines up to the next one that starts with `prefix`; that line.
    std::optional<QByteArray> lineStartingWith(
        const QByteArray& prefix, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
        const auto end = std::chrono::steady_clock::now() + limit;
        for (;;) {
            // Each line gets just the time that is left, so `limit` covers the whole search. Lines
            // passed over are dropped.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                end - std::chrono::steady_clock::now());
            if (left.count() <= 0) return std::nullopt;
            std::optional<QByteArray> l = line(left);
            if (!l) return std::nullopt;
            if (l->startsWith(prefix)) return l;
        }
    }

    // Whether the server closed the connection within `limit`.
    bool closedWithin(std::chrono::milliseconds limit) {
        // Whatever still arrives is thrown away. fill() also returns false when the time is up, so
        // eof_ decides the answer.
        const auto end = std::chrono::steady_clock::now() + limit;
        while (fill(end)) buffer_.clear();
        return eof_;
    }

    QByteArray& buffer() { return buffer_; }

private:
    bool fill(std::chrono::steady_clock::time_point end) {
        if (eof_) return false;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            end - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, int(left.count())) <= 0) return false;
        char chunk[65536];
        const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
        // 0 means the server closed the connection and a negative value is an error; both count as
        // the end, and later calls return at once.
        if (n <= 0) {
            eof_ = true;
            return false;
        }
        buffer_.append(chunk, n);
        return true;
    }

    int fd_ = -1;
    bool eof_ = false;
    QByteArray buffer_;
};

}  // namespace glow::testing
