// The web console: its pages, styles and modules are compiled into glowd as
// resources and each is declared as a route of its own, so that no request
// path is ever turned into a file name. Every file carries an entity tag:
// browsers keep it and ask again each time (a new glowd may bring new files),
// and an unchanged file costs a 304.
#include <QCryptographicHash>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "core/accounts/roles.h"
#include "core/oplog/log_entry.h"
#include "service/service.h"

namespace glow::svc {

namespace {

const QString kRoot = QStringLiteral(":/glowd/console");

// What a browser may do with the console's pages: scripts and styles from
// glowd only (never inline), requests to glowd only, pictures also from
// blobs (previews fetched with the bearer token), and no framing.
constexpr const char* kContentSecurityPolicy =
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' blob: data:; "
    "connect-src 'self'; font-src 'self'; manifest-src 'self'; base-uri 'none'; "
    "form-action 'none'; frame-ancestors 'none'";

QByteArray contentType(const QString& fileName) {
    const QString suffix = QFileInfo(fileName).suffix().toLower();
    if (suffix == u"html") return "text/html; charset=utf-8";
    if (suffix == u"css") return "text/css; charset=utf-8";
    if (suffix == u"js") return "text/javascript; charset=utf-8";
    if (suffix == u"json") return "application/json; charset=utf-8";
    if (suffix == u"svg") return "image/svg+xml; charset=utf-8";
    if (suffix == u"png") return "image/png";
    if (suffix == u"woff2") return "font/woff2";
    return "application/octet-stream";
}

struct Asset {
    QByteArray type;
    QByteArray body;
    QByteArray etag;
};

// Whether the caller's If-None-Match names `etag` (a list, or "*").
bool stillFresh(const HttpRequest& request, const QByteArray& etag) {
    const QByteArray given = request.header("if-none-match");
    if (given.isEmpty()) return false;
    for (QByteArray tag : given.split(',')) {
        tag = tag.trimmed();
        if (tag.startsWith("W/")) tag = tag.mid(2);
        if (tag == "*" || tag == etag) return true;
    }
    return false;
}

void addAsset(Router& router, const QString& path, Asset asset) {
    router.add(RouteSpec("GET", path), [asset = std::move(asset)](const Call& call) {
        HttpResponse response = stillFresh(call.request(), asset.etag)
                                    ? HttpResponse::empty(304)
                                    : HttpResponse::bytes(200, asset.type, asset.body);
        response.header("ETag", asset.etag)
            .header("Cache-Control", "no-cache")
            .header("Content-Security-Policy", kContentSecurityPolicy)
            .header("X-Frame-Options", "DENY")
            .header("Referrer-Policy", "no-referrer");
        call.reply(response);
    });
}

Asset makeAsset(const QByteArray& type, const QByteArray& body) {
    const QByteArray digest = QCryptographicHash::hash(body, QCryptographicHash::Sha256);
    return Asset{type, body, '"' + digest.left(12).toBase64(QByteArray::Base64UrlEncoding) + '"'};
}

// The names the console shows for the log's operations and the roles, from
// the tables glowdesk and glowctl use, so that the three never differ.
QByteArray vocabulary() {
    QJsonArray operations;
    for (const oplog::OperationInfo& info : oplog::operations())
        operations << QJsonObject{{"key", QString::fromLatin1(info.key)},
                                  {"label", QString::fromUtf8(info.label)}};
    QJsonArray roles;
    for (Role role : {Role::Viewer, Role::Operator, Role::Administrator})
        roles << QJsonObject{{"key", roleKey(role)}, {"label", roleLabel(role)}};
    return QJsonDocument(QJsonObject{{"operations", operations}, {"roles", roles}})
        .toJson(QJsonDocument::Compact);
}

}  // namespace

void addWebRoutes(Service& service) {
    Router& router = service.router();
    QDirIterator files(kRoot, QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString file = files.next();
        QFile resource(file);
        if (!resource.open(QIODevice::ReadOnly)) continue;
        const QString relative = file.mid(kRoot.size());  // "/index.html", "/assets/..."
        const QString path = relative == u"/index.html" ? QStringLiteral("/") : relative;
        addAsset(router, path, makeAsset(contentType(file), resource.readAll()));
    }
    addAsset(router, QStringLiteral("/assets/vocabulary.json"),
             makeAsset(contentType(QStringLiteral("vocabulary.json")), vocabulary()));
}

}  // namespace glow::svc
