// The service's accounts in the shared database (the operation log's, so
// that several nodes share them): users with their role and password hash,
// bearer tokens by their hash, and failed logins. Plain SQL on one
// connection, used from the thread that opened it; every call reports a
// database failure through error() (empty after a call that succeeded).
//
// The rules that keep the service reachable hold inside one transaction:
// the last administrator can be neither removed nor given a lesser role.
#pragma once

#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <optional>
#include <vector>

#include "core/accounts/roles.h"

namespace glow::oplog {
class Database;
}

namespace glow::svc {

struct Account {
    qint64 id = 0;
    QString name;
    // Nothing for a role this program does not know (written by a newer
    // one): such an account may do nothing here.
    std::optional<Role> role;
    qint64 createdMs = 0;
    qint64 changedMs = 0;
};

// A valid token's account.
struct Session {
    Account account;
    QString tokenHash;
    qint64 expiresMs = 0;
};

// Failed logins since a moment: by the name tried and by the address.
struct FailureStats {
    int userCount = 0;
    qint64 userLastMs = 0;
    int addressCount = 0;
    qint64 addressLastMs = 0;
};

enum class StoreStatus { Ok, NotFound, Exists, LastAdministrator, Failed };

class AccountStore {
public:
    explicit AccountStore(oplog::Database& db);

    QString error() const { return error_; }

    // ------------------------------------------------------------ users
    std::optional<std::vector<Account>> list();
    // Nothing when there is no such user or on failure (then error()).
    std::optional<Account> find(const QString& name);
    // The account and its stored password hash.
    std::optional<std::pair<Account, QString>> credentials(const QString& name);
    StoreStatus add(const QString& name, Role role, const QString& passwordHash, qint64 nowMs,
                    Account* added = nullptr);
    // Removes the user and its tokens.
    StoreStatus remove(const QString& name, Account* removed = nullptr);
    // A new hash; every token of the user is revoked.
    StoreStatus setPasswordHash(const QString& name, const QString& passwordHash, qint64 nowMs,
                                Account* changed = nullptr);
    StoreStatus setRole(const QString& name, Role role, qint64 nowMs, Account* before = nullptr,
                        Account* after = nullptr);

    // ------------------------------------------------------------ tokens
    bool addToken(const QString& tokenHash, qint64 userId, qint64 createdMs, qint64 expiresMs,
                  const QString& address);
    // The session of a token that exists and has not expired at `nowMs`.
    // Nothing otherwise or on failure (then error()).
    std::optional<Session> session(const QString& tokenHash, qint64 nowMs);
    // Of `tokenHashes`, those still valid at `nowMs`.
    std::optional<QSet<QString>> liveTokens(const QStringList& tokenHashes, qint64 nowMs);
    bool removeToken(const QString& tokenHash);
    // Tokens that expired before `nowMs`.
    bool pruneTokens(qint64 nowMs);

    // ------------------------------------------------------------ failed logins
    bool addFailure(const QString& userName, const QString& address, qint64 nowMs);
    std::optional<FailureStats> failures(const QString& userName, const QString& address,
                                         qint64 sinceMs);
    // A successful login forgets the user's failures (not the address's).
    bool clearFailures(const QString& userName);
    bool pruneFailures(qint64 beforeMs);

private:
    bool fail(const QString& what);
    // One statement that writes, with its values bound in order; on failure
    // the database's reason is kept and "writing the accounts" reported.
    bool write(const QString& sql, const QVariantList& values, const QString& doing);
    // Begins a write transaction that also holds the accounts lock (on
    // PostgreSQL; SQLite's write lock serialises writers already).
    bool beginChange();
    StoreStatus abandon(StoreStatus status);
    std::optional<int> administratorCount();

    oplog::Database& db_;
    QString error_;
};

}  // namespace glow::svc
