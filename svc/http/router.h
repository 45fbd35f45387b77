// The routes of the API. A route is declared with its method, its path
// (parameters in braces: "/api/v1/users/{name}"), the role it needs (or
// none: open to anyone), the checks of its path parameters, query and JSON
// body, the largest body it takes, and a handler. The router answers what
// no handler should see: an unknown path (404), a method the path does not
// have (405 with Allow), a missing or ended login (401), a role too low
// (403) and input that fails its checks (4xx); the handler gets a Call with
// the caller's session and the checked values, does its work (directly or
// after work off the event loop) and answers through the Call.
#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <deque>
#include <functional>
#include <optional>
#include <vector>

#include "core/accounts/account_store.h"
#include "core/accounts/roles.h"
#include "http/api_error.h"
#include "http/http_server.h"
#include "http/input_checks.h"

namespace glow::svc {

struct RouteSpec {
    RouteSpec(QByteArray method, QString pattern)
        : method(std::move(method)), pattern(std::move(pattern)) {}
    RouteSpec& needs(Role needed) {
        role = needed;
        return *this;
    }
    RouteSpec& withPath(FieldSpecs specs) {
        path = std::move(specs);
        return *this;
    }
    RouteSpec& withQuery(FieldSpecs specs) {
        query = std::move(specs);
        return *this;
    }
    RouteSpec& withBody(FieldSpecs specs, qint64 maxBytes = 0) {
        body = std::move(specs);
        maxBodyBytes = maxBytes;
        return *this;
    }

    QByteArray method;  // "GET", "POST", "PUT", "DELETE"
    QString pattern;
    std::optional<Role> role;  // nothing: no login needed
    FieldSpecs path;           // one spec per {parameter}
    FieldSpecs query;
    std::optional<FieldSpecs> body;  // a JSON object body, or none taken
    qint64 maxBodyBytes = 0;         // 0: the server's default
};

// One request on its way through a handler.
class Call {
public:
    Call(HttpRequest request, Responder responder);

    const HttpRequest& request() const { return request_; }
    // The caller's session (routes that need a role).
    const std::optional<Session>& session() const { return session_; }
    QString userName() const { return session_ ? session_->account.name : QString(); }
    // The caller's address: the peer's, or for a request another node passed
    // on, the address its caller reached that node from. An IPv4 caller on a
    // dual-stack socket is named by its IPv4 address.
    QString callerHost() const;
    const QJsonObject& params() const { return params_; }
    const QJsonObject& query() const { return query_; }
    const QJsonObject& body() const { return body_; }
    // Another node of the fleet passed the request on for its caller.
    bool fromNode() const { return fromNode_; }

    void reply(const HttpResponse& response) const { responder_.send(response); }
    void replyJson(int status, const QJsonValue& value) const;
    void fail(const ApiError& error) const { responder_.send(error.response()); }
    const Responder& responder() const { return responder_; }

private:
    friend class Router;
    HttpRequest request_;
    Responder responder_;
    std::optional<Session> session_;
    QJsonObject params_, query_, body_;
    bool fromNode_ = false;
    QString nodeCallerHost_;
};

using RouteHandler = std::function<void(const Call&)>;

// What the service says of a bearer token.
struct AuthOutcome {
    enum class Status { Valid, Unknown, Failed };
    Status status = Status::Unknown;
    Session session;
};
// Looks the token up (off the event loop) and calls `done` on the event loop.
using Authenticator =
    std::function<void(const QString& token, std::function<void(const AuthOutcome&)> done)>;

class Router {
public:
    struct Route {
        RouteSpec spec;
        RouteHandler handler;
        QStringList segments;  // of the pattern
    };

    void add(RouteSpec spec, RouteHandler handler);
    void setAuthenticator(Authenticator authenticator) {
        authenticator_ = std::move(authenticator);
    }

    // A node of a fleet: requests signed by other nodes name their caller
    // (no bearer token), and requests for a sign another node owns go there.
    struct NodeCaller {
        bool isSigned = false;           // the request carries a node's signature
        std::optional<Session> session;  // accepted: its caller
        QString callerHost;              // accepted: where the caller's request came from
        std::optional<ApiError> error;   // refused: why
    };
    struct FleetHooks {
        std::function<NodeCaller(const HttpRequest&)> authenticateNode;
        // Called for the authorised requests of a route under
        // /api/v1/signs/{sign} (never for a request signed by a node): true
        // when the request was taken to another node.
        std::function<bool(const Route&, const Call&)> forward;
    };
    void setFleet(FleetHooks hooks) { fleet_ = std::move(hooks); }
    // The name of the route's sign parameter ("/api/v1/signs/{sign}/..."),
    // or nothing for a route about no single sign.
    static std::optional<QString> signParameter(const Route& route);

    // The server's handler.
    void dispatch(const HttpRequest& request, const Responder& responder) const;
    // The body limit of the route a request line names, for the framer.
    std::optional<qint64> bodyLimit(QByteArrayView method, QByteArrayView target) const;

    const std::deque<Route>& routes() const { return routes_; }

    // The route for `method` on `encodedPath` and its path parameters, or
    // the error (404, 405, a bad parameter).
    struct Match {
        const Route* route = nullptr;
        QJsonObject params;
        std::optional<ApiError> error;
    };
    Match match(const QByteArray& method, const QString& encodedPath) const;

    // The bearer token of a request; nothing without one.
    static std::optional<QString> bearerToken(const HttpRequest& request);

private:
    void proceed(const Route& route, Call call) const;

    // A deque: requests under way hold their route while others are added.
    std::deque<Route> routes_;
    Authenticator authenticator_;
    FleetHooks fleet_;
};

}  // namespace glow::svc
