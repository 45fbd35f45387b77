// What glowctl's "user" commands and the service's API do with accounts,
// once: the checks of names and passwords, the change in the store, the
// entry of the operation log (operation "users", the acting user; never a
// password) and the message for the operator. Logging in: the slowing of
// failed attempts, the password check, the token. Everything here runs on
// the thread of its database connection and may take a while (a password
// hash costs a fifth of a second on purpose): the service calls it off its
// event loop.
#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <optional>
#include <vector>

#include "core/accounts/account_store.h"
#include "core/accounts/login_throttle.h"
#include "core/accounts/roles.h"
#include "core/common/password_store.h"

namespace glow::oplog {
class Database;
class OperationLog;
}  // namespace glow::oplog

namespace glow::svc {

inline constexpr int kMaxNameLength = 32;
inline constexpr int kMinPasswordLength = 8;
inline constexpr int kMaxPasswordLength = 128;

// An account as the API and glowctl --json show it: name, role (key and
// label), created and changed (UTC ISO 8601). Never the password hash.
QJsonObject accountJson(const Account& account);
// UTC ISO 8601 with milliseconds; null for 0.
QJsonValue utcTimeJson(qint64 utcMs);

// Why a name or password cannot be used (for the operator), or nothing.
std::optional<QString> checkUserName(const QString& name);
std::optional<QString> checkNewPassword(const QString& password);

struct AccountChange {
    enum class Status { Done, Invalid, NotFound, Exists, LastAdministrator, Failed };
    Status status = Status::Failed;
    QString message;  // for the operator, in Chinese
    std::optional<Account> account;
    bool ok() const { return status == Status::Done; }
};

class AccountAdmin {
public:
    // Changes are logged to `log` (none: not logged) as made by `actor`
    // (empty: the log's own user). New passwords are derived with
    // `iterations` rounds.
    AccountAdmin(oplog::Database& db, oplog::OperationLog* log,
                 int iterations = PasswordStore::kIterations);

    std::optional<std::vector<Account>> list();
    QString error() const { return store_.error(); }

    AccountChange add(const QString& name, Role role, const QString& password,
                      const QString& actor);
    AccountChange remove(const QString& name, const QString& actor);
    // Every token of the user stops working.
    AccountChange setPassword(const QString& name, const QString& password, const QString& actor);
    AccountChange setRole(const QString& name, Role role, const QString& actor);

private:
    AccountChange finish(StoreStatus status, const QString& name, const QString& actor,
                         const QStringList& changes, const QString& doneMessage);

    AccountStore store_;
    oplog::OperationLog* log_;
    int iterations_;
};

struct SessionPolicy {
    qint64 tokenLifetimeMs = 12 * 3600 * 1000;
    ThrottlePolicy throttle;
};

struct LoginResult {
    enum class Status { Granted, Refused, Throttled, Failed };
    Status status = Status::Failed;
    QString token;  // Granted: the bearer token, given to the caller once
    Session session;
    qint64 retryAfterMs = 0;  // Throttled
    QString message;          // for the caller, in Chinese
};

class Sessions {
public:
    Sessions(oplog::Database& db, SessionPolicy policy);

    // `address` is the caller's, for the slowing of failures; `nowMs` UTC.
    LoginResult login(const QString& name, const QString& password, const QString& address,
                      qint64 nowMs);
    // A login without the token: the slowing of failures and the password
    // check (before a change of one's own password). Granted, Refused,
    // Throttled or Failed, as a login.
    LoginResult verify(const QString& name, const QString& password, const QString& address,
                       qint64 nowMs);
    // The session of a bearer token; nothing for a token that is unknown,
    // expired or revoked, or when the database fails (then *failed).
    std::optional<Session> authenticate(const QString& token, qint64 nowMs, bool* failed);
    // Revokes the token. False when the database fails.
    bool logout(const QString& tokenHash);

    AccountStore& store() { return store_; }

private:
    AccountStore store_;
    SessionPolicy policy_;
};

}  // namespace glow::svc
