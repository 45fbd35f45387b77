/*
 * Supplies the steps around a block exchange that the read and write templates call: started, the
 * channel's exchange, ended, settle and, on success, remember. The status line thus ends before
 * settle can open a message box. RouteBlockChannel runs the logged exchange on the routes and
 * drops a route when the result is not 0. The bytes remembered per device and code are handed to
 * the next write for its log entry.
 */
#include "core/params/param_exchange.h"

#include "core/common/decimal.h"
#include "core/oplog/block_log.h"
#include "core/oplog/entry_summaries.h"

namespace glow {

namespace param_text {
QString tooManyPrograms(int port, int ticked) {
    // Ports count from 0 in the code and from 1 in the message: port 0 reads "端口1".
    return QStringLiteral("端口%1选中了%2个节目，每个端口最多16个节目").arg(port + 1).arg(ticked);
}
QString noPeriodChosen() {
    return QStringLiteral("请先选择开关组");
}
QString tooManyAddressParts(const QString& field, const QString& text) {
    // Both texts go in through one arg call, so a "%1" or "%2" typed by the operator is not taken
    // for a placeholder.
    return QStringLiteral("%1“%2”超过四段").arg(field, text);
}
}  // namespace param_text

void ParamExchange::setStatusSink(StatusSink* sink) {
    // A null sink removes the status object, and started and ended then do nothing.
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
            // Two hex digits with a leading zero: code 0x0a reads "参数0x0a".
            return QStringLiteral("参数0x%1").arg(code, 2, 16, QLatin1Char('0'));
    }
}

QString ParamExchange::operationName(uint8_t code, bool write) {
    return (write ? QStringLiteral("设置") : QStringLiteral("获取")) + groupName(code);
}

uint16_t blockReadWord(uint8_t code) {
    // RouteBlockChannel::write passes this word too, so a change here affects writes as well as
    // reads.
    return code == cmd::kDisplay || code == cmd::kControllerId ? 0 : 1;
}

BlockReply RouteBlockChannel::read(int device, uint8_t code, std::vector<uint8_t>& bytes) {
    BlockReply reply;
    const uint16_t word = blockReadWord(code);
    reply.result = readBlockLogged(routes_, log_, device, code, word, bytes);
    // The route is looked up with the same word as the read, so the drop applies to the route for
    // that word.
    if (reply.result != 0) routes_.drop(routes_.route(device, word));
    return reply;
}

BlockReply RouteBlockChannel::write(int device, uint8_t code, std::span<const uint8_t> bytes,
                                    std::optional<std::span<const uint8_t>> known) {
    BlockReply reply;
    reply.result = writeBlockLogged(routes_, log_, device, code, blockReadWord(code), bytes, known);
    if (reply.result != 0) routes_.drop(routes_.route(device, 1));
    return reply;
}

void ParamExchange::started(uint8_t code, bool write) {
    if (status_)
        status_->begin(ExchangeStatus::signName(site_, device()), operationName(code, write));
}

void ParamExchange::ended(int32_t result) {
    if (status_) status_->end(result);
}

std::optional<std::span<const uint8_t>> ParamExchange::known(uint8_t code) const {
    const auto found = known_.find(std::make_pair(device(), code));
    if (found == known_.end()) return std::nullopt;
    // The span points into the stored vector, so it must be used before remember replaces that
    // entry; write passes it to the channel first and remembers afterwards.
    return std::span<const uint8_t>(found->second);
}

void ParamExchange::remember(uint8_t code, std::span<const uint8_t> bytes) {
    known_[std::make_pair(device(), code)].assign(bytes.begin(), bytes.end());
}

bool ParamExchange::settle(const BlockReply& reply, const QString& failure) {
    // A result of 0 is not enough: a reply that carries a message also counts as failed, and its
    // text takes the place of the general one.
    if (reply.ok()) return true;
    inform(reply.message.isEmpty() ? failure : reply.message);
    return false;
}

std::optional<int32_t> decimalOrError(ParamExchange& exchange, const QString& field,
                                      const QString& text) {
    std::optional<int32_t> value = parseDecimal(text);
    // The operator has been told by the time nullopt is returned, so callers just stop without a
    // second message.
    if (!value) exchange.conversionError(field, text);
    return value;
}

}  // namespace glow
