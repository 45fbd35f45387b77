// Finding controllers on the local Ethernet segment and giving one of them
// new network settings, with no IP route: the state that the search and
// setting dialogs share (the adapter list and a copy of the result block) and
// what their buttons do. Also what glowctl's "lan" commands run.
#pragma once

#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

#include "core/netsetup/raw_net.h"
#include "raw_frames.h"

namespace glow {

namespace netsetup_text {
QStringList workModes();  // "服务器", "客户端"
QStringList protocols();  // "TCP", "UDP"
QString unknown();        // a work mode or protocol 0
QString setDone();        // "修改成功"
QString setFailed();      // "修改失败"
// How to give `program` the raw-network capability it lacks.
QString noPermission(const QString& program);
// An address typed with more than four parts.
QString tooManyParts(const QString& field, const QString& text);
}  // namespace netsetup_text

// The grid texts of one answering controller.
struct FoundController {
    QString workMode, protocol, ip, mask, gateway, port;
};

// What the setting dialog's controls hold.
struct NetworkInput {
    int workMode = -1;  // item index in "工作模式"
    int protocol = -1;  // item index in "通讯方式"
    QString ip, mask, gateway, port;
};

// Why a set payload was not made: a text that is not a decimal integer (the
// standard conversion error of `text`, typed into the edit captioned
// `field`), or an address with too many parts (`text` is the message).
struct PayloadRefusal {
    bool conversion = false;
    QString text;
    QString field;
};

namespace oplog {
class OperationLog;
}

class NetSetup {
public:
    // Every setting sent is recorded in `log` (none: nowhere).
    explicit NetSetup(RawNet& raw, oplog::OperationLog* log = nullptr);

    // Clears the adapter list and lists the adapters again. Returns the items
    // of the adapter box: "<IP text> <name and description>" of every entry
    // that has an IP text.
    QStringList listAdapters();
    int32_t adapterCount() const { return count_; }
    // The first listed entry with an IP text whose item equals `item`, or -1.
    int adapterIndex(const QString& item) const;

    // One entry of the last listing, with or without an IP text.
    struct Adapter {
        int number = 0;  // 1-based, as the library counts
        QString ip;      // empty when the adapter has no IPv4 address
        QString text;    // "<system name> <description>"
    };
    std::vector<Adapter> adapters() const;

    // Searches through the adapter whose item this is, when one matches, and
    // keeps the result block either way. The call's result; nothing when no
    // adapter matched and no search was made.
    std::optional<int32_t> search(const QString& item);
    // The same through entry `entry` (0-based) of the last listing.
    std::optional<int32_t> searchEntry(int entry);
    // The kept results from record 0 up to the first with an empty IP text
    // or a work mode or protocol above 2; at most `limit` of them.
    std::vector<FoundController> found(int limit) const;

    // The set payload for the controller now at `currentIp`. Nothing, and the
    // refusal, when a number is not decimal or an address has over four parts.
    std::optional<raw::SetPayload> payload(const NetworkInput& input, const QString& currentIp,
                                           PayloadRefusal* refusal) const;

    struct SetOutcome {
        std::optional<int32_t> result;  // nothing: no adapter matched, nothing sent
        bool acknowledged = false;      // this call's acknowledgement byte is 255
    };
    // Sends the setting through the adapter whose item this is and keeps the
    // result block.
    SetOutcome set(const QString& item, const raw::SetPayload& payload);
    SetOutcome setEntry(int entry, const raw::SetPayload& payload);

    // Every kept result, from record 0 up to the first with an empty IP text.
    std::vector<raw::ResultRecord> records() const;

    // The kept result block.
    const std::vector<uint8_t>& results() const { return results_; }

private:
    QString entryItem(int entry) const;
    void keepResults();

    RawNet& raw_;
    oplog::OperationLog* log_;
    std::vector<char> adapters_;
    int32_t count_ = 0;
    std::vector<uint8_t> results_;
};

}  // namespace glow
