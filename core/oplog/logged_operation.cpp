/*
 * Fills one LogEntry over the life of an operation and hands it to OperationLog::append() at most
 * once. The constructors stamp the start, the setters add what becomes known, and finish()
 * measures the duration and moves the entry out. The destructor calls finish() if neither finish()
 * nor discard() came first, and the static recordChange() calls run the whole sequence at once.
 */
#include "core/oplog/logged_operation.h"

#include "core/device/exchange_status.h"
#include "core/oplog/operation_log.h"
#include "core/site/ccust.h"

namespace glow {

LoggedOperation::LoggedOperation(oplog::OperationLog* log, const Ccust& site, int device,
                                 const oplog::OperationInfo& operation)
    : LoggedOperation(log, operation) {
    // The delegated constructor has already set log_ and the start time. A device outside 0 to
    // kDeviceCount - 1 leaves the entry without a sign and must not index the array.
    if (!log_ || device < 0 || device >= kDeviceCount) return;
    const DeviceRecord& d = site.devices[device];
    entry_.sign = ExchangeStatus::signName(site, device);
    // A device not in use still gets its name, but zone and crossing keep the LogEntry defaults.
    if (d.inUse()) {
        entry_.zone = d.zone;
        entry_.crossing = d.crossing;
    }
}

LoggedOperation::LoggedOperation(oplog::OperationLog* log, const oplog::OperationInfo& operation)
    : log_(log), started_(std::chrono::steady_clock::now()) {
    if (!log_) return;
    // The entry's time comes from the log's clock, the duration from the steady clock, so setting
    // the system time during an operation does not distort its length.
    entry_.timeMs = log_->now();
    entry_.operation = QString::fromLatin1(operation.key);
}

LoggedOperation::~LoggedOperation() {
    if (active()) finish(oplog::kResultStopped, {});
}

void LoggedOperation::appendSummary(const QString& line) {
    if (!entry_.summary.isEmpty()) entry_.summary += QLatin1Char('\n');
    entry_.summary += line;
}

QString LoggedOperation::resultText(int32_t result) {
    if (result == 0) return QStringLiteral("成功");
    // The log's own codes are looked up first; an empty text means the code is not one of them and
    // is read as an exchange result.
    const QString own = oplog::logResultMeaning(result);
    return own.isEmpty() ? ExchangeStatus::meaning(result) : own;
}

void LoggedOperation::recordChange(oplog::OperationLog* log, const Ccust& site, int device,
                                   const oplog::OperationInfo& operation, const QString& summary,
                                   int32_t result, const QString& message) {
    LoggedOperation logged(log, site, device, operation);
    logged.setSummary(summary);
    logged.finish(result, message);
}

void LoggedOperation::setSign(const oplog::SignRef& sign) {
    entry_.sign = sign.name;
    entry_.zone = sign.zone;
    entry_.crossing = sign.crossing;
}

void LoggedOperation::recordChange(oplog::OperationLog* log, const oplog::SignRef& sign,
                                   const oplog::OperationInfo& operation, const QString& summary,
                                   int32_t result, const QString& message) {
    LoggedOperation logged(log, operation);
    logged.setSign(sign);
    logged.setSummary(summary);
    logged.finish(result, message);
}

void LoggedOperation::finish(int32_t result, const QString& message) {
    if (!active()) return;
    // Set before the entry is moved away below: a second finish(), or the destructor, would
    // otherwise append a moved-from entry.
    done_ = true;
    entry_.durationMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now() - started_)
                            .count();
    entry_.result = result;
    entry_.resultText = resultText(result);
    entry_.message = message;
    log_->append(std::move(entry_), std::move(head_));
}

}  // namespace glow
