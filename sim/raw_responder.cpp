/*
 * Captures ARP frames on one interface in a thread of its own and answers the tagged ones for the
 * controllers added to it. open() prepares the capture handle completely before it constructs the
 * object, because the constructor starts the thread. From then on each frame passes from run() to
 * handle(), which works on a copy of the member list. The list is shared with callers under a
 * mutex, while the counters and the stop flag are atomic.
 */
#include "raw_responder.h"

#include <poll.h>

#include <algorithm>
#include <cstring>

#include "core/codec/blocks.h"

namespace glow::sim {
namespace {

std::string macText(const raw::Mac& mac) {
    // Six two-digit pairs and five colons make 17 characters, plus the terminating zero.
    char text[18];
    std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2],
                  mac[3], mac[4], mac[5]);
    return text;
}

}  // namespace

raw::NetworkSettings networkSettings(const Controller& controller) {
    raw::NetworkSettings s;
    Bytes block = controller.block(cmd::kNetwork);
    // The smaller size bounds the copy, so it neither reads past the block nor writes past the
    // struct.
    std::memcpy(&s, block.data(), std::min(block.size(), sizeof s));
    return s;
}

raw::Mac RawResponder::defaultMac(ControllerAddress id) {
    // Id 3.7 gives 02:47:4c:53:03:07, so different ids get different addresses.
    return {0x02, 0x47, 0x4C, 0x53, id.zone, id.crossing};
}

std::unique_ptr<RawResponder> RawResponder::open(const std::string& interface,
                                                 std::shared_ptr<FrameLog> log,
                                                 std::string* error) {
    auto fail = [&](std::string text) {
        if (error) *error = interface + ": " + text;
        return nullptr;
    };
    char errbuf[PCAP_ERRBUF_SIZE] = {};
    pcap_t* p = pcap_create(interface.c_str(), errbuf);
    if (!p) return fail(errbuf);
    // libpcap takes these options only between pcap_create and pcap_activate. Immediate mode hands
    // over each frame on arrival instead of collecting frames until the timeout.
    pcap_set_snaplen(p, 256);
    pcap_set_promisc(p, 0);
    pcap_set_timeout(p, 10);
    pcap_set_immediate_mode(p, 1);
    int rc = pcap_activate(p);
    // Positive results are warnings and leave the handle usable; only negative ones are errors.
    if (rc < 0) {
        // Copied before pcap_close, because the message lives inside the handle.
        std::string text = pcap_geterr(p);
        pcap_close(p);
        if (rc == PCAP_ERROR_PERM_DENIED)
            text += " (raw frames need CAP_NET_RAW and CAP_NET_ADMIN)";
        return fail(text);
    }
    bpf_program filter{};
    if (pcap_compile(p, &filter, "arp", 1, PCAP_NETMASK_UNKNOWN) != 0 ||
        pcap_setfilter(p, &filter) != 0) {
        std::string text = pcap_geterr(p);
        pcap_freecode(&filter);
        pcap_close(p);
        return fail(text);
    }
    pcap_freecode(&filter);
    // Non-blocking reads let the inner loop of run() end as soon as no frame is waiting; the
    // waiting itself is done by poll.
    pcap_setnonblock(p, 1, errbuf);
    return std::unique_ptr<RawResponder>(new RawResponder(interface, p, std::move(log)));
}

RawResponder::RawResponder(std::string interface, pcap_t* handle, std::shared_ptr<FrameLog> log)
    : interface_(std::move(interface)), handle_(handle), log_(std::move(log)) {
    thread_ = std::thread([this] { run(); });
}

RawResponder::~RawResponder() {
    stop();
}

void RawResponder::stop() {
    // The thread uses handle_ without a lock, so it has to be joined before the handle is closed.
    // A second call finds nothing to join and a null handle.
    stopping_ = true;
    if (thread_.joinable()) thread_.join();
    if (handle_) {
        pcap_close(handle_);
        handle_ = nullptr;
    }
}

void RawResponder::add(std::shared_ptr<Controller> controller, std::optional<raw::Mac> mac) {
    std::lock_guard lock(mutex_);
    // Worked out before the next line moves controller away.
    raw::Mac m = mac ? *mac : defaultMac(controller->configuredId());
    members_.push_back({std::move(controller), m});
}

std::vector<RawResponder::Member> RawResponder::members() const {
    std::lock_guard lock(mutex_);
    return members_;
}

void RawResponder::run() {
    const int fd = pcap_get_selectable_fd(handle_);
    while (!stopping_) {
        // The 20 ms limit bounds how long stop() waits on a quiet segment; the check in the inner
        // loop does the same on a busy one.
        pollfd p{fd, POLLIN, 0};
        ::poll(&p, 1, 20);
        pcap_pkthdr* header;
        const u_char* data;
        while (!stopping_ && pcap_next_ex(handle_, &header, &data) == 1)
            handle({data, std::min<size_t>(header->caplen, header->len)});
    }
}

void RawResponder::handle(std::span<const uint8_t> frame) {
    auto f = raw::parseArp(frame);
    if (!f || f->opcode != raw::kOpRequest) return;
    const bool search = raw::isSearchPayload(f->payload);
    const auto set = raw::parseSetPayload(f->payload);
    if (!search && !set) return;
    if (std::all_of(f->senderMac.begin(), f->senderMac.end(), [](uint8_t b) { return !b; }))
        return;  // nobody to answer
    auto log = [&](const Member& m, const std::string& what) {
        if (log_ && log_->enabled())
            log_->write("raw " + interface_ + " " + what + " from " + raw::dottedText(f->senderIp) +
                        " (" + macText(f->senderMac) + "): controller " +
                        idText(m.controller->id()) + " " + macText(m.mac));
    };
    // One search brings a separate reply from each member that takes traffic, with that member's
    // own MAC and IP address.
    for (const Member& m : members()) {
        if (m.controller->refusesTraffic()) continue;
        raw::NetworkSettings now = networkSettings(*m.controller);
        if (search) {
            auto reply = raw::buildReply(m.mac, now.ip, f->senderMac, f->senderIp,
                                         raw::bytesOf(raw::makeSearchReply(now)));
            pcap_sendpacket(handle_, reply.data(), int(reply.size()));
            ++searches_;
            log(m, "search");
        } else if (set->current == now.ip) {
            // The whole block is read first, so that bytes behind the settings are written back as
            // they were.
            Bytes block = m.controller->block(cmd::kNetwork);
            std::memcpy(block.data(), &set->settings, sizeof set->settings);
            m.controller->setBlock(cmd::kNetwork, block);
            // The acknowledgement already carries the new IP address as its sender, although the
            // request was matched against the old one.
            auto ack = raw::buildReply(m.mac, set->settings.ip, f->senderMac, f->senderIp,
                                       raw::makeSetAck());
            pcap_sendpacket(handle_, ack.data(), int(ack.size()));
            ++settings_;
            log(m, "setting to " + raw::dottedText(set->settings.ip));
        }
    }
}

}  // namespace glow::sim
