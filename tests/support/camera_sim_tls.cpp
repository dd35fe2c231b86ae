#include "support/camera_sim_tls.h"

#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstdio>
#include <cstdlib>
#include <format>
#include <thread>

namespace ostrivo::test {

struct SelfSignedHttpsServer::Impl {
    EVP_PKEY* key = nullptr;
    X509* cert = nullptr;
    std::unique_ptr<httplib::SSLServer> server;
    std::thread thread;
    int port = 0;
    std::atomic<int> served{0};
};

SelfSignedHttpsServer::SelfSignedHttpsServer() : impl_(std::make_unique<Impl>()) {
    // A missing key or certificate leaves nothing to serve, so the process aborts.
    impl_->key = EVP_EC_gen("P-256");
    impl_->cert = X509_new();
    if (!impl_->key || !impl_->cert) std::abort();
    // The version value 2 means X.509 v3.
    X509_set_version(impl_->cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(impl_->cert), 1);
    // Valid from an hour in the past, so small clock differences cannot make it not yet valid,
    // until 24 h from now.
    X509_gmtime_adj(X509_getm_notBefore(impl_->cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(impl_->cert), 24 * 3600);
    X509_set_pubkey(impl_->cert, impl_->key);
    X509_NAME* name = X509_get_subject_name(impl_->cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
    // Issuer equals subject: the certificate signs itself.
    X509_set_issuer_name(impl_->cert, name);
    X509_sign(impl_->cert, impl_->key, EVP_sha256());

    impl_->server = std::make_unique<httplib::SSLServer>(impl_->cert, impl_->key);
    impl_->server->Post(".*", [this](const httplib::Request&, httplib::Response& res) {
        ++impl_->served;
        res.set_content("<ok/>", "application/soap+xml");
    });
    impl_->port = impl_->server->bind_to_any_port("127.0.0.1");
    if (impl_->port <= 0) {
        std::fprintf(stderr, "https test server: cannot bind\n");
        std::abort();
    }
    impl_->thread = std::thread([this] { impl_->server->listen_after_bind(); });
    // Returns only once the server accepts connections, so url() can be used at once.
    impl_->server->wait_until_ready();
}

SelfSignedHttpsServer::~SelfSignedHttpsServer() {
    impl_->server->stop();
    if (impl_->thread.joinable()) impl_->thread.join();
    // The server goes before the certificate and key it was made with.
    impl_->server.reset();
    X509_free(impl_->cert);
    EVP_PKEY_free(impl_->key);
}

std::string SelfSignedHttpsServer::url() const { return std::format("https://127.0.0.1:{}", impl_->port); }
int SelfSignedHttpsServer::requests_served() const { return impl_->served.load(); }

} // namespace ostrivo::test
