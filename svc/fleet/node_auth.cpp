/*
 * Signs requests that one node sends to another and checks them on arrival. sign() and verify()
 * both pass a NodeRequest through mac(), an HMAC-SHA256 under the shared secret, so both ends must
 * build the same text byte for byte. verify() then tests the time and the nonce and yields a short
 * session for the caller named in the headers. Accepted nonces are remembered in seen_ and, in
 * order of arrival, in arrivals_, which forgetOld() prunes together. readNodeSecret() loads the
 * key from a file.
 */
#include "fleet/node_auth.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QMessageAuthenticationCode>
#include <QRandomGenerator>
#include <QUrl>

namespace glow::svc {

namespace {

// Equal texts in a time that does not tell where they differ.
bool sameBytes(const QByteArray& a, const QByteArray& b) {
    // Leaving early here tells only the length, which for a signature is fixed at 64 hex digits.
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    // Differing bits are collected rather than acted on, so the loop runs to the end whatever the
    // contents.
    for (qsizetype i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

QByteArray randomNonce() {
    // Sixteen bytes from the system's generator become 32 hex digits, inside the 16 to 64 that
    // verify() accepts.
    quint32 words[4];
    QRandomGenerator::system()->fillRange(words);
    return QByteArray(reinterpret_cast<const char*>(words), sizeof words).toHex();
}

}  // namespace

NodeAuth::NodeAuth(QByteArray secret, qint64 windowMs)
    : secret_(std::move(secret)), windowMs_(windowMs) {}

// The order and number of lines are a contract between nodes: changing them makes nodes with the
// old text refuse those with the new. The body enters as its hash, so line breaks in it do no
// harm, and an absent role still takes up its line.
QByteArray NodeAuth::mac(const NodeRequest& r) const {
    // One field per line; none of them can hold a line break (the caller's
    // name is percent-encoded, the target is as sent).
    QByteArray text = "glow-node-v2\n";
    text += QUrl::toPercentEncoding(r.node) + '\n';
    text += r.method + '\n';
    text += r.target + '\n';
    text += QCryptographicHash::hash(r.body, QCryptographicHash::Sha256).toHex() + '\n';
    text += QByteArray::number(r.caller.id) + '\n';
    text += QUrl::toPercentEncoding(r.caller.name) + '\n';
    text += (r.caller.role ? roleKey(*r.caller.role).toLatin1() : QByteArray()) + '\n';
    text += QUrl::toPercentEncoding(r.callerHost) + '\n';
    text += QByteArray::number(r.timeMs) + '\n';
    text += r.nonce;
    return QMessageAuthenticationCode::hash(text, secret_, QCryptographicHash::Sha256).toHex();
}

HeaderList NodeAuth::sign(NodeRequest request) const {
    // Must come before mac(), since the nonce is part of the signed text.
    if (request.nonce.isEmpty()) request.nonce = randomNonce();
    const QByteArray signature = mac(request);
    namespace h = node_headers;
    // Method, target and body get no header: the receiver takes them from the request itself, so a
    // change to them on the way breaks the signature.
    return {
        {h::kNode, QUrl::toPercentEncoding(request.node)},
        {h::kCallerId, QByteArray::number(request.caller.id)},
        {h::kCaller, QUrl::toPercentEncoding(request.caller.name)},
        {h::kRole, request.caller.role ? roleKey(*request.caller.role).toLatin1() : QByteArray()},
        {h::kCallerHost, QUrl::toPercentEncoding(request.callerHost)},
        {h::kTime, QByteArray::number(request.timeMs)},
        {h::kNonce, request.nonce},
        {h::kSignature, signature},
    };
}

// One header with the prefix is enough, even if the set is incomplete; verify() decides whether it
// holds.
bool NodeAuth::isSigned(const HttpRequest& request) {
    for (const auto& [name, value] : request.headers)
        if (name.startsWith("x-glow-")) return true;
    return false;
}

// Rebuilds the target the sender signed: path "/api/v1/signs" with query "zone=2" gives
// "/api/v1/signs?zone=2". An empty query adds no question mark.
QByteArray NodeAuth::targetOf(const HttpRequest& request) {
    QByteArray target = request.encodedPath.toUtf8();
    const QString query = request.query.query(QUrl::FullyEncoded);
    if (!query.isEmpty()) target += '?' + query.toUtf8();
    return target;
}

// With a window of 30000, a nonce that arrived at 100000 is kept up to 160000. The oldest arrival
// is in front, so the loop can stop at the first one still young enough.
void NodeAuth::forgetOld(qint64 nowMs) {
    // A request's time is within the window of its arrival: twice the window
    // after it arrived, its time alone refuses it again.
    while (!arrivals_.empty() && arrivals_.front().first < nowMs - 2 * windowMs_) {
        seen_.remove(arrivals_.front().second);
        arrivals_.pop_front();
    }
}

// The nonce is recorded only after the fields, signature and time have passed, so a badly signed
// request cannot use one up. Calling this twice for one request therefore refuses the second call.
// `why` and `callerHost` may be null; the latter is set only on success.
std::optional<Session> NodeAuth::verify(const HttpRequest& request, qint64 nowMs, QString* why,
                                        QString* callerHost) {
    auto refuse = [&](const QString& reason) -> std::optional<Session> {
        if (why) *why = reason;
        return std::nullopt;
    };
    namespace h = node_headers;
    const QByteArray signature = request.header(h::kSignature);
    const QByteArray nonce = request.header(h::kNonce);
    const QByteArray roleText = request.header(h::kRole);
    bool timeOk = false, idOk = false;
    NodeRequest r;
    r.node = QUrl::fromPercentEncoding(request.header(h::kNode));
    r.method = request.method;
    r.target = targetOf(request);
    r.body = request.body;
    r.caller.id = request.header(h::kCallerId).toLongLong(&idOk);
    r.caller.name = QUrl::fromPercentEncoding(request.header(h::kCaller));
    r.caller.role = roleFromKey(QString::fromLatin1(roleText));
    r.callerHost = QUrl::fromPercentEncoding(request.header(h::kCallerHost));
    r.timeMs = request.header(h::kTime).toLongLong(&timeOk);
    r.nonce = nonce;
    // The two flags tell a genuine 0 from a missing or unreadable number, which also converts to
    // 0.
    if (signature.isEmpty() || nonce.size() < 16 || nonce.size() > 64 || r.node.isEmpty() ||
        !timeOk || !idOk || r.caller.name.isEmpty() || !r.caller.role)
        return refuse(QStringLiteral("incomplete node signature"));
    if (!sameBytes(mac(r), signature)) return refuse(QStringLiteral("bad node signature"));
    // Both ends count as inside: at 100000 with a window of 30000, times from 70000 to 130000
    // pass.
    if (r.timeMs < nowMs - windowMs_ || r.timeMs > nowMs + windowMs_)
        return refuse(QStringLiteral("node request outside the time window"));
    forgetOld(nowMs);
    if (seen_.contains(nonce)) return refuse(QStringLiteral("node request replayed"));
    seen_.insert(nonce);
    arrivals_.emplace_back(nowMs, nonce);
    if (callerHost) *callerHost = r.callerHost;
    Session session;
    session.account = r.caller;
    session.expiresMs = nowMs + windowMs_;
    return session;
}

std::optional<QByteArray> readNodeSecret(const QString& path, QString* error) {
    auto refuse = [&](const QString& why) -> std::optional<QByteArray> {
        if (error) *error = why;
        return std::nullopt;
    };
    const QFileInfo info(path);
    if (!info.isFile()) return refuse(QStringLiteral("the node secret %1 is not a file").arg(path));
    if (info.permissions() & QFileDevice::ReadOther)
        return refuse(
            QStringLiteral("the node secret %1 is readable by every user: chmod 600 it").arg(path));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return refuse(QStringLiteral("cannot read the node secret %1").arg(path));
    // Trimming drops a final line break, so copies of the file with and without one give the same
    // key. The minimum length below is measured after trimming.
    const QByteArray secret = file.read(4096).trimmed();
    if (secret.size() < 32)
        return refuse(
            QStringLiteral("the node secret %1 is too short: give at least 32 bytes (e.g. "
                           "openssl rand -hex 32)")
                .arg(path));
    return secret;
}

}  // namespace glow::svc
