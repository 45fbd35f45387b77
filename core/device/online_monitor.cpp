/*
 * Keeps the online state of signs current from background threads. A direct sign goes from 0 to 1
 * once its blocks are read; a sign behind a relay server goes to 1 when a list names it and to 2
 * when its blocks are in. Pollers take a slot only if it is free and otherwise try later, so
 * operators' exchanges go first. Atomic flags and due times are shared between the threads, and
 * stopping sets the flag, closes the links and only then joins.
 */
#include "core/device/online_monitor.h"

#include <cstring>

#include "core/codec/online_list.h"
#include "core/device/link.h"
#include "core/site/ccust.h"

namespace glow {
namespace {

// The library calls back a plain function; it reaches the running monitor
// through this pointer, which stop() clears under the same lock.
std::mutex activeMutex;
OnlineMonitor* activeMonitor = nullptr;

int32_t notificationCallback(uint8_t* frame) {
    // The lock is held while the notification is applied, so stop() waits for a running callback
    // before it clears the pointer, and the monitor cannot go away underneath it.
    std::lock_guard lock(activeMutex);
    if (activeMonitor != nullptr) activeMonitor->applyNotification(frame);
    return 0;
}

bool sameName(const char (&a)[48], const char (&b)[48]) {
    // The comparison ends after 48 characters, so a name that fills its array without a terminator
    // is not read past the end.
    return std::strncmp(a, b, 48) == 0;
}

}  // namespace

OnlineMonitor::OnlineMonitor(DeviceRoutes& routes, SignStates& signs, OnlineView& view,
                             const std::atomic<uint8_t>& exitFlag)
    : routes_(routes),
      site_(routes.site()),
      signs_(signs),
      view_(view),
      exitFlag_(exitFlag),
      recheck_(std::chrono::seconds(site_.onlineCheckSeconds)) {
    // The arrays have no initializers of their own, so they get their starting values here, before
    // any poller can read them.
    for (auto& present : treeDevices_) present = false;
    for (auto& busy : attempting_) busy = false;
    for (auto& due : deviceDue_) due = 0;
    for (auto& due : serverDue_) due = 0;
}

OnlineMonitor::~OnlineMonitor() {
    stop();
}

void OnlineMonitor::setTreeDevices(const std::bitset<256>& devices) {
    // Each flag is atomic by itself but the set is not, so a poller scanning at this moment may
    // see part of the old set and part of the new.
    for (int d = 0; d < kDeviceCount; ++d) treeDevices_[d] = devices[size_t(d)];
}

void OnlineMonitor::start() {
    {
        // The pointer is set before the callback is registered, so even the first notification
        // finds its monitor.
        std::lock_guard lock(activeMutex);
        activeMonitor = this;
    }
    routes_.link().setNotificationCallback(&notificationCallback);
    for (int s = 0; s < kServerCount; ++s)
        if (site_.servers[s].named()) serverPollers_.emplace_back([this, s] { serverPoller(s); });
    devicePoller_ = std::thread([this] { devicePoller(); });
}

// No slot hold is asked for here: the exchanges to be cut short are the very ones holding the
// slots, and waiting for them would defeat the purpose.
void OnlineMonitor::closeLinks() {
    for (int d = 0; d < kDeviceCount; ++d)
        if (treeDevices_[d] && site_.devices[d].inUse() && site_.devices[d].linkMode == kDirect)
            routes_.closeDevice(d);
    for (int s = 0; s < kServerCount; ++s)
        if (site_.servers[s].named()) routes_.closeServer(s);
}

void OnlineMonitor::stop() {
    {
        // The flag changes under the mutex of the wait, so a poller that has just tested it and is
        // about to sleep cannot miss the wake-up.
        std::lock_guard lock(wakeMutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    closeLinks();
    // Joining comes after the links are closed, or it could wait out a whole timeout. A second
    // call, such as the destructor's after an explicit stop, finds no thread left to join.
    for (auto& poller : serverPollers_)
        if (poller.joinable()) poller.join();
    serverPollers_.clear();
    if (devicePoller_.joinable()) devicePoller_.join();
    // Cleared last, so notifications are still applied while the pollers end.
    std::lock_guard lock(activeMutex);
    if (activeMonitor == this) activeMonitor = nullptr;
}

bool OnlineMonitor::pause(int ms) {
    std::unique_lock lock(wakeMutex_);
    // The predicate keeps a spurious wake-up from ending the pause early. The exit flag alone
    // wakes nobody; it is noticed when the time runs out.
    wake_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return exiting(); });
    return !exiting();
}

void OnlineMonitor::setState(int device, uint8_t state, bool online) {
    signs_.setOnlineState(device, state);
    view_.showDeviceOnline(device, online);
}

int64_t OnlineMonitor::nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch())
        .count();
}

