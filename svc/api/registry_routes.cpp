// The registry: relay servers, zones and devices, read by every role and
// changed by administrators. After a change the service's monitor takes
// the new tables (slots, watched signs) as glowdesk does when its tree is
// built again.
#include <QJsonArray>

#include "api/site_reply.h"
#include "ops/json.h"

namespace glow::svc {

namespace {

// Identifies a server or device in the path, with the same length limits as the "name" field of
// the bodies.
const FieldSpec kName = FieldSpec::text("name", true, 1, 64);
// A zone number in the path has the same range as in the body of a new zone. The handlers convert
// it without a further check and rely on this spec.
const FieldSpec kZone = FieldSpec::integer("number", true, 0, 255);

// Keeps a missing field apart from a given one, which a partial change needs: nullopt means the
// body did not name it.
std::optional<QString> textOf(const QJsonObject& b, const char* key) {
    if (!b.contains(key)) return std::nullopt;
    const QJsonValue v = b.value(key);
    // QJsonValue::toString gives an empty string for a number, so numbers are converted here. A
    // JSON port of 8080 becomes "8080".
    return v.isDouble() ? QString::number(v.toInteger()) : v.toString();
}

// Presence is tested first because 0 is a valid value for these fields: a width of 0 is given, a
// missing width is nullopt.
std::optional<int> intOf(const QJsonObject& b, const char* key) {
    if (!b.contains(key)) return std::nullopt;
    return b.value(key).toInt();
}

// No field is required, because the same list serves both the POST of a new server and the PUT
// that names just the fields to change.
FieldSpecs serverFieldSpecs() {
    return {FieldSpec::text("number", false, 1, 16),
            FieldSpec::text("name", false, 1, 64),
            FieldSpec::choice("transport", false, {"tcp", "udp"}),
            FieldSpec::text("ip", false, 1, 64),
            FieldSpec::integer("port", false, 1, 65535),
            FieldSpec::integer("timeout", false, 0, 600000)};
}

// Carries a checked body over to the operation's fields. What the body leaves out stays unset.
ops::ServerFields serverFields(const QJsonObject& b) {
    ops::ServerFields f;
    f.number = textOf(b, "number");
    f.name = textOf(b, "name");
    f.ip = textOf(b, "ip");
    // Port and timeout are integers in the spec but travel on as text, so 9000 becomes "9000".
    f.port = textOf(b, "port");
    f.timeout = textOf(b, "timeout");
    // The spec allows just "tcp" and "udp", so whatever is not "udp" can count as tcp, 0. A new
    // choice in the spec needs a case here too.
    if (b.contains("transport")) f.transport = b.value("transport").toString() == "udp" ? 1 : 0;
    return f;
}

// Shared by POST and PUT like the server list, so here too no field is required. Combinations,
// such as a serial transport with an ip, are not judged by this list.
FieldSpecs deviceFieldSpecs() {
    return {FieldSpec::text("name", false, 1, 64),
            FieldSpec::integer("zone", false, 0, 255),
            FieldSpec::integer("crossing", false, 0, 65535),
            FieldSpec::choice("transport", false, {"tcp", "udp", "serial"}),
            FieldSpec::choice("link", false, {"direct", "server"}),
            FieldSpec::text("ip", false, 1, 64),
            FieldSpec::integer("port", false, 1, 65535),
            FieldSpec::text("serialPort", false, 1, 64),
            FieldSpec::integer("baudRate", false, 1, 4000000),
            FieldSpec::integer("timeout", false, 0, 600000),
            FieldSpec::text("server", false, 1, 64),
            FieldSpec::integer("width", false, 0, 4096),
            FieldSpec::integer("height", false, 0, 4096)};
}

// Zone, crossing, width and height stay integers, while port, timeout and baud rate become text
// along with the names and addresses.
ops::DeviceFields deviceFields(const QJsonObject& b) {
    ops::DeviceFields f;
    f.name = textOf(b, "name");
    f.ip = textOf(b, "ip");
    f.port = textOf(b, "port");
    f.timeout = textOf(b, "timeout");
    f.serialPort = textOf(b, "serialPort");
    f.baudRate = textOf(b, "baudRate");
    f.server = textOf(b, "server");
    f.zone = intOf(b, "zone");
    f.crossing = intOf(b, "crossing");
    if (b.contains("transport")) {
        const QString t = b.value("transport").toString();
        // The last case takes what is left over, which by the spec's choices is "serial", 2.
        f.transport = t == "tcp" ? 0 : t == "udp" ? 1 : 2;
    }
    // 1 for a link through a server, 0 for a direct one, unset when the body does not say.
    if (b.contains("link")) f.linkMode = b.value("link").toString() == "server" ? 1 : 0;
    f.width = intOf(b, "width");
    f.height = intOf(b, "height");
    return f;
}

using Change = std::function<ops::Result<SiteOutcome>(ops::Operations&, const ops::Caller&)>;

// A registry change; once done, the site takes the new tables.
void change(Service& service, const Call& call, int okStatus, Change run) {
    // Taken by reference into the function below, so the site must still exist when that function
    // runs.
    ServiceSite& site = service.site();
    answer<ops::Result<SiteOutcome>>(
        service, call,
        [&site, run = std::move(run)](ops::Operations& ops, const ops::Caller& caller) {
            ops::Result<SiteOutcome> r = run(ops, caller);
            // A refused or failed change leaves the site's tables as they are. After a successful
            // one the site is told before the result is handed back for the answer.
            if (r.ok()) site.registryChanged();
            return r;
        },
        [okStatus](const ops::Result<SiteOutcome>& r) {
            // The callers pass 201 for a new record and 200 for a change or a deletion. A deletion
            // also answers with the outcome as its body, so it is not a 204.
            return HttpResponse::json(okStatus, ops::toJson(r.value));
        });
}

// The compiler cannot deduce the record type from a lambda, so callers name it, as in
// list<ops::ServerInfo>. The key is kept as a bare pointer until the answer is built and must
// therefore be a string literal, as it is in the calls below.
template <class T>
void list(Service& service, const Call& call, const char* key,
          std::function<ops::Result<std::vector<T>>(ops::Operations&, const ops::Caller&)> read) {
    answer<ops::Result<std::vector<T>>>(
        service, call, std::move(read), [key](const ops::Result<std::vector<T>>& r) {
            return HttpResponse::json(200, QJsonObject{{key, ops::toJsonArray(r.value)}});
        });
}

}  // namespace

// Reading needs the viewer role, changing the administrator role. Handlers copy what they need out
// of the call into the inner functions, which may run after the handler has returned.
void addRegistryRoutes(Service& service) {
    Router& router = service.router();

    // ------------------------------------------------------------ servers

    router.add(RouteSpec("GET", "/api/v1/servers").needs(Role::Viewer),
               [&service](const Call& call) {
                   list<ops::ServerInfo>(service, call, "servers",
                                         [](ops::Operations& ops, const ops::Caller& caller) {
                                             return ops.servers(caller);
                                         });
               });
    router.add(
        RouteSpec("POST", "/api/v1/servers")
            .needs(Role::Administrator)
            .withBody(serverFieldSpecs()),
        [&service](const Call& call) {
            const ops::ServerFields f = serverFields(call.body());
            // ServerInput has no unset fields, so missing ones become empty text, and a missing
            // transport becomes -1, since 0 already means tcp. A body with just the name "R1"
            // gives number "", name "R1" and transport -1, and addServer decides whether that is
            // enough.
            const ServerInput input{f.number.value_or(QString()), f.name.value_or(QString()),
                                    f.transport.value_or(-1),     f.ip.value_or(QString()),
                                    f.port.value_or(QString()),   f.timeout.value_or(QString())};
            change(service, call, 201, [input](ops::Operations& ops, const ops::Caller& caller) {
                return ops.addServer(caller, input);
            });
        });
    router.add(RouteSpec("PUT", "/api/v1/servers/{name}")
                   .needs(Role::Administrator)
                   .withPath({kName})
                   .withBody(serverFieldSpecs()),
               [&service](const Call& call) {
                   const QString name = call.params().value("name").toString();
                   const ops::ServerFields f = serverFields(call.body());
                   // The name from the path says which server is meant. A name in the body is a
                   // separate value inside f, and fields the body leaves out arrive unset.
                   change(service, call, 200,
                          [name, f](ops::Operations& ops, const ops::Caller& caller) {
                              return ops.changeServer(caller, name, f);
                          });
               });
    router.add(
        RouteSpec("DELETE", "/api/v1/servers/{name}").needs(Role::Administrator).withPath({kName}),
        [&service](const Call& call) {
            const QString name = call.params().value("name").toString();
            change(service, call, 200, [name](ops::Operations& ops, const ops::Caller& caller) {
                return ops.deleteServer(caller, name);
            });
        });

    // ------------------------------------------------------------ zones

    router.add(RouteSpec("GET", "/api/v1/zones").needs(Role::Viewer), [&service](const Call& call) {
        list<ops::ZoneInfo>(
            service, call, "zones",
            [](ops::Operations& ops, const ops::Caller& caller) { return ops.zones(caller); });
    });
    router.add(
        RouteSpec("POST", "/api/v1/zones")
            .needs(Role::Administrator)
            .withBody(
                {FieldSpec::integer("number", true, 0, 255), FieldSpec::text("name", true, 1, 64)}),
        [&service](const Call& call) {
            const ZoneInput input{call.body().value("number").toInt(),
                                  call.body().value("name").toString()};
            change(service, call, 201, [input](ops::Operations& ops, const ops::Caller& caller) {
                return ops.addZone(caller, input);
            });
        });
    router.add(RouteSpec("PUT", "/api/v1/zones/{number}")
                   .needs(Role::Administrator)
                   .withPath({kZone})
                   .withBody({FieldSpec::text("name", true, 1, 64)}),
               [&service](const Call& call) {
                   // The number comes from the path and the body holds just the name, so this
                   // route cannot give a zone another number.
                   const int number = call.params().value("number").toInt();
                   const QString name = call.body().value("name").toString();
                   change(service, call, 200,
                          [number, name](ops::Operations& ops, const ops::Caller& caller) {
                              return ops.changeZone(caller, number, name);
                          });
               });
    router.add(
        RouteSpec("DELETE", "/api/v1/zones/{number}").needs(Role::Administrator).withPath({kZone}),
        [&service](const Call& call) {
            const int number = call.params().value("number").toInt();
            change(service, call, 200, [number](ops::Operations& ops, const ops::Caller& caller) {
                return ops.deleteZone(caller, number);
            });
        });

    // ------------------------------------------------------------ devices

    router.add(RouteSpec("GET", "/api/v1/devices").needs(Role::Viewer),
               [&service](const Call& call) {
                   list<ops::DeviceInfo>(service, call, "devices",
                                         [](ops::Operations& ops, const ops::Caller& caller) {
                                             return ops.devices(caller);
                                         });
               });
    router.add(
        RouteSpec("GET", "/api/v1/devices/{name}").needs(Role::Viewer).withPath({kName}),
        [&service](const Call& call) {
            const QString name = call.params().value("name").toString();
            // There is no read of a single device here: the whole list is read and searched. This
            // calls answer directly instead of list because one record, not an array, is sent.
            answer<ops::Result<std::vector<ops::DeviceInfo>>>(
                service, call,
                [](ops::Operations& ops, const ops::Caller& caller) { return ops.devices(caller); },
                [name](const ops::Result<std::vector<ops::DeviceInfo>>& r) {
                    // The comparison is exact, including case.
                    for (const ops::DeviceInfo& d : r.value)
                        if (d.name == name) return HttpResponse::json(200, ops::toJson(d));
                    // The read itself succeeded, so the 404 has to be made here. It is turned into
                    // a response because both returns of the lambda must have the same type.
                    return ApiError{
                        404, "not_found", QStringLiteral("没有名为“%1”的大屏").arg(name), {}}
                        .response();
                });
        });
    router.add(RouteSpec("POST", "/api/v1/devices")
                   .needs(Role::Administrator)
                   .withBody(deviceFieldSpecs()),
               [&service](const Call& call) {
                   // Unlike a new server, a new device is passed on with its missing fields still
                   // unset. A body of name "A" and port 5000 gives "A" and "5000" and leaves the
                   // rest to addDevice.
                   const ops::DeviceFields f = deviceFields(call.body());
                   change(service, call, 201, [f](ops::Operations& ops, const ops::Caller& caller) {
                       return ops.addDevice(caller, f);
                   });
               });
    router.add(RouteSpec("PUT", "/api/v1/devices/{name}")
                   .needs(Role::Administrator)
                   .withPath({kName})
                   .withBody(deviceFieldSpecs()),
               [&service](const Call& call) {
                   const QString name = call.params().value("name").toString();
                   const ops::DeviceFields f = deviceFields(call.body());
                   // The path's name selects the device, and f holds the fields the body named,
                   // which may include a name of its own.
                   change(service, call, 200,
                          [name, f](ops::Operations& ops, const ops::Caller& caller) {
                              return ops.changeDevice(caller, name, f);
                          });
               });
    router.add(
        RouteSpec("DELETE", "/api/v1/devices/{name}").needs(Role::Administrator).withPath({kName}),
        [&service](const Call& call) {
            const QString name = call.params().value("name").toString();
            change(service, call, 200, [name](ops::Operations& ops, const ops::Caller& caller) {
                return ops.deleteDevice(caller, name);
            });
        });
}

}  // namespace glow::svc
