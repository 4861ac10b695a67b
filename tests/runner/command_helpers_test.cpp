// Page command helpers and runner notes.

#include <algorithm>

#include <gtest/gtest.h>

#include "core/json.hpp"
#include "runner/page/capture_records.hpp"
#include "runner/page/command_helpers.hpp"

namespace mendrel::runner {
namespace {

using json::Json;

TEST(CommandHelpers, PreparedDomCommands) {
    auto owner = frame_owner_params("S1", "F1");
    EXPECT_EQ(owner.method, "DOM.getFrameOwner");
    EXPECT_EQ(owner.session, "S1");
    // The written text is compared, so key order counts here as well as the values.
    EXPECT_EQ(json::write(owner.params), R"({"frameId":"F1"})");
    auto node = resolve_node_params("S2", 7, 42);
    EXPECT_EQ(node.method, "DOM.resolveNode");
    EXPECT_EQ(node.session, "S2");
    // The two numbers are easy to swap: the second argument, 7, must land in executionContextId
    // and the third, 42, in backendNodeId.
    EXPECT_EQ(json::write(node.params), R"({"backendNodeId":42,"executionContextId":7,"objectGroup":"frames"})");
}

TEST(CommandHelpers, Sha256) {
    // A default string_view has a null data pointer and length 0, so this also covers hashing
    // without any buffer.
    EXPECT_EQ(sha256_hex(std::string_view()), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha256_hex(std::string_view("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(CommandHelpers, QuotedOptionLists) {
    Json many = Json::array();
    for (int i = 0; i < 25; ++i) many.push_back("o" + std::to_string(i));
    std::string first20;
    // Only o0 to o19 are expected from the 25 entries: the list stops at twenty, with nothing
    // added to show that it was cut.
    for (int i = 0; i < 20; ++i) first20 += (i ? ", \"o" : "\"o") + std::to_string(i) + "\"";
    EXPECT_EQ(quote_string_list(many), first20);
    // The number, the null and the object are skipped without leaving a gap, and quotes and
    // backslashes inside a kept string are escaped again.
    EXPECT_EQ(quote_string_list(json::parse(R"([1, "Red", null, "Dark \"blue\"\\", {"a": 1}])")),
              R"("Red", "Dark \"blue\"\\")");
    EXPECT_EQ(quote_string_list(json::parse(R"(["a\nb"])")), R"("a\nb")");
    EXPECT_EQ(quote_string_list(Json::array()), "none");
    EXPECT_EQ(quote_string_list(json::parse("[1, null]")), "none");
    // An object is not a list, so it reads as "none" even though its value is a string.
    EXPECT_EQ(quote_string_list(Json{{"a", "b"}}), "none");
    // Non-strings do not count towards the twenty.
    Json mixed = Json::array();
    // Numbers and strings alternate, 21 of each. A limit counted by position would stop after ten
    // strings; counted by strings it gives twenty and drops the last.
    for (int i = 0; i < 21; ++i) {
        mixed.push_back(i);
        mixed.push_back("s");
    }
    const std::string listed = quote_string_list(mixed);
    EXPECT_EQ(std::count(listed.begin(), listed.end(), 's'), 20);
}

TEST(CommandHelpers, NormalizedComparison) {
    EXPECT_TRUE(same_normalized_text("  New   York\tCITY \n", "new york city"));
    // Case folding reaches beyond ASCII, and a no-break space matches a plain one.
    EXPECT_TRUE(same_normalized_text("ÉCOLE\u00a0Normale", "école normale"));
    // Runs of whitespace shrink to one space but never vanish, so a word break still counts.
    EXPECT_FALSE(same_normalized_text("New York", "newyork"));
    EXPECT_EQ(normalize_text(" \t "), "");
}

TEST(CommandHelpers, RunnerNotes) {
    Page page;
    page.state = std::make_shared<PageState>();
    record_runner_note(page, "no capture");  // nothing happens
    page.state->capture = std::make_shared<RunCapture>(Clock::now() + std::chrono::hours(1));
    record_runner_note(page, "page 0 opened");
    // The page number is taken when a note is recorded: the earlier note has no "page" key, the
    // later one carries 2.
    page.state->number = 2;
    record_runner_note(page, "page 2 opened");
    EXPECT_EQ(json::write(page.state->capture->console_json({})),
              R"({"dropped":0,"entries":[{"level":"info","offset_ms":0,"source":"runner","step":0,"text":"page 0 opened"},)"
              R"({"level":"info","offset_ms":0,"page":2,"source":"runner","step":0,"text":"page 2 opened"}]})");
}

TEST(CommandHelpers, EvidenceDocumentsHoldNoSecret) {
    Page page;
    page.state = std::make_shared<PageState>();
    page.state->capture = std::make_shared<RunCapture>(Clock::now() + std::chrono::hours(1));
    // Both secrets hold characters that JSON escapes. The raw value t"k\1 is written as t\"k\\1,
    // so a search for the raw value in the finished document would miss it.
    page.secrets.values = {{"token", "t\"k\\1"}};
    page.secrets.extra = {{"pin", "4\n2"}};
    record_runner_note(page, "sent t\"k\\1 and 4\n2");
    // The secret stands in both the address and the failure text, and each must be masked in the
    // network document.
    page_record_request(page, "GET", "https://a.test/?t=t\"k\\1", 403, 3, 0, std::string("refused 4\n2"), true);
    auto docs = capture_evidence(page, {});
    ASSERT_TRUE(docs);
    EXPECT_EQ(json::write(docs->console),
              R"({"dropped":0,"entries":[{"level":"info","offset_ms":0,"source":"runner","step":0,)"
              R"("text":"sent <secret:token> and <secret:pin>"}]})");
    EXPECT_EQ(json::write(docs->network),
              R"({"dropped":0,"entries":[{"blocked":true,"duration_ms":3,"encoded_bytes":0,)"
              R"("failed":"refused <secret:pin>","method":"GET","offset_ms":0,"resource_type":"Request","status":403,)"
              R"("step":0,"url":"https://a.test/?t=<secret:token>"}]})");
    // The store itself keeps what it recorded.
    EXPECT_EQ(page.state->capture->console[0].text, "sent t\"k\\1 and 4\n2");
}

}  // namespace
}  // namespace mendrel::runner
