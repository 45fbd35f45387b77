/*
 * Owns the simulated controllers, relay servers, endpoints and raw Ethernet responders, and sets
 * them up through single calls or from a JSON site description. loadSite() checks the keys of each
 * entry, creates and configures the controller or server, and opens its ports last, so that
 * clients never meet a half-configured peer. Failures travel upwards as false or an empty result
 * with the reason in *error, and whatever was created before a failure stays in place. All
 * endpoints and responders write to the one FrameLog created in the constructor.
 */
#include "simulator.h"

#include <QJsonArray>
#include <QStringEncoder>
#include <algorithm>
#include <charconv>

namespace glow::sim {
namespace {

// Returns false so that a failed check can be reported and left in one statement. A null error
// discards the text.
bool fail(std::string* error, std::string text) {
    if (error) *error = std::move(text);
    return false;
}

std::optional<long> parseNumber(std::string_view text, long low, long high) {
    long value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The number has to fill the whole text: "12x" stops at the x and is refused, and so are an
    // empty text and a leading blank, which from_chars does not skip.
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() || value < low ||
        value > high)
        return std::nullopt;
    return value;
}

// A JSON integer in [low, high].
std::optional<long> jsonInteger(const QJsonValue& v, long low, long high) {
    // An absent key reads as an undefined value and is refused here too, so callers test optional
    // keys with contains() first.
    if (!v.isDouble()) return std::nullopt;
    double d = v.toDouble();
    // JSON numbers arrive as doubles, so a whole number is recognised by the round trip: 2.5
    // becomes 2, which differs from 2.5.
    if (d != double(long(d)) || d < double(low) || d > double(high)) return std::nullopt;
    return long(d);
}

// Refusing unknown keys makes a misspelled setting an error instead of one that silently has no
// effect.
bool checkKeys(const QJsonObject& o, std::initializer_list<const char*> allowed,
               const std::string& where, std::string* error) {
    for (const QString& key : o.keys()) {
        bool known = false;
        for (const char* a : allowed) known = known || key == QLatin1String(a);
        if (!known) return fail(error, where + ": unknown key \"" + key.toStdString() + "\"");
    }
    return true;
}

// Only the keys present in o change f; the other faults keep their values. A failure can leave f
// partly changed, which is why callers pass a local copy and store it only on success.
bool parseFaultObject(const QJsonObject& o, Faults& f, const std::string& where,
                      std::string* error) {
    if (!checkKeys(o,
                   {"replyDelayMs", "dropEveryNth", "wrongCrc", "wrongCode", "fixedStatus",
                    "fixedStatusCount", "splitPieces", "splitPauseMs", "closeAfterFrames",
                    "badRequestStatus", "refuseProgram", "wrongFirmwareCrc", "wrongPacket",
                    "wrongPacketCount"},
                   where, error))
        return false;
    struct IntField {
        const char* key;
        long high;
        int* target;
    };
    // The table below holds pointers to int, but these two fields are narrower, so they pass
    // through int copies. The copies start with the current values, so an absent key writes the
    // same value back.
    int fixedStatus = f.fixedStatus, badStatus = f.badRequestStatus;
    const IntField ints[] = {{"replyDelayMs", 600000, &f.replyDelayMs},
                             {"dropEveryNth", 1000000, &f.dropEveryNth},
                             {"splitPieces", 1024, &f.splitPieces},
                             {"splitPauseMs", 10000, &f.splitPauseMs},
                             {"closeAfterFrames", 1000000, &f.closeAfterFrames},
                             {"fixedStatus", 255, &fixedStatus},
                             {"fixedStatusCount", 1000000, &f.fixedStatusCount},
                             {"badRequestStatus", 255, &badStatus},
                             {"wrongPacketCount", 1000000, &f.wrongPacketCount}};
    for (const IntField& field : ints) {
        if (!o.contains(field.key)) continue;
        auto v = jsonInteger(o[field.key], 0, field.high);
        if (!v)
            return fail(error, where + ": \"" + field.key + "\" must be an integer 0.." +
                                   std::to_string(field.high));
        *field.target = int(*v);
    }
    // The limit of 255 in the table makes these casts lossless.
    f.fixedStatus = uint8_t(fixedStatus);
    f.badRequestStatus = uint8_t(badStatus);
    if (o.contains("refuseProgram")) {
        // -1 is allowed here besides the byte values; the text form in parseFaultList() takes only
        // 0..255.
        auto v = jsonInteger(o["refuseProgram"], -1, 255);
        if (!v) return fail(error, where + ": \"refuseProgram\" must be an integer -1..255");
        f.refuseProgram = int(*v);
    }
    const std::pair<const char*, bool*> flags[] = {{"wrongCrc", &f.wrongCrc},
                                                   {"wrongCode", &f.wrongCode},
                                                   {"wrongFirmwareCrc", &f.wrongFirmwareCrc},
                                                   {"wrongPacket", &f.wrongPacket}};
    for (const auto& [key, target] : flags) {
        if (!o.contains(key)) continue;
        if (!o[key].isBool()) return fail(error, where + ": \"" + key + "\" must be true or false");
        *target = o[key].toBool();
    }
    return true;
}

}  // namespace

