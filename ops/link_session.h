// The links of one operation on controllers. Where a monitor runs, its
// routes and slots are used as they are. Where none runs (glowctl), the
// session makes routes of its own over the site's link, opens the slots of
// the signs involved the way the pollers would (a relayed sign through its
// server, with the route word the server hands out) and closes them at the
// end; a slot that the controller closed between two exchanges is opened
// again before the next.
#pragma once

#include <QString>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <set>

#include "core/common/desk_context.h"
#include "core/device/controller_fonts.h"
#include "core/device/link.h"
#include "core/device/route.h"
#include "core/device/sign_states.h"

namespace glow::ops {

class Call;

// Without pollers a slot that the peer closed between two exchanges would
// fail the next exchange at once (-1). Such an exchange opens the slot
// again first (a relayed sign's server is asked for its route word anew)
// and is made once more; when the slot cannot be opened, the first result
// stands.
class ReopeningLink : public Link {
public:
    // 0 when the slot is open again; the header's route word is updated.
    using Reopen = std::function<int32_t(uint8_t slot, frame::Header& header)>;

    explicit ReopeningLink(Link& inner) : inner_(inner) {}
    void setReopen(Reopen reopen) { reopen_ = std::move(reopen); }

    int32_t connect(int32_t slot, uint8_t transport, const char* address, int32_t port,
                    int32_t timeoutMs) override {
        return inner_.connect(slot, transport, address, port, timeoutMs);
    }
    int32_t disconnect(int32_t slot, uint8_t transport) override {
        return inner_.disconnect(slot, transport);
    }
    int32_t read(uint8_t slot, uint8_t transport, const frame::Header& header, uint8_t* data,
                 int32_t capacity, int32_t* replyLength = nullptr) override;
    int32_t write(uint8_t slot, uint8_t transport, const frame::Header& header, uint8_t* data,
                  int32_t capacity, int32_t* replyLength = nullptr,
                  frame::Header* replyHeader = nullptr) override;
    void setNotificationCallback(GlowNotificationCallback callback) override {
        inner_.setNotificationCallback(callback);
    }

private:
    template <typename Exchange>
    int32_t withReopen(uint8_t slot, const frame::Header& header, Exchange exchange);

    Link& inner_;
    Reopen reopen_;
};

class LinkSession {
public:
    // `stop` ends the transfers run on the session (none: they run to the end).
    LinkSession(Call& call, const std::atomic<bool>* stop);
    ~LinkSession();
    LinkSession(const LinkSession&) = delete;
    LinkSession& operator=(const LinkSession&) = delete;

    // Device d made the run's current device, as the tree makes it.
    void makeCurrent(int device, int program = -1);
    // Opens the link of device d where no monitor runs: its own slot, or
    // its relay server's slot with the server's route word. Fails the
    // operation (Failed, the reason) when it cannot be opened.
    void open(int device);
    // The same without failing: the result (a group send counts such signs
    // as failed in its cycles).
    int32_t tryOpen(int device);
    // What the pollers read from a sign that comes online: its display
    // parameters and program directory, into its record. Fails the
    // operation (after the link drop) when they cannot be read.
    void fetchBlocks(int device);

    // Why a slot that the peer had closed could not be opened again, for
    // the message of a failed operation (empty when none was).
    QString cause() const;
    // `message` with the failing exchange's meaning and the cause, as the
    // operations report a failed transfer: "下发节目失败 (result -1: ...)".
    QString withResult(const QString& message, int32_t result) const;

    DeskContext& desk() { return *desk_; }
    MainState& state() { return state_; }
    DeviceRoutes& routes() { return *routes_; }
    ControllerFontTable& fonts() { return fonts_; }
    const std::atomic<bool>& stop() const { return *stop_; }
    QString deviceName(int device) const;

private:
    class NoOnlineView : public OnlineView {
    public:
        void showDeviceOnline(int, bool) override {}
    };

    int32_t open(int device, bool required);
    int32_t reopen(uint8_t slot, frame::Header& header);

    Call& call_;
    std::atomic<bool> neverStop_{false};
    const std::atomic<bool>* stop_;
    MainState state_;
    // Without a monitor: the session's own routes over a reopening link.
    std::unique_ptr<ReopeningLink> link_;
    NoOnlineView online_;
    std::unique_ptr<SignTableStates> states_;
    std::unique_ptr<DeviceRoutes> ownRoutes_;
    std::unique_ptr<OnlineMonitor> ownMonitor_;
    DeviceRoutes* routes_ = nullptr;
    std::unique_ptr<DeskContext> desk_;
    ControllerFontTable fonts_;
    std::set<int> openDevices_, openServers_;
    mutable std::mutex causeMutex_;
    QString cause_;
};

}  // namespace glow::ops
