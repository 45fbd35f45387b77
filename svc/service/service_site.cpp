/*
 * Puts one registry, one sign table and one program store under the online monitor and the
 * operations, then keeps them in step with the data folder. Online changes arrive at the View,
 * which drops repeats, stamps the rest and passes them to the publisher given at construction.
 * Changes in the folder go from the watcher through the pool to reloadRegistry() or refreshSign();
 * a successful reload and registryChanged() both end in rebuild(). The registry's mutex belongs to
 * site_ and is held during each rebuild. start() must succeed before operations() or
 * registryChanged() is used, since the objects behind them do not exist earlier.
 */
#include "service/service_site.h"

#include <QDateTime>
#include <QTextStream>
#include <bitset>

#include "core/common/gbk.h"
#include "core/common/services.h"
#include "core/content/clock_preview.h"
#include "core/content/renderers.h"
#include "core/device/link.h"
#include "core/device/online_monitor.h"
#include "core/device/route.h"
#include "core/device/sign_states.h"
#include "core/oplog/availability_recorder.h"
#include "ops/operations.h"
#include "ops/site.h"
#include "core/programs/cpro.h"
#include "core/programs/sign_table.h"
#include "core/common/data_watcher.h"
#include "core/site/ccust.h"

namespace glow::svc {

// The monitor's view of the signs: each change of a sign's online state
// (as the sign table holds it, so that "online through a server" is told
// apart) is stamped and handed on at once, from the monitor's thread.
class ServiceSite::View : public OnlineView {
public:
    View(const SignTable& signs, std::function<void(const OnlineChange&)> publish)
        : signs_(signs), publish_(std::move(publish)) {
        // Before C++20 a default-initialised atomic has no defined value, so both arrays are
        // filled by hand: 0 is offline in the one and "not changed yet" in the other.
        for (auto& s : shown_) s = 0;
        for (auto& t : changedMs_) t = 0;
    }

    // The names, zones and crossings the changes carry; after every registry load.
    void takeNames(const Ccust& registry) {
        // tell() copies these strings on other threads, so they are replaced under the same mutex.
        std::lock_guard lock(mutex_);
        for (int d = 0; d < kDeviceCount; ++d) {
            const DeviceRecord& r = registry.devices[d];
            // A slot not in use gets an empty name, which tell() takes as the sign not to publish.
            names_[size_t(d)] = r.inUse() ? fromGbk(fieldBytes(r.name)) : QString();
            zones_[size_t(d)] = r.zone;
            crossings_[size_t(d)] = r.crossing;
        }
    }

    void showDeviceOnline(int device, bool online) override {
        if (device < 0 || device >= kDeviceCount) return;
        // The table may still hold 0 when the device is reported online, and that counts as 1. A
        // table value of 2 is passed on as 2; offline gives 0 whatever the table holds.
        const int state = online ? std::max<int>(1, signs_.onlineState(device)) : 0;
        tell(device, state);
    }

    // A state set apart from the monitor (every sign offline on a rebuild).
    void tell(int device, int state) {
        // Comparing and storing are one atomic step, so two threads reporting the same state
        // publish it once.
        if (shown_[size_t(device)].exchange(state) == state) return;
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        changedMs_[size_t(device)] = now;
        OnlineChange change;
        {
            // The lock covers only the copying of the names; the publisher is called after it is
            // released and cannot hold up takeNames().
            std::lock_guard lock(mutex_);
            // A device without a name is not published, but its new state and time have already
            // been kept above.
            if (names_[size_t(device)].isEmpty()) return;
            change = {names_[size_t(device)], zones_[size_t(device)], crossings_[size_t(device)],
                      state, now};
        }
        if (publish_) publish_(change);
    }

