// Raw Ethernet search and network setting over libpcap.
#include "raw_ethernet.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pcap/pcap.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <thread>
#include <utility>

namespace glow::link::rawnet {

// The public header states these sizes for callers' buffers. If either side changes alone, the
// build stops here.
static_assert(raw::kAdapterListSize == GLOW_ADAPTER_LIST_SIZE);
static_assert(sizeof(raw::AdapterEntry) == GLOW_ADAPTER_ENTRY_SIZE);
static_assert(raw::kResultBlockSize == GLOW_RESULT_BLOCK_SIZE);
static_assert(raw::kAckOffset == GLOW_RESULT_ACK_OFFSET);

namespace {

using std::chrono::milliseconds;

// 18 bytes hold six pairs of digits, five colons and the final NUL.
std::string macText(const raw::Mac& mac) {
    char text[18];
    std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2],
                  mac[3], mac[4], mac[5]);
    return text;
}

// Copies text into a NUL-terminated field, cut at a UTF-8 character boundary.
void putText(char* field, size_t width, const std::string& text) {
    // One byte is kept for the NUL, so width must be at least 1. If the first byte cut off
    // continues a character, the cut moves back to that character's start: two letters and a
    // two-byte character in a field of 4 leave just the two letters.
    size_t n = std::min(text.size(), width - 1);
    if (n < text.size())
        while (n > 0 && (uint8_t(text[n]) & 0xC0) == 0x80) --n;
    std::memcpy(field, text.data(), n);
    field[n] = '\0';
}

// The adapter's own IPv4 address for the call: the last one it has.
raw::Ipv4 lastIpv4(const Adapter& adapter) {
    // Stays all zero when the adapter has no IPv4 address, which run detects by the first byte.
    raw::Ipv4 own{};
    for (const AdapterAddress& a : adapter.addresses)
        if (a.ipv4) own = a.ip;
    return own;
}

// Puts the first byte highest: the bytes 1, 2, 3, 4 give 0x01020304.
uint32_t asNumber(const raw::Ipv4& ip) {
    return uint32_t(ip[0]) << 24 | uint32_t(ip[1]) << 16 | uint32_t(ip[2]) << 8 | ip[3];
}

// The listener thread: takes every captured frame to the collector, every
// 10 ms, until stopped. Stopping joins it.
class Listener {
public:
    // Holds references only, so the capture and the collector must outlive the listener.
    Listener(Capture& capture, Collector& collector) : capture_(capture), collector_(collector) {
        char error[PCAP_ERRBUF_SIZE];
        // In non-blocking mode pcap_next_ex returns when no frame is waiting. Without it drain
        // could block and the loop would not get to see stop_.
        pcap_setnonblock(capture_.handle, 1, error);
        thread_ = std::thread([this] { run(); });
    }
    ~Listener() { stop(); }
    // May be called twice, as happens when run stops the listener and the destructor follows:
    // after the first join the thread is no longer joinable.
    void stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }

private:
    void run() {
        while (!stop_) {
            drain();
            std::this_thread::sleep_for(milliseconds(10));
        }
        drain();  // what arrived during the last sleep
    }
    // Reads until pcap_next_ex gives something other than 1, be it no frame or an error. The data
    // pointer is valid only until the next read, so take has to finish with the frame before it
    // returns.
    void drain() {
        pcap_pkthdr* header;
        const u_char* data;
        while (pcap_next_ex(capture_.handle, &header, &data) == 1)
            collector_.take({data, std::min<size_t>(header->caplen, header->len)});
    }

    Capture& capture_;
    Collector& collector_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace

// The source is left with a null handle, so only one of the two objects closes it.
Capture::Capture(Capture&& other) noexcept
    : handle(std::exchange(other.handle, nullptr)),
      denied(other.denied),
      error(std::move(other.error)) {}

Capture& Capture::operator=(Capture&& other) noexcept {
    // Without this test a self-assignment would close the handle it is about to keep. Assigning an
    // empty Capture is how run drops a capture it cannot filter.
    if (this != &other) {
        if (handle) pcap_close(handle);
        handle = std::exchange(other.handle, nullptr);
        denied = other.denied;
        error = std::move(other.error);
    }
    return *this;
}

Capture::~Capture() {
    if (handle) pcap_close(handle);
}

bool Capture::send(std::span<const uint8_t> frame) {
    return handle && pcap_sendpacket(handle, frame.data(), int(frame.size())) == 0;
}

