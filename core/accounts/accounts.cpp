/*
 * Carries out account changes and logins on top of the account store and words the answer for each
 * outcome. An AccountAdmin change checks its input, derives a hash where a password is set, calls
 * the store once and hands the status to finish, which builds the message and the log entry. In
 * Sessions, login runs verify (throttle, then password) and adds a token; authenticate later finds
 * the session by that token's hash. Each class has its own store, whose error() must be read
 * before the next call on it, which replaces it.
 */
#include "core/accounts/accounts.h"

#include <QDateTime>
#include <QRegularExpression>

#include "core/accounts/password_hash.h"
#include "core/accounts/tokens.h"
#include "core/oplog/entry_summaries.h"
#include "core/oplog/log_entry.h"
#include "core/oplog/logged_operation.h"

namespace glow::svc {

namespace {

qint64 now() {
    return QDateTime::currentMSecsSinceEpoch();
}

QString quoted(const QString& name) {
    return QStringLiteral("“%1”").arg(name);
}

// What a login costs when there is no such account: the same derivation as
// for a real one, so that the time of the answer does not tell names apart.
const QString& decoyHash() {
    // Derived once, at the first login that names no account, and kept for the life of the
    // process. The password is random Base64 text that is not kept: the hash is there for what it
    // costs to check.
    static const QString decoy = hashPassword(
        QString::fromLatin1(PasswordStore::newSalt().toBase64()), PasswordStore::kIterations);
    return decoy;
}

}  // namespace

QJsonValue utcTimeJson(qint64 utcMs) {
    // Zero, the default of Account's times, and anything below it give a JSON null; 1000 gives
    // "1970-01-01T00:00:01.000Z".
    if (utcMs <= 0) return QJsonValue();
    return QDateTime::fromMSecsSinceEpoch(utcMs, Qt::UTC).toString(Qt::ISODateWithMs);
}

// A role this program does not know shows as "unknown", a text that roleFromKey does not accept,
// so it cannot come back in as a role.
QJsonObject accountJson(const Account& a) {
    return QJsonObject{
        {QStringLiteral("name"), a.name},
        {QStringLiteral("role"), a.role ? roleKey(*a.role) : QStringLiteral("unknown")},
        {QStringLiteral("roleLabel"), a.role ? roleLabel(*a.role) : QStringLiteral("未知")},
        {QStringLiteral("created"), utcTimeJson(a.createdMs)},
        {QStringLiteral("changed"), utcTimeJson(a.changedMs)},
    };
}

std::optional<QString> checkUserName(const QString& name) {
    // Letters and digits of any script, '.', '_' and '-'; not starting with
    // '-' (it would read as an option) or '.'.
    static const QRegularExpression allowed(QStringLiteral("^[\\p{L}\\p{N}_][\\p{L}\\p{N}._-]*$"));
    if (name.isEmpty() || name.size() > kMaxNameLength || !allowed.match(name).hasMatch())
        return QStringLiteral("用户名须为1到%1个字母、数字或“._-”，且不以“.”或“-”开头")
            .arg(kMaxNameLength);
    return std::nullopt;
}

std::optional<QString> checkNewPassword(const QString& password) {
    // size() counts UTF-16 code units, so a character outside the Basic Multilingual Plane counts
    // as two. Both limits are inclusive: 8 and 128 units pass, 7 and 129 do not.
    if (password.size() < kMinPasswordLength)
        return QStringLiteral("密码至少%1个字符").arg(kMinPasswordLength);
    if (password.size() > kMaxPasswordLength)
        return QStringLiteral("密码最长%1个字符").arg(kMaxPasswordLength);
    return std::nullopt;
}

// ---------------------------------------------------------------- administration

AccountAdmin::AccountAdmin(oplog::Database& db, oplog::OperationLog* log, int iterations)
    : store_(db), log_(log), iterations_(iterations) {}

std::optional<std::vector<Account>> AccountAdmin::list() {
    return store_.list();
}

// Called after the store has answered, for refused and failed changes as well as done ones, so
// those are logged too; Invalid input returns earlier and leaves no entry. The account is left
// empty here, and the caller fills it in when the change is done.
AccountChange AccountAdmin::finish(StoreStatus status, const QString& name, const QString& actor,
                                   const QStringList& changes, const QString& doneMessage) {
    AccountChange change;
    switch (status) {
        case StoreStatus::Ok:
            change.status = AccountChange::Status::Done;
            change.message = doneMessage;
            break;
        case StoreStatus::NotFound:
            change.status = AccountChange::Status::NotFound;
            change.message = QStringLiteral("没有用户%1").arg(quoted(name));
            break;
        case StoreStatus::Exists:
            change.status = AccountChange::Status::Exists;
            change.message = QStringLiteral("用户%1已存在").arg(quoted(name));
            break;
        case StoreStatus::LastAdministrator:
            change.status = AccountChange::Status::LastAdministrator;
            change.message = QStringLiteral("%1是最后一个管理员，不能删除或降级").arg(quoted(name));
            break;
        case StoreStatus::Failed:
            change.status = AccountChange::Status::Failed;
            change.message = QStringLiteral("无法修改用户：%1").arg(store_.error());
            break;
    }
    LoggedOperation logged(log_, oplog::op::kUsers);
    if (!actor.isEmpty()) logged.setUser(actor);
    logged.setSummary(log_summary::change(QStringLiteral("用户 %1").arg(name), changes));
    // Every status but Done is logged as kResultRefused, a database failure included; the message
    // tells them apart.
    logged.finish(change.ok() ? 0 : oplog::kResultRefused, change.message);
    return change;
}

AccountChange AccountAdmin::add(const QString& name, Role role, const QString& password,
                                const QString& actor) {
    // Both checks run while the list is built, and a bad name is reported before a bad password.
    // They come before hashPassword, so unusable input costs no derivation.
    for (const std::optional<QString>& why : {checkUserName(name), checkNewPassword(password)})
        if (why) return {AccountChange::Status::Invalid, *why, std::nullopt};
    Account added;
    const StoreStatus status =
        store_.add(name, role, hashPassword(password, iterations_), now(), &added);
    AccountChange change = finish(
        status, name, actor, {QStringLiteral("新建"), QStringLiteral("角色 ") + roleLabel(role)},
        QStringLiteral("已添加用户%1（%2）").arg(quoted(name), roleLabel(role)));
    if (change.ok()) change.account = added;
    return change;
}

AccountChange AccountAdmin::remove(const QString& name, const QString& actor) {
    Account removed;
    const StoreStatus status = store_.remove(name, &removed);
    AccountChange change = finish(status, name, actor, {QStringLiteral("删除")},
                                  QStringLiteral("已删除用户%1").arg(quoted(name)));
    if (change.ok()) change.account = removed;
    return change;
}

AccountChange AccountAdmin::setPassword(const QString& name, const QString& password,
                                        const QString& actor) {
    // Only the password is checked here: a name without an account comes back from the store as
    // NotFound, after the derivation has been paid for.
    if (std::optional<QString> why = checkNewPassword(password))
        return {AccountChange::Status::Invalid, *why, std::nullopt};
    Account changed;
    const StoreStatus status =
        store_.setPasswordHash(name, hashPassword(password, iterations_), now(), &changed);
    AccountChange change =
        finish(status, name, actor, {QStringLiteral("修改密码")},
               QStringLiteral("已修改用户%1的密码，其登录令牌已失效").arg(quoted(name)));
    if (change.ok()) change.account = changed;
    return change;
}

AccountChange AccountAdmin::setRole(const QString& name, Role role, const QString& actor) {
    Account before, after;
    const StoreStatus status = store_.setRole(name, role, now(), &before, &after);
    // The role is empty when the store filled in nothing, as for an unknown user, or when this
    // program does not know the old role; it must not be dereferenced then.
    const QString was = before.role ? roleLabel(*before.role) : QStringLiteral("?");
    // A viewer made operator is logged as "角色 查看员→操作员"; when the change did not happen, only the
    // role asked for is logged. The two-argument arg() fills both places in one pass, so a "%2" in
    // the unchecked name stays as typed.
    AccountChange change =
        finish(status, name, actor,
               {status == StoreStatus::Ok ? QStringLiteral("角色 %1→%2").arg(was, roleLabel(role))
                                          : QStringLiteral("角色 →") + roleLabel(role)},
               QStringLiteral("用户%1的角色改为%2").arg(quoted(name), roleLabel(role)));
    if (change.ok()) change.account = after;
    return change;
}

// ---------------------------------------------------------------- sessions

Sessions::Sessions(oplog::Database& db, SessionPolicy policy)
    : store_(db), policy_(std::move(policy)) {}

LoginResult Sessions::verify(const QString& name, const QString& password, const QString& address,
                             qint64 nowMs) {
    LoginResult result;
    auto failed = [&] {
        result.status = LoginResult::Status::Failed;
        result.message = QStringLiteral("无法登录：%1").arg(store_.error());
        return result;
    };
    std::optional<FailureStats> stats =
        store_.failures(name, address, nowMs - policy_.throttle.windowMs);
    if (!stats) return failed();
    // With the default policy, five recent failures of a name, the last 400 ms ago, give a delay
    // of 1000 ms and so a wait of 600. Returning here, before the password is looked at, records
    // no failure, so impatient retries do not lengthen the wait.
    if (const qint64 wait = loginWaitMs(*stats, policy_.throttle, nowMs); wait > 0) {
        result.status = LoginResult::Status::Throttled;
        result.retryAfterMs = wait;
        // Rounded up to whole seconds: 600 ms reads as 1 and 1001 ms as 2, so the caller is not
        // told to come back too early.
        result.message = QStringLiteral("登录失败次数过多，请%1秒后再试").arg((wait + 999) / 1000);
        return result;
    }
    std::optional<std::pair<Account, QString>> found = store_.credentials(name);
    // An empty result means either no such user or a database failure; only error() tells which,
    // and a failure must not count as a wrong password.
    if (!found && !store_.error().isEmpty()) return failed();
    // Computed before the test below, not inside it: there, !found would short-circuit and skip
    // the derivation for unknown names.
    const bool matches = passwordMatches(found ? found->second : decoyHash(), password);
    // An unknown name, a wrong password and an unknown role get the same answer, and each counts
    // as a failure of the name and the address.
    if (!found || !matches || !found->first.role) {
        if (!store_.addFailure(name, address, nowMs)) return failed();
        result.status = LoginResult::Status::Refused;
        result.message = QStringLiteral("用户名或密码错误");
        return result;
    }
    if (!store_.clearFailures(name)) return failed();
    result.status = LoginResult::Status::Granted;
    // Only the account is filled in; the token, its hash and its expiry stay empty until login
    // sets them.
    result.session.account = found->first;
    return result;
}

LoginResult Sessions::login(const QString& name, const QString& password, const QString& address,
                            qint64 nowMs) {
    LoginResult result = verify(name, password, address, nowMs);
    if (result.status != LoginResult::Status::Granted) return result;
    // Overwrites the Granted status that verify left in the result.
    auto failed = [&] {
        result.status = LoginResult::Status::Failed;
        result.message = QStringLiteral("无法登录：%1").arg(store_.error());
        return result;
    };
    const QString token = newToken();
    // Housekeeping rides on logins: they are rare and already slow.
    if (!store_.addToken(tokenHash(token), result.session.account.id, nowMs,
                         nowMs + policy_.tokenLifetimeMs, address) ||
        !store_.pruneTokens(nowMs) || !store_.pruneFailures(nowMs - policy_.throttle.windowMs))
        return failed();
    // Set only after all three writes succeeded, so a failed login hands out no token.
    result.token = token;
    result.session.tokenHash = tokenHash(token);
    result.session.expiresMs = nowMs + policy_.tokenLifetimeMs;
    result.message = QStringLiteral("登录成功");
    return result;
}

// A text without a token's form returns before the query, with *failed already false. `failed` may
// be null when the caller does not need to tell a database failure from an invalid token.
std::optional<Session> Sessions::authenticate(const QString& token, qint64 nowMs, bool* failed) {
    if (failed) *failed = false;
    if (!looksLikeToken(token)) return std::nullopt;
    std::optional<Session> session = store_.session(tokenHash(token), nowMs);
    if (!session && failed) *failed = !store_.error().isEmpty();
    return session;
}

// Takes the hash, as found in Session::tokenHash, not the bearer token itself.
bool Sessions::logout(const QString& hash) {
    return store_.removeToken(hash);
}

}  // namespace glow::svc
