// What the transfer commands share: glowdesk's run state without a window
// (routes, the data folder's store, the current device) with the links of
// the signs involved opened the way the pollers open them, and the transfer
// dialog replaced by progress on the error stream and collected messages.
#pragma once

#include <QJsonObject>
#include <QStringList>
#include <atomic>
#include <memory>
#include <mutex>
#include <set>

#include "cli.h"
#include "common/desk_context.h"
#include "device/controller_fonts.h"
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

    Context& c_;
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
};

}  // namespace glow::ctl