// Returns a Capture without a handle on failure, with the reason in error and denied set if
// permission was lacking. The options have to be set between pcap_create and pcap_activate;
// libpcap refuses them on an active handle.
Capture openCapture(const std::string& adapter, int snapLength, bool promiscuous, bool immediate) {
    Capture c;
    char error[PCAP_ERRBUF_SIZE] = {};
    pcap_t* p = pcap_create(adapter.c_str(), error);
    if (!p) {
        c.error = error;
        return c;
    }
    pcap_set_snaplen(p, snapLength);
    pcap_set_promisc(p, promiscuous ? 1 : 0);
    pcap_set_timeout(p, 100);
    // Frames reach the listener as they come, not when a kernel block fills.
    if (immediate) pcap_set_immediate_mode(p, 1);
    int rc = pcap_activate(p);
    // Positive results are warnings, and the handle works in spite of them.
    if (rc < 0) {
        c.denied = rc == PCAP_ERROR_PERM_DENIED || rc == PCAP_ERROR_PROMISC_PERM_DENIED;
        // The message lives inside p, so it is taken before pcap_close frees it.
        c.error = pcap_geterr(p);
        pcap_close(p);
        return c;
    }
    c.handle = p;
    return c;
}

std::optional<std::vector<Adapter>> ethernetAdapters() {
    pcap_if_t* all = nullptr;
    char error[PCAP_ERRBUF_SIZE];
    // No value means that the listing itself failed; an empty list means that no adapter
    // qualified.
    if (pcap_findalldevs(&all, error) != 0) return std::nullopt;
    std::vector<Adapter> list;
    for (pcap_if_t* d = all; d; d = d->next) {
        if (!d->name || (d->flags & PCAP_IF_LOOPBACK)) continue;
        InterfaceFacts facts = interfaceFacts(d->name);
        // Pseudo-devices ("any", "nflog", buses) have no interface index;
        // loopback, tunnels and capture-only devices no Ethernet link layer.
        if (!facts.present || !facts.ethernet || facts.loopback) continue;
        Adapter a;
        a.name = d->name;
        std::string description;
        if (d->description && *d->description) {
            description = d->description;
        } else {
            // Without a description from libpcap the text is built from the driver name, or
            // "Ethernet", and the MAC if known.
            description = facts.driver.empty() ? "Ethernet" : facts.driver;
            if (facts.mac) description += " " + macText(*facts.mac);
        }
        a.text = a.name + " " + description;
        for (pcap_addr_t* addr = d->addresses; addr; addr = addr->next) {
            if (!addr->addr) continue;
            AdapterAddress entry;
            if (addr->addr->sa_family == AF_INET) {
                entry.ipv4 = true;
                const auto* in = reinterpret_cast<const sockaddr_in*>(addr->addr);
                // The address stays as bytes in network order, while the mask is turned into a
                // host-order number so that run can test its bits.
                std::memcpy(entry.ip.data(), &in->sin_addr, 4);
                if (addr->netmask && addr->netmask->sa_family == AF_INET)
                    entry.mask =
                        ntohl(reinterpret_cast<const sockaddr_in*>(addr->netmask)->sin_addr.s_addr);
            } else if (addr->addr->sa_family != AF_INET6) {
                continue;  // link-layer entries are not addresses here
            }
            // IPv6 entries are kept too, without ipv4 set. An adapter that has only these is
            // therefore refused by run with GLOW_RAW_NO_IPV4 and not with GLOW_RAW_NO_ADDRESSES.
            a.addresses.push_back(entry);
        }
        list.push_back(std::move(a));
    }
    pcap_freealldevs(all);
    return list;
}

// Finds the adapter's MAC from a captured ARP reply that names own as its sender and
// kProbeSenderIp as its target. Sets denied, if given, from the attempt to open the capture.
std::optional<raw::Mac> learnMacByProbe(const std::string& adapter, const raw::Ipv4& own,
                                        milliseconds limit, bool* denied) {
    Capture c = openCapture(adapter, 60, true, true);
    if (denied) *denied = c.denied;
    if (!c) return std::nullopt;
    char error[PCAP_ERRBUF_SIZE];
    pcap_setnonblock(c.handle, 1, error);
    const auto probe = raw::buildProbe(own);
    const auto end = std::chrono::steady_clock::now() + limit;
    // The limit is tested only between rounds of about 110 ms: a limit of 500 ms lets a fifth
    // round start near 440 and end near 550.
    while (std::chrono::steady_clock::now() < end) {
        // A failed send is not reported; the next round simply tries again.
        c.send(probe);
        // The answer is awaited 10 ms, then 100 ms more while other frames pass.
        for (int tick = 0; tick < 11; ++tick) {
            std::this_thread::sleep_for(milliseconds(10));
            pcap_pkthdr* header;
            const u_char* data;
            while (pcap_next_ex(c.handle, &header, &data) == 1) {
                auto f = raw::parseArp({data, std::min<size_t>(header->caplen, header->len)});
                if (f && f->opcode == raw::kOpReply && f->senderIp == own &&
                    f->targetIp == raw::kProbeSenderIp)
                    return f->senderMac;
            }
        }
    }
    return std::nullopt;
}

