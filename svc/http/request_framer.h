// The limits of a request, checked on the bytes of a connection as they
// arrive, before Qt HTTP Server buffers them: it keeps a whole request in
// memory (and reads headers of any length) before anyone sees it, so that
// glowd must refuse what is too large at the socket. The framer follows
// the requests of one connection one after the other: the request line
// (skipping the blank lines that may come before it), the headers up to
// the empty line, then a body of Content-Length bytes. It decides as early
// as it can: a body that is too long is refused when its Content-Length
// arrives, not after it was sent.
//
// Bodies in chunks (Transfer-Encoding) are refused: every client of the API
// sends a length, and a framer that reads only lengths cannot be misled
// about where a request ends.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <deque>
#include <functional>
#include <optional>

namespace glow::svc {

struct HttpLimits {
    qint64 maxRequestLine = 8 * 1024;
    // The request line and every header together.
    qint64 maxHeaderBytes = 16 * 1024;
    // The body when the route sets no limit of its own.
    qint64 maxBodyBytes = 64 * 1024;
};

class RequestFramer {
public:
    // A request refused: the status (400, 411, 413, 414, 431), an error
    // code of the API and a message for the caller.
    struct Refusal {
        int status = 400;
        QByteArray code;
        QString message;
    };
    // The largest body the route of `method` and `target` (the request
    // line's second word) takes; nothing: the default limit.
    using BodyLimit =
        std::function<std::optional<qint64>(QByteArrayView method, QByteArrayView target)>;

    explicit RequestFramer(HttpLimits limits, BodyLimit bodyLimit = {});

    // Takes the next bytes of the connection. Nothing while all is well; the
    // refusal of the request under way otherwise (after which the framer
    // takes nothing more).
    std::optional<Refusal> feed(QByteArrayView bytes);

    // Whether a request has begun and not yet arrived whole.
    bool midRequest() const { return state_ != State::Idle; }
    // Requests that arrived whole so far.
    qint64 completed() const { return completed_; }
    // For each request that arrived whole, in order: whether the caller
    // keeps the connection after its answer (HTTP/1.1 unless it says
    // "Connection: close"; HTTP/1.0 only with "Connection: keep-alive").
    std::optional<bool> takeKeepAlive();

private:
    enum class State { Idle, RequestLine, Headers, Body, Refused };
    std::optional<Refusal> refuse(int status, const char* code, const QString& message);
    std::optional<Refusal> endOfHeaders();
    void complete();

    HttpLimits limits_;
    BodyLimit bodyLimit_;
    State state_ = State::Idle;
    QByteArray line_;    // the request line so far
    QByteArray header_;  // the headers so far
    QByteArray method_, target_, version_;
    bool keepAlive_ = true;
    std::deque<bool> keepAlives_;
    qint64 headerBytes_ = 0;
    qint64 bodyLeft_ = 0;
    qint64 completed_ = 0;
};

}  // namespace glow::svc
