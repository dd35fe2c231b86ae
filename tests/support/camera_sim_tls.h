#pragma once
// An https camera endpoint on 127.0.0.1 with a freshly made self-signed certificate: a client that
// verifies certificates (as ours does) must refuse it.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace ostrivo::test {

class SelfSignedHttpsServer {
public:
    SelfSignedHttpsServer();
    ~SelfSignedHttpsServer();
    SelfSignedHttpsServer(const SelfSignedHttpsServer&) = delete;
    SelfSignedHttpsServer& operator=(const SelfSignedHttpsServer&) = delete;

    std::string url() const; // https://127.0.0.1:PORT
    int requests_served() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace ostrivo::test
