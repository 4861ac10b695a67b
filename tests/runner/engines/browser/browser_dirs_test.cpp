// The browser's temporary folders: names, locks, the sweep of folders left
// by ended processes, and the removal of a profile.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>
#include <spdlog/spdlog.h>

#include "support/log_capture.hpp"
#include "core/error.hpp"
#include "core/uuid.hpp"
#include "runner/engines/browser/browser_dirs.hpp"
#include "support/files.hpp"

namespace mendrel::runner {
namespace {

namespace fs = std::filesystem;

class SweepTest : public ::testing::Test {
protected:
    fs::path profile(const std::string& id) {
        fs::path p = dir / (std::string(kProfilePrefix) + id);
        fs::create_directories(p / "Default");
        std::ofstream(p / "Default" / "Preferences") << "{}";
        return p;
    }
    fs::path files(const std::string& id) {
        fs::path p = dir / (std::string(kFilesPrefix) + id);
        fs::create_directories(p / "ctx" / "downloads");
        return p;
    }
    void age(const fs::path& p, int seconds) {
        timespec times[2];
        clock_gettime(CLOCK_REALTIME, &times[0]);
        times[0].tv_sec -= seconds;
        times[1] = times[0];
        ::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW);
    }
    test::TempFolder folder{"mendrel-sweep-"};
    const fs::path dir = folder.path;
};

TEST_F(SweepTest, RemovesDeadProfilesAndLeavesLiveOnes) {
    test::LogCapture sink;

    // Held by a live owner (another open file description).
    std::string live = Uuid::v7().text();
    auto held = lock_browser_profile(profile(live));
    files(live);
    // Lock file present but unlocked: its owner ended.
    std::string dead = Uuid::v7().text();
    std::ofstream(profile(dead) / kLockFileName);
    files(dead);
    // No lock file: young ones are left, old ones removed.
    std::string young = Uuid::v7().text();
    age(profile(young), 30);
    std::string old = "{" + Uuid::v7().text() + "}";
    age(profile(old), 61);
    // Orphaned files folder, and things that are not ours.
    std::string orphan = Uuid::v7().text();
    files(orphan);
    fs::create_directories(dir / "mendrel-chromium-abc");
    std::ofstream(dir / ("mendrel-chromium-" + Uuid::v7().text()));
    fs::create_directory_symlink(dir / "mendrel-chromium-abc", dir / ("mendrel-chromium-" + Uuid::v7().text()));

    EXPECT_EQ(prepare_browser_dirs(dir, std::chrono::milliseconds(0)), 3u);
    EXPECT_TRUE(fs::exists(dir / (std::string(kProfilePrefix) + live)));
    EXPECT_TRUE(fs::exists(dir / (std::string(kFilesPrefix) + live)));
    EXPECT_FALSE(fs::exists(dir / (std::string(kProfilePrefix) + dead)));
    EXPECT_FALSE(fs::exists(dir / (std::string(kFilesPrefix) + dead)));
    EXPECT_TRUE(fs::exists(dir / (std::string(kProfilePrefix) + young)));
    EXPECT_FALSE(fs::exists(dir / (std::string(kProfilePrefix) + old)));
    EXPECT_FALSE(fs::exists(dir / (std::string(kFilesPrefix) + orphan)));
    EXPECT_TRUE(fs::exists(dir / "mendrel-chromium-abc"));

    auto lines = sink.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("mdr_runner::browser: removed browser profiles left by ended processes removed=3 dir=" +
                            dir.string()),
              std::string::npos);
    // Nothing more to remove: no line.
    EXPECT_EQ(prepare_browser_dirs(dir, std::chrono::milliseconds(0)), 0u);
    EXPECT_EQ(sink.lines().size(), 1u);
}

TEST_F(SweepTest, ALockHeldByAnotherProcessKeepsTheProfile) {
    std::string id = Uuid::v7().text();
    fs::path p = profile(id);
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    pid_t child = ::fork();
    if (child == 0) {
        int fd = ::open((p / kLockFileName).c_str(), O_WRONLY | O_CREAT, 0600);
        ::flock(fd, LOCK_EX);
        char c = 'x';
        (void)::write(ready[1], &c, 1);
        ::pause();
        ::_exit(0);
    }
    char c;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    EXPECT_EQ(prepare_browser_dirs(dir, std::chrono::milliseconds(0)), 0u);
    EXPECT_TRUE(fs::exists(p));
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    EXPECT_EQ(prepare_browser_dirs(dir, std::chrono::milliseconds(0)), 1u);
    EXPECT_FALSE(fs::exists(p));
    ::close(ready[0]);
    ::close(ready[1]);
}

