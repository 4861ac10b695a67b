// Frame calls against a scripted browser: every command the code sends is
// answered by the test, so rare answers (a float context id, stale errors
// in a row, failed trees, long candidate lists) can be played exactly.

#include <functional>

#include <gtest/gtest.h>

#include "runner/surfaces/page/locate/element_search.hpp"
#include "runner/surfaces/page/context/event_pump.hpp"
#include "runner/surfaces/page/frames/frames.hpp"
#include "runner/support/browser_support.hpp"
#include "runner/support/stand_in_browser.hpp"

namespace mendrel::runner {
namespace {

using json::Json;

class Scripted : public ::testing::Test {
protected:
    Scripted() {
        page.session_id = "S";
        page.target_id = "MAIN";
        page.connection = browser.connection();
        page.state = std::make_shared<PageState>();
        page.state->number = 2;
    }

    // Runs the call while `answer` replies to each command it sends (an
    // object with "result" or "error"); the commands are kept in `sent`.
    template <class T>
    T drive(boost::asio::awaitable<T> call) {
        auto future = rt.spawn(std::move(call));
        while (future.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
            auto text =
                browser.commands().receive_until(std::chrono::steady_clock::now() + std::chrono::milliseconds(20));
            if (!text) continue;
            Json command = json::parse(*text);
            sent.push_back(command);
            Json reply = answer(command);
            reply["id"] = command["id"];
            browser.deliver(std::move(reply));
        }
        return future.get();
    }

    size_t count(const std::string& method) const {
        size_t n = 0;
        for (const auto& c : sent) n += c["method"] == method;
        return n;
    }

    static Json ok(Json result) { return Json{{"result", std::move(result)}}; }
    static Json fails(const std::string& message) { return Json{{"error", {{"code", -32000}, {"message", message}}}}; }

    test::Runtime rt{1};
    test::StandInBrowser browser;
    Page page;
    std::vector<Json> sent;
    std::function<Json(const Json&)> answer = [](const Json&) { return ok(Json::object()); };
};

FrameRecord child_record() {
    FrameRecord f;
    f.id = "CHILD";
    f.session_id = "S";
    f.label = "child";
    f.depth = 1;
    f.own_session = false;
    return f;
}

TEST_F(Scripted, IsolatedWorldsNeedAnIntegerContextAndAreCachedPerSession) {
    for (Json id : {Json(7.0), Json("7"), Json(nullptr), Json(uint64_t(1) << 63)}) {
        answer = [&](const Json&) { return ok(Json{{"executionContextId", id}}); };
        auto r = drive(isolated_world(page, "F", "S"));
        ASSERT_FALSE(r.ok()) << id;
        EXPECT_EQ(r.error().kind, FrameError::Kind::Gone);
    }
    answer = [](const Json&) { return ok(Json::object()); };
    EXPECT_EQ(drive(isolated_world(page, "F", "S")).error().kind, FrameError::Kind::Gone);

    sent.clear();
    answer = [](const Json&) { return ok(Json{{"executionContextId", -7}}); };
    EXPECT_EQ(drive(isolated_world(page, "F", "S")).value(), -7);
    EXPECT_EQ(sent.at(0)["params"], (Json{{"frameId", "F"}, {"worldName", "mendrel"}}));
    EXPECT_EQ(sent.at(0)["sessionId"], "S");
    EXPECT_EQ(drive(isolated_world(page, "F", "S")).value(), -7);
    EXPECT_EQ(sent.size(), 1u);  // the second came from the cache
    answer = [](const Json&) { return ok(Json{{"executionContextId", 9}}); };
    EXPECT_EQ(drive(isolated_world(page, "F", "OTHER")).value(), 9);
    EXPECT_EQ(sent.size(), 2u);
    forget_world(page, "F");
    EXPECT_TRUE(page.state->frames().worlds.empty());

    // A stale failure of the creation itself is kept for the caller, not retried.
    answer = [](const Json&) { return fails("No frame with given id found"); };
    sent.clear();
    auto stale = drive(frame_evaluate(page, child_record(), "1", true));
    ASSERT_FALSE(stale.ok());
    EXPECT_EQ(stale.error().kind, FrameError::Kind::Cdp);
    EXPECT_EQ(sent.size(), 1u);
}

TEST_F(Scripted, EvaluationRetriesOnceInAFreshWorld) {
    int contexts = 0;
    answer = [&](const Json& c) {
        if (c["method"] == "Page.createIsolatedWorld") return ok(Json{{"executionContextId", ++contexts}});
        return fails("Cannot find object with given id");
    };
    auto r = drive(frame_evaluate(page, child_record(), "x", false));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, FrameError::Kind::Gone);
    EXPECT_EQ(count("Runtime.evaluate"), 2u);
    EXPECT_EQ(count("Page.createIsolatedWorld"), 2u);
    EXPECT_EQ(sent.at(1)["params"], (Json{{"contextId", 1}, {"expression", "x"}, {"returnByValue", false}}));
    EXPECT_EQ(sent.at(3)["params"]["contextId"], 2);

