// The machine's sessions from the simulated desktop's description: account
// matching, session lookups, the administrator questions, logon times and
// starting a process in a session.

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "platform/simulated/sessions.hpp"
#include "support/env_guard.hpp"
#include "support/files.hpp"

namespace mendrel::platform {
namespace {

namespace fs = std::filesystem;

struct Described {
    test::TempFolder folder{"mendrel-sessions-"};
    const fs::path dir = folder.path;
    mendrel::test::EnvGuard env;
    explicit Described(const std::string& sessions) {
        std::ofstream(dir / "desktop.json") << R"({"sessions":)" << sessions << "}";
        env.set("MENDREL_SIM_DESKTOP", (dir / "desktop.json").string());
    }
};

TEST(Sessions, UserMatches) {
    struct Case {
        const char* wanted;
        const char* session_user;
        bool match;
    };
    for (const Case& c : {
             Case{".\\bob", "PC\\bob", true},
             Case{".\\bob", "CORP\\bob", true},
             Case{"bob@corp.example.com", "CORP\\bob", true},
             Case{"bob@corp.example.com", "corp\\BOB", true},
             Case{"bob@corp.example.com", "PC\\bob", false},
             Case{"BOB", "PC\\bob", true},
             Case{"bob", "bob", true},
             Case{"PC\\bob", "bob", true},
             Case{"CORP\\bob", "PC\\bob", false},
             Case{"bob", "PC\\bobby", false},
             Case{"bo", "bob", false},
         })
        EXPECT_EQ(user_matches(c.wanted, c.session_user), c.match) << c.wanted << " / " << c.session_user;
}

TEST(Sessions, FindsTheActiveOrTheFirstDisconnectedSession) {
    Described d(R"([{"id":4,"user":"bob","domain":"PC","state":"disconnected"},
                    {"id":5,"user":"bob","domain":"PC","state":"disconnected"},
                    {"id":6,"user":"bob","domain":"PC","state":"active","locked":true},
                    {"id":7,"user":"eve","state":"connected"},
                    {"id":8,"user":"eve","state":"down"},
                    {"id":9,"user":"","state":"active"}])");
    auto all = list_sessions();
    ASSERT_EQ(all.size(), 5u);  // the session without a user is not listed
    EXPECT_EQ(all[0], (SessionInfo{"PC\\bob", 4, SessionState::Disconnected, std::nullopt}));
    EXPECT_EQ(all[2].locked, true);
    EXPECT_EQ(all[4].state, SessionState::Other);
    EXPECT_EQ(find_user_session(".\\bob")->id, 6u);
    EXPECT_EQ(find_disconnected_session("bob")->id, 4u);
    EXPECT_EQ(find_user_session("eve")->id, 7u);
    EXPECT_FALSE(find_disconnected_session("eve"));  // only active and other sessions
    EXPECT_FALSE(find_user_session("mallory"));

    Described two(R"([{"id":2,"user":"bob","state":"disconnected"},{"id":3,"user":"bob","state":"down"}])");
    EXPECT_EQ(find_user_session("bob")->id, 2u);
}

TEST(Sessions, AdministratorsAndLogonTimes) {
    Described d(R"j([{"id":1,"user":"bob","admin":true,"logon_ms":1700000000123},
                    {"id":2,"user":"eve","admin_error":"Access is denied. (os error 5)","logon_ms":0},
                    {"id":3,"user":"root"},
                    {"id":4,"user":"nobody","admin":false}])j");
    using R = std::variant<bool, std::string>;
    EXPECT_EQ(query_user_token(1), R(true));
    EXPECT_EQ(query_user_token(2), R(std::string("Access is denied. (os error 5)")));
    EXPECT_EQ(query_user_token(3), R(true));  // not described: root is an administrator
    EXPECT_EQ(query_user_token(4), R(false));
    EXPECT_EQ(query_user_token(9), R(std::string("The system cannot find the session (os error 7022)")));
    EXPECT_EQ(user_is_admin("PC\\bob"), R(true));
    EXPECT_EQ(user_is_admin("eve"), R(std::string("Access is denied. (os error 5)")));
    EXPECT_EQ(user_is_admin("root"), R(true));
    EXPECT_EQ(user_is_admin("daemon"), R(false));  // no session: by its groups
    EXPECT_EQ(user_is_admin("no-such-account-here"),
              R(std::string("The user name could not be found. (os error 2221)")));
    EXPECT_EQ(token_is_admin({0}), R(true));
    EXPECT_EQ(token_is_admin({65534}), R(false));
    EXPECT_EQ(token_is_admin({4000000000u}), R(std::string("The user name could not be found. (os error 2221)")));

    EXPECT_EQ(session_logon_time_ms(1), 1700000000123);
    EXPECT_FALSE(session_logon_time_ms(2));  // 0: nobody logged on yet
    EXPECT_FALSE(session_logon_time_ms(3));
    EXPECT_FALSE(session_logon_time_ms(9));
}

TEST(Sessions, SpawnsWithTheSessionsEnvironmentAndAWorkingFolder) {
    Described d(R"([{"id":6,"user":"bob","domain":"PC","state":"active"}])");
    d.env.set("MENDREL_LEAK", "agent only");
    d.env.set("SystemRoot", (d.dir / "win").string());
    auto p = spawn_in_session_process(
        6, "/bin/sh", {"-c", "pwd; echo $USERDOMAIN $USERNAME $MENDREL_SIM_SESSION ${MENDREL_LEAK-none}"},
        d.dir.string());
    p.stdin_write.reset();
    std::string out;
    char buf[256];
    ssize_t n;
    while ((n = ::read(p.stdout_read.get(), buf, sizeof buf)) > 0) out.append(buf, size_t(n));
    EXPECT_EQ(out, fs::canonical(d.dir).string() + "\nPC bob 6 none\n");
    EXPECT_THROW(spawn_in_session_process(7, "/bin/true", {}), std::system_error);
    EXPECT_THROW(spawn_in_session_process(6, "/bin/true", {}, (d.dir / "missing").string()), std::system_error);
    EXPECT_EQ(local_service_temp_dir(), d.dir / "win" / "ServiceProfiles" / "LocalService" / "AppData" / "Local" / "Temp");
}

}  // namespace
}  // namespace mendrel::platform
