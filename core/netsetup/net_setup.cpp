/*
 * Lists the network adapters, searches through one of them for controllers and sends a controller
 * new settings, all by way of RawNet. Two buffers carry the state: the adapter list, filled by
 * listAdapters(), and the result block, copied after each search or setting. An adapter is picked
 * by its item text, which is matched against the last listing, so a listing has to come first.
 * records() and found() only read the kept copy. payload() turns typed text into a set payload
 * without sending it; setEntry() sends one and logs the outcome.
 */
#include "core/netsetup/net_setup.h"

#include <cstring>

#include "core/common/decimal.h"
#include "core/oplog/entry_summaries.h"
#include "core/oplog/logged_operation.h"

namespace glow {

namespace netsetup_text {
// The order is part of the protocol: payload() sends the index plus 1 and found() looks up the
// value minus 1, so 1 is the first text.
QStringList workModes() {
    return {QStringLiteral("服务器"), QStringLiteral("客户端")};
}
QStringList protocols() {
    return {QStringLiteral("TCP"), QStringLiteral("UDP")};
}
QString unknown() {
    return QStringLiteral("未知");
}
QString setDone() {
    return QStringLiteral("修改成功");
}
QString setFailed() {
    return QStringLiteral("修改失败");
}
QString noPermission(const QString& program) {
    return QStringLiteral(
               "程序没有收发原始以太网帧的权限（CAP_NET_RAW、CAP_NET_ADMIN），无法查询或设置设备。"
               "请以管理员身份执行\nsudo setcap cap_net_raw,cap_net_admin+eip "
               "%1\n然后重新启动程序。")
        .arg(program);
}
QString tooManyParts(const QString& field, const QString& text) {
    return QStringLiteral("%1“%2”超过四段").arg(field, text);
}
}  // namespace netsetup_text

namespace {

// A NUL-terminated text in a field of `width` bytes, never read past it.
QString fieldText(const char* field, size_t width) {
    return QString::fromLocal8Bit(field, qsizetype(strnlen(field, width)));
}

// Splits an address at every "." into at most four octets (missing ones 0),
// each the low 8 bits of a decimal integer.
std::optional<raw::Ipv4> octets(const QString& field, const QString& text,
                                PayloadRefusal* refusal) {
    // An empty text still yields one empty part, which goes to parseDecimal() like any other.
    const QStringList parts = text.split(QLatin1Char('.'));
    // A fifth part has no octet to go to; taking it silently would write an
    // address the operator did not mean.
    if (parts.size() > 4) {
        *refusal = {false, netsetup_text::tooManyParts(field, text)};
        return std::nullopt;
    }
    raw::Ipv4 ip{};
    for (qsizetype k = 0; k < parts.size(); ++k) {
        std::optional<int32_t> value = parseDecimal(parts[k]);
        if (!value) {
            *refusal = {true, parts[k], field};
            return std::nullopt;
        }
        ip[size_t(k)] = uint8_t(*value);
    }
    return ip;
}

}  // namespace

// Both buffers start zeroed, so records() and found() are empty until a call has filled the block.
NetSetup::NetSetup(RawNet& raw, oplog::OperationLog* log)
    : raw_(raw),
      log_(log),
      adapters_(raw::kAdapterListSize, 0),
      results_(raw::kResultBlockSize, 0) {}

// This text is also the key adapterIndex() compares, so the box and the lookup must both build it
// here.
QString NetSetup::entryItem(int entry) const {
    const char* e = adapters_.data() + size_t(entry) * sizeof(raw::AdapterEntry);
    return fieldText(e + offsetof(raw::AdapterEntry, ip), sizeof raw::AdapterEntry::ip) + ' ' +
           fieldText(e + offsetof(raw::AdapterEntry, name), sizeof raw::AdapterEntry::name);
}

QStringList NetSetup::listAdapters() {
    // Clearing first keeps entries of an earlier listing from showing up where the library writes
    // nothing.
    std::fill(adapters_.begin(), adapters_.end(), 0);
    count_ = raw_.listAdapters(adapters_.data());
    QStringList items;
    // The second bound keeps a larger count from reading past the buffer. Entries without an IP
    // text are skipped, so with entries 0 and 2 filled, the second item is entry 2; a box position
    // is not an entry index.
    for (int n = 0; n < count_ && n < int(raw::kAdapterEntries); ++n)
        if (adapters_[size_t(n) * sizeof(raw::AdapterEntry)] != 0) items << entryItem(n);
    return items;
}

int NetSetup::adapterIndex(const QString& item) const {
    for (int n = 0; n < count_ && n < int(raw::kAdapterEntries); ++n)
        if (adapters_[size_t(n) * sizeof(raw::AdapterEntry)] != 0 && entryItem(n) == item) return n;
    return -1;
}

void NetSetup::keepResults() {
    // Nothing copied (the library refused) leaves the copy as it was.
    raw_.results(results_.data());
}

// The number is one above the entry index, so searchEntry() and setEntry() take number - 1.
std::vector<NetSetup::Adapter> NetSetup::adapters() const {
    std::vector<Adapter> list;
    for (int n = 0; n < count_ && n < int(raw::kAdapterEntries); ++n) {
        const char* e = adapters_.data() + size_t(n) * sizeof(raw::AdapterEntry);
        list.push_back(
            {n + 1, fieldText(e + offsetof(raw::AdapterEntry, ip), sizeof raw::AdapterEntry::ip),
             fieldText(e + offsetof(raw::AdapterEntry, name), sizeof raw::AdapterEntry::name)});
    }
    return list;
}

std::optional<int32_t> NetSetup::search(const QString& item) {
    return searchEntry(adapterIndex(item));
}

std::optional<int32_t> NetSetup::searchEntry(int entry) {
    std::optional<int32_t> result;
    // Mode 0 is the search and carries no payload; setEntry() uses mode 1. Entry 0 is adapter 1 to
    // the library.
    if (entry >= 0) result = raw_.sendArp(entry + 1, 0, nullptr, 0);
    keepResults();
    return result;
}

std::vector<raw::ResultRecord> NetSetup::records() const {
    std::vector<raw::ResultRecord> list;
    for (size_t n = 0; n < raw::kMaxResults; ++n) {
        raw::ResultRecord r;
        // Copied out because the block is plain bytes with no promise of alignment for a record.
        std::memcpy(static_cast<void*>(&r), results_.data() + n * sizeof r, sizeof r);
        if (r.ip[0] == 0) break;
        list.push_back(r);
    }
    return list;
}

std::vector<FoundController> NetSetup::found(int limit) const {
    std::vector<FoundController> rows;
    auto name = [](const QStringList& names, uint8_t value) {
        return value == 0 ? netsetup_text::unknown() : names[value - 1];
    };
    for (const raw::ResultRecord& r : records()) {
        // Values above 2 would index past the two-item name lists. The first such record ends the
        // rows, even if good ones follow.
        if (int(rows.size()) >= limit || r.workMode > 2 || r.protocol > 2) break;
        // The port is stored low byte first: bytes 0x88 and 0x13 give 5000.
        rows.push_back({name(netsetup_text::workModes(), r.workMode),
                        name(netsetup_text::protocols(), r.protocol), fieldText(r.ip, sizeof r.ip),
                        fieldText(r.mask, sizeof r.mask), fieldText(r.gateway, sizeof r.gateway),
                        QString::number(unsigned(r.port[0] | r.port[1] << 8))});
    }
    return rows;
}

std::optional<raw::SetPayload> NetSetup::payload(const NetworkInput& input,
                                                 const QString& currentIp,
                                                 PayloadRefusal* refusal) const {
    // Stands in when the caller passes no refusal, so the steps below can write one without
    // checking.
    PayloadRefusal ignored;
    if (!refusal) refusal = &ignored;
    raw::NetworkSettings s;
    // Item 0 is sent as 1; with nothing chosen, -1 becomes 0, the value found() shows as unknown.
    s.workMode = uint8_t(input.workMode + 1);
    s.protocol = uint8_t(input.protocol + 1);
    auto ip = octets(QStringLiteral("IP地址"), input.ip, refusal);
    if (!ip) return std::nullopt;
    auto mask = octets(QStringLiteral("子网掩码"), input.mask, refusal);
    if (!mask) return std::nullopt;
    auto gateway = octets(QStringLiteral("网关"), input.gateway, refusal);
    if (!gateway) return std::nullopt;
    std::optional<int32_t> port = parseDecimal(input.port);
    if (!port) {
        *refusal = {true, input.port, QStringLiteral("端口")};
        return std::nullopt;
    }
    // Fields are checked one by one and the first bad one ends the work, so a refusal names a
    // single field; the current address comes last.
    auto current = octets(QStringLiteral("IP地址"), currentIp, refusal);
    if (!current) return std::nullopt;
    s.ip = *ip;
    s.mask = *mask;
    s.gateway = *gateway;
    // Keeps the low 16 bits: 70000 becomes 4464.
    s.port = uint16_t(*port);
    return raw::makeSetPayload(*current, s);
}

NetSetup::SetOutcome NetSetup::set(const QString& item, const raw::SetPayload& payload) {
    // An unmatched item gives -1, which setEntry() still logs as refused.
    return setEntry(adapterIndex(item), payload);
}

NetSetup::SetOutcome NetSetup::setEntry(int entry, const raw::SetPayload& payload) {
    LoggedOperation logged(log_, oplog::op::kNetworkSet);
    // The item is built only for a real entry, since -1 would point outside the adapter list.
    logged.setSummary(log_summary::network(payload, entry >= 0 ? entryItem(entry) : QString()));
    SetOutcome outcome;
    if (entry >= 0) {
        auto bytes = raw::bytesOf(payload);
        outcome.result = raw_.sendArp(entry + 1, 1, bytes.data(), uint32_t(bytes.size()));
    }
    // Must run between sending and the test below, which reads the acknowledgement from the kept
    // copy.
    keepResults();
    // Without a call of its own the byte could still hold an earlier setting's 255.
    outcome.acknowledged = outcome.result == 0 && results_[raw::kAckOffset] == raw::kAcknowledged;
    // The first test asks whether a call was made, not whether it returned 0. A nonzero library
    // result is logged as it is; a 0 without acknowledgement counts as no answer.
    logged.finish(!outcome.result         ? oplog::kResultRefused
                  : *outcome.result != 0  ? *outcome.result
                  : !outcome.acknowledged ? oplog::kResultNoAnswer
                                          : 0,
                  outcome.acknowledged ? netsetup_text::setDone() : netsetup_text::setFailed());
    return outcome;
}

}  // namespace glow
