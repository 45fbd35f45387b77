// glowsim: plays LED sign controllers and relay servers on 127.0.0.1.
#include <arpa/inet.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>
#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>

#include <atomic>
#include <charconv>
#include <chrono>
#include <cstring>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <sstream>
#include <thread>

#include "help_format.h"
#include "simulator.h"

using namespace glow;
using namespace glow::sim;

namespace {

const char* const kDescription =
    "Plays LED sign controllers and relay servers on 127.0.0.1 for glowdesk, demos and tests. "
    "Example: glowsim --tcp 5001/3.7 --pty 3.7 --server-tcp north=6001/1.1,1.2 -v";

// Describes by hand what parsePort, printEndpoints, runCommand and the fault parser accept or
// print, so a change to one of those formats or commands has to be repeated here.
const char* const kFooter =
    "Endpoints: repeat the options as needed; PORT 0 picks a free port; the host, if "
    "given, must be 127.0.0.1. Naming the same Z.C again gives that controller one "
    "more endpoint; naming a server again adds an endpoint (and controllers) to it. "
    "Server names default to s0, s1, ...\n"
    "Fault LIST (comma-separated): delay=MS reply delay; drop=N drop every n-th "
    "reply; crc broken CRC; code wrong command code; status=N[@K] refuse everything "
    "(or only the next K requests) with status N; split=N[@MS] TCP reply in N send() calls MS apart; close-after=N "
    "close a TCP connection after its n-th request; bad-status=N answer malformed or "
    "misaddressed requests with status N instead of silence; refuse-program=N refuse "
    "to store program N (status 7); fw-crc answer the firmware checksum read with a "
    "wrong value; wrong-packet[=N] answer program reads of packet 1 on with packet 0 "
    "(or only the next N of them); none clear all.\n"
    "On start one line per endpoint goes to stdout, then \"ready\":\n"
    "  controller 3.7 tcp 127.0.0.1:40123\n"
    "  controller 3.7 pty /dev/pts/5 pts/5\n"
    "  controller 3.7 raw veth1 02:47:4c:53:03:07 192.168.1.100\n"
    "  server s0 tcp 127.0.0.1:40125 route 1 behind 1.1 1.2\n"
    "Commands on stdin, one per line: online [SERVER/]Z.C | offline [SERVER/]Z.C | "
    "fault TARGET LIST | restart-silence MS | dump | endpoints | quit.\n"
    "SIGUSR1 writes the state dump (to the --dump-on-exit target, else stdout); "
    "SIGINT or SIGTERM (or \"quit\") stop glowsim cleanly. Exit codes: 0 success, 2 "
    "usage error.\n"
    "A controller refuses requests it cannot serve with a status: 1 unknown command, "
    "2 wrong payload size, 3 unknown program, 4 packet out of sequence, 5 firmware "
    "not prepared or incomplete, 6 font list full.\n";

// State shared by the main thread and the stdin thread. It lives in main's frame and the stdin
// thread holds a reference to it, so that thread has to be joined before main returns. The set-up
// code works without the mutex because the stdin thread does not exist yet.
struct Options {
    std::mutex mutex;  // the stdin thread and the main thread both act on the site
    Simulator sim;
    // Empty means no dump on exit, though SIGUSR1 then still writes one to stdout; "-" means
    // stdout in both cases.
    std::string dumpTarget;
    // One relayed controller that the main loop toggles; next is the moment from which the toggle
    // is due.
    struct Flap {
        std::shared_ptr<RelayServer> server;
        ControllerAddress id;
        std::chrono::milliseconds period;
        std::chrono::steady_clock::time_point next;
    };
    std::vector<Flap> flaps;
};

// Ends the process during set-up. Being [[noreturn]], it lets callers go straight on to use a
// value they have just checked, as parseIdOrDie does with its optional.
[[noreturn]] void usageError(const std::string& text) {
    std::fprintf(stderr, "glowsim: %s\n(see glowsim --help)\n", text.c_str());
    std::exit(2);
}

// "[127.0.0.1:]PORT" -> port.
uint16_t parsePort(std::string_view text, const std::string& option) {
    if (auto colon = text.rfind(':'); colon != std::string_view::npos) {
        if (text.substr(0, colon) != "127.0.0.1")
            usageError(option + ": glowsim binds to 127.0.0.1 only");
        text = text.substr(colon + 1);
    }
    // Parsed in a type wider than the result so that 70000 fails the range check instead of
    // wrapping to 4464. The comparison of end with the end of the text refuses trailing
    // characters, as in "80x".
    unsigned port = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() || port > 65535)
        usageError(option + ": bad port \"" + std::string(text) + "\"");
    return uint16_t(port);
}

