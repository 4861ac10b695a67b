#include <gtest/gtest.h>

#include <functional>

#include "core/json.hpp"
#include "desktop/acted.hpp"
#include "desktop/answer_words.hpp"
#include "desktop/worker_records.hpp"

using namespace mendrel;
using namespace mendrel::desktop;
using json::Json;

namespace {

using Reader = std::function<void(Json)>;

std::string read_error(const std::string& text, const Reader& read) {
    try {
        read(json::parse(text));
    } catch (const json::ReadError& e) {
        EXPECT_FALSE(e.has_position()) << text;
        return e.display();
    }
    return "ok";
}

template <class T>
Reader reader() {
    return [](Json v) { from_content<T>(std::move(v)); };
}

struct Case {
    std::string text;
    Reader read;
    std::string message;
};

}  // namespace

TEST(AnswerRecords, ReadingMessages) {
    const Reader readiness = [](Json v) { readiness_from_value(std::move(v)); };
    const Reader refusal = [](Json v) { refusal_from_value(std::move(v)); };
    const Reader apps = [](Json v) { read_app_list(std::move(v)); };
    const std::string six = "one of `ready`, `offscreen`, `disabled`, `read_only`, `moving`, `covered`";
    std::vector<Case> cases{
        // Rect, Screen, DesktopNow, Hello
        {R"({"x":1.0,"y":0,"width":0,"height":0})", reader<Rect>(), "invalid type: floating point `1.0`, expected i32"},
        {R"({"x":2147483648,"y":0,"width":0,"height":0})", reader<Rect>(),
         "invalid value: integer `2147483648`, expected i32"},
        {"[1,2,3,4,5]", reader<Rect>(), "invalid length 5, expected fewer elements in array"},
        {"[1,2,3]", reader<Rect>(), "invalid length 3, expected struct Rect with 4 elements"},
        {R"({"width":1,"height":1,"scale":-1})", reader<Screen>(), "invalid value: integer `-1`, expected u32"},
        {R"({"width":1,"height":1,"scale":1.25})", reader<Screen>(), "invalid type: floating point `1.25`, expected u32"},
        {"true", reader<Screen>(), "invalid type: boolean `true`, expected struct Screen"},
        {R"(["active",1,"u"])", reader<DesktopNow>(), "invalid length 3, expected struct DesktopNow with 4 elements"},
        {R"(["active",1,"u",[1,2,3],5])", reader<DesktopNow>(), "invalid length 5, expected fewer elements in array"},
        {R"({"usable":"active","session":1,"user":"u"})", reader<DesktopNow>(), "missing field `screen`"},
        {R"({"usable":"active","session":1,"user":null,"screen":[1,2,3]})", reader<DesktopNow>(),
         "invalid type: null, expected a string"},
        {R"({"usable":{"paused":1},"session":1,"user":"u","screen":[1,2,3]})", reader<DesktopNow>(),
         "invalid type: integer `1`, expected unit"},
        {R"({"usable":{},"session":1,"user":"u","screen":[1,2,3]})", reader<DesktopNow>(),
         "invalid value: map, expected map with a single key"},
        {R"({"usable":5,"session":1,"user":"u","screen":[1,2,3]})", reader<DesktopNow>(),
         "invalid type: integer `5`, expected string or map"},
        {R"({"usable":"Active","session":1,"user":"u","screen":[1,2,3]})", reader<DesktopNow>(),
         "unknown variant `Active`, expected one of `active`, `locked`, `disconnected`, `secure-desktop`, `paused`"},
        {R"({"usable":"active","session":-1,"user":"u","screen":[1,2,3]})", reader<DesktopNow>(),
         "invalid value: integer `-1`, expected u32"},
        {"null", reader<DesktopNow>(), "invalid type: null, expected struct DesktopNow"},
        {R"([5,"1.1.0",1,"u",true])", reader<Hello>(), "invalid length 5, expected struct Hello with 6 elements"},
        {R"({"protocol":5,"session":1,"user":"u","interactive":true})", reader<Hello>(), "missing field `version`"},
        {R"({"protocol":5.0,"version":"v","session":1,"user":"u","interactive":true,"screen":[0,0,1,1]})",
         reader<Hello>(), "invalid type: floating point `5.0`, expected u32"},
        // Watched, Interruption
        {R"({"interrupted":null})", reader<Watched>(), "invalid type: null, expected a sequence"},
        {"[[],1]", reader<Watched>(), "invalid length 2, expected fewer elements in array"},
        {"5", reader<Watched>(), "invalid type: integer `5`, expected struct Watched"},
        {R"({"interrupted":[{"what":"locked"}]})", reader<Watched>(), "missing field `at_ms`"},
        {R"(["locked"])", reader<Interruption>(), "invalid length 1, expected struct Interruption with 2 elements"},
        {R"({"what":"typing","at_ms":1})", reader<Interruption>(),
         "unknown variant `typing`, expected one of `locked`, `disconnected`, `secure-desktop`, `paused`, `human-input`"},
        {R"({"what":"locked","at_ms":9223372036854775808})", reader<Interruption>(),
         "invalid value: integer `9223372036854775808`, expected i64"},
        // Element, Window, App, Image, TableData, Node, Cleaned
        {R"({"id":1,"name":"n","visible":true,"enabled":true,"bounds":[0,0,1,1]})", reader<Element>(),
         "missing field `role`"},
        {R"({"id":-1,"role":"r","name":"n","visible":true,"enabled":true,"bounds":[0,0,1,1],"window":"w"})",
         reader<Element>(), "invalid value: integer `-1`, expected u32"},
        {R"({"id":"x","bounds":null})", reader<Element>(), "invalid type: null, expected struct Rect"},
        {R"({"id":1,"role":"r","name":"n","className":null})", reader<Element>(), "invalid type: null, expected a string"},
        {R"([1,"r","n"])", reader<Element>(), "invalid length 6, expected struct Element with 10 elements"},
        {R"([1,"r","n","","",null,true,true,[0,0,1,1],"w",0])", reader<Element>(),
         "invalid length 11, expected fewer elements in array"},
        {R"({"title":"t","process_id":1,"process":"p"})", reader<Window>(), "missing field `bounds`"},
        {R"({"name":"n","title":"t","kind":"k","target":"x"})", reader<App>(), "missing field `aliases`"},
        {R"({"data":"","media_type":"m","width":640.0,"height":1})", reader<Image>(),
         "invalid type: floating point `640.0`, expected u32"},
        {R"({"headers":[]})", reader<TableData>(), "missing field `rows`"},
        {R"({"headers":[],"rows":[["a",3]]})", reader<TableData>(), "invalid type: integer `3`, expected a string"},
        {R"({"role":"a","children":[{"role":"b","children":[{"name":"x"}]}]})", reader<Node>(), "missing field `role`"},
        {R"({"ms":-1})", reader<Cleaned>(), "invalid value: integer `-1`, expected u64"},
        {"[[],[],false,false,[],[],null,[],[],[],0,1]", reader<Cleaned>(),
         "invalid length 12, expected fewer elements in array"},
        {R"({"name":"n"})", apps, "invalid type: map, expected a sequence"},
        // Acted, Readiness, Refusal
        {R"({"selected":[]})", reader<Acted>(), "missing field `method`"},
        {R"({"method":"none","selected":null})", reader<Acted>(), "invalid type: null, expected a sequence"},
        {R"({"method":"none","refused":{"refused":"kind","role":"r"}})", reader<Acted>(),
         "missing field `class_name`"},
        {R"({"by":"x"})", readiness, "missing field `state`"},
        {"[]", readiness, "missing field `state`"},
        {R"({"state":"covered"})", readiness, "missing field `by`"},
        {R"(["covered"])", readiness, "invalid length 0, expected struct variant Readiness::Covered with 1 element"},
        {R"(["covered","a","b"])", readiness, "invalid length 2, expected 1 element in sequence"},
        {R"(["ready",1])", readiness, "invalid length 1, expected 0 elements in sequence"},
        {R"({"state":"Ready"})", readiness, "unknown variant `Ready`, expected " + six},
        {R"({"state":"read-only"})", readiness, "unknown variant `read-only`, expected " + six},
        {R"({"state":1})", readiness, "invalid type: integer `1`, expected variant identifier"},
        {R"("ready")", readiness, "invalid type: string \"ready\", expected internally tagged enum Readiness"},
        {"true", refusal, "invalid type: boolean `true`, expected internally tagged enum Refusal"},
        {R"({"refused":"single","combobox":"yes"})", refusal, "invalid type: string \"yes\", expected a boolean"},
        {R"({"refused":"missing","option":"o"})", refusal, "missing field `options`"},
        {R"({"refused":"missing","option":"o","options":"a"})", refusal,
         "invalid type: string \"a\", expected a sequence"},
        {R"(["kind","r"])", refusal, "invalid length 1, expected struct variant Refusal::Kind with 2 elements"},
        {R"(["kind","r","c","x"])", refusal, "invalid length 3, expected 2 elements in sequence"},
        {"[]", refusal, "missing field `refused`"},
    };
    for (const auto& c : cases) EXPECT_EQ(read_error(c.text, c.read), c.message) << c.text;
}

