/*
 * Finds the route of a request, checks who is calling and whether the input fits, then runs the
 * route's handler. dispatch matches the path, lets a route without a role through at once, and
 * otherwise needs a session from a signed node or a bearer token whose role is high enough. Both
 * ways end in proceed, which checks query and body before the handler sees them. The token lookup
 * answers through a callback, so the Call carries the request and its responder along until then.
 */
#include "http/router.h"

#include <QUrl>
#include <exception>

namespace glow::svc {

namespace {

// What a route without a body accepts, so that an empty body sent with a
// length (some clients do) passes and anything else is told apart.
constexpr qint64 kNoBodyLimit = 1024;

QStringList segmentsOf(const QString& path) {
    return path.split(QLatin1Char('/'));
}

// The length test makes "{}" a literal segment, since it has no name between the braces.
bool isParameter(const QString& segment) {
    return segment.size() > 2 && segment.startsWith(QLatin1Char('{')) &&
           segment.endsWith(QLatin1Char('}'));
}

}  // namespace

Call::Call(HttpRequest request, Responder responder)
    : request_(std::move(request)), responder_(std::move(responder)) {}

// dispatch sets fromNode_ only after the node's session has passed the role check; before that,
// and for token callers, this is the peer of the request itself.
QString Call::callerHost() const {
    return fromNode_ ? nodeCallerHost_ : request_.peerAddress();
}

void Call::replyJson(int status, const QJsonValue& value) const {
    responder_.send(HttpResponse::json(status, value));
}

void Router::add(RouteSpec spec, RouteHandler handler) {
    // Split before the spec is moved into the route, because its pattern can't be relied on after
    // the move.
    QStringList segments = segmentsOf(spec.pattern);
    routes_.push_back(Route{std::move(spec), std::move(handler), std::move(segments)});
}

// Routes are tried in the order they were added, and the first whose path and method both fit
// wins. The path must have the same number of segments: "/a/" splits into three pieces and "/a"
// into two, so they differ. The route returned points into routes_.
Router::Match Router::match(const QByteArray& method, const QString& encodedPath) const {
    Match result;
    const QStringList given = segmentsOf(encodedPath);
    QByteArrayList allowed;
    for (const Route& route : routes_) {
        if (route.segments.size() != given.size()) continue;
        QJsonObject params;
        std::optional<ApiError> paramError;
        bool same = true;
        for (qsizetype i = 0; i < given.size() && same; ++i) {
            const QString& want = route.segments[i];
            if (!isParameter(want)) {
                // Literals are compared in their encoded form, so an escaped spelling of the same
                // letters does not match.
                same = want == given[i];
                continue;
            }
            // A parameter is one whole segment, decoded after the split: an
            // encoded '/' stays inside it and never reaches another route.
            const QString name = want.mid(1, want.size() - 2);
            const QString value = QUrl::fromPercentEncoding(given[i].toUtf8());
            if (value.isEmpty()) {
                same = false;
                continue;
            }
            const auto spec = std::find_if(route.spec.path.begin(), route.spec.path.end(),
                                           [&](const FieldSpec& f) { return f.name == name; });
            QJsonValue typed = value;
            // A bad parameter does not end the comparison, since a later segment may still show
            // that this route is not meant. Only the first error is kept. A parameter without a
            // spec stays a string.
            if (spec != route.spec.path.end() && !paramError)
                paramError = parseParameter(*spec, value, &typed);
            params.insert(name, typed);
        }
        if (!same) continue;
        // The path fits but the method does not, so the method is remembered and the search goes
        // on. If nothing fits in the end, a path known for GET and POST gives a 405 listing "GET,
        // POST", and an unknown path a 404.
        if (route.spec.method != method) {
            if (!allowed.contains(route.spec.method)) allowed << route.spec.method;
            continue;
        }
        result.route = &route;
        result.params = params;
        if (paramError) {
            // A path whose parameter is out of its range names nothing.
            result.route = nullptr;
            result.error = paramError;
            result.error->status = 404;
            result.error->code = "not_found";
        }
        return result;
    }
    result.error = allowed.isEmpty() ? api_errors::notFound()
                                     : api_errors::methodNotAllowed(allowed.join(", "));
    return result;
}

// A pattern such as "/api/v1/signs/{id}" splits into five segments, the first one empty because of
// the leading slash; the name between the braces is returned. Longer patterns under the same
// prefix count too.
std::optional<QString> Router::signParameter(const Route& route) {
    const QStringList& s = route.segments;
    if (s.size() < 5 || !s[0].isEmpty() || s[1] != QLatin1String("api") ||
        s[2] != QLatin1String("v1") || s[3] != QLatin1String("signs") || !isParameter(s[4]))
        return std::nullopt;
    return s[4].mid(1, s[4].size() - 2);
}

// Needs only the request line, so a limit can be known before the body arrives. Nothing is
// returned for an unknown path or a route without a limit of its own, which leaves the choice to
// the default.
std::optional<qint64> Router::bodyLimit(QByteArrayView method, QByteArrayView target) const {
    QByteArrayView path = target;
    if (const qsizetype query = path.indexOf('?'); query >= 0) path = path.first(query);
    const Match m = match(method.toByteArray(), QString::fromUtf8(path));
    if (!m.route) return std::nullopt;
    if (!m.route->spec.body) return kNoBodyLimit;
    if (m.route->spec.maxBodyBytes > 0) return m.route->spec.maxBodyBytes;
    return std::nullopt;
}

std::optional<QString> Router::bearerToken(const HttpRequest& request) {
    const QByteArray value = request.header("authorization").trimmed();
    // The scheme is compared without regard to case, and its seven characters include the space:
    // "Bearer abc" gives "abc", while "Bearer" alone is too short.
    if (value.size() < 7 || value.left(7).toLower() != "bearer ") return std::nullopt;
    const QByteArray token = value.mid(7).trimmed();
    if (token.isEmpty()) return std::nullopt;
    return QString::fromLatin1(token);
}

void Router::dispatch(const HttpRequest& request, const Responder& responder) const {
    const Match m = match(request.method, request.encodedPath);
    if (m.error) {
        responder.send(m.error->response());
        return;
    }
    Call call(request, responder);
    call.params_ = m.params;
    const Route& route = *m.route;
    if (!route.spec.role) {
        proceed(route, std::move(call));
        return;
    }
    if (fleet_.authenticateNode) {
        NodeCaller node = fleet_.authenticateNode(request);
        // A signed request is settled within this block, by its session or by a refusal, and does
        // not fall back to a bearer token. An unsigned one goes on to the token below.
        if (node.isSigned) {
            if (!node.session) {
                call.fail(node.error.value_or(api_errors::unauthorized()));
                return;
            }
            const std::optional<Role> held = node.session->account.role;
            if (!held || !allows(*held, *route.spec.role)) {
                call.fail(api_errors::forbidden(roleLabel(*route.spec.role)));
                return;
            }
            call.session_ = std::move(node.session);
            call.fromNode_ = true;
            call.nodeCallerHost_ = node.callerHost;
            proceed(route, std::move(call));
            return;
        }
    }
    const std::optional<QString> token = bearerToken(request);
    if (!token || !authenticator_) {
        call.fail(api_errors::unauthorized());
        return;
    }
    // The callback holds this router and a reference to the route, so both must outlive the
    // lookup. The Call is moved into it, so nothing after this statement may use it.
    authenticator_(*token,
                   [this, &route, call = std::move(call)](const AuthOutcome& outcome) mutable {
                       switch (outcome.status) {
                           case AuthOutcome::Status::Unknown:
                               call.fail(api_errors::sessionEnded());
                               return;
                           case AuthOutcome::Status::Failed:
                               call.fail(api_errors::unavailable(QStringLiteral("无法读取账户")));
                               return;
                           case AuthOutcome::Status::Valid:
                               break;
                       }
                       const std::optional<Role> held = outcome.session.account.role;
                       if (!held || !allows(*held, *route.spec.role)) {
                           call.fail(api_errors::forbidden(roleLabel(*route.spec.role)));
                           return;
                       }
                       call.session_ = outcome.session;
                       // Forwarding comes after the role check but before query and body are
                       // checked here. When forward returns true it has taken over the answer;
                       // otherwise the call is handled locally. Calls signed by a node do not pass
                       // this point.
                       if (fleet_.forward && signParameter(route) && fleet_.forward(route, call))
                           return;
                       proceed(route, std::move(call));
                   });
}

void Router::proceed(const Route& route, Call call) const {
    Checked query = checkQuery(route.spec.query, call.request_);
    if (query.error) {
        call.fail(*query.error);
        return;
    }
    call.query_ = query.values;
    if (route.spec.body) {
        Checked body = checkJsonBody(*route.spec.body, call.request_);
        if (body.error) {
            call.fail(*body.error);
            return;
        }
        call.body_ = body.values;
    } else if (!call.request_.body.isEmpty()) {
        call.fail(api_errors::badRequest(QStringLiteral("此请求不带请求体")));
        return;
    }
    // Catches only what the handler throws before it returns; work it has put off to a later
    // callback runs outside this block.
    try {
        route.handler(call);
    } catch (const std::exception& e) {
        call.fail(api_errors::internal(QString::fromUtf8(e.what())));
    }
}

}  // namespace glow::svc
