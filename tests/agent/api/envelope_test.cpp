// A case-spool entry's entry.json: read back under the answer rules and
// written compactly.

#include "agent/api/envelope.hpp"

#include <gtest/gtest.h>

#include "agent/support/case_result.hpp"

#include "core/record.hpp"
#include "core/rfc3339.hpp"

namespace mendrel::agent {
namespace {

const std::string kRunId = "0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b";

std::string outcome(std::string_view text) {
    try {
        parse_envelope(text);
    } catch (const json::ReadError& e) {
        return e.display();
    }
    return "ok";
}

// An entry around one result object given as text.
std::string entry(const std::string& result, const std::string& files = "[]") {
    return R"({"result":)" + result + R"(,"files":)" + files + "}";
}

// The fields every result needs, then `more` (starting with a comma).
std::string result_with(const std::string& more) {
    return R"({"run_id":")" + kRunId +
           R"(","test":"t","revision":1,"script_hash":"h","started_at":"2026-12-15T01:02:03Z","duration_ms":5,"result":"passed","steps":[])" +
           more + "}";
}

TEST(Envelope, AbsentFieldsTakeTheirDefaults) {
    auto e = parse_envelope(entry(result_with(""), R"([{"size":3,"sha256":"ab"}])"));
    const auto& r = e.result;
    EXPECT_EQ(r.run_id.text(), kRunId);
    EXPECT_EQ(r.test, "t");
    EXPECT_EQ(r.skipped_since_last, 0u);
    EXPECT_TRUE(r.evidence.empty());
    EXPECT_TRUE(r.soft_failures.empty());
    EXPECT_FALSE(r.request || r.case_id || r.attempt || r.environment || r.monitor || r.message || r.output);
    EXPECT_EQ(format_rfc3339(r.started_at), "2026-12-15T01:02:03Z");
    ASSERT_EQ(e.files.size(), 1u);
    EXPECT_EQ(e.files[0], (FileRef{3, "ab"}));

    auto steps = parse_envelope(entry(result_with("").replace(result_with("").find(R"("steps":[])"), 10,
                                                                R"("steps":[{"name":"s","result":"not_run"}])")));
    ASSERT_EQ(steps.result.steps.size(), 1u);
    const auto& s = steps.result.steps[0];
    EXPECT_EQ(s.result, runner::StepOutcome::NotRun);
    EXPECT_EQ(s.offset_ms, 0u);
    EXPECT_EQ(s.duration_ms, 0u);
    EXPECT_FALSE(s.error || s.line);
    EXPECT_TRUE(s.evidence.empty());
}

TEST(Envelope, WhatIsReadAndWhatIsRefused) {
    struct Case {
        std::string text;
        std::string want;
    };
    const std::string base = result_with("");
    auto with_steps = [&](const std::string& steps) {
        std::string r = base;
        return r.replace(r.find(R"("steps":[])"), 10, R"("steps":)" + steps);
    };
    auto replaced = [&](const std::string& from, const std::string& to) {
        std::string r = base;
        return r.replace(r.find(from), from.size(), to);
    };
    const Case cases[] = {
        // Extra keys anywhere are skipped.
        {entry(result_with(R"(,"extra":{"a":[1]})")), "ok"},
        {entry(with_steps(R"([{"name":"s","result":"passed","x":null}])")), "ok"},
        {entry(result_with(R"(,"evidence":[{"part":"p","step":0,"kind":"frame","media_type":"image/jpeg","y":1}])")),
         "ok"},
        // Null where none is allowed, and where it is not.
        {entry(result_with(R"(,"message":null)")), "ok"},
        {entry(result_with(R"(,"skipped_since_last":null)")),
         "invalid type: null, expected u64 at line 1 column 207"},
        {entry(result_with(R"(,"attempt":4294967296)")),
         "invalid value: integer `4294967296`, expected u32 at line 1 column 202"},
        {entry(result_with(R"(,"attempt":-1)")), "invalid value: integer `-1`, expected u32 at line 1 column 194"},
        {entry(result_with(R"(,"attempt":2.0)")),
         "invalid type: floating point `2.0`, expected u32 at line 1 column 195"},
        // Words, exactly.
        {entry(replaced(R"("result":"passed")", R"("result":"skipped")")),
         "unknown variant `skipped`, expected one of `passed`, `failed`, `error` at line 1 column 171"},
        {entry(replaced(R"("result":"passed")", R"("result":"not_run")")),
         "unknown variant `not_run`, expected one of `passed`, `failed`, `error` at line 1 column 171"},
        {entry(replaced(R"("result":"passed")", R"("result":"Passed")")),
         "unknown variant `Passed`, expected one of `passed`, `failed`, `error` at line 1 column 170"},
        // Timestamps carry their offset.
        {entry(replaced("2026-12-15T01:02:03Z", "2026-12-15T01:02:03")), "premature end of input at line 1 column 135"},
        // Missing fields.
        {entry(result_with(R"(,"evidence":[{"part":"p","kind":"frame","media_type":"m"}])")),
         "missing field `step` at line 1 column 238"},
        {entry(R"({"run_id":")" + kRunId + R"(","revision":1})"), "missing field `test` at line 1 column 72"},
        // The array form: `monitor` takes its default, `revision` is the
        // first place that must be filled; `message` and `output` must be
        // filled too, null allowed.
        {entry(R"([")" + kRunId + R"(","t"])"), "invalid length 3, expected struct RunResult with 18 elements at line 1 column 54"},
        {entry(R"([")" + kRunId + R"(","t",null,1,"h","2026-12-15T01:02:03Z",5,"passed",null,[]])"),
         "invalid length 10, expected struct RunResult with 18 elements at line 1 column 107"},
        {entry(R"([")" + kRunId + R"(","t",null,1,"h","2026-12-15T01:02:03Z",5,"passed",null,[],null])"), "ok"},
        {entry(with_steps(R"([["s",0,0,"passed"]])")),
         "invalid length 4, expected struct Step with 7 elements at line 1 column 198"},
        {entry(with_steps(R"([["s",0,0,"passed",null,null]])")), "ok"},
        // The entry itself.
        {R"({"result":)" + base + "}", "missing field `files` at line 1 column 183"},
        {"[1]", "invalid type: integer `1`, expected struct RunResult at line 1 column 2"},
        {entry(base) + " {}", "trailing characters at line 1 column 196"},
        // No count check here: that is the spool's.
        {entry(result_with(R"(,"evidence":[{"part":"p","step":0,"kind":"frame","media_type":"m"}])"), "[]"), "ok"},
    };
    for (const auto& c : cases) EXPECT_EQ(outcome(c.text), c.want) << c.text;
}

