/*
 * Turns one blocking exchange into operator feedback through the status sink. The begin call
 * stores the sign and operation and switches the busy state on; the end call switches it off and
 * builds the outcome from the stored names, so it must follow its own begin. The static text
 * functions keep no state and work without an object.
 */
#include "core/device/exchange_status.h"

#include "core/common/gbk.h"
#include "core/common/status_sink.h"
#include "core/site/ccust.h"

namespace glow {

ExchangeStatus::~ExchangeStatus() {
    // Only the busy state is undone here; the status line keeps the running text, since no result
    // is known.
    if (busy_) sink_.setBusy(false);
}

void ExchangeStatus::begin(const QString& sign, const QString& operation) {
    sign_ = sign;
    operation_ = operation;
    sink_.showStatus(runningText(sign, operation));
    // A second begin without an end changes the text but does not raise the busy state again, so
    // one end still balances it.
    if (!busy_) sink_.setBusy(true);
    busy_ = true;
}

void ExchangeStatus::end(int32_t result) {
    if (busy_) sink_.setBusy(false);
    busy_ = false;
    sink_.showStatus(outcomeText(sign_, operation_, result));
}

QString ExchangeStatus::meaning(int32_t result) {
    switch (result) {
        case 0:
            return {};
        case -1:
            return QStringLiteral("未连接,设备不在线或连接已断开");
        case -2:
            return QStringLiteral("发送失败");
        case -3:
            return QStringLiteral("无应答,等待超时");
        case -4:
            return QStringLiteral("应答起始字节错误");
        case -5:
            return QStringLiteral("应答与请求的命令不符");
        case -6:
            return QStringLiteral("应答长度错误");
        case -7:
            return QStringLiteral("通讯方式错误或应答类型不符");
        case -10:
            return QStringLiteral("CRC校验错误");
        default:
            break;
    }
    // Negative codes without a case, such as -8, and values above 255 get the general text below.
    if (result > 0 && result <= 255) return QStringLiteral("控制卡拒绝执行,状态码%1").arg(result);
    return QStringLiteral("未知错误");
}

QString ExchangeStatus::runningText(const QString& sign, const QString& operation) {
    return QStringLiteral("%1: 正在%2…").arg(sign, operation);
}

QString ExchangeStatus::outcomeText(const QString& sign, const QString& operation, int32_t result) {
    if (result == 0) return QStringLiteral("%1: %2成功").arg(sign, operation);
    // The four texts are filled in by one call, so a sign name that itself contains %1 is not
    // substituted again.
    return QStringLiteral("%1: %2失败,错误代码:%3(%4)")
        .arg(sign, operation, QString::number(result), meaning(result));
}

QString ExchangeStatus::signName(const Ccust& site, int device) {
    // The range test comes before the array access; device -1 is named by its number, like an
    // unused record.
    if (device >= 0 && device < kDeviceCount && site.devices[device].inUse())
        return fromGbk(fieldBytes(site.devices[device].name));
    return QStringLiteral("设备%1").arg(device);
}

}  // namespace glow
