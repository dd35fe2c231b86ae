#pragma once
// A WS-Discovery responder for tests: joins 239.255.255.250:3702 and answers every Probe with its
// scripted datagrams, unicast to the sender. Use it only inside a private network namespace.

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ostrivo::test {

// A ProbeMatch envelope carrying the given XAddrs and Scopes texts (either may be omitted by passing
// nullptr).
std::string probe_match(const char* xaddrs, const char* scopes);

class DiscoveryResponder {
public:
    // `replies` are sent in order for each probe received, `delay` after the probe arrived.
    explicit DiscoveryResponder(std::vector<std::string> replies,
                                std::chrono::milliseconds delay = std::chrono::milliseconds(0));
    ~DiscoveryResponder();
    DiscoveryResponder(const DiscoveryResponder&) = delete;
    DiscoveryResponder& operator=(const DiscoveryResponder&) = delete;

    // The probe datagrams received so far.
    std::vector<std::string> probes() const;

private:
    void run();
    std::vector<std::string> replies_;
    std::chrono::milliseconds delay_;
    int fd_ = -1;
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    std::vector<std::string> probes_;
    std::thread thread_;
};

} // namespace ostrivo::test
