// Keeps every sign's online state: the device poller connects direct devices,
// one poller per named relay server connects the server, learns its route
// word and online list, and the relay servers' notifications report changes.
// Devices that come online get their display parameters and program
// directory fetched into their sign record.
//
// Online signs are checked again in the background, so that an online sign
// is one that answered lately: every direct sign gets a light read (its
// program directory) once per interval, the first ones spread over the
// interval, and every relay server is asked for its online list. A failed
// check takes the link drop: the direct sign goes offline and the device
// poller connects it again; a relay server's signs all go offline at once
// until its next list. A check never waits for a slot that an operator's
// exchange or a transfer holds: it comes back an interval later.
#pragma once

#include <array>
#include <atomic>
#include <bitset>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "core/device/route.h"

namespace glow {

class OnlineMonitor {
public:
    // exitFlag is the main window's; the pollers end once it is set.
    OnlineMonitor(DeviceRoutes& routes, SignStates& signs, OnlineView& view,
                  const std::atomic<uint8_t>& exitFlag);
    ~OnlineMonitor();

    // The devices that have a node in the tree; only these are polled.
    // Called on every tree build, before or while the pollers run.
    void setTreeDevices(const std::bitset<256>& devices);
    bool hasTreeNode(int device) const { return treeDevices_[device]; }

    // Time between two checks of the same online sign or relay server;
    // zero or less: no checks. Set before start(); the site's setting
    // (set.ini) otherwise.
    void setRecheckInterval(std::chrono::milliseconds interval) { recheck_ = interval; }
    std::chrono::milliseconds recheckInterval() const { return recheck_; }

    // Registers the notification callback and starts one poller per named
    // server and the device poller.
    void start();
    // At exit, once the exit flag is set: closes the slots of every direct
    // device with a tree node and of every named server, so that exchanges
    // and connects the pollers have under way end at once instead of waiting
    // out their timeouts and retries. A poller that opens a slot afterwards
    // sees the flag and closes it again.
    void closeLinks();
    // Closes the links as above and waits for every poller to end; the exit
    // flag must be set. The device poller closes the open slots on its way out.
    void stop();

    // While the group-send dialog is shown the server pollers stay off their
    // slots; while the transfer dialog is shown they skip the block fetches.
    std::atomic<bool> groupSendShowing{false};
    std::atomic<bool> transferShowing{false};

    // Applies a relay server's notification (a whole frame, code '/').
    void applyNotification(const uint8_t* frame);

private:
    void devicePoller();
    void serverPoller(int server);
    void tryDevice(int device);
    // The light read of an online direct device; the link drop when it fails.
    void recheckDevice(int device);
    // The online list of a connected relay server, applied to its signs; the
    // server dropped when it cannot be read.
    void recheckServer(int server);
    // Applies a server's list to the signs that name it: unlisted ones go
    // offline, listed offline ones online (their blocks are fetched next).
    // With `reconnected` every listed sign starts again at online state 1.
    void applyServerList(int server, const OnlineList& list, bool reconnected);
    using Clock = std::chrono::steady_clock;
    static int64_t nowMs();
    // When a sign that came online now is checked first: within one
    // interval, spread by its index.
    int64_t firstCheck(int index) const;
    // Reads the display parameters, then the program directory, into the
    // device's sign record; the first failing result, or 0.
    int32_t fetchBlocks(int device, const Route& route);
    // Sleeps up to `ms`, returning early (false) once the exit flag is set.
    bool pause(int ms);
    bool exiting() const { return exitFlag_ != 0 || stopping_; }
    void setState(int device, uint8_t state, bool online);

    DeviceRoutes& routes_;
    Ccust& site_;
    SignStates& signs_;
    OnlineView& view_;
    const std::atomic<uint8_t>& exitFlag_;
    std::array<std::atomic<bool>, 256> treeDevices_;

    std::atomic<bool> stopping_{false};
    std::mutex wakeMutex_;
    std::condition_variable wake_;
    std::thread devicePoller_;
    std::vector<std::thread> serverPollers_;
    // Connecting a device runs apart from the poller, so that unreachable
    // devices do not hold back the others.
    std::array<std::thread, 256> attempts_;
    std::array<std::atomic<bool>, 256> attempting_;

    std::chrono::milliseconds recheck_;
    // Steady-clock milliseconds of each direct device's and server's next check.
    std::array<std::atomic<int64_t>, 256> deviceDue_;
    std::array<std::atomic<int64_t>, 12> serverDue_;
};

}  // namespace glow