int64_t OnlineMonitor::firstCheck(int index) const {
    // Half an interval to a whole one, by index: signs that come online
    // together (at start-up) are not all read in the same moment.
    const int64_t interval = recheck_.count();
    // With an interval of 60000 ms, index 0 waits 30000 ms, index 1 waits 30000 + 60000 * 37 / 128
    // = 47343 ms and index 2 waits 34687 ms. As 37 is odd, 64 successive indexes get 64 different
    // steps, and the largest, 63/128, stays below half an interval.
    return nowMs() + interval / 2 + interval * ((index * 37) % 64) / 128;
}

void OnlineMonitor::devicePoller() {
    while (pause(100)) {
        const bool rechecking = recheck_.count() > 0;
        for (int d = 0; d < kDeviceCount && !exiting(); ++d) {
            const DeviceRecord& device = site_.devices[d];
            if (!treeDevices_[d] || device.linkMode != kDirect) continue;
            const bool online = signs_.onlineState(d) != 0;
            // Offline signs pass in every cycle, online ones only when their check is due and
            // checks are enabled.
            if (online && (!rechecking || nowMs() < deviceDue_[d])) continue;
            // A running attempt is skipped, not waited for. Once its flag is clear the old thread
            // is at its end, so the join is short; it is still needed, because assigning to a
            // joinable thread ends the program.
            if (attempting_[d]) continue;
            if (attempts_[d].joinable()) attempts_[d].join();
            // Set before the thread starts. Otherwise a quick attempt could clear the flag first
            // and this store would then block the device for good.
            attempting_[d] = true;
            attempts_[d] = std::thread([this, d, online] {
                if (online)
                    recheckDevice(d);
                else
                    tryDevice(d);
                attempting_[d] = false;
            });
        }
    }
    // Closing: wait for the connects under way, then close what is open.
    for (auto& attempt : attempts_)
        if (attempt.joinable()) attempt.join();
    for (int d = 0; d < kDeviceCount; ++d) {
        const DeviceRecord& device = site_.devices[d];
        if (device.inUse() && device.linkMode == kDirect && signs_.onlineState(d) == 1)
            routes_.closeDevice(d);
    }
    for (int s = 0; s < kServerCount; ++s)
        if (site_.servers[s].ip[0] != '\0' && site_.servers[s].online == 1) routes_.closeServer(s);
}

void OnlineMonitor::tryDevice(int device) {
    if (exiting()) return;
    const int slot = routes_.slotPlan().deviceSlot(device);
    if (slot < 0) return;
    // An operator's exchange on the slot goes first; the next cycle tries again.
    DeviceRoutes::SlotHold hold = routes_.tryHoldSlot(slot);
    // The hold lasts until the function returns, so opening the slot and reading the blocks are
    // one unbroken turn on it.
    if (!hold.owns_lock()) return;
    // A slot opened after the exit closed the links is closed again here.
    if (routes_.openDevice(device) != 0 || exiting()) {
        routes_.closeDevice(device);
        if (!exiting()) view_.deviceNotReached(device);
        return;
    }
    if (fetchBlocks(device, routes_.route(device, 1)) == 0) {
        // The due time is stored before the state, so the sign does not come online with the due
        // time of an earlier connection.
        deviceDue_[device] = firstCheck(device);
        setState(device, 1, true);
    } else {
        routes_.closeDevice(device);
        if (!exiting()) view_.deviceNotReached(device);
    }
}

void OnlineMonitor::recheckDevice(int device) {
    if (exiting()) return;
    const Route route = routes_.route(device, 1);
    // Counted from before the read, so a slow reply does not stretch the interval.
    const int64_t next = nowMs() + recheck_.count();
    // An invalid route leaves the hold empty and is put off like a busy slot. The state is tested
    // again once the hold is taken, because the sign may have gone offline since the poller chose
    // this check.
    DeviceRoutes::SlotHold hold;
    if (route.valid) hold = routes_.tryHoldSlot(route.slot);
    // A busy slot is being talked to: that exchange tells whether the sign
    // answers (and drops it when not).
    if (!hold.owns_lock() || signs_.onlineState(device) == 0) {
        deviceDue_[device] = next;
        return;
    }
    ProgramDirectory directory;
    const int32_t result = routes_.readBlock(route, cmd::kDirectory, directory);
    // During exit the closed link makes reads fail, so the result says nothing about the sign and
    // is ignored.
    if (exiting()) return;
    deviceDue_[device] = next;
    if (result == 0)
        signs_.storeDirectory(device, directory);
    else
        routes_.drop(route);  // offline; the device poller connects it again
}

// The caller must hold the slot. Display parameters are stored as soon as they arrive, so they
// stay updated even if the directory read then fails.
int32_t OnlineMonitor::fetchBlocks(int device, const Route& route) {
    DisplayParameters display;
    int32_t result = routes_.readBlock(route, cmd::kDisplay, display);
    if (result != 0) return result;
    signs_.storeDisplayParameters(device, display);
    ProgramDirectory directory;
    result = routes_.readBlock(route, cmd::kDirectory, directory);
    if (result == 0) signs_.storeDirectory(device, directory);
    return result;
}

