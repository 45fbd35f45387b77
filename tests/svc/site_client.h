// A test's side of glowd's API over loopback: logins, calls as one of the
// users that ServiceThread makes, the event stream, and the steps of the
// site tests (a sign on a glowsim controller, composed text, a job waited
// for to its end). Shared by the tests of one node and of a fleet.
#pragma once

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "eventually.h"
#include "http_client.h"

namespace glow::testing {

inline QByteArray compactJson(const QJsonObject& o) {
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

// The token of user `name` ("<name>-password"), or nothing.
inline QByteArray login(quint16 port, const QByteArray& name) {
    HttpClient client(port);
    std::optional<HttpReply> reply =
        client.call("POST", "/api/v1/login", {},
                    R"({"name":")" + name + R"(","password":")" + name + R"(-password"})");
    EXPECT_TRUE(reply && reply->status == 200) << (reply ? reply->body.toStdString() : "no reply");
    return reply ? reply->json().value("token").toString().toUtf8() : QByteArray();
}

// An event stream, read past its head.
inline std::unique_ptr<HttpClient> subscribe(quint16 port, const QByteArray& token) {
    auto client = std::make_unique<HttpClient>(port);
    EXPECT_TRUE(client->send(HttpClient::request("GET", "/api/v1/events", token)));
    EXPECT_TRUE(client->lineStartingWith("HTTP/1.1 200"));
    EXPECT_TRUE(client->lineStartingWith("retry:"));
    return client;
}

// The next event of `type` on a stream, or nothing within `limit`.
inline std::optional<QJsonObject> nextEvent(
    HttpClient& client, const QByteArray& type,
    std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    if (!client.lineStartingWith("event: " + type, limit)) return std::nullopt;
    std::optional<QByteArray> data = client.lineStartingWith("data: ", limit);
    if (!data) return std::nullopt;
    return QJsonDocument::fromJson(data->mid(6)).object();
}

// One node's API as the users "admin", "operator" and "viewer".
class SiteClient {
public:
    explicit SiteClient(quint16 port = 0) : port_(port) {}

    // Points the client at a (restarted) node and logs the users in there.
    void connect(quint16 port) {
        port_ = port;
        for (const char* name : {"admin", "operator", "viewer"})
            tokens[name] = glow::testing::login(port_, name);
    }
    quint16 port() const { return port_; }
    // The loopback address the requests come from (127.0.0.1 when empty).
    QByteArray from;

    HttpReply call(const QByteArray& method, const QByteArray& path, const char* who,
                   const QByteArray& body = {}) {
        HttpClient client(port_, from.isEmpty() ? nullptr : from.constData());
        std::optional<HttpReply> reply = client.call(method, path, tokens[who], body);
        EXPECT_TRUE(reply) << method.toStdString() << ' ' << path.toStdString();
        return reply.value_or(HttpReply{});
    }

    static QByteArray signPath(const QString& name) {
        return "/api/v1/signs/" + QUrl::toPercentEncoding(name);
    }

    // A sign on the controller that listens on `port` (TCP, direct).
    void addSign(const QString& name, int crossing, int port, int zone = 1) {
        const HttpReply r = call("POST", "/api/v1/devices", "admin",
                                 compactJson({{"name", name},
                                              {"zone", zone},
                                              {"crossing", crossing},
                                              {"transport", "tcp"},
                                              {"link", "direct"},
                                              {"ip", "127.0.0.1"},
                                              {"port", port},
                                              {"timeout", 500},
                                              {"width", 64},
                                              {"height", 32}}));
        ASSERT_EQ(r.status, 201) << r.body.toStdString();
    }

    // The sign as GET /api/v1/signs lists it, or an empty object.
    QJsonObject signListed(const QString& name) {
        for (const QJsonValue& s :
             call("GET", "/api/v1/signs", "viewer").json().value("signs").toArray())
            if (s.toObject().value("name").toString() == name) return s.toObject();
        return {};
    }

    bool online(const QString& name) {
        const QJsonObject sign = signListed(name);
        return !sign.isEmpty() && sign.value("state").toInt() != 0;
    }

    // A program with one area holding two coloured lines.
    void compose(const QString& sign) {
        ASSERT_EQ(call("POST", signPath(sign) + "/programs", "operator").status, 201);
        ASSERT_EQ(call("POST", signPath(sign) + "/programs/0/areas", "operator").status, 201);
        const HttpReply text =
            call("PUT", signPath(sign) + "/programs/0/areas/0/text", "operator",
                 compactJson({{"lines", QJsonArray{"{red}前方{yellow}拥堵", "{green}减速慢行"}}}));
        ASSERT_EQ(text.status, 200) << text.body.toStdString();
    }

    // The job that `accepted` started, once it has ended.
    QJsonObject finished(const HttpReply& accepted) {
        using namespace std::chrono_literals;
        EXPECT_EQ(accepted.status, 202) << accepted.body.toStdString();
        const QByteArray location = accepted.header("location");
        QJsonObject job;
        EXPECT_TRUE(eventually(
            [&] {
                job = call("GET", location, "viewer").json();
                const QString state = job.value("state").toString();
                return state == "succeeded" || state == "failed";
            },
            20s))
            << QJsonDocument(job).toJson().toStdString();
        return job;
    }

    std::map<std::string, QByteArray> tokens;

private:
    quint16 port_ = 0;
};

}  // namespace glow::testing
