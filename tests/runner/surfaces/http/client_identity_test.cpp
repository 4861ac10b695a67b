// The service client's TLS settings: extra roots and the client identity
// from PEM files, their error chains, and a real handshake with a server
// that requires a client certificate.

#include <curl/curl.h>

#include <fstream>

#include <gtest/gtest.h>

#include "core/error.hpp"
#include "runner/surfaces/http/client_identity.hpp"
#include "support/files.hpp"
#include "support/http_server.hpp"
#include "support/test_certs.hpp"

namespace mendrel::runner {
namespace {

namespace fs = std::filesystem;
using test::TestCerts;

using test::TempFolder;

std::vector<std::string> chain_of(const std::function<void()>& fn) {
    try {
        fn();
    } catch (const Error& e) {
        return e.chain();
    }
    return {"(no error)"};
}

// A GET straight to the server (no proxy) with the builder's settings.
std::string fetch(const std::string& url, const HttpClientBuilder& b) {
    CURL* h = curl_easy_init();
    char err[CURL_ERROR_SIZE] = {0};
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, err);
    curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, 10000L);
    std::string body;
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, +[](char* d, size_t s, size_t n, void* u) {
        static_cast<std::string*>(u)->append(d, s * n);
        return s * n;
    });
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
    b.apply(h);
    CURLcode rc = curl_easy_perform(h);
    curl_easy_cleanup(h);
    return rc == CURLE_OK ? body : std::string("error: ") + err;
}

TEST(ClientIdentity, NothingConfiguredKeepsTheDefaults) {
    auto b = client_tls_builder(std::nullopt, std::nullopt, std::nullopt);
    EXPECT_FALSE(b.ca_bundle_pem);
    EXPECT_FALSE(b.identity_pem);
}

TEST(ClientIdentity, ErrorsAndTheirChains) {
    TempFolder dir{"mendrel-identity-"};
    const auto& c = TestCerts::get();
    std::string only_key = dir.write("only.key", test::slurp(c.client_key));
    std::string empty = dir.write("empty.pem", "");
    std::string junk = dir.write("junk.pem", "-----BEGIN CERTIFICATE-----\n!!!!\n-----END CERTIFICATE-----\n");
    std::string missing = (dir.path / "missing.pem").string();
    const std::string both = "a client certificate needs both the certificate and the key";
    EXPECT_EQ(chain_of([&] { client_tls_builder(std::nullopt, std::nullopt, missing); }),
              std::vector<std::string>{both});
    EXPECT_EQ(chain_of([&] { client_tls_builder(std::nullopt, c.client.string(), std::nullopt); }),
              std::vector<std::string>{both});
    EXPECT_EQ(chain_of([&] { client_tls_builder(only_key, std::nullopt, std::nullopt); }),
              std::vector<std::string>{only_key + " holds no PEM certificate"});
    EXPECT_EQ(chain_of([&] { client_tls_builder(empty, std::nullopt, std::nullopt); }),
              std::vector<std::string>{empty + " holds no PEM certificate"});
    auto bad = chain_of([&] { client_tls_builder(junk, std::nullopt, std::nullopt); });
    ASSERT_EQ(bad.size(), 2u);
    EXPECT_EQ(bad[0], junk + " holds no PEM certificate");
    EXPECT_EQ(chain_of([&] { client_tls_builder(missing, std::nullopt, std::nullopt); }),
              (std::vector<std::string>{"reading " + missing, "No such file or directory (os error 2)"}));
    // The CA file is looked at before the identity.
    EXPECT_EQ(chain_of([&] { client_tls_builder(empty, c.client.string(), std::nullopt); }),
              std::vector<std::string>{empty + " holds no PEM certificate"});
    EXPECT_EQ(chain_of([&] { client_tls_builder(std::nullopt, missing, c.client_key.string()); }).at(0),
              "reading " + missing);
    EXPECT_EQ(chain_of([&] { client_tls_builder(std::nullopt, c.client.string(), missing); }).at(0),
              "reading " + missing);
    // A key of another certificate is no identity.
    auto mismatch = chain_of([&] { client_tls_builder(std::nullopt, c.client.string(), c.server_key.string()); });
    ASSERT_EQ(mismatch.size(), 2u);
    EXPECT_EQ(mismatch[0], "the client certificate and key");
    auto no_key = chain_of([&] { client_tls_builder(std::nullopt, c.client.string(), empty); });
    EXPECT_EQ(no_key.at(0), "the client certificate and key");
}

TEST(ClientIdentity, ACertificateWithoutFinalLineFeedStillJoins) {
    TempFolder dir{"mendrel-identity-"};
    const auto& c = TestCerts::get();
    std::string cert = test::slurp(c.client);
    while (!cert.empty() && cert.back() == '\n') cert.pop_back();
    auto path = dir.write("client.pem", cert);
    auto b = client_tls_builder(c.ca.string(), path, c.client_key.string());
    ASSERT_TRUE(b.identity_pem);
    EXPECT_NE(b.identity_pem->find("-----END CERTIFICATE-----\n-----BEGIN PRIVATE KEY-----"), std::string::npos);
    EXPECT_EQ(b.extra_roots, 1u);
}

TEST(ClientIdentity, AServerThatRequiresAClientCertificateAcceptsTheIdentity) {
    const auto& c = TestCerts::get();
    test::HttpServer server(test::HttpServerOptions{.tls = true, .client_auth = true});
    server.fallback(test::plain(200, "welcome"));
    auto with_identity = client_tls_builder(c.ca.string(), c.client.string(), c.client_key.string());
    EXPECT_EQ(fetch(server.url("/"), with_identity), "welcome");
    auto roots_only = client_tls_builder(c.ca.string(), std::nullopt, std::nullopt);
    EXPECT_TRUE(fetch(server.url("/"), roots_only).starts_with("error: ")) << "no certificate, no entry";
    // Without the extra root the server itself is not trusted.
    auto defaults = client_tls_builder(std::nullopt, c.client.string(), c.client_key.string());
    auto untrusted = fetch(server.url("/"), defaults);
    EXPECT_NE(untrusted.find("certificate"), std::string::npos) << untrusted;
    EXPECT_EQ(server.requests().size(), 1u);
}

}  // namespace
}  // namespace mendrel::runner
