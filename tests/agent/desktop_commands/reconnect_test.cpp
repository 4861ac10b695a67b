// `desktop reconnect`: choosing the account, the service's hand-off and its
// polls, the direct connection, and what is said when there is nothing to
// reconnect.

#include "agent/desktop_commands/reconnect.hpp"

#include <deque>
#include <fstream>

#include <unistd.h>

#include <gtest/gtest.h>

#include "support/files.hpp"

namespace mendrel::agent {
namespace {

using platform::SessionState;
using platform::SessionInfo;

struct FakeMachine {
    // The session table each look-up sees, in turn; the last one stays.
    std::deque<std::vector<SessionInfo>> tables;
    std::optional<std::string> control_failure;
    std::optional<std::string> transfer_failure;
    std::vector<uint32_t> transferred;
    int controls = 0;
    int sleeps = 0;
    std::string out, err;
    mendrel::test::TempFolder folder{"mendrel-reconnect-"};
    std::filesystem::path config = folder.path / "agent.toml";

    ReconnectEnv env() {
        ReconnectEnv e;
        e.sessions = [this] {
            auto t = tables.front();
            if (tables.size() > 1) tables.pop_front();
            return t;
        };
        e.send_control = [this] {
            ++controls;
            return control_failure;
        };
        e.transfer = [this](uint32_t id) {
            transferred.push_back(id);
            return transfer_failure;
        };
        e.sleep = [this](std::chrono::milliseconds d) {
            EXPECT_EQ(d.count(), 500);
            ++sleeps;
        };
        e.out = [this](std::string_view t) { out += t; };
        e.err = [this](std::string_view t) { err += t; };
        e.default_config = config;
        return e;
    }
    int run(std::optional<std::string> user, std::optional<std::filesystem::path> path = std::nullopt) {
        return reconnect_with(env(), path, user);
    }
    void write_config(const std::string& text) { std::ofstream(config) << text; }
};

SessionInfo session(uint32_t id, std::string account, SessionState state) {
    return SessionInfo{std::move(account), id, state, std::nullopt};
}

TEST(Reconnect, TheAccountComesFromUserOrTheConfiguration) {
    FakeMachine m;
    m.tables = {{session(3, "PC\\alice", SessionState::Active)}};
    std::filesystem::remove(m.config);
    // Blank --user counts as not given: the missing file is read.
    EXPECT_EQ(m.run("   "), 2);
    EXPECT_TRUE(m.err.starts_with("error: reading " + m.config.string() + ": ")) << m.err;
    EXPECT_TRUE(m.err.ends_with(" (or pass --user)\n")) << m.err;

    for (const std::string text : {"", "desktop_user = \"\"\n", "desktop_user = \"  \"\n"}) {
        FakeMachine n;
        n.write_config(text);
        EXPECT_EQ(n.run(std::nullopt), 2);
        EXPECT_EQ(n.err, "error: desktop_user is not set in " + n.config.string() + " (or pass --user)\n");
    }

    FakeMachine o;
    o.tables = {{session(3, "PC\\alice", SessionState::Active)}};
    o.write_config("desktop_user = \"alice\"\n");
    EXPECT_EQ(o.run(std::nullopt), 0);
    EXPECT_EQ(o.out, "session 3 (PC\\alice) is already active\n");
    EXPECT_EQ(o.run(" ALICE "), 0);  // --user trimmed, the letter case ignored

    FakeMachine broken;
    broken.write_config("desktop_user = \n");
    EXPECT_EQ(broken.run(std::nullopt, broken.config), 2);
    EXPECT_TRUE(broken.err.starts_with("error: reading " + broken.config.string() + ": ")) << broken.err;
}

TEST(Reconnect, TheServiceHandsOffAndOnlyThatSessionCounts) {
    FakeMachine m;
    const auto away = session(4, "PC\\alice", SessionState::Disconnected);
    const auto other = session(7, "PC\\alice", SessionState::Active);
    // Another session of the account is active from the start; session 4
    // becomes active at the third look-up.
    m.tables = {{other, away}, {other, away}, {other, away}, {other, session(4, "PC\\alice", SessionState::Active)}};
    EXPECT_EQ(m.run("alice"), 0);
    EXPECT_EQ(m.out, "the service connected session 4 (PC\\alice) to the console\n");
    EXPECT_EQ(m.sleeps, 3);
    EXPECT_TRUE(m.transferred.empty());

    FakeMachine never;
    never.tables = {{other, away}};
    EXPECT_EQ(never.run("alice"), 1);
    EXPECT_EQ(never.sleeps, 20);
    EXPECT_EQ(never.err,
              "error: the service did not connect session 4 (PC\\alice) to the console within 10s; its log says why\n");
    EXPECT_TRUE(never.transferred.empty());  // no direct attempt after the service
}

TEST(Reconnect, WithoutTheServiceTheSessionIsConnectedDirectly) {
    FakeMachine m;
    m.tables = {{session(2, "bob", SessionState::Disconnected)}};
    m.control_failure = "The specified service does not exist as an installed service. (os error 1060)";
    EXPECT_EQ(m.run("CORP\\bob"), 0);
    EXPECT_EQ(m.out, "reconnected session 2 (bob) to the console\n");
    EXPECT_EQ(m.transferred, std::vector<uint32_t>{2});
    EXPECT_EQ(m.sleeps, 0);

    FakeMachine denied;
    denied.tables = {{session(2, "bob", SessionState::Disconnected)}};
    denied.control_failure = "no service";
    denied.transfer_failure = "tscon 2 /dest:console failed: Access is denied.";
    EXPECT_EQ(denied.run("bob"), 1);
    EXPECT_EQ(denied.err, "error: tscon 2 /dest:console failed: Access is denied. (run from an elevated "
                          "Administrator prompt or LocalSystem)\n");
}

TEST(Reconnect, NothingDisconnectedSaysWhatThereIs) {
    struct Case {
        std::vector<SessionInfo> table;
        int code;
        std::string out, err;
    };
    const std::vector<Case> cases = {
        {{session(1, "PC\\carol", SessionState::Active)}, 1, "", "error: no logged-on session found for alice\n"},
        {{session(5, "PC\\alice", SessionState::Other), session(6, "PC\\alice", SessionState::Active)},
         0,
         "session 6 (PC\\alice) is already active\n",
         ""},
        {{session(5, "PC\\alice", SessionState::Other)},
         1,
         "",
         "error: session 5 (PC\\alice) is in state Other, not disconnected\n"},
    };
    for (const auto& c : cases) {
        FakeMachine m;
        m.tables = {c.table};
        EXPECT_EQ(m.run("alice"), c.code);
        EXPECT_EQ(m.out, c.out);
        EXPECT_EQ(m.err, c.err);
        EXPECT_EQ(m.controls, 0);
    }
}

}  // namespace
}  // namespace mendrel::agent
