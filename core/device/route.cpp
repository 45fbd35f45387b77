/*
 * Resolves devices and relay servers to connection slots and runs request exchanges over them. A
 * request starts from a Route, which fixes slot, transport and route word; read() and write() then
 * hold that slot's lock for one exchange on the link. connectServer() opens a server's slot and
 * learns the route word that later relayed requests carry. After a failure, drop() closes the slot
 * and marks the signs concerned offline. Routes take direct slots from the slot plan, so it has to
 * be rebuilt when the site tables change.
 */
#include "core/device/route.h"

#include <cstring>
#include <vector>

#include "core/codec/online_list.h"
#include "core/device/link.h"
#include "core/site/ccust.h"

namespace glow {

SlotPlan::SlotPlan() {
    for (int d = 0; d < kDeviceCount; ++d) deviceSlots_[d] = int16_t(d);
}

void SlotPlan::rebuild(const Ccust& site) {
    // A server keeps its slot for the whole run once it had a name: its
    // poller lives on and connects again as soon as it is named again.
    for (int s = 0; s < kServerCount; ++s)
        if (site.servers[s].named()) serverSlotsTaken_ |= 1u << s;
    // Slot 203 tests bit 3. A slot below 200 gives a negative s, which must be ruled out before
    // the shift.
    auto serverOwns = [&](int slot) {
        int s = slot - kServerSlotBase;
        return s >= 0 && s < kServerCount && (serverSlotsTaken_ & (1u << s));
    };
    auto directDevice = [&](int d) {
        return site.devices[d].inUse() && site.devices[d].linkMode == kDirect;
    };
    // Slots that no direct device and no named server claims, lowest first.
    std::vector<int16_t> spare;
    // Unused and relayed entries keep their own index below even when it is lent out here, so only
    // direct devices in use are sure of distinct slots.
    for (int slot = 0; slot < kDeviceCount; ++slot)
        if (!directDevice(slot) && !serverOwns(slot)) spare.push_back(int16_t(slot));
    size_t next = 0;
    for (int d = 0; d < kDeviceCount; ++d) {
        if (!directDevice(d) || !serverOwns(d)) {
            deviceSlots_[d] = int16_t(d);
            continue;
        }
        // With server 3 named, direct device 203 has to move: if devices 0 and 1 are direct and 2
        // is unused, it gets slot 2.
        deviceSlots_[d] = next < spare.size() ? spare[next++] : int16_t(-1);
    }
}

DeviceRoutes::DeviceRoutes(Ccust& site, Link& link, SignStates& signs, OnlineView& view)
    : site_(site), link_(link), signs_(signs), view_(view) {
    for (auto& word : routeWords_) word = 0;
    slots_.rebuild(site_);
}

// The modulo keeps the index inside the lock array; slots 0 to 255 each have a lock of their own.
DeviceRoutes::SlotHold DeviceRoutes::holdSlot(int slot) {
    return SlotHold(slotLocks_[size_t(slot) % slotLocks_.size()]);
}

DeviceRoutes::SlotHold DeviceRoutes::tryHoldSlot(int slot) {
    return SlotHold(slotLocks_[size_t(slot) % slotLocks_.size()], std::try_to_lock);
}

int DeviceRoutes::serverOf(int device) const {
    return site_.serverIndexByName(site_.devices[device].server);
}

// The valid flag is set last, so each early return leaves a route that read() and write() refuse.
// A device behind server 3 gets slot 203 and that server's route word, but keeps its own zone and
// crossing.
Route DeviceRoutes::route(int device, uint16_t directWord) const {
    Route r;
    if (device < 0 || device >= kDeviceCount) return r;
    const DeviceRecord& d = site_.devices[device];
    r.device = device;
    r.zone = d.zone;
    r.crossing = d.crossing;
    if (d.linkMode == kThroughServer) {
        int s = serverOf(device);
        if (s < 0) return r;
        r.server = s;
        r.slot = uint8_t(SlotPlan::serverSlot(s));
        r.transport = site_.servers[s].transport;
        r.routeWord = routeWords_[s];
    } else {
        int slot = slots_.deviceSlot(device);
        if (slot < 0) return r;
        r.slot = uint8_t(slot);
        r.transport = d.transport;
        r.routeWord = directWord;
    }
    r.valid = d.inUse();
    return r;
}

// The device stays -1, which sends drop() to the whole server, and the route word stays 0, so this
// works before any word is learned.
Route DeviceRoutes::serverRoute(int server) const {
    Route r;
    if (server < 0 || server >= kServerCount) return r;
    r.server = server;
    r.slot = uint8_t(SlotPlan::serverSlot(server));
    r.transport = site_.servers[server].transport;
    r.valid = site_.servers[server].named();
    return r;
}

frame::Header DeviceRoutes::header(const Route& route, uint8_t type, uint8_t code,
                                   size_t payloadLength) {
    return frame::makeHeader(route.routeWord, route.zone, route.crossing, type, code,
                             payloadLength);
}

int32_t DeviceRoutes::read(const Route& route, uint8_t code, uint8_t* data, int32_t capacity,
                           int32_t* replyLength) {
    if (!route.valid) return -1;
    SlotHold hold = holdSlot(route.slot);
    return link_.read(route.slot, route.transport, header(route, frame::kTypeRead, code), data,
                      capacity, replyLength);
}

int32_t DeviceRoutes::write(const Route& route, uint8_t code, std::span<const uint8_t> payload,
                            std::span<uint8_t> reply, int32_t* replyLength) {
    if (!route.valid) return -1;
    // Has to come before the copy into the fixed buffer; nothing is sent.
    if (payload.size() > frame::kMaxPayload) return -6;
    // The library takes the payload from and copies a whole reply to one buffer.
    uint8_t buffer[frame::kMaxFrame];
    // An empty span may hold a null pointer, which memcpy must not get even for zero bytes.
    if (!payload.empty()) std::memcpy(buffer, payload.data(), payload.size());
    // Works on the copy, so the caller's payload stays as it was.
    applyWriteRules(code, std::span(buffer, payload.size()));
    int32_t length = 0;
    SlotHold hold = holdSlot(route.slot);
    int32_t result = link_.write(route.slot, route.transport,
                                 header(route, frame::kTypeWrite, code, payload.size()), buffer,
                                 sizeof buffer, &length);
    // The copy is cut to the caller's span but the reported length is not: a 40-byte reply into 16
    // bytes copies 16 and reports 40.
    if (!reply.empty() && length > 0)
        std::memcpy(reply.data(), buffer, std::min<size_t>(size_t(length), reply.size()));
    if (replyLength) *replyLength = length;
    return result;
}

void DeviceRoutes::drop(const Route& route) {
    // Tested first because a relayed route carries both a server and a device.
    if (route.server >= 0) {
        dropServer(route.server);
        return;
    }
    if (route.device < 0) return;
    closeDevice(route.device);
    signs_.setOnlineState(route.device, 0);
    view_.showDeviceOnline(route.device, false);
}

void DeviceRoutes::dropServer(int server) {
    if (server < 0 || server >= kServerCount) return;
    closeServer(server);
    const ServerRecord& s = site_.servers[server];
    // Stops before the name comparison, where an empty name would equal the empty server field of
    // a relayed entry.
    if (!s.named()) return;
    for (int d = 0; d < kDeviceCount; ++d) {
        const DeviceRecord& device = site_.devices[d];
        if (!device.inUse() || device.linkMode != kThroughServer ||
            std::strncmp(device.server, s.name, sizeof s.name) != 0)
            continue;
        // Signs already offline are passed over, so the view hears only of real changes; states 1
        // and 2 both become 0.
        if (signs_.onlineState(d) == 0) continue;
        signs_.setOnlineState(d, 0);
        view_.showDeviceOnline(d, false);
    }
}

int32_t DeviceRoutes::openDevice(int device) {
    const DeviceRecord& d = site_.devices[device];
    int slot = slots_.deviceSlot(device);
    if (slot < 0) return -1;
    if (d.transport == kSerial)
        return link_.connect(slot, d.transport, d.serialPort, d.baudRate, d.timeout);
    return link_.connect(slot, d.transport, d.ip, d.port, d.timeout);
}

void DeviceRoutes::closeDevice(int device) {
    int slot = slots_.deviceSlot(device);
    if (slot >= 0) link_.disconnect(slot, site_.devices[device].transport);
}

int32_t DeviceRoutes::openServer(int server) {
    const ServerRecord& s = site_.servers[server];
    return link_.connect(SlotPlan::serverSlot(server), s.transport, s.ip, s.port, s.timeout);
}

int32_t DeviceRoutes::connectServer(int server, OnlineList* list,
                                    const std::function<bool()>& giveUp) {
    int32_t result = openServer(server);
    // Giving up after a successful open returns -1, so that the caller does not take 0 for a
    // connected server.
    if (result != 0 || (giveUp && giveUp())) {
        closeServer(server);
        return result != 0 ? result : -1;
    }
    uint8_t reply[frame::kMaxPayload];
    int32_t length = 0;
    // An unnamed server has an invalid route, so this returns -1 and the slot is closed again.
    result = read(serverRoute(server), cmd::kOnlineList, reply, sizeof reply, &length);
    if (result != 0) {
        closeServer(server);
        return result;
    }
    // The length is held between 0 and the buffer size, so the span never reaches past the reply.
    OnlineList received = decodeOnlineList(std::span<const uint8_t>(
        reply, std::min<size_t>(size_t(std::max(length, 0)), sizeof reply)));
    // The word is taken before the list is moved out, and stored before the server counts as
    // online. No sign is marked online here; that is left to whoever gets the list.
    setRouteWord(server, received.route);
    site_.servers[server].online = 1;
    if (list) *list = std::move(received);
    return 0;
}

// The learned route word stays until the next successful connect replaces it.
void DeviceRoutes::closeServer(int server) {
    link_.disconnect(SlotPlan::serverSlot(server), site_.servers[server].transport);
    site_.servers[server].online = 0;
}

}  // namespace glow
