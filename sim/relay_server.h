// A simulated relay server: answers 0x1F with its online list, forwards every
// other frame to the controller behind it that the frame names (by route word
// and ControllerId), and pushes a '/' notification to its clients whenever
// the list of online controllers changes.
#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "controller.h"

namespace glow::sim {

class RelayServer : public Peer {
public:
    // The route word starts at initialRoute and moves on with every new
    // connection (never 0, which glowdesk uses for "not learned").
    explicit RelayServer(std::string name, uint16_t initialRoute = 1);

    // A controller behind the server, online at once. Its id must be unique
    // among the server's controllers (nullptr otherwise).
    std::shared_ptr<Controller> addController(ControllerAddress id, bool online = true);
    std::vector<std::shared_ptr<Controller>> controllers() const;
    // The controller behind the server whose current id is `id`.
    std::shared_ptr<Controller> controller(ControllerAddress id) const;

    // Marks a controller online or offline; clients get a notification when
    // the online list changes. False when the server has no such controller.
    bool setOnline(ControllerAddress id, bool online);
    // What setOnline last said (a restarting controller is still "online"
    // here while it is missing from the online list).
    bool isOnline(ControllerAddress id) const;

    uint16_t route() const;
    // Route word, then the (zone, crossing) of every controller that is
    // online and not restarting.
    OnlineList onlineList() const;

    std::optional<Bytes> answer(std::span<const uint8_t> frame) override;
    void connectionOpened() override;
    std::vector<Bytes> notificationsSince(uint64_t& seen) override;
    FaultSet& faults() override { return faults_; }
    std::string label() const override { return name_; }
    const std::string& name() const { return name_; }

    // Queues a '/' frame with the current online list to go out with the
    // next TCP reply, in the same send().
    void coalesceNotificationWithNextReply();

    uint64_t connections() const;
    uint64_t notificationsSent() const;

    QJsonObject dump() const;

private:
    struct Member {
        std::shared_ptr<Controller> controller;
        bool online = true;
    };

    OnlineList onlineListLocked() const;
    Bytes notificationFrameLocked(const OnlineList& list) const;
    std::shared_ptr<Controller> reachableLocked(ControllerAddress id) const;

    const std::string name_;
    FaultSet faults_;
    mutable std::mutex mutex_;
    std::vector<Member> members_;
    uint16_t route_;
    uint64_t connections_ = 0;
    // Notifications by sequence number; endpoints fetch what they have not sent.
    OnlineList announced_;
    bool announcedValid_ = false;
    uint64_t sequence_ = 0;
    std::deque<std::pair<uint64_t, Bytes>> recent_;
};

}  // namespace glow::sim
