/*
 * Turns an ApiError into the JSON response that carries it, and builds the API's errors with the
 * status, code, message and headers that belong together. The factories fill ApiError by position,
 * so their values must follow the order of its fields. response() appends the error's headers
 * after the Content-Type that HttpResponse::json sets.
 */
#include "http/api_error.h"

#include <QJsonObject>

namespace glow::svc {

HttpResponse ApiError::response() const {
    HttpResponse r = HttpResponse::json(
        status, QJsonObject{{QStringLiteral("error"),
                             QJsonObject{{QStringLiteral("code"), QString::fromLatin1(code)},
                                         {QStringLiteral("message"), message}}}});
    r.headers << headers;
    return r;
}

namespace api_errors {

ApiError badRequest(const QString& message) {
    return {400, "bad_request", message, {}};
}

ApiError invalidJson(const QString& detail) {
    return {400, "invalid_json", QStringLiteral("请求体不是有效的JSON：%1").arg(detail), {}};
}

ApiError notFound() {
    return {404, "not_found", QStringLiteral("没有这个资源"), {}};
}

// The allowed methods go out twice, in the message and in the Allow header, which HTTP requires
// with a 405.
ApiError methodNotAllowed(const QByteArray& allowed) {
    return {405,
            "method_not_allowed",
            QStringLiteral("此资源不支持该请求方法，可用：%1").arg(QString::fromLatin1(allowed)),
            {{"Allow", allowed}}};
}

ApiError unauthorized() {
    return {401,
            "unauthorized",
            QStringLiteral("需要登录：请在Authorization头中给出Bearer令牌"),
            {{"WWW-Authenticate", "Bearer"}}};
}

// Has the same status and code as unauthorized(); the message and the invalid_token in the header
// tell the two apart.
ApiError sessionEnded() {
    return {401,
            "unauthorized",
            QStringLiteral("登录已失效，请重新登录"),
            {{"WWW-Authenticate", "Bearer error=\"invalid_token\""}}};
}

ApiError forbidden(const QString& roleNeeded) {
    return {403, "forbidden", QStringLiteral("权限不足：需要%1").arg(roleNeeded), {}};
}

ApiError conflict(const QString& message) {
    return {409, "conflict", message, {}};
}

ApiError tooManyRequests(const QString& message, qint64 retryAfterMs) {
    // Retry-After takes whole seconds, so the wait is rounded up: 1500 ms gives (1500 + 999) /
    // 1000 = 2. A wait of zero or less still gives 1.
    const qint64 seconds = std::max<qint64>(1, (retryAfterMs + 999) / 1000);
    return {429, "too_many_requests", message, {{"Retry-After", QByteArray::number(seconds)}}};
}

ApiError unavailable(const QString& detail) {
    return {503, "unavailable", QStringLiteral("服务暂时不可用：%1").arg(detail), {}};
}

ApiError internal(const QString& detail) {
    return {500, "internal", QStringLiteral("服务内部错误：%1").arg(detail), {}};
}

}  // namespace api_errors

}  // namespace glow::svc