// Applies the items from left to right on top of what f already holds, so "none,crc" leaves just
// wrongCrc set while "crc,none" leaves the defaults. When an item is refused, the ones before it
// have already been applied.
bool parseFaultList(std::string_view text, Faults& f, std::string* error) {
    while (!text.empty()) {
        size_t comma = text.find(',');
        std::string_view item = text.substr(0, comma);
        // The item is cut off before it is examined, so each round shortens the text and the loop
        // ends. A trailing comma is accepted, but an empty item elsewhere, as in "crc,,code", is
        // an unknown fault.
        text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
        size_t eq = item.find('=');
        // Without '=' the key is the whole item and the value stays empty, which number() refuses
        // for faults that need one.
        std::string_view key = item.substr(0, eq);
        std::string_view value =
            eq == std::string_view::npos ? std::string_view() : item.substr(eq + 1);
        // Reads value by reference, so a case below can narrow value to one part of the item and
        // call this again. The error text still quotes the whole item.
        auto number = [&](long low, long high) -> std::optional<int> {
            auto v = parseNumber(value, low, high);
            if (!v) {
                fail(error, "fault \"" + std::string(item) + "\": expected a number " +
                                std::to_string(low) + ".." + std::to_string(high));
                return std::nullopt;
            }
            return int(*v);
        };
        if (key == "none") {
            f = Faults{};
        } else if (key == "crc") {
            f.wrongCrc = true;
        } else if (key == "code") {
            f.wrongCode = true;
        } else if (key == "delay") {
            auto v = number(0, 600000);
            if (!v) return false;
            f.replyDelayMs = *v;
        } else if (key == "drop") {
            auto v = number(0, 1000000);
            if (!v) return false;
            f.dropEveryNth = *v;
        } else if (key == "status") {
            // "status=5@3" is split into value "5" and count "3", giving fixedStatus 5 and
            // fixedStatusCount 3. The count has to be taken out before value is shortened.
            size_t at = value.find('@');
            std::string_view count =
                at == std::string_view::npos ? std::string_view() : value.substr(at + 1);
            value = value.substr(0, at);
            auto v = number(0, 255);
            if (!v) return false;
            f.fixedStatus = uint8_t(*v);
            // Reset first, so that a count from an earlier item or from the caller does not carry
            // over to a status given without one.
            f.fixedStatusCount = 0;
            // Tests for the '@' and not for an empty count, so "status=5@" is refused instead of
            // being read as "status=5".
            if (at != std::string_view::npos) {
                value = count;
                auto c = number(1, 1000000);
                if (!c) return false;
                f.fixedStatusCount = *c;
            }
        } else if (key == "bad-status") {
            auto v = number(0, 255);
            if (!v) return false;
            f.badRequestStatus = uint8_t(*v);
        } else if (key == "refuse-program") {
            auto v = number(0, 255);
            if (!v) return false;
            f.refuseProgram = *v;
        } else if (key == "fw-crc") {
            f.wrongFirmwareCrc = true;
        } else if (key == "wrong-packet") {
            f.wrongPacket = true;
            // The count is optional: "wrong-packet" alone stores 0, "wrong-packet=3" stores 3, and
            // an explicit 0 is refused.
            f.wrongPacketCount = 0;
            if (!value.empty()) {
                auto v = number(1, 1000000);
                if (!v) return false;
                f.wrongPacketCount = *v;
            }
        } else if (key == "close-after") {
            auto v = number(0, 1000000);
            if (!v) return false;
            f.closeAfterFrames = *v;
        } else if (key == "split") {
            size_t at = value.find('@');
            std::string_view pause =
                at == std::string_view::npos ? std::string_view() : value.substr(at + 1);
            value = value.substr(0, at);
            auto v = number(0, 1024);
            if (!v) return false;
            f.splitPieces = *v;
            // Without a pause the current splitPauseMs stays: "split=4" changes only the pieces,
            // "split=4@50" also sets 50 ms.
            if (!pause.empty()) {
                value = pause;
                auto p = number(0, 10000);
                if (!p) return false;
                f.splitPauseMs = *p;
            }
        } else {
            return fail(error, "unknown fault \"" + std::string(item) +
                                   "\" (delay=MS drop=N crc code status=N split=N[@MS] "
                                   "close-after=N bad-status=N refuse-program=N fw-crc "
                                   "wrong-packet[=N] none)");
        }
    }
    return true;
}

