/*
 * Puts connection limits, timeouts and strict request order around Qt HTTP Server's parser.
 * Listener accepts a socket, completes TLS where configured, and attaches a Connection whose
 * checks see new bytes before Qt's reader does. Parsed requests come back through handleRequest()
 * to Connection::accept(), wait in a queue and reach the handler one at a time, each with a
 * Responder. Responder::send() leads to finish(), which writes the response and schedules the next
 * request; Responder::stream() gives the connection over to a ResponseStream instead. send() must
 * run on the thread that dispatched the request.
 */
#include "http/http_server.h"

#include <sys/socket.h>

#include <QHttpServerRequest>
#include <QJsonObject>
#include <QSslSocket>
#include <QThread>
#include <QTimer>
#include <deque>

namespace glow::svc {

namespace {

// Bytes a refused caller may still send before the connection is cut.
constexpr qint64 kMaxDrainBytes = 8 * 1024 * 1024;
// How long a refused connection stays open after the refusal is written, before it is aborted.
constexpr std::chrono::milliseconds kLinger{2000};
// Requests parsed ahead of their turn (a caller that pipelines).
constexpr size_t kMaxWaiting = 16;
// Where a socket keeps its Connection.
const char* const kConnectionProperty = "glowdConnection";

// The same body as ApiError::response() makes, but the response also closes the connection.
HttpResponse errorResponse(int status, const QByteArray& code, const QString& message) {
    HttpResponse r = HttpResponse::json(
        status, QJsonObject{{QStringLiteral("error"),
                             QJsonObject{{QStringLiteral("code"), QString::fromLatin1(code)},
                                         {QStringLiteral("message"), message}}}});
    r.close = true;
    return r;
}

QByteArray methodName(QHttpServerRequest::Method method) {
    switch (method) {
        case QHttpServerRequest::Method::Get:
            return "GET";
        case QHttpServerRequest::Method::Put:
            return "PUT";
        case QHttpServerRequest::Method::Delete:
            return "DELETE";
        case QHttpServerRequest::Method::Post:
            return "POST";
        case QHttpServerRequest::Method::Head:
            return "HEAD";
        case QHttpServerRequest::Method::Options:
            return "OPTIONS";
        case QHttpServerRequest::Method::Patch:
            return "PATCH";
        case QHttpServerRequest::Method::Connect:
            return "CONNECT";
        case QHttpServerRequest::Method::Trace:
            return "TRACE";
        default:
            return "UNKNOWN";
    }
}

}  // namespace

// ---------------------------------------------------------------- connection

// One accepted connection: the limits on its bytes, its requests in order,
// its timers. A child of its socket, so that it ends with it.
class Connection : public QObject {
public:
    Connection(QTcpSocket* socket, HttpServer* server)
        : QObject(socket),
          socket_(socket),
          server_(server),
          framer_(server->limits_.request, server->bodyLimit_) {
        ++server_->connections_;
        // handleRequest() gets only the socket from Qt and finds its Connection through this
        // property.
        socket_->setProperty(kConnectionProperty, QVariant::fromValue(static_cast<QObject*>(this)));
        timer_.setSingleShot(true);
        connect(&timer_, &QTimer::timeout, this, &Connection::timedOut);
        connect(socket_, &QAbstractSocket::disconnected, this, &Connection::ended);
        // Starts the clock at once, so that a caller that connects and sends nothing is timed too.
        armTimer();
    }
    ~Connection() override {
        // Sockets are children of the listener, itself a child of the server. When the server is
        // destroyed, this runs after its members are gone, and server_ is null by then.
        if (server_) --server_->connections_;
        ended();
    }

