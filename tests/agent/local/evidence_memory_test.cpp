// `test run --out` with many large screenshots: the evidence files are
// written as they are taken, so the agent's resident memory stays bounded
// however many pictures the script takes. The run goes through the same
// command `mendrel-agent test run` runs, in this process, against real
// Chromium and a noise page served on 127.0.0.1; the process's peak
// resident memory is read from /proc after its high-water mark was reset.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "agent/cli.hpp"
#include "agent/entries.hpp"
#include "agent/local/local_files.hpp"
#include "agent/support/browser_engine.hpp"
#include "core/json.hpp"
#include "support/http_server.hpp"
#include "support/runtime.hpp"
#include "support/files.hpp"

using mendrel::test::TempFolder;
using mendrel::test::test_doc;
namespace fs = std::filesystem;

namespace {

constexpr int kShots = 40;
constexpr uint64_t kMiB = 1024 * 1024;

// A 2000x2000 canvas of random pixels: a PNG of it cannot be compressed
// much, so each screenshot is many megabytes.
const char* kNoisePage = R"(<!doctype html>
<html><head><style>html, body { margin: 0; overflow: hidden; } canvas { display: block; }</style></head>
<body><canvas id="c" width="2000" height="2000"></canvas>
<script>
const ctx = document.getElementById('c').getContext('2d');
const image = ctx.createImageData(2000, 2000);
const data = image.data;
const chunk = new Uint8Array(65536);
for (let i = 0; i < data.length; i += chunk.length) {
  crypto.getRandomValues(chunk);
  data.set(chunk.subarray(0, Math.min(chunk.length, data.length - i)), i);
}
for (let i = 3; i < data.length; i += 4) data[i] = 255;
ctx.putImageData(image, 0, 0);
</script></body></html>)";

using mendrel::test::slurp;

// A field of /proc/self/status in kB ("VmHWM", "VmRSS").
uint64_t status_kb(const std::string& field) {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.starts_with(field + ":")) return std::stoull(line.substr(field.size() + 1));
    ADD_FAILURE() << field << " is not in /proc/self/status";
    return 0;
}

// Makes VmHWM start again from the current resident size.
void reset_peak_rss() {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    clear.flush();
    ASSERT_TRUE(clear.good()) << "cannot reset the peak resident size";
}

}  // namespace

TEST(TestRunEvidenceMemory, FortyLargeScreenshotsAreWrittenAsTakenWithinBoundedMemory) {
    mendrel::test::HttpServer server{kNoisePage};
    TempFolder dir;
    const std::string script =
        "app.step('shots');\nfor (let i = 0; i < " + std::to_string(kShots) + "; i++) app.screenshot();\n";
    const std::string browser = "browser = { startUrl = \"http://127.0.0.1:" + std::to_string(server.port()) +
                                "/\", viewport = { width = 2000, height = 2000 } }\n";
    std::string doc = test_doc("noise", script, browser);
    doc.replace(doc.find("timeout = \"90s\""), 15, "timeout = \"300s\"");
    auto test = dir.write("noise.toml", doc);

    mendrel::agent::TestRunArgs args;
    args.file = test;
    args.out = dir.path / "out";
    args.chromium = mendrel::test::chromium_path();
    args.no_sandbox = true;

    mendrel::test::Runtime rt;
    boost::asio::thread_pool blocking(2);
    reset_peak_rss();
    const uint64_t start_kb = status_kb("VmRSS");
    const int status = rt.run(mendrel::agent::test_run_command(args, blocking));
    const uint64_t peak_kb = status_kb("VmHWM");
    ASSERT_EQ(status, 0) << "the run did not pass";

    // Every screenshot is on disk under the part name result.json gives it.
    const fs::path out = *args.out;
    auto result = mendrel::json::parse(slurp(out / "result.json"));
    std::set<std::string> shots;
    uint64_t shot_bytes = 0;
    for (const auto& item : result["evidence"]) {
        const std::string part = item["part"].get<std::string>();
        ASSERT_TRUE(fs::is_regular_file(out / part)) << part;
        if (item["kind"] != "screenshot") continue;
        shots.insert(part);
        shot_bytes += fs::file_size(out / part);
    }
    for (int i = 1; i <= kShots; ++i)
        EXPECT_TRUE(shots.contains("01-shots-shot" + std::to_string(i) + ".png")) << "shot " << i;
    // The pictures together are far more than the bound below, so holding
    // them until the end could not pass.
    EXPECT_GT(shot_bytes, 400 * kMiB) << "the noise page makes large pictures";

    EXPECT_LT(peak_kb * 1024, 300 * kMiB) << "peak resident " << peak_kb / 1024 << " MiB, "
                                           << start_kb / 1024 << " MiB before the run, pictures "
                                           << shot_bytes / kMiB << " MiB";
}
