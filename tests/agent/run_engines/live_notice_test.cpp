// The desktop notice follows the live view: a real desktop worker's tray
// shows "A live view shows this app" while a live view shows a desktop run,
// and the drain note alone afterwards; an unchanged message is not sent
// again, and without a worker a changed message is only stored.

#include "agent/run_engines/live_notice.hpp"

#include <unistd.h>

#include <gtest/gtest.h>

#include "agent/run_engines/engines.hpp"
#include "desktop/client.hpp"
#include "support/env_guard.hpp"
#include "support/runtime.hpp"
#include "support/worker_child.hpp"

namespace mendrel::agent {
namespace {

const uint32_t kLiveNoticeSession = 0x54000000u | uint32_t(::getpid() & 0xffffff);

std::optional<std::string> stored_notice(Engines& e) {
    return e.notice();
}

TEST(DesktopNotice, ALiveViewShowsInTheWorkersTray) {
    mendrel::test::Runtime rt;
    mendrel::test::DesktopDir desk;
    desk.write(json::Json::parse(R"({"sessions":[{"id":)" + std::to_string(kLiveNoticeSession) +
                                 R"(,"user":"dora","state":"active"}]})"));
    mendrel::test::EnvGuard env{{"MENDREL_SIM_DESKTOP", desk.description().string()},
                                   {"MENDREL_SIM_SESSION", std::to_string(kLiveNoticeSession)}};
    EnginesSettings settings;
    settings.desktop_mode.kind = DesktopMode::Console{false};
    auto e = Engines::create(std::move(settings));

    // No worker yet: the message is stored, nothing is sent.
    rt.run(set_desktop_live_view(*e, true));
    EXPECT_EQ(stored_notice(*e), "A live view shows this app");
    rt.run(set_desktop_live_view(*e, false));
    EXPECT_EQ(stored_notice(*e), std::nullopt);

    auto started = rt.run(desktop::start_worker(mendrel::test::test_binary(), false, e->kept_line_mask()));
    ASSERT_TRUE(started.ok()) << desktop::link_failure_text(started.error());
    auto worker = std::move(started).value();
    rt.run(e->keep_worker(worker));

    rt.run(set_desktop_live_view(*e, true));
    EXPECT_NE(desk.seen("tray.txt").find("notice: A live view shows this app\n"), std::string::npos)
        << desk.seen("tray.txt");

    {
        e->set_drain_note("Drained by the server");
    }
    rt.run(push_desktop_notice(*e));
    EXPECT_NE(desk.seen("tray.txt").find("notice: A live view shows this app. Drained by the server\n"),
              std::string::npos)
        << desk.seen("tray.txt");

    rt.run(set_desktop_live_view(*e, false));
    auto tray = desk.seen("tray.txt");
    EXPECT_NE(tray.find("notice: Drained by the server\n"), std::string::npos) << tray;
    EXPECT_EQ(tray.find("A live view"), std::string::npos) << tray;

    // The same message again sends nothing: the worker's tray keeps what a
    // person changed since.
    std::filesystem::remove(desk.description().string() + ".seen/tray.txt");
    rt.run(push_desktop_notice(*e));
    EXPECT_FALSE(std::filesystem::exists(desk.description().string() + ".seen/tray.txt"));

    desktop::end_worker(*worker);
}

}  // namespace
}  // namespace mendrel::agent
