// Logging in and out, who am I, and a change of one's own password.
#include <QDateTime>
#include <QJsonObject>

#include "api/api_json.h"
#include "service/db_pool.h"
#include "service/login_gate.h"
#include "service/service.h"

namespace glow::svc {

namespace {

// Called inside the jobs below, so a login is timed by when its work runs and not by when the
// request came in.
qint64 now() {
    return QDateTime::currentMSecsSinceEpoch();
}

// For results other than a granted login; both callers test for that first. The switch has no
// default label, so a compiler can warn when a new status is left out.
ApiError loginError(const LoginResult& result) {
    switch (result.status) {
        case LoginResult::Status::Refused:
            return {401, "login_failed", result.message, {}};
        case LoginResult::Status::Throttled:
            return api_errors::tooManyRequests(result.message, result.retryAfterMs);
        // Neither case has an answer of its own, so both fall to the general error below.
        case LoginResult::Status::Granted:
        case LoginResult::Status::Failed:
            break;
    }
    return api_errors::unavailable(QStringLiteral("无法读取账户"));
}

// Answers a full queue or a refusal by the gate. The client is told to wait 1000 ms.
ApiError busy() {
    return api_errors::tooManyRequests(QStringLiteral("登录请求过多，请稍后再试"), 1000);
}

}  // namespace

void addSessionRoutes(Service& service) {
    Router& router = service.router();
    // One gate serves both login and password change, so the two share its entries. The handlers
    // and their completions hold it by shared pointer, which keeps it alive until the last of them
    // is gone.
    auto gate = std::make_shared<LoginGate>();
    const SessionPolicy policy = service.options().sessions;

    router.add(RouteSpec("POST", "/api/v1/login")
                   .withBody(FieldSpecs{FieldSpec::text("name", true, 1, 64),
                                        FieldSpec::text("password", true, 1, 1024)}),
               [&service, gate, policy](const Call& call) {
                   const QString name = call.body().value("name").toString();
                   const QString password = call.body().value("password").toString();
                   const QString address = call.request().peerAddress();
                   // The queue is tested first, and the gate is entered only if there is room.
                   // With a maximum of 8, eight waiting jobs refuse the request without an entry
                   // that would have to be given back.
                   if (size_t(service.options().maxQueuedLogins) <= service.passwords().queued() ||
                       !gate->enter(name, address)) {
                       call.fail(busy());
                       return;
                   }
                   service.passwords().run<LoginResult>(
                       &service,
                       [=](DatabasePool::Worker& w) {
                           if (!w.open) return LoginResult{};
                           return Sessions(*w.db, policy).login(name, password, address, now());
                       },
                       [call, gate, name, address](LoginResult result) {
                           // Done before the result is looked at, so a refused login gives back
                           // its entry as well. Name and address must be the same as those given
                           // to enter.
                           gate->leave(name, address);
                           if (result.status != LoginResult::Status::Granted) {
                               call.fail(loginError(result));
                               return;
                           }
                           call.replyJson(
                               200, QJsonObject{{"token", result.token},
                                                {"tokenType", "Bearer"},
                                                {"expires", isoTime(result.session.expiresMs)},
                                                {"user", userJson(result.session.account)}});
                       });
               });

    router.add(RouteSpec("POST", "/api/v1/logout").needs(Role::Viewer),
               [&service](const Call& call) {
                   const QString hash = call.session()->tokenHash;
                   service.queries().run<bool>(
                       &service,
                       [hash](DatabasePool::Worker& w) {
                           // A closed database gives false without a try at removal, and is
                           // answered as unavailable.
                           return w.open && AccountStore(*w.db).removeToken(hash);
                       },
                       [&service, call, hash](bool removed) {
                           if (!removed) {
                               call.fail(api_errors::unavailable(QStringLiteral("无法读取账户")));
                               return;
                           }
                           // Comes after the token has been removed from the store. If the removal
                           // fails, the events are left alone and the client gets an error instead
                           // of 204.
                           service.events().endToken(hash);
                           call.reply(HttpResponse::empty(204));
                       });
               });

    // Answered from the session that the call already carries, without a database job.
    router.add(RouteSpec("GET", "/api/v1/me").needs(Role::Viewer), [](const Call& call) {
        call.replyJson(200, QJsonObject{{"user", userJson(call.session()->account)},
                                        {"expires", isoTime(call.session()->expiresMs)}});
    });

    router.add(
        RouteSpec("POST", "/api/v1/me/password")
            .needs(Role::Viewer)
            .withBody(FieldSpecs{FieldSpec::text("current", true, 1, 1024),
                                 FieldSpec::text("password", true, 1, 1024)}),
        [&service, gate, policy](const Call& call) {
            // Copied, because the completion still needs the account's id. The name also comes
            // from the session and not from the body, so a user can change just their own password
            // here.
            const Session session = *call.session();
            const QString name = session.account.name;
            const QString current = call.body().value("current").toString();
            const QString password = call.body().value("password").toString();
            const QString address = call.request().peerAddress();
            const int iterations = service.options().passwordIterations;
            oplog::OperationLog* log = service.log();
            // The same limits as at login, since checking the current password is the same kind of
            // work in the same pool.
            if (size_t(service.options().maxQueuedLogins) <= service.passwords().queued() ||
                !gate->enter(name, address)) {
                call.fail(busy());
                return;
            }
            // The two steps are kept apart so that the answer can tell a wrong current password
            // from a change that failed. The change is left at its default unless the check was
            // granted.
            struct Outcome {
                LoginResult check;
                AccountChange change;
            };
            service.passwords().run<Outcome>(
                &service,
                [=](DatabasePool::Worker& w) {
                    Outcome o;
                    if (!w.open) return o;
                    // The current password first, slowed like a login:
                    // a token alone must not be enough to guess it.
                    o.check = Sessions(*w.db, policy).verify(name, current, address, now());
                    if (o.check.status == LoginResult::Status::Granted)
                        o.change =
                            AccountAdmin(*w.db, log, iterations).setPassword(name, password, name);
                    return o;
                },
                [&service, call, gate, name, address, session](Outcome o) {
                    // As at login, the entry is given back before the outcomes part ways.
                    gate->leave(name, address);
                    // Handled before loginError, which would answer 401. The caller's session is
                    // valid and just the typed password is wrong, so this is a 403.
                    if (o.check.status == LoginResult::Status::Refused) {
                        call.fail({403, "wrong_password", QStringLiteral("当前密码错误"), {}});
                        return;
                    }
                    if (o.check.status != LoginResult::Status::Granted) {
                        call.fail(loginError(o.check));
                        return;
                    }
                    if (!o.change.ok()) {
                        call.fail(changeError(o.change));
                        return;
                    }
                    // Goes by the account's id and not by one token, so it is not limited to the
                    // session that made the change. It runs only after the new password has been
                    // set.
                    service.events().endUser(session.account.id);
                    call.replyJson(200, QJsonObject{{"message", o.change.message},
                                                    {"user", userJson(*o.change.account)}});
                });
        });
}

}  // namespace glow::svc
