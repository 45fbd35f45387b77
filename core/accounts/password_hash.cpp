/*
 * Makes and checks the stored form of a password. Each stored text carries its own iteration count
 * and salt, so passwordMatches can repeat the derivation whatever count new passwords use now.
 */
#include "core/accounts/password_hash.h"

#include <QStringList>

#include "core/common/password_store.h"

namespace glow::svc {

namespace {

const QLatin1String kScheme("pbkdf2-sha256");

}  // namespace

QString hashPassword(const QString& password, int iterations) {
    const QByteArray salt = PasswordStore::newSalt();
    const QByteArray key = PasswordStore::deriveKey(password, salt, iterations);
    // '$' occurs in neither the scheme, a number nor Base64, so splitting at it gives back exactly
    // these four parts.
    return QStringList{kScheme, QString::number(iterations), QString::fromLatin1(salt.toBase64()),
                       QString::fromLatin1(key.toBase64())}
        .join(QLatin1Char('$'));
}

bool passwordMatches(const QString& stored, const QString& typed) {
    const QStringList parts = stored.split(QLatin1Char('$'));
    if (parts.size() != 4 || parts[0] != kScheme) return false;
    bool ok = false;
    const int iterations = parts[1].toInt(&ok);
    // A damaged or hostile count must not hold a thread for hours.
    if (!ok || iterations < 1 || iterations > 10'000'000) return false;
    const QByteArray salt = QByteArray::fromBase64(parts[2].toLatin1());
    const QByteArray key = QByteArray::fromBase64(parts[3].toLatin1());
    // A short salt or a key of the wrong length is refused before the costly derivation.
    if (salt.size() < 8 || key.size() != PasswordStore::kKeyBytes) return false;
    return PasswordStore::sameKey(PasswordStore::deriveKey(typed, salt, iterations), key);
}

}  // namespace glow::svc
