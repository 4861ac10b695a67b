// The bytes of every record the agent sends, and the debug forms.

#include "agent/api/reports.hpp"

#include <gtest/gtest.h>

#include "runner/api/explore.hpp"
#include "runner/api/masking.hpp"

namespace mendrel::agent {
namespace {

// Compares the exact text that to_json and debug_form give for the agent's records with literals
// written out in the tests. The first test fills a status report, held cases, an explore answer
// and a live state, then turns them and several default records into JSON in one table, so a
// changed key order, number form or omitted field fails. The second test does the same for the
// debug text. Both use this one case id, whose text reappears in the expected strings.
const Uuid kReportCaseId = *Uuid::parse("67e55044-10b1-426f-9247-bb680e5fe0c8");

// The literals pin which unset fields are null and which are left out: bare writes null for
// applied_artifact and message, but has no key for browser, desktop, explore, usage, load or live.
// Zero counts are still written.
TEST(Reports, WriterBytes) {
    StatusReport bare;
    bare.version = "1.1.0";
    // Copied before the optional fields are set, so bare stays the minimal report for the first
    // row.
    StatusReport full = bare;
    full.applied_artifact = "art-1";
    full.health = Health::degraded;
    full.message = "a \"b\"\n\\ é";
    full.browser = BrowserStatus{true, BrowserKind::chromium, "120", 2, std::nullopt};
    DesktopStatus desk;
    desk.enabled = true;
    desk.session = 3;
    desk.state = DesktopState::secure_desktop;
    desk.apps = {"notepad"};
    desk.app_names = {"Notepad"};
    desk.admin = true;
    desk.screen = desktop::Screen{1920, 1080, 100};
    // The two unset members leave no key, so the holder is written with kind, name and case only.
    desk.holder = DesktopHolder{RunKind::case_run, "t", kReportCaseId, std::nullopt, std::nullopt};
    // 1709209845 seconds is 2024-02-29T12:30:45Z, a leap day; the 500000000 nanoseconds are
    // written as .5, without trailing zeros.
    desk.reconnected_at = Timestamp{1709209845, 500000000};
    full.desktop = desk;
    full.results_dropped = 7;
    // The false flag leaves no key: the expected object is {"sessions":2}.
    full.explore = ExploreStatus{2, false};
    full.usage = UsageStatus{-4, std::nullopt, 3};
    full.test_api = 4;
    full.load = RunLoad{{1, 2}, {0, 4}, {0, 1}};
    // An explicit false is written as "live":false, unlike the unset value in bare, which has no
    // key.
    full.live = false;

    HeldCase held{kReportCaseId, 2, true, std::nullopt};
    HeldCase noted{kReportCaseId, 1, false, "late"};
    runner::ExploreAnswer page;
    page.url = TextMasker::fixed("u");
    page.output = TextMasker::fixed("o");
    page.result = runner::RunOutcome::Passed;
    // Takes page over, so its fields must be set before this. The answer's keys come out in
    // alphabetical order, from line to url, with null or an empty string for what was not set.
    ExploreAnswerBody reply{kReportCaseId, MaskedAnswer::of_state(std::move(page))};
    LiveStateRecord state;
    state.run_id = kReportCaseId;
    state.test = TextMasker::fixed("t");
    state.kind = runner::RunKind::trial;
    state.engine = EngineKind::desktop;
    // The clock's epoch, expected as 1970-01-01T00:00:00Z with no fraction.
    state.started_at = std::chrono::system_clock::time_point{};
    // The second step has no outcome yet, so its result key is left out, but its zero duration is
    // still written.
    state.steps = {{TextMasker::fixed("s1"), runner::StepOutcome::NotRun, 5},
                   {TextMasker::fixed("s2"), std::nullopt, 0}};
    // The selector is given as role, name but expected as name, role, because the JSON object
    // sorts its keys.
    state.action = LiveAction{TextMasker::fixed("click"), json::Json{{"role", "button"}, {"name", "OK"}}, std::nullopt, 9, 12};
    state.ended = LiveEnded{runner::RunOutcome::Failed, std::nullopt};

    struct Case {
        std::string got, want;
    };
    // Each to_json call runs while this table is built, so the records above must be complete by
    // now.
    const Case cases[] = {
        {to_json(bare),
         R"({"version":"1.1.0","applied_artifact":null,"health":"healthy","message":null,"results_dropped":0,"test_api":0})"},
        {to_json(full),
         R"({"version":"1.1.0","applied_artifact":"art-1","health":"degraded","message":"a \"b\"\n\\ é",)"
         R"("browser":{"available":true,"product":"chromium","version":"120","concurrency":2,"message":null},)"
         R"("desktop":{"enabled":true,"available":false,"session":3,"state":"secure-desktop","apps":["notepad"],)"
         R"("app_names":["Notepad"],"admin":true,"screen":{"width":1920,"height":1080,"scale":100},)"
         R"("holder":{"kind":"case","name":"t","case":"67e55044-10b1-426f-9247-bb680e5fe0c8"},)"
         R"("reconnected_at":"2024-02-29T12:30:45.5Z","message":null},"results_dropped":7,)"
         R"("explore":{"sessions":2},"usage":{"last_collection":-4,"products":3},"test_api":4,)"
         R"("load":{"monitors":{"busy":1,"total":2},"cases":{"busy":0,"total":4},"sessions":{"busy":0,"total":1}},)"
         R"("live":false})"},
        {to_json(BrowserStatus{}), R"({"available":false,"concurrency":0,"message":null})"},
        {to_json(DesktopStatus{}), R"({"enabled":false,"available":false,"apps":[],"message":null})"},
        {to_json(HostFacts{"h", "windows", "x86_64", "1.1.0", std::nullopt, std::nullopt}),
         R"({"hostname":"h","os":"windows","arch":"x86_64","version":"1.1.0"})"},
        {to_json(CasePollRequest{{3, true}, {}}), R"({"capacity":{"browser":3,"desktop":true},"held":[]})"},
        {to_json(CasePollRequest{{0, false}, {held, noted}}),
         R"({"capacity":{"browser":0,"desktop":false},"held":[{"case":"67e55044-10b1-426f-9247-bb680e5fe0c8",)"
         R"("attempt":2,"started":true},{"case":"67e55044-10b1-426f-9247-bb680e5fe0c8","attempt":1,"started":false,"note":"late"}]})"},
        {to_json(ExplorePollBody{{kReportCaseId}, 2, std::nullopt}),
         R"({"sessions":["67e55044-10b1-426f-9247-bb680e5fe0c8"],"capacity":2})"},
        {to_json(ExplorePollBody{{}, 0, std::vector<Uuid>{}}), R"({"sessions":[],"capacity":0,"live":[]})"},
        {to_json(reply), R"({"id":"67e55044-10b1-426f-9247-bb680e5fe0c8","answer":{"line":null,"message":null,"output":"o",)"
         R"("result":"passed","screenshot":null,"snapshot":"","title":"","url":"u"}})"},
        {to_json(LiveFrame{5, std::nullopt, std::nullopt}), R"({"seq":5})"},
        {to_json(LiveFrame{1, state, FramePicture{"image/jpeg", 2, 1, "AAAA"}}),
         R"({"seq":1,"state":{"run_id":"67e55044-10b1-426f-9247-bb680e5fe0c8","test":"t","kind":"trial",)"
         R"("engine":"desktop","started_at":"1970-01-01T00:00:00Z","steps":[{"name":"s1","result":"not_run",)"
         R"("duration_ms":5},{"name":"s2","duration_ms":0}],"steps_more":0,"action":{"op":"click",)"
         R"("selector":{"name":"OK","role":"button"},"line":9,"since_ms":12},"output":[],"output_dropped":0,)"
         R"("ended":{"result":"failed"}},"frame":{"media_type":"image/jpeg","width":2,"height":1,"data":"AAAA"}})"},
    };
    // EXPECT_EQ lets the loop go on after a mismatch, so one run reports every differing row.
    for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(Reports, DebugForms) {
    EXPECT_EQ(debug_form(CaseCapacity{2, true}), "CaseCapacity { browser: 2, desktop: true }");
    // Ids appear without quotes, while a note is wrapped in Some and its inner quote escaped. An
    // unset note reads None here, though the JSON form omits it.
    EXPECT_EQ(debug_form(std::vector<HeldCase>{{kReportCaseId, 1, false, "a\"b"}, {kReportCaseId, 2, true, std::nullopt}}),
              "[HeldCase { case: 67e55044-10b1-426f-9247-bb680e5fe0c8, attempt: 1, started: false, note: "
              "Some(\"a\\\"b\") }, HeldCase { case: 67e55044-10b1-426f-9247-bb680e5fe0c8, attempt: 2, started: "
              "true, note: None }]");
    EXPECT_EQ(debug_form(runner::RunOutcome::Error), "Error");
    EXPECT_EQ(debug_form(std::vector<HeldCase>{}), "[]");
}

}  // namespace
}  // namespace mendrel::agent
