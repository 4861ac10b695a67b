#include <gtest/gtest.h>

#include <fmt/format.h>

#include "agent/usage/listener.hpp"
#include "agent/usage/usage.hpp"
#include "agent/usage/web_sampling.hpp"
#include "core/clock.hpp"
#include "core/utf16.hpp"
#include "platform/fs.hpp"
#include "platform/simulated/jet.hpp"
#include "support/clock_steps.hpp"
#include "support/log_capture.hpp"
#include "usage_fixture.hpp"

namespace mendrel::agent {
namespace {

using usage_test::body_of;
using usage_test::config;
using usage_test::fetch;
using usage_test::UsageFixture;
namespace asio = boost::asio;

const std::string kEmptyBody =
    "# HELP mendrel_app_active_seconds_total Seconds a product was in the foreground with user input.\n"
    "# TYPE mendrel_app_active_seconds_total counter\n"
    "# HELP mendrel_app_foreground_seconds_total Seconds a product was in the foreground.\n"
    "# TYPE mendrel_app_foreground_seconds_total counter\n"
    "# HELP mendrel_app_installed 1 for a product installed on this host.\n"
    "# TYPE mendrel_app_installed gauge\n"
    "# HELP mendrel_web_active_seconds_total Seconds an allowlisted domain was in the active tab.\n"
    "# TYPE mendrel_web_active_seconds_total counter\n"
    "# HELP mendrel_usage_up 1 when a collector last ran without error.\n"
    "# TYPE mendrel_usage_up gauge\n"
    "mendrel_usage_up{source=\"srum\"} 1\n"
    "# HELP mendrel_usage_collection_timestamp_seconds When a collector last succeeded.\n"
    "# TYPE mendrel_usage_collection_timestamp_seconds gauge\n";

std::string answer_for(const std::string& body) {
    return fmt::format(
               "HTTP/1.1 200 OK\r\nContent-Type: text/plain; version=0.0.4; charset=utf-8\r\nContent-Length: {}\r\n"
               "Connection: close\r\n\r\n",
               body.size()) +
           body;
}

std::string start_error(UsageFixture& f, documents::UsageConfig c) {
    try {
        f.start(std::move(c));
    } catch (const Error& e) {
        return e.display();
    }
    return "(started)";
}

TEST(UsageRuntime, WithoutAStoreItServesTheEmptyCountersByteForByte) {
    UsageFixture f;
    auto rt = f.start(config());
    ASSERT_TRUE(rt.metrics_port());
    auto answer = fetch(*rt.metrics_port());
    EXPECT_EQ(answer, answer_for(kEmptyBody));
    EXPECT_EQ(answer.size(), 912u);
    EXPECT_EQ(usage_step_state(rt), UsageStatus{});
    auto [ok, out] = usage_test::promtool_check(body_of(answer));
    EXPECT_TRUE(ok) << out;
}

TEST(UsageRuntime, EveryRequestGetsTheSameAnswer) {
    UsageFixture f;
    auto rt = f.start(config());
    const uint16_t port = *rt.metrics_port();
    const auto want = answer_for(kEmptyBody);
    EXPECT_EQ(fetch(port, "DELETE /anything?x=1 HTTP/1.0\r\n\r\n"), want);
    EXPECT_EQ(fetch(port, "garbage\n"), want);
    EXPECT_EQ(fetch(port, std::string(5000, 'x')), want);  // more than one read holds
}

TEST(UsageRuntime, ASilentClientGetsTheAnswerAfterFiveSeconds) {
    mendrel::test::FrozenClock frozen;
    Clock::use_test_time();
    UsageFixture f;
    auto rt = f.start(config());
    ASSERT_TRUE(Clock::wait_for_sleepers(1));  // the collection waits for its tick
    auto answer = std::async(std::launch::async, [&] { return fetch(*rt.metrics_port(), ""); });
    ASSERT_TRUE(Clock::wait_for_sleepers(2));  // and now the connection waits for a request
    Clock::advance(std::chrono::seconds(5));
    EXPECT_EQ(answer.get(), answer_for(kEmptyBody));
}

TEST(UsageRuntime, TheStoredTotalsArePublishedAtStart) {
    UsageFixture f;
    std::filesystem::create_directories(f.dir / "state");
    std::ofstream(f.dir / "state" / "usage.json")
        << R"({"apps": {"Editor": {"active_s": 30, "foreground_s": 90.5}}, "web": {"a.com": 60}, "last_hour": null})";
    auto rt = f.start(config());
    EXPECT_EQ(usage_step_state(rt), (UsageStatus{std::nullopt, std::nullopt, 1}));
    auto body = body_of(fetch(*rt.metrics_port()));
    EXPECT_NE(body.find("mendrel_app_active_seconds_total{product=\"Editor\"} 30\n"), std::string::npos);
    EXPECT_NE(body.find("mendrel_app_foreground_seconds_total{product=\"Editor\"} 90.5\n"), std::string::npos);
    EXPECT_NE(body.find("mendrel_web_active_seconds_total{domain=\"a.com\"} 60\n"), std::string::npos);
}

TEST(UsageRuntime, StartFailuresStartNothing) {
    UsageFixture f;
    auto bad_pattern = config();
    bad_pattern.products = {{"Ed", {"ok", "BAD["}}};
    EXPECT_EQ(start_error(f, bad_pattern), "product \"Ed\": pattern \"BAD[\": unterminated [");
    auto bad_interval = config();
    bad_interval.interval = "5 parsecs";
    EXPECT_NE(start_error(f, bad_interval), "(started)");
    std::filesystem::create_directories(f.dir / "state");
    const std::string corrupt = R"({"apps": {}})";
    std::ofstream(f.dir / "state" / "usage.json") << corrupt;
    EXPECT_EQ(start_error(f, config()),
              (f.dir / "state" / "usage.json").string() + ": missing field `web` at line 1 column 12");
    EXPECT_EQ(platform::read_file(f.dir / "state" / "usage.json"), corrupt);  // left as it is
}

TEST(UsageRuntime, DroppingTheRuntimeFreesItsPortAtOnce) {
    UsageFixture f;
    mendrel::test::LogCapture logs("mendrel_agent::usage=info");
    uint16_t port = 0;
    {
        auto first = f.start(config());
        port = *first.metrics_port();
    }
    auto second = f.start(config(port));
    ASSERT_EQ(second.metrics_port(), port);
    EXPECT_EQ(fetch(port), answer_for(kEmptyBody));
}

TEST(UsageRuntime, APortInUseIsLoggedAndCountingGoesOn) {
    UsageFixture f;
    mendrel::test::LogCapture logs("mendrel_agent::usage=info");
    auto first = f.start(config());
    const uint16_t port = *first.metrics_port();
    auto second = f.start(config(port));
    EXPECT_FALSE(second.metrics_port());
    bool logged = false;
    for (const auto& l : logs.lines())
        logged |= l.find(fmt::format("usage listener on 127.0.0.1:{}: Address already in use", port)) != std::string::npos;
    EXPECT_TRUE(logged);
    publish_usage(*second.counters(), *std::make_shared<SharedUsageState>(), {{"Editor", "1"}}, true, 5, std::nullopt);
    EXPECT_EQ(usage_step_state(second).last_collection, 5);
}

// A live SRUM folder with one application and one complete hour.
void write_srum(const std::filesystem::path& root, int64_t hour) {
    namespace jet = platform::jet;
    auto live = root / "sru";
    std::filesystem::create_directories(live);
    auto db = live / "SRUDB.dat";
    jet::create_store(db, true);
    jet::define_table(db, "SruDbIdMapTable", {{"IdIndex", 1, 4}, {"IdType", 2, 4}, {"IdBlob", 3, 11}});
    jet::define_table(db, "{5C8CF1C7-7257-4F13-B223-970EF5939312}",
                      {{"TimeStamp", 1, 8}, {"AppId", 2, 4}, {"InFocusS", 3, 7}, {"UserInputS", 4, 7}});
    auto bytes = [](auto v) { return std::string(reinterpret_cast<const char*>(&v), sizeof v); };
    jet::insert_row(db, "SruDbIdMapTable", {{1, bytes(int32_t(7))}, {3, utf16::encode_le("C:\\apps\\editor.exe")}});
    jet::insert_row(db, "{5C8CF1C7-7257-4F13-B223-970EF5939312}",
                    {{1, bytes((double(hour) + 60) / 86400.0 + 25569.0)}, {2, bytes(int32_t(7))}, {3, bytes(120.0)},
                     {4, bytes(45.0)}});
}

TEST(UsageRuntime, CollectionsRunOnTheirTicksAndPublishTheirOutcome) {
    mendrel::test::FrozenClock frozen;
    Clock::use_test_time();
    UsageFixture f;
    mendrel::test::LogCapture logs("mendrel_agent::usage=info");
    auto c = config();
    c.interval = "500ms";  // counts as a second
    c.products = {{"Editor", {"editor.exe"}}};
    auto rt = f.start(c);
    ASSERT_TRUE(Clock::wait_for_sleepers(1));
    Clock::advance(std::chrono::seconds(1));
    ASSERT_TRUE(Clock::wait_for_sleepers(1));  // collected, published, asleep again
    auto failed = usage_step_state(rt);
    EXPECT_EQ(failed.error, (f.dir / "system" / "sru").string() + " holds no SRUDB.dat");
    EXPECT_FALSE(failed.last_collection);
    EXPECT_NE(body_of(fetch(*rt.metrics_port())).find("mendrel_usage_up{source=\"srum\"} 0\n"), std::string::npos);

    const int64_t hour = hour_start(usage_now()) - 3600;
    write_srum(f.dir / "system", hour);
    Clock::advance(std::chrono::seconds(1));
    ASSERT_TRUE(Clock::wait_for_sleepers(1));
    auto done = usage_step_state(rt);
    EXPECT_FALSE(done.error);
    EXPECT_EQ(done.products, 1u);
    ASSERT_TRUE(done.last_collection);
    auto body = body_of(fetch(*rt.metrics_port()));
    EXPECT_NE(body.find("mendrel_app_foreground_seconds_total{product=\"Editor\"} 120\n"), std::string::npos) << body;
    EXPECT_NE(body.find(fmt::format("mendrel_usage_collection_timestamp_seconds{{source=\"srum\"}} {}\n",
                                    *done.last_collection)),
              std::string::npos);
    auto stored = load_usage_state(f.dir / "state" / "usage.json");
    EXPECT_EQ(stored.apps.at("Editor"), (Totals{45, 120}));
    EXPECT_EQ(stored.last_hour, hour);
    EXPECT_FALSE(std::filesystem::exists(f.dir / "state" / "srum"));
    auto [ok, out] = usage_test::promtool_check(body);
    EXPECT_TRUE(ok) << out;
    bool warned = false, collected = false;
    for (const auto& l : logs.lines()) {
        warned |= l.find("usage collection: ") != std::string::npos && l.find("holds no SRUDB.dat") != std::string::npos;
        collected |= l.find("collected usage") != std::string::npos && l.find("hours=1") != std::string::npos;
    }
    EXPECT_TRUE(warned);
    EXPECT_TRUE(collected);
}

struct LineFixture {
    UsageFixture f;
    std::shared_ptr<SharedUsageCounters> counters = std::make_shared<SharedUsageCounters>();
    std::shared_ptr<SharedUsageState> state = std::make_shared<SharedUsageState>();
    std::filesystem::path store = f.dir / "state" / "usage.json";
    std::set<std::string> domains = {"example.com", "a\"b.org"};
};

TEST(UsageWorkerLines, AddConfiguredDomainsWithinADay) {
    LineFixture x;
    x.counters->with([](UsageCounters& c) { c.last_error = "earlier failure"; });
    apply_worker_line(*x.counters, *x.state, x.store, x.domains,
                      R"({"domains": {"example.com": 60, "evil.com": 5, "a\"b.org": 0.5}})");
    apply_worker_line(*x.counters, *x.state, x.store, x.domains,
                      R"({"domains": {"example.com": 86401, "a\"b.org": -1}})");
    apply_worker_line(*x.counters, *x.state, x.store, x.domains, R"({"domains": {"example.com": "3", "a\"b.org": 0}})");
    std::map<std::string, double> want = {{"a\"b.org", 0.5}, {"example.com", 60}};
    EXPECT_EQ(x.state->get().web, want);
    EXPECT_EQ(load_usage_state(x.store).web, want);
    EXPECT_FALSE(x.counters->get().last_error);  // every line publishes without error
    EXPECT_NE(x.counters->get().text.find("mendrel_web_active_seconds_total{domain=\"a\\\"b.org\"} 0.5\n"),
              std::string::npos);
    auto [ok, out] = usage_test::promtool_check(x.counters->get().text);
    EXPECT_TRUE(ok) << out;
}