// Absent keys leave the controller as it is. The sections are applied one after another as they
// pass their checks, so an error in "fonts" comes after faults, silence, clock and blocks have
// taken effect.
bool configureController(Controller& c, const QJsonObject& o, std::string* error) {
    const std::string where = "controller " + c.label();
    if (o.contains("faults")) {
        if (!o["faults"].isObject()) return fail(error, where + ": \"faults\" must be an object");
        // Starts from the controller's present faults, so an object with a single key changes that
        // one alone.
        Faults f = c.faults().get();
        if (!parseFaultObject(o["faults"].toObject(), f, where + " faults", error)) return false;
        c.faults().set(f);
    }
    if (o.contains("restartSilenceMs")) {
        auto ms = jsonInteger(o["restartSilenceMs"], 0, 600000);
        if (!ms) return fail(error, where + ": \"restartSilenceMs\" must be 0..600000");
        c.setRestartSilence(std::chrono::milliseconds(*ms));
    }
    if (o.contains("clockOffset")) {
        // 2^32 seconds are about 136 years in either direction.
        auto s = jsonInteger(o["clockOffset"], -(1L << 32), 1L << 32);
        if (!s) return fail(error, where + ": \"clockOffset\" must be an integer (seconds)");
        c.setClockOffset(*s);
    }
    if (o.contains("blocks")) {
        if (!o["blocks"].isObject()) return fail(error, where + ": \"blocks\" must be an object");
        const QJsonObject blocks = o["blocks"].toObject();
        for (const QString& key : blocks.keys()) {
            std::string k = key.toStdString();
            // from_chars does not accept a prefix in base 16, so it is removed by hand; "0x1F" and
            // "1F" both name block 31.
            if (k.rfind("0x", 0) == 0 || k.rfind("0X", 0) == 0) k = k.substr(2);
            unsigned code = 0;
            auto [end, ec] = std::from_chars(k.data(), k.data() + k.size(), code, 16);
            QByteArray hex = blocks[key].toString().toLatin1();
            // fromHex skips characters that are not hex digits instead of reporting them, so the
            // bytes are turned back into text and compared. "12 34" comes back as "1234" and is
            // refused, as is an odd number of digits. Lower case is used because toHex writes it.
            QByteArray bytes = QByteArray::fromHex(hex);
            // setBlock stands last in the chain, so the controller is touched only once the code
            // and the hex text have passed. Its own refusal ends in the same message.
            if (k.empty() || ec != std::errc() || end != k.data() + k.size() || code > 255 ||
                !blocks[key].isString() || bytes.toHex() != hex.toLower() ||
                !c.setBlock(uint8_t(code),
                            std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()),
                                                     size_t(bytes.size()))))
                return fail(error, where + ": block \"" + key.toStdString() +
                                       "\" is not a stored block code with a hex text of its size");
        }
    }
    if (o.contains("fonts")) {
        if (!o["fonts"].isArray()) return fail(error, where + ": \"fonts\" must be an array");
        // Collected here and handed over in one call, so a bad entry leaves the controller's
        // present fonts alone. An empty array hands over an empty list.
        std::vector<FontEntry> fonts;
        QStringEncoder gbk("GBK");
        for (const QJsonValue& v : o["fonts"].toArray()) {
            // A value that is not an object converts to an empty one, whose lookups give undefined
            // values; the condition below then refuses it.
            QJsonObject font = v.toObject();
            auto type = jsonInteger(font["type"], 0, 255);
            auto size = jsonInteger(font["size"], 0, 255);
            if (!v.isObject() || !font["name"].isString() || !type || !size ||
                !checkKeys(font, {"name", "type", "size"}, where + " font", error))
                return fail(error,
                            where + ": a font is {\"name\": text, \"type\": 1|2, \"size\": dots}");
            // Whether Qt offers a GBK encoder depends on the platform and on how Qt was built. The
            // Latin-1 fallback keeps plain ASCII names intact but cannot represent Chinese ones.
            QByteArray name = gbk.isValid() ? QByteArray(gbk(font["name"].toString()))
                                            : font["name"].toString().toLatin1();
            fonts.push_back(FontEntry::make(name.toStdString(), uint8_t(*type), uint8_t(*size)));
        }
        c.setFonts(std::move(fonts));
    }
    return true;
}

