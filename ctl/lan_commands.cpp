// Controllers on the local Ethernet segment, with no IP route: the adapters
// that glowlink lists, the controllers that answer a raw Ethernet search on one
// of them, and new network settings for one controller. The same logic as
// glowdesk's "设备查询" and "参数设置" dialogs.
#include <QJsonObject>

#include "cli.h"

namespace glow::ctl {
namespace {

// Lists network adapters, searches one of them for controllers and sends one controller new
// settings. Each handler makes a single call through c.ops() on behalf of c.caller() and prints
// the outcome as JSON or text. The steps build on one another: a number or name from the adapter
// list is the ADAPTER of a search, and an address found there is the --current of set. No state is
// kept between them here, so the user carries these values along.
void adapters(Context& c, const NoArgs&) {
    const std::vector<ops::Adapter> list = c.value(c.ops().lanAdapters(c.caller()));
    if (c.json()) {
        c.print(ops::toJsonArray(list));
        return;
    }
    QList<QStringList> rows = {{"NUMBER", "NAME", "IP", "DESCRIPTION"}};
    for (const ops::Adapter& a : list)
        rows << QStringList{QString::number(a.number), a.name, a.ip.isEmpty() ? "-" : a.ip,
                            a.description};
    c.printTable(rows);
}

struct SearchArgs {
    std::string adapter;
};

void search(Context& c, const SearchArgs& o) {
    const std::vector<ops::FoundController> found =
        c.value(c.ops().lanSearch(c.caller(), text(o.adapter)));
    if (c.json()) {
        c.print(ops::toJsonArray(found));
        return;
    }
    // Tested after the JSON branch, so a script still gets its array when nothing answered and
    // only a reader gets this sentence.
    if (found.empty()) {
        c.out() << "no controller answered\n";
        return;
    }
    QList<QStringList> rows = {{"MODE", "PROTOCOL", "IP", "MASK", "GATEWAY", "PORT"}};
    for (const ops::FoundController& r : found)
        rows << QStringList{r.mode, r.protocol, r.ip, r.mask, r.gateway, QString::number(r.port)};
    c.printTable(rows);
}

struct SetArgs {
    std::string adapter;
    // All of these optionals are read without a test in set, which holds only as long as
    // declareSet marks each one as required.
    std::optional<std::string> current, ip, mask, gateway;
    std::optional<int> mode, protocol, port;
};

void declareSet(CLI::App& a, SetArgs& o) {
    positional(a, "ADAPTER", o.adapter, "the adapter's number or name (glowctl lan adapters)");
    textOption(a, "--current", o.current, "IP", "the controller's IP address now (lan search)")
        ->required();
    // A choice is stored as its position in the list: server 0 and client 1, likewise tcp 0 and
    // udp 1. Reordering a list would change what is sent and what the JSON of set reports.
    choiceOption(a, "--mode", o.mode, {"server", "client"}, "new work mode")->required();
    choiceOption(a, "--protocol", o.protocol, {"tcp", "udp"}, "new protocol")->required();
    textOption(a, "--ip", o.ip, "IP", "new IP address")->required();
    textOption(a, "--mask", o.mask, "MASK", "new subnet mask")->required();
    textOption(a, "--gateway", o.gateway, "IP", "new gateway")->required();
    numberOption(a, "--port", o.port, 0, 65535, "PORT", "new port")->required();
}

void set(Context& c, const SetArgs& o) {
    // Positional initialization: the values must follow the field order of ops::NetworkSetting.
    // Dereferencing an empty optional would be undefined behaviour.
    const ops::NetworkSetting setting{text(*o.current), *o.mode,          *o.protocol, text(*o.ip),
                                      text(*o.mask),    text(*o.gateway), *o.port};
    const ops::Result<ops::Nothing> done = c.ops().lanSet(c.caller(), text(o.adapter), setting);
    // Has to precede the output, because "acknowledged" below is a constant true and the text
    // branch prints done.message as a success.
    c.check(done);
    if (c.json()) {
        // These values echo the request; they are not read back from the controller.
        c.print(QJsonObject{{"acknowledged", true},
                            {"current", setting.current},
                            {"mode", *o.mode == 0 ? "server" : "client"},
                            {"protocol", *o.protocol == 0 ? "tcp" : "udp"},
                            {"ip", setting.ip},
                            {"mask", setting.mask},
                            {"gateway", setting.gateway},
                            {"port", setting.port}});
        return;
    }
    c.out() << done.message << '\n';
}

}  // namespace

void addLanCommands(CLI::App& app, Context& context) {
    CLI::App* lan = group(app, "lan",
                          "Controllers on the local Ethernet segment over raw Ethernet, with no IP "
                          "route (needs CAP_NET_RAW and CAP_NET_ADMIN, or root).");
    // The empty braces stand for the option declaration, as this command takes no arguments.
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