TEST_F(SweepTest, ProfileRemovalTakesChromiumsSingletonFolder) {
    fs::path p = profile(Uuid::v7().text());
    fs::path socket_dir = dir / ".org.chromium.Chromium.aB3xY9";
    fs::create_directories(socket_dir);
    std::ofstream(socket_dir / "SingletonSocket");
    fs::create_symlink(socket_dir / "SingletonSocket", p / "SingletonSocket");
    EXPECT_TRUE(remove_browser_profile(p));
    EXPECT_FALSE(fs::exists(socket_dir));
    // A folder holding anything else is left alone.
    fs::path q = profile(Uuid::v7().text());
    fs::create_directories(socket_dir);
    std::ofstream(socket_dir / "SingletonSocket");
    std::ofstream(socket_dir / "other");
    fs::create_symlink(socket_dir / "SingletonSocket", q / "SingletonSocket");
    EXPECT_TRUE(remove_browser_profile(q));
    EXPECT_TRUE(fs::exists(socket_dir / "other"));
    EXPECT_TRUE(remove_dir_tree(dir / "never-there"));
    // A relative link, as the agent's browsers make it in their own
    // temporary folder, is read from the profile.
    fs::path r = profile(Uuid::v7().text());
    fs::create_directories(r / "tmp" / "org.chromium.Chromium.UxGSyd");
    fs::create_symlink("tmp/org.chromium.Chromium.UxGSyd/SingletonSocket", r / "SingletonSocket");
    EXPECT_EQ(chromium_socket_dir(r), r / "tmp" / "org.chromium.Chromium.UxGSyd");
    EXPECT_TRUE(remove_browser_profile(r));
    EXPECT_FALSE(fs::exists(r));
}

// A dead profile's singleton link is read as text and never followed:
// only Chromium's own singleton folder beside the profile (or in the
// profile's "tmp") goes. Whoever can write to a shared temporary folder can
// plant a profile whose link leads anywhere else; that is left, and
// logged, and the planted profile itself still goes.
TEST_F(SweepTest, TheSweepNeverFollowsASingletonLinkOutOfTheTemporaryFolder) {
    test::LogCapture sink;
    // Beside the swept folder, in the same temporary folder.
    const test::TempFolder home_folder{"mendrel-home-"};
    const fs::path home = home_folder.path;
    const fs::path elsewhere = dir / "elsewhere";
    fs::create_directories(elsewhere);
    struct Target {
        fs::path folder;  // made, holding only "SingletonSocket"
        std::string link; // the link's text
    };
    const std::vector<Target> planted = {
        {home / "notes.Chrome-backup", (home / "notes.Chrome-backup" / "SingletonSocket").string()},
        {home / ".org.chromium.Chromium.aaaaaa", (home / ".org.chromium.Chromium.aaaaaa" / "SingletonSocket").string()},
        {elsewhere / ".org.chromium.Chromium.bbbbbb", (elsewhere / ".org.chromium.Chromium.bbbbbb" / "SingletonSocket").string()},
        {dir / ".org.chromium.Chromium.cccccc", "../../" + home.filename().string() + "/../" +
                                                     dir.filename().string() + "/.org.chromium.Chromium.cccccc/SingletonSocket"},
        {dir / "org.chromium.Chromium-dddddd", (dir / "org.chromium.Chromium-dddddd" / "SingletonSocket").string()},
        {dir / ".org.chromium.Chromium.eeeeeee", (dir / ".org.chromium.Chromium.eeeeeee" / "SingletonSocket").string()},
        {dir / ".org.chromium.Chromium.ffffff", (dir / ".org.chromium.Chromium.ffffff" / "Other").string()},
    };
    std::vector<fs::path> profiles;
    for (const auto& target : planted) {
        fs::create_directories(target.folder);
        std::ofstream(target.folder / "SingletonSocket");
        fs::path p = profile(Uuid::v7().text());
        std::ofstream(p / kLockFileName);
        fs::create_symlink(target.link, p / "SingletonSocket");
        EXPECT_EQ(chromium_socket_dir(p), std::nullopt) << target.link;
        profiles.push_back(p);
    }
    // A folder that stands where Chromium's would, but is a link to one.
    fs::create_directories(home / ".org.chromium.Chromium.gggggg");
    std::ofstream(home / ".org.chromium.Chromium.gggggg" / "SingletonSocket");
    fs::create_directory_symlink(home / ".org.chromium.Chromium.gggggg", dir / ".org.chromium.Chromium.gggggg");
    fs::path linked = profile(Uuid::v7().text());
    std::ofstream(linked / kLockFileName);
    fs::create_symlink(dir / ".org.chromium.Chromium.gggggg" / "SingletonSocket", linked / "SingletonSocket");
    // Beside them, Chromium's own singleton folder of a dead profile.
    fs::create_directories(dir / ".org.chromium.Chromium.Ok1234");
    std::ofstream(dir / ".org.chromium.Chromium.Ok1234" / "SingletonSocket");
    fs::path own = profile(Uuid::v7().text());
    std::ofstream(own / kLockFileName);
    fs::create_symlink(dir / ".org.chromium.Chromium.Ok1234" / "SingletonSocket", own / "SingletonSocket");

    EXPECT_EQ(prepare_browser_dirs(dir, std::chrono::milliseconds(0)), planted.size() + 2);
    for (const auto& target : planted) EXPECT_TRUE(fs::exists(target.folder / "SingletonSocket")) << target.link;
    for (const auto& p : profiles) EXPECT_FALSE(fs::exists(p));
    EXPECT_TRUE(fs::exists(home / ".org.chromium.Chromium.gggggg" / "SingletonSocket"));
    EXPECT_FALSE(fs::exists(dir / ".org.chromium.Chromium.Ok1234"));
    size_t left = 0;
    for (const auto& line : sink.lines())
        left += line.find("mdr_runner::browser: left the target of a browser profile's singleton link") !=
                std::string::npos;
    // Each planted target, and the Chromium-named link to a folder outside.
    EXPECT_EQ(left, planted.size() + 1);
}

