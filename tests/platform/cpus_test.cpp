// How many processors the process may use: its affinity, or fewer where its
// control group's cgroup v2 or v1 quota allows fewer, the control group
// found as the kernel shows it.

#include "platform/cpus.hpp"

#include <sched.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "support/env_guard.hpp"
#include "support/files.hpp"

namespace mendrel::platform {
namespace {

namespace fs = std::filesystem;

void write(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << text;
}

// A stand-in of the kernel's files: the cgroup2 file system mounted at
// `root/cgroup`, the process in the group `group`; beside it, as on a hybrid
// machine, the v1 `cpu` hierarchy at `root/cpu`, the process in its root.
struct StandIn {
    explicit StandIn(const std::string& group, const std::string& mount_root = "/") {
        mount = folder.path / "cgroup";
        v1_mount = folder.path / "cpu";
        fs::create_directories(mount);
        fs::create_directories(v1_mount);
        files.self_cgroup = folder.path / "self_cgroup";
        files.mountinfo = folder.path / "mountinfo";
        write(files.self_cgroup, "4:memory:/elsewhere\n1:cpu:/\n0::" + group + "\n");
        write(files.mountinfo,
              "25 30 0:23 / /proc rw,nosuid shared:13 - proc proc rw\n"
              "33 25 0:28 / " + v1_mount.string() + " rw,nosuid shared:9 - cgroup cgroup rw,cpu\n"
              "42 32 0:39 " + mount_root + " " + mount.string() + " rw,relatime shared:10 - cgroup2 cgroup2 rw\n");
    }
    void quota(const std::string& group, const std::string& text) { write(mount / group / "cpu.max", text); }
    void v1_quota(const std::string& group, const std::string& quota, const std::string& period = "100000\n") {
        write(v1_mount / group / "cpu.cfs_quota_us", quota);
        write(v1_mount / group / "cpu.cfs_period_us", period);
    }

