/*
 * Keeps the online state of the signs up to date from background threads. One thread per named
 * server connects it and reads the blocks of its listed devices, another starts a short-lived
 * connect thread for each direct device that is offline, and the library's callback brings in new
 * online lists. They report through setState, which updates the shared SignStates and the view.
 * stop() wakes and joins the threads before it detaches the callback, and the destructor calls it
 * so that no thread outlives the monitor.
 */
#include "device/online_monitor.h"

#include <cstring>

#include "codec/online_list.h"
#include "device/link.h"
#include "site/ccust.h"

namespace glow {
namespace {

// The library calls back a plain function; it reaches the running monitor
// through this pointer, which stop() clears under the same lock.
std::mutex activeMutex;
OnlineMonitor* activeMonitor = nullptr;

int32_t notificationCallback(uint8_t* frame) {
    // The lock is held through the whole call, so stop() cannot return while a frame is still
    // being applied. For the same reason applyNotification must not lead back into stop(), which
    // takes this mutex too.
    std::lock_guard lock(activeMutex);
    if (activeMonitor != nullptr) activeMonitor->applyNotification(frame);
    return 0;
}

bool sameName(const char (&a)[48], const char (&b)[48]) {
    // The bound lets a name fill all 48 bytes without a terminator.
    return std::strncmp(a, b, 48) == 0;
}

}  // namespace

OnlineMonitor::OnlineMonitor(DeviceRoutes& routes, SignStates& signs, OnlineView& view,
                             const std::atomic<uint8_t>& exitFlag)
    : routes_(routes), site_(routes.site()), signs_(signs), view_(view), exitFlag_(exitFlag) {
    for (auto& present : treeDevices_) present = false;
    for (auto& busy : attempting_) busy = false;
}

OnlineMonitor::~OnlineMonitor() {
    stop();
}

void OnlineMonitor::setTreeDevices(const std::bitset<256>& devices) {
    for (int d = 0; d < kDeviceCount; ++d) treeDevices_[d] = devices[size_t(d)];
}

void OnlineMonitor::start() {
    {
        std::lock_guard lock(activeMutex);
        activeMonitor = this;
    }
    routes_.link().setNotificationCallback(&notificationCallback);
    for (int s = 0; s < kServerCount; ++s)
        if (site_.servers[s].named()) serverPollers_.emplace_back([this, s] { serverPoller(s); });
    devicePoller_ = std::thread([this] { devicePoller(); });
}

void OnlineMonitor::closeLinks() {
    for (int d = 0; d < kDeviceCount; ++d)
        if (treeDevices_[d] && site_.devices[d].inUse() && site_.devices[d].linkMode == kDirect)
            routes_.closeDevice(d);
    for (int s = 0; s < kServerCount; ++s)
        if (site_.servers[s].named()) routes_.closeServer(s);
}

void OnlineMonitor::stop() {
    {
        std::lock_guard lock(wakeMutex_);
        // Set under the mutex of the wait, so a poller cannot check the flag, miss the
        // notification and sleep on for its full pause.
        stopping_ = true;
    }
    wake_.notify_all();
    closeLinks();
    for (auto& poller : serverPollers_)
        if (poller.joinable()) poller.join();
    serverPollers_.clear();
    if (devicePoller_.joinable()) devicePoller_.join();
    std::lock_guard lock(activeMutex);
    if (activeMonitor == this) activeMonitor = nullptr;
}

bool OnlineMonitor::pause(int ms) {
    std::unique_lock lock(wakeMutex_);
    wake_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return exiting(); });
    return !exiting();
}

// State 0 is offline. A device behind a server goes to 1 when it is listed and to 2 once its
// blocks are read; a direct device goes from 0 to 1 only after its blocks are read.
void OnlineMonitor::setState(int device, uint8_t state, bool online) {
    signs_.setOnlineState(device, state);
    view_.showDeviceOnline(device, online);
}

