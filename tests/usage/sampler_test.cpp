#include "usage/sampler.hpp"

#include <gtest/gtest.h>

#include "core/error.hpp"
#include "support/clock_steps.hpp"

namespace mendrel::usage {
namespace {

// A desktop described by the test; counts the automation calls.
class FakeDesktop : public DesktopView {
public:
    std::optional<uint32_t> input = 0;
    uint32_t ticks = 0;
    std::optional<Window> foreground = 1;
    std::map<Window, uint32_t> window_pid = {{1, 10}};
    std::map<Window, std::vector<std::pair<Window, uint32_t>>> children;
    std::map<uint32_t, std::string> images = {{10, "C:\\Program Files\\Google\\Chrome\\Application\\chrome.exe"}};
    std::optional<Element> bar = 100;
    std::optional<bool> focus = false;
    std::optional<std::string> text = "https://example.com/";
    int value_fails = 0;  // the next reads of the value that fail
    int finds = 0, reads = 0, image_queries = 0;

    std::optional<uint32_t> last_input_tick() override { return input; }
    uint32_t tick_count() override { return ticks; }
    std::optional<Window> foreground_window() override { return foreground; }
    uint32_t window_process(Window w) override { return window_pid[w]; }
    std::vector<std::pair<Window, uint32_t>> child_windows(Window w) override { return children[w]; }
    std::optional<std::string> process_image(uint32_t pid) override {
        ++image_queries;
        auto it = images.find(pid);
        return it == images.end() ? std::nullopt : std::optional(it->second);
    }
    std::optional<Element> find_address_bar(Window) override {
        ++finds;
        return bar;
    }
    std::optional<bool> has_keyboard_focus(Element) override { return focus; }
    std::optional<std::string> value(Element) override {
        ++reads;
        if (value_fails > 0) {
            --value_fails;
            return std::nullopt;
        }
        return text;
    }
};

struct Fixture {
    std::shared_ptr<FakeDesktop> desktop = std::make_shared<FakeDesktop>();
    Sampler sampler = Sampler::create(Duration{60, 0}, desktop);
};

Sample address(std::string text) { return SampleAddress{std::move(text)}; }

TEST(Sampler, IdleAfterTheLimitEvenAcrossTheTickWrap) {
    Fixture f;
    f.desktop->input = 4294967000u;
    f.desktop->ticks = 59000;  // wrapped: 59296 ms since the input
    EXPECT_EQ(f.sampler.sample(), address("https://example.com/"));
    f.desktop->ticks = 60000 - 296;
    EXPECT_EQ(f.sampler.sample(), Sample{SampleIdle{}});
    f.desktop->input = std::nullopt;  // unknown input: sampling goes on
    EXPECT_EQ(f.sampler.sample(), address("https://example.com/"));
}

TEST(Sampler, AZeroLimitMakesEverySampleIdleAndHugeLimitsAreCapped) {
    auto desktop = std::make_shared<FakeDesktop>();
    auto zero = Sampler::create(Duration{0, 0}, desktop);
    EXPECT_EQ(zero.sample(), Sample{SampleIdle{}});
    auto huge = Sampler::create(Duration{5000000, 0}, desktop);
    desktop->input = 1;
    desktop->ticks = 0;  // 4294967295 ms since the input: the capped limit
    EXPECT_EQ(huge.sample(), Sample{SampleIdle{}});
    desktop->ticks = 4294967295u;
    EXPECT_EQ(huge.sample(), address("https://example.com/"));
}

TEST(Sampler, OnlyChromeAndEdgeAreRead) {
    Fixture f;
    f.desktop->images[10] = "C:\\Apps\\MSEDGE.EXE";
    EXPECT_EQ(f.sampler.sample(), address("https://example.com/"));
    Fixture g;
    g.desktop->images[10] = "C:\\Apps\\firefox.exe";
    EXPECT_EQ(g.sampler.sample(), Sample{SampleElsewhere{}});
    g.desktop->foreground = std::nullopt;
    EXPECT_EQ(g.sampler.sample(), Sample{SampleElsewhere{}});
    Fixture h;
    h.desktop->images.clear();
    EXPECT_EQ(h.sampler.sample(), Sample{SampleElsewhere{}});
}

TEST(Sampler, AFramedAppIsJudgedByItsFirstChildOfAnotherProcess) {
    Fixture f;
    f.desktop->images[10] = "C:\\Windows\\System32\\ApplicationFrameHost.exe";
    f.desktop->children[1] = {{5, 10}, {6, 20}, {7, 30}};
    f.desktop->images[20] = "C:\\x\\chrome.exe";
    f.desktop->images[30] = "C:\\x\\calc.exe";
    EXPECT_EQ(f.sampler.sample(), address("https://example.com/"));
    f.desktop->children[1] = {{5, 10}};  // all its own: the host stays
    f.desktop->text = "https://other.org/";
    EXPECT_EQ(f.sampler.sample(), Sample{SampleElsewhere{}});
}

TEST(Sampler, TheBarIsReadAtMostEveryFiveSecondsPerWindow) {
    mendrel::test::FrozenClock frozen;
    Clock::use_test_time();
    Fixture f;
    EXPECT_EQ(f.sampler.sample(), address("https://example.com/"));
    f.desktop->text = "https://changed.org/";
    Clock::advance(std::chrono::seconds(4));
    EXPECT_EQ(f.sampler.sample(), address("https://example.com/"));
    Clock::advance(std::chrono::seconds(1));
    EXPECT_EQ(f.sampler.sample(), address("https://changed.org/"));
    EXPECT_EQ(f.desktop->finds, 1);  // the element is remembered
    EXPECT_EQ(f.desktop->reads, 2);
    EXPECT_EQ(f.desktop->image_queries, 1);  // and the image
    f.desktop->foreground = 2;  // another window is read at once
    f.desktop->window_pid[2] = 10;
    f.desktop->text = "https://two.org/";
    EXPECT_EQ(f.sampler.sample(), address("https://two.org/"));
}

TEST(Sampler, TypingInTheBarCountsNothingAndForcesAFreshRead) {
    mendrel::test::FrozenClock frozen;
    Clock::use_test_time();
    Fixture f;
    EXPECT_EQ(f.sampler.sample(), address("https://example.com/"));
    f.desktop->focus = true;
    // The cached address stays in use while it is fresh...
    EXPECT_EQ(f.sampler.sample(), address("https://example.com/"));
    Clock::advance(std::chrono::seconds(5));
    EXPECT_EQ(f.sampler.sample(), Sample{SampleEditing{}});
    f.desktop->focus = false;
    f.desktop->text = "https://typed.org/";
    EXPECT_EQ(f.sampler.sample(), address("https://typed.org/"));
}

TEST(Sampler, AFailedReadIsRetriedOnceWithAFreshElement) {
    Fixture f;
    f.desktop->value_fails = 1;
    EXPECT_EQ(f.sampler.sample(), address("https://example.com/"));
    EXPECT_EQ(f.desktop->finds, 2);
    Fixture g;
    g.desktop->value_fails = 2;
    EXPECT_EQ(g.sampler.sample(), Sample{SampleElsewhere{}});
    Fixture h;
    h.desktop->bar = std::nullopt;
    EXPECT_EQ(h.sampler.sample(), Sample{SampleElsewhere{}});
}

TEST(Sampler, HostsOfAddresses) {
    struct Case {
        const char* address;
        const char* host;
    };
    const Case cases[] = {
        {"https://user:pw@WWW.Example.COM:8443/path?q=1#frag", "www.example.com"},
        {"www.example.com/path", "www.example.com"},
        {"  HTTP://a.b.  ", "a.b"},
        {"example.com", "example.com"},
        {"ftp://example.com/", nullptr},
        {"://example.com/", nullptr},
        {"chrome://settings", nullptr},
        {"example.com:8080", nullptr},
        {"search me", nullptr},
        {"a\u00A0b.com", nullptr},
        {"", nullptr},
        {"https://.../", nullptr},
        {"https://a@b@c.org?x", "c.org"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(host_from_address(c.address), c.host ? std::optional<std::string>(c.host) : std::nullopt) << c.address;
}

TEST(Sampler, DomainRulesMatchInOrder) {
    auto rules = compile_domain_rules({"*.Example.com", "*", " news.org "});
    EXPECT_EQ(rules[0].name, "example.com");
    EXPECT_EQ(match_domain(rules, "www.example.com"), "example.com");
    EXPECT_EQ(match_domain(rules, "example.com"), "*");  // the bare domain is not below itself
    auto exact = compile_domain_rules({"news.org"});
    EXPECT_EQ(match_domain(exact, " NEWS.org "), "news.org");
    EXPECT_EQ(match_domain(exact, "www.news.org"), std::nullopt);
    auto empty = compile_domain_rules({""});
    EXPECT_EQ(match_domain(empty, "a.com"), std::nullopt);
    try {
        compile_domain_rules({"ok.com", "a\"["});
        FAIL();
    } catch (const Error& e) {
        EXPECT_EQ(e.display(), "domain \"a\\\"[\": unterminated [");
    }
}

TEST(Sampler, OnlyAddressesOfMatchingDomainsCount) {
    auto rules = compile_domain_rules({"*.example.com"});
    std::map<std::string, uint64_t> counts;
    for (const Sample& s : {Sample{SampleIdle{}}, Sample{SampleEditing{}}, Sample{SampleElsewhere{}}, address("x y"),
                            address("https://other.org"), address("https://a.example.com/x"),
                            address("b.example.com")})
        count_sample(counts, s, rules);
    EXPECT_EQ(counts, (std::map<std::string, uint64_t>{{"example.com", 2}}));
    EXPECT_EQ(window_line({{"a\"b", 3}, {"x.org", 60}}), "{\"domains\":{\"a\\\"b\":3,\"x.org\":60}}\n");
}

}  // namespace
}  // namespace mendrel::usage
