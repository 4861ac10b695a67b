// What the local summary prints of a masked result holds no secret: every
// text the result carries, the start page's note among them, is masked
// before it reaches the terminal.

#include <gtest/gtest.h>

#include "agent/local/summary.hpp"
#include "runner/api/delivered_test_builder.hpp"
#include "runner/api/result_records.hpp"

namespace mendrel::agent {
namespace {

using runner::RunResult;

TEST(SummaryMasking, NoTextOfAMaskedResultPrintsASecret) {
    const std::string secret = "s3cr3t-Pw-xyz";
    RunResult r;
    r.test = "smoke";
    r.script_hash = std::string(64, 'a');
    r.result = runner::RunOutcome::Failed;
    r.message = "";
    r.output = "";
    r.steps.push_back(runner::Step{"", 0, 1, runner::StepOutcome::Failed, std::string(), 2u, {}, std::nullopt});
    r.soft_failures.push_back(runner::SoftFailure{"", 2u, std::string(), std::nullopt});
    r.notes.push_back("");
    r.downloads.push_back(runner::KeptDownloadRecord{"", 1, 0u});
    runner::for_each_result_text(r, [&](std::string& text) { text = "start page /denied?pw=" + secret + " answered 403"; });
    const runner::MaskedResult masked = runner::ResultMasker::mask(r, Secrets(Secrets::Table{{"pw", secret}}));

    runner::TestInputs inputs{.name = "smoke", .timeout = std::chrono::seconds(90), .script_hash = std::string()};
    const auto run = runner::build_prepared_test(std::move(inputs)).value();
    const std::string summary = format_run_summary(*run, "Chromium 156.0.1", masked);
    EXPECT_EQ(summary.find("s3cr3t"), std::string::npos) << summary;
    EXPECT_NE(summary.find("start page /denied?pw=<secret:pw> answered 403\n"), std::string::npos) << summary;
}

}  // namespace
}  // namespace mendrel::agent
