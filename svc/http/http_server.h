// glowd's HTTP server: Qt HTTP Server's QAbstractHttpServer reads and parses
// the requests; around it, glowd
//  - accepts the connections itself (a QTcpServer of its own, with TLS when
//    configured: the handshake is done before Qt HTTP Server sees the
//    socket), and limits their number;
//  - checks every byte of a connection against the limits before Qt HTTP
//    Server reads it (it would buffer a request of any size, headers
//    included): a slot of its own on readyRead runs before Qt HTTP Server's
//    and, on a request that is too large or malformed, answers with a JSON
//    error, disconnects Qt HTTP Server's reader and closes the connection
//    after reading off what the caller still sends;
//  - ends requests that arrive too slowly and connections idle too long;
//  - writes the responses itself, in request order, at any later time (a
//    handler may answer from a callback after work off the event loop), and
//    streams the body of a response (the event stream) until it ends.
// Everything here lives on the thread of the event loop.
#pragma once

#include <QAbstractHttpServer>
#include <QHostAddress>
#include <QPointer>
#include <QSslConfiguration>
#include <QTcpServer>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "http/http_message.h"
#include "http/request_framer.h"

class QTcpSocket;

namespace glow::svc {

class Connection;

struct ServerLimits {
    HttpLimits request;
    int maxConnections = 512;
    // A request must arrive whole within this time from its first byte.
    std::chrono::milliseconds requestTimeout{30000};
    // A kept-alive connection with no request is closed after this.
    std::chrono::milliseconds idleTimeout{120000};
    std::chrono::milliseconds handshakeTimeout{10000};
};

// The body of a response that goes on (the event stream): pieces are
// written as they come; the connection serves nothing else.
class ResponseStream {
public:
    explicit ResponseStream(QTcpSocket* socket);
    // False when the connection is gone.
    bool write(const QByteArray& bytes);
    // Bytes written but not yet sent: how far behind the caller is.
    qint64 backlog() const;
    bool isOpen() const;
    void close();
    // Called once when the connection ends, whoever ends it.
    std::function<void()> onClosed;

private:
    friend class Connection;
    void connectionEnded();
    QPointer<QTcpSocket> socket_;
    bool ended_ = false;
};

// The way back to the caller of one request: one response, sent at once or
// later from the event loop's thread. A request whose responder is dropped
// without an answer gets a 500, so that no caller waits forever.
class Responder {
public:
    Responder();
    // The response; the first call counts.
    void send(const HttpResponse& response) const;
    // The status and headers now, the body through the stream.
    std::shared_ptr<ResponseStream> stream(const HttpResponse& head) const;

private:
    friend class Connection;
    struct Pending;
    explicit Responder(std::shared_ptr<Pending> pending);
    std::shared_ptr<Pending> pending_;
};

class HttpServer : public QAbstractHttpServer {
    Q_OBJECT
public:
    using Handler = std::function<void(const HttpRequest&, const Responder&)>;

    HttpServer(ServerLimits limits, Handler handler, RequestFramer::BodyLimit bodyLimit = {},
               QObject* parent = nullptr);
    ~HttpServer() override;

    // Listens on `address`:`port` (0: any free port), with TLS when `tls`
    // is given. False, with the reason in *error, when it cannot.
    bool listen(const QHostAddress& address, quint16 port,
                const std::optional<QSslConfiguration>& tls, QString* error);
    quint16 port() const;
    int connectionCount() const { return connections_; }

protected:
    bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override;
    void missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) override;

private:
    friend class Listener;
    friend class Connection;
    void adopt(QTcpSocket* socket);

    ServerLimits limits_;
    Handler handler_;
    RequestFramer::BodyLimit bodyLimit_;
    QPointer<QTcpServer> listener_;
    int connections_ = 0;
};

}  // namespace glow::svc