    // Before Qt HTTP Server reads: the new bytes through the framer.
    void beforeRead() {
        const qint64 available = socket_->bytesAvailable();
        // Bytes Qt left unread are still in the socket but have been through the framer. With 100
        // left over and 150 available, only the last 50 are fed to it.
        const qint64 fresh = available - leftover_;
        if (fresh > 0) {
            // Peeked, not read: Qt's reader must still find the bytes in the socket.
            const QByteArray bytes = socket_->peek(available);
            if (std::optional<RequestFramer::Refusal> refusal =
                    framer_.feed(QByteArrayView(bytes).sliced(bytes.size() - fresh))) {
                // refuse() takes every slot off readyRead, so Qt's reader does not get to see
                // these bytes.
                refuse(*refusal);
                return;
            }
        }
        leftover_ = available;
        armTimer();
    }

    // After Qt HTTP Server read: what it left for later (the next of
    // pipelined requests, which it reads on the next signal).
    void afterRead() { leftover_ = socket_->bytesAvailable(); }

    void accept(HttpRequest request) {
        request.persistent = framer_.takeKeepAlive();
        if (streaming_ || refused_) return;
        // Responses must go out in the order of the requests, so an error written here would
        // overtake those still owed. The connection is cut instead.
        if (waiting_.size() >= kMaxWaiting) {
            socket_->abort();
            return;
        }
        waiting_.push_back(std::move(request));
        if (!busy_) dispatchNext();
    }

    void finish(const HttpResponse& response) {
        if (!busy_) return;
        busy_ = false;
        HttpResponse r = response;
        if (!keepAlive_ || refused_) r.close = true;
        socket_->write(serialize(r));
        if (refused_) {
            // The refusal was held back by refuse() while this response was owed.
            writeRefusal();
            return;
        }
        if (r.close) {
            closing_ = true;
            // Qt sends what is still queued before it disconnects.
            socket_->disconnectFromHost();
            return;
        }
        // Goes through the event loop: a handler that answers at once would otherwise nest
        // finish() and dispatchNext() once for each waiting request.
        if (!waiting_.empty()) QTimer::singleShot(0, this, &Connection::dispatchNext);
        armTimer();
    }

    std::shared_ptr<ResponseStream> startStream(const HttpResponse& head) {
        busy_ = false;
        // The connection ends with the stream, so requests queued behind it can get no response.
        waiting_.clear();
        // Nothing more is read as a request: what the caller sends now is
        // read and dropped.
        stopQtReading();
        connect(socket_, &QIODevice::readyRead, this, [this] { socket_->readAll(); });
        socket_->write(serialize(head, true));
        auto stream = std::make_shared<ResponseStream>(socket_);
        // Held weakly: the handler's side owns the stream, and the connection only tells it when
        // the socket has gone.
        stream_ = stream;
        // Set before armTimer(), which then stops the timer; a quiet stream must not count as an
        // idle connection.
        streaming_ = true;
        armTimer();
        return stream;
    }

private:
    void dispatchNext();

    // Qt HTTP Server's reader comes off the socket; bytes it began a
    // transaction on are let go.
    void stopQtReading() {
        // Removes the slots of every receiver, beforeRead() and afterRead() included. Whoever
        // calls this must connect a reader of its own afterwards.
        QObject::disconnect(socket_, &QIODevice::readyRead, nullptr, nullptr);
        // Within a transaction the device keeps what is read for a rollback, so reading and
        // dropping would free no memory.
        if (socket_->isTransactionStarted()) socket_->commitTransaction();
    }

    void refuse(const RequestFramer::Refusal& refusal) {
        refused_ = true;
        refusal_ = refusal;
        waiting_.clear();
        stopQtReading();
        connect(socket_, &QIODevice::readyRead, this, &Connection::drain);
        // A slot connected during a signal is not run for that signal, so what has already arrived
        // is read here.
        drain();
        // A response under way goes first; the refusal follows it.
        if (!busy_) writeRefusal();
    }

    void writeRefusal() {
        socket_->write(serialize(errorResponse(refusal_.status, refusal_.code, refusal_.message)));
        linger();
    }

