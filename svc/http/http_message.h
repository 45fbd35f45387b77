// A request as glowd's handlers see it (copied out of Qt HTTP Server's, so
// that it can wait its turn or cross to another thread) and a response as
// they make it.
#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QJsonValue>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrlQuery>
#include <optional>

namespace glow::svc {

using HeaderList = QList<QPair<QByteArray, QByteArray>>;

struct HttpRequest {
    QByteArray method;    // "GET", "POST", ... as sent
    QString path;         // percent-decoded
    QString encodedPath;  // as sent (percent-encoded): split before decoding
    QUrlQuery query;
    HeaderList headers;  // names in lower case
    QByteArray body;
    QHostAddress peer;
    bool secure = false;
    // Whether the caller keeps the connection, as its HTTP version and
    // headers say (the framer knows the version); nothing: by the headers.
    std::optional<bool> persistent;

    // The value of the header (name in lower case); empty when absent.
    QByteArray header(const QByteArray& name) const;
    // Whether the caller wants the connection kept after the response.
    bool keepAlive() const;
    // The peer's address; an IPv4 peer on a dual-stack socket as IPv4.
    QString peerAddress() const;
};

struct HttpResponse {
    int status = 200;
    HeaderList headers;
    QByteArray body;
    // Closes the connection after the response.
    bool close = false;

    // A JSON body with its content type.
    static HttpResponse json(int status, const QJsonValue& value);
    // A body of `contentType`.
    static HttpResponse bytes(int status, const QByteArray& contentType, const QByteArray& body);
    // No body (204 and the like).
    static HttpResponse empty(int status);
    HttpResponse& header(const QByteArray& name, const QByteArray& value);
};

// "OK", "Not Found", ...
QByteArray reasonPhrase(int status);

// The status line and headers (with Content-Length unless `streamed`, the
// headers every response of glowd carries, and Connection: close when the
// response closes), then the body.
QByteArray serialize(const HttpResponse& response, bool streamed = false);

}  // namespace glow::svc
