// Raw Ethernet search and network setting over libpcap: the adapter list, the
// search or set call with its listener, and the result block.
//
// This header is the library's C++ face for its own sources and its tests;
// glowdesk sees only glowlink.h.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "glowlink.h"
#include "raw_frames.h"

typedef struct pcap pcap_t;

namespace glow::link::rawnet {

// What the system says about a network interface (raw_interfaces_*.cpp).
struct InterfaceFacts {
    bool present = false;   // a kernel interface with an index
    bool ethernet = false;  // Ethernet link layer
    bool loopback = false;
    std::optional<raw::Mac> mac;  // its hardware address, when it has a non-zero one
    std::string driver;           // e.g. "veth", "e1000e"; empty when unknown
};
InterfaceFacts interfaceFacts(const std::string& name);

struct AdapterAddress {
    bool ipv4 = false;  // else IPv6
    raw::Ipv4 ip{};     // zero for IPv6
    uint32_t mask = 0;  // IPv4 netmask, most significant octet first; 0 when none
};

struct Adapter {
    std::string name;                       // the system's name, for opening it
    std::string text;                       // "<name> <description>", as listed
    std::vector<AdapterAddress> addresses;  // IPv4 and IPv6, in the system's order
};

// The adapters with an Ethernet link layer, in libpcap's order; pseudo-devices,
// loopback and capture-only devices left out. Nothing when libpcap cannot
// enumerate the devices.
std::optional<std::vector<Adapter>> ethernetAdapters();

// A libpcap capture handle; `denied` tells a missing raw-network capability
// from other failures.
struct Capture {
    pcap_t* handle = nullptr;
    bool denied = false;
    std::string error;

    Capture() = default;
    Capture(Capture&& other) noexcept;
    Capture& operator=(Capture&& other) noexcept;
    ~Capture();
    explicit operator bool() const { return handle != nullptr; }
    // Sends one frame; false when libpcap refuses it.
    bool send(std::span<const uint8_t> frame);
};
Capture openCapture(const std::string& adapter, int snapLength, bool promiscuous, bool immediate);

// Learns an adapter's MAC from the address probe: someone on the segment
// answering "who has `own`" to 112.112.112.112. Gives up after `limit`.
// Nothing when no answer came; `denied` set when the adapter cannot be opened
// for want of the raw-network capability.
std::optional<raw::Mac> learnMacByProbe(const std::string& adapter, const raw::Ipv4& own,
                                        std::chrono::milliseconds limit, bool* denied);

// The listener's rules: which captured frames become result records or the
// set acknowledgement. Writes into a result block it is given.
class Collector {
public:
    Collector(std::span<uint8_t, raw::kResultBlockSize> block, bool setMode, const raw::Mac& own)
        : block_(block), setMode_(setMode), own_(own) {}
    void take(std::span<const uint8_t> frame);
    size_t count() const { return count_; }

private:
    std::span<uint8_t, raw::kResultBlockSize> block_;
    bool setMode_;
    raw::Mac own_;
    size_t count_ = 0;
};

// The fixed waits of a search or set call.
inline constexpr std::chrono::milliseconds kListenerStart{1000};
inline constexpr std::chrono::milliseconds kBetweenFrames{35};
inline constexpr std::chrono::milliseconds kAfterSending{1500};
inline constexpr std::chrono::milliseconds kProbeLimit{2000};

class RawEthernet {
public:
    // _QV_NET_LED_GetNetCard
    int32_t listAdapters(char* buffer);
    // _QV_NET_LED_SendArpPacket
    int32_t searchOrSet(int32_t adapter, int32_t mode, const uint8_t* payload, uint32_t length);
    // _QV_NET_LED_GetNetIP
    uint8_t* copyResults(uint8_t* out);

private:
    int32_t run(const Adapter& adapter, bool setMode);
    std::optional<raw::Mac> macOf(const std::string& adapter, const raw::Ipv4& own, bool* denied);

    std::mutex busy_;  // one call at a time; a concurrent call is refused
    std::optional<std::vector<Adapter>> adapters_;  // the last listing, until a search or set
    std::array<uint8_t, raw::kRequestPayloadSize + 2> request_{};
    alignas(8) std::array<uint8_t, raw::kResultBlockSize> results_{};
    size_t resultCount_ = 0;
    std::map<std::string, raw::Mac> probedMacs_;  // MACs learned by the probe, per adapter
};

RawEthernet& rawEthernet();

}  // namespace glow::link::rawnet
