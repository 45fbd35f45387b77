// A service account's password as stored: "pbkdf2-sha256$<iterations>$
// <salt>$<key>" with salt and key in Base64, derived exactly as the
// desktop's password store derives its entries.
#pragma once

#include <QString>

namespace glow::svc {

// The stored form of `password` with a fresh salt.
QString hashPassword(const QString& password, int iterations);
// Whether `typed` is the password `stored` was made from. A stored text
// that does not parse matches nothing.
bool passwordMatches(const QString& stored, const QString& typed);
}  // namespace glow::svc
