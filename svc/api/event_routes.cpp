// The live event stream: Server-Sent Events for every role, authorised by
// the bearer token in the Authorization header like every other request.
#include "service/service.h"

namespace glow::svc {

void addEventRoutes(Service& service) {
    service.router().add(
        RouteSpec("GET", "/api/v1/events").needs(Role::Viewer), [&service](const Call& call) {
            std::optional<qint64> lastEventId;
            bool ok = false;
            const qint64 last = call.request().header("last-event-id").trimmed().toLongLong(&ok);
            if (ok && last >= 0) lastEventId = last;
            HttpResponse head = HttpResponse::bytes(200, "text/event-stream; charset=utf-8", {});
            // Proxies must pass every event on as it comes.
            head.header("X-Accel-Buffering", "no");
            std::shared_ptr<ResponseStream> stream = call.responder().stream(head);
            service.events().subscribe(std::move(stream), *call.session(), lastEventId);
        });
}

}  // namespace glow::svc
