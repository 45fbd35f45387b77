/*
 * Gives an operation its common ground: its spec found by name, the caller's access decided, an
 * exception turned into an Outcome, and a Call that binds one caller to one site. Through the Call
 * a SignId becomes a device slot, and loadSign then applies that slot's planned size and has the
 * store load its programs. Code that reads a sign's record keeps that order: resolve, load, then
 * read. The log is made when first asked for.
 */
#include "core/common/gbk.h"
#include "core/oplog/operation_log.h"
#include "ops/internal.h"
#include "ops/site.h"
#include "core/programs/cpro.h"
#include "core/programs/planned_sizes.h"
#include "core/programs/sign_table.h"
#include "core/site/ccust.h"

namespace glow::ops {

const OperationSpec& specNamed(const char* name) {
    const OperationSpec* spec = operationSpec(QString::fromLatin1(name));
    if (!spec) qFatal("no operation named \"%s\"", name);
    return *spec;
}

Outcome checkAccess(const Caller& caller, const OperationSpec& spec) {
    if (!caller.access)
        return {Status::Forbidden,
                QString("%1: the caller has no access").arg(QString::fromLatin1(spec.name)),
                {},
                {}};
    return caller.access->allow(spec);
}

// Sorts by type: an Abort brings its own status and link result, while the other two become Failed
// and leave linkResult alone. An exception of any other type leaves this function uncaught.
void applyFailure(Outcome& outcome, std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const Abort& abort) {
        outcome.status = abort.status;
        outcome.message = abort.message;
        outcome.linkResult = abort.linkResult;
    } catch (const SettingsError& e) {
        outcome.status = Status::Failed;
        outcome.message = e.describe();
    } catch (const std::exception& e) {
        outcome.status = Status::Failed;
        outcome.message = QString::fromLocal8Bit(e.what());
    }
}

Call::Call(Site& site_, const Caller& caller_, QStringList& warnings)
    : site(site_), caller(caller_), warnings_(warnings) {}

Call::~Call() = default;

oplog::OperationLog* Call::log() {
    if (!logMade_) {
        // Set before the site is asked, so a site without a log is asked once and later calls
        // return null.
        logMade_ = true;
        if (oplog::OperationLog* shared = site.log())
            log_ = std::make_unique<oplog::OperationLog>(
                *shared, oplog::LogIdentity{caller.program, caller.user, caller.host});
    }
    return log_.get();
}

int Call::device(const SignId& sign) {
    const Ccust& registry = site.registry();
    // An index of 0 or more wins over the name; the name is read only for a negative index.
    if (sign.index >= 0) {
        if (sign.index < kDeviceCount && registry.devices[sign.index].inUse()) return sign.index;
        fail(Status::NotFound, QString("no device %1").arg(sign.index));
    }
    const QByteArray wanted = toGbk(sign.name);
    // Names are compared as GBK bytes, and the lowest slot in use wins when two signs share a
    // name.
    for (int d = 0; d < kDeviceCount; ++d)
        if (registry.devices[d].inUse() && fieldBytes(registry.devices[d].name) == wanted) return d;
    fail(Status::NotFound, QString("no device named \"%1\"").arg(sign.name));
}

QString Call::deviceName(int device) {
    return fromGbk(fieldBytes(site.registry().devices[device].name));
}

int Call::loadedSign(const SignId& sign) {
    const int d = device(sign);
    loadSign(d);
    return d;
}

void Call::loadSign(int device) {
    if (device < 0 || device >= kDeviceCount) return;
    CPro& store = site.store();
    applyPlannedSize(site.registry(), site.signs(), device);
    QString reason;
    switch (store.ensureLoaded(device, &reason)) {
        case CPro::LoadOutcome::Damaged:
            // Damage is only a warning here. With the option off, reportDamageOnce is not even
            // asked.
            if (site.options().reportDamage && site.reportDamageOnce(device)) {
                QString text = damagedSignsText({{device, deviceName(device), reason}});
                if (!caller.repairDamaged && !site.options().repairHint.isEmpty())
                    text += '\n' + site.options().repairHint;
                warn(text);
            }
            break;
        case CPro::LoadOutcome::Failed:
            failed(reason);
        default:
            break;
    }
    // Consent for this caller's write, whatever the load found.
    if (caller.repairDamaged) store.allowRepair(device);
}

}  // namespace glow::ops
