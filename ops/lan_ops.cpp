// Controllers on the local Ethernet segment, with no IP route: the adapters
// glowlink lists, the controllers that answer a raw Ethernet search, new
// network settings for one of them ("设备查询", "参数设置").
#include <QCoreApplication>

#include "glowlink.h"
#include "core/netsetup/net_setup.h"
#include "core/netsetup/raw_net.h"
#include "ops/internal.h"
#include "ops/operations.h"
#include "ops/site.h"

namespace glow::ops {
namespace {

// Serves both the search and the setting, so each text must fit either. A code without its own
// text still shows as a number.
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
            // The capability belongs to the executable file, so the running program's own path
            // goes into the command. Replacing that file means granting it again.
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
    // A negative count means the listing itself failed. A count of 0 passes and gives an empty
    // list, so a name looked up in it ends as NotFound, not Failed.
    if (setup.adapterCount() < 0) failed("the network adapters cannot be enumerated");
    return setup.adapters();
}

// The system name: the first word of the adapter's text.
QString systemName(const NetSetup::Adapter& a) {
    // For "eth0 Onboard port" this gives "eth0"; lanAdapters shows the rest, "Onboard port", as
    // the description.
    return a.text.section(' ', 0, 0);
}

// The list entry (0-based) that `name` names: its number or its system name.
int adapterEntry(NetSetup& setup, const QString& name) {
    const std::vector<NetSetup::Adapter> list = listed(setup);
    bool isNumber = false;
    const int number = name.toInt(&isNumber);
    // Adapter numbers are one higher than entries: "2" finds the adapter numbered 2 and returns 1.
    // A name that parses as an integer is compared with numbers only, never with system names.
    for (const NetSetup::Adapter& a : list)
        if (isNumber ? a.number == number : systemName(a) == name) return a.number - 1;
    fail(Status::NotFound,
         QString("no adapter \"%1\" (\"glowctl lan adapters\" lists them)").arg(name));
}

QString modeName(uint8_t mode) {
    return mode == 1 ? "server" : mode == 2 ? "client" : QString("unknown (%1)").arg(mode);
}
QString protocolName(uint8_t protocol) {
    return protocol == 1 ? "tcp" : protocol == 2 ? "udp" : QString("unknown (%1)").arg(protocol);
}
// strnlen stops at the first zero byte or at width, so a field filled to its last byte is read
// whole and not past its end.
QString field(const char* text, size_t width) {
    return QString::fromLatin1(text, qsizetype(strnlen(text, width)));
}

}  // namespace

Result<std::vector<Adapter>> Operations::lanAdapters(const Caller& caller) {
    return runOperation<Result<std::vector<Adapter>>>(
        site_, caller, specNamed("lan adapters"), [](Call&, auto& result) {
            GlowRawNet rawNet;
            NetSetup setup(rawNet);
            for (const NetSetup::Adapter& a : listed(setup))
                result.value.push_back({a.number, systemName(a), a.text.section(' ', 1), a.ip});
        });
}

Result<std::vector<FoundController>> Operations::lanSearch(const Caller& caller,
                                                           const QString& adapter) {
    return runOperation<Result<std::vector<FoundController>>>(
        site_, caller, specNamed("lan search"), [&](Call&, auto& result) {
            GlowRawNet rawNet;
            NetSetup setup(rawNet);
            const int entry = adapterEntry(setup, adapter);
            const std::optional<int32_t> searched = setup.searchEntry(entry);
            // An empty optional also differs from 0, so a search that gave no result at all fails
            // here too, reported with the text for -4.
            if (searched != 0) failed("search failed: " + describeRawResult(searched.value_or(-4)));
            // No records is not a failure: the value stays an empty list. The port arrives as two
            // bytes, low one first: 0x88 and 0x13 give 0x1388, which is 5000.
            for (const raw::ResultRecord& r : setup.records())
                result.value.push_back({modeName(r.workMode), protocolName(r.protocol),
                                        field(r.ip, sizeof r.ip), field(r.mask, sizeof r.mask),
                                        field(r.gateway, sizeof r.gateway),
                                        r.port[0] | r.port[1] << 8});
        });
}

Result<Nothing> Operations::lanSet(const Caller& caller, const QString& adapter,
                                   const NetworkSetting& setting) {
    return runOperation<Result<Nothing>>(
        site_, caller, specNamed("lan set"), [&](Call& call, auto& result) {
            GlowRawNet rawNet;
            NetSetup setup(rawNet, call.log());
            const NetworkInput input{setting.mode, setting.protocol, setting.ip,
                                     setting.mask, setting.gateway,  QString::number(setting.port)};
            PayloadRefusal refusal;
            // Checked before the adapter is looked up, so bad input ends as Invalid even when the
            // adapter name is wrong as well.
            const std::optional<raw::SetPayload> payload =
                setup.payload(input, setting.current, &refusal);
            // With conversion set, refusal.text is the piece of input that is no number and needs
            // the sentence around it; otherwise it is the whole message.
            if (!payload)
                fail(Status::Invalid,
                     refusal.conversion
                         ? QString("\"%1\" is not a decimal number").arg(refusal.text)
                         : refusal.text);
            const int entry = adapterEntry(setup, adapter);
            const NetSetup::SetOutcome outcome = setup.setEntry(entry, *payload);
            if (outcome.result != 0)
                failed("setting failed: " + describeRawResult(outcome.result.value_or(-4)));
            // A result of 0 is not enough: the setting counts as done only once a controller has
            // acknowledged it.
            if (!outcome.acknowledged)
                failed(QString("%1: no controller at %2 acknowledged the setting")
                           .arg(netsetup_text::setFailed(), setting.current));
            result.message = netsetup_text::setDone();
        });
}

}  // namespace glow::ops