// A Unix socket at `path` that listens while the value lives, or, made with
// `listening` false, one whose process has gone (its file left, nobody
// listening: connecting to it is refused).
class StandInSocket {
public:
    StandInSocket(const fs::path& path, bool listening) {
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << path;
        EXPECT_EQ(::listen(fd_, 4), 0);
        if (!listening) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~StandInSocket() {
        if (fd_ >= 0) ::close(fd_);
    }

private:
    int fd_ = -1;
};

// A dead profile may name the singleton folder of a running browser (on a
// shared temporary folder anyone can plant that link): the folder stays
// while a process listens on its socket or a live profile links to it, and
// goes once nothing uses it. Every folder left is logged once, however
// many sweeps meet it.
TEST_F(SweepTest, ASingletonFolderThatABrowserUsesStays) {
    test::LogCapture sink;
    auto singleton_folder = [&](const std::string& name) {
        const fs::path folder = dir / name;
        fs::create_directories(folder);
        std::ofstream(folder / "SingletonCookie") << "4711";
        return folder;
    };
    auto dead_profile_linking_to = [&](const fs::path& folder) {
        fs::path p = profile(Uuid::v7().text());
        std::ofstream(p / kLockFileName);
        fs::create_symlink(folder / "SingletonSocket", p / "SingletonSocket");
        return p;
    };
    // A running browser's folder: its socket listens.
    const fs::path listened = singleton_folder("org.chromium.Chromium.Live01");
    StandInSocket live_socket(listened / "SingletonSocket", true);
    // A browser that has not bound its socket yet, or whose socket cannot
    // tell: its own live profile links to the folder.
    const fs::path linked = singleton_folder("org.chromium.Chromium.Live02");
    StandInSocket stale_socket(linked / "SingletonSocket", false);
    const std::string live_id = Uuid::v7().text();
    auto held = lock_browser_profile(profile(live_id));
    fs::create_symlink(linked / "SingletonSocket", dir / (std::string(kProfilePrefix) + live_id) / "SingletonSocket");
    // A crashed browser's folder: its socket's file left, nobody listening.
    const fs::path crashed = singleton_folder("org.chromium.Chromium.Gone03");
    StandInSocket gone_socket(crashed / "SingletonSocket", false);

    std::vector<fs::path> planted;
    for (const fs::path& folder : {listened, linked, crashed}) planted.push_back(dead_profile_linking_to(folder));
    EXPECT_EQ(prepare_browser_dirs(dir, std::chrono::milliseconds(0)), 3u);
    for (const auto& p : planted) EXPECT_FALSE(fs::exists(p)) << p;
    EXPECT_TRUE(fs::exists(listened / "SingletonSocket"));
    EXPECT_TRUE(fs::exists(listened / "SingletonCookie"));
    EXPECT_TRUE(fs::exists(linked / "SingletonSocket"));
    EXPECT_FALSE(fs::exists(crashed));

    // A second sweep meets two more planted links to the same folders.
    for (const fs::path& folder : {listened, linked}) dead_profile_linking_to(folder);
    EXPECT_EQ(prepare_browser_dirs(dir, std::chrono::milliseconds(0)), 2u);
    EXPECT_TRUE(fs::exists(listened / "SingletonSocket"));
    EXPECT_TRUE(fs::exists(linked / "SingletonSocket"));
    auto count = [&](std::string_view part) {
        size_t n = 0;
        for (const auto& line : sink.lines()) n += line.find(part) != std::string::npos;
        return n;
    };
    EXPECT_EQ(count("WARN mdr_runner::browser: left the target of a browser profile's singleton link: a running "
                    "browser listens on its socket"),
              1u);
    EXPECT_EQ(count("WARN mdr_runner::browser: left the target of a browser profile's singleton link: the profile "
                    "of a running browser links to it"),
              1u);
    EXPECT_EQ(count("left the target"), 2u);

    // Its browser ended: nothing uses the folder any more.
    held.reset();
    EXPECT_GE(prepare_browser_dirs(dir, std::chrono::milliseconds(0)), 1u);
    EXPECT_FALSE(fs::exists(linked));
}

// The sweep touches only the agent's own folders: other programs' folders,
// their browsers' singleton folders among them, stay however dead and old
// they look (no socket listened on, untouched for long, holding nothing
// but singleton files).
TEST_F(SweepTest, LeavesEveryOtherProgramsFoldersAlone) {
    const char* const names[] = {"com.google.Chrome.gone01", ".com.google.Chrome.gone02",
                                 "org.chromium.Chromium.gone03", ".org.chromium.Chromium.gone04",
                                 "com.microsoft.Edge.gone05", "x.Chrom", "y.Edge", "mendrel-other"};
    for (const char* name : names) {
        fs::path d = dir / name;
        fs::create_directories(d);
        fs::create_symlink("12345", d / "SingletonCookie");
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        const std::string path = (d / "SingletonSocket").string();
        ASSERT_LT(path.size(), sizeof addr.sun_path);
        std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
        EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        ::close(fd);  // nobody listens any more
        age(d / "SingletonSocket", 600);
        age(d, 600);
    }
    // Beside them, one dead profile of the agent's own.
    std::string dead = Uuid::v7().text();
    std::ofstream(profile(dead) / kLockFileName);

    EXPECT_EQ(prepare_browser_dirs(dir, std::chrono::milliseconds(0)), 1u);
    EXPECT_FALSE(fs::exists(dir / (std::string(kProfilePrefix) + dead)));
    for (const char* name : names) EXPECT_TRUE(fs::is_symlink(dir / name / "SingletonCookie")) << name;
}

TEST_F(SweepTest, LockingALockedProfileFails) {
    fs::path p = profile(Uuid::v7().text());
    auto first = lock_browser_profile(p);
    try {
        lock_browser_profile(p);
        FAIL();
    } catch (const Error& e) {
        EXPECT_EQ(e.display(), "locking " + p.string() + ": lock acquisition failed because the operation would block");
    }
    first.reset();
    EXPECT_TRUE(lock_browser_profile(p));
}


TEST(RunnerSettings, AgentTempDir) {
    const char* old = std::getenv("SystemRoot");
    std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
    setenv("SystemRoot", "/srv/win", 1);
    EXPECT_EQ(agent_temp_dir(true), std::filesystem::path("/srv/win/ServiceProfiles/LocalService/AppData/Local/Temp"));
    unsetenv("SystemRoot");
    EXPECT_EQ(agent_temp_dir(true), std::filesystem::path("/tmp"));
    EXPECT_EQ(agent_temp_dir(false), std::filesystem::temp_directory_path());
    if (saved) setenv("SystemRoot", saved->c_str(), 1);
}

}  // namespace
}  // namespace mendrel::runner
