// What the transfer commands share: glowdesk's run state without a window
// (routes, the data folder's store, the current device) with the links of
// the signs involved opened the way the pollers open them, and the transfer
// dialog replaced by progress on the error stream and collected messages.
#pragma once

#include <QJsonObject>
#include <QStringList>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <set>

#include "cli.h"
#include "common/desk_context.h"
#include "device/controller_fonts.h"
#include "device/link.h"
#include "device/route.h"
#include "device/sign_states.h"
#include "transfer/transfer_view.h"

namespace glow {
class OnlineMonitor;
}

namespace glow::ctl {

// The transfer dialog for a command: the bar as "position/maximum" on the
// error stream when that is a terminal, the message boxes kept in order.
// Workers of a group send call it from several threads.
class ProgressLines : public TransferView {
public:
    explicit ProgressLines(QTextStream& err);
    ~ProgressLines() override;

    void setProgressMaximum(int maximum) override;
    void setProgress(int position) override;
    void stepProgress() override;
    void report(const QString& text) override;
    void closeDialog() override {}

    QStringList reports() const;
    int position() const;

private:
    void draw();  // under mutex_

    QTextStream& err_;
    const bool terminal_;
    mutable std::mutex mutex_;
    int maximum_ = 0;
    int position_ = 0;
    bool drawn_ = false;
    QStringList reports_;
};

// glowctl runs without pollers: a slot that the peer closed between two
// exchanges would fail the next exchange at once (-1). Such an exchange
// opens the slot again first (a relayed sign's server is asked for its route
// word anew) and is made once more; when the slot cannot be opened, the
// reason is kept for the command's message.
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

class TransferSession {
public:
    explicit TransferSession(Context& c);
    ~TransferSession();

    // The sign whose programs are sent or replaced: loaded and made current.
    int useCurrent(const QString& name);
    // Opens the link of device d: its own slot, or its relay server's slot
    // with the server's route word. A failure when `required`, else its
    // result is returned (a group send reports such signs as failed).
    int32_t open(int device, bool required = true);
    // What the pollers read from a sign that comes online: its display
    // parameters and program directory, into its record. A failure (and the
    // link drop) when they cannot be read.
    void fetchBlocks(int device);

    // Why a slot that the peer had closed could not be opened again, for the
    // messages of a failed command (empty when none was).
    QString cause() const;

    DeskContext& desk() { return *desk_; }
    MainState& state() { return state_; }
    DeviceRoutes& routes() { return *routes_; }
    ControllerFontTable& fonts() { return fonts_; }
    ProgressLines& view() { return view_; }
    Context& context() { return c_; }
    const std::atomic<bool>& stop() const { return stop_; }
    QString deviceName(int device) const;

private:
    class NoOnlineView : public OnlineView {
    public:
        void showDeviceOnline(int, bool) override {}
    };

    int32_t reopen(uint8_t slot, frame::Header& header);

    Context& c_;
    ReopeningLink link_;
    NoOnlineView online_;
    SignTableStates states_;
    MainState state_;
    std::atomic<bool> stop_{false};
    std::unique_ptr<DeviceRoutes> routes_;
    std::unique_ptr<OnlineMonitor> monitor_;
    std::unique_ptr<DeskContext> desk_;
    ControllerFontTable fonts_;
    ProgressLines view_;
    std::set<int> openDevices_, openServers_;
    mutable std::mutex causeMutex_;
    QString cause_;
};

}  // namespace glow::ctl
