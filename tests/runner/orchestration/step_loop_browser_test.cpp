// The step loop and step evidence on a real page: the screenshot and the
// snapshot document of a step, and the trace frame after an input action.

#include <chrono>

#include <gtest/gtest.h>

#include "runner/operations/run_context/run_record.hpp"
#include "runner/operations/run_context/step_evidence.hpp"
#include "runner/orchestration/step_loop.hpp"
#include "runner/orchestration/operation_record.hpp"
#include "runner/support/built_test.hpp"
#include "runner/support/served_page.hpp"

namespace mendrel::runner {
namespace {

using json::Json;
using namespace std::chrono_literals;

// Clicks the page's button for "click"; answers null for everything.
boost::asio::awaitable<StepResult<Json>> click_in_page(RunContext& r, const std::string& op,
                                                      const std::vector<Json>&) {
    // Other operations fall through to the null answer below, so the trace test's readText leaves
    // the page alone. The click itself runs the button's handler synchronously inside the
    // evaluated expression.
    if (op == "click") {
        auto page = r.surface->browser()->page;
        Json params = Json::object();
        params["expression"] = std::string("document.querySelector('button').click()");
        co_await page->connection->send(runner::Cdp::runtime_evaluate, std::move(params), page->session_id);
    }
    co_return Json(nullptr);
}

class StepLoopPage : public test::ServedPage {
protected:
    // The context is built without a trace or a dispatcher being assigned here, so a test that
    // calls run_steps sets both on the returned run first.
    std::unique_ptr<RunContext> run_on_page(documents::EvidenceMode mode, std::map<std::string, std::string> secrets = {}) {
        runner::TestInputs in;
        in.evidence = mode;
        in.bounds.max_evidence = 16 << 20;
        in.bounds.max_output = 1 << 20;
        in.bounds.max_actions = 10;
        in.secrets = runner::TestSecrets{.known = std::move(secrets)};
        auto t = test::built_test(std::move(in));
        auto ctx = std::make_unique<RunContext>(t, std::make_shared<RunOptions>(), RunControl::make(1h), Uuid::v7(),
                                                Clock::now());
        ctx->surface = surface();
        return ctx;
    }
};

// Mode always is what makes a passing step leave evidence. The secret sits in the button's text so
// that it would surface in the snapshot's tree if masking did not replace it.
TEST_F(StepLoopPage, AStepsEvidenceIsAScreenshotAndAMaskedSnapshot) {
    load("<html><head><title>Orders</title></head><body><h1>Orders</h1><button>pay s3cret</button></body></html>");
    auto run = run_on_page(documents::EvidenceMode::always, {{"pw", "s3cret"}});
    begin_step(*run, "Pay");
    rt.run(finish_step(*run, StepOutcome::Passed, std::nullopt, std::nullopt));
    ASSERT_EQ(run->evidence.size(), 2u);
    EXPECT_EQ(run->evidence[0].media_type, "image/png");
    // The escape \x89 ends at the P, which is no hex digit, so the literal is the first four bytes
    // of the PNG signature.
    EXPECT_TRUE(run->evidence[0].bytes.starts_with("\x89PNG"));
    EXPECT_EQ(run->evidence[1].media_type, "application/json");
    const std::string& text = run->evidence[1].bytes;
    // Members in key order: title, tree, url; no final newline.
    const auto title = text.find("\n  \"title\": \"Orders\"");
    const auto tree = text.find("\n  \"tree\": ");
    const auto url = text.find("\n  \"url\": \"http://127.0.0.1");
    EXPECT_TRUE(title < tree && tree < url) << text.substr(0, 300);
    EXPECT_TRUE(text.ends_with("}"));
    // Absence alone would also hold if the button's text had been dropped from the tree; the
    // placeholder checked next proves that the text was kept and masked.
    EXPECT_EQ(text.find("s3cret"), std::string::npos);
    EXPECT_NE(text.find("<secret:pw>"), std::string::npos);
    // A step refers to its evidence by position in run->evidence: 0 is the screenshot, 1 the
    // snapshot.
    EXPECT_EQ(run->steps[0].evidence, (std::vector<uint64_t>{0, 1}));
}

TEST_F(StepLoopPage, InputActionsLeaveAFrameInTheTrace) {
    load("<html><body><button onclick=\"this.textContent='done'\">go</button></body></html>");
    auto run = run_on_page(documents::EvidenceMode::trace);
    run->trace = std::make_unique<RunTrace>(16 << 20);
    run->dispatcher = click_in_page;
    EXPECT_FALSE(surface_is_gone(*run->surface));
    EXPECT_FALSE(rt.run(run_steps(*run, "click", {Json("button")}, 3)).is_error);
    EXPECT_FALSE(rt.run(run_steps(*run, "readText", {Json("button")}, 4)).is_error);
    ASSERT_EQ(run->trace->entries.size(), 2u);
    // Frame numbers in the entries count from 1, so 1 means frames[0]. The readText entry carries
    // none because it is not an input action.
    EXPECT_EQ(run->trace->entries[0].frame, 1u);
    EXPECT_FALSE(run->trace->entries[1].frame);
    ASSERT_EQ(run->trace->frames.size(), 1u);
    // The size is tested first so that the index reads stay in bounds; FF D8 is the marker that
    // opens every JPEG.
    EXPECT_TRUE(run->trace->frames[0].jpeg.size() > 3 && run->trace->frames[0].jpeg[0] == 0xFF &&
                run->trace->frames[0].jpeg[1] == 0xD8);
}

}  // namespace
}  // namespace mendrel::runner