    test::TempFolder folder{"mendrel-cgroup-"};
    fs::path mount;
    fs::path v1_mount;
    CgroupFiles files;
};

TEST(CgroupQuota, ProcessorsOfCpuMax) {
    struct Case {
        const char* text;
        std::optional<uint32_t> processors;
    };
    const Case cases[] = {
        {"200000 100000\n", 2},
        {"150000 100000\n", 2},  // a part of a processor counts as one
        {"1000 100000\n", 1},
        {"50000 50000", 1},
        {"max 100000\n", std::nullopt},
        {"", std::nullopt},
        {"200000\n", std::nullopt},
        {"two 100000\n", std::nullopt},
        {"-200000 100000\n", std::nullopt},
        {"200000 0\n", std::nullopt},
        {"0 100000\n", std::nullopt},
        {"200000 100000 1\n", std::nullopt},
        {"200000  100000\n", std::nullopt},
        {"99999999999999999999 100000\n", std::nullopt},
    };
    test::TempFolder folder;
    for (const Case& c : cases) {
        write(folder.path / "cpu.max", c.text);
        EXPECT_EQ(cpu_max_processors(folder.path), c.processors) << '"' << c.text << '"';
    }
    EXPECT_EQ(cpu_max_processors(folder.path / "none"), std::nullopt);
}

TEST(CgroupQuota, TheSmallestOfTheGroupAndTheGroupsAboveIt) {
    StandIn s("/machine/agent");
    EXPECT_EQ(cgroup_processors(s.files), std::nullopt);  // no cpu.max anywhere
    s.quota("machine/agent", "max 100000\n");
    s.quota("machine", "300000 100000\n");
    EXPECT_EQ(cgroup_processors(s.files), 3u);
    s.quota("machine/agent", "120000 100000\n");
    EXPECT_EQ(cgroup_processors(s.files), 2u);
    s.quota("machine/agent", "not a quota\n");  // a limit it cannot read is no limit
    EXPECT_EQ(cgroup_processors(s.files), 3u);
}

TEST(CgroupQuota, TheGroupIsFoundUnderTheMount) {
    {
        // A container's view: its own group is the root of what is mounted.
        StandIn s("/", "/");
        s.quota("", "200000 100000\n");
        EXPECT_EQ(cgroup_processors(s.files), 2u);
    }
    {
        // A mount of part of the hierarchy shows the groups below its root.
        StandIn s("/pod/agent", "/pod");
        s.quota("agent", "400000 100000\n");
        EXPECT_EQ(cgroup_processors(s.files), 4u);
    }
    {
        // A group outside what is mounted cannot be read.
        StandIn s("/other/agent", "/pod");
        s.quota("agent", "400000 100000\n");
        s.quota("", "400000 100000\n");
        EXPECT_EQ(cgroup_processors(s.files), std::nullopt);
    }
    {
        // No cgroup v2 line for the process, or no cgroup2 mount.
        StandIn s("/agent");
        s.quota("agent", "400000 100000\n");
        write(s.files.self_cgroup, "1:cpu:/agent\n");
        EXPECT_EQ(cgroup_processors(s.files), std::nullopt);
        write(s.files.self_cgroup, "0::/agent\n");
        write(s.files.mountinfo, "33 25 0:28 / /sys/fs/cgroup/cpu rw - cgroup cgroup rw,cpu\n");
        EXPECT_EQ(cgroup_processors(s.files), std::nullopt);
        EXPECT_EQ(cgroup_processors(CgroupFiles{s.folder.path / "gone", s.folder.path / "gone"}), std::nullopt);
    }
}

TEST(CgroupQuota, AMountPointWithABlankIsReadFromItsEscapedForm) {
    test::TempFolder folder{"mendrel-cgroup-"};
    const fs::path mount = folder.path / "cg roup";
    write(mount / "agent" / "cpu.max", "200000 100000\n");
    CgroupFiles files{folder.path / "self_cgroup", folder.path / "mountinfo"};
    write(files.self_cgroup, "0::/agent\n");
    std::string escaped = mount.string();
    escaped.replace(escaped.find(' '), 1, "\\040");
    write(files.mountinfo, "42 32 0:39 / " + escaped + " rw shared:10 - cgroup2 cgroup2 rw\n");
    EXPECT_EQ(cgroup_processors(files), 2u);
}

TEST(CgroupQuota, ProcessorsOfAV1CfsQuota) {
    struct Case {
        const char* quota;
        const char* period;
        std::optional<uint32_t> processors;
    };
    const Case cases[] = {
        {"200000\n", "100000\n", 2},
        {"150000\n", "100000\n", 2},  // a part of a processor counts as one
        {"1000\n", "100000\n", 1},
        {"-1\n", "100000\n", std::nullopt},  // no quota
        {"0\n", "100000\n", std::nullopt},
        {"200000\n", "0\n", std::nullopt},
        {"two\n", "100000\n", std::nullopt},
        {"", "100000\n", std::nullopt},
        {"200000 1\n", "100000\n", std::nullopt},
    };
    test::TempFolder folder;
    for (const Case& c : cases) {
        write(folder.path / "cpu.cfs_quota_us", c.quota);
        write(folder.path / "cpu.cfs_period_us", c.period);
        EXPECT_EQ(cfs_quota_processors(folder.path), c.processors) << '"' << c.quota << "\" / \"" << c.period << '"';
    }
    fs::remove(folder.path / "cpu.cfs_period_us");
    write(folder.path / "cpu.cfs_quota_us", "200000\n");
    EXPECT_EQ(cfs_quota_processors(folder.path), std::nullopt);  // the period is needed
}

TEST(CgroupQuota, AV1HostLimitsThroughItsCpuHierarchy) {
    {
        // A container on a v1 host: its own cpu group is the root of the mount.
        StandIn s("/");
        write(s.files.self_cgroup, "9:name=systemd:/\n4:memory:/process_api/abc\n2:cpuacct:/\n1:cpu:/\n0::/\n");
        EXPECT_EQ(cgroup_processors(s.files), std::nullopt);
        s.v1_quota("", "-1\n");
        EXPECT_EQ(cgroup_processors(s.files), std::nullopt);
        s.v1_quota("", "200000\n");
        EXPECT_EQ(cgroup_processors(s.files), 2u);
    }
    {
        // The controllers mounted together ("cpu,cpuacct"), the group below a
        // parent with a larger quota: the smaller wins, and so does the v2 one
        // when it is smaller still.
        StandIn s("/machine");
        write(s.files.self_cgroup, "3:cpu,cpuacct:/pod/agent\n0::/machine\n");
        write(s.files.mountinfo, "33 25 0:28 /pod " + s.v1_mount.string() +
                                     " rw shared:9 - cgroup cgroup rw,cpu,cpuacct\n"
                                     "42 32 0:39 / " + s.mount.string() + " rw shared:10 - cgroup2 cgroup2 rw\n");
        s.v1_quota("", "800000\n");
        s.v1_quota("agent", "300000\n");
        EXPECT_EQ(cgroup_processors(s.files), 3u);
        s.quota("machine", "200000 100000\n");
        EXPECT_EQ(cgroup_processors(s.files), 2u);
    }
    {
        // A controller named like cpu is not it; a group outside the mount
        // cannot be read.
        StandIn s("/");
        write(s.files.self_cgroup, "2:cpuacct:/\n0::/\n");
        s.v1_quota("", "200000\n");
        EXPECT_EQ(cgroup_processors(s.files), std::nullopt);
        write(s.files.self_cgroup, "1:cpu:/other\n0::/\n");
        write(s.files.mountinfo, "33 25 0:28 /pod " + s.v1_mount.string() + " rw - cgroup cgroup rw,cpu\n");
        EXPECT_EQ(cgroup_processors(s.files), std::nullopt);
    }
}

// The process pinned to two processors for the life of the value.
class PinnedToTwo {
public:
    PinnedToTwo() {
        ::sched_getaffinity(0, sizeof saved_, &saved_);
        cpu_set_t two;
        CPU_ZERO(&two);
        int taken = 0;
        for (int cpu = 0; cpu < CPU_SETSIZE && taken < 2; ++cpu)
            if (CPU_ISSET(cpu, &saved_)) {
                CPU_SET(cpu, &two);
                ++taken;
            }
        pinned_ = taken == 2 && ::sched_setaffinity(0, sizeof two, &two) == 0;
    }
    ~PinnedToTwo() { ::sched_setaffinity(0, sizeof saved_, &saved_); }
    bool pinned() const { return pinned_; }

private:
    cpu_set_t saved_{};
    bool pinned_ = false;
};

TEST(UsableProcessors, TheSmallerOfTheAffinityAndTheQuota) {
    test::EnvGuard env{{"MENDREL_SIM_CORES", std::nullopt}};
    PinnedToTwo pin;
    ASSERT_TRUE(pin.pinned()) << "a quota below the affinity needs two processors to show";
    StandIn s("/agent");
    EXPECT_EQ(usable_processors(s.files), 2u);  // no quota
    struct Case {
        const char* quota;
        uint32_t processors;
    };
    const Case cases[] = {
        {"100000 100000\n", 1},  // below the affinity
        {"50000 100000\n", 1},
        {"800000 100000\n", 2},  // above it
        {"max 100000\n", 2},
        {"eight\n", 2},          // malformed: no limit
    };
    for (const Case& c : cases) {
        s.quota("agent", c.quota);
        EXPECT_EQ(usable_processors(s.files), c.processors) << c.quota;
    }
    s.quota("agent", "max 100000\n");
    s.v1_quota("", "100000\n");  // a v1 host's quota counts as well
    EXPECT_EQ(usable_processors(s.files), 1u);
    s.v1_quota("", "-1\n");
    // The stand-in for the machine's answer wins over both.
    s.quota("agent", "100000 100000\n");
    env.set("MENDREL_SIM_CORES", "5");
    EXPECT_EQ(usable_processors(s.files), 5u);
    env.set("MENDREL_SIM_CORES", "0");  // no positive number: the machine's answer
    EXPECT_EQ(usable_processors(s.files), 1u);
    env.set("MENDREL_SIM_CORES", "3x");
    EXPECT_EQ(usable_processors(s.files), 1u);
}

}  // namespace
}  // namespace mendrel::platform
