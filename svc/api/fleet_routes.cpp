// The fleet: its nodes, its signs on every node, where one sign is served,
// and the jobs other nodes run for this node's callers.
#include <QJsonArray>
#include <QJsonObject>
#include <QUrl>

#include "fleet/fleet.h"
#include "service/jobs.h"
#include "service/service.h"

namespace glow::svc {

void addFleetRoutes(Service& service) {
    Router& router = service.router();

    router.add(RouteSpec("GET", "/api/v1/nodes").needs(Role::Viewer), [&service](const Call& call) {
        Fleet* fleet = service.fleet();
        call.replyJson(200, QJsonObject{{"fleet", fleet != nullptr},
                                        {"nodes", fleet ? fleet->nodes() : QJsonArray()}});
    });

    router.add(
        RouteSpec("GET", "/api/v1/fleet/signs").needs(Role::Viewer), [&service](const Call& call) {
            call.replyJson(200, QJsonObject{{"signs", service.signList(service.localSigns())}});
        });

    // Answered by the node that serves the sign (others pass it on): which
    // node that is, the sign as it lists it, and the caller it ran for.
    router.add(RouteSpec("GET", "/api/v1/signs/{sign}/node")
                   .needs(Role::Viewer)
                   .withPath(FieldSpecs{FieldSpec::text("sign", true, 1, 64)}),
               [&service](const Call& call) {
                   const QString name = call.params().value("sign").toString();
                   for (const QJsonValue& sign : service.localSigns()) {
                       if (sign.toObject().value("name").toString() != name) continue;
                       Fleet* fleet = service.fleet();
                       const Session& session = *call.session();
                       call.replyJson(
                           200,
                           QJsonObject{
                               {"node", fleet ? QJsonValue(fleet->nodeName()) : QJsonValue()},
                               {"url", fleet ? QJsonValue(fleet->url()) : QJsonValue()},
                               {"forwarded", call.fromNode()},
                               {"caller", QJsonObject{{"name", session.account.name},
                                                      {"role", session.account.role
                                                                   ? roleKey(*session.account.role)
                                                                   : QString()}}},
                               {"sign", sign},
                           });
                       return;
                   }
                   call.fail({404, "not_found", QStringLiteral("没有这个标志：%1").arg(name), {}});
               });

    // A job of any node of the fleet (the answer to a request that another
    // node ran points here).
    router.add(
        RouteSpec("GET", "/api/v1/nodes/{node}/jobs/{id}")
            .needs(Role::Viewer)
            .withPath(FieldSpecs{FieldSpec::text("node", true, 1, 64),
                                 FieldSpec::integer("id", true, 1, 999999999999999)}),
        [&service](const Call& call) {
            const QString node = call.params().value("node").toString();
            const qint64 id = qint64(call.params().value("id").toDouble());
            Fleet* fleet = service.fleet();
            if (fleet && node == fleet->nodeName()) {
                const std::optional<QJsonObject> job = service.jobs().describe(id);
                if (job)
                    call.replyJson(200, *job);
                else
                    call.fail({404, "not_found", QStringLiteral("没有这个任务（或已过期）"), {}});
                return;
            }
            const std::optional<Fleet::Peer> peer =
                fleet ? fleet->peer(node) : std::optional<Fleet::Peer>();
            if (!peer) {
                call.fail({404, "not_found", QStringLiteral("没有这个节点：%1").arg(node), {}});
                return;
            }
            if (call.fromNode()) {
                // Passed on once only: nodes never send a request round.
                call.fail({404, "not_found", QStringLiteral("没有这个任务（或已过期）"), {}});
                return;
            }
            fleet->forward(call, *peer, "GET", "/api/v1/jobs/" + QByteArray::number(id), {});
        });
}

}  // namespace glow::svc