    // Reads off what a refused caller still sends, so that it reads the
    // refusal instead of a reset; then closes.
    void linger() {
        closing_ = true;
        timer_.stop();
        // Null on TLS, where a bare TCP shutdown would end the stream without TLS's closing alert.
        auto* plain = qobject_cast<QSslSocket*>(socket_) ? nullptr : socket_;
        auto shutWrite = [this, plain] {
            // The end of the response, while the caller may still write.
            if (plain && plain->bytesToWrite() == 0 && plain->socketDescriptor() >= 0)
                ::shutdown(int(plain->socketDescriptor()), SHUT_WR);
        };
        // Qt buffers writes, and a shutdown before the buffer is empty would lose the rest of the
        // refusal. So it is tried after each write to the network, and once now in case nothing is
        // left.
        connect(socket_, &QIODevice::bytesWritten, this, shutWrite);
        shutWrite();
        QTimer::singleShot(kLinger, socket_, [s = QPointer<QTcpSocket>(socket_)] {
            if (s) s->abort();
        });
    }

    void drain() {
        // The total runs over the whole refusal, not one read, so many small pieces reach the
        // limit as well.
        drained_ += socket_->readAll().size();
        if (drained_ > kMaxDrainBytes) socket_->abort();
    }

    void armTimer() {
        // On these paths the timer has no say: the connection is ending, or the stream decides how
        // long it lives.
        if (closing_ || streaming_ || refused_) {
            timer_.stop();
            return;
        }
        if (framer_.midRequest()) {
            // From the request's first byte: a caller that trickles bytes
            // does not get more time for it.
            if (!requestClock_) {
                // Later calls for the same unfinished request find the flag set and leave the
                // running timer alone.
                requestClock_ = true;
                timer_.start(server_->limits_.requestTimeout);
            }
            return;
        }
        requestClock_ = false;
        // While a handler works, the wait is the server's own and does not count as idle time.
        if (busy_ || !waiting_.empty())
            timer_.stop();
        else
            timer_.start(server_->limits_.idleTimeout);
    }

    void timedOut() {
        if (framer_.midRequest() && !busy_) {
            refuse({408, "request_timeout", QStringLiteral("请求未在时限内完整到达")});
            return;
        }
        if (!busy_) {
            // An idle caller has asked for nothing, so the connection closes without a response.
            closing_ = true;
            socket_->disconnectFromHost();
        }
    }

    void ended() {
        // Runs on disconnection and again from the destructor; the reset below makes the second
        // run find no stream.
        if (std::shared_ptr<ResponseStream> stream = stream_.lock()) stream->connectionEnded();
        stream_.reset();
    }