TEST(Envelope, UuidsInAnyFormReadAlike) {
    std::string bare = kRunId;
    std::erase(bare, '-');
    for (const std::string& form : {bare, "{" + kRunId + "}", "urn:uuid:" + kRunId}) {
        std::string r = result_with("");
        r.replace(r.find(kRunId), kRunId.size(), form);
        EXPECT_EQ(parse_envelope(entry(r)).result.run_id.text(), kRunId) << form;
    }
}

TEST(Envelope, WrittenCompactlyAndReadBack) {
    auto result = parse_envelope(entry(result_with(
                                     R"(,"evidence":[{"part":"01-a.png","step":0,"kind":"screenshot","media_type":"image/png"},)"
                                     R"({"part":"01-a.snapshot.json","step":0,"kind":"snapshot","media_type":"application/json"}])")))
                      .result;
    result.steps.push_back(runner::Step{"a", 1, 2, runner::StepOutcome::Failed, "boom \"x\"", 3, {0, 1}});
    std::vector<FileRef> files{{10, "aa"}, {20, "b\"b"}};
    std::string text = serialize_envelope(test::masked(result), files);
    EXPECT_EQ(text.rfind(R"({"result":{)", 0), 0u);
    EXPECT_TRUE(text.ends_with(R"(,"files":[{"size":10,"sha256":"aa"},{"size":20,"sha256":"b\"b"}]})")) << text;
    auto back = parse_envelope(text);
    EXPECT_EQ(back.files, files);
    ASSERT_EQ(back.result.steps.size(), 1u);
    EXPECT_EQ(back.result.steps[0].error, "boom \"x\"");
    EXPECT_EQ(back.result.steps[0].evidence, (std::vector<uint64_t>{0, 1}));
    EXPECT_EQ(back.result.evidence.size(), 2u);
    EXPECT_EQ(serialize_envelope(test::masked(back.result), back.files), text);
    EXPECT_TRUE(serialize_envelope(test::masked(result), {}).ends_with(R"(,"files":[]})"));
}

// Every member the result can carry comes back as it was written, so the
// writer and the reader agree on each field; a line's file (a local run's
// document only) is written and not read back.
TEST(Envelope, AFullResultRoundTrips) {
    using namespace runner;
    RunResult r;
    r.run_id = *Uuid::parse(kRunId);
    r.test = "checkout";
    r.monitor = "m1";
    r.revision = -3;
    r.script_hash = "abc";
    r.started_at = std::get<Timestamp>(parse_rfc3339("2023-11-14T22:13:20.5Z")).time_point();
    r.duration_ms = 1234;
    r.result = RunOutcome::Failed;
    r.message = "boom";
    Step step{"pay", 10, 5, StepOutcome::NotRun, "it broke", 7, {0, 1}};
    step.file = "modules/pay.toml";
    r.steps = {Step{"start", 0, 10, StepOutcome::Passed, std::nullopt, std::nullopt, {}}, step};
    r.output = "out\n\"quoted\"";
    r.skipped_since_last = 2;
    r.evidence = {Evidence{"shot.png", 1, EvidenceKind::Screenshot, "image/png", "bytes"},
                  Evidence{"t.json", 0, EvidenceKind::Trace, "application/json", ""}};
    r.request = *Uuid::parse("00000000-0000-4000-8000-000000000001");
    r.case_id = *Uuid::parse("00000000-0000-4000-8000-000000000002");
    r.attempt = 3;
    r.environment = "staging";
    SoftFailure soft{"soft2", 4, "pay"};
    soft.file = "t.toml";
    r.soft_failures = {{"soft", std::nullopt, std::nullopt}, soft};
    std::vector<FileRef> files{{5, "aa"}, {0, "bb"}};

    auto back = parse_envelope(serialize_envelope(test::masked(r), files));
    EXPECT_EQ(back.files, files);
    EXPECT_EQ(back.result.steps.at(1).file, std::nullopt);
    EXPECT_EQ(back.result.soft_failures.at(1).file, std::nullopt);
    EXPECT_EQ(back.result.evidence.at(0).bytes, "");
    r.steps[1].file.reset();
    r.soft_failures[1].file.reset();
    EXPECT_EQ(serialize_envelope(test::masked(back.result), back.files), serialize_envelope(test::masked(r), files));
    EXPECT_EQ(back.result.started_at, r.started_at);
    EXPECT_EQ(back.result.attempt, 3u);
    EXPECT_EQ(back.result.case_id, r.case_id);
}

}  // namespace
}  // namespace mendrel::agent
