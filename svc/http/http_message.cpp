/*
 * Reads the few facts handlers need from a request, builds responses, and turns a response into
 * the bytes sent over HTTP/1.1. The factories json(), bytes() and empty() set up status, headers
 * and body; header() appends to them. serialize() then adds the headers that depend on the whole
 * response, such as the length and whether the connection closes.
 */
#include "http/http_message.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace glow::svc {

QByteArray HttpRequest::header(const QByteArray& name) const {
    // The comparison is exact, so a name with capitals finds nothing. Of a header sent twice the
    // first value counts, and an empty value looks the same as an absent header.
    for (const auto& [key, value] : headers)
        if (key == name) return value;
    return {};
}

bool HttpRequest::keepAlive() const {
    if (persistent) return *persistent;
    // Without the framer's word the rule is that of HTTP/1.1: kept unless the caller says close.
    return !header("connection").toLower().contains("close");
}

QString HttpRequest::peerAddress() const {
    bool isV4 = false;
    // An IPv4-mapped IPv6 address (::ffff: and the IPv4 part) converts too, so one peer reads the
    // same on either kind of socket.
    const quint32 v4 = peer.toIPv4Address(&isV4);
    return isV4 ? QHostAddress(v4).toString() : peer.toString();
}

HttpResponse HttpResponse::json(int status, const QJsonValue& value) {
    // A JSON document holds an array or an object at its top; a plain string or number passed here
    // becomes an empty object.
    const QJsonDocument document =
        value.isArray() ? QJsonDocument(value.toArray()) : QJsonDocument(value.toObject());
    return bytes(status, "application/json; charset=utf-8",
                 document.toJson(QJsonDocument::Compact));
}

HttpResponse HttpResponse::bytes(int status, const QByteArray& contentType,
                                 const QByteArray& body) {
    HttpResponse r;
    r.status = status;
    r.headers << qMakePair(QByteArray("Content-Type"), contentType);
    r.body = body;
    return r;
}

HttpResponse HttpResponse::empty(int status) {
    HttpResponse r;
    r.status = status;
    return r;
}

HttpResponse& HttpResponse::header(const QByteArray& name, const QByteArray& value) {
    headers << qMakePair(name, value);
    return *this;
}

QByteArray reasonPhrase(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 201:
            return "Created";
        case 202:
            return "Accepted";
        case 204:
            return "No Content";
        case 304:
            return "Not Modified";
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 406:
            return "Not Acceptable";
        case 408:
            return "Request Timeout";
        case 409:
            return "Conflict";
        case 411:
            return "Length Required";
        case 413:
            return "Payload Too Large";
        case 414:
            return "URI Too Long";
        case 415:
            return "Unsupported Media Type";
        case 422:
            return "Unprocessable Entity";
        case 429:
            return "Too Many Requests";
        case 431:
            return "Request Header Fields Too Large";
        case 500:
            return "Internal Server Error";
        case 501:
            return "Not Implemented";
        case 503:
            return "Service Unavailable";
        default:
            return "Status";
    }
}

QByteArray serialize(const HttpResponse& response, bool streamed) {
    QByteArray out;
    out.reserve(256 + response.body.size());
    out += "HTTP/1.1 " + QByteArray::number(response.status) + ' ' + reasonPhrase(response.status) +
           "\r\n";
    bool cacheControl = false;
    for (const auto& [name, value] : response.headers) {
        // Headers go out in list order and none is replaced, so a name added twice is sent twice.
        out += name + ": " + value + "\r\n";
        cacheControl = cacheControl || name.compare("Cache-Control", Qt::CaseInsensitive) == 0;
    }
    // What the API's answers are: never cached (unless the response says
    // how, as the console's files do), never sniffed as something else.
    if (!cacheControl) out += "Cache-Control: no-store\r\n";
    out += "X-Content-Type-Options: nosniff\r\n";
    // These two statuses end at the blank line. A body after it would be read as the start of the
    // next response on a kept connection, so one that was set is dropped.
    const bool bodiless = response.status == 204 || response.status == 304;
    // A stream's length is not known in advance; its end is the end of the connection, hence the
    // Connection: close below.
    if (!streamed && !bodiless)
        out += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n";
    if (response.close || streamed) out += "Connection: close\r\n";
    out += "\r\n";
    if (!bodiless) out += response.body;
    return out;
}

}  // namespace glow::svc
