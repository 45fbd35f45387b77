/*
 * Checks, changes and resets two passwords kept as salted, derived keys in an INI file. matches()
 * and damage() go through readEntry(), which sorts a record into absent, usable or damaged;
 * change() and restoreDefault() go through save(), which rewrites the password's section. The file
 * is read again for each of these calls, so an edit by another program counts at the next one.
 * Only a digest of the last match stays in memory, and a successful save() clears it.
 */
#include "core/common/password_store.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QMessageAuthenticationCode>
#include <QPasswordDigestor>
#include <QRandomGenerator>
#include <algorithm>

#include "core/common/ini_file.h"

namespace glow {

const char* const PasswordStore::kFileName = "glowdesk-security.ini";

namespace {

// Written into new entries and compared exactly on reading, so changing this text makes the stored
// entries read as damaged.
const char* const kScheme = "pbkdf2-sha256";

QByteArray sectionOf(PasswordKind kind) {
    return kind == PasswordKind::Administrator ? "administrator" : "page";
}

QByteArray randomBytes(int count) {
    QByteArray bytes(count, '\0');
    QRandomGenerator::system()->generate(bytes.begin(), bytes.end());
    return bytes;
}

// Equal-length byte strings compared without an early exit.
bool equalInConstantTime(const QByteArray& a, const QByteArray& b) {
    if (a.size() != b.size()) return false;
    unsigned char difference = 0;
    // A differing bit, once set, is never cleared: 0x41 against 0x43 leaves 0x02, whatever bytes
    // follow.
    for (qsizetype i = 0; i < a.size(); ++i) difference |= uchar(a[i]) ^ uchar(b[i]);
    return difference == 0;
}

QByteArray derive(const QString& password, const QByteArray& salt, int iterations) {
    return QPasswordDigestor::deriveKeyPbkdf2(QCryptographicHash::Sha256, password.toUtf8(), salt,
                                              iterations, PasswordStore::kKeyBytes);
}

}  // namespace

QByteArray PasswordStore::deriveKey(const QString& password, const QByteArray& salt,
                                    int iterations) {
    return derive(password, salt, iterations);
}

QByteArray PasswordStore::newSalt() {
    return randomBytes(kSaltBytes);
}

bool PasswordStore::sameKey(const QByteArray& a, const QByteArray& b) {
    return equalInConstantTime(a, b);
}

struct PasswordStore::Entry {
    int iterations = 0;
    QByteArray salt, key;
};

// The count is clamped to the range readEntry() accepts, so an entry made here can be read back:
// 500 becomes 1000.
PasswordStore::PasswordStore(QString dataDir, int iterations)
    : path_(QDir(dataDir).filePath(kFileName)),
      iterations_(std::clamp(iterations, kMinIterations, kMaxIterations)),
      memoKey_(randomBytes(32)) {}

QString PasswordStore::defaultPassword(PasswordKind kind) {
    return kind == PasswordKind::Administrator ? QStringLiteral("40213") : QStringLiteral("50374");
}

bool PasswordStore::isDefault(PasswordKind kind) const {
    const IniFile file(path_);
    // An unreadable file also looks empty, so the load status is asked first; otherwise it would
    // pass for one with default passwords.
    return file.loadStatus() && !file.value(sectionOf(kind), "scheme").has_value();
}

bool PasswordStore::readEntry(PasswordKind kind, std::optional<Entry>& entry,
                              QString* damage) const {
    entry.reset();
    IniFile file(path_);
    auto damaged = [&](const QString& why) {
        if (damage)
            *damage =
                QStringLiteral(
                    "%1 中的%2密码记录已损坏（%3），无法校验密码；删除该记录或文件可恢复默认密码")
                    .arg(QDir::toNativeSeparators(path_),
                         kind == PasswordKind::Administrator ? QStringLiteral("管理员")
                                                             : QStringLiteral("内核字库"),
                         why);
        return false;
    };
    if (!file.loadStatus()) {
        if (damage) *damage = file.loadStatus().message();
        return false;
    }
    const QByteArray section = sectionOf(kind);
    // The scheme key alone decides whether there is an entry. Without it the call succeeds with
    // `entry` empty, which matches() takes as the default password.
    if (!file.value(section, "scheme")) return true;
    Entry read;
    bool countOk = false;
    read.iterations = file.readString(section, "iterations").toInt(&countOk);
    read.salt = QByteArray::fromBase64(file.readString(section, "salt"));
    read.key = QByteArray::fromBase64(file.readString(section, "key"));
    if (file.readString(section, "scheme") != kScheme) return damaged(QStringLiteral("未知的算法"));
    if (!countOk || read.iterations < kMinIterations || read.iterations > kMaxIterations)
        return damaged(QStringLiteral("迭代次数“%1”不在%2到%3之间")
                           .arg(QString::fromLatin1(file.readString(section, "iterations")))
                           .arg(kMinIterations)
                           .arg(kMaxIterations));
    // Base64 decoding skips illegal characters instead of failing, so corrupt text shows up as a
    // wrong length: a 32-byte key is 44 characters, and one bad character among its digits leaves
    // 31 bytes.
    if (read.salt.size() < 8 || read.key.size() != kKeyBytes)
        return damaged(QStringLiteral("盐或密钥长度不对"));
    entry = read;
    return true;
}

QString PasswordStore::damage(PasswordKind kind) const {
    std::optional<Entry> entry;
    QString why;
    // The result can be ignored: `why` is filled only on paths that return false.
    readEntry(kind, entry, &why);
    return why;
}

bool PasswordStore::matches(PasswordKind kind, const QString& typed) const {
    std::optional<Entry> found;
    if (!readEntry(kind, found, nullptr)) return false;
    if (!found) {
        // The defaults are no secret; still, compare digests of equal length.
        return equalInConstantTime(
            QCryptographicHash::hash(typed.toUtf8(), QCryptographicHash::Sha256),
            QCryptographicHash::hash(defaultPassword(kind).toUtf8(), QCryptographicHash::Sha256));
    }
    const Entry& entry = *found;

    // The memo is tied to the entry: a changed entry (here or by another
    // program) derives afresh.
    QMessageAuthenticationCode memo(QCryptographicHash::Sha256, memoKey_);
    memo.addData(entry.salt);
    memo.addData(entry.key);
    memo.addData(typed.toUtf8());
    const QByteArray digest = memo.result();
    QByteArray& matched = matched_[size_t(kind)];
    // Only a match is remembered, so a wrong text costs a full derivation each time. matched_
    // changes inside this const method without a lock, so threads sharing a store must take turns.
    if (!matched.isEmpty() && equalInConstantTime(digest, matched)) return true;
    if (!equalInConstantTime(derive(typed, entry.salt, entry.iterations), entry.key)) return false;
    matched = digest;
    return true;
}

bool PasswordStore::change(PasswordKind kind, const QString& password, QString* error) {
    // size() counts UTF-16 units, so a character outside the basic plane counts as two.
    if (password.isEmpty() || password.size() > kMaxLength) {
        if (error)
            *error = password.isEmpty() ? QStringLiteral("密码不能为空")
                                        : QStringLiteral("密码最长%1个字符").arg(kMaxLength);
        return false;
    }
    Entry entry;
    entry.iterations = iterations_;
    entry.salt = randomBytes(kSaltBytes);
    entry.key = derive(password, entry.salt, entry.iterations);
    return save(kind, &entry, error);
}

bool PasswordStore::restoreDefault(PasswordKind kind, QString* error) {
    return save(kind, nullptr, error);
}

bool PasswordStore::save(PasswordKind kind, const Entry* entry, QString* error) {
    IniFile file(path_);
    const QByteArray section = sectionOf(kind);
    // Erasing first drops all the old keys; with a null `entry` nothing is written back, which is
    // how the default returns. Until file.save() succeeds, only this copy in memory has changed.
    file.eraseSection(section);
    if (entry) {
        file.writeString(section, "scheme", kScheme);
        file.writeString(section, "iterations", QByteArray::number(entry->iterations));
        file.writeString(section, "salt", entry->salt.toBase64());
        file.writeString(section, "key", entry->key.toBase64());
    }
    if (FileStatus status = file.save(); !status) {
        if (error) *error = status.message();
        return false;
    }
    // The save put a new file in place of the old one, so the owner-only permissions are set again
    // each time.
    QFile::setPermissions(path_, QFile::ReadOwner | QFile::WriteOwner);
    matched_[size_t(kind)].clear();
    return true;
}

}  // namespace glow