// Runs on the listener thread and writes straight into the caller's result block. Only ARP replies
// count, and those from the adapter's own MAC are ignored.
void Collector::take(std::span<const uint8_t> frame) {
    auto f = raw::parseArp(frame);
    if (!f || f->opcode != raw::kOpReply || f->senderMac == own_) return;
    if (setMode_) {
        // In set mode just this one byte is written and no record is added.
        if (raw::isSetAck(f->payload)) block_[raw::kAckOffset] = raw::kAcknowledged;
        return;
    }
    const std::string sender = raw::dottedText(f->senderIp);
    for (size_t n = 0; n < count_; ++n) {
        const char* ip = reinterpret_cast<const char*>(block_.data()) +
                         n * sizeof(raw::ResultRecord) + offsetof(raw::ResultRecord, ip);
        // An answer is dropped when its ARP sender address equals the ip text of a record already
        // stored.
        if (strncmp(ip, sender.c_str(), sizeof raw::ResultRecord::ip) == 0) return;
    }
    // Record 1023 holds the acknowledgement byte: further answers are dropped.
    if (count_ >= raw::kMaxResults) return;
    auto settings = raw::parseSearchReply(f->payload);
    if (!settings) return;
    const raw::ResultRecord record = raw::makeRecord(*settings);
    std::memcpy(block_.data() + count_ * sizeof record, &record, sizeof record);
    // Raised after the record is complete, so count_ covers whole records only.
    ++count_;
}

// Fills the caller's buffer and keeps the list for the next searchOrSet, which takes entry n here
// as adapter number n + 1. Returns the number of adapters, or a negative value if libpcap cannot
// list them.
int32_t RawEthernet::listAdapters(char* buffer) {
    if (!buffer) return GLOW_RAW_BAD_ARGUMENT;
    // A second call is turned away at once instead of waiting for a search that may sleep for some
    // time.
    std::unique_lock lock(busy_, std::try_to_lock);
    if (!lock) return GLOW_RAW_BUSY;
    std::memset(buffer, 0, raw::kAdapterListSize);
    adapters_ = ethernetAdapters();
    if (!adapters_) return -1;
    // Also limits the stored list, so the numbers searchOrSet accepts match the entries that fit
    // the buffer.
    if (adapters_->size() > raw::kAdapterEntries) adapters_->resize(raw::kAdapterEntries);
    for (size_t n = 0; n < adapters_->size(); ++n) {
        const Adapter& a = (*adapters_)[n];
        auto first = std::find_if(a.addresses.begin(), a.addresses.end(),
                                  [](const AdapterAddress& x) { return x.ipv4; });
        if (first == a.addresses.end()) continue;  // listed and counted, entry left empty
        char* entry = buffer + n * sizeof(raw::AdapterEntry);
        putText(entry + offsetof(raw::AdapterEntry, ip), sizeof raw::AdapterEntry::ip,
                raw::dottedText(first->ip));
        putText(entry + offsetof(raw::AdapterEntry, name), sizeof raw::AdapterEntry::name, a.text);
    }
    return int32_t(adapters_->size());
}

// Mode 0 searches and mode 1 sets. Arguments are checked before the lock is taken, so a bad mode
// or payload changes neither the results nor the listing.
int32_t RawEthernet::searchOrSet(int32_t adapter, int32_t mode, const uint8_t* payload,
                                 uint32_t length) {
    if (mode != 0 && mode != 1) return GLOW_RAW_BAD_ARGUMENT;
    const bool setMode = mode == 1;
    // A null payload is accepted with length 0 and sends all zeros.
    if (setMode && ((!payload && length > 0) || length > request_.size()))
        return GLOW_RAW_BAD_ARGUMENT;
    std::unique_lock lock(busy_, std::try_to_lock);
    if (!lock) return GLOW_RAW_BUSY;

    // The acknowledgement is cleared in both modes, but a set leaves the records of the last
    // search in the block.
    results_[raw::kAckOffset] = 0;
    if (setMode) {
        // A fixed kRequestPayloadSize bytes are sent, so what a short payload leaves over must not
        // come from an earlier request.
        request_.fill(0);
        if (length > 0) std::memcpy(request_.data(), payload, length);
    } else {
        results_.fill(0);
    }
    resultCount_ = 0;
    // The call releases the listing whatever its outcome.
    std::optional<std::vector<Adapter>> list = std::move(adapters_);
    // A moved-from optional still holds a value, so the reset is needed to mark the listing as
    // used. Another call without a new listAdapters gets GLOW_RAW_NO_ADAPTER.
    adapters_.reset();
    if (!list || adapter < 1 || size_t(adapter) > list->size()) return GLOW_RAW_NO_ADAPTER;
    return run((*list)[size_t(adapter) - 1], setMode);
}

