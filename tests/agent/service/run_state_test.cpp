// The service's shared record: what is set together is read together.

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "agent/service/run_state.hpp"

namespace mendrel::agent {
namespace {

// Each test gets a state of its own, so marks and counts don't carry over from one test to the
// next. The Chromium path names nothing that could be started.
std::shared_ptr<ServiceRunState> bare_state() {
    EnginesSettings settings;
    settings.chromium = "/nonexistent/chromium";
    return std::make_shared<ServiceRunState>(std::make_shared<Engines>(std::move(settings)), 1,
                                             ProxySettings::direct());
}

TEST(ServiceRunState, MonitorKindsAreSetAndReadAsOne) {
    auto s = bare_state();
    EXPECT_EQ(s->monitor_kinds(), (MonitorKinds{false, false}));
    // Starting from neither, the second case flips both kinds at once, and the last checks that
    // kinds are cleared as well as set.
    const MonitorKinds cases[] = {{true, false}, {false, true}, {true, true}, {false, false}};
    for (const auto& kinds : cases) {
        s->set_monitor_kinds(kinds.browser, kinds.desktop);
        EXPECT_EQ(s->monitor_kinds(), kinds);
        EXPECT_EQ(s->has_browser_monitor(), kinds.browser);
        EXPECT_EQ(s->has_desktop_monitor(), kinds.desktop);
    }
}

// A configuration switching between "both kinds" and "neither" is never
// seen half applied: a reader gets one setting's two kinds, not one new
// beside one old.
TEST(ServiceRunState, AReaderNeverSeesOneKindOfANewSettingBesideOneOfTheOld) {
    auto s = bare_state();
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (int i = 0; i < 20000; ++i) {
            // Even rounds set both kinds and odd rounds neither, so the two are equal in every
            // setting stored, the initial one included; an unequal pair can only be a mix of two
            // settings.
            const bool both = i % 2 == 0;
            s->set_monitor_kinds(both, both);
        }
        done = true;
    });
    uint64_t mixed = 0;
    uint64_t reads = 0;
    // The second condition forces at least one read even if the writer is done before the loop
    // starts; with no reads, the check on mixed would pass without testing anything.
    while (!done.load() || reads == 0) {
        const auto kinds = s->monitor_kinds();
        if (kinds.browser != kinds.desktop) ++mixed;
        ++reads;
    }
    // A std::thread destroyed while still joinable ends the program, and the writer uses locals of
    // this test by reference.
    writer.join();
    EXPECT_EQ(mixed, 0u) << "of " << reads << " reads";
}

TEST(ServiceRunState, SkipCountsAreTakenAndGivenBackByMonitor) {
    auto s = bare_state();
    EXPECT_EQ(s->take_skip_count("a"), 0u);
    s->skip_run_notice("a");
    s->skip_run_notice("a");
    s->skip_run_notice("b");
    EXPECT_EQ(s->take_skip_count("a"), 2u);
    // Taking a count also resets it: 2 the first time, then 0.
    EXPECT_EQ(s->take_skip_count("a"), 0u);
    s->return_skip_count("a", 2);
    // Giving back 0 leaves the 2 just returned as it was.
    s->return_skip_count("a", 0);
    EXPECT_EQ(s->take_skip_count("a"), 2u);
    EXPECT_EQ(s->take_skip_count("b"), 1u);
}

TEST(ServiceRunState, AMonitorIsBusyUntilItsRunIsOver) {
    auto s = bare_state();
    EXPECT_TRUE(s->mark_monitor_busy("m"));
    // The refused second mark leaves the first in place.
    EXPECT_FALSE(s->mark_monitor_busy("m"));
    EXPECT_TRUE(s->monitor_busy("m"));
    EXPECT_FALSE(s->monitor_busy("other"));
    s->clear_monitor_busy("m");
    EXPECT_FALSE(s->monitor_busy("m"));
    EXPECT_TRUE(s->mark_monitor_busy("m"));
}

}  // namespace
}  // namespace mendrel::agent
