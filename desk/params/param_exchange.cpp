/*
 * Wraps each parameter block exchange with its bookkeeping: status display, log entry, failure
 * notice and a memory of the last bytes known per device and block code. An exchange is bracketed
 * by started and ended for the status line and by startLog and finishLog for the log, while finish
 * turns the result code, where 0 means success, into a bool.
 */
#include "params/param_exchange.h"

#include "common/decimal.h"
#include "oplog/entry_summaries.h"

namespace glow {

namespace param_text {
// `port` counts from zero and is shown from one, so port 0 reads "端口1".
QString tooManyPrograms(int port, int ticked) {
    return QStringLiteral("端口%1选中了%2个节目，每个端口最多16个节目").arg(port + 1).arg(ticked);
}
QString noPeriodChosen() {
    return QStringLiteral("请先选择开关组");
}
QString tooManyAddressParts(const QString& field, const QString& text) {
    return QStringLiteral("%1“%2”超过四段").arg(field, text);
}
}  // namespace param_text

// A null sink removes the status object, after which started and ended do nothing.
void ParamExchange::setStatusSink(StatusSink* sink) {
    status_ = sink ? std::make_unique<ExchangeStatus>(*sink) : nullptr;
}

QString ParamExchange::groupName(uint8_t code) {
    switch (code) {
        case cmd::kDisplay:
            return QStringLiteral("基本参数");
        case cmd::kControllerId:
            return QStringLiteral("控制卡ID");
        case cmd::kFirmwareVersions:
            return QStringLiteral("固件版本");
        case cmd::kSerial:
            return QStringLiteral("串口参数");
        case cmd::kNetwork:
            return QStringLiteral("网络参数");
        case cmd::kProgramGroups:
            return QStringLiteral("节目组参数");
        case cmd::kIoOutput:
            return QStringLiteral("IO输出");
        case cmd::kBrightness:
            return QStringLiteral("亮度参数");
        case cmd::kScreenPower:
            return QStringLiteral("定时开关屏");
        case cmd::kTimedRestart:
            return QStringLiteral("定时重启");
        default:
            // Pads to two hex digits, so code 10 gives "参数0x0a".
            return QStringLiteral("参数0x%1").arg(code, 2, 16, QLatin1Char('0'));
    }
}

QString ParamExchange::operationName(uint8_t code, bool write) {
    return (write ? QStringLiteral("设置") : QStringLiteral("获取")) + groupName(code);
}

void ParamExchange::started(uint8_t code, bool write) {
    if (status_)
        status_->begin(ExchangeStatus::signName(routes_.site(), device()),
                       operationName(code, write));
}

void ParamExchange::ended(int32_t result) {
    if (status_) status_->end(result);
}

LoggedOperation ParamExchange::startLog(bool write) {
    return LoggedOperation(log_, routes_.site(), device(),
                           write ? oplog::op::kBlockWrite : oplog::op::kBlockRead);
}

void ParamExchange::finishLog(LoggedOperation& logged, uint8_t code, bool write, int32_t result,
                              std::span<const uint8_t> bytes) {
    // The key takes the device current at this moment, so it must still be the one startLog saw.
    const auto key = std::make_pair(device(), code);
    if (logged.active()) {
        // `before` views the bytes stored in known_, so the summary has to be built before the
        // assignment below overwrites them.
        std::optional<std::span<const uint8_t>> before;
        if (auto known = known_.find(key); write && known != known_.end()) before = known->second;
        // A failed write still logs the bytes it tried to send; a failed read logs just the group
        // name.
        logged.setSummary(result == 0 || write ? log_summary::block(code, before, bytes)
                                               : groupName(code));
    }
    // Runs even when logging is inactive. A failure keeps the earlier bytes as the baseline for
    // the next write's summary.
    if (result == 0) known_[key].assign(bytes.begin(), bytes.end());
    logged.finish(result, write
                              ? (result == 0 ? param_text::writeDone() : param_text::writeFailed())
                              : (result == 0 ? param_text::readDone() : param_text::readFailed()));
}

// On failure the user is told first, then the route is dropped.
bool ParamExchange::finish(const Route& route, int32_t result, const QString& failure) {
    if (result == 0) return true;
    inform(failure);
    routes_.drop(route);
    return false;
}

// An empty result means the error has already been reported, while a parsed 0 is a valid value;
// test the optional, not the number.
std::optional<int32_t> decimalOrError(ParamExchange& exchange, const QString& field,
                                      const QString& text) {
    std::optional<int32_t> value = parseDecimal(text);
    if (!value) exchange.conversionError(field, text);
    return value;
}

}  // namespace glow
