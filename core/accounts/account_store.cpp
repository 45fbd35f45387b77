/*
 * Keeps user accounts, login tokens and failed logins in three tables of a database that the
 * caller owns. Changes to a user row run as one transaction: beginChange opens it, the row is
 * looked up and checked, and either a commit or abandon ends it. Token and failure writes are
 * single statements that go through write. The lookups clear error_ before they query, so an empty
 * result with an empty error_ means that nothing matched, while a filled error_ means that the
 * database failed. Callers have to look at both.
 */
#include "core/accounts/account_store.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include "core/oplog/log_database.h"

namespace glow::svc {

namespace {

// The advisory lock of account changes on PostgreSQL ("acct").
constexpr qint64 kAccountsLock = 0x61636374;

// The order is a contract with accountOf, which reads by position. A column appended after this
// list, as credentials does with password_hash, lands at index 5.
const char* const kUserColumns = "id, name, role, created_ms, changed_ms";

// Reads five neighbouring columns starting at `first`, in the order of kUserColumns. The query
// must already stand on a row.
Account accountOf(const QSqlQuery& q, int first = 0) {
    Account a;
    a.id = q.value(first).toLongLong();
    a.name = q.value(first + 1).toString();
    a.role = roleFromKey(q.value(first + 2).toString());
    a.createdMs = q.value(first + 3).toLongLong();
    a.changedMs = q.value(first + 4).toLongLong();
    return a;
}

}  // namespace

AccountStore::AccountStore(oplog::Database& db) : db_(db) {}

// Takes its detail from db_.error(), so a failed query is handed to db_.fail before this is
// called. The text is never empty, which lets callers test error_ for failure. The constant false
// lets bool methods return the call directly.
bool AccountStore::fail(const QString& what) {
    error_ = what + QStringLiteral(": ") + db_.error();
    return false;
}

// Opens the transaction in which a check and the write that depends on it belong together. On
// PostgreSQL the advisory lock makes account changes from several processes wait for one another.
// Without it, two processes could each demote one of two administrators, both having counted 2,
// and leave none.
bool AccountStore::beginChange() {
    if (!db_.begin()) return fail(QStringLiteral("starting a change of the accounts"));
    // The lock belongs to the transaction, so PostgreSQL releases it at commit or rollback and no
    // unlock call is needed.
    if (db_.dialect().backend == oplog::Backend::Postgres &&
        !db_.exec(QStringLiteral("SELECT pg_advisory_xact_lock(%1)").arg(kAccountsLock))) {
        db_.rollback();
        return fail(QStringLiteral("locking the accounts"));
    }
    return true;
}

// Rolls back and hands the status through, so that a caller can leave in one return. error_ is
// left as it is: a message set before the call survives.
StoreStatus AccountStore::abandon(StoreStatus status) {
    db_.rollback();
    return status;
}

// The count supports a decision only while the transaction of beginChange is open; afterwards
// another change may overtake it. An empty result means the query failed, which is different from
// a count of 0.
std::optional<int> AccountStore::administratorCount() {
    QSqlQuery q = db_.query();
    q.prepare(QStringLiteral("SELECT COUNT(*) FROM service_users WHERE role = ?"));
    q.addBindValue(roleKey(Role::Administrator));
    if (!q.exec() || !q.next()) {
        db_.fail(q, QStringLiteral("counting the administrators"));
        fail(QStringLiteral("reading the accounts"));
        return std::nullopt;
    }
    return q.value(0).toInt();
}

// ---------------------------------------------------------------- users

std::optional<std::vector<Account>> AccountStore::list() {
    error_.clear();
    QSqlQuery q = db_.query();
    // The rows are read once from front to back, so the driver need not keep them for going back.
    q.setForwardOnly(true);
    if (!q.exec(QStringLiteral("SELECT %1 FROM service_users ORDER BY name")
                    .arg(QLatin1String(kUserColumns)))) {
        db_.fail(q, QStringLiteral("listing the users"));
        fail(QStringLiteral("reading the accounts"));
        return std::nullopt;
    }
    std::vector<Account> accounts;
    while (q.next()) accounts.push_back(accountOf(q));
    return accounts;
}

// Returns the account together with its stored password hash. An unknown name and a failed query
// both give nullopt; only error_ tells them apart.
std::optional<std::pair<Account, QString>> AccountStore::credentials(const QString& name) {
    error_.clear();
    QSqlQuery q = db_.query();
    q.setForwardOnly(true);
    q.prepare(QStringLiteral("SELECT %1, password_hash FROM service_users WHERE name = ?")
                  .arg(QLatin1String(kUserColumns)));
    q.addBindValue(name);
    if (!q.exec()) {
        db_.fail(q, QStringLiteral("finding a user"));
        fail(QStringLiteral("reading the accounts"));
        return std::nullopt;
    }
    if (!q.next()) return std::nullopt;
    return std::pair{accountOf(q), q.value(5).toString()};
}

// Drops the hash from what credentials found and inherits its meaning of nullopt, including the
// clearing of error_.
std::optional<Account> AccountStore::find(const QString& name) {
    std::optional<std::pair<Account, QString>> found = credentials(name);
    if (!found) return std::nullopt;
    return found->first;
}

// Looks for the name, inserts, and reads the row back, all in one transaction. `added` is written
// only after the commit has succeeded.
StoreStatus AccountStore::add(const QString& name, Role role, const QString& passwordHash,
                              qint64 nowMs, Account* added) {
    error_.clear();
    if (!beginChange()) return StoreStatus::Failed;
    {
        // Checked first, so that a taken name is told apart from a failure.
        std::optional<std::pair<Account, QString>> existing = credentials(name);
        if (existing) return abandon(StoreStatus::Exists);
        // No row was found, but that proves the name free only if the query itself worked.
        if (!error_.isEmpty()) return abandon(StoreStatus::Failed);
        QSqlQuery q = db_.query();
        q.prepare(QStringLiteral(
            "INSERT INTO service_users (name, role, password_hash, created_ms, changed_ms) "
            "VALUES (?, ?, ?, ?, ?)"));
        for (const QVariant& v : {QVariant(name), QVariant(roleKey(role)), QVariant(passwordHash),
                                  QVariant(nowMs), QVariant(nowMs)})
            q.addBindValue(v);
        if (!q.exec()) {
            db_.fail(q, QStringLiteral("adding a user"));
            fail(QStringLiteral("writing the accounts"));
            // Releases the failed statement before abandon rolls back, since a statement still
            // open can hinder ending a transaction. The enclosing block does the same for the
            // successful path before the commit.
            q = QSqlQuery();
            return abandon(StoreStatus::Failed);
        }
    }
    // Fetches the id, which the insert did not supply. This happens before the commit, so a failed
    // read also undoes the insert.
    std::optional<Account> account = find(name);
    if (!account) return abandon(StoreStatus::Failed);
    if (!db_.commit()) {
        fail(QStringLiteral("writing the accounts"));
        return abandon(StoreStatus::Failed);
    }
    if (added) *added = *account;
    return StoreStatus::Ok;
}

// Deletes the user and all of its tokens together, or neither. Recorded login failures under that
// name stay.
StoreStatus AccountStore::remove(const QString& name, Account* removed) {
    error_.clear();
    if (!beginChange()) return StoreStatus::Failed;
    std::optional<Account> account = find(name);
    if (!account) return abandon(error_.isEmpty() ? StoreStatus::NotFound : StoreStatus::Failed);
    if (account->role == Role::Administrator) {
        std::optional<int> administrators = administratorCount();
        if (!administrators) return abandon(StoreStatus::Failed);
        // The count includes the account being removed: with 1 administrator the removal is
        // refused, with 2 it goes ahead and leaves one.
        if (*administrators <= 1) return abandon(StoreStatus::LastAdministrator);
    }
    {
        QSqlQuery q = db_.query();
        // Tokens go before the user row that their user_id refers to.
        for (const char* sql : {"DELETE FROM service_tokens WHERE user_id = ?",
                                "DELETE FROM service_users WHERE id = ?"}) {
            q.prepare(QString::fromLatin1(sql));
            q.addBindValue(account->id);
            if (!q.exec()) {
                db_.fail(q, QStringLiteral("removing a user"));
                fail(QStringLiteral("writing the accounts"));
                q = QSqlQuery();
                return abandon(StoreStatus::Failed);
            }
        }
    }
    if (!db_.commit()) {
        fail(QStringLiteral("writing the accounts"));
        return abandon(StoreStatus::Failed);
    }
    if (removed) *removed = *account;
    return StoreStatus::Ok;
}

// Stores the new hash and deletes every token of the user in the same transaction, so no session
// opened under the old password outlives the change.
StoreStatus AccountStore::setPasswordHash(const QString& name, const QString& passwordHash,
                                          qint64 nowMs, Account* changed) {
    error_.clear();
    if (!beginChange()) return StoreStatus::Failed;
    std::optional<Account> account = find(name);
    if (!account) return abandon(error_.isEmpty() ? StoreStatus::NotFound : StoreStatus::Failed);
    {
        QSqlQuery q = db_.query();
        q.prepare(QStringLiteral(
            "UPDATE service_users SET password_hash = ?, changed_ms = ? WHERE id = ?"));
        q.addBindValue(passwordHash);
        q.addBindValue(nowMs);
        q.addBindValue(account->id);
        bool ok = q.exec();
        if (ok) {
            q.prepare(QStringLiteral("DELETE FROM service_tokens WHERE user_id = ?"));
            q.addBindValue(account->id);
            ok = q.exec();
        }
        if (!ok) {
            db_.fail(q, QStringLiteral("changing a password"));
            fail(QStringLiteral("writing the accounts"));
            q = QSqlQuery();
            return abandon(StoreStatus::Failed);
        }
    }
    if (!db_.commit()) {
        fail(QStringLiteral("writing the accounts"));
        return abandon(StoreStatus::Failed);
    }
    // The copy read earlier is brought up to date in memory instead of being queried again.
    account->changedMs = nowMs;
    if (changed) *changed = *account;
    return StoreStatus::Ok;
}

// Tokens are kept here, unlike after a password change: session reads the role from the user row
// at each lookup, so the new role applies to sessions already open.
StoreStatus AccountStore::setRole(const QString& name, Role role, qint64 nowMs, Account* before,
                                  Account* after) {
    error_.clear();
    if (!beginChange()) return StoreStatus::Failed;
    std::optional<Account> account = find(name);
    if (!account) return abandon(error_.isEmpty() ? StoreStatus::NotFound : StoreStatus::Failed);
    // Only taking the role away from an administrator can lower the count. Setting an
    // administrator to administrator again skips the check and still updates changed_ms.
    if (account->role == Role::Administrator && role != Role::Administrator) {
        std::optional<int> administrators = administratorCount();
        if (!administrators) return abandon(StoreStatus::Failed);
        if (*administrators <= 1) return abandon(StoreStatus::LastAdministrator);
    }
    {
        QSqlQuery q = db_.query();
        q.prepare(QStringLiteral("UPDATE service_users SET role = ?, changed_ms = ? WHERE id = ?"));
        q.addBindValue(roleKey(role));
        q.addBindValue(nowMs);
        q.addBindValue(account->id);
        if (!q.exec()) {
            db_.fail(q, QStringLiteral("changing a role"));
            fail(QStringLiteral("writing the accounts"));
            q = QSqlQuery();
            return abandon(StoreStatus::Failed);
        }
    }
    if (!db_.commit()) {
        fail(QStringLiteral("writing the accounts"));
        return abandon(StoreStatus::Failed);
    }
    // Must be copied before the next two lines overwrite the old role and time.
    if (before) *before = *account;
    account->role = role;
    account->changedMs = nowMs;
    if (after) *after = *account;
    return StoreStatus::Ok;
}

// Runs one statement without a transaction of its own, binding `values` to the question marks in
// order. True means the statement ran, not that it touched a row: deleting an absent token also
// succeeds.
bool AccountStore::write(const QString& sql, const QVariantList& values, const QString& doing) {
    error_.clear();
    QSqlQuery q = db_.query();
    q.prepare(sql);
    for (const QVariant& v : values) q.addBindValue(v);
    if (!q.exec()) {
        db_.fail(q, doing);
        return fail(QStringLiteral("writing the accounts"));
    }
    return true;
}

// ---------------------------------------------------------------- tokens

bool AccountStore::addToken(const QString& tokenHash, qint64 userId, qint64 createdMs,
                            qint64 expiresMs, const QString& address) {
    return write(
        QStringLiteral(
            "INSERT INTO service_tokens (token_hash, user_id, created_ms, expires_ms, address) "
            "VALUES (?, ?, ?, ?, ?)"),
        {tokenHash, userId, createdMs, expiresMs, address}, QStringLiteral("adding a token"));
}

// Joins the token to its user, so a token whose user row is gone yields no session. The expiry
// time itself no longer counts: with expires_ms 5000 the token is found at 4999 but not at 5000.
// As elsewhere, error_ separates a missing token from a failure.
std::optional<Session> AccountStore::session(const QString& tokenHash, qint64 nowMs) {
    error_.clear();
    QSqlQuery q = db_.query();
    q.setForwardOnly(true);
    q.prepare(
        QStringLiteral("SELECT u.id, u.name, u.role, u.created_ms, u.changed_ms, t.expires_ms "
                       "FROM service_tokens t JOIN service_users u ON u.id = t.user_id "
                       "WHERE t.token_hash = ? AND t.expires_ms > ?"));
    q.addBindValue(tokenHash);
    q.addBindValue(nowMs);
    if (!q.exec()) {
        db_.fail(q, QStringLiteral("finding a token"));
        fail(QStringLiteral("reading the accounts"));
        return std::nullopt;
    }
    if (!q.next()) return std::nullopt;
    Session s;
    s.account = accountOf(q);
    s.tokenHash = tokenHash;
    s.expiresMs = q.value(5).toLongLong();
    return s;
}

// Returns the subset of the given hashes that exist and have not expired. An empty list gives an
// empty set without a query, and a failure in one slice discards what earlier slices found.
std::optional<QSet<QString>> AccountStore::liveTokens(const QStringList& tokenHashes,
                                                      qint64 nowMs) {
    error_.clear();
    QSet<QString> live;
    // In slices, well below any backend's limit of bound values.
    for (qsizetype from = 0; from < tokenHashes.size(); from += 200) {
        // With 450 hashes the slices hold 200, 200 and 50; mid shortens the last one by itself.
        const QStringList slice = tokenHashes.mid(from, 200);
        QStringList marks;
        // Only question marks enter the SQL text; the hashes themselves are bound below.
        for (qsizetype i = 0; i < slice.size(); ++i) marks << QStringLiteral("?");
        QSqlQuery q = db_.query();
        q.setForwardOnly(true);
        q.prepare(QStringLiteral("SELECT token_hash FROM service_tokens WHERE expires_ms > ? AND "
                                 "token_hash IN (%1)")
                      .arg(marks.join(QLatin1Char(','))));
        // Bound first because the expiry placeholder stands before the IN list.
        q.addBindValue(nowMs);
        for (const QString& hash : slice) q.addBindValue(hash);
        if (!q.exec()) {
            db_.fail(q, QStringLiteral("checking tokens"));
            fail(QStringLiteral("reading the accounts"));
            return std::nullopt;
        }
        while (q.next()) live.insert(q.value(0).toString());
    }
    return live;
}

bool AccountStore::removeToken(const QString& tokenHash) {
    return write(QStringLiteral("DELETE FROM service_tokens WHERE token_hash = ?"), {tokenHash},
                 QStringLiteral("removing a token"));
}

// The exact counterpart of the test in session: it deletes just those tokens that session would
// refuse at the same `nowMs`.
bool AccountStore::pruneTokens(qint64 nowMs) {
    return write(QStringLiteral("DELETE FROM service_tokens WHERE expires_ms <= ?"), {nowMs},
                 QStringLiteral("pruning tokens"));
}

// ---------------------------------------------------------------- failed logins

bool AccountStore::addFailure(const QString& userName, const QString& address, qint64 nowMs) {
    return write(
        QStringLiteral(
            "INSERT INTO service_login_failures (at_ms, user_name, address) VALUES (?, ?, ?)"),
        {nowMs, userName, address}, QStringLiteral("recording a failed login"));
}

// Counts failures since `sinceMs`, inclusive, once by user name and once by address. The two
// overlap: after 3 failures for one name and 2 for another, all from one address, the first name
// has a userCount of 3 and an addressCount of 5.
std::optional<FailureStats> AccountStore::failures(const QString& userName, const QString& address,
                                                   qint64 sinceMs) {
    error_.clear();
    FailureStats stats;
    QSqlQuery q = db_.query();
    q.setForwardOnly(true);
    // A column name cannot be bound, so it is put into the SQL text; both calls below pass
    // literals. MAX over no rows is NULL, which COALESCE turns into a last time of 0.
    auto count = [&](const char* column, const QString& value, int& n, qint64& last) {
        q.prepare(QStringLiteral("SELECT COUNT(*), COALESCE(MAX(at_ms), 0) FROM "
                                 "service_login_failures WHERE %1 = ? AND at_ms >= ?")
                      .arg(QLatin1String(column)));
        q.addBindValue(value);
        q.addBindValue(sinceMs);
        if (!q.exec() || !q.next()) {
            db_.fail(q, QStringLiteral("counting failed logins"));
            return fail(QStringLiteral("reading the accounts"));
        }
        n = q.value(0).toInt();
        last = q.value(1).toLongLong();
        return true;
    };
    if (!count("user_name", userName, stats.userCount, stats.userLastMs) ||
        !count("address", address, stats.addressCount, stats.addressLastMs))
        return std::nullopt;
    return stats;
}

// The rows serve both counts, so clearing a name also lowers the count of each address it failed
// from.
bool AccountStore::clearFailures(const QString& userName) {
    return write(QStringLiteral("DELETE FROM service_login_failures WHERE user_name = ?"),
                 {userName}, QStringLiteral("clearing failed logins"));
}

// Keeps a failure at exactly `beforeMs`, matching the inclusive bound in failures: pruning with
// the same time as `sinceMs` leaves those counts unchanged.
bool AccountStore::pruneFailures(qint64 beforeMs) {
    return write(QStringLiteral("DELETE FROM service_login_failures WHERE at_ms < ?"), {beforeMs},
                 QStringLiteral("pruning failed logins"));
}

}  // namespace glow::svc
