#include "core/log.hpp"

#include <gtest/gtest.h>

#include <mutex>

#include <sys/wait.h>
#include <unistd.h>

#include <spdlog/spdlog.h>

#include "support/env_guard.hpp"

using namespace mendrel;
using mendrel::log::Filter;
using mendrel::log::Level;

namespace {

Filter must(std::string_view text) {
    auto f = Filter::parse(text);
    EXPECT_TRUE(f.has_value()) << text;
    return f.value_or(Filter{});
}

std::mutex g_lines_lock;
std::vector<std::string> g_lines;
void capture(std::string_view line) {
    std::lock_guard lock(g_lines_lock);
    g_lines.emplace_back(line);
}

}  // namespace

TEST(LogFilter, ParseRejectsWholeTextOnOneBadItem) {
    for (const char* good : {"", "info", "INFO", "Warn", "3", "0", "off", "mdr_runner", "mdr_runner=debug",
                             "info,mdr_runner=trace", " info , , mdr_runner::browser=5 ", "a-b::c=error",
                             "[run]=debug", "mendrel_agent[run{id=1}]=trace", "x[{id}]=info", "mdr_runner="})
        EXPECT_TRUE(Filter::parse(good).has_value()) << good;
    for (const char* bad : {"info,mdr_runner=loud", "=info", "a b", "x=6", "x[", "x[y{a=1]=info", "x.y=info",
                            "x[{}]=info", "info,=", "x=info=debug"})
        EXPECT_FALSE(Filter::parse(bad).has_value()) << bad;
}

