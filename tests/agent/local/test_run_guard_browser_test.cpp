// `mendrel-agent test run` in real Chromium against pages this test serves:
// the guard proxy's own answers are told from the site's. A start page or
// an app.navigate whose main answer is the guard's (a closed port, over
// plain http or a tunnel) fails with the host that could not be reached and
// why; a site's own error status, even one that forges the guard's mark,
// stays a loaded page, named in the summary and never in the output.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "agent/local/local_files.hpp"
#include "core/json.hpp"
#include "support/chromium.hpp"
#include "support/files.hpp"
#include "support/http_server.hpp"
#include "support/run_exe.hpp"
#include "agent/local/test_run_child.hpp"

namespace {

namespace fs = std::filesystem;
using mendrel::test::chromium_path;
using mendrel::test::TempFolder;
using mendrel::test::slurp;
using mendrel::test::test_doc;
using mendrel::test::quiet_env;
using mendrel::test::closed_port;

TEST(TestRunGuard, TheGuardsOwnAnswersAreToldFromTheSites) {
    mendrel::test::HttpServer server{"<html><body><h1>Local page</h1></body></html>"};
    // A site's own 502 that bears the guard's mark: the guard strips it, so
    // the page is the site's.
    server.route("/down", mendrel::test::html("<h1>Upstream down</h1>", 502,
                                              {{"X-Mendrel-Guard", "unreachable"},
                                               {"X-Mendrel-Guard-Cause", "forged"}}));
    const std::string site = server.url("/");
    const std::string port = std::to_string(closed_port());
    const std::string gone = "http://127.0.0.1:" + port + "/index.html";
    const std::string gone_tls = "https://127.0.0.1:" + port + "/";
    struct Case {
        const char* name;
        std::string start_url;
        std::string script;
        int status;
        std::optional<std::string> message;  // result.json's
        std::string in_summary;
    };
    const Case cases[] = {
        {"closed-port", gone, "app.step('open');\napp.fill({ role: 'textbox', name: 'Email' }, 'x');\n", 1,
         "start: navigation to " + gone + " failed: the host could not be reached (Connection refused)",
         "  01 start "},
        {"closed-port-tunnel", gone_tls, "app.step('open');\n", 1,
         "start: navigation to " + gone_tls + " failed: the host could not be reached (Connection refused)",
         "  01 start "},
        {"navigate", site, "app.step('go');\napp.navigate('" + gone + "');\napp.step('after');\n", 1,
         "navigate: navigation to " + gone + " failed: the host could not be reached (Connection refused)",
         "  01 go "},
        {"site-502", server.url("/down"), "app.step('open');\napp.expectVisible({ text: 'Upstream down' });\n", 0,
         std::nullopt, "\nstart page " + server.url("/down") + " answered 502\n"},
    };
    TempFolder dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path test = dir.write(std::string(c.name) + ".toml",
                                        test_doc(c.name, c.script, "browser = { startUrl = \"" + c.start_url + "\" }\n"));
        const fs::path out = dir.path / c.name;
        TempFolder tmp{TempFolder::for_sockets()};
        auto r = mendrel::test::run_exe({"test", "run", test.string(), "--chromium", chromium_path(), "--no-sandbox",
                                         "--out", out.string()},
                                        quiet_env(tmp.path));
        EXPECT_EQ(r.status, c.status) << r.out << r.err;
        EXPECT_NE(r.out.find(c.in_summary), std::string::npos) << r.out;
        const auto result = mendrel::json::parse(slurp(out / "result.json"));
        if (c.message)
            EXPECT_EQ(result.at("message"), *c.message);
        else
            EXPECT_TRUE(result.at("message").is_null()) << result.at("message");
        // Nothing the script did not print is output.
        EXPECT_TRUE(result.at("output").is_null()) << result.at("output");
        EXPECT_EQ(r.out.find("--- output"), std::string::npos) << r.out;
    }
}

}  // namespace
