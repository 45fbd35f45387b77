// Controllers on the local Ethernet segment, with no IP route: the adapters
// that glowlink lists, the controllers that answer a raw Ethernet search on one
// of them, and new network settings for one controller. The same logic as
// glowdesk's "设备查询" and "参数设置" dialogs.
#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonObject>

#include "cli.h"
#include "glowlink.h"
#include "netsetup/net_setup.h"

namespace glow::ctl {
namespace {

QString describeRawResult(int32_t result) {
    switch (result) {
        case GLOW_RAW_NO_ADDRESSES:
            return "the adapter has no IP address";
        case GLOW_RAW_NO_IPV4:
            return "the adapter has no usable IPv4 address";
        case GLOW_RAW_NO_MAC:
            return "the adapter's hardware address could not be learned";
        case GLOW_RAW_NO_ADAPTER:
            return "the adapter is gone";
        case GLOW_RAW_NO_PERMISSION:
            return QString(
                       "no permission for raw Ethernet frames; run as root or grant the "
                       "capability once: sudo setcap cap_net_raw,cap_net_admin+eip %1")
                .arg(QCoreApplication::applicationFilePath());
        case GLOW_RAW_BUSY:
            return "another search or setting is running in this process";
        default:
            return QString("result %1").arg(result);
    }
}

// The adapter list, or a failure when it cannot be had.
std::vector<NetSetup::Adapter> listed(NetSetup& setup) {
    setup.listAdapters();
    if (setup.adapterCount() < 0) failed("the network adapters cannot be enumerated");
    return setup.adapters();
}

// The system name: the first word of the adapter's text.
QString systemName(const NetSetup::Adapter& a) {
    return a.text.section(' ', 0, 0);
}

// The list entry (0-based) that ADAPTER names: its number or its system name.
int adapterEntry(NetSetup& setup, const QString& name) {
    const std::vector<NetSetup::Adapter> list = listed(setup);
    bool isNumber = false;
    const int number = name.toInt(&isNumber);
    for (const NetSetup::Adapter& a : list)
        if (isNumber ? a.number == number : systemName(a) == name) return a.number - 1;
    failed(QString("no adapter \"%1\" (\"glowctl lan adapters\" lists them)").arg(name));
}

QString modeName(uint8_t mode) {
    return mode == 1 ? "server" : mode == 2 ? "client" : QString("unknown (%1)").arg(mode);
}
QString protocolName(uint8_t protocol) {
    return protocol == 1 ? "tcp" : protocol == 2 ? "udp" : QString("unknown (%1)").arg(protocol);
}

void adapters(Context& c, const NoArgs&) {
    GlowRawNet rawNet;
    NetSetup setup(rawNet);
    const std::vector<NetSetup::Adapter> list = listed(setup);
    if (c.json()) {
        QJsonArray all;
        for (const NetSetup::Adapter& a : list)
            all.append(QJsonObject{{"number", a.number},
                                   {"name", systemName(a)},
                                   {"description", a.text.section(' ', 1)},
                                   {"ip", a.ip}});
        c.print(all);
        return;
    }
    QList<QStringList> rows = {{"NUMBER", "NAME", "IP", "DESCRIPTION"}};
    for (const NetSetup::Adapter& a : list)
        rows << QStringList{QString::number(a.number), systemName(a), a.ip.isEmpty() ? "-" : a.ip,
                            a.text.section(' ', 1)};
    c.printTable(rows);
}

struct SearchArgs {
    std::string adapter;
};

void search(Context& c, const SearchArgs& o) {
    GlowRawNet rawNet;
    NetSetup setup(rawNet);
    const int entry = adapterEntry(setup, text(o.adapter));
    const std::optional<int32_t> result = setup.searchEntry(entry);
    if (result != 0) failed("search failed: " + describeRawResult(result.value_or(-4)));
    const std::vector<raw::ResultRecord> records = setup.records();
    auto field = [](const char* t, size_t width) {
        return QString::fromLatin1(t, qsizetype(strnlen(t, width)));
    };
    if (c.json()) {
        QJsonArray all;
        for (const raw::ResultRecord& r : records)
            all.append(QJsonObject{{"mode", modeName(r.workMode)},
                                   {"protocol", protocolName(r.protocol)},
                                   {"ip", field(r.ip, sizeof r.ip)},
                                   {"mask", field(r.mask, sizeof r.mask)},
                                   {"gateway", field(r.gateway, sizeof r.gateway)},
                                   {"port", r.port[0] | r.port[1] << 8}});
        c.print(all);
        return;
    }
    if (records.empty()) {
        c.out() << "no controller answered\n";
        return;
    }
    QList<QStringList> rows = {{"MODE", "PROTOCOL", "IP", "MASK", "GATEWAY", "PORT"}};
    for (const raw::ResultRecord& r : records)
        rows << QStringList{modeName(r.workMode),
                            protocolName(r.protocol),
                            field(r.ip, sizeof r.ip),
                            field(r.mask, sizeof r.mask),
                            field(r.gateway, sizeof r.gateway),
                            QString::number(r.port[0] | r.port[1] << 8)};
    c.printTable(rows);
}

struct SetArgs {
    std::string adapter;
    std::optional<std::string> current, ip, mask, gateway;
    std::optional<int> mode, protocol, port;
};

void declareSet(CLI::App& a, SetArgs& o) {
    positional(a, "ADAPTER", o.adapter, "the adapter's number or name (glowctl lan adapters)");
    textOption(a, "--current", o.current, "IP", "the controller's IP address now (lan search)")
        ->required();
    choiceOption(a, "--mode", o.mode, {"server", "client"}, "new work mode")->required();
    choiceOption(a, "--protocol", o.protocol, {"tcp", "udp"}, "new protocol")->required();
    textOption(a, "--ip", o.ip, "IP", "new IP address")->required();
    textOption(a, "--mask", o.mask, "MASK", "new subnet mask")->required();
    textOption(a, "--gateway", o.gateway, "IP", "new gateway")->required();
    numberOption(a, "--port", o.port, 0, 65535, "PORT", "new port")->required();
}

void set(Context& c, const SetArgs& o) {
    GlowRawNet rawNet;
    NetSetup setup(rawNet, c.log());
    const NetworkInput input{*o.mode,        *o.protocol,        text(*o.ip),
                             text(*o.mask),  text(*o.gateway), QString::number(*o.port)};
    PayloadRefusal refusal;
    const std::optional<raw::SetPayload> payload = setup.payload(input, text(*o.current), &refusal);
    if (!payload)
        usageError(refusal.conversion ? QString("\"%1\" is not a decimal number").arg(refusal.text)
                                      : refusal.text);
    const int entry = adapterEntry(setup, text(o.adapter));
    const NetSetup::SetOutcome outcome = setup.setEntry(entry, *payload);
    if (outcome.result != 0)
        failed("setting failed: " + describeRawResult(outcome.result.value_or(-4)));
    if (!outcome.acknowledged)
        failed(QString("%1: no controller at %2 acknowledged the setting")
                   .arg(netsetup_text::setFailed(), text(*o.current)));
    if (c.json()) {
        c.print(QJsonObject{{"acknowledged", true},
                            {"current", text(*o.current)},
                            {"mode", modeName(uint8_t(*o.mode + 1))},
                            {"protocol", protocolName(uint8_t(*o.protocol + 1))},
                            {"ip", text(*o.ip)},
                            {"mask", text(*o.mask)},
                            {"gateway", text(*o.gateway)},
                            {"port", *o.port}});
        return;
    }
    c.out() << netsetup_text::setDone() << '\n';
}

}  // namespace

void addLanCommands(CLI::App& app, Context& context) {
    CLI::App* lan = group(app,
                          "lan",
                          "Controllers on the local Ethernet segment over raw Ethernet, with no IP "
                          "route (needs CAP_NET_RAW and CAP_NET_ADMIN, or root).");
    command<NoArgs>(*lan, context, "adapters", "List the network adapters and their numbers.", {},
                    adapters);
    command<SearchArgs>(
        *lan, context, "search", "List the controllers that answer on an adapter (2.5 s).",
        [](CLI::App& a, SearchArgs& o) {
            positional(a, "ADAPTER", o.adapter, "the adapter's number or name (lan adapters)");
        },
        search);
    command<SetArgs>(*lan, context, "set",
                     "Give the controller at --current new network settings (2.5 s); exit 0 "
                     "only when it acknowledges.",
                     declareSet, set);
}

}  // namespace glow::ctl
