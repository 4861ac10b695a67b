// Every writer of a run's result, whatever it writes (a post's body, the
// case spool's entry, the queue's batch, a local run's result.json and
// summary, an exploration answer), takes the result only as a
// MaskedResult, which only the result masker makes: the table of facts
// below is checked by the compiler. Then each writer in turn is handed a
// result with the run's secret in every text, masked, and what it writes
// holds the secret nowhere, its masked form everywhere.

#include <fstream>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include "agent/api/envelope.hpp"
#include "agent/api/listener_calls.hpp"
#include "agent/cases/spool.hpp"
#include "agent/explore/answer_post.hpp"
#include "agent/explore/explore_handler.hpp"
#include "agent/explore/explore_trial.hpp"
#include "agent/local/result_file.hpp"
#include "agent/local/summary.hpp"
#include "agent/run/error_result.hpp"
#include "agent/run/result_size.hpp"
#include "agent/service/manual_run.hpp"
#include "agent/service/result_queue.hpp"
#include "core/log.hpp"
#include "platform/fs.hpp"
#include "runner/api/delivered_test_builder.hpp"
#include "runner/api/explore.hpp"
#include "runner/api/masking.hpp"
#include "runner/api/result_records.hpp"
#include "runner/api/run.hpp"
#include "support/files.hpp"
#include "support/runtime.hpp"

