// Network namespaces for raw Ethernet tests: a "host" namespace (where
// glowlink runs) and a "segment" namespace (controllers, the capture), made
// for one test, joined by a veth pair lan0 <-> seg0, removed when the test
// ends. Names carry the pid and a random part, since other runs make theirs at
// the same time. Nothing here touches the namespaces the test did not make.
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace glow::testing {

// Runs a shell command; its exit status 0 and its output in *output.
inline bool runCommand(const std::string& command, std::string* output = nullptr) {
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (!pipe) return false;
    std::string text;
    char buffer[256];
    while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) text.append(buffer, n);
    int status = ::pclose(pipe);
    if (output) *output = text;
    return status == 0;
}

// Joins the calling thread to a namespace until destroyed. Threads it starts
// meanwhile are born in that namespace; sockets stay in the one they were made in.
class JoinedNamespace {
public:
    explicit JoinedNamespace(const std::string& name) {
        previous_ = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
        int fd = ::open(("/run/netns/" + name).c_str(), O_RDONLY | O_CLOEXEC);
        ok_ = previous_ >= 0 && fd >= 0 && ::setns(fd, CLONE_NEWNET) == 0;
        if (fd >= 0) ::close(fd);
    }
    ~JoinedNamespace() {
        if (ok_) ::setns(previous_, CLONE_NEWNET);
        if (previous_ >= 0) ::close(previous_);
    }
    JoinedNamespace(const JoinedNamespace&) = delete;
    JoinedNamespace& operator=(const JoinedNamespace&) = delete;
    bool ok() const { return ok_; }

private:
    int previous_ = -1;
    bool ok_ = false;
};

class NetnsPair {
public:
    static constexpr const char* kHostIf = "lan0";
    static constexpr const char* kSegmentIf = "seg0";

    // The two namespaces with lan0 (host) and seg0 (segment) up. Nothing, and
    // the reason, when the kernel refuses.
    static std::unique_ptr<NetnsPair> create(std::string* reason) {
        std::random_device random;
        char tag[32];
        std::snprintf(tag, sizeof tag, "glowt%dx%06x", int(::getpid()),
                      unsigned(random() & 0xFFFFFF));
        std::unique_ptr<NetnsPair> pair(
            new NetnsPair(std::string(tag) + "h", std::string(tag) + "s"));
        std::string output;
        for (const std::string& ns : {pair->host_, pair->segment_}) {
            if (!runCommand("ip netns add " + ns, &output)) {
                if (reason) *reason = "cannot make a network namespace: " + output;
                return nullptr;
            }
            pair->made_.push_back(ns);
        }
        if (!pair->addVeth(kHostIf, kSegmentIf, &output) ||
            !pair->ip(pair->host_, std::string("link set ") + kHostIf + " up", &output) ||
            !pair->ip(pair->segment_, std::string("link set ") + kSegmentIf + " up", &output)) {
            if (reason) *reason = "cannot make a veth pair: " + output;
            return nullptr;
        }
        return pair;
    }

    ~NetnsPair() {
        for (const std::string& ns : made_) runCommand("ip netns del " + ns);
    }

    const std::string& host() const { return host_; }
    const std::string& segment() const { return segment_; }

    // "ip -n NS ARGS"
    bool ip(const std::string& ns, const std::string& args, std::string* output = nullptr) {
        return runCommand("ip -n " + ns + " " + args, output);
    }
    bool host(const std::string& args) { return ip(host_, args); }
    bool segment(const std::string& args) { return ip(segment_, args); }

    // One more veth pair: `hostName` in the host namespace, `segmentName` in
    // the segment namespace, both down.
    bool addVeth(const std::string& hostName, const std::string& segmentName,
                 std::string* output = nullptr) {
        return ip(
            host_,
            "link add " + hostName + " type veth peer name " + segmentName + " netns " + segment_,
            output);
    }

    // The interface's MAC as "aa:bb:cc:dd:ee:ff".
    std::string macOf(const std::string& ns, const std::string& interface) {
        std::string text;
        runCommand("ip netns exec " + ns + " cat /sys/class/net/" + interface + "/address", &text);
        while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
        return text;
    }

    // Runs f on a thread that joined the namespace and returns its result.
    template <typename F>
    auto inside(const std::string& ns, F&& f) -> std::invoke_result_t<F> {
        using R = std::invoke_result_t<F>;
        if constexpr (std::is_void_v<R>) {
            std::thread t([&] {
                JoinedNamespace joined(ns);
                if (joined.ok()) f();
            });
            t.join();
        } else {
            R result{};
            std::thread t([&] {
                JoinedNamespace joined(ns);
                if (joined.ok()) result = f();
            });
            t.join();
            return result;
        }
    }

private:
    NetnsPair(std::string host, std::string segment)
        : host_(std::move(host)), segment_(std::move(segment)) {}

    std::string host_, segment_;
    std::vector<std::string> made_;
};

}  // namespace glow::testing
