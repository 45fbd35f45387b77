// What the nodes of a test's fleet share: the node secret, and times short
// enough that a node that stops shows within a test's patience.
#pragma once

#include <QByteArray>
#include <QString>
#include <chrono>

#include "fleet/fleet_options.h"

namespace glow::testing {

inline const QByteArray kFleetSecret = "fleet-test-secret-0123456789abcdef";

inline svc::FleetOptions testFleetOptions(const QString& name) {
    using namespace std::chrono_literals;
    svc::FleetOptions fleet;
    fleet.nodeName = name;
    fleet.secret = kFleetSecret;
    fleet.heartbeat = 100ms;
    fleet.offlineAfter = 1500ms;
    fleet.reconcile = 2s;
    fleet.forwardTimeout = 10s;
    return fleet;
}

}  // namespace glow::testing