ControllerAddress parseIdOrDie(std::string_view text, const std::string& option) {
    auto id = parseId(text);
    if (!id)
        usageError(option + ": \"" + std::string(text) + "\" is not zone.crossing (0..255 each)");
    return *id;
}

// Relayed controllers named "[SERVER/]Z.C": (server, id) pairs that match.
std::vector<std::pair<std::shared_ptr<RelayServer>, ControllerAddress>> relayed(
    Simulator& sim, std::string_view text) {
    // An empty server name matches every server, so "1.1" can yield one pair per server that has
    // that controller, while "north/1.1" looks at north only. An id that does not parse gives the
    // same empty result as one that nobody has.
    std::string serverName;
    if (auto slash = text.find('/'); slash != std::string_view::npos) {
        serverName = std::string(text.substr(0, slash));
        text = text.substr(slash + 1);
    }
    std::vector<std::pair<std::shared_ptr<RelayServer>, ControllerAddress>> found;
    auto id = parseId(text);
    if (!id) return found;
    for (const auto& s : sim.servers())
        if ((serverName.empty() || s->name() == serverName) && s->controller(*id))
            found.emplace_back(s, *id);
    return found;
}

// Applies a fault list to a controller id or a server name.
bool applyFaults(Simulator& sim, std::string_view target, std::string_view list,
                 std::string* error) {
    // Starts from the peer's current faults and stores the copy only after the whole list has
    // parsed, so a bad list leaves this peer as it was.
    auto apply = [&](Peer& peer) {
        Faults f = peer.faults().get();
        if (!parseFaultList(list, f, error)) return false;
        peer.faults().set(f);
        return true;
    };
    bool any = false;
    // An id may belong to a direct controller and to relayed ones behind several servers at once,
    // and all of them get the faults. A target is tried as a server name only when it does not
    // parse as an id.
    if (auto id = parseId(target)) {
        for (const auto& c : sim.controllers())
            if (c->configuredId() == *id) {
                if (!apply(*c)) return false;
                any = true;
            }
        for (const auto& s : sim.servers())
            if (auto c = s->controller(*id)) {
                if (!apply(*c)) return false;
                any = true;
            }
    } else if (auto s = sim.server(std::string(target))) {
        if (!apply(*s)) return false;
        any = true;
    }
    if (!any && error) *error = "no controller or server \"" + std::string(target) + "\"";
    return any;
}

// Prints one line per endpoint, then one per member of each raw Ethernet responder. The layout is
// the one promised in the help text, so programs that start glowsim can read free ports and
// terminal names from it.
void printEndpoints(Simulator& sim) {
    for (const EndpointInfo& e : sim.endpoints()) {
        std::ostringstream line;
        line << (e.server ? "server " : "controller ") << e.peer << ' ' << e.describe();
        if (e.transport == Transport::Pty) line << ' ' << e.address();
        if (e.server) {
            // The endpoint's label is the server's name, which is how the line gets from the
            // endpoint to the route and the controllers behind it.
            auto s = sim.server(e.peer);
            line << " route " << s->route() << " behind";
            for (const auto& c : s->controllers()) line << ' ' << idText(c->id());
        }
        std::printf("%s\n", line.str().c_str());
    }
    for (const auto& r : sim.rawResponders())
        for (const auto& m : r->members()) {
            const raw::Mac& mac = m.mac;
            std::printf("controller %s raw %s %02x:%02x:%02x:%02x:%02x:%02x %s\n",
                        idText(m.controller->configuredId()).c_str(), r->interface().c_str(),
                        mac[0], mac[1], mac[2], mac[3], mac[4], mac[5],
                        raw::dottedText(networkSettings(*m.controller).ip).c_str());
        }
    // Output to a pipe is normally held in a buffer, so without the flush a program waiting for
    // these lines might not see them.
    std::fflush(stdout);
}

// Writes to stdout for an empty target or "-". A named file is truncated each time, so after
// several SIGUSR1 only the latest state remains. Failure to write is reported but does not stop
// the simulator.
void writeDump(Simulator& sim, const std::string& target) {
    QByteArray json = QJsonDocument(sim.dump()).toJson(QJsonDocument::Indented);
    if (target.empty() || target == "-") {
        std::fwrite(json.constData(), 1, size_t(json.size()), stdout);
        std::fflush(stdout);
        return;
    }
    QFile file(QString::fromStdString(target));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(json) != json.size())
        std::fprintf(stderr, "glowsim: cannot write the dump to %s\n", target.c_str());
}

