// The reading operations in a desktop test, against a scripted desktop
// run: what reaches the worker and what comes back masked.

#include <gtest/gtest.h>

#include "runner/operations/dispatch/desktop_run.hpp"

namespace mendrel::runner {
namespace {

using json::Json;
using test::DesktopRun;
using namespace std::chrono_literals;

TEST(DesktopReads, TextsAndTreesComeBackMasked) {
    DesktopRun d;
    d.desk->answer(Json("total s3cret"));
    EXPECT_EQ(d.call("readText"), R"("total <secret:pw>")");
    d.desk->answer(Json{{"name", "Window s3cret"}, {"children", Json::array()}});
    EXPECT_EQ(d.call("snapshot"), R"({"children":[],"name":"Window <secret:pw>"})");
    d.desk->answer(test::worker_error("the window went away"));
    EXPECT_EQ(d.call("snapshot"), "error: the window went away");
    EXPECT_EQ(d.desk->sent_json(), (std::vector<Json>{Json{{"op", "read_text"}, {"element", nullptr}}, Json{{"op", "snapshot"}},
                                                Json{{"op", "snapshot"}}}));
}

TEST(DesktopReads, CookiesAndDialogAnswersAreForBrowserTests) {
    DesktopRun d;
    EXPECT_EQ(d.call("cookies"), "error: app.cookies is for browser tests");
    EXPECT_EQ(d.call("answerDialogs", {Json{{"accept", true}}}), "error: app.answerDialogs is for browser tests");
    EXPECT_EQ(d.call("answerDialogs", {Json(nullptr)}), "error: app.answerDialogs is for browser tests");
    EXPECT_TRUE(d.desk->sent().empty());
}

TEST(DesktopReads, ScreenshotsComeFromTheWorker) {
    DesktopRun d(documents::EvidenceMode::always);
    // A 1x1 PNG, base64.
    const std::string png =
        "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==";
    d.desk->answer(Json{{"data", png}, {"media_type", "image/png"}, {"width", 1}, {"height", 1}, {"title", "Calc"}});
    EXPECT_EQ(d.call("screenshot", {Json("total")}), "null");
    ASSERT_EQ(d.ctx->evidence.size(), 1u);
    EXPECT_EQ(d.ctx->evidence[0].media_type, "image/png");
    EXPECT_TRUE(d.ctx->evidence[0].bytes.starts_with("\x89PNG"));
    // A worker that cannot take the picture files nothing and fails nothing.
    EXPECT_EQ(d.call("screenshot"), "null");
    EXPECT_EQ(d.ctx->evidence.size(), 1u);
    EXPECT_EQ(d.ctx->screenshots, 2u);
}

}  // namespace
}  // namespace mendrel::runner
