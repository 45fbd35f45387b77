// Interface facts on Linux, asked through a socket so that they come from the
// calling thread's network namespace (as libpcap's own handles do).
#include <linux/ethtool.h>
#include <linux/sockios.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "raw_ethernet.h"

namespace glow::link::rawnet {

InterfaceFacts interfaceFacts(const std::string& name) {
    InterfaceFacts facts;
    // IFNAMSIZ counts the terminating zero: it is 16 on Linux, so 15 characters is the longest
    // name accepted. The limit also bounds the memcpy below, and the zeroed request supplies the
    // terminator.
    if (name.empty() || name.size() >= IFNAMSIZ) return facts;
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return facts;
    ifreq request{};
    std::memcpy(request.ifr_name, name.c_str(), name.size());
    // The answers share one union inside ifreq, so each is read before the next ioctl overwrites
    // it.
    if (::ioctl(fd, SIOCGIFINDEX, &request) == 0 && request.ifr_ifindex > 0) {
        facts.present = true;
        if (::ioctl(fd, SIOCGIFFLAGS, &request) == 0)
            facts.loopback = (request.ifr_flags & IFF_LOOPBACK) != 0;
        if (::ioctl(fd, SIOCGIFHWADDR, &request) == 0) {
            facts.ethernet = request.ifr_hwaddr.sa_family == ARPHRD_ETHER;
            raw::Mac mac;
            std::memcpy(mac.data(), request.ifr_hwaddr.sa_data, mac.size());
            // An all-zero address leaves mac empty while ethernet stays true.
            if (facts.ethernet && std::any_of(mac.begin(), mac.end(), [](uint8_t b) { return b; }))
                facts.mac = mac;
        }
        ethtool_drvinfo info{};
        info.cmd = ETHTOOL_GDRVINFO;
        // The driver name comes back through this pointer, so info must outlive the ioctl. strnlen
        // keeps the copy inside the fixed array.
        request.ifr_data = reinterpret_cast<char*>(&info);
        if (::ioctl(fd, SIOCETHTOOL, &request) == 0)
            facts.driver.assign(info.driver, strnlen(info.driver, sizeof info.driver));
    }
    ::close(fd);
    return facts;
}

}  // namespace glow::link::rawnet
