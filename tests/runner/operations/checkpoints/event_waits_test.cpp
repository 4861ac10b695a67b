// The pieces of the event waits that need no browser: which responses
// match, the answers and summaries of dialogs and responses, and which
// pages a page wait looks at.

#include "runner/operations/checkpoints/event_waits.hpp"

#include <gtest/gtest.h>

namespace mendrel::runner {
namespace {

using json::Json;

// Builds responses, dialogs and a page list by hand and checks what the helpers behind the waits
// make of them. Matching decides which response a wait accepts, the answer and summary functions
// shape what is reported, and collect_other_open_pages picks the candidates for a page wait by
// URL. The tests share no state.
TEST(EventWaits, ResponsesMatchByUrlTextAndMethod) {
    NetworkResponse r;
    r.url = "http://h/api/Items?x=1";
    r.method = "POST";
    EXPECT_TRUE(response_matches(r, "/api/", std::nullopt));
    // An empty text is contained in every URL, so it accepts any response.
    EXPECT_TRUE(response_matches(r, "", std::nullopt));
    EXPECT_FALSE(response_matches(r, "/api/items", std::nullopt));  // the URL text is case-sensitive
    EXPECT_TRUE(response_matches(r, "/api", std::string("post")));
    EXPECT_TRUE(response_matches(r, "/api", std::string("PoSt")));
    // The method has to match as a whole, ignoring case, whereas part of the URL is enough.
    EXPECT_FALSE(response_matches(r, "/api", std::string("POS")));
    EXPECT_FALSE(response_matches(r, "/api", std::string("GET")));
}

TEST(EventWaits, AnswersAndSummaries) {
    DialogEvent d{"prompt", "Name?", 0, true, true};
    // The answer says nothing of the text typed into the prompt, although prompt_text_used is set.
    EXPECT_EQ(json::write(dialog_answer(d)), R"({"answer":"accepted","message":"Name?","type":"prompt"})");
    // The summary takes its message from the second argument instead of the event, so the caller
    // can pass a shortened one.
    EXPECT_EQ(json::write(dialog_summary(d, "cut")),
              R"({"answer":"accepted","message":"cut","type":"prompt","with_text":true})");
    d.accepted = false;
    d.prompt_text_used = false;
    EXPECT_EQ(json::write(dialog_summary(d, "m")), R"({"answer":"dismissed","message":"m","type":"prompt"})");

    NetworkResponse r;
    r.url = "http://h/a";
    r.method = "GET";
    r.status = 404;
    r.duration_ms = 12;
    // Without an error or a block, the keys failed and blocked are left out altogether.
    EXPECT_EQ(json::write(response_answer(r)), R"({"durationMs":12,"method":"GET","status":404,"url":"http://h/a"})");
    r.error = "net::ERR_BLOCKED_BY_CLIENT";
    r.blocked = true;
    r.status = 0;
    // Status 0 is still written when the request got no response.
    EXPECT_EQ(json::write(response_answer(r)),
              R"({"blocked":true,"durationMs":12,"failed":"net::ERR_BLOCKED_BY_CLIENT","method":"GET","status":0,"url":"http://h/a"})");
}

TEST(EventWaits, OtherOpenPagesLeaveOutTheCurrentAndTheClosed) {
    PageList list(5);
    for (uint64_t n = 0; n < 4; ++n) {
        auto page = std::make_shared<Page>();
        page->state = std::make_shared<PageState>();
        page->state->number = n;
        // Page 2 is closed but still added to the list, so the helper has to look at the state.
        if (n == 2) page->state->on_closed();
        list.add(ListedPage{page, std::nullopt});
    }
    // Of pages 0 to 3, page 1 is current and page 2 closed, which leaves 0 and 3 in list order.
    auto others = collect_other_open_pages(list, 1);
    ASSERT_EQ(others.size(), 2u);
    EXPECT_EQ(others[0]->state->number, 0u);
    EXPECT_EQ(others[1]->state->number, 3u);
    EXPECT_TRUE(collect_other_open_pages(PageList(1), 0).empty());
}

}  // namespace
}  // namespace mendrel::runner
