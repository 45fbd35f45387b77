// Bearer tokens: 256 random bits in URL-safe Base64 (43 characters), known
// to the caller only; the database keeps their SHA-256.
#pragma once

#include <QString>

namespace glow::svc {

QString newToken();
// Whether `text` has a token's form (checked before it costs a query).
bool looksLikeToken(const QString& text);
// The hex SHA-256 of the token, as stored.
QString tokenHash(const QString& token);

}  // namespace glow::svc
