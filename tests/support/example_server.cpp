// Serves the files of one folder on 127.0.0.1 for the examples, with the
// tests' HTTP server: "/" is page.html. Prints the port it listens on,
// then serves until SIGTERM or SIGINT. Not part of mendrel-agent.
//
//   mendrel-example-server FOLDER

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <pthread.h>

#include "support/http_server.hpp"

namespace {

std::string content_type(const std::filesystem::path& file) {
    auto ext = file.extension().string();
    if (ext == ".html") return "text/html; charset=utf-8";
    if (ext == ".css") return "text/css";
    if (ext == ".js") return "text/javascript";
    if (ext == ".png") return "image/png";
    return "application/octet-stream";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: mendrel-example-server FOLDER\n");
        return 2;
    }
    const std::filesystem::path root = std::filesystem::weakly_canonical(argv[1]);

    // The server's threads inherit the blocked signals; this thread waits
    // for them.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);

    mendrel::test::HttpServer server([&](const mendrel::test::HttpRequest& request) {
        std::string path = request.path();
        if (path == "/") path = "/page.html";
        std::filesystem::path file = std::filesystem::weakly_canonical(root / path.substr(1));
        auto [end, _] = std::mismatch(root.begin(), root.end(), file.begin(), file.end());
        if (end != root.end() || !std::filesystem::is_regular_file(file)) return mendrel::test::plain(404, "not found");
        std::ifstream in(file, std::ios::binary);
        std::stringstream body;
        body << in.rdbuf();
        return mendrel::test::plain(200, body.str(), {{"Content-Type", content_type(file)}});
    });
    std::printf("%u\n", static_cast<unsigned>(server.port()));
    std::fflush(stdout);

    int signal = 0;
    sigwait(&stop, &signal);
    server.stop();
    return 0;
}
