// How a glowd node joins a fleet: several nodes, each with its own data
// folder and signs, on one shared PostgreSQL database.
#pragma once

#include <QByteArray>
#include <QList>
#include <QSslCertificate>
#include <QString>
#include <chrono>

namespace glow::svc {

struct FleetOptions {
    // The node's name in the fleet (unique among the nodes).
    QString nodeName;
    // The address other nodes reach this node's API at; empty: the address
    // it listens on.
    QString advertise;
    // The secret every node of the fleet shares (read from a file).
    QByteArray secret;
    // Certificates trusted for nodes whose address is https; empty: the
    // system's.
    QList<QSslCertificate> caCertificates;
    std::chrono::milliseconds heartbeat{3000};
    // A node whose heartbeat is older than this is offline, and its signs
    // are shown as such ("节点离线").
    std::chrono::milliseconds offlineAfter{15000};
    // How often the node writes its whole list of signs and reads everyone
    // else's, whatever notifications said.
    std::chrono::milliseconds reconcile{30000};
    // How far a signed request's time may be from this node's clock.
    std::chrono::milliseconds requestWindow{30000};
    // How long a forwarded request may take.
    std::chrono::milliseconds forwardTimeout{60000};
};

}  // namespace glow::svc
