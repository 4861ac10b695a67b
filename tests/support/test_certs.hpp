#pragma once
// Test certificates made with the openssl command in a temporary folder,
// once per test program: a CA, a server certificate for localhost,
// 127.0.0.1 and 127.0.0.2, and a client certificate.

#include <filesystem>
#include <string>

namespace mendrel::test {

struct TestCerts {
    std::filesystem::path dir;
    std::filesystem::path ca, ca_key, server, server_key, client, client_key;

    static const TestCerts& get();

private:
    static void run(const std::string& cmd);
    static TestCerts make(const std::filesystem::path& dir);
};

}  // namespace mendrel::test
