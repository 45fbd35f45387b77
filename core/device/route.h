// How a device or relay server maps to a connection slot and a request
// header, the exchanges every device operation makes, and the link drop
// after a failed one. Operations never open a slot: the pollers do.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <span>

#include "core/codec/blocks.h"
#include "frame.h"

namespace glow {

class Ccust;
class Link;
struct OnlineList;

inline constexpr int kServerSlotBase = 200;

// The online state of each sign and the blocks its poller fetches; kept in
// the sign records.
class SignStates {
public:
    virtual ~SignStates() = default;
    // 0 offline, 1 online, 2 online with its blocks fetched through a server.
    virtual uint8_t onlineState(int device) const = 0;
    virtual void setOnlineState(int device, uint8_t state) = 0;
    virtual void storeDisplayParameters(int device, const DisplayParameters& block) = 0;
    virtual void storeDirectory(int device, const ProgramDirectory& block) = 0;
};

// Where online and offline signs are shown. Called from any thread; an
// implementation hands the change to the user-interface thread.
class OnlineView {
public:
    virtual ~OnlineView() = default;
    virtual void showDeviceOnline(int device, bool online) = 0;
    // A monitor tried to reach device d, or relay server s, and could not:
    // its signs are offline though nothing changed on the screen.
    virtual void deviceNotReached(int /*device*/) {}
    virtual void serverNotReached(int /*server*/) {}
};

// Slot numbers. A relay server s uses slot 200 + s. A direct device uses its
// own index, except when that index is the slot of a named relay server:
// such a device gets a slot that nothing else of the site uses (the index of
// an unused or relayed device entry, or of an unnamed server), so that a
// device and a server never share a connection.
class SlotPlan {
public:
    SlotPlan();
    // Recomputed whenever the site tables change; pollers read it meanwhile.
    void rebuild(const Ccust& site);
    // The device's slot, or -1 when it has none (no free slot left).
    int deviceSlot(int device) const { return deviceSlots_[device]; }
    static int serverSlot(int server) { return kServerSlotBase + server; }

private:
    std::array<std::atomic<int16_t>, 256> deviceSlots_;
    uint32_t serverSlotsTaken_ = 0;  // user-interface thread only
};

// A resolved route: what a request to one device (or to a server itself) needs.
struct Route {
    bool valid = false;
    int device = -1;  // -1 for a request to the server itself
    int server = -1;  // -1 for a direct link
    uint8_t slot = 0;
    uint8_t transport = 0;
    uint16_t routeWord = 0;
    uint8_t zone = 0;
    uint8_t crossing = 0;
};

class DeviceRoutes {
public:
    DeviceRoutes(Ccust& site, Link& link, SignStates& signs, OnlineView& view);

    Ccust& site() { return site_; }
    Link& link() { return link_; }
    SlotPlan& slotPlan() { return slots_; }

    // One user of a slot at a time within this process: an operator's
    // exchange or a whole transfer holds the slot (waiting for it, and again
    // from the same thread without waiting), so that no poller's exchange
    // comes between its frames; the pollers only try, and leave a busy slot
    // alone rather than wait behind a transfer. read() and write() hold the
    // route's slot for their exchange.
    using SlotHold = std::unique_lock<std::recursive_mutex>;
    SlotHold holdSlot(int slot);
    // An empty hold (owns_lock() false) when another thread holds the slot.
    SlotHold tryHoldSlot(int slot);

    // Route word each relay server handed out with its online list (0 until learned).
    uint16_t routeWord(int server) const { return routeWords_[server]; }
    void setRouteWord(int server, uint16_t word) { routeWords_[server] = word; }

    // The server a relayed device names (the first entry with that name), or -1.
    int serverOf(int device) const;
    // Device d over its link: slot, transport and ControllerId; route word
    // `directWord` for a direct link (1, or 0 for some reads), the server's
    // learned word through a server. Invalid when the device is not in use,
    // names no server, or has no slot.
    Route route(int device, uint16_t directWord = 1) const;
    // Requests to relay server s itself: route word 0, ControllerId 0.0.
    Route serverRoute(int server) const;

    // The request header for a route (fixed byte 1, length 5 + payload).
    static frame::Header header(const Route& route, uint8_t type, uint8_t code,
                                size_t payloadLength = 0);

    // One read exchange: at most capacity payload bytes reach data. -1 for an
    // invalid route, without sending.
    int32_t read(const Route& route, uint8_t code, uint8_t* data, int32_t capacity,
                 int32_t* replyLength = nullptr);
    // One write exchange with `payload` (a whole 0x80 reply is copied back
    // into reply, when given).
    int32_t write(const Route& route, uint8_t code, std::span<const uint8_t> payload,
                  std::span<uint8_t> reply = {}, int32_t* replyLength = nullptr);

    // Reads a fixed block; a reply longer than the block is cut to it.
    template <WireBlock Block>
    int32_t readBlock(const Route& route, uint8_t code, Block& block) {
        std::array<uint8_t, sizeof(Block)> bytes{};
        int32_t result = read(route, code, bytes.data(), int32_t(bytes.size()));
        if (result == 0) block = decodeBlock<Block>(bytes);
        return result;
    }
    template <WireBlock Block>
    int32_t writeBlock(const Route& route, uint8_t code, const Block& block) {
        auto bytes = encodeBlock(block);
        return write(route, code, bytes);
    }

    // After a failed exchange: closes the route's slot and marks the device
    // (direct link) offline, or its server and every sign behind it (relayed).
    void drop(const Route& route);
    // The relay server's connection is gone: its slot closed, its online
    // flag cleared and every sign that names it offline at once; its next
    // online list tells which are back.
    void dropServer(int server);

    // Opening and closing, for the pollers (and tools that run without them).
    int32_t openDevice(int device);
    void closeDevice(int device);
    int32_t openServer(int server);
    void closeServer(int server);
    // Opens the server's slot and asks for its online list (0x1F); on success
    // the server's route word is learned, its online flag set and the list
    // handed back. On failure the slot is closed again; also, with -1, when
    // `giveUp` (asked once the slot is open) says so.
    int32_t connectServer(int server, OnlineList* list = nullptr,
                          const std::function<bool()>& giveUp = {});

private:
    Ccust& site_;
    Link& link_;
    SignStates& signs_;
    OnlineView& view_;
    SlotPlan slots_;
    std::array<std::atomic<uint16_t>, 12> routeWords_;
    std::array<std::recursive_mutex, 256> slotLocks_;
};

}  // namespace glow