Simulator::Simulator() : log_(std::make_shared<FrameLog>()) {}

Simulator::~Simulator() {
    stop();
}

// Asking for an id twice gives the same controller, unlike RelayServer::addController(), which
// returns nullptr. A caller that wants duplicates refused has to look the id up first, as
// loadSite() does.
std::shared_ptr<Controller> Simulator::addController(ControllerAddress id) {
    if (auto existing = controller(id)) return existing;
    auto c = std::make_shared<Controller>(id);
    controllers_.push_back(c);
    return c;
}

std::shared_ptr<Controller> Simulator::controller(ControllerAddress id) const {
    // Goes by the configured id, whereas RelayServer::controller() goes by the current one.
    for (const auto& c : controllers_)
        if (c->configuredId() == id) return c;
    return nullptr;
}

std::shared_ptr<RelayServer> Simulator::addServer(std::string name, uint16_t initialRoute) {
    // An unnamed server is called after the number of servers already present: "s0" when it is the
    // first, "s1" after one other. A name that is taken, generated or not, gives nullptr.
    if (name.empty()) name = std::string("s").append(std::to_string(servers_.size()));
    if (server(name)) return nullptr;
    auto s = std::make_shared<RelayServer>(name, initialRoute);
    servers_.push_back(s);
    return s;
}

std::shared_ptr<RelayServer> Simulator::server(const std::string& name) const {
    for (const auto& s : servers_)
        if (s->name() == name) return s;
    return nullptr;
}

std::optional<EndpointInfo> Simulator::serve(const std::shared_ptr<Controller>& controller,
                                             Transport transport, uint16_t port,
                                             std::string* error) {
    return open(controller, false, transport, port, error);
}

std::optional<EndpointInfo> Simulator::serve(const std::shared_ptr<RelayServer>& server,
                                             Transport transport, uint16_t port,
                                             std::string* error) {
    if (transport == Transport::Pty) {
        fail(error, "a relay server is reached over TCP or UDP");
        return std::nullopt;
    }
    return open(server, true, transport, port, error);
}

std::optional<EndpointInfo> Simulator::open(std::shared_ptr<Peer> peer, bool server,
                                            Transport transport, uint16_t port,
                                            std::string* error) {
    auto endpoint = Endpoint::open(transport, std::move(peer), server, port, log_, error);
    if (!endpoint) return std::nullopt;
    // Copied before the endpoint is moved into the list, after which the local pointer is empty.
    EndpointInfo info = endpoint->info();
    endpoints_.push_back(std::move(endpoint));
    return info;
}

std::vector<EndpointInfo> Simulator::endpoints() const {
    std::vector<EndpointInfo> all;
    for (const auto& e : endpoints_) all.push_back(e->info());
    return all;
}

// Keeps one responder per interface: a further call for the same interface reuses it and adds just
// the controllers it does not have yet. The simulator keeps ownership of the returned object.
RawResponder* Simulator::serveRawEthernet(
    const std::string& interface, const std::vector<std::shared_ptr<Controller>>& controllers,
    std::string* error) {
    RawResponder* responder = nullptr;
    for (const auto& r : rawResponders_)
        if (r->interface() == interface) responder = r.get();
    if (!responder) {
        auto opened = RawResponder::open(interface, log_, error);
        if (!opened) return nullptr;
        responder = opened.get();
        rawResponders_.push_back(std::move(opened));
    }
    for (const auto& c : controllers) {
        // Fetched again in each round, so a controller that appears twice in the argument is added
        // once. A double entry would answer each search twice.
        auto members = responder->members();
        if (std::none_of(members.begin(), members.end(),
                         [&](const RawResponder::Member& m) { return m.controller == c; }))
            responder->add(c);
    }
    return responder;
}

