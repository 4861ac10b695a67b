#include "support/test_certs.hpp"

#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "support/files.hpp"

namespace mendrel::test {

const TestCerts& TestCerts::get() {
    // The folder goes when the test program ends; a forked child (a death
    // test) that exits leaves it to its parent.
    static const TempFolder folder{"mendrel-certs-"};
    static const TestCerts certs = make(folder.path);
    return certs;
}

void TestCerts::run(const std::string& cmd) {
    if (std::system((cmd + " >/dev/null 2>&1").c_str()) != 0) throw std::runtime_error("failed: " + cmd);
}

TestCerts TestCerts::make(const std::filesystem::path& dir) {
    TestCerts c;
    c.dir = dir;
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

}  // namespace mendrel::test
