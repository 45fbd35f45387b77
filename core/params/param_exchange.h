// One "获取" or "设置" of the parameter dialog: the exchange with the current
// device through its channel (in glowdesk the site's operations, which
// record it and drop the link when it fails), the wait cursor and status
// line around it and the outcome's message. Runs on the user-interface
// thread and blocks it for the exchange.
#pragma once

#include <QString>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "core/common/desk_context.h"
#include "core/common/message_service.h"
#include "core/device/exchange_status.h"
#include "core/device/route.h"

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

// The route word a block is read with: 0 for the display parameters and
// the controller id (a direct device answers them only so), else 1.
uint16_t blockReadWord(uint8_t code);

// One read or write of a block, as the dialog hears of it.
struct BlockReply {
    int32_t result = 0;  // the exchange's result
    // A failure that is no exchange's (the sign gone meanwhile): its message.
    QString message;
    // The display parameters went through, but the sign's store could not
    // follow the new screen size: why.
    QString storeMessage;
    bool ok() const { return result == 0 && message.isEmpty(); }
};

// Where the dialog's blocks go: one exchange with the current device per
// read or write, recorded in the operation log; a failed one drops the link.
class BlockChannel {
public:
    virtual ~BlockChannel() = default;
    // `bytes` (sized to the block) take the reply; a longer one is cut to it,
    // a shorter one leaves the rest zero.
    virtual BlockReply read(int device, uint8_t code, std::vector<uint8_t>& bytes) = 0;
    // `known`: the block as last read or written here, for the entry's
    // changed fields.
    virtual BlockReply write(int device, uint8_t code, std::span<const uint8_t> bytes,
                             std::optional<std::span<const uint8_t>> known) = 0;
};

// The exchanges themselves, on the routes, with their entries in `log`
// (none: nowhere). What the site's operations run.
class RouteBlockChannel : public BlockChannel {
public:
    RouteBlockChannel(DeviceRoutes& routes, oplog::OperationLog* log)
        : routes_(routes), log_(log) {}
    BlockReply read(int device, uint8_t code, std::vector<uint8_t>& bytes) override;
    BlockReply write(int device, uint8_t code, std::span<const uint8_t> bytes,
                     std::optional<std::span<const uint8_t>> known) override;

private:
    DeviceRoutes& routes_;
    oplog::OperationLog* log_;
};

class ParamExchange {
public:
    // `site` names the signs on the status line.
    ParamExchange(BlockChannel& channel, MessageService& messages, const MainState& state,
                  const Ccust& site)
        : channel_(channel), messages_(messages), state_(state), site_(site) {}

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

    // Reads the block: "获取成功" and true, or "获取失败" (the link dropped)
    // and false. `block` changes only on success; a reply longer than the
    // block is cut to it, a shorter one leaves the rest zero.
    template <WireBlock Block>
    bool read(uint8_t code, Block& block) {
        std::vector<uint8_t> bytes(sizeof(Block));
        started(code, false);
        const BlockReply reply = channel_.read(device(), code, bytes);
        ended(reply.result);
        if (!settle(reply, param_text::readFailed())) return false;
        remember(code, bytes);
        inform(param_text::readDone());
        block = decodeBlock<Block>(bytes);
        return true;
    }

    enum class Announce { Success, Nothing };
    // Writes the block: "设置成功" (unless told not to) and true, or
    // "设置失败" (the link dropped) and false.
    template <WireBlock Block>
    bool write(uint8_t code, const Block& block, Announce announce = Announce::Success) {
        const auto bytes = encodeBlock(block);
        started(code, true);
        const BlockReply reply = channel_.write(device(), code, bytes, known(code));
        ended(reply.result);
        storeMessage_ = reply.storeMessage;
        if (!settle(reply, param_text::writeFailed())) return false;
        remember(code, bytes);
        if (announce == Announce::Success) inform(param_text::writeDone());
        return true;
    }
    // After a write of the display parameters: why the sign's store could
    // not follow the new screen size (empty when it did).
    const QString& storeMessage() const { return storeMessage_; }

    void inform(const QString& text) { messages_.inform(parent_, text); }
    void conversionError(const QString& field, const QString& text) {
        messages_.conversionError(parent_, field, text);
    }

private:
    // True on success; else the failure's message.
    bool settle(const BlockReply& reply, const QString& failure);
    // Wait cursor and status line around the exchange itself; they end
    // before any message box is shown.
    void started(uint8_t code, bool write);
    void ended(int32_t result);
    // The block of this device as last read or written, for the next write's entry.
    std::optional<std::span<const uint8_t>> known(uint8_t code) const;
    void remember(uint8_t code, std::span<const uint8_t> bytes);

    BlockChannel& channel_;
    MessageService& messages_;
    const MainState& state_;
    const Ccust& site_;
    QWidget* parent_ = nullptr;
    std::unique_ptr<ExchangeStatus> status_;
    QString storeMessage_;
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
