// Feeds arbitrary bytes to the relay servers' online list: as the payload of
// a 0x1F reply (decoded, re-encoded, decoded again to the same list) and as
// the library's 1024-byte receive buffer holding a '/' notification, which
// the online monitor applies to the relayed signs of a site.
#include <algorithm>
#include <atomic>
#include <cstring>

#include "core/codec/online_list.h"
#include "core/device/link.h"
#include "core/device/online_monitor.h"
#include "core/device/route.h"
#include "core/device/sign_states.h"
#include "fuzz_check.h"
#include "core/programs/sign_table.h"
#include "core/site/ccust.h"

using namespace glow;

namespace {

class NoView : public OnlineView {
public:
    void showDeviceOnline(int, bool) override {}
};

// Ten signs behind a relay server, zone 1, crossings 1..10, in the tree.
struct Site {
    Site()
        : site(fuzz::scratch()),
          states(signs),
          routes(site, link, states, view),
          monitor(routes, states, view, exit) {
        setField(site.servers[0].name, "relay");
        std::bitset<256> tree;
        for (int d = 0; d < 10; ++d) {
            setField(site.devices[d].name, QByteArray("sign") + QByteArray::number(d));
            site.devices[d].zone = 1;
            site.devices[d].crossing = uint8_t(d + 1);
            site.devices[d].linkMode = kThroughServer;
            setField(site.devices[d].server, "relay");
            tree[size_t(d)] = true;
        }
        monitor.setTreeDevices(tree);
    }
    Ccust site;
    GlowLink link;
    SignTable signs;
    SignTableStates states;
    NoView view;
    DeviceRoutes routes;
    std::atomic<uint8_t> exit{0};
    OnlineMonitor monitor;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::span<const uint8_t> payload(data, size);
    OnlineList list = decodeOnlineList(payload);
    fuzz::require(list.controllers.size() <= 255 &&
                  3 + 2 * list.controllers.size() <= std::max<size_t>(size, 3));
    OnlineList again = decodeOnlineList(encodeOnlineList(list));
    fuzz::require(again.route == list.route && again.controllers == list.controllers);

    static Site site;
    uint8_t buffer[frame::kMaxFrame] = {};
    std::memcpy(buffer, data, std::min(size, sizeof buffer));
    site.monitor.applyNotification(buffer);
    for (int d = 0; d < 10; ++d) fuzz::require(site.signs.onlineState(d) <= 1);
    return 0;
}
