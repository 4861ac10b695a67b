#pragma once
// Test certificates made with the openssl command in a temporary folder,
// once per test program: a CA, a server certificate for localhost,
// 127.0.0.1 and 127.0.0.2, and a client certificate.

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include "support/files.hpp"

namespace mendrel::test {

struct TestCerts {
    std::filesystem::path dir;
    std::filesystem::path ca, ca_key, server, server_key, client, client_key;

    static const TestCerts& get() {
        static TestCerts certs = make();
        return certs;
    }

private:
    static void run(const std::string& cmd) {
        if (std::system((cmd + " >/dev/null 2>&1").c_str()) != 0) throw std::runtime_error("failed: " + cmd);
    }
    static TestCerts make() {
        TestCerts c;
        char tmpl[] = "/tmp/mendrel-certs-XXXXXX";
        c.dir = ::mkdtemp(tmpl);
        auto p = [&](const std::string& n) { return (c.dir / n).string(); };
        c.ca = p("ca.pem");
        c.ca_key = p("ca.key");
        c.server = p("server.pem");
        c.server_key = p("server.key");
        c.client = p("client.pem");
        c.client_key = p("client.key");
        const std::string ec = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
        run("openssl req -x509 " + ec + " -keyout " + p("ca.key") + " -out " + p("ca.pem") +
            " -days 3 -subj /CN=mendrel-test-ca");
        std::ofstream(p("server.ext")) << "subjectAltName=DNS:localhost,IP:127.0.0.1,IP:127.0.0.2\n"
                                       << "extendedKeyUsage=serverAuth\n";
        std::ofstream(p("client.ext")) << "extendedKeyUsage=clientAuth\n";
        for (const std::string w : {"server", "client"}) {
            run("openssl req " + ec + " -keyout " + p(w + ".key") + " -out " + p(w + ".csr") + " -subj /CN=" +
                (w == "server" ? "localhost" : "mendrel-client"));
            run("openssl x509 -req -in " + p(w + ".csr") + " -CA " + p("ca.pem") + " -CAkey " + p("ca.key") +
                " -CAcreateserial -days 3 -out " + p(w + ".pem") + " -extfile " + p(w + ".ext"));
        }
        return c;
    }
};

}  // namespace mendrel::test