    // Fails once, then answers.
    sent.clear();
    bool failed = false;
    answer = [&](const Json& c) {
        if (c["method"] == "Page.createIsolatedWorld") return ok(Json{{"executionContextId", ++contexts}});
        if (!failed) {
            failed = true;
            return fails("Execution context was destroyed.");
        }
        return ok(Json{{"result", {{"type", "number"}, {"value", 2}}}});
    };
    auto second = drive(frame_evaluate(page, child_record(), "1+1", true));
    ASSERT_TRUE(second.ok());
    EXPECT_EQ(second.value()["result"]["value"], 2);

    // Another error: answered at once, the world kept.
    sent.clear();
    answer = [](const Json&) { return fails("Internal error"); };
    auto other = drive(frame_evaluate(page, child_record(), "1", true));
    ASSERT_FALSE(other.ok());
    EXPECT_EQ(other.error().kind, FrameError::Kind::Other);
    EXPECT_EQ(other.error().step, StepError::error("browser: Runtime.evaluate: Internal error"));
    EXPECT_EQ(sent.size(), 1u);
    EXPECT_TRUE(page.state->frames().worlds.contains("CHILD"));
}

TEST_F(Scripted, AFailedTreeLeavesTheMainFrameAndOwnersOrderSiblings) {
    answer = [](const Json&) { return fails("Internal error"); };
    auto lone = drive(resolve_frame(page, true));
    ASSERT_EQ(lone->frames.size(), 1u);
    EXPECT_EQ(lone->frames[0].id, "MAIN");
    EXPECT_EQ(lone->frames[0].session_id, "S");
    EXPECT_EQ(lone->searchable.size(), 1u);

    // Forty children listed A0..A39; their owners stand in reverse order in
    // the document; A5's owner cannot be resolved; a node without a frame
    // id is skipped with what is below it.
    Json children = Json::array();
    for (int i = 0; i < 40; ++i)
        children.push_back(Json{{"frame", {{"id", "A" + std::to_string(i)}, {"parentId", "MAIN"},
                                           {"url", "http://x/" + std::to_string(i) + "?q#f"}}}});
    children.push_back(Json{{"frame", {{"url", "http://noid/"}}}, {"childFrames", Json::array({Json{{"frame", {{"id", "LOST"}}}}})}});
    Json tree = Json{{"frameTree", {{"frame", {{"id", "MAIN"}, {"url", "http://x/"}}}, {"childFrames", children}}}};
    answer = [&](const Json& c) {
        const std::string m = c["method"];
        if (m == "Page.getFrameTree") return ok(tree);
        if (m == "DOM.getFrameOwner") {
            std::string id = c["params"]["frameId"];
            return ok(Json{{"backendNodeId", std::stoi(id.substr(1)) + 100}});
        }
        if (m == "Page.createIsolatedWorld") return ok(Json{{"executionContextId", 3}});
        if (m == "DOM.resolveNode") {
            int node = c["params"]["backendNodeId"];
            if (node == 105) return fails("No node with given id found");
            return ok(Json{{"object", {{"objectId", "obj" + std::to_string(node)}}}});
        }
        if (m == "Runtime.callFunctionOn") {
            Json items = Json::array();
            const auto& args = c["params"]["arguments"];
            for (size_t i = 0; i < args.size(); ++i)
                items.push_back(Json{{"title", i == 0 ? "  First  " : ""}, {"name", "n"}, {"rank", args.size() - 1 - i}});
            return ok(Json{{"result", {{"type", "object"}, {"value", items}}}});
        }
        return ok(Json::object());
    };
    page.state->with_frames([&](FrameState& frames) {
        frames.version = 4;
    });
    auto s = drive(resolve_frame(page, false));
    EXPECT_EQ(s->generation, 4u);
    ASSERT_EQ(s->frames.size(), 41u);
    EXPECT_EQ(s->frames[1].id, "A39");
    EXPECT_EQ(s->frames[38].id, "A1");
    EXPECT_EQ(s->frames[39].id, "A0");
    EXPECT_EQ(s->frames[39].title, "First");
    EXPECT_EQ(s->frames[39].label, "First");
    EXPECT_EQ(s->frames[38].label, "n");  // a name before the url
    EXPECT_EQ(s->frames[40].id, "A5");  // undescribed: after the described ones
    EXPECT_EQ(s->frames[40].title, "");
    EXPECT_EQ(s->frames[40].label, "http://x/5");
    EXPECT_EQ(s->frames[40].url, "http://x/5");
    EXPECT_EQ(s->frames[40].owner_node, 105);
    EXPECT_FALSE(s->frames[40].own_session);
    EXPECT_EQ(s->frames[0].url, "http://x/");
    EXPECT_EQ(s->frames[0].label, "");
    EXPECT_EQ(s->searchable.size(), 32u);
    EXPECT_EQ(s->searchable[31].id, s->frames[31].id);
    EXPECT_EQ(count("Runtime.releaseObjectGroup"), 1u);

    // Unchanged frames: no command at all.
    sent.clear();
    EXPECT_EQ(drive(resolve_frame(page, false)), s);
    EXPECT_TRUE(sent.empty());
}

TEST_F(Scripted, RoleSearchResolvesAtMostFiftyCandidates) {
    FrameRecord main;
    main.id = "MAIN";
    main.session_id = "S";
    Json nodes = Json::array();
    for (int i = 1; i <= 60; ++i) nodes.push_back(Json{{"backendDOMNodeId", i}, {"name", {{"value", "Go"}}}});
    nodes.push_back(Json{{"backendDOMNodeId", 99}, {"ignored", true}, {"name", {{"value", "Go"}}}});
    nodes.push_back(Json{{"name", {{"value", "Go"}}}});
    answer = [&](const Json& c) {
        const std::string m = c["method"];
        if (m == "DOM.getDocument") return ok(Json{{"root", {{"backendNodeId", 1000}}}});
        if (m == "Accessibility.queryAXTree") return ok(Json{{"nodes", nodes}});
        if (m == "Page.createIsolatedWorld") return ok(Json{{"executionContextId", 5}});
        // The page is too small to narrow the role's query.
        if (m == "Runtime.evaluate") return ok(Json{{"result", {{"type", "object"}, {"subtype", "null"}, {"value", nullptr}}}});
        if (m == "DOM.resolveNode") return ok(Json{{"object", {{"objectId", "o" + c["params"]["backendNodeId"].dump()}}}});
        if (m == "Runtime.callFunctionOn") {
            int n = std::stoi(c["params"]["objectId"].get<std::string>().substr(1));
            return ok(Json{{"result", {{"type", "boolean"}, {"value", n > 55}}}});
        }
        return fails("unexpected");
    };
    auto r = drive(find_by_role(page, {main}, "button", "  Go ", false, std::nullopt));
    ASSERT_TRUE(r.ok());
    ASSERT_TRUE(r.value());
    EXPECT_EQ(r.value()->object_id, "o1");
    EXPECT_FALSE(r.value()->visible);
    EXPECT_FALSE(r.value()->frame_label);
    EXPECT_EQ(count("DOM.resolveNode"), 50u);
    // The page is asked first whether the role's query can be narrowed
    // (in the runner's world), then the whole query runs.
    EXPECT_EQ(sent.at(0)["method"], "Page.createIsolatedWorld");
    EXPECT_EQ(sent.at(1)["method"], "Runtime.evaluate");
    EXPECT_TRUE(sent.at(1)["params"]["expression"].get<std::string>().ends_with(
        ").call(document, \"button\", 2000, 100)"));
    EXPECT_EQ(sent.at(2)["method"], "DOM.getDocument");
    EXPECT_EQ(sent.at(2)["params"], (Json{{"depth", 0}}));
    EXPECT_EQ(sent.at(3)["params"], (Json{{"backendNodeId", 1000}, {"role", "button"}}));
    EXPECT_EQ(sent.at(3)["sessionId"], "S");
    EXPECT_EQ(sent.at(4)["params"], (Json{{"backendNodeId", 1}, {"executionContextId", 5}}));
}

TEST_F(Scripted, ARoleQueryThatHangsSkipsTheFrame) {
    Clock::use_test_time();
    FrameRecord child = child_record();
    child.session_id = "CHILD-SESSION";
    child.own_session = true;
    page.state->with_frames([&](FrameState& frames) {
        frames.worlds["CHILD"] = {"CHILD-SESSION", 4};
    });
    auto future = rt.spawn(find_by_role(page, {child}, "button", std::nullopt, false, std::nullopt));
    // The full tree is asked for and never answered.
    auto text = browser.commands().receive_until(std::chrono::steady_clock::now() + std::chrono::seconds(5));
    ASSERT_TRUE(text);
    EXPECT_EQ(json::parse(*text)["method"], "Accessibility.getFullAXTree");
    EXPECT_EQ(json::parse(*text)["params"], (Json{{"frameId", "CHILD"}}));
    // Time passes the query's limit once the query waits for it.
    ASSERT_TRUE(Clock::advance_when_sleeping(1, std::chrono::seconds(6)));
    auto r = future.get();
    ASSERT_TRUE(r.ok());
    EXPECT_FALSE(r.value());
    EXPECT_FALSE(page.state->frames().worlds.contains("CHILD"));
}

// The engine's element comes back judged by the probe in the same call: a
// visible one as itself, a hidden one wrapped in an array; an element the
// page could not judge is probed on its own, as its error must read.
TEST_F(Scripted, EngineAnswersCarryTheProbesVerdict) {
    FrameRecord main;
    main.id = "MAIN";
    main.session_id = "S";
    page.state->with_frames([&](FrameState& frames) {
        frames.worlds["MAIN"] = {"S", 4};
    });
    const std::string unwrap = "function () { return this[0]; }";
    struct Case {
        const char* name;
        Json engine_answer;
        Json probe_answer;  // for the probe run on its own
        std::string want;   // "el visible", "el hidden", "nothing" or the error
        std::vector<std::string> methods;
    };
    const Json node =
        Json{{"type", "object"}, {"subtype", "node"}, {"className", "HTMLDivElement"}, {"objectId", "el"}};
    const Json array = Json{{"type", "object"}, {"subtype", "array"}, {"className", "Array"}, {"objectId", "wrap"}};
    const Json plain = Json{{"type", "object"}, {"className", "Object"}, {"objectId", "wrap"}};
    const Json thrown =
        Json{{"exceptionDetails", {{"text", "Uncaught"}, {"exception", {{"description", "Error: boom\n    at x"}}}}}};
    std::vector<Case> cases = {
        {"visible", Json{{"result", node}}, Json(), "el visible", {"Runtime.evaluate"}},
        {"hidden", Json{{"result", array}}, Json(), "el hidden", {"Runtime.evaluate", "Runtime.callFunctionOn"}},
        {"unjudged, visible", Json{{"result", plain}}, Json{{"result", {{"type", "boolean"}, {"value", true}}}},
         "el visible", {"Runtime.evaluate", "Runtime.callFunctionOn", "Runtime.callFunctionOn"}},
        {"unjudged, throws", Json{{"result", plain}}, thrown, "page script: Error: boom",
         {"Runtime.evaluate", "Runtime.callFunctionOn", "Runtime.callFunctionOn"}},
        {"no match", Json{{"result", {{"type", "object"}, {"subtype", "null"}, {"value", nullptr}}}}, Json(), "nothing",
         {"Runtime.evaluate"}},
        {"invalid", thrown, Json(), "invalid selector { css: \"div\" }: Error: boom", {"Runtime.evaluate"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sent.clear();
        answer = [&](const Json& command) {
            const std::string m = command["method"];
            if (m == "Runtime.evaluate") return ok(c.engine_answer);
            if (m == "Runtime.callFunctionOn" && command["params"]["functionDeclaration"] == unwrap)
                return ok(Json{{"result", node}});
            if (m == "Runtime.callFunctionOn") return ok(c.probe_answer);
            return fails("unexpected");
        };
        const Selector div{sel::Css{"div"}};
        auto r = drive(run_selector_engines(page, {main}, std::nullopt, div, false, div));
        std::string got = !r.ok()         ? r.error().message
                          : !r.value()    ? "nothing"
                                          : r.value()->object_id + (r.value()->visible ? " visible" : " hidden");
        EXPECT_EQ(got, c.want);
        std::vector<std::string> methods;
        for (const auto& command : sent) methods.push_back(command["method"]);
        EXPECT_EQ(methods, c.methods);
        ASSERT_FALSE(sent.empty());
        const std::string expression = sent[0]["params"]["expression"];
        EXPECT_NE(expression.find("function (kind, v, mode) {"), std::string::npos);
        EXPECT_NE(expression.find(".call(null, \"css\", \"div\", \"any\")"), std::string::npos);
        EXPECT_EQ(sent[0]["params"]["contextId"], 4);
        if (sent.size() > 1) { EXPECT_EQ(sent[1]["params"]["objectId"], "wrap"); }
        if (sent.size() > 2) {
            EXPECT_EQ(sent[2]["params"]["objectId"], "el");
            EXPECT_EQ(sent[2]["params"]["returnByValue"], true);
        }
    }
}

TEST(WorldCache, ThePumpDropsWorldsOfNavigatedFramesAndGoneSessions) {
    EventPump pump;
    pump.first_page = std::make_shared<PageState>();
    pump.current = pump.first_page;
    pump.first_page->with_frames([](FrameState& frames) {
        frames.worlds = {{"F1", {"C1", 3}}, {"F2", {"S1", 4}}, {"F3", {"S1", 5}}, {"F4", {"C1", 6}}};
    });
    pump.handle_for_testing(CdpEvent{"Target.detachedFromTarget", "S1", Json{{"sessionId", "C1"}}});
    EXPECT_EQ(pump.first_page->frames().worlds.size(), 2u);
    EXPECT_TRUE(pump.first_page->frames().worlds.contains("F2"));
    pump.handle_for_testing(CdpEvent{"Page.frameNavigated", "S1", Json{{"frame", {{"id", "F2"}, {"url", "http://x/"}}}}});
    EXPECT_EQ(pump.first_page->frames().worlds.size(), 1u);
    EXPECT_TRUE(pump.first_page->frames().worlds.contains("F3"));
}

}  // namespace
}  // namespace mendrel::runner
