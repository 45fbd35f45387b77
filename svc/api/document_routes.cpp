// The API's description (OpenAPI 3.1), kept as a resource beside the routes
// and served as it is.
#include <QFile>

#include "service/service.h"

namespace glow::svc {

void addDocumentRoutes(Service& service) {
    QFile file(QStringLiteral(":/glowd/openapi.json"));
    const QByteArray document = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    service.router().add(RouteSpec("GET", "/api/v1/openapi.json"), [document](const Call& call) {
        if (document.isEmpty()) {
            call.fail(api_errors::internal(QStringLiteral("缺少API说明文档")));
            return;
        }
        call.reply(HttpResponse::bytes(200, "application/json; charset=utf-8", document));
    });
}

}  // namespace glow::svc