// Runs one line from stdin on the reading thread. It takes at most three words separated by white
// space and ignores the rest, so a fault list must not contain spaces. Unlike bad command-line
// options, a bad command only prints a message and the simulator carries on.
void runCommand(Options& o, const std::string& line) {
    std::istringstream in(line);
    std::string verb, a, b;
    in >> verb >> a >> b;
    // Held for the whole command, so a flap or a signal's dump in the main loop cannot fall in the
    // middle of it.
    std::lock_guard lock(o.mutex);
    std::string error;
    if (verb.empty()) {
        return;
    } else if (verb == "online" || verb == "offline") {
        auto targets = relayed(o.sim, a);
        if (targets.empty()) error = "no relayed controller \"" + a + "\"";
        for (auto& [server, id] : targets) server->setOnline(id, verb == "online");
    } else if (verb == "fault") {
        // The result can be ignored because a failure also fills in error, which is printed below.
        applyFaults(o.sim, a, b, &error);
    } else if (verb == "restart-silence") {
        int ms = std::atoi(a.c_str());
        // Direct controllers and those behind servers are kept in separate lists, so both have to
        // be walked.
        for (const auto& c : o.sim.controllers())
            c->setRestartSilence(std::chrono::milliseconds(ms));
        for (const auto& s : o.sim.servers())
            for (const auto& c : s->controllers())
                c->setRestartSilence(std::chrono::milliseconds(ms));
    } else if (verb == "dump") {
        // Goes to stdout even when --dump-on-exit names a file.
        writeDump(o.sim, "-");
    } else if (verb == "endpoints") {
        printEndpoints(o.sim);
    } else if (verb == "quit") {
        // SIGTERM is blocked in every thread, so it stays pending until main's sigtimedwait picks
        // it up. Quitting thus takes the same clean path as a signal from outside, after this
        // function has released the lock.
        kill(getpid(), SIGTERM);
    } else {
        error = "unknown command \"" + verb +
                "\" (online, offline, fault, restart-silence, dump, endpoints, quit)";
    }
    if (!error.empty()) std::fprintf(stderr, "glowsim: %s\n", error.c_str());
}

// Reads commands from stdin until stopped; end of input just ends the reading.
void readCommands(Options& o, const std::atomic<bool>& stopping) {
    // Holds a line that has not ended yet: after reads of "onl" and "ine 1.1\\n" the command runs
    // once, as "online 1.1". Text without a final newline at end of input is not run.
    std::string pending;
    char buffer[512];
    while (!stopping) {
        pollfd p{STDIN_FILENO, POLLIN, 0};
        // The 100 ms limit lets the loop look at stopping regularly. A plain blocking read would
        // keep main waiting in join() until somebody typed something.
        if (::poll(&p, 1, 100) <= 0) continue;
        ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        // Only this thread ends here; main goes on serving, so glowsim can run with stdin closed
        // or empty.
        if (n <= 0) return;
        pending.append(buffer, size_t(n));
        for (size_t eol; (eol = pending.find('\n')) != std::string::npos;) {
            runCommand(o, pending.substr(0, eol));
            pending.erase(0, eol + 1);
        }
    }
}

}  // namespace

