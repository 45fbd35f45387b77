// The errors of the API: an HTTP status and the body every error has,
// {"error": {"code": "...", "message": "..."}}, the code for programs and
// the message (in Chinese) for the operator.
#pragma once

#include <QByteArray>
#include <QString>

#include "http/http_message.h"

namespace glow::svc {

struct ApiError {
    int status = 400;
    QByteArray code;
    QString message;
    // Extra headers (Retry-After, Allow, WWW-Authenticate).
    HeaderList headers;

    HttpResponse response() const;
};

namespace api_errors {
ApiError badRequest(const QString& message);
ApiError invalidJson(const QString& detail);
ApiError notFound();
ApiError methodNotAllowed(const QByteArray& allowed);
ApiError unauthorized();
ApiError sessionEnded();
ApiError forbidden(const QString& roleNeeded);
ApiError conflict(const QString& message);
ApiError tooManyRequests(const QString& message, qint64 retryAfterMs);
ApiError unavailable(const QString& detail);
ApiError internal(const QString& detail);
}  // namespace api_errors

}  // namespace glow::svc
