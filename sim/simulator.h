// A whole simulated site in one process: direct controllers, relay servers
// with their controllers, and the endpoints through which they are reached.
// Tests build one in-process; the glowsim program builds one from its
// command line or a site file.
#pragma once

#include <QJsonObject>
#include <memory>
#include <string>
#include <vector>

#include "controller.h"
#include "endpoints.h"
#include "raw_responder.h"
#include "relay_server.h"

namespace glow::sim {

class Simulator {
public:
    Simulator();
    ~Simulator();  // stops every endpoint
    Simulator(const Simulator&) = delete;
    Simulator& operator=(const Simulator&) = delete;

    // A directly reachable controller. The same id again returns the same
    // controller, so that it can be given several endpoints.
    std::shared_ptr<Controller> addController(ControllerAddress id);
    std::shared_ptr<Controller> controller(ControllerAddress id) const;
    const std::vector<std::shared_ptr<Controller>>& controllers() const { return controllers_; }

    // A relay server; controllers are added to it with its addController.
    // Names must be unique (nullptr otherwise); empty: "s0", "s1", ...
    std::shared_ptr<RelayServer> addServer(std::string name = {}, uint16_t initialRoute = 1);
    std::shared_ptr<RelayServer> server(const std::string& name) const;
    const std::vector<std::shared_ptr<RelayServer>>& servers() const { return servers_; }

    // Endpoints on 127.0.0.1 (port 0: a free port) or a new pseudo-terminal.
    // Nothing and a reason in *error when it cannot be opened.
    std::optional<EndpointInfo> serve(const std::shared_ptr<Controller>& controller,
                                      Transport transport, uint16_t port = 0,
                                      std::string* error = nullptr);
    std::optional<EndpointInfo> serve(const std::shared_ptr<RelayServer>& server,
                                      Transport transport, uint16_t port = 0,
                                      std::string* error = nullptr);
    std::vector<EndpointInfo> endpoints() const;

    // Makes the controllers answer raw Ethernet searches and settings on a
    // network interface (one responder per interface). Nothing and a reason
    // in *error when the interface cannot be opened for raw frames.
    RawResponder* serveRawEthernet(const std::string& interface,
                                   const std::vector<std::shared_ptr<Controller>>& controllers,
                                   std::string* error = nullptr);
    const std::vector<std::unique_ptr<RawResponder>>& rawResponders() const {
        return rawResponders_;
    }

    // Every frame in and out as one line to the sink; an empty sink: quiet.
    void setLogSink(FrameLog::Sink sink);

    // Builds the site a JSON document describes (see siteFormatHelp()) and
    // opens its endpoints. False and *error on failure; what was built before
    // the error stays, so the caller discards the simulator.
    bool loadSite(const QJsonObject& site, std::string* error);
    static const char* siteFormatHelp();

    // The state of every controller and server.
    QJsonObject dump() const;

    // Closes every endpoint; controllers and servers stay inspectable.
    void stop();
    // Stops every endpoint and lets go of its sockets (the listening ones
    // too), as when the simulator's process ends: the peers refuse
    // connections, and their ports can be served again later.
    void closeEndpoints();

private:
    std::optional<EndpointInfo> open(std::shared_ptr<Peer> peer, bool server, Transport transport,
                                     uint16_t port, std::string* error);

    std::shared_ptr<FrameLog> log_;
    std::vector<std::shared_ptr<Controller>> controllers_;
    std::vector<std::shared_ptr<RelayServer>> servers_;
    std::vector<std::unique_ptr<Endpoint>> endpoints_;
    std::vector<std::unique_ptr<RawResponder>> rawResponders_;
};

// Applies the controller settings of a JSON object ("faults", "blocks",
// "clockOffset", "restartSilenceMs", "fonts"). False and *error on failure.
bool configureController(Controller& controller, const QJsonObject& settings, std::string* error);

// Parses "delay=200,drop=3,crc,code,status=5,split=3@2,close-after=2,bad-status=7"
// on top of `faults`. False and *error on an unknown key or a bad number.
bool parseFaultList(std::string_view text, Faults& faults, std::string* error);

}  // namespace glow::sim