namespace mendrel::agent {
namespace {

using runner::MaskedResult;
using runner::RunResult;

// Which result each writer takes.
template <class R>
concept JsonWriter = requires(const R& r) { runner::run_result_json(r); };
template <class R>
concept IndentedWriter = requires(const R& r) { runner::run_result_json_indented(r); };
template <class R>
concept ValueWriter = requires(const R& r) { runner::run_result_value(r); };
template <class R>
concept ResultsPost = requires(const std::vector<const R*>& rs) { write_results_array(rs); };
template <class R>
concept PostCall = requires(ServerSender& s, ApiClient api, std::vector<const R*> rs) {
    post_results(s, api, std::string(), rs);
};
template <class R>
concept SpoolEntry = requires(const R& r) { serialize_envelope(r, std::vector<FileRef>{}); };
template <class R>
concept Spooled = requires(CaseSpool& s, R r) { s.spool_result(std::move(r)); };
template <class R>
concept Queued = requires(ResultQueue& q, R r) { q.push(std::move(r)); };
template <class R>
concept ResultFile = requires(OutputFolder& f, const R& r) { f.finish(r); };
template <class R>
concept WholeFolder = requires(const platform::Path& p, const R& r) { write_result_json(p, r); };
template <class R>
concept Summary = requires(const LocalRun& run, const R& r) { format_run_summary(run, "engine", r); };
template <class R>
concept TrialAnswer = requires(const R& r) { trial_answer(r); };
template <class R>
concept SizeOf = requires(const R& r) { result_json_size(r); };

template <class R>
constexpr bool every_writer =
    JsonWriter<R> && IndentedWriter<R> && ValueWriter<R> && ResultsPost<R> && PostCall<R> && SpoolEntry<R> &&
    Spooled<R> && Queued<R> && ResultFile<R> && WholeFolder<R> && Summary<R> && TrialAnswer<R> && SizeOf<R>;
template <class R>
constexpr bool any_writer =
    JsonWriter<R> || IndentedWriter<R> || ValueWriter<R> || ResultsPost<R> || PostCall<R> || SpoolEntry<R> ||
    Spooled<R> || Queued<R> || ResultFile<R> || WholeFolder<R> || Summary<R> || TrialAnswer<R> || SizeOf<R>;

static_assert(every_writer<MaskedResult>);
static_assert(!any_writer<RunResult>, "a plain result reaches a writer");

// Only the masker makes a masked result or a masked text.
static_assert(!std::is_constructible_v<MaskedResult, RunResult>);
static_assert(!std::is_convertible_v<RunResult, MaskedResult>);
static_assert(!std::is_constructible_v<MaskedText, std::string>);
static_assert(!std::is_constructible_v<MaskedText, const char*>);
// The runs hand their results on masked: every kind of run goes through
// the run entry, whose result is one.
static_assert(std::is_same_v<decltype(runner::run_test_entry(std::declval<runner::RunEngine>(),
                                                             std::shared_ptr<const runner::PreparedTest>(),
                                                             std::shared_ptr<const runner::RunOptions>())),
                             boost::asio::awaitable<MaskedResult>>);
// A result made without a run says only a masked message.
static_assert(!std::is_invocable_v<decltype(&runner::ResultMasker::report), const runner::PreparedTest&, std::string>);
// What a local run lists of its missing evidence is masked text.
static_assert(std::is_same_v<decltype(runner::MissingEvidence::reason), MaskedText>);
static_assert(std::is_same_v<decltype(runner::MissingEvidence::label), std::optional<MaskedText>>);
// A log line's message and text fields take no plain string.
template <class T>
concept LogText = requires(T value) { log::text("name", value); };
static_assert(LogText<MaskedText> && !LogText<std::string> && !LogText<std::string_view>);
static_assert(!std::is_constructible_v<log::Message, std::string>);

// An exploration answer is posted only as a MaskedAnswer, made from masked
// parts alone: a session's state (every text of it masked), a result, a
// masked refusal or the agent's own words; never from a plain JSON value.
template <class A>
concept AnswerBody = requires(A a) { ExploreAnswerBody{Uuid(), std::move(a)}; };
template <class A>
concept AnswerPosted = requires(ApiClient api, A a) { post_explore_answer_retrying(api, std::string(), Uuid(), std::move(a)); };
template <class T>
concept AnswerError = requires(T t) { MaskedAnswer::error(std::move(t)); };
template <class R>
concept AnswerOfResult = requires(const R& r) {
    MaskedAnswer::of_trial(r);
    MaskedAnswer::of_manual_run(r);
};
static_assert(AnswerBody<MaskedAnswer> && !AnswerBody<json::Json>, "a plain value reaches the answer's post");
static_assert(AnswerPosted<MaskedAnswer> && !AnswerPosted<json::Json>, "a plain value reaches the answer's post");
static_assert(std::is_same_v<decltype(ExploreAnswerBody::answer), MaskedAnswer>);
static_assert(!std::is_constructible_v<MaskedAnswer, json::Json> && !std::is_convertible_v<json::Json, MaskedAnswer>);
static_assert(AnswerError<MaskedText> && AnswerError<OwnText>);
static_assert(!AnswerError<std::string> && !AnswerError<std::string_view> && !AnswerError<const char*>);
static_assert(AnswerOfResult<MaskedResult> && !AnswerOfResult<RunResult>);
// A session's state answer holds masked texts only, beside its numbers,
// its outcome and its picture's Base64.
static_assert(std::is_same_v<decltype(runner::ExploreAnswer::url), MaskedText> &&
              std::is_same_v<decltype(runner::ExploreAnswer::title), MaskedText> &&
              std::is_same_v<decltype(runner::ExploreAnswer::snapshot), MaskedText> &&
              std::is_same_v<decltype(runner::ExploreAnswer::message), std::optional<MaskedText>> &&
              std::is_same_v<decltype(runner::ExploreAnswer::output), std::optional<MaskedText>> &&
              std::is_same_v<decltype(runner::ExploreAnswer::app), std::optional<MaskedText>>);
// Every request's answer is one, the manual runs' too.
static_assert(std::is_same_v<decltype(explore_request_answer(std::shared_ptr<ExploreService>(), std::declval<const ExploreRequest&>())),
                             boost::asio::awaitable<MaskedAnswer>>);
static_assert(std::is_same_v<std::invoke_result_t<ManualRunHandler, ExploreRequest>, boost::asio::awaitable<MaskedAnswer>>);

const std::string kSecret = "s3cr3t-Pw-xyz";
const std::string kMasked = "<secret:pw>";

std::string slurp(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A result with the secret in every text it carries (the names it is filed
// under stay as delivered: they hold none), masked as the run's end masks.
MaskedResult masked_full_result() {
    RunResult r;
    r.run_id = Uuid::v7();
    r.test = "checkout";
    r.script_hash = std::string(64, 'a');
    r.result = runner::RunOutcome::Failed;
    r.case_id = Uuid::v4();
    r.attempt = 1;
    r.message = "";
    r.output = "";
    r.steps.push_back(runner::Step{"", 0, 1, runner::StepOutcome::Failed, std::string(), 2u, {0}, std::string(), 3u});
    r.soft_failures.push_back(runner::SoftFailure{"", 2u, std::string(), std::string(), 3u});
    r.notes.push_back("");
    r.start_page = RunResult::StartPage{"", 403};
    r.downloads.push_back(runner::KeptDownloadRecord{"", 1, 0u});
    r.evidence.push_back(runner::Evidence{"01-shot.png", 0, runner::EvidenceKind::Screenshot, "image/png", "png"});
    size_t texts = 0;
    runner::for_each_result_text(r, [&](std::string& text) {
        text = "page /denied?pw=" + kSecret + " answered";
        ++texts;
    });
    // message, output, the step's name, error and file, the soft failure's
    // message, step and file, the note, the start page, the download.
    EXPECT_EQ(texts, 11u);
    return runner::ResultMasker::mask(std::move(r), Secrets(Secrets::Table{{"pw", kSecret}}));
}

struct Written {
    std::string writer;
    std::string text;
};

std::vector<Written> every_writing(const MaskedResult& result, const std::filesystem::path& dir) {
    std::vector<Written> out;
    out.push_back({"run_result_json", runner::run_result_json(result)});
    out.push_back({"run_result_json_indented", runner::run_result_json_indented(result)});
    out.push_back({"run_result_value", json::write(runner::run_result_value(result))});
    out.push_back({"write_results_array", write_results_array({&result})});
    out.push_back({"serialize_envelope", serialize_envelope(result, {FileRef{3, "x"}})});
    out.push_back({"trial_answer", json::write(trial_answer(result))});
    out.push_back({"manual run's answer post",
                   to_json(ExploreAnswerBody{Uuid::v4(), MaskedAnswer::of_manual_run(result)})});

    // The queue's batch, as the upload posts it.
    ResultQueue queue;
    queue.push(result);
    auto batch = queue.take_batch(10, UINT64_MAX);
    std::vector<const MaskedResult*> pointers;
    for (const auto& r : batch) pointers.push_back(&r);
    out.push_back({"queued batch", write_results_array(pointers)});

    // The case spool's entry on disk, and what the upload reads back of it.
    auto spool = resume_spool(dir / "state");
    spool.spool_result(result);
    out.push_back({"spool entry.json", slurp(dir / "state" / "cases" / result->run_id.text() / "entry.json")});
    auto loaded = spool.load_for_upload(result->run_id);
    EXPECT_TRUE(loaded);
    if (loaded) out.push_back({"spool read back", runner::run_result_json(*loaded)});
    // Held in memory when the folder cannot take it.
    CaseSpool memory;
    memory.spool_result(result);
    auto held = memory.load_for_upload(result->run_id);
    EXPECT_TRUE(held);
    if (held) out.push_back({"spool in memory", runner::run_result_json(*held)});

    // A local run's folder and its summary.
    OutputFolder folder(dir / "out");
    folder.prepare();
    for (const auto& item : result->evidence) folder.put(item);
    const std::vector<runner::MissingEvidence> missing{runner::MissingEvidence{
        0, runner::EvidenceKind::Snapshot, TextMasker::cut(Secrets(Secrets::Table{{"pw", kSecret}}), kSecret),
        TextMasker::cut(Secrets(Secrets::Table{{"pw", kSecret}}), "not taken: " + kSecret)}};
    folder.finish(result, missing);
    out.push_back({"result.json", slurp(dir / "out" / "result.json")});
    write_result_json(dir / "whole", result);
    out.push_back({"whole folder's result.json", slurp(dir / "whole" / "result.json")});
    runner::TestInputs inputs{.name = "checkout", .timeout = std::chrono::seconds(90), .script_hash = std::string()};
    const auto run = runner::build_prepared_test(std::move(inputs)).value();
    out.push_back({"summary", format_run_summary(*run, "Chromium", result, missing)});
    return out;
}

TEST(ResultDoors, EveryWriterWritesTheMaskedTextsOnly) {
    test::TempFolder dir;
    const MaskedResult result = masked_full_result();
    const auto written = every_writing(result, dir.path);
    EXPECT_EQ(written.size(), 14u);
    for (const auto& w : written) {
        SCOPED_TRACE(w.writer);
        EXPECT_EQ(w.text.find("s3cr3t"), std::string::npos) << w.text;
        EXPECT_NE(w.text.find(kMasked), std::string::npos) << w.text;
    }
}

// A session's answer, as its post writes it: the page's address (the
// session's start address), its title, snapshot, the script's output and
// message, and the app, each with the session's secret in it, masked as the
// session masks them; and a refusal that quotes the session's text.
TEST(ResultDoors, AnExplorationAnswerPostsTheMaskedTextsOnly) {
    const Secrets secrets(Secrets::Table{{"pw", kSecret}});
    const std::string start = "https://shop.example/login?pw=" + kSecret;
    runner::ExploreAnswer state;
    state.url = TextMasker::cut(secrets, start);
    state.title = TextMasker::cut(secrets, "Welcome " + kSecret);
    state.snapshot = TextMasker::whole(secrets, "- textbox \"password\" value=" + kSecret + "\n");
    state.output = TextMasker::whole(secrets, "typed " + kSecret + "\n");
    state.message = TextMasker::whole(secrets, "app.type('#pw', '" + kSecret + "') failed");
    state.app = TextMasker::cut(secrets, "notepad-" + kSecret + ".exe");
    state.line = 2;
    const std::vector<Written> written{
        {"state answer", to_json(ExploreAnswerBody{Uuid::v4(), MaskedAnswer::of_state(state)})},
        {"refusal", to_json(ExploreAnswerBody{Uuid::v4(), MaskedAnswer::error(TextMasker::whole(
                                                              secrets, "start: " + start + " did not open"))})},
    };
    for (const auto& w : written) {
        SCOPED_TRACE(w.writer);
        EXPECT_EQ(w.text.find("s3cr3t"), std::string::npos) << w.text;
        EXPECT_NE(w.text.find(kMasked), std::string::npos) << w.text;
    }
    const json::Json posted = json::parse(written[0].text).at("answer");
    EXPECT_EQ(posted.at("url"), "https://shop.example/login?pw=" + kMasked);
    EXPECT_EQ(posted.at("output"), "typed " + kMasked + "\n");
    EXPECT_EQ(posted.at("line"), 2);
}

// A refused open or trial whose reader's message quotes the body's values
// masks the secrets the body carries.
TEST(ResultDoors, ARefusedRequestMasksTheSecretsItsBodyCarries) {
    test::Runtime rt;
    auto service = ExploreService::create(build_api_client("http://127.0.0.1:9", std::nullopt, std::nullopt, std::nullopt),
                                          "token", Engines::create({}), 2, false, std::nullopt, nullptr);
    const json::Json open{{"start_url", "https://shop.example/"},
                          {"viewport", kSecret},
                          {"secret_values", {{"pw", kSecret}}}};
    const json::Json trial{{"test", {{"name", "checkout"}, {"script", "app.step(1);"}, {"script_hash", "h"}, {"timeout", kSecret}}},
                           {"secrets", {{"pw", kSecret}}}};
    for (const auto& [op, body] : {std::pair{"open", open}, std::pair{"try", trial}}) {
        SCOPED_TRACE(op);
        const MaskedAnswer answer = rt.run(explore_request_answer(service, ExploreRequest{Uuid::v4(), Uuid::v4(), op, body}));
        const std::string text = to_json(ExploreAnswerBody{Uuid::v4(), answer});
        EXPECT_TRUE(answer.value().contains("error")) << text;
        EXPECT_EQ(text.find("s3cr3t"), std::string::npos) << text;
        EXPECT_NE(text.find(kMasked), std::string::npos) << text;
    }
}

// The edits a result may have on its way out bring no text of the run's
// in: each takes an id, a count or a masked text.
TEST(ResultDoors, TheEditsOnTheWayOutKeepTheResultMasked) {
    MaskedResult result = masked_full_result();
    const Secrets secrets(Secrets::Table{{"pw", kSecret}});
    result.file_under_case(Uuid::v4(), 2, 7);
    result.set_skipped_since_last(3);
    result.append_output_line(TextMasker::cut(secrets, "cleanup: " + kSecret));
    result.set_outcome(runner::RunOutcome::Error, TextMasker::whole(secrets, "interrupted " + kSecret));
    result.strip_evidence();
    const std::string text = runner::run_result_json(result);
    EXPECT_EQ(text.find("s3cr3t"), std::string::npos) << text;
    EXPECT_NE(text.find("cleanup: " + kMasked), std::string::npos) << text;
    EXPECT_EQ(result->message, "interrupted " + kMasked);
    EXPECT_TRUE(result->evidence.empty());
    EXPECT_TRUE(result->steps[0].evidence.empty());
    EXPECT_EQ(result->attempt, 2u);
    EXPECT_EQ(result->skipped_since_last, 3u);
}

// A result made without a run whose message carries the run's text (a
// failure's) is masked with the run's secrets.
TEST(ResultDoors, AReportMadeWithoutARunMasksItsMessage) {
    runner::TestInputs inputs{.name = "checkout", .timeout = std::chrono::seconds(90), .script_hash = std::string()};
    inputs.secrets = runner::TestSecrets{.known = {{"pw", kSecret}}};
    const auto run = runner::build_prepared_test(std::move(inputs)).value();
    test::Runtime rt;
    const MaskedResult report = rt.run(run_finished_report(*run, "browser: " + kSecret));
    EXPECT_EQ(report->message, "browser: " + kMasked);
    EXPECT_EQ(report->result, runner::RunOutcome::Error);
    EXPECT_EQ(report->test, "checkout");
}

}  // namespace
}  // namespace mendrel::agent
