// The masking of a finished result reaches every text it carries, by the
// result's own shape: a result whose every text field holds a secret, in
// its plain and URL-encoded forms, keeps it in none of them, nor in its
// JSON form; the names it is filed under stay as delivered.

#include <gtest/gtest.h>

#include <string>

#include "runner/vocabulary/result/result_json.hpp"
#include "runner/vocabulary/result/result_texts.hpp"
#include "runner/vocabulary/result/run_helpers.hpp"

namespace mendrel::runner {
namespace {

constexpr const char* kSecret = "s3cr3t-Pw xyz";

// A result with every optional field present and every list holding one
// record, so that every text field exists.
RunResult full_result() {
    RunResult r;
    r.test = "checkout";
    r.monitor = "hourly";
    r.environment = "staging";
    r.script_hash = std::string(64, 'a');
    r.message = "";
    r.output = "";
    r.steps.push_back(Step{"", 0, 0, StepOutcome::Failed, std::string(), 3u, {}, std::string()});
    r.soft_failures.push_back(SoftFailure{"", 4u, std::string(), std::string()});
    r.notes.push_back("");
    r.downloads.push_back(KeptDownloadRecord{"", 3, 0u});
    r.evidence.push_back(Evidence{"01-open.png", 0, EvidenceKind::Screenshot, "image/png", "png"});
    r.request = Uuid{};
    r.case_id = Uuid{};
    r.attempt = 1;
    return r;
}

TEST(ResultMasking, EveryTextOfTheResultIsMaskedAndTheFilingNamesStay) {
    const Secrets secrets(Secrets::Table{{"pw", kSecret}});
    const std::string forms[] = {kSecret, "s3cr3t-Pw+xyz", "s3cr3t-Pw%20xyz"};
    for (const auto& form : forms) {
        SCOPED_TRACE(form);
        RunResult r = full_result();
        size_t texts = 0;
        for_each_result_text(r, [&](std::string& text) {
            text = "start page http://127.0.0.1:18771/denied?pw=" + form + " answered 403";
            ++texts;
        });
        // message, output, a step's name, error and file, a soft failure's
        // message, step and file, a note, a download's name.
        EXPECT_GE(texts, 10u);
        const MaskedResult masked = ResultMasker::mask(r, secrets);
        r = masked.get();
        for_each_result_text(r, [&](std::string& text) {
            EXPECT_EQ(text, "start page http://127.0.0.1:18771/denied?pw=<secret:pw> answered 403");
        });
        EXPECT_EQ(run_result_json(masked).find("s3cr3t"), std::string::npos) << run_result_json(masked);
        EXPECT_EQ(r.notes, std::vector<std::string>{"start page http://127.0.0.1:18771/denied?pw=<secret:pw> answered 403"});
        EXPECT_EQ(r.test, "checkout");
        EXPECT_EQ(r.monitor, "hourly");
        EXPECT_EQ(r.environment, "staging");
        EXPECT_EQ(r.script_hash, std::string(64, 'a'));
        EXPECT_EQ(r.evidence[0].part, "01-open.png");
        EXPECT_EQ(r.evidence[0].bytes, "png");
    }
}

// Masking twice changes nothing more: the run's end masks what the session's
// end wrote after the run's own masking.
TEST(ResultMasking, AMaskedResultMaskedAgainStaysTheSame) {
    const Secrets secrets(Secrets::Table{{"pw", kSecret}});
    RunResult r = full_result();
    for_each_result_text(r, [&](std::string& text) { text = std::string("x ") + kSecret; });
    const MaskedResult masked = ResultMasker::mask(r, secrets);
    const std::string once = run_result_json(masked);
    EXPECT_EQ(run_result_json(ResultMasker::mask(masked.get(), secrets)), once);
    // The run's own masking before its end, then the entry's, agree too.
    EXPECT_EQ(run_result_json(ResultMasker::mask(ResultMasker::mask(r, secrets).take(), secrets)), once);
}

}  // namespace
}  // namespace mendrel::runner
