// The run capture store keeps its logs within their entry and byte bounds,
// and cuts long texts on character boundaries.

#include <gtest/gtest.h>

#include "core/text.hpp"
#include "runner/surfaces/page/page_capture.hpp"

namespace mendrel::runner {
namespace {

// Checks the bounds, the JSON forms and the evidence documents of the run capture without a
// browser. Records go either straight into a RunCapture or, through a bare Page, into the store
// that its state points to; a page without a store records nothing. Texts are cut to 1024 bytes,
// ellipsis included, and what does not fit a log is counted as dropped. capture_evidence then
// builds the console and network documents, with the page's secrets replaced by their names.
TEST(CaptureRecords, TextsAreCutOnCharacterBoundaries) {
    // Exactly 1024 bytes still pass whole.
    EXPECT_EQ(cut_text(std::string(1024, 'a')), std::string(1024, 'a'));
    // The ellipsis takes three bytes in UTF-8, so 1021 bytes of text are kept and the result is
    // 1024 bytes again.
    EXPECT_EQ(cut_text(std::string(1025, 'a')), std::string(1021, 'a') + "…");
    // A two-byte character straddling byte 1021 is left out entirely.
    std::string straddling = std::string(1020, 'a') + "é" + std::string(10, 'b');
    // Keeping 1021 bytes would split the "é", so the cut moves back to 1020 and the result is 1023
    // bytes long.
    EXPECT_EQ(cut_text(straddling), std::string(1020, 'a') + "…");
}

TEST(CaptureRecords, TheEntryBoundDropsAndCountsWhateverTheSize) {
    RunCapture c;
    // Each entry counts for about 50 bytes, some 100,000 in all, so the bound on entries is met
    // long before the one on bytes.
    for (int i = 0; i < 2001; ++i) record_console_entry(c, std::nullopt, "log", "x", std::nullopt);
    EXPECT_EQ(c.console.size(), 2000u);
    EXPECT_EQ(c.console_dropped, 1u);
    // Each log has its own count of drops.
    EXPECT_EQ(c.network_dropped, 0u);
}

TEST(CaptureRecords, TheByteBoundDropsBigEntriesButLetsSmallerOnesIn) {
    RunCapture c;
    // The longest text that is kept uncut. With its other fields an entry counts for about 1,100
    // bytes, so some 238 fit into 262144 and the loop ends far below 2000 entries.
    std::string big(1024, 'x');
    while (c.console_dropped == 0) record_console_entry(c, 3, "log", big, std::string("runner"));
    // Copied before the small entry is added, since that changes console_bytes.
    uint64_t total = c.console_bytes;
    EXPECT_LE(total, 262144u);
    EXPECT_LT(c.console.size(), 2000u);
    record_console_entry(c, std::nullopt, "log", "", std::nullopt);
    // Repeats the store's own sum: the written form plus one byte. Had the small entry been
    // dropped, back() would be a big one, the sum would exceed the bound and the text would not be
    // compared.
    if (total + 1 + json::write(console_entry_json(c.console.back())).size() <= 262144) {
        EXPECT_EQ(c.console.back().text, "");
    }
    // Still the one drop that ended the loop, so the small entry was let in after a bigger one had
    // been turned away.
    EXPECT_EQ(c.console_dropped, 1u);
}

TEST(CaptureRecords, CountedFormsLeaveOutWhatIsNotSet) {
    RunCapture c;
    record_console_entry(c, std::nullopt, "info", "hello", std::nullopt);
    EXPECT_EQ(json::write(console_entry_json(c.console[0])), R"({"level":"info","offset_ms":0,"step":0,"text":"hello"})");
    // An entry counts for one byte more than its JSON text.
    EXPECT_EQ(c.console_bytes, json::write(console_entry_json(c.console[0])).size() + 1);
    record_console_entry(c, 2, "warning", "w", std::string("runner"));
    EXPECT_EQ(c.console[1].page, 2u);
    EXPECT_EQ(c.console[1].source, "runner");

    // 2020 bytes long, so it is cut to 1024 like the failure text below.
    std::string long_url = "https://example.com/" + std::string(2000, 'p');
    c.add_api_request(4, std::string(2000, 'M'), long_url, 200, 12, 34, std::string(3000, 'e'));
    const auto& n = c.network.at(0);
    EXPECT_EQ(n.method.size(), 2000u);  // the method is not cut
    EXPECT_EQ(n.url.size(), 1024u);
    EXPECT_EQ(n.failed->size(), 1024u);
    EXPECT_EQ(n.resource_type, "Request");
    auto form = network_entry_json(n);
    EXPECT_FALSE(form.contains("download"));
    EXPECT_EQ(form["page"], 4);
    EXPECT_EQ(form["status"], 200);
}

TEST(CaptureRecords, SessionsRememberTheLatestPage) {
    RunCapture c;
    remember_session_page(c, "S", 1);
    // The second number replaces the first.
    remember_session_page(c, "S", 2);
    EXPECT_EQ(c.pages.at("S"), 2u);
    remember_session_page(c, "T", 0);  // the first page is never entered
    EXPECT_FALSE(c.pages.contains("T"));
}

TEST(CaptureRecords, EvidenceOnlyForPagesWithCapture) {
    Page page;
    page.state = std::make_shared<PageState>();
    // Without a store the result is empty, not a pair of empty documents.
    EXPECT_FALSE(capture_evidence(page, {}));
    page.state->capture = std::make_shared<RunCaptureStore>();
    record_console_entry(*page.state->capture, 1, "log", "hi", std::nullopt);
    auto docs = capture_evidence(page, {});
    ASSERT_TRUE(docs);
    EXPECT_EQ(docs->console["entries"].size(), 1u);
    // The network document is there even though only the console has an entry.
    EXPECT_EQ(docs->network["dropped"], 0);
}

TEST(CaptureRecords, ScriptRequestsAreFiledUnderTheirPage) {
    Page page;
    page.state = std::make_shared<PageState>();
    page_record_request(page, "GET", "https://x.test/", 200, 5, 10, std::nullopt, false);  // no capture: nothing
    page.state->capture = std::make_shared<RunCaptureStore>();
    page_record_request(page, "GET", "https://x.test/", 200, 5, 10, std::nullopt, false);
    // The page number is read when a request is recorded, so the entry made before this line keeps
    // its own.
    page.state->number = 3;
    page_record_request(page, "POST", "https://y.test/", std::nullopt, std::nullopt, std::nullopt,
                        std::string("blocked"), true);
    // Held in a local so that the reference to its network list stays valid.
    const auto records = page.state->capture->records();
    const auto& log = records.network;
    ASSERT_EQ(log.size(), 2u);
    // Number 0, the first page, is recorded as no page at all.
    EXPECT_FALSE(log[0].page);
    EXPECT_EQ(log[1].page, 3u);
    EXPECT_TRUE(log[1].blocked);
    EXPECT_EQ(log[1].failed, "blocked");
}


TEST(CommandHelpers, RunnerNotes) {
    Page page;
    page.state = std::make_shared<PageState>();
    record_runner_note(page, "no capture");  // nothing happens
    // With an instant an hour ahead the offsets come out as 0, so the exact text below does not
    // depend on how fast the test runs.
    page.state->capture = std::make_shared<RunCaptureStore>(Clock::now() + std::chrono::hours(1));
    record_runner_note(page, "page 0 opened");
    page.state->number = 2;
    record_runner_note(page, "page 2 opened");
    EXPECT_EQ(json::write(page.state->capture->console_json({})),
              R"({"dropped":0,"entries":[{"level":"info","offset_ms":0,"source":"runner","step":0,"text":"page 0 opened"},)"
              R"({"level":"info","offset_ms":0,"page":2,"source":"runner","step":0,"text":"page 2 opened"}]})");
}

TEST(CommandHelpers, EvidenceDocumentsHoldNoSecret) {
    Page page;
    page.state = std::make_shared<PageState>();
    page.state->capture = std::make_shared<RunCaptureStore>(Clock::now() + std::chrono::hours(1));
    // The values hold a quote, a backslash and a line break, which JSON writes as escapes. A
    // search of the written document for the plain values would miss them, so they have to be
    // replaced in the texts before writing.
    page.secrets = Secrets(Secrets::Table{{"token", "t\"k\\1"}}, {{"pin", "4\n2"}});
    record_runner_note(page, "sent t\"k\\1 and 4\n2");
    page_record_request(page, "GET", "https://a.test/?t=t\"k\\1", 403, 3, 0, std::string("refused 4\n2"), true);
    auto docs = capture_evidence(page, {});
    ASSERT_TRUE(docs);
    EXPECT_EQ(json::write(docs->console),
              R"({"dropped":0,"entries":[{"level":"info","offset_ms":0,"source":"runner","step":0,)"
              R"("text":"sent <secret:token> and <secret:pin>"}]})");
    // The URL and the failure text are both covered, not only console texts.
    EXPECT_EQ(json::write(docs->network),
              R"({"dropped":0,"entries":[{"blocked":true,"duration_ms":3,"encoded_bytes":0,)"
              R"("failed":"refused <secret:pin>","method":"GET","offset_ms":0,"resource_type":"Request","status":403,)"
              R"("step":0,"url":"https://a.test/?t=<secret:token>"}]})");
    // The store itself keeps what it recorded.
    EXPECT_EQ(page.state->capture->records().console[0].text, "sent t\"k\\1 and 4\n2");
}

}  // namespace
}  // namespace mendrel::runner
