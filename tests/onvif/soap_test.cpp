// The SOAP transport against the camera simulator: exact envelopes, the digest as the camera checks
// it, and every failure text.
#include "onvif/soap.h"
#include "support/camera_sim.h"
#include "support/camera_sim_tls.h"

#include <gtest/gtest.h>

#include <chrono>
#include <regex>

namespace ostrivo::onvif {
namespace {

using test::CameraSimulator;
using test::SimReply;

const std::string kInfoBody = std::format("<tds:GetDeviceInformation xmlns:tds=\"{}\"/>", NS_DEVICE);
const std::string kInfoAction = soap_action(NS_DEVICE, "GetDeviceInformation");

// Escaping is the four entities in that order; the apostrophe stays.
TEST(Soap, XmlEscape) {
    EXPECT_EQ(xml_escape(R"(a&b<c>d"e'f)"), "a&amp;b&lt;c&gt;d&quot;e'f");
    EXPECT_EQ(xml_escape("&lt;"), "&amp;lt;");
    EXPECT_EQ(xml_escape(""), "");
}

// The header for a fixed nonce and time, byte for byte, with a digest computed by hand elsewhere:
// SHA-1(00 01 .. 0f + "2024-03-01T08:15:30Z" + "secret").
TEST(Soap, SecurityHeaderTemplate) {
    std::array<std::uint8_t, 16> nonce{};
    for (std::size_t i = 0; i < nonce.size(); ++i) nonce[i] = static_cast<std::uint8_t>(i);
    auto header = wsse_security_header_with("a&<b", "secret", nonce, "2024-03-01T08:15:30Z");
    const std::string expected =
        "<wsse:Security s:mustUnderstand=\"1\" "
        "xmlns:wsse=\"http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-secext-1.0.xsd\" "
        "xmlns:wsu=\"http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-utility-1.0.xsd\">"
        "<wsse:UsernameToken><wsse:Username>a&amp;&lt;b</wsse:Username>"
        "<wsse:Password Type=\"http://docs.oasis-open.org/wss/2004/01/"
        "oasis-200401-wss-username-token-profile-1.0#PasswordDigest\">DIGEST</wsse:Password>"
        "<wsse:Nonce EncodingType=\"http://docs.oasis-open.org/wss/2004/01/"
        "oasis-200401-wss-soap-message-security-1.0#Base64Binary\">AAECAwQFBgcICQoLDA0ODw==</wsse:Nonce>"
        "<wsu:Created>2024-03-01T08:15:30Z</wsu:Created></wsse:UsernameToken></wsse:Security>";
    std::smatch m;
    std::regex digest_re("PasswordDigest\">([A-Za-z0-9+/=]{28})<");
    ASSERT_TRUE(std::regex_search(header, m, digest_re)) << header;
    std::string with_placeholder = header;
    with_placeholder.replace(static_cast<std::size_t>(m.position(1)), 28, "DIGEST");
    EXPECT_EQ(with_placeholder, expected);
    EXPECT_EQ(wsse_security_header("", "secret"), "");
}

// The envelope: one line, a Header only for a non-empty user name.
TEST(Soap, Envelope) {
    EXPECT_EQ(soap_envelope("", "<b/>"),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?><s:Envelope "
              "xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\"><s:Body><b/></s:Body></s:Envelope>");
    EXPECT_EQ(soap_envelope("<h/>", "<b/>"),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?><s:Envelope "
              "xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\"><s:Header><h/></s:Header><s:Body><b/></s:Body>"
              "</s:Envelope>");
}

// What reaches the camera: the Content-Type with the action, the exact envelope, and a digest the
// camera accepts; two calls in the same second carry different nonces.
TEST(Soap, RequestAsTheCameraSeesIt) {
    CameraSimulator camera;
    ASSERT_TRUE(soap_call(camera.device_url(), kInfoAction, kInfoBody, "admin", "secret"));
    ASSERT_TRUE(soap_call(camera.device_url(), kInfoAction, kInfoBody, "admin", "secret"));
    auto log = camera.requests();
    ASSERT_EQ(log.size(), 2u);
    for (const auto& r : log) {
        EXPECT_EQ(r.status, 200);
        EXPECT_TRUE(r.digest_ok) << r.body;
        EXPECT_EQ(r.wsse_user, "admin");
        EXPECT_EQ(r.content_type, "application/soap+xml; charset=utf-8; action=\"" + kInfoAction + "\"");
        EXPECT_EQ(r.wsse_nonce.size(), 24u);
        EXPECT_TRUE(std::regex_match(r.wsse_created, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)"))) << r.wsse_created;
        auto header = r.body.substr(0, r.body.find("<s:Body>"));
        EXPECT_EQ(r.body, soap_envelope(header.substr(header.find("<wsse:Security"),
                                                      header.find("</s:Header>") - header.find("<wsse:Security")),
                                        kInfoBody));
    }
    EXPECT_NE(log[0].wsse_nonce, log[1].wsse_nonce);
    EXPECT_NE(log[0].body, log[1].body);
}

// A user name with markup characters is escaped and still verifies; a password with them is hashed
// as typed; an empty password is a digest too.
TEST(Soap, CredentialsWithMarkupCharacters) {
    test::CameraScenario s;
    s.username = "ad&<min";
    s.password = "p&<\"'>w";
    CameraSimulator camera(s);
    ASSERT_TRUE(soap_call(camera.device_url(), kInfoAction, kInfoBody, s.username, s.password));
    auto r = camera.requests().at(0);
    EXPECT_NE(r.body.find("<wsse:Username>ad&amp;&lt;min</wsse:Username>"), std::string::npos) << r.body;
    EXPECT_TRUE(r.digest_ok);

    s.username = "admin";
    s.password = "";
    camera.set_scenario(s);
    EXPECT_TRUE(soap_call(camera.device_url(), kInfoAction, kInfoBody, "admin", ""));
}

// No user name: no Header element, the Body follows the Envelope start tag.
TEST(Soap, EmptyUserSendsNoHeader) {
    CameraSimulator camera(test::scenario_named("open"));
    ASSERT_TRUE(soap_call(camera.device_url(), kInfoAction, kInfoBody, "", "ignored"));
    auto r = camera.requests().at(0);
    EXPECT_EQ(r.body, soap_envelope("", kInfoBody));
    EXPECT_FALSE(r.wsse_user.has_value());
}

// Status handling: 401 is the one error; a 500 fault and a 400 come back as replies.
TEST(Soap, StatusHandling) {
    CameraSimulator camera;
    auto wrong = soap_call(camera.device_url(), kInfoAction, kInfoBody, "admin", "wrong");
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error().message(), "unauthorized (401) — check the camera username/password");
    auto none = soap_call(camera.device_url(), kInfoAction, kInfoBody, "", "");
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().message(), "unauthorized (401) — check the camera username/password");

    auto s = camera.scenario();
    s.overrides["GetDeviceInformation"] = SimReply{500, test::soap_fault("boom")};
    s.overrides["GetScopes"] = SimReply{400, "not soap at all"};
    camera.set_scenario(s);
    auto fault = soap_call(camera.device_url(), kInfoAction, kInfoBody, "admin", "secret");
    ASSERT_TRUE(fault) << fault.error().message();
    EXPECT_NE(fault->find("boom"), std::string::npos);
    auto scopes = soap_call(camera.device_url(), soap_action(NS_DEVICE, "GetScopes"),
                            std::format("<tds:GetScopes xmlns:tds=\"{}\"/>", NS_DEVICE), "admin", "secret");
    ASSERT_TRUE(scopes);
    EXPECT_EQ(*scopes, "not soap at all");
}

// Bodies the client will not take: over 10 MiB, and not UTF-8.
TEST(Soap, UnreadableBodies) {
    CameraSimulator camera;
    auto s = camera.scenario();
    s.overrides["GetDeviceInformation"] = SimReply{200, std::string(10 * 1024 * 1024 + 1, 'x')};
    camera.set_scenario(s);
    auto big = soap_call(camera.device_url(), kInfoAction, kInfoBody, "admin", "secret");
    ASSERT_FALSE(big);
    EXPECT_EQ(big.error().message(), "reading SOAP response body from " + camera.device_url());

    s.overrides["GetDeviceInformation"] = SimReply{200, std::string(10 * 1024 * 1024, 'x')};
    camera.set_scenario(s);
    auto limit = soap_call(camera.device_url(), kInfoAction, kInfoBody, "admin", "secret");
    ASSERT_TRUE(limit) << limit.error().message();
    EXPECT_EQ(limit->size(), 10u * 1024 * 1024);

    s.overrides["GetDeviceInformation"] = SimReply{200, "<a>\xff\xfe</a>"};
    camera.set_scenario(s);
    auto bad = soap_call(camera.device_url(), kInfoAction, kInfoBody, "admin", "secret");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message(), "reading SOAP response body from " + camera.device_url());
}

// Transport failures: refused connection, a name that does not resolve, a malformed address.
TEST(Soap, TransportFailures) {
    for (std::string url : {"http://127.0.0.1:1/onvif/device_service", "http://no-such-host.invalid/onvif",
                            "not a url", "ftp://127.0.0.1/x"}) {
        auto r = soap_call(url, kInfoAction, kInfoBody, "admin", "secret");
        ASSERT_FALSE(r) << url;
        EXPECT_EQ(r.error().message(), "SOAP POST to " + url + " failed");
        EXPECT_NE(r.error().cause(), nullptr);
    }
}

// A camera that never answers: the call gives up after the 10-second limit.
TEST(Soap, SilentCameraEndsAtTheTimeLimit) {
    test::CameraScenario s;
    s.overrides["GetDeviceInformation"] = SimReply{200, "late", std::chrono::milliseconds(20000)};
    CameraSimulator camera(s);
    auto start = std::chrono::steady_clock::now();
    auto r = soap_call(camera.device_url(), kInfoAction, kInfoBody, "admin", "secret");
    auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "SOAP POST to " + camera.device_url() + " failed");
    EXPECT_LT(took, std::chrono::seconds(15));
}

// Certificate verification stays on: a self-signed https service is a transport failure.
TEST(Soap, SelfSignedCertificateIsRefused) {
    test::SelfSignedHttpsServer server;
    auto url = server.url() + "/onvif/device_service";
    auto r = soap_call(url, kInfoAction, kInfoBody, "admin", "secret");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "SOAP POST to " + url + " failed");
    EXPECT_EQ(server.requests_served(), 0) << "the request must not be sent over an unverified connection";
}

} // namespace
} // namespace ostrivo::onvif
