// A sign's controller: its clock, the maintenance commands, the parameter
// blocks and the font list. Each is one exchange, answered when it ends.
#include <QJsonArray>

#include "api/site_reply.h"
#include "ops/json.h"

namespace glow::svc {

namespace {

// The key "sign", the {sign} in the route paths and the params().value("sign") lookups in the
// handlers have to change together.
const FieldSpec kSign = FieldSpec::text("sign", true, 1, 64);
const FieldSpec kBlock = FieldSpec::text("block", true, 1, 32);

// Shared by the clock PUT and the maintenance POST. `command` selects the operation, while `key`
// is just echoed in the reply: setting the clock runs SetClock and answers {"command":
// "clock-set", "message": ...}.
void runMaintenance(Service& service, const Call& call, MaintenanceCommand command,
                    const QString& key) {
    const QString name = call.params().value("sign").toString();
    // The first function runs the exchange and the second turns its result into the response. Both
    // capture copies, not references to these locals, because the answer comes when the exchange
    // ends, which may be after this function has returned. The second reads r.value without
    // testing for an error, so it counts on being called for a successful result.
    answer<ops::Result<MaintenanceOutcome>>(
        service, call,
        [name, command](ops::Operations& ops, const ops::Caller& caller) {
            return ops.maintenance(caller, name, command);
        },
        [key](const ops::Result<MaintenanceOutcome>& r) {
            return HttpResponse::json(200,
                                      QJsonObject{{"command", key}, {"message", r.value.text}});
        });
}

}  // namespace

// The handlers keep a reference to `service`, so it must outlive the routes registered here.
// Viewers may read the clock and list the block names, operators may also set the clock, and
// everything else needs an administrator.
void addControllerRoutes(Service& service) {
    Router& router = service.router();
    const QString sign = "/api/v1/signs/{sign}";

    router.add(RouteSpec("GET", sign + "/clock").needs(Role::Viewer).withPath({kSign}),
               [&service](const Call& call) {
                   const QString name = call.params().value("sign").toString();
                   answer<ops::Result<ops::ControllerClock>>(
                       service, call,
                       [name](ops::Operations& ops, const ops::Caller& caller) {
                           return ops.clock(caller, name);
                       },
                       [](const ops::Result<ops::ControllerClock>& r) {
                           return HttpResponse::json(200, ops::toJson(r.value));
                       });
               });

    // Declares no body: the caller sends no time, and none is handed on with SetClock.
    router.add(RouteSpec("PUT", sign + "/clock").needs(Role::Operator).withPath({kSign}),
               [&service](const Call& call) {
                   runMaintenance(service, call, MaintenanceCommand::SetClock, "clock-set");
               });

    router.add(RouteSpec("POST", sign + "/maintenance")
                   .needs(Role::Administrator)
                   .withPath({kSign})
                   .withBody({FieldSpec::choice("command", true, {"format", "reset", "restart"})}),
               [&service](const Call& call) {
                   const QString key = call.body().value("command").toString();
                   // Whatever is not "format" or "reset" becomes Restart. That holds because the
                   // body spec admits just three words; a fourth one added there without a branch
                   // here would restart the controller.
                   const MaintenanceCommand command = key == "format" ? MaintenanceCommand::Format
                                                      : key == "reset"
                                                          ? MaintenanceCommand::FactoryReset
                                                          : MaintenanceCommand::Restart;
                   runMaintenance(service, call, command, key);
               });

    // The list comes from a static function and concerns no particular sign, so it is answered at
    // once, without an exchange and without capturing the service.
    router.add(RouteSpec("GET", "/api/v1/blocks").needs(Role::Viewer), [](const Call& call) {
        call.replyJson(200, QJsonObject{{"blocks", ops::toJsonArray(ops::Operations::blocks())}});
    });

    router.add(
        RouteSpec("GET", sign + "/blocks/{block}")
            .needs(Role::Administrator)
            .withPath({kSign, kBlock}),
        [&service](const Call& call) {
            const QString name = call.params().value("sign").toString();
            const QString block = call.params().value("block").toString();
            // The result is already a JSON object and is sent as the whole body, with no wrapping
            // key.
            answer<ops::Result<QJsonObject>>(
                service, call,
                [name, block](ops::Operations& ops, const ops::Caller& caller) {
                    return ops.readBlock(caller, name, block);
                },
                [](const ops::Result<QJsonObject>& r) { return HttpResponse::json(200, r.value); });
        });

    router.add(RouteSpec("PUT", sign + "/blocks/{block}")
                   .needs(Role::Administrator)
                   .withPath({kSign, kBlock})
                   .withBody({FieldSpec::object("fields", true)}),
               [&service](const Call& call) {
                   const QString name = call.params().value("sign").toString();
                   const QString block = call.params().value("block").toString();
                   const QJsonObject fields = call.body().value("fields").toObject();
                   // The spec checks that the block name has 1 to 32 characters and that "fields"
                   // is an object; whether the block exists and the fields suit it is left to
                   // writeBlock. A write yields no value, hence the empty 204.
                   answer<ops::Result<ops::Nothing>>(
                       service, call,
                       [name, block, fields](ops::Operations& ops, const ops::Caller& caller) {
                           return ops.writeBlock(caller, name, block, fields);
                       },
                       [](const auto&) { return HttpResponse::empty(204); });
               });

    router.add(RouteSpec("GET", sign + "/fonts").needs(Role::Administrator).withPath({kSign}),
               [&service](const Call& call) {
                   const QString name = call.params().value("sign").toString();
                   answer<ops::Result<std::vector<ops::FontInfo>>>(
                       service, call,
                       [name](ops::Operations& ops, const ops::Caller& caller) {
                           return ops.fonts(caller, name);
                       },
                       [](const ops::Result<std::vector<ops::FontInfo>>& r) {
                           // The array is wrapped in an object under "fonts", as the block list is
                           // under "blocks".
                           return HttpResponse::json(
                               200, QJsonObject{{"fonts", ops::toJsonArray(r.value)}});
                       });
               });
}

}  // namespace glow::svc