// Builds the site step by step, then serves until told to stop. The order matters: the site file
// and the endpoint options create the controllers and servers, --raw-ether may refer to
// controllers made before it, and the silence, fault, offline and flap options need their targets
// to exist. Only then are the endpoints and "ready" printed and the stdin thread started.
int main(int argc, char** argv) {
    // Only the main thread takes these signals (sigtimedwait below); every
    // thread started later inherits the mask.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGUSR1);
    // A thread without this mask could receive SIGTERM with its default action, which would end
    // the process without the clean stop and the dump.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    // Writing to a pipe or connection whose reader has gone then fails with an error instead of
    // ending the process.
    signal(SIGPIPE, SIG_IGN);

    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName("glowsim");
    CLI::App cli(kDescription, "glowsim");
    cli.formatter(std::make_shared<glow::cli::HelpFormatter>(glow::cli::terminalWidth()));
    cli.footer(std::string(kFooter) + '\n' + Simulator::siteFormatHelp());
    std::vector<std::string> tcpValues, udpValues, ptyValues, serverTcpValues, serverUdpValues,
        rawEtherValues, faultValues, offlineValues, flapValues;
    std::string siteValue, dumpValue;
    // Stays -1 when the option is absent, since 0 is a valid value; the controllers then keep the
    // silence they already have.
    int restartSilenceMs = -1;
    bool verbose = false;
    // Each option takes one value and may be repeated.
    auto repeated = [&](const char* name, std::vector<std::string>& into, const char* value,
                        const char* description) {
        // Each occurrence takes exactly one value, so an option cannot swallow the words that
        // follow it, and take_all keeps the values of all occurrences in order.
        cli.add_option(name, into, description)
            ->option_text(value)
            ->expected(1)
            ->take_all()
            ->allow_extra_args(false);
    };
    repeated("--tcp", tcpValues, "[127.0.0.1:]PORT/Z.C", "controller Z.C (zone.crossing) on TCP");
    repeated("--udp", udpValues, "[127.0.0.1:]PORT/Z.C", "controller Z.C on a UDP socket");
    repeated("--pty", ptyValues, "Z.C",
             "controller Z.C on a new pseudo-terminal; glowlink opens it by its name below /dev "
             "(printed, e.g. pts/5)");
    repeated("--server-tcp", serverTcpValues, "[NAME=][127.0.0.1:]PORT[/Z.C,...]",
             "relay server on TCP with these controllers behind it");
    repeated("--server-udp", serverUdpValues, "[NAME=][127.0.0.1:]PORT[/Z.C,...]",
             "the same over UDP");
    cli.add_option("--site", siteValue, "a site file (JSON, below); combines with the options")
        ->option_text("FILE");
    repeated("--raw-ether", rawEtherValues, "IFACE[/Z.C[=IP],...]",
             "the listed controllers (created if new; without a list, every direct controller) "
             "answer raw Ethernet searches and network settings on interface IFACE; =IP gives a "
             "controller that IP address. Needs CAP_NET_RAW and CAP_NET_ADMIN.");
    repeated("--fault", faultValues, "TARGET:LIST",
             "faults of every controller with id Z.C, or of a server by its name (LIST below)");
    cli.add_option("--restart-silence", restartSilenceMs,
                   "how long a restarted controller stays silent (default 1000)")
        ->option_text("MS")
        ->check(CLI::NonNegativeNumber);
    repeated("--offline", offlineValues, "[SERVER/]Z.C", "start a relayed controller offline");
    repeated("--flap", flapValues, "[SERVER/]Z.C:MS",
             "toggle a relayed controller online/offline every MS");
    cli.add_option("--dump-on-exit", dumpValue,
                   "write the state of everything as JSON on exit (\"-\": stdout)")
        ->option_text("FILE");
    cli.add_flag("-v,--verbose", verbose,
                 "one line per frame on stderr (direction, type, code, length, status)");
    // CallForHelp derives from ParseError, so it has to be caught first; otherwise --help would
    // end as a usage error with code 2.
    try {
        cli.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        std::fputs(cli.help().c_str(), stdout);
        return 0;
    } catch (const CLI::ParseError& e) {
        usageError(e.what());
    }

    Options o;
    Simulator& sim = o.sim;
    // Installed before the first endpoint opens, so frames are logged from the start.
    if (verbose)
        sim.setLogSink([](std::string_view line) {
            auto now = std::chrono::system_clock::now();
            auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch())
                          .count();
            time_t seconds = time_t(ms / 1000);
            tm local{};
            localtime_r(&seconds, &local);
            // The line is a string_view and need not end in a zero byte, hence the explicit
            // length. Printing time and text in one call keeps them together on the stream.
            std::fprintf(stderr, "%02d:%02d:%02d.%03d %.*s\n", local.tm_hour, local.tm_min,
                         local.tm_sec, int(ms % 1000), int(line.size()), line.data());
        });
    std::string error;

    // Loaded before the endpoint options so that those can add endpoints to controllers and
    // servers the file has created.
    if (!siteValue.empty()) {
        QFile file(QString::fromStdString(siteValue));
        if (!file.open(QIODevice::ReadOnly))
            usageError("cannot read " + file.fileName().toStdString());
        QJsonParseError parseError;
        QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &parseError);
        // A null document means the text did not parse, and the parser's message is shown;
        // otherwise it was valid JSON of another kind, such as an array.
        if (!doc.isObject())
            usageError(
                file.fileName().toStdString() + ": " +
                (doc.isNull() ? parseError.errorString().toStdString() : "not a JSON object"));
        if (!sim.loadSite(doc.object(), &error))
            usageError(file.fileName().toStdString() + ": " + error);
    }

    // Opens one endpoint per value: "5001/3.7" gives port 5001 and controller 3.7, while a
    // pseudo-terminal value is the id alone and leaves the port at 0. The endpoint is opened at
    // once, and failure to open it ends the program.
    auto direct = [&](const std::vector<std::string>& values, const char* option,
                      Transport transport) {
        for (const std::string& v : values) {
            const std::string name = option;
            uint16_t port = 0;
            std::string_view idText = v;
            if (transport != Transport::Pty) {
                auto slash = v.find('/');
                if (slash == std::string::npos)
                    usageError(name + ": expected PORT/Z.C, got \"" + v + "\"");
                port = parsePort(std::string_view(v).substr(0, slash), name);
                idText = std::string_view(v).substr(slash + 1);
            }
            auto c = sim.addController(parseIdOrDie(idText, name));
            if (!sim.serve(c, transport, port, &error)) usageError(name + " " + v + ": " + error);
        }
    };
    direct(tcpValues, "--tcp", Transport::Tcp);
    direct(udpValues, "--udp", Transport::Udp);
    direct(ptyValues, "--pty", Transport::Pty);

    // Takes a value apart from the left: "north=6001/1.1,1.2" gives the name north, then the
    // members "1.1,1.2", and leaves "6001" for parsePort. The name and the member list may both be
    // missing.
    auto servers = [&](const std::vector<std::string>& values, const char* option,
                       Transport transport) {
        for (const std::string& v : values) {
            const std::string name = option;
            std::string_view rest = v;
            std::string serverName;
            if (auto eq = rest.find('='); eq != std::string_view::npos) {
                serverName = std::string(rest.substr(0, eq));
                rest = rest.substr(eq + 1);
            }
            std::string_view members;
            if (auto slash = rest.find('/'); slash != std::string_view::npos) {
                members = rest.substr(slash + 1);
                rest = rest.substr(0, slash);
            }
            uint16_t port = parsePort(rest, name);
            // A known name adds to the existing server. Without a name a new server is made each
            // time, so two unnamed options never share one.
            auto s = serverName.empty() ? nullptr : sim.server(serverName);
            if (!s) s = sim.addServer(serverName);
            while (!members.empty()) {
                auto comma = members.find(',');
                ControllerAddress id = parseIdOrDie(members.substr(0, comma), name);
                // Skips ids the server already has, so repeating one in a list or in a later
                // option for the same server keeps the existing controller.
                if (!s->controller(id)) s->addController(id);
                members = comma == std::string_view::npos ? std::string_view()
                                                          : members.substr(comma + 1);
            }
            // Comes after the members are added, so the new endpoint opens with them already
            // behind the server.
            if (!sim.serve(s, transport, port, &error)) usageError(name + " " + v + ": " + error);
        }
    };
    servers(serverTcpValues, "--server-tcp", Transport::Tcp);
    servers(serverUdpValues, "--server-udp", Transport::Udp);

    for (const std::string& v : rawEtherValues) {
        auto slash = v.find('/');
        std::string interface = v.substr(0, slash);
        if (interface.empty()) usageError("--raw-ether: expected IFACE[/Z.C[=IP],...]");
        std::vector<std::shared_ptr<Controller>> members;
        if (slash == std::string::npos) {
            // Without a list this takes the direct controllers known by now, which includes those
            // created by earlier --raw-ether values.
            members = sim.controllers();
        } else {
            std::string_view list = std::string_view(v).substr(slash + 1);
            while (!list.empty()) {
                auto comma = list.find(',');
                std::string_view item = list.substr(0, comma);
                std::string_view ipText;
                if (auto eq = item.find('='); eq != std::string_view::npos) {
                    ipText = item.substr(eq + 1);
                    item = item.substr(0, eq);
                }
                auto c = sim.addController(parseIdOrDie(item, "--raw-ether"));
                if (!ipText.empty()) {
                    in_addr parsed{};
                    if (inet_pton(AF_INET, std::string(ipText).c_str(), &parsed) != 1)
                        usageError("--raw-ether: bad IP address \"" + std::string(ipText) + "\"");
                    // Changes only the four address bytes and writes the block back, so the other
                    // network settings survive. inet_pton already delivers network byte order, so
                    // the bytes are copied without conversion.
                    Bytes block = c->block(cmd::kNetwork);
                    std::memcpy(block.data() + offsetof(raw::NetworkSettings, ip), &parsed, 4);
                    c->setBlock(cmd::kNetwork, block);
                }
                members.push_back(c);
                list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
            }
        }
        if (!sim.serveRawEthernet(interface, members, &error))
            usageError("--raw-ether " + v + ": " + error);
    }

    // Checked once every source of endpoints has been read, so a site file that opens none is
    // refused too unless an option adds one.
    if (sim.endpoints().empty() && sim.rawResponders().empty())
        usageError(
            "nothing to simulate: give --tcp, --udp, --pty, --server-tcp, --server-udp, --raw-ether "
            "or --site");

    // Applied after all controllers exist, so it also reaches those from the site file and those
    // behind servers.
    if (restartSilenceMs >= 0) {
        const int ms = restartSilenceMs;
        for (const auto& c : sim.controllers()) c->setRestartSilence(std::chrono::milliseconds(ms));
        for (const auto& s : sim.servers())
            for (const auto& c : s->controllers())
                c->setRestartSilence(std::chrono::milliseconds(ms));
    }
    for (const std::string& v : faultValues) {
        // Splits at the first colon: "3.7:delay=50,crc" gives target "3.7" and list
        // "delay=50,crc".
        auto colon = v.find(':');
        if (colon == std::string::npos)
            usageError("--fault: expected TARGET:LIST, got \"" + v + "\"");
        if (!applyFaults(sim, std::string_view(v).substr(0, colon),
                         std::string_view(v).substr(colon + 1), &error))
            usageError("--fault " + v + ": " + error);
    }
    for (const std::string& value : offlineValues) {
        auto targets = relayed(sim, value);
        if (targets.empty()) usageError("--offline: no relayed controller \"" + value + "\"");
        for (auto& [server, id] : targets) server->setOnline(id, false);
    }
    for (const std::string& v : flapValues) {
        // "north/1.1:500" splits into the target "north/1.1" and a period of 500 ms. A missing
        // colon, a zero and text that is not a number all end up as ms <= 0 and are refused
        // together.
        auto colon = v.rfind(':');
        int ms = colon == std::string::npos ? 0 : std::atoi(v.c_str() + colon + 1);
        if (ms <= 0) usageError("--flap: expected [SERVER/]Z.C:MS, got \"" + v + "\"");
        auto targets = relayed(sim, std::string_view(v).substr(0, colon));
        if (targets.empty())
            usageError("--flap: no relayed controller \"" + v.substr(0, colon) + "\"");
        // Adds one entry for each matching server. The first toggle comes a full period after this
        // point, not at once.
        for (auto& [server, id] : targets)
            o.flaps.push_back({server, id, std::chrono::milliseconds(ms),
                               std::chrono::steady_clock::now() + std::chrono::milliseconds(ms)});
    }
    o.dumpTarget = dumpValue;

    printEndpoints(sim);
    // Printed after faults, offline states and flaps are in place, so a client that waits for this
    // line meets the site as configured.
    std::printf("ready\n");
    std::fflush(stdout);

    std::atomic<bool> stopping{false};
    // From here on the site and the flaps may be touched only under o.mutex.
    std::thread commands([&] { readCommands(o, stopping); });

    for (;;) {
        // The wait returns after 20 ms even without a signal, which is what drives the flaps; a
        // shorter flap period therefore toggles only about once per tick.
        timespec tick{0, 20'000'000};
        int sig = sigtimedwait(&signals, nullptr, &tick);
        if (sig == SIGINT || sig == SIGTERM) break;
        if (sig == SIGUSR1) {
            // This guard ends with its block, before the mutex is locked again below. The mutex is
            // not recursive, so holding it that long would block the thread on itself.
            std::lock_guard lock(o.mutex);
            writeDump(sim, o.dumpTarget);
        }
        auto now = std::chrono::steady_clock::now();
        std::lock_guard lock(o.mutex);
        for (auto& f : o.flaps) {
            if (now < f.next) continue;
            // Inverts the present state rather than following a fixed pattern, so after an
            // "offline" command the next toggle brings the controller back online.
            f.server->setOnline(f.id, !f.server->isOnline(f.id));
            // Counted from now, not from the missed moment, so a delay causes no burst of toggles.
            // With a period of 500 ms, a toggle due at 1000 but made at 1015 is followed by one
            // due at 1515.
            f.next = now + f.period;
        }
    }

    // The order matters: the stdin thread is ended first, so no command can reach the site while
    // it stops. The dump comes last and then needs no lock.
    stopping = true;
    commands.join();
    sim.stop();
    if (!o.dumpTarget.empty()) writeDump(sim, o.dumpTarget);
    return 0;
}
