// The service's users, for administrators: list, add, change (role,
// password), remove. The work is AccountAdmin's, as for glowctl's "user"
// commands; it runs on the password threads (a new password is hashed).
#include <QJsonArray>
#include <QJsonObject>
#include <QUrl>

#include "core/accounts/roles.h"
#include "api/api_json.h"
#include "service/db_pool.h"
#include "service/service.h"

namespace glow::svc {

namespace {

// These keys must all be known to roleFromKey: adding a user dereferences its result without a
// check, so a key listed only here would read an empty optional.
const QStringList kRoleKeys = {QStringLiteral("viewer"), QStringLiteral("operator"),
                               QStringLiteral("administrator")};

// The limit is the one used when a user is added, so every name that can be added also fits in the
// path.
FieldSpecs namePath() {
    return {FieldSpec::text("name", true, 1, kMaxNameLength)};
}

// The name is encoded to stay one path segment: "a/b" becomes "a%2Fb" and does not add a level to
// the path.
QByteArray userLocation(const QString& name) {
    return "/api/v1/users/" + QUrl::toPercentEncoding(name);
}

}  // namespace

// Each route works in two steps: the first lambda does the database work with a pool's worker, the
// second turns its result into the reply. The handler reads the request and the service's settings
// beforehand, so that the first lambda has only copies to work with.
void addUserRoutes(Service& service) {
    Router& router = service.router();

    router.add(RouteSpec("GET", "/api/v1/users").needs(Role::Administrator),
               [&service](const Call& call) {
                   using Accounts = std::optional<std::vector<Account>>;
                   // Listing hashes no password, so it uses the general query pool and does not
                   // queue behind slow hashing.
                   service.queries().run<Accounts>(
                       &service,
                       [](DatabasePool::Worker& w) -> Accounts {
                           // No value means that the accounts could not be read and is answered as
                           // unavailable. An empty list is a good answer and gives 200 with no
                           // users.
                           if (!w.open) return std::nullopt;
                           return AccountStore(*w.db).list();
                       },
                       [call](Accounts accounts) {
                           if (!accounts) {
                               call.fail(api_errors::unavailable(QStringLiteral("无法读取账户")));
                               return;
                           }
                           QJsonArray users;
                           for (const Account& a : *accounts) users << userJson(a);
                           call.replyJson(200, QJsonObject{{"users", users}});
                       });
               });

    router.add(
        RouteSpec("POST", "/api/v1/users")
            .needs(Role::Administrator)
            .withBody(FieldSpecs{FieldSpec::text("name", true, 1, kMaxNameLength),
                                 FieldSpec::choice("role", true, kRoleKeys),
                                 FieldSpec::text("password", true, 1, kMaxPasswordLength)}),
        [&service](const Call& call) {
            const QString name = call.body().value("name").toString();
            // Dereferenced without a check because the choice field lets only the keys of
            // kRoleKeys through.
            const Role role = *roleFromKey(call.body().value("role").toString());
            const QString password = call.body().value("password").toString();
            // The actor, the log and the iteration count are fetched here, while the call and the
            // service are at hand, and are copied into the work below.
            const QString actor = call.userName();
            oplog::OperationLog* log = service.log();
            const int iterations = service.options().passwordIterations;
            service.passwords().run<AccountChange>(
                &service,
                [=](DatabasePool::Worker& w) {
                    if (!w.open) return AccountChange{};
                    return AccountAdmin(*w.db, log, iterations).add(name, role, password, actor);
                },
                [call](AccountChange change) {
                    // The account is dereferenced further down, which is allowed only for a change
                    // that is ok().
                    if (!change.ok()) {
                        call.fail(changeError(change));
                        return;
                    }
                    // The Location is built from the name in the returned account, not from the
                    // one in the request, so it points at what was stored.
                    call.reply(
                        HttpResponse::json(201, QJsonObject{{"message", change.message},
                                                            {"user", userJson(*change.account)}})
                            .header("Location", userLocation(change.account->name)));
                });
        });

    router.add(
        RouteSpec("PUT", "/api/v1/users/{name}")
            .needs(Role::Administrator)
            .withPath(namePath())
            .withBody(FieldSpecs{FieldSpec::choice("role", false, kRoleKeys),
                                 FieldSpec::text("password", false, 1, kMaxPasswordLength)}),
        [&service](const Call& call) {
            const QString name = call.params().value("name").toString();
            // An absent role is read as an empty string. The check below relies on roleFromKey
            // giving nothing for it.
            const std::optional<Role> role = roleFromKey(call.body().value("role").toString());
            // Presence decides here, not content, so that leaving the password out means "keep
            // it".
            const std::optional<QString> password =
                call.body().contains("password")
                    ? std::optional(call.body().value("password").toString())
                    : std::nullopt;
            if (!role && !password) {
                call.fail(
                    api_errors::badRequest(QStringLiteral("请给出“role”或“password”（或两者）")));
                return;
            }
            const QString actor = call.userName();
            oplog::OperationLog* log = service.log();
            const int iterations = service.options().passwordIterations;
            service.passwords().run<AccountChange>(
                &service,
                [=](DatabasePool::Worker& w) {
                    if (!w.open) return AccountChange{};
                    AccountAdmin admin(*w.db, log, iterations);
                    AccountChange change;
                    // The role goes first, and when it is refused the work returns before the
                    // password is touched.
                    if (role) {
                        change = admin.setRole(name, *role, actor);
                        if (!change.ok()) return change;
                    }
                    if (password) {
                        // setPassword replaces the whole change, so the role's message is saved
                        // first and joined in front of the new one. With a password alone it is
                        // empty, and the password's message stands by itself.
                        const QString roleMessage = change.message;
                        change = admin.setPassword(name, *password, actor);
                        if (change.ok() && !roleMessage.isEmpty())
                            change.message = roleMessage + QStringLiteral("；") + change.message;
                    }
                    return change;
                },
                [&service, call, password](AccountChange change) {
                    if (!change.ok()) {
                        call.fail(changeError(change));
                        return;
                    }
                    // Done only after the change succeeded, and only for a new password. The user
                    // is identified by the account's id, not by the name.
                    if (password) service.events().endUser(change.account->id);
                    call.replyJson(200, QJsonObject{{"message", change.message},
                                                    {"user", userJson(*change.account)}});
                });
        });

    router.add(
        RouteSpec("DELETE", "/api/v1/users/{name}").needs(Role::Administrator).withPath(namePath()),
        [&service](const Call& call) {
            const QString name = call.params().value("name").toString();
            const QString actor = call.userName();
            oplog::OperationLog* log = service.log();
            // Removing hashes nothing, so it runs on the query pool, and AccountAdmin is made
            // without an iteration count.
            service.queries().run<AccountChange>(
                &service,
                [=](DatabasePool::Worker& w) {
                    if (!w.open) return AccountChange{};
                    return AccountAdmin(*w.db, log).remove(name, actor);
                },
                [&service, call](AccountChange change) {
                    if (!change.ok()) {
                        call.fail(changeError(change));
                        return;
                    }
                    // The account is gone from the database by now. Its id comes from the change,
                    // so remove() has to hand back the account it deleted.
                    service.events().endUser(change.account->id);
                    call.replyJson(200, QJsonObject{{"message", change.message}});
                });
        });
}

}  // namespace glow::svc
