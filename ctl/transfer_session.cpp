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
    ++position_;
    draw();
}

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

void ProgressLines::draw() {
    if (!terminal_ || maximum_ <= 0) return;
    // The bar stops at its maximum, as the dialog's does.
    err_ << '\r' << std::min(position_, maximum_) << '/' << maximum_;
    err_.flush();
    drawn_ = true;
}

// ---------------------------------------------------------------- session

TransferSession::TransferSession(Context& c) : c_(c), states_(c.signs()), view_(c.err()) {
    Ccust& site = c.site();
    routes_ = std::make_unique<DeviceRoutes>(site, c.link(), states_, online_);
    monitor_ = std::make_unique<OnlineMonitor>(*routes_, states_, online_, state_.exitFlag);
    desk_ = std::make_unique<DeskContext>(
        DeskContext{site, c.signs(), c.store(), *routes_, *monitor_, state_, c.log()});
}

TransferSession::~TransferSession() {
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
    routes_->closeDevice(device);
    if (required)
        failed(QString("device \"%1\" not reached: %2").arg(name, describeLinkResult(result)));
    return result;
}

void TransferSession::fetchBlocks(int device) {
    const Route route = routes_->route(device, 1);
    DisplayParameters display;
    ProgramDirectory directory;
    const char* block = "display parameters";
    int32_t result = routes_->readBlock(route, cmd::kDisplay, display);
    if (result == 0) {
        states_.storeDisplayParameters(device, display);
        block = "program directory";
        result = routes_->readBlock(route, cmd::kDirectory, directory);
    }
    if (result != 0) {
        routes_->drop(route);
        failed(QString("device \"%1\": its %2 could not be read: %3")
                   .arg(deviceName(device), QString(block), describeLinkResult(result)));
    }
    states_.storeDirectory(device, directory);
}

}  // namespace glow::ctl