TEST(AnswerRecords, LenientReadings) {
    EXPECT_EQ(from_content<DesktopNow>(json::parse(R"(["paused",2,"u",[1920,1080,150]])")),
              (DesktopNow{Usable::paused, 2, "u", Screen{1920, 1080, 150}}));
    EXPECT_EQ(from_content<DesktopNow>(
                  json::parse(R"({"usable":{"paused":null},"session":2,"user":"u","screen":{"width":1920,"height":1080,"scale":150},"x":[{}]})")),
              (DesktopNow{Usable::paused, 2, "u", Screen{1920, 1080, 150}}));
    EXPECT_EQ(from_content<Watched>(json::parse("{}")), Watched{});
    EXPECT_EQ(from_content<Watched>(json::parse("[]")), Watched{});
    EXPECT_EQ(from_content<Interruption>(json::parse(R"({"what":{"paused":null},"at_ms":-3})")),
              (Interruption{Interrupt::paused, -3}));
    EXPECT_EQ(from_content<Cleaned>(json::parse("{}")), Cleaned{});
    EXPECT_EQ(from_content<Cleaned>(json::parse(R"([["a"]])")).ended, std::vector<std::string>{"a"});
    EXPECT_EQ(from_content<Cleaned>(json::parse(R"({"layout":null})")).layout, std::nullopt);
    EXPECT_EQ(from_content<Hello>(json::parse(R"([5,"1.1.0",1,"u",true,[-10,0,1920,1080]])")).screen,
              (Rect{-10, 0, 1920, 1080}));
    Element e = element_from_value(json::parse(
        R"({"id":2147483648,"role":"r","name":"","value":null,"visible":true,"enabled":false,"bounds":[0,0,1,1],"window":"w"})"));
    EXPECT_EQ(e.automation_id, "");
    EXPECT_EQ(e.value, std::nullopt);
    EXPECT_EQ(acted_from_value(json::parse(R"(["wheel"])")), Acted{"wheel"});
    EXPECT_EQ(acted_from_value(json::parse(R"({"method":"none","refused":{"refused":"radio","by":1}})")).refused,
              Refusal{Refusal::Radio{}});
    EXPECT_EQ(readiness_from_value(json::parse(R"({"state":"ready","by":"x"})")), Readiness{Readiness::Ready{}});
    EXPECT_EQ(readiness_from_value(json::parse(R"(["covered","Dialog"])")), Readiness{Readiness::Covered{"Dialog"}});
    EXPECT_EQ(readiness_from_value(json::parse(R"({"state":"moving","state":"covered","by":"b"})")),
              Readiness{Readiness::Covered{"b"}});
    EXPECT_EQ(refusal_from_value(Json(nullptr)), std::nullopt);
    EXPECT_EQ(refusal_from_value(json::parse(R"({"refused":"missing","option":"c","options":[]})")),
              Refusal{(Refusal::Missing{"c", {}})});
    EXPECT_EQ(session_state_from_name("secure-desktop"), Usable::secure_desktop);
    EXPECT_EQ(interrupt_kind_from_name("human-input"), Interrupt::human_input);
}

