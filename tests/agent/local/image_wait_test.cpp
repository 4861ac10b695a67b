// `test run` of a script that waits for an image template on a 2000x2000
// page of noise, where one search of the screenshot takes seconds: the
// wait ends with its own timeout's failure, not before it, and none of the
// image work (decoding the screenshots, the search, the crops) runs on a
// runtime thread, though every attempt reads a screenshot of megabytes from
// the browser. How far past its timeout the wait ends, and how long runtime
// handlers held their threads meanwhile, are figures of the machine's load:
// bench/scripts/runtime_holds.cpp measures them. The run goes through the
// command `mendrel-agent test run` runs, in this process, on a watched
// runtime, against real Chromium and a page served on 127.0.0.1.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>

#include <boost/asio/thread_pool.hpp>

#include "agent/cli.hpp"
#include "agent/entries.hpp"
#include "agent/local/local_files.hpp"
#include "core/handler_watch.hpp"
#include "core/json.hpp"
#include "support/chromium.hpp"
#include "support/files.hpp"
#include "support/http_server.hpp"
#include "support/noise_page.hpp"
#include "support/runtime.hpp"

using mendrel::test::TempFolder;
using mendrel::test::test_doc;
namespace fs = std::filesystem;

namespace {

TEST(TestRunImageWait, AnImageWaitEndsAtItsTimeoutAndNothingHoldsTheRuntime) {
    mendrel::test::HttpServer server{mendrel::test::noise_page(false)};
    TempFolder dir;
    constexpr uint64_t kTimeoutMs = 3000;
    const std::string script = "app.step('wait');\napp.waitFor({ image: 't.png', threshold: 0.99 }, { timeout: " +
                               std::to_string(kTimeoutMs) + " });\n";
    const std::string browser = "browser = { startUrl = \"" + server.url("/") +
                                "\", viewport = { width = 2000, height = 2000 } }\nevidence = \"off\"\n";
    const std::string files =
        "[spec.files]\n\"t.png\" = { base64 = \"" + mendrel::test::noise_template_base64(250) + "\" }\n";
    auto test = dir.write("image.toml", test_doc("image", script, browser, files));

    mendrel::agent::TestRunArgs args;
    args.file = test;
    args.out = dir.path / "out";
    args.chromium = mendrel::test::chromium_path();
    args.no_sandbox = true;

    mendrel::test::Runtime rt;
    boost::asio::thread_pool blocking(2);
    mendrel::clear_held_reports_for_testing();
    rt.run(mendrel::agent::test_run_command(args, blocking));
    const auto on_runtime = mendrel::held_work_on_runtime_for_testing();

    auto result = mendrel::json::parse(mendrel::test::slurp(*args.out / "result.json"));
    ASSERT_EQ(result["result"], "failed") << result.dump();
    ASSERT_EQ(result["steps"].size(), 1u) << result.dump();
    const auto& step = result["steps"][0];
    EXPECT_NE(step["error"].get<std::string>().find("did not become visible within 3s"), std::string::npos)
        << step.dump();
    EXPECT_GE(step["duration_ms"].get<uint64_t>(), kTimeoutMs) << step.dump();

    for (const char* work : {"decoding a PNG", "matching a template", "cropping an image", "comparing images"})
        EXPECT_EQ(std::count(on_runtime.begin(), on_runtime.end(), work), 0) << work;
}

}  // namespace