void OnlineMonitor::devicePoller() {
    while (pause(100)) {
        for (int d = 0; d < kDeviceCount && !exiting(); ++d) {
            const DeviceRecord& device = site_.devices[d];
            if (!treeDevices_[d] || device.linkMode != kDirect || signs_.onlineState(d) != 0)
                continue;
            if (attempting_[d]) continue;
            // The last attempt is over but its thread is still joinable, and assigning over a
            // joinable std::thread ends the program.
            if (attempts_[d].joinable()) attempts_[d].join();
            // Raised before the thread starts; raised afterwards, it could overwrite the false of
            // a quick attempt and shut the device out for good.
            attempting_[d] = true;
            attempts_[d] = std::thread([this, d] {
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
    // A slot opened after the exit closed the links is closed again here.
    if (routes_.openDevice(device) != 0 || exiting()) {
        routes_.closeDevice(device);
        if (!exiting()) view_.deviceNotReached(device);
        return;
    }
    // On failure the state stays 0, so the device poller tries again on a later pass. A success
    // during exit still sets 1, by which the poller's closing loop finds the link.
    if (fetchBlocks(device, routes_.route(device, 1)) == 0) {
        setState(device, 1, true);
    } else {
        routes_.closeDevice(device);
        if (!exiting()) view_.deviceNotReached(device);
    }
}

int32_t OnlineMonitor::fetchBlocks(int device, const Route& route) {
    DisplayParameters display;
    int32_t result = routes_.readBlock(route, cmd::kDisplay, display);
    if (result != 0) return result;
    // Stored at once, so the display parameters are kept even if the directory read fails.
    signs_.storeDisplayParameters(device, display);
    ProgramDirectory directory;
    result = routes_.readBlock(route, cmd::kDirectory, directory);
    if (result == 0) signs_.storeDirectory(device, directory);
    return result;
}

void OnlineMonitor::serverPoller(int s) {
    ServerRecord& server = site_.servers[s];
    while (pause(100)) {
        // Skips the whole pass, whereas transferShowing below still lets the server be connected
        // and holds back only the block reads.
        if (groupSendShowing) continue;
        if (server.named() && server.online == 0) {
            OnlineList list;
            const int32_t reached = routes_.connectServer(s, &list, [this] { return exiting(); });
            if (reached != 0 && !exiting()) view_.serverNotReached(s);
            if (reached == 0) {
                for (int d = 0; d < kDeviceCount; ++d) {
                    const DeviceRecord& device = site_.devices[d];
                    if (!treeDevices_[d] || device.linkMode != kThroughServer ||
                        !sameName(device.server, server.name))
                        continue;
                    // Going through 0 drops a 2 left from an earlier connection: a listed device
                    // ends at 1 and has its blocks read again, an unlisted one ends at 0.
                    setState(d, 0, false);
                    if (list.lists({device.zone, device.crossing})) setState(d, 1, true);
                }
            }
        }
        if (transferShowing) continue;
        // Fetch the blocks of this server's devices that came online.
        for (int d = 0; d < kDeviceCount && !exiting(); ++d) {
            const DeviceRecord& device = site_.devices[d];
            if (!treeDevices_[d] || signs_.onlineState(d) != 1 ||
                device.linkMode != kThroughServer || !sameName(device.server, server.name))
                continue;
            Route route = routes_.route(d);
            route.server = s;  // this poller fetches through its own server
            route.slot = uint8_t(SlotPlan::serverSlot(s));
            route.transport = server.transport;
            route.routeWord = routes_.routeWord(s);
            route.valid = true;
            if (fetchBlocks(d, route) == 0)
                setState(d, 2, true);
            else
                routes_.closeServer(s);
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
        bool listed = list.lists({device.zone, device.crossing});
        // Only 0 rises to 1; a device already at 2 stays there, so a repeated list does not cause
        // another block read.
        if (listed && signs_.onlineState(d) == 0)
            setState(d, 1, true);
        else if (!listed)
            setState(d, 0, false);
    }
}

}  // namespace glow