TEST(AnswerRecords, WrittenInByteOrderWithAbsentMembersLeftOut) {
    struct Case {
        Json value;
        const char* text;
    };
    Node tree{"application", "", std::nullopt, std::nullopt, std::nullopt, false, std::nullopt, false, false,
              {Node{"button", "OK", std::nullopt, "ok", "on", true, false, true, true, {}}}};
    std::vector<Case> cases{
        {to_value(Hello{5, "1.1.0", 1, "PC\\u", true, Rect{-1920, 0, 3840, 1080}}),
         R"({"interactive":true,"protocol":5,"screen":{"height":1080,"width":3840,"x":-1920,"y":0},"session":1,"user":"PC\\u","version":"1.1.0"})"},
        {to_value(DesktopNow{Usable::secure_desktop, 2, "u", Screen{1, 2, 125}}),
         R"({"screen":{"height":2,"scale":125,"width":1},"session":2,"usable":"secure-desktop","user":"u"})"},
        {to_value(Watched{}), R"({"interrupted":[]})"},
        {to_value(Watched{{Interruption{Interrupt::human_input, 5}}}),
         R"({"interrupted":[{"at_ms":5,"what":"human-input"}]})"},
        {to_value(Element{7, "button", "", "", "", std::nullopt, true, true, Rect{}, "w"}),
         R"({"bounds":{"height":0,"width":0,"x":0,"y":0},"enabled":true,"id":7,"name":"","role":"button","visible":true,"window":"w"})"},
        {to_value(tree),
         R"({"children":[{"automationId":"ok","checked":"on","disabled":true,"expanded":false,"focused":true,"name":"OK","role":"button","selected":true}],"role":"application"})"},
        {to_value(Window{"t", 4, "p.exe", Rect{}}),
         R"({"bounds":{"height":0,"width":0,"x":0,"y":0},"process":"p.exe","process_id":4,"title":"t"})"},
        {to_value(App{"n", "t", {}, "profile", "x"}), R"({"aliases":[],"kind":"profile","name":"n","target":"x","title":"t"})"},
        {to_value(TableData{}), R"({"headers":[],"rows":[]})"},
        {to_value(Image{"AA==", "image/png", 1, 2, std::nullopt}),
         R"({"data":"AA==","height":2,"media_type":"image/png","width":1})"},
        {to_value(Cleaned{}), R"({"ms":0})"},
        {to_value(Cleaned{{"e"}, {"c"}, true, false, {}, {}, "00000409", {}, {"l"}, {}, 12}),
         R"({"clipboard":true,"closed":["c"],"ended":["e"],"layout":"00000409","left":["l"],"ms":12})"},
        {to_value(Acted{"none", Refusal{Refusal::Single{true}}, "true", {}}),
         R"({"checked":"true","method":"none","refused":{"combobox":true,"refused":"single"}})"},
        {to_value(Acted{"wheel"}), R"({"method":"wheel"})"},
        {to_value(Refusal{Refusal::Kind{"r", "c"}}), R"({"class_name":"c","refused":"kind","role":"r"})"},
        {to_value(Refusal{Refusal::Covered{"o", "b"}}), R"({"by":"b","option":"o","refused":"covered"})"},
        {to_value(Refusal{Refusal::Missing{"o", {}}}), R"({"option":"o","options":[],"refused":"missing"})"},
        {to_value(Readiness{Readiness::Covered{"x"}}), R"({"by":"x","state":"covered"})"},
        {to_value(Readiness{Readiness::ReadOnly{}}), R"({"state":"read_only"})"},
    };
    for (const auto& c : cases) EXPECT_EQ(json::write(c.value), c.text);
}

