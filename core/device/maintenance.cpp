/*
 * Carries out one maintenance command as a single exchange and turns its result into a message for
 * the user. The route is resolved first and a log entry opened, then the command's own case does
 * the exchange and sets the text. All commands share the ending: finish the log entry, show the
 * outcome, then drop the link where needed. The static functions supply the question, name and log
 * identity for a command without touching a device.
 */
#include "core/device/maintenance.h"

#include <ctime>

#include "core/codec/blocks.h"
#include "core/common/services.h"
#include "core/device/route.h"
#include "core/oplog/logged_operation.h"
#include "core/programs/sign_table.h"

namespace glow {
namespace {

// Commands without payload. Not a default span: its null data would reach memcpy.
const uint8_t kNoPayloadBytes[1] = {};
const std::span<const uint8_t> kNoPayload(kNoPayloadBytes, 0);

}  // namespace

Maintenance::Maintenance(DeviceRoutes& routes, SignTable& signs, const Clock& clock,
                         oplog::OperationLog* log)
    : routes_(routes), signs_(signs), clock_(clock), log_(log) {}

const oplog::OperationInfo& Maintenance::logOperation(MaintenanceCommand command) {
    switch (command) {
        case MaintenanceCommand::ReadClock:
            return oplog::op::kClockRead;
        case MaintenanceCommand::SetClock:
            return oplog::op::kClockSet;
        case MaintenanceCommand::Format:
            return oplog::op::kFormat;
        case MaintenanceCommand::FactoryReset:
            return oplog::op::kFactoryReset;
        case MaintenanceCommand::Restart:
            // Restart leaves the switch for the return below it, which also gives the function a
            // result for a value outside the enumeration.
            break;
    }
    return oplog::op::kRestart;
}

QString Maintenance::confirmation(MaintenanceCommand command) {
    switch (command) {
        case MaintenanceCommand::Format:
            return QString::fromUtf8("是否格式化节目!");
        case MaintenanceCommand::FactoryReset:
            return QString::fromUtf8("是否恢复出产设置!");
        case MaintenanceCommand::Restart:
            return QString::fromUtf8("是否重启显示屏!");
        case MaintenanceCommand::ReadClock:
        case MaintenanceCommand::SetClock:
            break;
    }
    return {};
}

QString Maintenance::operationName(MaintenanceCommand command) {
    switch (command) {
        case MaintenanceCommand::ReadClock:
            return QStringLiteral("读时");
        case MaintenanceCommand::SetClock:
            return QStringLiteral("校时");
        case MaintenanceCommand::Format:
            return QStringLiteral("格式化");
        case MaintenanceCommand::FactoryReset:
            return QStringLiteral("恢复出厂");
        case MaintenanceCommand::Restart:
            return QStringLiteral("重启");
    }
    return {};
}

QString Maintenance::clockText(int32_t seconds) {
    // The seconds are signed, so a negative value stands for a time before 1970.
    std::time_t t = std::time_t(seconds);
    std::tm local{};
    if (localtime_r(&t, &local) == nullptr)
        return QString::fromUtf8("大屏时间无法转换为本机时间,时间值:%1").arg(seconds);
    // The broken-down time counts years from 1900 and months from 0, so year 70 and month 0 print
    // as 1970-01.
    return QString::fromUtf8("大屏当前时间:") +
           QString::asprintf("%4d-%02d-%02d %02d:%02d:%02d", local.tm_year + 1900, local.tm_mon + 1,
                             local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
}

MaintenanceOutcome Maintenance::run(MaintenanceCommand command, int device,
                                    const std::function<void(const MaintenanceOutcome&)>& show) {
    // The route is resolved once, so the exchange and a later drop use the same slot.
    const Route route = routes_.route(device);
    LoggedOperation logged(log_, routes_.site(), device, logOperation(command));
    MaintenanceOutcome outcome;
    // Reads the stored result, so the exchange must have set it before this is called. With a
    // code, result -3 makes the text end in "错误代码:-3"; without one, the text stands alone.
    auto failed = [&](const char* text, bool withCode) {
        outcome.text = QString::fromUtf8(text);
        if (withCode) outcome.text += QString::number(outcome.result);
    };
    // After a successful restart the controller has dropped its link.
    bool dropAnyway = false;
    switch (command) {
        case MaintenanceCommand::ReadClock: {
            ClockValue clock;
            outcome.result = routes_.readBlock(route, cmd::kClock, clock);
            if (outcome.succeeded()) {
                outcome.text = clockText(clock.value());
                // Set only after a good read, so an empty optional tells the caller that there is
                // no clock value.
                outcome.clock = clock.value();
            } else {
                failed("获取失败,错误代码:", true);
            }
            break;
        }
        case MaintenanceCommand::SetClock: {
            ClockValue clock;
            clock.seconds = uint32_t(int32_t(clock_.nowSeconds()));
            // The summary is set before the exchange, so the time that was to be sent is given to
            // the log entry even when the write fails. The same 32 bits are read as signed here,
            // as in the reading case.
            logged.setSummary(clockText(int32_t(clock.seconds)));
            outcome.result = routes_.writeBlock(route, cmd::kClock, clock);
            if (outcome.succeeded())
                outcome.text = QString::fromUtf8("校时成功");
            else
                failed("校时失败,错误代码:", true);
            break;
        }
        case MaintenanceCommand::Format: {
            // Formatting is a write of the stored directory with only its count changed to 0; the
            // other fields go out as they are. The stored copy is changed before the exchange.
            ProgramDirectory directory = signs_.directory(device);
            directory.count = 0;
            signs_.setDirectory(device, directory);
            outcome.result = routes_.writeBlock(route, cmd::kDirectory, directory);
            if (outcome.succeeded())
                outcome.text = QString::fromUtf8("格式化成功");
            else
                failed("格式化失败", false);
            break;
        }
        case MaintenanceCommand::FactoryReset:
            // The command code is shared with the font list: a read exchange asks for the list,
            // while a write exchange without payload restores the factory settings. Mixing up the
            // two calls would therefore reset the controller.
            outcome.result = routes_.write(route, cmd::kFontListOrFactoryReset, kNoPayload);
            if (outcome.succeeded())
                outcome.text = QString::fromUtf8("恢复成功");
            else
                failed("恢复失败", false);
            break;
        case MaintenanceCommand::Restart:
            outcome.result = routes_.write(route, cmd::kRestart, kNoPayload);
            if (outcome.succeeded())
                outcome.text = QString::fromUtf8("重启成功");
            else
                failed("重启失败", false);
            // Set without looking at the result, because a failed restart takes the drop under the
            // general rule anyway.
            dropAnyway = true;
            break;
    }
    // The entry is finished before the outcome is shown, so a message box left open does not hold
    // it up. In the drop test below, every nonzero result counts as a failure, a controller status
    // as well as a link error.
    logged.finish(outcome.result, outcome.text);
    if (show) show(outcome);
    // A route that could not be resolved has no slot to close.
    if ((dropAnyway || !outcome.succeeded()) && route.valid) routes_.drop(route);
    return outcome;
}

}  // namespace glow