    QTcpSocket* socket_;
    QPointer<HttpServer> server_;
    RequestFramer framer_;
    QTimer timer_;
    // Bytes still in the socket that the framer has already seen.
    qint64 leftover_ = 0;
    qint64 drained_ = 0;
    std::deque<HttpRequest> waiting_;
    // A handler owes a response; no other request is dispatched until it is given.
    bool busy_ = false;
    bool keepAlive_ = true;
    bool closing_ = false;
    bool refused_ = false;
    // Whether timer_ was started for a request still arriving, as opposed to idle time.
    bool requestClock_ = false;
    bool streaming_ = false;
    RequestFramer::Refusal refusal_;
    std::weak_ptr<ResponseStream> stream_;
};

// ---------------------------------------------------------------- responder

struct Responder::Pending {
    // Becomes null when the caller goes away while the handler still works; a late send() then has
    // no effect.
    QPointer<Connection> connection;
    QThread* thread = QThread::currentThread();
    bool done = false;
    // Runs when the last copy of the Responder goes. Without a response busy_ would stay set and
    // the requests behind would wait on, so a 500 is sent. Only the connection's own thread may
    // write to the socket, hence the check.
    ~Pending() {
        if (!done && connection && QThread::currentThread() == thread)
            connection->finish(
                errorResponse(500, "internal", QStringLiteral("服务内部错误：请求未得到处理")));
    }
};

void Connection::dispatchNext() {
    if (busy_ || waiting_.empty() || closing_) return;
    HttpRequest request = std::move(waiting_.front());
    waiting_.pop_front();
    // Set before the handler runs, since it may answer within the call: finish() ignores a
    // response while busy_ is false, and it reads keepAlive_.
    busy_ = true;
    keepAlive_ = request.keepAlive();
    armTimer();
    auto pending = std::make_shared<Responder::Pending>();
    pending->connection = this;
    server_->handler_(request, Responder(pending));
}

Responder::Responder() = default;
Responder::Responder(std::shared_ptr<Pending> pending) : pending_(std::move(pending)) {}

void Responder::send(const HttpResponse& response) const {
    // Copies of a Responder share one Pending, so the first response through any of them counts
    // and later ones are ignored.
    if (!pending_ || pending_->done) return;
    Q_ASSERT(QThread::currentThread() == pending_->thread);
    pending_->done = true;
    if (pending_->connection) pending_->connection->finish(response);
}

std::shared_ptr<ResponseStream> Responder::stream(const HttpResponse& head) const {
    // Null tells the handler that the request was already answered or its caller has gone.
    if (!pending_ || pending_->done || !pending_->connection) return nullptr;
    pending_->done = true;
    return pending_->connection->startStream(head);
}

// ---------------------------------------------------------------- stream

ResponseStream::ResponseStream(QTcpSocket* socket) : socket_(socket) {}

bool ResponseStream::write(const QByteArray& bytes) {
    if (!isOpen()) return false;
    // True means that Qt has queued all the bytes, not that the caller has them; backlog() tells
    // how many still wait.
    return socket_->write(bytes) == bytes.size();
}

qint64 ResponseStream::backlog() const {
    return socket_ ? socket_->bytesToWrite() : 0;
}

bool ResponseStream::isOpen() const {
    return !ended_ && socket_ && socket_->state() == QAbstractSocket::ConnectedState;
}

void ResponseStream::close() {
    if (socket_) socket_->disconnectFromHost();
}

void ResponseStream::connectionEnded() {
    if (ended_) return;
    // Set before the callback, so that a write() from within it returns false.
    ended_ = true;
    if (onClosed) {
        // Called from a local, so that the function being run survives if the callback assigns
        // onClosed anew.
        std::function<void()> closed = std::move(onClosed);
        closed();
    }
}

// ---------------------------------------------------------------- listener

// Accepts connections: counts them, does the TLS handshake, and hands them
// to Qt HTTP Server with the byte checks in front of its reader.
class Listener : public QTcpServer {
public:
    Listener(HttpServer* server, std::optional<QSslConfiguration> tls)
        : QTcpServer(server), server_(server), tls_(std::move(tls)) {}

protected:
    void incomingConnection(qintptr descriptor) override {
        const ServerLimits& limits = server_->limits_;
        // A TLS socket gets its Connection only after the handshake, so both counts are needed:
        // with a limit of 100, 90 connections and 10 handshakes already fill it.
        if (server_->connections_ + handshaking_ >= limits.maxConnections) {
            refuseBusy(descriptor);
            return;
        }
        if (!tls_) {
            auto* socket = new QTcpSocket(this);
            if (!socket->setSocketDescriptor(descriptor)) {
                delete socket;
                return;
            }
            handOver(socket);
            return;
        }
        auto* socket = new QSslSocket(this);
        socket->setSslConfiguration(*tls_);
        if (!socket->setSocketDescriptor(descriptor)) {
            delete socket;
            return;
        }
        ++handshaking_;
        // Success, error, disconnection and timeout can follow one another. The lambdas share this
        // flag, so the first one settles the outcome and handshaking_ goes down once. The abort()
        // in drop may itself signal a disconnection, which then finds the flag set.
        auto settled = std::make_shared<bool>(false);
        auto settle = [this, settled] {
            if (*settled) return false;
            *settled = true;
            --handshaking_;
            return true;
        };
        auto drop = [socket, settle] {
            if (!settle()) return;
            socket->abort();
            socket->deleteLater();
        };
        connect(socket, &QSslSocket::encrypted, this, [this, socket, settle] {
            if (!settle()) return;
            socket->disconnect(this);
            handOver(socket);
        });
        connect(socket, &QAbstractSocket::errorOccurred, this, drop);
        connect(socket, &QAbstractSocket::disconnected, this, drop);
        // Tied to the socket, so it does not fire once the socket is deleted.
        QTimer::singleShot(limits.handshakeTimeout, socket, drop);
        socket->startServerEncryption();
    }

private:
    void handOver(QTcpSocket* socket) {
        auto* connection = new Connection(socket, server_);
        // The order of the slots on readyRead is the point: the checks,
        // then Qt HTTP Server's reader (connected when it takes the socket
        // from addPendingConnection), then the note of what it left.
        connect(socket, &QIODevice::readyRead, connection, &Connection::beforeRead);
        addPendingConnection(socket);
        connect(socket, &QIODevice::readyRead, connection, &Connection::afterRead);
        // Bytes that arrived before the slots were connected, as during the handshake, may bring
        // no further signal. Emitting it runs all three slots on them now.
        if (socket->bytesAvailable() > 0) Q_EMIT socket->readyRead();
    }

