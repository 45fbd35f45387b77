/*
 * Holds the connections one operation needs and turns link failures into outcomes. A LinkSession
 * either borrows the routes of the running pollers or builds its own link, sign states, routes and
 * monitor; only in the second case does open() connect anything, and the destructor closes what
 * was opened. A device is opened first and then used through the routes. When an exchange on the
 * session's own link ends with -1, ReopeningLink calls back into reopen(), which renews the slot's
 * connection so that the exchange can run once more. The reason for a failed reopen is kept for
 * later messages.
 */
#include "ops/link_session.h"

#include "core/codec/blocks.h"
#include "core/common/gbk.h"
#include "core/device/online_monitor.h"
#include "ops/internal.h"
#include "ops/site.h"
#include "core/programs/cpro.h"
#include "core/programs/sign_table.h"
#include "core/site/ccust.h"

namespace glow::ops {

// ---------------------------------------------------------------- reopening

namespace {
// Set while a reopen runs on this thread: its own exchanges (a relay
// server's online list) are not reopened again.
thread_local bool reopening = false;
}  // namespace

// Runs the exchange once and, only on -1, reopens the slot and runs it a second and last time. The
// header is copied because reopening may change its route word. If reopening fails, the caller
// gets the first result; other codes pass straight through.
template <typename Exchange>
int32_t ReopeningLink::withReopen(uint8_t slot, const frame::Header& header, Exchange exchange) {
    const int32_t result = exchange(header);
    if (result != -1 || !reopen_ || reopening) return result;
    frame::Header again = header;
    // Without the flag, a -1 during the reopen would start another reopen inside it, without end
    // on a dead connection.
    reopening = true;
    const int32_t opened = reopen_(slot, again);
    reopening = false;
    return opened == 0 ? exchange(again) : result;
}

int32_t ReopeningLink::read(uint8_t slot, uint8_t transport, const frame::Header& header,
                            uint8_t* data, int32_t capacity, int32_t* replyLength) {
    // The lambda must send the header it is handed, not the outer one, or the repeat would carry
    // the old route word.
    return withReopen(slot, header, [&](const frame::Header& h) {
        return inner_.read(slot, transport, h, data, capacity, replyLength);
    });
}

int32_t ReopeningLink::write(uint8_t slot, uint8_t transport, const frame::Header& header,
                             uint8_t* data, int32_t capacity, int32_t* replyLength,
                             frame::Header* replyHeader) {
    return withReopen(slot, header, [&](const frame::Header& h) {
        return inner_.write(slot, transport, h, data, capacity, replyLength, replyHeader);
    });
}

// ---------------------------------------------------------------- session

LinkSession::LinkSession(Call& call, const std::atomic<bool>* stop)
    : call_(call), stop_(stop ? stop : &neverStop_) {
    Site& site = call.site;
    Ccust& registry = site.registry();
    OnlineMonitor* monitor = site.monitor();
    if (site.monitorRoutes()) {
        routes_ = site.monitorRoutes();
    } else {
        link_ = std::make_unique<ReopeningLink>(site.link());
        link_->setReopen(
            [this](uint8_t slot, frame::Header& header) { return reopen(slot, header); });
        // The order matters: the routes are built on the states, and the monitor on both.
        states_ = std::make_unique<SignTableStates>(site.signs());
        ownRoutes_ = std::make_unique<DeviceRoutes>(registry, *link_, *states_, online_);
        ownMonitor_ =
            std::make_unique<OnlineMonitor>(*ownRoutes_, *states_, online_, state_.exitFlag);
        routes_ = ownRoutes_.get();
        monitor = ownMonitor_.get();
    }
    // Built last, since it dereferences routes_ and monitor, which the branches above have just
    // chosen.
    desk_ = std::make_unique<DeskContext>(
        DeskContext{registry, site.signs(), site.store(), *routes_, *monitor, state_, call.log()});
}

LinkSession::~LinkSession() {
    // Both sets stay empty with borrowed routes, as open() returns before adding to them, so the
    // pollers' connections are left alone.
    for (int d : openDevices_) routes_->closeDevice(d);
    for (int s : openServers_) routes_->closeServer(s);
}

QString LinkSession::deviceName(int device) const {
    return fromGbk(fieldBytes(desk_->site.devices[device].name));
}

void LinkSession::makeCurrent(int device, int program) {
    state_.device = device;
    state_.program = program;
    // An area number left from the previous program must not be applied to the new one.
    state_.area = -1;
}

void LinkSession::open(int device) {
    open(device, true);
}

int32_t LinkSession::tryOpen(int device) {
    return open(device, false);
}

// With required set, a failure throws Abort; without it, the code is returned and the caller
// decides. A connection this session already holds gives 0 at once.
int32_t LinkSession::open(int device, bool required) {
    // The pollers own the slots where they run.
    if (!ownRoutes_) return 0;
    Ccust& site = desk_->site;
    DeviceRecord& d = site.devices[device];
    if (d.timeout <= 0) d.timeout = call_.site.options().timeoutMs;  // for this run only
    const QString name = deviceName(device);
    if (d.linkMode == kThroughServer) {
        const int server = routes_->serverOf(device);
        if (server < 0) {
            if (required)
                failed(
                    QString("device \"%1\" names the relay server \"%2\", which is not registered")
                        .arg(name, fromGbk(fieldBytes(d.server))));
            return -1;
        }
        // Signs behind one relay server share its connection: the second one finds the server in
        // the set and does not connect again.
        if (openServers_.count(server)) return 0;
        ServerRecord& s = site.servers[server];
        if (s.timeout <= 0) s.timeout = call_.site.options().timeoutMs;
        const int32_t result = routes_->connectServer(server);
        if (result == 0) {
            openServers_.insert(server);
            // State 2 stands for a sign reached through a relay server, state 1 below for one
            // reached directly.
            states_->setOnlineState(device, 2);
        } else if (required) {
            fail(Status::Failed,
                 QString("relay server \"%1\" (%2:%3) not reached: %4")
                     .arg(fromGbk(fieldBytes(s.name)), QString(s.ip))
                     .arg(s.port)
                     .arg(describeLinkResult(result)),
                 result);
        }
        return result;
    }
    if (openDevices_.count(device)) return 0;
    const int32_t result = routes_->openDevice(device);
    if (result == 0) {
        openDevices_.insert(device);
        states_->setOnlineState(device, 1);
        return 0;
    }
    // The device is not in openDevices_ yet, so the destructor would not close what a failed
    // attempt left behind.
    routes_->closeDevice(device);
    if (required)
        fail(Status::Failed,
             QString("device \"%1\" not reached: %2").arg(name, describeLinkResult(result)),
             result);
    return result;
}

QString LinkSession::cause() const {
    std::lock_guard lock(causeMutex_);
    return cause_;
}

QString LinkSession::withResult(const QString& message, int32_t result) const {
    QString text = message;
    // With "sending failed" and a result described as "timeout" the text becomes "sending failed
    // (timeout)", followed by the reopen cause if there is one. A result of 0 leaves the message
    // as it is, even if a cause is stored.
    if (result != 0 && !message.isEmpty())
        text = QString("%1 (%2)").arg(message, describeLinkResult(result));
    if (const QString why = cause(); !why.isEmpty() && result != 0) text += "; " + why;
    return text;
}

int32_t LinkSession::reopen(uint8_t slot, frame::Header& header) {
    auto note = [&](const QString& what, int32_t result) {
        std::lock_guard lock(causeMutex_);
        // A successful reopen clears the cause, so a later message does not blame a connection
        // that has since recovered.
        cause_ = result == 0 ? QString()
                             : QString(
                                   "the connection to %1 was closed and could not be opened "
                                   "again: %2")
                                   .arg(what, describeLinkResult(result));
        return result;
    };
    for (int device : openDevices_) {
        if (routes_->slotPlan().deviceSlot(device) != slot) continue;
        routes_->closeDevice(device);
        return note(QString("device \"%1\"").arg(deviceName(device)), routes_->openDevice(device));
    }
    for (int server : openServers_) {
        if (SlotPlan::serverSlot(server) != slot) continue;
        // Read before the server is closed, to recognise below a request built with the old word.
        // If it was 5 and the new one is 9, a sign's header with route 5 gets 9; a header with
        // another route stays unchanged.
        const uint16_t before = routes_->routeWord(server);
        routes_->closeServer(server);
        const int32_t result = routes_->connectServer(server);
        // Requests to a sign behind the server carry the route word it hands out.
        if (result == 0 && (header.zone != 0 || header.crossing != 0) && header.route == before)
            header.route = routes_->routeWord(server);
        return note(QString("relay server \"%1\"")
                        .arg(fromGbk(fieldBytes(desk_->site.servers[server].name))),
                    result);
    }
    // No connection of this session uses the slot; being non-zero, this makes withReopen keep the
    // first result.
    return -1;
}

void LinkSession::fetchBlocks(int device) {
    const Route route = routes_->route(device, 1);
    DisplayParameters display;
    ProgramDirectory directory;
    SignTable& signs = desk_->signs;
    // The message names the block that failed: the display parameters first.
    QString block = QStringLiteral("display parameters (0x01)");
    int32_t result = routes_->readBlock(route, cmd::kDisplay, display);
    if (result == 0) {
        // Stored at once, so the display parameters stay in the table even if the directory read
        // then fails.
        signs.setDisplayParameters(device, display);
        block = QStringLiteral("program directory (0x0C)");
        result = routes_->readBlock(route, cmd::kDirectory, directory);
    }
    if (result != 0) {
        // The route is dropped before fail() throws, as nothing after the throw would run.
        routes_->drop(route);
        QString message = QString("device \"%1\": its %2 could not be read: %3")
                              .arg(deviceName(device), block, describeLinkResult(result));
        if (const QString why = cause(); !why.isEmpty()) message += "; " + why;
        fail(Status::Failed, message, result);
    }
    signs.setDirectory(device, directory);
}

}  // namespace glow::ops