TEST(LogFilter, MostSpecificDirectiveDecides) {
    struct Case {
        const char* filter;
        Level level;
        const char* target;
        bool passes;
    };
    const std::vector<Case> cases = {
        {"info", Level::info, "mendrel_agent", true},
        {"info", Level::debug, "mendrel_agent", false},
        {"warn", Level::warn, "mdr_runner::browser", true},
        {"warn", Level::info, "mendrel_agent", false},
        {"debug", Level::debug, "anything", true},
        {"mdr_runner=debug", Level::debug, "mdr_runner::browser", true},
        {"mdr_runner=debug", Level::error, "mendrel_agent", false},  // no directive matches
        {"info,mdr_runner=trace", Level::trace, "mdr_runner::proxy", true},
        {"info,mdr_runner=trace", Level::debug, "mendrel_agent", false},
        {"info,mdr_runner=trace", Level::info, "mendrel_agent::cases", true},
        {"trace,mdr_runner::proxy=off", Level::error, "mdr_runner::proxy", false},
        {"trace,mdr_runner::proxy=off", Level::error, "mdr_runner::browser", true},
        {"mdr_runner", Level::trace, "mdr_runner::page::files", true},
        {"", Level::error, "mendrel_agent", false},
        {"off", Level::error, "mendrel_agent", false},
        {"1", Level::error, "x", true},
        {"1", Level::warn, "x", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(must(c.filter).enabled(c.level, c.target), c.passes) << c.filter << " " << c.target;
}

TEST(LogFilter, SpanDirectives) {
    log::SpanRecord run{"run", {log::own("id", "1")}};
    log::SpanRecord other{"run", {log::own("id", "2")}};
    auto f = must("warn,mendrel_agent[run{id=1}]=trace");
    EXPECT_TRUE(f.enabled(Level::trace, "mendrel_agent", {&run}));
    EXPECT_FALSE(f.enabled(Level::trace, "mendrel_agent", {&other}));
    EXPECT_FALSE(f.enabled(Level::info, "mendrel_agent", {}));
    // A span directive outranks one with the same target and none.
    auto g = must("mendrel_agent=error,mendrel_agent[run]=debug");
    EXPECT_TRUE(g.enabled(Level::debug, "mendrel_agent", {&other}));
    EXPECT_FALSE(g.enabled(Level::debug, "mendrel_agent", {}));
    EXPECT_EQ(g.max_level(), Level::debug);
}

TEST(LogFilter, EnvironmentOrDefault) {
    mendrel::test::EnvGuard env{{"MENDREL_LOG", std::nullopt}};
    EXPECT_TRUE(log::build_log_filter("info").enabled(Level::info, "mendrel_agent"));
    EXPECT_FALSE(log::build_log_filter("warn").enabled(Level::info, "mendrel_agent"));
    env.set("MENDREL_LOG", "debug");
    EXPECT_TRUE(log::build_log_filter("warn").enabled(Level::debug, "x"));
    env.set("MENDREL_LOG", "info,mdr_runner=loud");  // invalid: the default applies
    EXPECT_FALSE(log::build_log_filter("warn").enabled(Level::info, "x"));
    EXPECT_TRUE(log::build_log_filter("warn").enabled(Level::warn, "x"));
    env.set("MENDREL_LOG", "");  // empty: nothing at all
    EXPECT_FALSE(log::build_log_filter("info").enabled(Level::error, "x"));
    env.set("MENDREL_LOG", "\xff");  // not UTF-8: the default
    EXPECT_TRUE(log::build_log_filter("info").enabled(Level::info, "x"));
}

// Another process's line is the agent's own text within the bound of a
// shown text, its controls escaped, a line feed too: a page's words that
// reach the browser's error stream start no log line and run none long.
TEST(LogLine, AProcessLineIsBoundAndItsControlsEscaped) {
    const std::string plain = "[1234:5:ERROR:gpu_init.cc(523)] Passthrough is not supported";
    EXPECT_EQ(log::process_line(plain).str(), plain);
    const std::string faked = "x\n2026-01-01T00:00:00Z  INFO forged\x1b[2J\r";
    const std::string shown = log::process_line(faked).str();
    EXPECT_EQ(shown.find('\n'), std::string::npos) << shown;
    EXPECT_EQ(shown.find('\x1b'), std::string::npos) << shown;
    EXPECT_EQ(shown.find('\r'), std::string::npos) << shown;
    const std::string long_line(100000, 'a');
    const std::string cut = log::process_line(long_line + "\x07").str();
    EXPECT_EQ(cut.size(), 1024u);
    EXPECT_TRUE(cut.ends_with("\u2026")) << cut.substr(1000);
    // The bound holds on what the escapes make of a line of controls.
    EXPECT_LE(log::process_line(std::string(5000, '\x01')).str().size(), 1024u);
}

TEST(LogLine, Format) {
    log::SpanRecord outer{"case", {log::own("id", "c1"), log::display("attempt", 2)}};
    log::SpanRecord inner{"step", {}};
    EXPECT_EQ(log::format_line("2026-01-02T03:04:05.000006Z", Level::info, {}, "mendrel_agent", "stopping", {}, false),
              "2026-01-02T03:04:05.000006Z  INFO mendrel_agent: stopping\n");
    EXPECT_EQ(log::format_line("T", Level::error, {&outer, &inner}, "mendrel_agent::cases", "case claimed",
                               {log::own("name", "a \"b\""), log::display("n", 3)}, false),
              "T ERROR case{id=\"c1\" attempt=2}:step: mendrel_agent::cases: case claimed name=\"a \\\"b\\\"\" n=3\n");
    EXPECT_EQ(log::format_line("T", Level::trace, {}, "t", "", {log::display("n", 1)}, false), "T TRACE t: n=1\n");
    EXPECT_EQ(log::format_line("T", Level::warn, {}, "t", "m", {}, true),
              "\x1b[2mT\x1b[0m \x1b[33m WARN\x1b[0m \x1b[2mt:\x1b[0m m\n");
    // A message or shown value carrying a script's or page's controls moves
    // no cursor; our own colours stay.
    EXPECT_EQ(log::format_line("T", Level::warn, {}, "t", "page said \x1b]0;x\x07\xC2\x9B", {log::Field{"v", "\x1b[2J", false}},
                               true),
              "\x1b[2mT\x1b[0m \x1b[33m WARN\x1b[0m \x1b[2mt:\x1b[0m page said \\u{1b}]0;x\\u{7}\\u{9b} "
              "\x1b[3mv\x1b[0m\x1b[2m=\x1b[0m\\u{1b}[2J\n");
    auto stamp = log::timestamp_now();
    ASSERT_EQ(stamp.size(), 27u) << stamp;
    EXPECT_EQ(stamp[10], 'T');
    EXPECT_EQ(stamp.back(), 'Z');
}

TEST(LogLine, EmitsThroughInstalledFilterAndRoutesSpdlog) {
    g_lines.clear();
    log::install_log_sink(must("info,noisy=off"), capture);
    log::info("mendrel_agent", "hello {}", 1);
    log::debug("mendrel_agent", "hidden");
    log::error("noisy", "hidden too");
    {
        log::SpanGuard span("run", {log::own("id", "7")});
        log::warn("mendrel_agent", "inside");
    }
    spdlog::info("from a library");
    spdlog::debug("below the maximum");
    ASSERT_EQ(g_lines.size(), 3u);
    EXPECT_NE(g_lines[0].find(" INFO mendrel_agent: hello 1\n"), std::string::npos) << g_lines[0];
    EXPECT_NE(g_lines[1].find(" WARN run{id=\"7\"}: mendrel_agent: inside\n"), std::string::npos) << g_lines[1];
    EXPECT_NE(g_lines[2].find(" INFO spdlog: from a library\n"), std::string::npos) << g_lines[2];
    log::install_log_sink(must(""), capture);
    log::error("mendrel_agent", "off");
    EXPECT_EQ(g_lines.size(), 3u);
}

TEST(LogSetup, SecondInstallationEndsTheProcessWith101) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::close(2);  // the diagnostic is not part of this test's output
        log::init_logging("info");
        log::init_logging("info");
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 101);
}
