// A capture on one interface for raw Ethernet tests: records every frame with
// its kernel timestamp and can answer frames with whatever bytes the test's
// handler returns. Open it on a thread that is in the interface's namespace
// (NetnsPair::inside); its own thread keeps working from anywhere.
#pragma once

#include <pcap/pcap.h>
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace glow::testing {

class RawTap {
public:
    using Bytes = std::vector<uint8_t>;
    using Handler = std::function<std::vector<Bytes>(const Bytes& frame)>;
    struct Frame {
        Bytes bytes;
        std::chrono::microseconds at;  // since the epoch, as the kernel stamped it
    };

    // Nothing (and the reason) when the interface cannot be opened.
    static std::unique_ptr<RawTap> open(const std::string& interface, Handler handler,
                                        std::string* reason) {
        char error[PCAP_ERRBUF_SIZE] = {};
        pcap_t* p = pcap_create(interface.c_str(), error);
        if (p) {
            pcap_set_snaplen(p, 2048);
            pcap_set_promisc(p, 1);
            pcap_set_immediate_mode(p, 1);
            pcap_set_timeout(p, 10);
            if (pcap_activate(p) < 0) {
                std::snprintf(error, sizeof error, "%s", pcap_geterr(p));
                pcap_close(p);
                p = nullptr;
            }
        }
        if (!p) {
            if (reason) *reason = interface + ": " + error;
            return nullptr;
        }
        pcap_setnonblock(p, 1, error);
        return std::unique_ptr<RawTap>(new RawTap(p, std::move(handler)));
    }

    ~RawTap() {
        stop_ = true;
        thread_.join();
        pcap_close(handle_);
    }

    std::vector<Frame> frames() const {
        std::lock_guard lock(mutex_);
        return frames_;
    }
    // Frames whose source MAC (bytes 6..11) is `mac` and which are at least
    // `minimum` bytes long.
    std::vector<Frame> framesFrom(const Bytes& mac, size_t minimum = 0) const {
        std::vector<Frame> out;
        for (const Frame& f : frames())
            if (f.bytes.size() >= std::max<size_t>(12, minimum) &&
                std::equal(mac.begin(), mac.end(), f.bytes.begin() + 6))
                out.push_back(f);
        return out;
    }
    // Sends a frame on the interface.
    bool send(const Bytes& frame) {
        std::lock_guard lock(sendMutex_);
        return pcap_sendpacket(handle_, frame.data(), int(frame.size())) == 0;
    }

private:
    RawTap(pcap_t* handle, Handler handler) : handle_(handle), handler_(std::move(handler)) {
        thread_ = std::thread([this] { run(); });
    }

    void run() {
        const int fd = pcap_get_selectable_fd(handle_);
        while (!stop_) {
            pollfd p{fd, POLLIN, 0};
            ::poll(&p, 1, 10);
            pcap_pkthdr* header;
            const u_char* data;
            while (pcap_next_ex(handle_, &header, &data) == 1) {
                Frame f{Bytes(data, data + header->caplen),
                        std::chrono::seconds(header->ts.tv_sec) +
                            std::chrono::microseconds(header->ts.tv_usec)};
                {
                    std::lock_guard lock(mutex_);
                    frames_.push_back(f);
                }
                if (handler_)
                    for (const Bytes& answer : handler_(f.bytes)) send(answer);
            }
        }
    }

    pcap_t* handle_;
    Handler handler_;
    mutable std::mutex mutex_;
    std::mutex sendMutex_;
    std::vector<Frame> frames_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace glow::testing