TEST(UsageWorkerLines, OtherLinesChangeNothing) {
    LineFixture x;
    for (std::string_view line : {"", "not json", "[1]", R"({"domain": {}})", R"({"domains": [1]})", "{\"domains\": {}"})
        apply_worker_line(*x.counters, *x.state, x.store, x.domains, line);
    EXPECT_FALSE(std::filesystem::exists(x.store));
    EXPECT_TRUE(x.counters->get().text.empty());
    apply_worker_line(*x.counters, *x.state, x.store, x.domains, R"({"domains": {}})");  // still saves and publishes
    EXPECT_TRUE(std::filesystem::exists(x.store));
    EXPECT_FALSE(x.counters->get().text.empty());
}

TEST(UsageWorkerLines, TheReaderDropsOverlongLinesAndStopsAtBadText) {
    LineFixture x;
    auto pipe = platform::make_pipe();
    auto done = asio::co_spawn(x.f.io(),
                               read_worker_lines(std::move(pipe.read), x.counters, x.state, x.store,
                                                 std::make_shared<const std::set<std::string>>(x.domains)),
                               asio::use_future);
    std::string input = R"({"domains": {"example.com": 1}})" "\r\n";
    input += R"({"domains": {"example.com": 10, "pad": ")" + std::string(70000, 'x') + "\"}}\n";
    input += R"({"domains": {"example.com": 100}})" "\n";
    input += "\xff\n";
    input += R"({"domains": {"example.com": 1000}})" "\n";
    ASSERT_EQ(::write(pipe.write.get(), input.data(), input.size()), static_cast<ssize_t>(input.size()));
    pipe.write.reset();
    done.get();
    EXPECT_EQ(x.state->get().web.at("example.com"), 101);
}

}  // namespace
}  // namespace mendrel::agent
