/*
 * Follows the bytes of one connection through a state machine, to find where each request ends and
 * to refuse one that breaks a limit. feed moves from the request line to the headers, endOfHeaders
 * then decides on the body, and complete records the finished request and returns to Idle. The
 * request line and headers are kept until they are judged, but body bytes are only counted. A
 * refusal is final: the state stays Refused and later bytes are ignored.
 */
#include "http/request_framer.h"

#include <QList>
#include <algorithm>

namespace glow::svc {

namespace {

// What Qt HTTP Server skips before a request line.
bool blankBeforeRequest(char c) {
    return c == '\v' || c == '\n' || c == '\r' || c == ' ' || c == '\t';
}

constexpr int kMaxHeaderFields = 64;

// A header name as HTTP defines a token.
bool isToken(QByteArrayView name) {
    static const QByteArrayView extra("!#$%&'*+-.^_`|~");
    return !name.isEmpty() && std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
               extra.contains(c);
    });
}

// Stricter than toLongLong, which would also take a sign such as "+5". Empty text is refused as
// well.
bool allDigits(QByteArrayView text) {
    return !text.isEmpty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

RequestFramer::RequestFramer(HttpLimits limits, BodyLimit bodyLimit)
    : limits_(limits), bodyLimit_(std::move(bodyLimit)) {}

std::optional<RequestFramer::Refusal> RequestFramer::refuse(int status, const char* code,
                                                            const QString& message) {
    state_ = State::Refused;
    return Refusal{status, QByteArray(code), message};
}

// Requests may be cut anywhere between calls, and one call may finish several, so everything
// needed to go on is kept in members. The refusal is returned once; later calls return nothing, so
// the caller must act on the first.
std::optional<RequestFramer::Refusal> RequestFramer::feed(QByteArrayView bytes) {
    qsizetype i = 0;
    while (i < bytes.size()) {
        switch (state_) {
            case State::Refused:
                return std::nullopt;
            case State::Idle:
                if (blankBeforeRequest(bytes[i])) {
                    ++i;
                    break;
                }
                // The byte is not consumed here: the loop comes round again and RequestLine reads
                // it as the first of the line.
                state_ = State::RequestLine;
                line_.clear();
                break;
            case State::RequestLine: {
                const char c = bytes[i++];
                if (c != '\n') {
                    line_ += c;
                    // Checked while the line grows, so a line that never ends is refused at the
                    // first byte over the limit.
                    if (line_.size() > limits_.maxRequestLine)
                        return refuse(
                            414, "uri_too_long",
                            QStringLiteral("请求行超过%1字节").arg(limits_.maxRequestLine));
                    break;
                }
                if (line_.endsWith('\r')) line_.chop(1);
                const QList<QByteArray> words = line_.split(' ');
                QList<QByteArray> parts;
                // Runs of spaces give empty pieces, which are dropped, so "GET  /a HTTP/1.1" still
                // has three parts. The version must be eight characters long, as "HTTP/1.1" is.
                for (const QByteArray& w : words)
                    if (!w.isEmpty()) parts << w;
                if (parts.size() != 3 || parts[2].size() != 8 || !parts[2].startsWith("HTTP/"))
                    return refuse(400, "bad_request", QStringLiteral("请求行无效"));
                method_ = parts[0];
                target_ = parts[1];
                version_ = parts[2];
                // The one added stands for the line feed, so that the header limit covers the
                // request line too.
                headerBytes_ = line_.size() + 1;
                header_.clear();
                state_ = State::Headers;
                break;
            }
            case State::Headers: {
                const char c = bytes[i++];
                header_ += c;
                if (headerBytes_ + header_.size() > limits_.maxHeaderBytes)
                    return refuse(431, "headers_too_large",
                                  QStringLiteral("请求头超过%1字节").arg(limits_.maxHeaderBytes));
                // The first two forms are a request without any header, where the empty line comes
                // at once. The other two are an empty line after a header, with or without a
                // carriage return.
                if (c == '\n' && (header_ == "\n" || header_ == "\r\n" ||
                                  header_.endsWith("\n\n") || header_.endsWith("\n\r\n"))) {
                    if (std::optional<Refusal> refusal = endOfHeaders()) return refusal;
                }
                break;
            }
            case State::Body: {
                // Takes no more than is left of this body, since the bytes after it belong to the
                // next request. With 10 bytes to come and 4 at hand, 6 stay in bodyLeft_ for the
                // next call.
                const qint64 take = std::min<qint64>(bodyLeft_, bytes.size() - i);
                bodyLeft_ -= take;
                i += take;
                if (bodyLeft_ == 0) complete();
                break;
            }
        }
    }
    return std::nullopt;
}

std::optional<RequestFramer::Refusal> RequestFramer::endOfHeaders() {
    std::optional<qint64> length;
    QByteArray connection;
    int fields = 0;
    for (QByteArray line : header_.split('\n')) {
        if (line.endsWith('\r')) line.chop(1);
        if (line.isEmpty()) continue;
        // Qt's header reader gives up beyond a hundred fields; stay below
        // it, so that both always agree on where the body is.
        if (++fields > kMaxHeaderFields)
            return refuse(431, "headers_too_large",
                          QStringLiteral("请求头超过%1项").arg(kMaxHeaderFields));
        // A continued line (obsolete folding) would hide a header from a
        // reader that does not join lines as this one would.
        if (line.startsWith(' ') || line.startsWith('\t'))
            return refuse(400, "bad_request", QStringLiteral("请求头无效"));
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0) return refuse(400, "bad_request", QStringLiteral("请求头无效"));
        const QByteArray name = line.left(colon).toLower();
        const QByteArray value = line.mid(colon + 1).trimmed();
        if (!isToken(name)) return refuse(400, "bad_request", QStringLiteral("请求头无效"));
        // Several Connection headers are joined with commas, so each of them counts when
        // keepAlive_ is set below.
        if (name == "connection") connection += value.toLower() + ',';
        if (name == "transfer-encoding")
            return refuse(411, "length_required",
                          QStringLiteral("请求体须带Content-Length，不能分块发送"));
        if (name == "content-length") {
            // One length only: two could be read two ways.
            if (length || !allDigits(value) || value.size() > 15)
                return refuse(400, "bad_request", QStringLiteral("Content-Length无效"));
            length = value.toLongLong();
        }
    }
    // The route's own limit wins; the default applies when there is no callback or it returns
    // nothing.
    const qint64 limit =
        (bodyLimit_ ? bodyLimit_(method_, target_) : std::nullopt).value_or(limits_.maxBodyBytes);
    if (length && *length > limit)
        return refuse(413, "payload_too_large", QStringLiteral("请求体超过%1字节").arg(limit));
    keepAlive_ =
        version_ == "HTTP/1.0" ? connection.contains("keep-alive") : !connection.contains("close");
    // A request with no length or a length of 0 completes at once. In the Body state it would wait
    // for another byte before it counted as whole.
    if (length.value_or(0) > 0) {
        bodyLeft_ = *length;
        state_ = State::Body;
    } else {
        complete();
    }
    return std::nullopt;
}

void RequestFramer::complete() {
    state_ = State::Idle;
    ++completed_;
    // Queued, because the next request in the same call overwrites keepAlive_ before the answer to
    // this one is due.
    keepAlives_.push_back(keepAlive_);
}

// Removes the entry it returns, so it must be called once for each finished request, in order of
// arrival.
std::optional<bool> RequestFramer::takeKeepAlive() {
    if (keepAlives_.empty()) return std::nullopt;
    const bool keep = keepAlives_.front();
    keepAlives_.pop_front();
    return keep;
}

}  // namespace glow::svc
