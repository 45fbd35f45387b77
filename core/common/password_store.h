// The administrator password (menu "参数管理&") and the page password (page
// "内核字库" of the parameter dialog). Neither is ever written in the clear:
// the data folder's glowdesk-security.ini keeps, per password, a random salt
// and a PBKDF2-HMAC-SHA256 key with its iteration count. A password without
// an entry is its default ("40213" and "50374"). Comparisons run in constant
// time.
//
// An entry that is present but damaged matches nothing (deleting the entry,
// or the file, brings the default back); damage() says what is wrong, for
// the message. An iteration count outside kMinIterations..kMaxIterations is
// damage too: a huge count would make every check run for hours.
#pragma once

#include <QByteArray>
#include <QString>
#include <array>
#include <optional>

namespace glow {

enum class PasswordKind { Administrator = 0, Page = 1 };

class PasswordStore {
public:
    static constexpr int kIterations = 100000;
    static constexpr int kMinIterations = 1000;
    static constexpr int kMaxIterations = 10000000;
    static constexpr int kSaltBytes = 16;
    static constexpr int kKeyBytes = 32;
    static constexpr int kMaxLength = 64;  // characters of a new password
    static const char* const kFileName;    // "glowdesk-security.ini"

    // `iterations` applies to passwords set from now on; every entry keeps
    // the count it was made with.
    explicit PasswordStore(QString dataDir, int iterations = kIterations);

    static QString defaultPassword(PasswordKind kind);
    QString filePath() const { return path_; }

    // Whether `typed` is the password now in force.
    bool matches(PasswordKind kind, const QString& typed) const;
    // Why the password of `kind` cannot be checked (its entry is damaged, or
    // the file cannot be read), else an empty text.
    QString damage(PasswordKind kind) const;
    // Whether the password is still its default (no entry in the file).
    bool isDefault(PasswordKind kind) const;

    // Replaces the password with a fresh salt. False and the reason in
    // *error for an empty or too long password or a file that cannot be
    // written (the old entry stays then).
    bool change(PasswordKind kind, const QString& password, QString* error = nullptr);
    // Removes the entry: the default applies again.
    bool restoreDefault(PasswordKind kind, QString* error = nullptr);

    // The hashing of the entries, for other keepers of passwords (the
    // service's accounts), so that there is one: PBKDF2-HMAC-SHA256 of the
    // UTF-8 text, kKeyBytes long; a fresh random salt of kSaltBytes; and a
    // comparison of equal-length keys that takes the same time wherever
    // they differ.
    static QByteArray deriveKey(const QString& password, const QByteArray& salt, int iterations);
    static QByteArray newSalt();
    static bool sameKey(const QByteArray& a, const QByteArray& b);

private:
    struct Entry;
    bool save(PasswordKind kind, const Entry* entry, QString* error);
    // The entry of `kind` as the file holds it; false and the damage when it
    // cannot be used, true and no entry for a default password.
    bool readEntry(PasswordKind kind, std::optional<Entry>& entry, QString* damage) const;

    QString path_;
    int iterations_;
    // The last text that matched each entry, as a keyed digest, so that the
    // slow key derivation runs once per text rather than on every check.
    mutable std::array<QByteArray, 2> matched_;
    QByteArray memoKey_;
};

}  // namespace glow
