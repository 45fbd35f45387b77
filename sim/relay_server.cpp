/*
 * Answers requests for the online list itself, passes other valid frames to the controller they
 * name, and turns changes of that list into numbered notifications. Endpoints report new clients
 * through connectionOpened(), hand each frame to answer() and fetch notifications while polling.
 * One mutex guards the members, the route word and the notification queue; methods ending in
 * Locked expect the caller to hold it. The list is computed afresh at each use, so a controller
 * that starts or stops refusing traffic changes it without any call to the server.
 */
#include "relay_server.h"

#include <QJsonArray>
#include <cstring>

namespace glow::sim {
namespace {

// An endpoint that falls further behind than this misses the oldest notifications. Each one
// carries the complete list, so the newest still brings its clients up to date.
constexpr size_t kKeptNotifications = 64;

}  // namespace

// A zero initialRoute becomes 1, because answer() expects route word 0 in requests to the server
// itself.
RelayServer::RelayServer(std::string name, uint16_t initialRoute)
    : name_(std::move(name)), route_(initialRoute == 0 ? 1 : initialRoute) {}

std::shared_ptr<Controller> RelayServer::addController(ControllerAddress id, bool online) {
    std::lock_guard lock(mutex_);
    for (const Member& m : members_)
        if (m.controller->id() == id) return nullptr;
    auto controller = std::make_shared<Controller>(id);
    members_.push_back({controller, online});
    return controller;
}

std::vector<std::shared_ptr<Controller>> RelayServer::controllers() const {
    std::lock_guard lock(mutex_);
    std::vector<std::shared_ptr<Controller>> all;
    for (const Member& m : members_) all.push_back(m.controller);
    return all;
}

std::shared_ptr<Controller> RelayServer::controller(ControllerAddress id) const {
    std::lock_guard lock(mutex_);
    for (const Member& m : members_)
        if (m.controller->id() == id) return m.controller;
    return nullptr;
}

bool RelayServer::setOnline(ControllerAddress id, bool online) {
    std::lock_guard lock(mutex_);
    // The loop goes on after a match, since addController() checks that ids are unique only at the
    // time a controller is added.
    bool found = false;
    for (Member& m : members_) {
        if (m.controller->id() == id) {
            m.online = online;
            found = true;
        }
    }
    return found;
}

bool RelayServer::isOnline(ControllerAddress id) const {
    std::lock_guard lock(mutex_);
    for (const Member& m : members_)
        if (m.controller->id() == id) return m.online;
    return false;
}

uint16_t RelayServer::route() const {
    std::lock_guard lock(mutex_);
    return route_;
}

OnlineList RelayServer::onlineList() const {
    std::lock_guard lock(mutex_);
    return onlineListLocked();
}

OnlineList RelayServer::onlineListLocked() const {
    OnlineList list{route_, {}};
    for (const Member& m : members_)
        if (m.online && !m.controller->refusesTraffic())
            list.controllers.push_back(m.controller->id());
    return list;
}

std::shared_ptr<Controller> RelayServer::reachableLocked(ControllerAddress id) const {
    for (const Member& m : members_)
        if (m.online && m.controller->id() == id && !m.controller->refusesTraffic())
            return m.controller;
    return nullptr;
}

Bytes RelayServer::notificationFrameLocked(const OnlineList& list) const {
    frame::Header h = frame::makeHeader(route_, 0, 0, frame::kTypeRead, frame::kCodeNotification);
    return buildFrame(h, 0, encodeOnlineList(list));
}

void RelayServer::connectionOpened() {
    std::lock_guard lock(mutex_);
    ++connections_;
    // Clients that still use the previous word get no answer to forwarded frames until they learn
    // the new one. 65535 + 1 wraps to 0 in 16 bits and is moved on to 1.
    route_ = uint16_t(route_ + 1);
    if (route_ == 0) route_ = 1;
}

std::optional<Bytes> RelayServer::answer(std::span<const uint8_t> request) {
    // Checked ahead of validation because the header is copied even from an invalid frame: the
    // error reply is built from it.
    if (request.size() < frame::kPayloadOffset) return std::nullopt;
    frame::Header h;
    std::memcpy(&h, request.data(), sizeof h);
    const Faults f = faults_.get();
    if (!frame::isValidFrame(request)) {
        if (f.badRequestStatus == 0) return std::nullopt;
        return buildFrame(h, f.badRequestStatus, {});
    }

    if (h.code == cmd::kOnlineList) {
        // Addressed to the server itself: a read with route word 0 and id 0.0.
        if (h.type != frame::kTypeRead || h.route != 0 || h.zone != 0 || h.crossing != 0) {
            if (f.badRequestStatus == 0) return std::nullopt;
            return buildFrame(h, f.badRequestStatus, {});
        }
        Bytes reply;
        if (const uint8_t refusal = faults_.takeRefusal(); refusal != 0) {
            reply = buildFrame(h, refusal, {});
        } else {
            std::lock_guard lock(mutex_);
            reply = buildFrame(h, 0, encodeOnlineList(onlineListLocked()));
        }
        return shapeReply(faults_, f, std::move(reply));
    }

    // Anything else is forwarded, but only with the current route word and
    // only to a controller that is there and online; otherwise nobody answers.
    std::shared_ptr<Controller> target;
    {
        std::lock_guard lock(mutex_);
        if (h.route != route_) return std::nullopt;
        target = reachableLocked({h.zone, h.crossing});
    }
    if (!target) return std::nullopt;
    // Called after mutex_ is released, because answer() may sleep and would hold up all other
    // users of the server. The shared_ptr keeps the controller alive meanwhile.
    return target->answer(request);
}

std::vector<Bytes> RelayServer::notificationsSince(uint64_t& seen) {
    std::lock_guard lock(mutex_);
    // Changes are noticed only here, so a controller that goes offline and returns between two
    // polls causes no notification. Only the controllers are compared, not the route word, which
    // moves with every connection.
    OnlineList now = onlineListLocked();
    if (!announcedValid_) {
        // First look, before any client can be connected: nothing to announce.
        announced_ = now;
        announcedValid_ = true;
    } else if (now.controllers != announced_.controllers) {
        announced_ = now;
        recent_.emplace_back(++sequence_, notificationFrameLocked(now));
        if (recent_.size() > kKeptNotifications) recent_.pop_front();
    }
    std::vector<Bytes> frames;
    // With sequence_ at 5, an endpoint that has seen 3 gets frames 4 and 5 and is moved on to 5.
    // One that starts with kUnseen gets no frames and is just set to 5.
    if (seen != kUnseen)
        for (const auto& [number, bytes] : recent_)
            if (number > seen) frames.push_back(bytes);
    seen = sequence_;
    return frames;
}

void RelayServer::coalesceNotificationWithNextReply() {
    std::lock_guard lock(mutex_);
    // This frame takes no sequence number and does not enter recent_, so it is not counted by
    // notificationsSent() and a pending change is still announced by polling.
    faults_.coalesceWithNextReply(notificationFrameLocked(onlineListLocked()));
}

uint64_t RelayServer::connections() const {
    std::lock_guard lock(mutex_);
    return connections_;
}

uint64_t RelayServer::notificationsSent() const {
    std::lock_guard lock(mutex_);
    // Counts the announced changes of the list, however many clients received each of them.
    return sequence_;
}

QJsonObject RelayServer::dump() const {
    std::lock_guard lock(mutex_);
    QJsonArray controllers;
    for (const Member& m : members_) {
        QJsonObject c = m.controller->dump();
        c["online"] = m.online;
        controllers.append(c);
    }
    QJsonArray listed;
    // onlineList() would lock mutex_ a second time, which std::mutex does not allow. The result
    // can differ from the "online" flags above while a controller refuses traffic.
    for (ControllerAddress a : onlineListLocked().controllers)
        listed.append(QString::fromStdString(idText(a)));
    return QJsonObject{{"name", QString::fromStdString(name_)},
                       {"route", route_},
                       {"connections", qint64(connections_)},
                       {"notifications", qint64(sequence_)},
                       {"onlineList", listed},
                       {"controllers", controllers}};
}

}  // namespace glow::sim
