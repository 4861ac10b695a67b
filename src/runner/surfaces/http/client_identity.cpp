#include "runner/surfaces/http/client_identity.hpp"

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstring>
#include <memory>

#include <fmt/format.h>

#include "core/error.hpp"
#include "platform/fds.hpp"
#include "platform/fs.hpp"
#include "platform/os_error.hpp"
#include "platform/env.hpp"

namespace mendrel::runner {
namespace {

using Bio = std::unique_ptr<BIO, decltype(&BIO_free)>;

Bio memory_bio(const std::string& data) {
    return Bio(BIO_new_mem_buf(data.data(), static_cast<int>(data.size())), BIO_free);
}

// The whole file, or the system's error.
platform::OsResult<std::string> read_whole(const std::string& path) {
    auto file = platform::open_for_reading(path);
    if (!file.ok()) return file.error();
    std::string out;
    char buf[65536];
    for (;;) {
        const auto n = platform::read_some(file.value().get(), buf, sizeof buf);
        if (!n.ok()) return n.error();
        if (n.value() == 0) break;
        out.append(buf, n.value());
    }
    return out;
}

std::string read_or_throw(const std::string& path) {
    auto data = read_whole(path);
    if (!data.ok()) throw data.error().error().with_context(fmt::format("reading {}", path));
    return std::move(data).value();
}

// The newest error of the TLS layer, as text (and the queue emptied).
std::string tls_error_text(const char* fallback) {
    unsigned long e = ERR_peek_last_error();
    std::string text = fallback;
    if (e != 0) {
        char buf[256];
        ERR_error_string_n(e, buf, sizeof buf);
        text = buf;
    }
    ERR_clear_error();
    return text;
}

bool certificate_block(const char* name) {
    return std::strcmp(name, PEM_STRING_X509) == 0 || std::strcmp(name, PEM_STRING_X509_OLD) == 0 ||
           std::strcmp(name, PEM_STRING_X509_TRUSTED) == 0;
}

// Every certificate of a PEM text, written back as PEM. Throws the
// parser's error text (as a plain Error) for a malformed block.
std::string pem_certificates(const std::string& data, size_t& count) {
    count = 0;
    std::string out;
    auto bio = memory_bio(data);
    ERR_clear_error();
    for (;;) {
        char* name = nullptr;
        char* header = nullptr;
        unsigned char* der = nullptr;
        long len = 0;
        if (PEM_read_bio(bio.get(), &name, &header, &der, &len) != 1) {
            unsigned long e = ERR_peek_last_error();
            if (ERR_GET_LIB(e) == ERR_LIB_PEM && ERR_GET_REASON(e) == PEM_R_NO_START_LINE) {
                ERR_clear_error();
                break;
            }
            throw Error(tls_error_text("malformed PEM data"));
        }
        std::unique_ptr<char, void (*)(void*)> n(name, [](void* p) { OPENSSL_free(p); });
        std::unique_ptr<char, void (*)(void*)> h(header, [](void* p) { OPENSSL_free(p); });
        std::unique_ptr<unsigned char, void (*)(void*)> d(der, [](void* p) { OPENSSL_free(p); });
        if (!certificate_block(name)) continue;
        const unsigned char* p = der;
        X509* cert = std::strcmp(name, PEM_STRING_X509_TRUSTED) == 0 ? d2i_X509_AUX(nullptr, &p, len)
                                                                   : d2i_X509(nullptr, &p, len);
        if (!cert) throw Error(tls_error_text("a certificate does not parse"));
        std::unique_ptr<X509, decltype(&X509_free)> c(cert, X509_free);
        Bio mem(BIO_new(BIO_s_mem()), BIO_free);
        PEM_write_bio_X509(mem.get(), cert);
        char* bytes = nullptr;
        long size = BIO_get_mem_data(mem.get(), &bytes);
        out.append(bytes, static_cast<size_t>(size));
        ++count;
    }
    return out;
}

// Checks that the joined text holds a certificate and its private key.
void check_identity(const std::string& pem) {
    const char* kContext = "the client certificate and key";
    ERR_clear_error();
    auto cert_bio = memory_bio(pem);
    std::unique_ptr<X509, decltype(&X509_free)> cert(PEM_read_bio_X509(cert_bio.get(), nullptr, nullptr, nullptr),
                                                      X509_free);
    if (!cert) throw Error(tls_error_text("no certificate found")).with_context(kContext);
    auto key_bio = memory_bio(pem);
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        PEM_read_bio_PrivateKey(key_bio.get(), nullptr, nullptr, nullptr), EVP_PKEY_free);
    if (!key) throw Error(tls_error_text("no private key found")).with_context(kContext);
    if (X509_check_private_key(cert.get(), key.get()) != 1)
        throw Error(tls_error_text("the private key does not match the certificate")).with_context(kContext);
    ERR_clear_error();
}

std::string platform_roots() {
    auto named = platform::env_bytes(X509_get_default_cert_file_env());
    const char* file = named && !named->empty() ? named->c_str() : X509_get_default_cert_file();
    auto data = read_whole(file);
    return data.ok() ? std::move(data).value() : std::string();
}

}  // namespace

void HttpClientBuilder::apply(CURL* handle) const {
    if (ca_bundle_pem) {
        curl_blob blob{const_cast<char*>(ca_bundle_pem->data()), ca_bundle_pem->size(), CURL_BLOB_COPY};
        curl_easy_setopt(handle, CURLOPT_CAINFO_BLOB, &blob);
    }
    if (identity_pem) {
        curl_blob blob{const_cast<char*>(identity_pem->data()), identity_pem->size(), CURL_BLOB_COPY};
        curl_easy_setopt(handle, CURLOPT_SSLCERTTYPE, "PEM");
        curl_easy_setopt(handle, CURLOPT_SSLCERT_BLOB, &blob);
        curl_easy_setopt(handle, CURLOPT_SSLKEYTYPE, "PEM");
        curl_easy_setopt(handle, CURLOPT_SSLKEY_BLOB, &blob);
    }
}

HttpClientBuilder client_tls_builder(const std::optional<std::string>& ca_cert,
                                     const std::optional<std::string>& client_cert,
                                     const std::optional<std::string>& client_key) {
    HttpClientBuilder builder;
    if (ca_cert) {
        std::string data = read_or_throw(*ca_cert);
        std::string extra;
        size_t count = 0;
        try {
            extra = pem_certificates(data, count);
        } catch (Error& e) {
            throw std::move(e).with_context(fmt::format("{} holds no PEM certificate", *ca_cert));
        }
        if (count == 0) throw Error(fmt::format("{} holds no PEM certificate", *ca_cert));
        std::string bundle = platform_roots();
        if (!bundle.empty() && bundle.back() != '\n') bundle += '\n';
        builder.ca_bundle_pem = bundle + extra;
        builder.extra_roots = count;
    }
    if (!client_cert && !client_key) return builder;
    if (!client_cert || !client_key) throw Error("a client certificate needs both the certificate and the key");
    std::string pem = read_or_throw(*client_cert);
    pem += '\n';
    pem += read_or_throw(*client_key);
    check_identity(pem);
    builder.identity_pem = std::move(pem);
    return builder;
}

}  // namespace mendrel::runner
