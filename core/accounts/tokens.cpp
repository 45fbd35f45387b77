/*
 * Creates bearer tokens, tests their form and hashes them for storage; the form test must accept
 * exactly the length and alphabet that newToken produces.
 */
#include "core/accounts/tokens.h"

#include <QCryptographicHash>
#include <QRandomGenerator>

namespace glow::svc {

namespace {

constexpr int kTokenBytes = 32;
// 256 bits at 6 per character make 42.7, so 43.
constexpr int kTokenLength = 43;  // 32 bytes in Base64 without padding

}  // namespace

QString newToken() {
    QByteArray bytes(kTokenBytes, '\0');
    QRandomGenerator::system()->generate(bytes.begin(), bytes.end());
    return QString::fromLatin1(
        bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

bool looksLikeToken(const QString& text) {
    if (text.size() != kTokenLength) return false;
    for (QChar c : text) {
        const char16_t u = c.unicode();
        if (!((u >= u'0' && u <= u'9') || (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') ||
              u == u'-' || u == u'_'))
            return false;
    }
    return true;
}

// Hashes the token's text, not the 32 bytes it encodes.
QString tokenHash(const QString& token) {
    return QString::fromLatin1(
        QCryptographicHash::hash(token.toUtf8(), QCryptographicHash::Sha256).toHex());
}

}  // namespace glow::svc
