// One "获取" or "设置" of the parameter dialog: the current device's route,
// the read or write exchange, the outcome's message and, on failure, the link
// drop. Runs on the user-interface thread and blocks it for the exchange.
#pragma once

#include <QString>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "common/desk_context.h"
#include "common/message_service.h"
#include "device/exchange_status.h"
#include "device/route.h"
#include "oplog/logged_operation.h"

class QWidget;

namespace glow {

// The texts of the parameter dialog's message boxes.
namespace param_text {
inline QString readDone() {
    return QStringLiteral("获取成功");
}
inline QString readFailed() {
    return QStringLiteral("获取失败");
}
inline QString writeDone() {
    return QStringLiteral("设置成功");
}
inline QString writeFailed() {
    return QStringLiteral("设置失败");
}
inline QString sizeTooLarge() {
    return QStringLiteral("超过最大的屏宽屏高定义");
}
inline QString endTimesOutOfOrder() {
    return QStringLiteral("时段结束时间有误");
}
// Refusals of our own where the operator must correct the input.
QString tooManyPrograms(int port, int ticked);  // more than 16 on one port
QString noPeriodChosen();                       // screen schedule without a period
QString tooManyAddressParts(const QString& field, const QString& text);
}  // namespace param_text

class ParamExchange {
public:
    // Every read and write is recorded in `log` (none: nowhere).
    ParamExchange(DeviceRoutes& routes, MessageService& messages, const MainState& state,
                  oplog::OperationLog* log = nullptr)
        : routes_(routes), messages_(messages), state_(state), log_(log) {}

    void setMessageParent(QWidget* parent) { parent_ = parent; }
    // Where the wait cursor and the status line go while an exchange runs
    // (none: nowhere).
    void setStatusSink(StatusSink* sink);

    // The group of the dialog that a command belongs to ("基本参数").
    static QString groupName(uint8_t code);
    // What the status line calls the exchange: "获取基本参数", "设置IO输出".
    static QString operationName(uint8_t code, bool write);

    // The current device of the main window (-1 when none).
    int device() const { return state_.device; }

    // Reads the block: "获取成功" and true, or "获取失败", the link drop and
    // false. `block` changes only on success; a reply longer than the block
    // is cut to it, a shorter one leaves the rest zero. `directWord` is the
    // route word for a direct device.
    template <WireBlock Block>
    bool read(uint8_t code, Block& block, uint16_t directWord = 1) {
        Route route = routes_.route(device(), directWord);
        Block received{};
        LoggedOperation logged = startLog(false);
        started(code, false);
        const int32_t result = routes_.readBlock(route, code, received);
        ended(result);
        finishLog(logged, code, false, result, encodeBlock(received));
        if (!finish(route, result, param_text::readFailed())) return false;
        inform(param_text::readDone());
        block = received;
        return true;
    }

    enum class Announce { Success, Nothing };
    // Writes the block: "设置成功" (unless told not to) and true, or
    // "设置失败", the link drop and false.
    template <WireBlock Block>
    bool write(uint8_t code, const Block& block, Announce announce = Announce::Success) {
        Route route = routes_.route(device(), 1);
        LoggedOperation logged = startLog(true);
        started(code, true);
        const int32_t result = routes_.writeBlock(route, code, block);
        ended(result);
        finishLog(logged, code, true, result, encodeBlock(block));
        if (!finish(route, result, param_text::writeFailed())) return false;
        if (announce == Announce::Success) inform(param_text::writeDone());
        return true;
    }

    void inform(const QString& text) { messages_.inform(parent_, text); }
    void conversionError(const QString& field, const QString& text) {
        messages_.conversionError(parent_, field, text);
    }

private:
    // On a failed exchange: the message, then the link drop.
    bool finish(const Route& route, int32_t result, const QString& failure);
    // Wait cursor and status line around the exchange itself; they end
    // before any message box is shown.
    void started(uint8_t code, bool write);
    void ended(int32_t result);
    // The log's entry: what was read, or what was written with the fields
    // that changed since this device's block was last read or written.
    LoggedOperation startLog(bool write);
    void finishLog(LoggedOperation& logged, uint8_t code, bool write, int32_t result,
                   std::span<const uint8_t> bytes);

    DeviceRoutes& routes_;
    MessageService& messages_;
    const MainState& state_;
    QWidget* parent_ = nullptr;
    std::unique_ptr<ExchangeStatus> status_;
    oplog::OperationLog* log_;
    std::map<std::pair<int, uint8_t>, std::vector<uint8_t>> known_;  // by device and code
};

// Decimal text of the edit box captioned `field`, or the standard
// conversion error naming the field and nothing.
std::optional<int32_t> decimalOrError(ParamExchange& exchange, const QString& field,
                                      const QString& text);

// Item index of a list as a protocol byte: the index (+ offset), 255 when
// nothing is selected.
inline uint8_t listByte(int index, int offset = 0) {
    return index < 0 ? uint8_t(255) : uint8_t(index + offset);
}
// The item to select for a protocol byte in a list of `items` items: the
// byte (- offset), or -1 (no selection) when that is not an item.
inline int listIndex(int byte, int items, int offset = 0) {
    int index = byte - offset;
    return index >= 0 && index < items ? index : -1;
}

}  // namespace glow