void Simulator::setLogSink(FrameLog::Sink sink) {
    // Endpoints and responders hold the same log object, so a new sink also applies to those
    // opened earlier.
    log_->setSink(std::move(sink));
}

void Simulator::stop() {
    // The stopped objects stay in their lists, so endpoints() and dump() can still describe them.
    for (auto& e : endpoints_) e->stop();
    for (auto& r : rawResponders_) r->stop();
}

void Simulator::closeEndpoints() {
    stop();
    // The controllers and servers stay, with their state, and can be given new endpoints through
    // serve().
    endpoints_.clear();
}

const char* Simulator::siteFormatHelp() {
    return R"(Site file (JSON):
  {
    "controllers": [                        direct controllers
      { "id": "3.7",                        zone.crossing
        "tcp": 5001, "udp": 5002,           ports on 127.0.0.1 (0: any free port)
        "pty": true,                        also on a new pseudo-terminal
        "restartSilenceMs": 1000,           silence after a restart (0x10, 0x0D)
        "clockOffset": 0,                   seconds ahead of this host
        "blocks": { "0x01": "80002000..." },  initial block bytes in hex
        "fonts": [ { "name": "宋体", "type": 2, "size": 16 } ],
        "faults": { "replyDelayMs": 0, "dropEveryNth": 0, "wrongCrc": false,
                    "wrongCode": false, "fixedStatus": 0, "fixedStatusCount": 0,
                    "splitPieces": 0, "splitPauseMs": 2, "closeAfterFrames": 0,
                    "badRequestStatus": 0 } }
    ],
    "servers": [                            relay servers
      { "name": "north", "tcp": 6001, "udp": 6002,
        "route": 1,                         first route word (moves on per connection)
        "faults": { ... },                  as above, for the server's own answers
        "controllers": [ { "id": "1.1", "online": true, ...settings as above } ] }
    ]
  })";
}

