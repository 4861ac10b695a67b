// Shared run helpers: step error texts, byte sizes, result masking, trace
// frame renumbering, candidate paths and helper tasks.

#include "runner/vocabulary/result/run_helpers.hpp"

#include <gtest/gtest.h>

#include "core/text.hpp"
#include "runner/vocabulary/result/masked_result.hpp"
#include "runner/engines/browser/chromium_path.hpp"

namespace mendrel::runner {
namespace {

using json::Json;

TEST(RunHelpers, TextsAndSizes) {
    // An aborted step carries no message of its own here, so the helper supplies the fixed word;
    // an error or a failure gives back its text unchanged.
    EXPECT_EQ(outcome_message_or_aborted(StepError::aborted()), "aborted");
    EXPECT_EQ(outcome_message_or_aborted(StepError::error("the page crashed")), "the page crashed");
    EXPECT_EQ(outcome_message_or_aborted(StepError::fail("no")), "no");
    // A larger unit is used just when it divides the size evenly, so no text is rounded: 1536 is
    // one and a half KiB and stays in bytes, and 1572864 is one and a half MiB and is told as 1536
    // KiB.
    const std::pair<uint64_t, const char*> sizes[] = {{0, "0 bytes"},       {1023, "1023 bytes"}, {1024, "1 KiB"},
                                                      {1536, "1536 bytes"}, {1048576, "1 MiB"},   {1572864, "1536 KiB"},
                                                      {10485760, "10 MiB"}};
    for (const auto& [n, text] : sizes) EXPECT_EQ(byte_size_text(n), text);
    // Without a task the call must simply return; there is no result to check.
    abort_task_if_any(std::nullopt);
}

TEST(RunHelpers, MaskResult) {
    RunResult r;
    r.message = "login as hunter2 failed";
    r.output = "pw=hunter2\n";
    r.steps = {Step{"type hunter2", 0, 0, StepOutcome::Failed, std::string("fill: hunter2"), 3, {}}};
    r.soft_failures = {{"saw hunter2", 4, std::string("hunter2 step")}};
    r.evidence = {Evidence{"hunter2.png", 0, EvidenceKind::Snapshot, "application/json", "\"hunter2\""}};
    const RunResult before = r;
    // With no secrets the masking must leave the text alone, which the next check compares with
    // the copy. take() moves from the masked wrapper back to a plain RunResult, so that the same
    // variable can be masked again below.
    r = ResultMasker::mask(r, Secrets()).take();
    EXPECT_EQ(r.message, before.message);

    r = ResultMasker::mask(r, Secrets(Secrets::Table{{"pw", "hunter2"}})).take();
    EXPECT_EQ(r.message, "login as <secret:pw> failed");
    EXPECT_EQ(r.output, "pw=<secret:pw>\n");
    EXPECT_EQ(r.steps[0].error, "fill: <secret:pw>");
    EXPECT_EQ(r.soft_failures[0].message, "saw <secret:pw>");
    // Every text is masked, names too; evidence stays as it is: it was
    // masked when added.
    EXPECT_EQ(r.steps[0].name, "type <secret:pw>");
    EXPECT_EQ(r.soft_failures[0].step, "<secret:pw> step");
    EXPECT_EQ(r.evidence[0].part, "hunter2.png");
    EXPECT_EQ(r.evidence[0].bytes, "\"hunter2\"");
}

TEST(RunHelpers, RenumberTraceFrames) {
    Json trace = json::parse(R"({"dropped":0,"entries":[{"frame":0},{"frame":3},{"frame":"x"},{"op":"click"},)"
                             R"({"frame":-1},{"frame":1.5},{"frame":7}]})");
    // Each old frame number maps to whether the frame was kept and its new number. Frame 0 stays
    // 0, frame 3 was not kept and reads "dropped", and frame 7 becomes 1. An entry without a
    // frame, or whose frame is a string, negative or fractional, is left as it is.
    renumber_trace_frames(trace, {{0, {true, 0}}, {3, {false, 0}}, {7, {true, 1}}});
    EXPECT_EQ(trace["entries"], json::parse(R"([{"frame":0},{"frame":"dropped"},{"frame":"x"},{"op":"click"},)"
                                            R"({"frame":-1},{"frame":1.5},{"frame":1}])"));
    // A document whose entries are not a list is left untouched instead of failing.
    Json odd = json::parse(R"({"entries":{}})");
    renumber_trace_frames(odd, {});
    EXPECT_EQ(odd, json::parse(R"({"entries":{}})"));
}

TEST(RunHelpers, CandidatePaths) {
    std::vector<std::string> tried;
    // The probe notes each path it is asked about, so the test sees the order of the search as
    // well as its result.
    auto record = [&](const std::string& p) {
        tried.push_back(p);
        return p.ends_with("b\\Tool\\tool.exe");
    };
    // The search goes directory by directory, trying each name in one before moving to the next,
    // and stops at the first hit: x.exe under D:\b is not asked for. The doubled separator ending
    // the first directory is reduced to one.
    auto found = find_candidate_path({"C:\\Apps\\\\", "D:\\b"}, {"Tool\\tool.exe", "x.exe"}, PathStyle::Windows, record);
    EXPECT_EQ(found, "D:\\b\\Tool\\tool.exe");
    EXPECT_EQ(tried, (std::vector<std::string>{"C:\\Apps\\Tool\\tool.exe", "C:\\Apps\\x.exe", "D:\\b\\Tool\\tool.exe"}));
    EXPECT_EQ(find_candidate_path({"/usr/"}, {"bin/x"}, PathStyle::Posix, [](const std::string&) { return false; }),
              std::nullopt);
    // The probe appends to the same list, so the paths of the first search have to go before the
    // next is checked.
    tried.clear();
    find_candidate_path({"/usr//"}, {"bin/x"}, PathStyle::Posix, record);
    EXPECT_EQ(tried, std::vector<std::string>{"/usr/bin/x"});
}

}  // namespace
}  // namespace mendrel::runner
