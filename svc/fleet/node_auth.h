// How the nodes of a fleet trust each other's requests. A node that passes
// a caller's request on to the sign's owning node signs it with the secret
// all nodes share: an HMAC-SHA256 over the sending node, the method, the
// path and query as sent, the SHA-256 of the body, the caller (account id,
// name, role and the address the caller's request came from), the time and
// a random nonce. The receiving node accepts
// a signature made with the same secret, within a short window of its own
// clock, and each nonce once, so that a captured request cannot be sent
// again. The secret itself never leaves the node's file.
#pragma once

#include <QByteArray>
#include <QSet>
#include <QString>
#include <deque>
#include <optional>

#include "core/accounts/account_store.h"
#include "http/http_message.h"

namespace glow::svc {

// The headers of a signed request (names in lower case, as requests keep them).
namespace node_headers {
inline constexpr char kNode[] = "x-glow-node";
inline constexpr char kCallerId[] = "x-glow-caller-id";
inline constexpr char kCaller[] = "x-glow-caller";  // percent-encoded UTF-8
inline constexpr char kRole[] = "x-glow-role";
inline constexpr char kCallerHost[] = "x-glow-caller-host";  // the caller's address
inline constexpr char kTime[] = "x-glow-time";               // UTC milliseconds
inline constexpr char kNonce[] = "x-glow-nonce";
inline constexpr char kSignature[] = "x-glow-signature";  // hex
}  // namespace node_headers

// What a node signs: one request on its way to another node.
struct NodeRequest {
    QString node;  // the sending node
    QByteArray method;
    QByteArray target;  // path and query, percent-encoded, as sent
    QByteArray body;
    Account caller;
    QString callerHost;  // where the caller's request reached the sending node
    qint64 timeMs = 0;
    QByteArray nonce;
};

class NodeAuth {
public:
    // `secret`: the shared secret's bytes; `windowMs`: how far a request's
    // time may be from this node's clock (either way).
    NodeAuth(QByteArray secret, qint64 windowMs);

    // The headers for `request` (its time and nonce set here when empty).
    HeaderList sign(NodeRequest request) const;

    // The caller a signed request names, or nothing with the reason in
    // *why: no or bad signature, outside the window, a nonce seen before.
    // `nowMs`: this node's clock. Accepted nonces are remembered for twice
    // the window. *callerHost: the address the caller's request came from,
    // as the sending node saw it.
    std::optional<Session> verify(const HttpRequest& request, qint64 nowMs, QString* why,
                                  QString* callerHost = nullptr);

    // Whether the request carries a node's signature at all.
    static bool isSigned(const HttpRequest& request);
    // The path and query of a request as it was sent.
    static QByteArray targetOf(const HttpRequest& request);

private:
    QByteArray mac(const NodeRequest& request) const;
    void forgetOld(qint64 nowMs);

    QByteArray secret_;
    qint64 windowMs_;
    // The nonces accepted, and in the order they arrived with their arrival.
    QSet<QByteArray> seen_;
    std::deque<std::pair<qint64, QByteArray>> arrivals_;
};

// Reads a node secret file: refused when it cannot be read, is readable by
// others than its owner and group, or holds fewer than 32 bytes (after
// trimming white space).
std::optional<QByteArray> readNodeSecret(const QString& file, QString* error);

}  // namespace glow::svc
