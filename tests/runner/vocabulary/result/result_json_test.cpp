// The result record's JSON form: member order, left-out members, nulls,
// instants and the indented form.

#include <gtest/gtest.h>

#include "core/rfc3339.hpp"
#include "runner/vocabulary/result/result_json.hpp"

namespace mendrel::runner {
namespace {

using namespace std::chrono;

// These results hold no secret: masking them with none leaves them as
// they are.
MaskedResult unmasked(RunResult r) { return ResultMasker::mask(std::move(r), Secrets()); }

// Optional fields stay unset here, so a test starting from this result sees which members are then
// written as null and which are left out. The run id is parsed from capitals while the expected
// JSON has it in lower case, so the tests also pin how a Uuid is written.
RunResult minimal() {
    RunResult r;
    r.run_id = *Uuid::parse("0190A1B2-C3D4-7E5F-8091-A2B3C4D5E6F7");
    r.test = "checkout";
    // Negative, so the field and its writer have to stay signed: the JSON must read -3.
    r.revision = -3;
    r.script_hash = "abc";
    // 1700000000 seconds after the epoch is 2023-11-14T22:13:20Z, the instant the expected texts
    // hold.
    r.started_at = system_clock::time_point(seconds(1700000000));
    r.duration_ms = 1234;
    r.result = RunOutcome::Failed;
    return r;
}

TEST(ResultJson, MinimalResultHasTwelveMembersInOrder) {
    // The text is compared whole, so member order and spacing count. An unset message or output is
    // written as null, while monitor, request, case, attempt, environment and soft_failures do not
    // appear at all.
    auto text = run_result_json(unmasked(minimal()));
    EXPECT_EQ(text,
              R"({"run_id":"0190a1b2-c3d4-7e5f-8091-a2b3c4d5e6f7","test":"checkout","revision":-3,)"
              R"("script_hash":"abc","started_at":"2023-11-14T22:13:20Z","duration_ms":1234,"result":"failed",)"
              R"("message":null,"steps":[],"output":null,"skipped_since_last":0,"evidence":[]})");
    // Counts the members of the value form too: an optional member written without being set would
    // raise the count above twelve.
    EXPECT_EQ(run_result_value(unmasked(minimal())).size(), 12u);
}

TEST(ResultJson, EveryMemberWhenPresent) {
    auto r = minimal();
    r.monitor = "m1";
    r.message = "boom";
    r.output = "out";
    r.skipped_since_last = 2;
    // The item's content must not reach the record: the JSON below gives part, step, kind and
    // media type, and the word "bytes" is nowhere in it.
    Evidence e{"shot.png", 1, EvidenceKind::Screenshot, "image/png", "bytes"};
    Step done{"start", 0, 10, StepOutcome::Passed, std::nullopt, std::nullopt, {}};
    Step failed{"pay", 10, 5, StepOutcome::NotRun, "it broke", 7, {0, 1}};
    r.steps = {done, failed};
    r.evidence = {e, Evidence{"t.json", 0, EvidenceKind::Trace, "application/json", ""}};
    r.request = *Uuid::parse("00000000-0000-4000-8000-000000000001");
    r.case_id = *Uuid::parse("00000000-0000-4000-8000-000000000002");
    // Zero is a value, not an absence: "attempt":0 must still be written, so the writer has to
    // test whether the field is set and not whether it is non-zero.
    r.attempt = 0;
    r.environment = "staging";
    // A soft failure leaves out a line or step it does not have, unlike a step, which writes
    // "error":null and "line":null.
    r.soft_failures = {{"soft", std::nullopt, std::nullopt}, {"soft2", 4, "pay"}};
    auto text = run_result_json(unmasked(r));
    EXPECT_EQ(text,
              R"({"run_id":"0190a1b2-c3d4-7e5f-8091-a2b3c4d5e6f7","test":"checkout","monitor":"m1","revision":-3,)"
              R"("script_hash":"abc","started_at":"2023-11-14T22:13:20Z","duration_ms":1234,"result":"failed",)"
              R"("message":"boom","steps":[{"name":"start","offset_ms":0,"duration_ms":10,"result":"passed",)"
              R"("error":null,"line":null,"evidence":[]},{"name":"pay","offset_ms":10,"duration_ms":5,)"
              R"("result":"not_run","error":"it broke","line":7,"evidence":[0,1]}],"output":"out","skipped_since_last":2,)"
              R"("evidence":[{"part":"shot.png","step":1,"kind":"screenshot","media_type":"image/png"},)"
              R"({"part":"t.json","step":0,"kind":"trace","media_type":"application/json"}],)"
              R"("request":"00000000-0000-4000-8000-000000000001","case":"00000000-0000-4000-8000-000000000002",)"
              R"("attempt":0,"environment":"staging","soft_failures":[{"message":"soft"},)"
              R"({"message":"soft2","line":4,"step":"pay"}]})");
    // The indented form holds the same members and values.
    auto indented = run_result_json_indented(unmasked(r));
    // Parsing drops the white space, so this compares content and not layout.
    EXPECT_EQ(json::parse(indented), json::parse(text));
    EXPECT_TRUE(indented.starts_with("{\n  \"run_id\": \"0190a1b2"));
    // An empty list stays on one line. The match comes from the step "start", since the result's
    // own evidence list has two items here.
    EXPECT_NE(indented.find("\"evidence\": []"), std::string::npos);
}

// A local run's lines name their file; a step or soft failure without one
// (every result the service delivers) has no such member.
TEST(ResultJson, AFileFollowsTheLineWhenThereIsOne) {
    auto r = minimal();
    Step step{"pay", 0, 5, StepOutcome::Failed, "it broke", 4, {}};
    step.file = "test-modules/pay.toml";
    step.file_line = 14;
    r.steps = {step};
    SoftFailure soft{"off", 2, "pay"};
    soft.file = "t.toml";
    soft.file_line = 13;
    r.soft_failures = {soft};
    auto text = run_result_json(unmasked(r));
    EXPECT_NE(text.find(R"("line":4,"file":"test-modules/pay.toml","file_line":14,"evidence":[])"), std::string::npos)
        << text;
    // In a soft failure they come last, after "step", so the two records do not share one member
    // order.
    EXPECT_NE(text.find(R"({"message":"off","line":2,"step":"pay","file":"t.toml","file_line":13})"),
              std::string::npos)
        << text;
}

TEST(ResultJson, Instants) {
    // Casts each duration to the clock's own tick. The nanosecond case below needs a system_clock
    // that ticks in nanoseconds; a coarser one would cut off the final 1.
    auto at = [](auto d) { return format_rfc3339(system_clock::time_point(duration_cast<system_clock::duration>(d))); };
    EXPECT_EQ(at(seconds(0)), "1970-01-01T00:00:00Z");
    // Trailing zeros of the fraction are dropped and the point goes with them: 500 ms reads .5,
    // and a whole second has no fraction.
    EXPECT_EQ(at(milliseconds(1700000000500)), "2023-11-14T22:13:20.5Z");
    EXPECT_EQ(at(microseconds(1700000000000123)), "2023-11-14T22:13:20.000123Z");
    EXPECT_EQ(at(nanoseconds(1700000000000000001)), "2023-11-14T22:13:20.000000001Z");
}

TEST(ResultJson, IndentKeepsStringsWhole) {
    // The indenter must know when it is inside a string: the comma, braces, colon and escaped
    // quote in "x,{y}:\"z" cause no line break. The empty object stays {} while the filled list is
    // spread over lines.
    EXPECT_EQ(indent_json_text(R"({"a":"x,{y}:\"z","b":[1,{}]})"),
              "{\n  \"a\": \"x,{y}:\\\"z\",\n  \"b\": [\n    1,\n    {}\n  ]\n}");
}

}  // namespace
}  // namespace mendrel::runner
