#pragma once
// The TLS settings of the agent's own HTTPS client to the service: extra
// trusted roots from a CA file (the platform's roots stay trusted) and the
// client certificate identity presented in TLS, both from PEM files.

#include <cstddef>
#include <optional>
#include <string>

typedef void CURL;

namespace mendrel::runner {

// What the HTTP client of the service gets on top of the library defaults.
struct HttpClientBuilder {
    // The platform's roots followed by the extra ones; none keeps the
    // library's default store.
    std::optional<std::string> ca_bundle_pem;
    size_t extra_roots = 0;
    // Certificate (with its chain) and private key, one PEM text.
    std::optional<std::string> identity_pem;

    // Sets these on a client handle.
    void apply(CURL* handle) const;
};

// Throws mendrel::Error (its chain: this function's context, then the cause
// from the system or the TLS layer where there is one).
HttpClientBuilder client_tls_builder(const std::optional<std::string>& ca_cert,
                                     const std::optional<std::string>& client_cert,
                                     const std::optional<std::string>& client_key);

}  // namespace mendrel::runner