TEST(AnswerRecords, WatchListKeepsFirstOfEachKindInTimeOrder) {
    std::vector<Interruption> list;
    offer_interruption(list, {Interrupt::locked, 30});
    offer_interruption(list, {Interrupt::human_input, 10});
    offer_interruption(list, {Interrupt::locked, 5});
    offer_interruption(list, {Interrupt::paused, 10});
    EXPECT_EQ(list, (std::vector<Interruption>{{Interrupt::human_input, 10}, {Interrupt::paused, 10}, {Interrupt::locked, 30}}));
}

TEST(AnswerRecords, TableBuildingLimits) {
    std::vector<std::string> wide(60, "h");
    std::vector<std::vector<std::string>> rows;
    rows.push_back(std::vector<std::string>(60, "c"));
    rows.push_back({"", ""});
    rows.push_back({"x"});
    auto t = build_table_data(wide, rows);
    EXPECT_EQ(t.headers.size(), 50u);
    ASSERT_EQ(t.rows.size(), 2u);
    EXPECT_EQ(t.rows[0].size(), 50u);
    EXPECT_EQ(t.rows[1].size(), 50u);
    auto three = build_table_data({"a", "b", "c"}, {{"1"}, {"1", "2", "3", "4"}});
    EXPECT_EQ(three.rows[0], (std::vector<std::string>{"1", "", ""}));
    EXPECT_EQ(three.rows[1].size(), 4u);
    std::vector<std::vector<std::string>> many(700, {"v"});
    EXPECT_EQ(build_table_data({}, many).rows.size(), 500u);
}

TEST(AnswerWords, WhatTheAgentMakesOfThem) {
    EXPECT_EQ(usable_refusal(Usable::active), std::nullopt);
    EXPECT_EQ(usable_refusal(Usable::paused), "tests are paused on this desktop (its Mendrel tray icon)");
    EXPECT_EQ(usable_refusal(Usable::disconnected),
              "the session is disconnected (no client is connected; nothing renders)");
    EXPECT_EQ(interrupt_text(Interrupt::human_input), "someone used the keyboard or mouse of the runner's session");
    EXPECT_EQ(interrupt_text(Interrupt::secure_desktop),
              "the secure desktop (a UAC prompt or the Ctrl+Alt+Del screen) took the input");
    EXPECT_EQ(optional_element_from_value(Json()), std::nullopt);
    EXPECT_EQ(read_error("false", [](Json v) { optional_element_from_value(std::move(v)); }),
              "invalid type: boolean `false`, expected struct Element");
    EXPECT_EQ(debug_text(Failure::fail("no \"app\"")), "Fail(\"no \\\"app\\\"\")");
}
