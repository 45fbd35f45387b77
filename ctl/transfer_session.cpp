/*
 * Keeps the links of a transfer command open and repairs them when the peer closes one. A session
 * opens a slot when a sign first needs it, remembers it in openDevices_ or openServers_, and
 * closes what it remembers on destruction. The routes work through ReopeningLink, so an exchange
 * that returns -1 leads back into the session's reopen(), after which it is made once more. Only
 * remembered slots can be reopened, so open() must come before the exchanges. The progress display
 * guards its counters and messages with a mutex of its own.
 */
#include "transfer_session.h"

#include <unistd.h>


#include "codec/blocks.h"
#include "common/gbk.h"
#include "device/link.h"
#include "device/online_monitor.h"
#include "programs/cpro.h"
#include "programs/sign_table.h"
#include "site/ccust.h"

namespace glow::ctl {

// ---------------------------------------------------------------- progress

ProgressLines::ProgressLines(QTextStream& err) : err_(err), terminal_(isatty(STDERR_FILENO)) {}

ProgressLines::~ProgressLines() {
    std::lock_guard lock(mutex_);
    if (drawn_) {
        err_ << '\n';
        err_.flush();
    }
}

void ProgressLines::setProgressMaximum(int maximum) {
    std::lock_guard lock(mutex_);
    maximum_ = maximum;
    draw();
}

void ProgressLines::setProgress(int position) {
    std::lock_guard lock(mutex_);
    position_ = position;
    draw();
}

void ProgressLines::stepProgress() {
    std::lock_guard lock(mutex_);
    // Reading and raising the count under one lock keeps steps from two workers from being lost.
    ++position_;
    draw();
}

// Only collects the text; nothing is printed until a caller fetches the list with reports().
void ProgressLines::report(const QString& text) {
    std::lock_guard lock(mutex_);
    reports_ << text;
}

QStringList ProgressLines::reports() const {
    std::lock_guard lock(mutex_);
    return reports_;
}

int ProgressLines::position() const {
    std::lock_guard lock(mutex_);
    return position_;
}

// Only the drawn number is capped: at position 7 of 5 the line shows 5/5, while position() still
// returns 7.
void ProgressLines::draw() {
    if (!terminal_ || maximum_ <= 0) return;
    // The bar stops at its maximum, as the dialog's does.
    err_ << '\r' << std::min(position_, maximum_) << '/' << maximum_;
    err_.flush();
    drawn_ = true;
}

// ---------------------------------------------------------------- reopening

namespace {
// Set while a reopen runs on this thread: its own exchanges (a relay
// server's online list) are not reopened again.
thread_local bool reopening = false;
}  // namespace

template <typename Exchange>
int32_t ReopeningLink::withReopen(uint8_t slot, const frame::Header& header, Exchange exchange) {
    // Only -1 leads to a second try; any other result, good or bad, goes back unchanged. There is
    // at most one repeat, whose result then replaces the first.
    const int32_t result = exchange(header);
    if (result != -1 || !reopen_ || reopening) return result;
    // The caller's header is const, so a new route word is written into a copy, and the repeat is
    // sent with that copy.
    frame::Header again = header;
    // While this is set, a -1 from an exchange made inside reopen_ is returned as it is, which
    // stops endless recursion. Being per thread, it doesn't keep other workers from reopening
    // their own slots.
    reopening = true;
    const int32_t opened = reopen_(slot, again);
    reopening = false;
    return opened == 0 ? exchange(again) : result;
}

int32_t ReopeningLink::read(uint8_t slot, uint8_t transport, const frame::Header& header,
                            uint8_t* data, int32_t capacity, int32_t* replyLength) {
    // The header is a parameter of the lambda, not a capture, so that the repeat uses the updated
    // one; slot, buffer and capacity are the same both times.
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

TransferSession::TransferSession(Context& c)
    : c_(c), link_(c.link()), states_(c.signs()), view_(c.err()) {
    Ccust& site = c.site();
    // The callback uses routes_, which is created just below, so it must not run before this
    // constructor has got past that line.
    link_.setReopen([this](uint8_t slot, frame::Header& header) { return reopen(slot, header); });
    // The order is fixed by what each object refers to: the monitor needs the routes, and the desk
    // needs both. The members are declared in the same order, so they are destroyed the other way
    // round.
    routes_ = std::make_unique<DeviceRoutes>(site, link_, states_, online_);
    monitor_ = std::make_unique<OnlineMonitor>(*routes_, states_, online_, state_.exitFlag);
    desk_ = std::make_unique<DeskContext>(
        DeskContext{site, c.signs(), c.store(), *routes_, *monitor_, state_, c.log()});
}

TransferSession::~TransferSession() {
    // Raised before the links close, so that code watching stop() can see it first. The routes
    // still exist here, because members are destroyed only after this body.
    stop_ = true;
    for (int d : openDevices_) routes_->closeDevice(d);
    for (int s : openServers_) routes_->closeServer(s);
}

QString TransferSession::deviceName(int device) const {
    return fromGbk(fieldBytes(c_.site().devices[device].name));
}

int TransferSession::useCurrent(const QString& name) {
    const int device = c_.loadedSign(name);
    state_.device = device;
    // Clears the program and area selection so that none is carried over from the sign that was
    // current before.
    state_.program = -1;
    state_.area = -1;
    return device;
}

int32_t TransferSession::open(int device, bool required) {
    Ccust& site = c_.site();
    DeviceRecord& d = site.devices[device];
    if (d.timeout <= 0) d.timeout = c_.timeoutMs();  // for this run only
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
        if (openServers_.count(server)) return 0;
        ServerRecord& s = site.servers[server];
        if (s.timeout <= 0) s.timeout = c_.timeoutMs();
        const int32_t result = routes_->connectServer(server);
        if (result == 0) {
            openServers_.insert(server);
            // State 2 marks a sign reached through a relay server; a direct link sets 1 below.
            states_.setOnlineState(device, 2);
        } else if (required) {
            failed(QString("relay server \"%1\" (%2:%3) not reached: %4")
                       .arg(fromGbk(fieldBytes(s.name)), QString(s.ip))
                       .arg(s.port)
                       .arg(describeLinkResult(result)));
        }
        return result;
    }
    if (openDevices_.count(device)) return 0;
    const int32_t result = routes_->openDevice(device);
    if (result == 0) {
        openDevices_.insert(device);
        states_.setOnlineState(device, 1);
        return 0;
    }
    // A device that failed to open is not in openDevices_, so the destructor would not close it;
    // it is closed here instead.
    routes_->closeDevice(device);
    if (required)
        failed(QString("device \"%1\" not reached: %2").arg(name, describeLinkResult(result)));
    return result;
}

QString TransferSession::cause() const {
    std::lock_guard lock(causeMutex_);
    return cause_;
}

int32_t TransferSession::reopen(uint8_t slot, frame::Header& header) {
    // Records the reason under the lock and passes the result through. A successful reopening
    // clears the reason, so an older failure doesn't turn up in a later message.
    auto note = [&](const QString& what, int32_t result) {
        std::lock_guard lock(causeMutex_);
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
        // The old route word is read before closing so that a header carrying it can be
        // recognised. If it was 5 and the server now hands out 9, a sign's header with route 5 is
        // changed to 9; one with another route, or with zone and crossing both 0, is left alone.
        const uint16_t before = routes_->routeWord(server);
        routes_->closeServer(server);
        const int32_t result = routes_->connectServer(server);
        // Requests to a sign behind the server carry the route word it hands out.
        if (result == 0 && (header.zone != 0 || header.crossing != 0) && header.route == before)
            header.route = routes_->routeWord(server);
        return note(
            QString("relay server \"%1\"").arg(fromGbk(fieldBytes(c_.site().servers[server].name))),
            result);
    }
    // The slot belongs to no link this session opened, so the exchange keeps its first result.
    return -1;
}

void TransferSession::fetchBlocks(int device) {
    const Route route = routes_->route(device, 1);
    DisplayParameters display;
    ProgramDirectory directory;
    // The message names the block that failed: the display parameters first.
    QString block = QStringLiteral("display parameters (0x01)");
    int32_t result = routes_->readBlock(route, cmd::kDisplay, display);
    if (result == 0) {
        // Stored before the directory is read, so a failure of the second block still leaves the
        // new display parameters in the record.
        states_.storeDisplayParameters(device, display);
        block = QStringLiteral("program directory (0x0C)");
        result = routes_->readBlock(route, cmd::kDirectory, directory);
    }
    if (result != 0) {
        routes_->drop(route);
        QString message = QString("device \"%1\": its %2 could not be read: %3")
                              .arg(deviceName(device), block, describeLinkResult(result));
        // Adds why the link could not be reopened, when a reopening was tried and failed;
        // otherwise the message ends with the link result.
        if (const QString why = cause(); !why.isEmpty()) message += "; " + why;
        failed(message);
    }
    states_.storeDirectory(device, directory);
}

}  // namespace glow::ctl