    int shown(int device) const { return shown_[size_t(device)]; }
    qint64 changedAt(int device) const { return changedMs_[size_t(device)]; }

private:
    // Held by reference: ServiceSite declares its table before its view, so the table is destroyed
    // after it.
    const SignTable& signs_;
    std::function<void(const OnlineChange&)> publish_;
    std::array<std::atomic<int>, kDeviceCount> shown_;
    std::array<std::atomic<qint64>, kDeviceCount> changedMs_;
    mutable std::mutex mutex_;
    std::array<QString, kDeviceCount> names_;
    std::array<int, kDeviceCount> zones_{}, crossings_{};
};

ServiceSite::ServiceSite(Options options, oplog::OperationLog* log,
                         std::function<void(const OnlineChange&)> publish, QObject* parent)
    : QObject(parent), options_(std::move(options)), log_(log) {
    signs_ = std::make_unique<SignTable>();
    view_ = std::make_unique<View>(*signs_, std::move(publish));
    pool_.setMaxThreadCount(std::max(1, options_.threads));
}

ServiceSite::~ServiceSite() {
    stop();
}

bool ServiceSite::start(QString* error) {
    try {
        // Loading comes first because it can throw: on failure neither monitor nor watcher exists
        // yet, and stop() has only the pool to wait for.
        registry_ = std::make_unique<Ccust>(options_.dataDir);
        registry_->loadTables();
    } catch (const SettingsError& e) {
        if (error) *error = e.describe();
        return false;
    }
    registry_->setSerialPorts(enumerateSerialPorts());
    previews_ = std::make_unique<ContentPreviewRenderer>();
    // Clock areas are drawn with the time of the drawing, not with a stored one.
    previews_->setClockRenderer([](const AreaRecord& area, const AreaPlace&) {
        return renderClockArea(area, QDateTime::currentDateTime());
    });
    store_ = std::make_unique<CPro>(*signs_, options_.dataDir, *previews_);
    states_ = std::make_unique<SignTableStates>(*signs_);
    recorder_ = std::make_unique<AvailabilityRecorder>(*view_, *registry_, log_);
    link_ = std::make_unique<GlowLink>();
    routes_ = std::make_unique<DeviceRoutes>(*registry_, *link_, *states_, *recorder_);
    monitor_ = std::make_unique<OnlineMonitor>(*routes_, *states_, *recorder_, exitFlag_);
    if (options_.recheck) monitor_->setRecheckInterval(*options_.recheck);

    ops::Site::Options siteOptions;
    siteOptions.dataDir = options_.dataDir;
    siteOptions.program = QStringLiteral("service");
    siteOptions.repairHint =
        QStringLiteral("请用glowdesk或“glowctl --repair”修复该大屏的节目文件。");
    site_ = std::make_unique<ops::Site>(
        siteOptions, ops::Site::Parts{*registry_, *signs_, *store_, *routes_, *monitor_, log_});
    operations_ = std::make_unique<ops::Operations>(*site_);

    {
        // The mutex lives in site_, so this step has to follow its making. It must also precede
        // monitor_->start(): a first online change without a name in the view would be dropped.
        std::lock_guard lock(site_->registryMutex());
        routes_->slotPlan().rebuild(*registry_);
        std::bitset<256> watched;
        for (int d = 0; d < kDeviceCount; ++d) watched[size_t(d)] = registry_->devices[d].inUse();
        monitor_->setTreeDevices(watched);
        view_->takeNames(*registry_);
    }
    // The recorder runs before the monitor, which was given it and may report as soon as it
    // starts; stop() ends them in the opposite order.
    recorder_->start();
    monitor_->start();
    started_ = true;

    watcher_ = new DataWatcher(options_.dataDir, this);
    // Off the event loop: a reload waits for the registry's lock, which a
    // long operation may hold.
    watcher_->setHandlers([this] { pool_.start([this] { reloadRegistry(); }); },
                          [this](int sign) { pool_.start([this, sign] { refreshSign(sign); }); });
    watcher_->start();
    return true;
}

// The watcher goes first so that it queues no more tasks, and the pool is waited for last. A
// second call, such as the destructor's, finds no watcher and started_ false and merely waits for
// the pool.
void ServiceSite::stop() {
    if (watcher_) {
        delete watcher_;
        watcher_ = nullptr;
    }
    if (started_) {
        // Set before the waiting below, so that reloads and refreshes still queued return at their
        // first line.
        exitFlag_ = 1;
        monitor_->stop();
        recorder_->stop();
        started_ = false;
    }
    pool_.waitForDone();
}

ops::Caller ServiceSite::caller(const QString& user, Role role, const QString& host) {
    ops::Caller caller;
    caller.program = QStringLiteral("service");
    caller.user = user;
    caller.host = host;
    // A role that is neither Administrator nor Operator falls through to read access.
    caller.access = ops::roleAccess(role == Role::Administrator ? ops::Access::Administer
                                    : role == Role::Operator    ? ops::Access::Operate
                                                                : ops::Access::Read);
    return caller;
}

qint64 ServiceSite::changedAt(int device) const {
    // An index out of range gives 0, the same answer as for a sign that has not changed.
    if (device < 0 || device >= kDeviceCount) return 0;
    return view_->changedAt(device);
}

// For changes already made in registry_: nothing is read from disk here.
void ServiceSite::registryChanged() {
    std::lock_guard lock(site_->registryMutex());
    rebuild();
}

void ServiceSite::reloadRegistry() {
    if (exitFlag_) return;
    std::lock_guard lock(site_->registryMutex());
    // Without this check a notice that changed no table would still close links and show the signs
    // offline.
    if (!registry_->tablesChangedOnDisk()) return;
    try {
        // The files are read into a separate object, so that a failure halfway throws before
        // registry_ is touched.
        Ccust fresh(options_.dataDir);
        fresh.loadTables();
        registry_->takeTables(fresh);
    } catch (const SettingsError& e) {
        // Said once; the tables stay as they were until the files load again.
        if (e.describe() != registryFailure_)
            QTextStream(stderr) << "glowd: the registry changed on disk but cannot be read: "
                                << e.describe() << Qt::endl;
        registryFailure_ = e.describe();
        return;
    }
    // After a good load the same failure is worth reporting again.
    registryFailure_.clear();
    rebuild();
}

// Under the registry's lock: as glowdesk builds its tree again.
void ServiceSite::rebuild() {
    if (exitFlag_) return;
    // Links are closed by the online states of the sign table, so this comes before the loop below
    // sets them to 0.
    for (int d = 0; d < kDeviceCount; ++d)
        if (registry_->devices[d].inUse() && registry_->devices[d].linkMode == kDirect &&
            signs_->onlineState(d) != 0)
            routes_->closeDevice(d);
    // Relayed devices come back with the server's next online list.
    for (int s = 0; s < kServerCount; ++s)
        if (registry_->servers[s].online) routes_->closeServer(s);
    routes_->slotPlan().rebuild(*registry_);
    std::bitset<256> watched;
    for (int d = 0; d < kDeviceCount; ++d) {
        signs_->setOnlineState(d, 0);
        // Told before takeNames(), so the offline event carries the name the sign had so far. The
        // other way round, a sign just removed would have an empty name and its going offline
        // would not be published.
        view_->tell(d, 0);
        store_->refresh(d);
        watched[size_t(d)] = registry_->devices[d].inUse();
    }
    view_->takeNames(*registry_);
    monitor_->setTreeDevices(watched);
    // Called with the registry's lock held by reloadRegistry() or registryChanged(), so a slow
    // handler holds up whoever waits for that lock.
    if (onSignsChanged) onSignsChanged();
}

// Takes up one sign's programs without the registry's lock and without the closing of links that
// rebuild() does.
void ServiceSite::refreshSign(int device) {
    if (exitFlag_) return;
    store_->refresh(device);
    if (onSignsChanged) onSignsChanged();
}

}  // namespace glow::svc