// Asks the system first, then the cache, and probes the network last because that takes time. Only
// successful probes are cached, so a failed one is repeated on the next call.
std::optional<raw::Mac> RawEthernet::macOf(const std::string& adapter, const raw::Ipv4& own,
                                           bool* denied) {
    if (auto mac = interfaceFacts(adapter).mac) return mac;
    if (auto it = probedMacs_.find(adapter); it != probedMacs_.end()) return it->second;
    auto mac = learnMacByProbe(adapter, own, kProbeLimit, denied);
    if (mac) probedMacs_[adapter] = *mac;
    return mac;
}

// Called with busy_ held by searchOrSet until it returns, so results_ and request_ stay reserved
// for this call through all its waits.
int32_t RawEthernet::run(const Adapter& adapter, bool setMode) {
    if (adapter.addresses.empty()) return GLOW_RAW_NO_ADDRESSES;
    const raw::Ipv4 own = lastIpv4(adapter);
    if (own[0] == 0) return GLOW_RAW_NO_IPV4;  // its dotted text begins with "0"
    bool denied = false;
    auto mac = macOf(adapter.name, own, &denied);
    if (!mac) return denied ? GLOW_RAW_NO_PERMISSION : GLOW_RAW_NO_MAC;

    // Collector, capture and listener are declared in this order so that they are destroyed in
    // reverse: an early return below joins the thread before what it uses goes away.
    Collector collector(results_, setMode, *mac);
    Capture capture = openCapture(adapter.name, 120, false, true);
    if (capture.denied) return GLOW_RAW_NO_PERMISSION;
    if (capture) {
        // Zeroed so that pcap_freecode has nothing to free after a failed compile. The backslash
        // is needed because arp is itself a keyword of the filter language.
        bpf_program filter{};
        if (pcap_compile(capture.handle, &filter, "ether proto \\arp", 1, htonl(0xFFFF0000)) != 0)
            capture = Capture();
        else if (pcap_setfilter(capture.handle, &filter) != 0)
            capture = Capture();
        pcap_freecode(&filter);
    }
    // Without a capture the call still sends and waits, but collects nothing.
    std::optional<Listener> listener;
    if (capture) listener.emplace(capture, collector);
    // Gives the listener time to start before the first frame goes out, so that quick answers are
    // not missed.
    std::this_thread::sleep_for(kListenerStart);

    {
        // Sending uses a handle of its own, closed at the end of this block before the wait for
        // answers.
        Capture sender = openCapture(adapter.name, 60, false, false);
        if (sender.denied) return GLOW_RAW_NO_PERMISSION;
        if (sender) {
            for (const AdapterAddress& a : adapter.addresses) {
                // Sends one frame per usable IPv4 address. Mask 0xFFFFFF00 passes; 0 fails the
                // top-bit test, and 0xFFFFFFFF leaves no other host in the subnet.
                if (!a.ipv4 || asNumber(a.ip) == 0 || !(a.mask & 0x80000000u) ||
                    a.mask == 0xFFFFFFFFu)
                    continue;
                if (setMode)
                    sender.send(
                        raw::buildSet(*mac, a.ip, {request_.data(), raw::kRequestPayloadSize}));
                else
                    sender.send(raw::buildSearch(*mac, a.ip));
                std::this_thread::sleep_for(kBetweenFrames);
            }
        }
    }

    std::this_thread::sleep_for(kAfterSending);
    // The join has to come before count() is read, since the listener thread changes it until
    // then. The result is 0 even if nobody answered.
    if (listener) listener->stop();
    resultCount_ = collector.count();
    return 0;
}

// Copies the whole block, unused records included, so out needs room for all of results_. Returns
// null while a search or set is running.
uint8_t* RawEthernet::copyResults(uint8_t* out) {
    if (!out) return nullptr;
    std::unique_lock lock(busy_, std::try_to_lock);
    if (!lock) return nullptr;
    std::memcpy(out, results_.data(), results_.size());
    return out;
}

// Built on the first call; the language makes this happen once even if several threads arrive
// together.
RawEthernet& rawEthernet() {
    static RawEthernet instance;
    return instance;
}

}  // namespace glow::link::rawnet