    void refuseBusy(qintptr descriptor) {
        if (tls_) {
            // No handshake for a refusal: the connection just ends.
            QTcpSocket dropped;
            // The local socket takes the descriptor over just to close it.
            if (dropped.setSocketDescriptor(descriptor)) dropped.abort();
            return;
        }
        auto* socket = new QTcpSocket(this);
        if (!socket->setSocketDescriptor(descriptor)) {
            delete socket;
            return;
        }
        socket->write(
            serialize(errorResponse(503, "busy", QStringLiteral("连接数已达上限，请稍后再试"))));
        // Connected before the disconnect below, which may complete within the call. No Connection
        // is attached, so the refusal does not count towards the limit.
        connect(socket, &QAbstractSocket::disconnected, socket, &QObject::deleteLater);
        socket->disconnectFromHost();
    }

    HttpServer* server_;
    std::optional<QSslConfiguration> tls_;
    // TLS sockets accepted but not yet handed over; they are not in connections_.
    int handshaking_ = 0;
};

// ---------------------------------------------------------------- server

HttpServer::HttpServer(ServerLimits limits, Handler handler, RequestFramer::BodyLimit bodyLimit,
                       QObject* parent)
    : QAbstractHttpServer(parent),
      limits_(limits),
      handler_(std::move(handler)),
      bodyLimit_(std::move(bodyLimit)) {}

HttpServer::~HttpServer() = default;

bool HttpServer::listen(const QHostAddress& address, quint16 port,
                        const std::optional<QSslConfiguration>& tls, QString* error) {
    auto* listener = new Listener(this, tls);
    if (!listener->listen(address, port)) {
        // Read before the listener that holds the text is deleted.
        if (error) *error = listener->errorString();
        delete listener;
        return false;
    }
    listener_ = listener;
    bind(listener);
    return true;
}

quint16 HttpServer::port() const {
    // 0 until listen() has succeeded; after listening on port 0, the port the system chose.
    return listener_ ? listener_->serverPort() : 0;
}

bool HttpServer::handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) {
    auto* connection =
        static_cast<Connection*>(socket->property(kConnectionProperty).value<QObject*>());
    // True tells Qt that the request is dealt with, although without a Connection it is simply
    // dropped.
    if (!connection) return true;
    HttpRequest r;
    r.method = methodName(request.method());
    const QUrl url = request.url();
    r.path = url.path(QUrl::FullyDecoded);
    // Both forms are kept because decoding loses the borders of segments: /a%2Fb is one segment as
    // sent but decodes to /a/b.
    r.encodedPath = url.path(QUrl::FullyEncoded);
    r.query = request.query();
    for (const auto& [name, value] : request.headers())
        r.headers << qMakePair(name.toLower(), value);
    r.body = request.body();
    r.peer = request.remoteAddress();
    r.secure = qobject_cast<QSslSocket*>(socket) != nullptr;
    connection->accept(std::move(r));
    return true;
}

// Nothing to do: handleRequest() returns true on both of its paths, so no request is left without
// a handler.
void HttpServer::missingHandler(const QHttpServerRequest&, QTcpSocket*) {}

}  // namespace glow::svc