void OnlineMonitor::serverPoller(int s) {
    ServerRecord& server = site_.servers[s];
    const int slot = SlotPlan::serverSlot(s);
    while (pause(100)) {
        // Skips the whole cycle, the periodic check included.
        if (groupSendShowing) continue;
        if (server.named() && server.online == 0) {
            DeviceRoutes::SlotHold hold = routes_.tryHoldSlot(slot);
            OnlineList list;
            // With the slot busy no connect is tried and the -1 is only a placeholder; the hold is
            // tested again below so that this is not shown as an unreachable server.
            const int32_t reached =
                hold.owns_lock() ? routes_.connectServer(s, &list, [this] { return exiting(); }) : -1;
            if (reached != 0 && hold.owns_lock() && !exiting()) view_.serverNotReached(s);
            if (reached == 0) {
                serverDue_[s] = firstCheck(s);
                applyServerList(s, list, true);
            }
        } else if (server.online == 1 && recheck_.count() > 0 && nowMs() >= serverDue_[s]) {
            // Reached only when the server was already connected, so a list just received on
            // connecting is not asked for twice in one cycle.
            recheckServer(s);
        }
        if (transferShowing) continue;
        // Fetch the blocks of this server's devices that came online.
        for (int d = 0; d < kDeviceCount && !exiting(); ++d) {
            const DeviceRecord& device = site_.devices[d];
            if (!treeDevices_[d] || signs_.onlineState(d) != 1 ||
                device.linkMode != kThroughServer || !sameName(device.server, server.name))
                continue;
            // Taken anew for each device and released after it, which lets an operator's exchange
            // in between two fetches.
            DeviceRoutes::SlotHold hold = routes_.tryHoldSlot(slot);
            if (!hold.owns_lock()) break;  // in use: fetched in a later cycle
            Route route = routes_.route(d);
            route.server = s;  // this poller fetches through its own server
            route.slot = uint8_t(slot);
            route.transport = server.transport;
            route.routeWord = routes_.routeWord(s);
            route.valid = true;
            if (fetchBlocks(d, route) == 0) {
                setState(d, 2, true);
            } else if (!exiting()) {
                // The remaining devices share this server's link, so the scan ends with the drop.
                routes_.dropServer(s);
                break;
            }
        }
    }
}

void OnlineMonitor::recheckServer(int s) {
    // Set before anything can return, so a busy slot also waits a full interval instead of being
    // tried every 100 ms.
    serverDue_[s] = nowMs() + recheck_.count();
    DeviceRoutes::SlotHold hold = routes_.tryHoldSlot(SlotPlan::serverSlot(s));
    if (!hold.owns_lock()) return;
    uint8_t reply[frame::kMaxPayload];
    int32_t length = 0;
    const int32_t result =
        routes_.read(routes_.serverRoute(s), cmd::kOnlineList, reply, sizeof reply, &length);
    if (exiting()) return;
    if (result != 0) {
        routes_.dropServer(s);  // reconnected by the next cycle
        return;
    }
    const OnlineList list = decodeOnlineList(std::span<const uint8_t>(
        reply, std::min<size_t>(size_t(std::max(length, 0)), sizeof reply)));
    // Each list brings the route word with it; it is stored first, so the block fetches that
    // follow the list use the current one.
    routes_.setRouteWord(s, list.route);
    applyServerList(s, list, false);
}

void OnlineMonitor::applyServerList(int s, const OnlineList& list, bool reconnected) {
    const ServerRecord& server = site_.servers[s];
    for (int d = 0; d < kDeviceCount; ++d) {
        const DeviceRecord& device = site_.devices[d];
        if (!treeDevices_[d] || device.linkMode != kThroughServer ||
            !sameName(device.server, server.name))
            continue;
        const bool listed = list.lists({device.zone, device.crossing});
        const uint8_t state = signs_.onlineState(d);
        // A sign already offline is left alone unless the server was reconnected, which spares the
        // view repeated updates. A listed sign at 2 keeps its state in a periodic check, but a
        // reconnect puts it back to 1 and so has its blocks fetched again.
        if (!listed) {
            if (state != 0 || reconnected) setState(d, 0, false);
        } else if (state == 0 || reconnected) {
            setState(d, 1, true);
        }
    }
}

void OnlineMonitor::applyNotification(const uint8_t* frame) {
    // The library hands over a 1024-byte buffer; the frame's own length bounds the list.
    size_t size = std::min<size_t>(frame::frameSize(readLe16(frame + frame::kOffsetLength)),
                                   frame::kMaxFrame);
    OnlineList list = decodeOnlineList(frame::payloadOf(std::span<const uint8_t>(frame, size)));
    for (int d = 0; d < kDeviceCount; ++d) {
        const DeviceRecord& device = site_.devices[d];
        if (!treeDevices_[d] || device.linkMode != kThroughServer) continue;
        // A listed sign at 1 or 2 is left as it is, so its blocks are not fetched twice; one at 0
        // moves to 1 and waits for its server's poller to fetch them.
        bool listed = list.lists({device.zone, device.crossing});
        if (listed && signs_.onlineState(d) == 0)
            setState(d, 1, true);
        else if (!listed)
            setState(d, 0, false);
    }
}

}  // namespace glow