bool Simulator::loadSite(const QJsonObject& site, std::string* error) {
    if (!checkKeys(site, {"controllers", "servers"}, "site", error)) return false;
    auto port = [&](const QJsonObject& o, const char* key,
                    const std::string& where) -> std::optional<long> {
        auto p = jsonInteger(o[key], 0, 65535);
        if (!p) fail(error, where + ": \"" + key + "\" must be a port 0..65535");
        return p;
    };
    // Gives nothing, with the reason written, when the id is absent, is not a text or does not
    // parse, so callers can simply return false.
    auto id = [&](const QJsonObject& o,
                  const std::string& where) -> std::optional<ControllerAddress> {
        auto parsed = parseId(o["id"].toString().toStdString());
        if (!o["id"].isString() || !parsed)
            fail(error, where + ": \"id\" must be \"zone.crossing\", each 0..255");
        return o["id"].isString() ? parsed : std::nullopt;
    };

    // toArray() gives an empty array for an absent key or a wrong type. The first is allowed and
    // skips the loop; the second is caught by the check that follows.
    const QJsonArray controllers = site["controllers"].toArray();
    if (site.contains("controllers") && !site["controllers"].isArray())
        return fail(error, "site: \"controllers\" must be an array");
    for (int i = 0; i < controllers.size(); ++i) {
        const QJsonObject o = controllers[i].toObject();
        const std::string where = "controllers[" + std::to_string(i) + "]";
        if (!checkKeys(o,
                       {"id", "tcp", "udp", "pty", "faults", "restartSilenceMs", "clockOffset",
                        "blocks", "fonts"},
                       where, error))
            return false;
        auto cid = id(o, where);
        if (!cid) return false;
        // Has to come before addController(), which would return the existing controller and let
        // this entry reconfigure it.
        if (controller(*cid)) return fail(error, where + ": controller " + idText(*cid) + " twice");
        auto c = addController(*cid);
        if (!configureController(*c, o, error)) return false;
        // "tcp", "udp" and "pty" can be combined, each opening its own endpoint to the same
        // controller. At least one is required, and "pty": false does not count.
        bool reachable = false;
        for (auto [key, transport] : {std::pair{"tcp", Transport::Tcp}, {"udp", Transport::Udp}}) {
            if (!o.contains(key)) continue;
            auto p = port(o, key, where);
            if (!p || !serve(c, transport, uint16_t(*p), error)) return false;
            reachable = true;
        }
        if (o["pty"].toBool()) {
            if (!serve(c, Transport::Pty, 0, error)) return false;
            reachable = true;
        }
        if (!reachable) return fail(error, where + ": needs \"tcp\", \"udp\" or \"pty\"");
    }

    if (site.contains("servers") && !site["servers"].isArray())
        return fail(error, "site: \"servers\" must be an array");
    const QJsonArray servers = site["servers"].toArray();
    for (int i = 0; i < servers.size(); ++i) {
        const QJsonObject o = servers[i].toObject();
        const std::string where = "servers[" + std::to_string(i) + "]";
        if (!checkKeys(o, {"name", "tcp", "udp", "route", "faults", "controllers"}, where, error))
            return false;
        uint16_t route = 1;
        if (o.contains("route")) {
            auto r = jsonInteger(o["route"], 1, 65535);
            if (!r) return fail(error, where + ": \"route\" must be 1..65535");
            route = uint16_t(*r);
        }
        // An absent name reads as an empty text, for which addServer() makes one up.
        auto s = addServer(o["name"].toString().toStdString(), route);
        if (!s)
            return fail(error, where + ": server name \"" + o["name"].toString().toStdString() +
                                   "\" twice");
        if (o.contains("faults")) {
            // The server is new, so this starts from the default faults, whereas
            // configureController() builds on those already set.
            Faults f;
            if (!o["faults"].isObject() ||
                !parseFaultObject(o["faults"].toObject(), f, where + " faults", error))
                return false;
            s->faults().set(f);
        }
        const QJsonArray members = o["controllers"].toArray();
        for (int j = 0; j < members.size(); ++j) {
            const QJsonObject m = members[j].toObject();
            const std::string mwhere = where + ".controllers[" + std::to_string(j) + "]";
            if (!checkKeys(m,
                           {"id", "online", "faults", "restartSilenceMs", "clockOffset", "blocks",
                            "fonts"},
                           mwhere, error))
                return false;
            auto cid = id(m, mwhere);
            if (!cid) return false;
            // Members are online unless the entry says otherwise. Ids have to be unique only
            // within one server, so the same id may also appear behind another server or as a
            // direct controller.
            auto c = s->addController(*cid, m["online"].toBool(true));
            if (!c) return fail(error, mwhere + ": controller " + idText(*cid) + " twice");
            if (!configureController(*c, m, error)) return false;
        }
        // Members need no ports of their own, since they are reached through the server; the
        // server itself needs at least one. Its ports open after all members are in place, so the
        // first client already finds the complete list.
        bool reachable = false;
        for (auto [key, transport] : {std::pair{"tcp", Transport::Tcp}, {"udp", Transport::Udp}}) {
            if (!o.contains(key)) continue;
            auto p = port(o, key, where);
            if (!p || !serve(s, transport, uint16_t(*p), error)) return false;
            reachable = true;
        }
        if (!reachable) return fail(error, where + ": needs \"tcp\" or \"udp\"");
    }
    return true;
}

QJsonObject Simulator::dump() const {
    QJsonArray controllers, servers, endpoints;
    // Holds the direct controllers alone; those behind a relay server appear inside that server's
    // own entry.
    for (const auto& c : controllers_) controllers.append(c->dump());
    for (const auto& s : servers_) servers.append(s->dump());
    for (const auto& e : endpoints_) {
        const EndpointInfo& info = e->info();
        // The key itself tells the kind of peer, as in {"server": "north"} or {"controller":
        // "3.7"}. A pseudo-terminal is then located by its path, the other transports by host and
        // port.
        QJsonObject o{{info.server ? "server" : "controller", QString::fromStdString(info.peer)},
                      {"transport", transportName(info.transport)}};
        if (info.transport == Transport::Pty) {
            o["path"] = QString::fromStdString(info.ptyPath);
        } else {
            o["host"] = QString::fromStdString(info.host);
            o["port"] = info.port;
        }
        endpoints.append(o);
    }
    return QJsonObject{
        {"controllers", controllers}, {"servers", servers}, {"endpoints", endpoints}};
}

}  // namespace glow::sim
