// `mendrel-agent test run` before anything is launched: every problem of
// the preparation as its exact line on standard error with status 3, and
// the engine set-up failures with status 2.

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "agent/local/local_files.hpp"
#include "support/run_exe.hpp"

using mendrel::test::TempFolder;
using mendrel::test::browser_table;
using mendrel::test::environment_doc;
using mendrel::test::module_doc;
using mendrel::test::test_doc;
using mendrel::test::slurp;
namespace fs = std::filesystem;

namespace {

using Env = std::map<std::string, std::optional<std::string>>;

Env quiet_env() {
    return {{"MENDREL_LOG", std::nullopt},       {"NO_COLOR", "1"},
            {"MENDREL_CHROMIUM", std::nullopt},  {"MENDREL_NO_SANDBOX", std::nullopt},
            {"HTTPS_PROXY", std::nullopt},       {"https_proxy", std::nullopt},
            {"HTTP_PROXY", std::nullopt},        {"http_proxy", std::nullopt},
            {"MENDREL_SECRET_API", std::nullopt}};
}

mendrel::test::ExeResult test_run(std::vector<std::string> args, Env extra = {},
                                     std::optional<std::string> cwd = std::nullopt) {
    Env env = quiet_env();
    for (auto& [k, v] : extra) env[k] = v;
    args.insert(args.begin(), {"test", "run"});
    return mendrel::test::run_exe(args, env, cwd);
}

}  // namespace

TEST(TestRunPreparation, EveryProblemIsOneLineWithStatus3) {
    TempFolder dir;
    const std::string params = "[spec.params.name]\ntype = \"string\"\nrequired = true\n";
    const std::string secrets = "[spec.secrets]\napi = { secretRef = \"api\" }\n";
    auto good = dir.write("good.toml", test_doc("good", "app.step('a', () => {});\n", browser_table()));
    auto with_param = dir.write("param.toml", test_doc("p", "print(params.name);\n", browser_table(), params));
    auto with_secret = dir.write("secret.toml", test_doc("s", "print('x');\n", browser_table(), secrets));
    auto latin1 = dir.write("latin1.toml", "name = \"\xe9\"\n");
    auto monitor = dir.write("monitor.toml",
                             "apiVersion = \"v1\"\nkind = \"Monitor\"\n[metadata]\nname = \"m\"\nowner = \"qa\"\n"
                             "[spec]\ntest = \"t\"\ninterval = \"5m\"\nselector = {}\n");
    auto checked = dir.write("checked.toml", test_doc("c", "fetch('x');\neval('y');\n", browser_table()));
    auto both = dir.write("both.toml", test_doc("b", "x", browser_table() + "desktop = { app = \"notepad\" }\n"));
    auto env_test = dir.write("env-is-test.toml", test_doc("e", "x", browser_table()));
    auto prod = dir.write("prod.toml", environment_doc("prod", ""));
    auto bad_secrets = dir.write("bad-secrets.toml", "api = 5\n");
    auto with_count = dir.write("count.toml", test_doc("n", "print(params.count);\n", browser_table(),
                                                       "[spec.params.count]\ntype = \"integer\"\n"));
    auto staging = dir.write("staging-only.toml",
                             test_doc("st", "print('x');\n", browser_table() + "environments = [\"staging-*\"]\n"));
    const std::string f = dir.path.string() + "/";

    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    const std::vector<Case> cases = {
        {{f + "none.toml"}, f + "none.toml: No such file or directory (os error 2)\n"},
        {{latin1.string()}, latin1.string() + ": stream did not contain valid UTF-8\n"},
        {{monitor.string()}, monitor.string() + ": a Monitor must live under monitors/\n"},
        {{checked.string()}, checked.string() + ": spec.script line 1: fetch is not available in test scripts\n" +
                                 checked.string() + ": spec.script line 2: eval is not available in test scripts\n"},
        {{both.string()}, both.string() + ": a test has either browser or desktop (spec)\n"},
        {{good.string(), "--env", env_test.string()},
         good.string() + ": " + env_test.string() + ": is a Test, not an Environment\n"},
        {{staging.string(), "--env", prod.string(), "--param", "x=1"},
         staging.string() + ": " + prod.string() +
             ": the test does not run with environment prod (its environments: staging-*)\n" + staging.string() +
             ": --param x: the test has no parameter x\n"},
        // A script's numbers hold integers exactly up to 2^53 - 1 only.
        {{with_count.string(), "--param", "count=9223372036854775807"},
         with_count.string() +
             ": --param count: \"9223372036854775807\" is beyond \u00b19007199254740991, the integers a script "
             "holds exactly\n"},
        {{with_param.string()},
         with_param.string() + ": parameter name is required and has no value: give it with --param or --env\n"},
        {{with_secret.string()},
         with_secret.string() + ": secret api: not in --secrets and MENDREL_SECRET_API is not set\n"},
        {{with_secret.string(), "--secrets", f + "nope.toml"},
         with_secret.string() + ": " + f + "nope.toml: No such file or directory (os error 2)\n"},
    };
    for (const auto& c : cases) {
        auto r = test_run(c.args);
        EXPECT_EQ(r.status, 3) << c.args[0];
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "");
    }

    auto broken = test_run({with_secret.string(), "--secrets", bad_secrets.string()});
    EXPECT_EQ(broken.status, 3);
    EXPECT_TRUE(broken.err.starts_with(with_secret.string() + ": " + bad_secrets.string() + ": ")) << broken.err;
    std::string reason = broken.err.substr(std::min(broken.err.size(), with_secret.string().size() + bad_secrets.string().size() + 4));
    EXPECT_EQ(reason.find("5"), std::string::npos) << "a secrets file's values stay out of messages: " << reason;
}

TEST(TestRunPreparation, ModuleFoldersInAncestorsAndTheWorkingDirectory) {
    TempFolder dir;
    dir.write("proj/test-modules/auth/bad.toml", module_doc("Bad_Name", "export const a = 1;\n"));
    dir.write("proj/test-modules/z.toml", "= nonsense");
    auto test = dir.write("proj/suite/tests/t.toml", test_doc("t", "import { a } from \"auth\";\n", browser_table()));
    auto r = test_run({test.string()});
    EXPECT_EQ(r.status, 3);
    std::string prefix = test.string() + ": ";
    EXPECT_TRUE(r.err.starts_with(prefix + "test-modules/auth/bad.toml: ")) << r.err;
    EXPECT_NE(r.err.find("\n" + prefix + "test-modules/z.toml: line 1: "), std::string::npos) << r.err;

    // No folder near the Test: the working directory's is used.
    auto far = dir.write("far/t.toml", test_doc("t", "import { a } from \"gone\";\n", browser_table()));
    auto none = test_run({far.string()});
    EXPECT_EQ(none.err, far.string() + ": spec.script line 1: test module \"gone\" does not exist\n");
    dir.write("cwd/test-modules/m.toml", "= nonsense");
    auto from_cwd = test_run({far.string()}, {}, (dir.path / "cwd").string());
    EXPECT_EQ(from_cwd.status, 3);
    EXPECT_TRUE(from_cwd.err.starts_with(far.string() + ": test-modules/m.toml: line 1: ")) << from_cwd.err;
}

TEST(TestRunPreparation, AFolderLinkLoopEnds) {
    TempFolder dir;
    dir.write("test-modules/x/bad.toml", "= nonsense");
    fs::create_directory_symlink(dir.path / "test-modules", dir.path / "test-modules/x/up");
    auto test = dir.write("t.toml", test_doc("t", "import { a } from \"auth\";\n", browser_table()));
    auto r = test_run({test.string()});
    EXPECT_EQ(r.status, 3);
    // The bad module is reported once: the link back up is not followed.
    std::string line = test.string() + ": test-modules/x/bad.toml: line 1: ";
    EXPECT_TRUE(r.err.starts_with(line)) << r.err;
    EXPECT_EQ(r.err.find(line, 1), std::string::npos) << r.err;
}

// A hard file-size limit too small for the browser (a shell's `ulimit -f
// 1024` sets both limits) is the environment's failure, said before the
// browser starts: status 2 and the limit named, never a test's failure.
TEST(TestRunPreparation, AFileSizeLimitTooSmallForTheBrowserIsAnEngineFailure) {
    TempFolder dir;
    auto test = dir.write("t.toml", test_doc("t", "print('x');\n", browser_table()));
    const fs::path fake = dir.path / "chromium";
    std::ofstream(fake) << "#!/bin/sh\nexit 9\n";
    fs::permissions(fake, fs::perms::owner_all);
    Env env = quiet_env();
    auto r = mendrel::test::run_program("/usr/bin/prlimit",
                                        {"--fsize=1048576:1048576", "--", mendrel::test::test_binary(), "test", "run",
                                         test.string(), "--chromium", fake.string(), "--out",
                                         (dir.path / "out").string()},
                                        env);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_EQ(r.err,
              "error: the file-size limit (1024 KiB, as `ulimit -f` sets it) is below the 64 MiB the browser writes "
              "its profile and cache with; raise it where the agent starts\n");
    EXPECT_FALSE(fs::exists(dir.path / "out" / "result.json"));
}

TEST(TestRunPreparation, EngineSetUpFailuresHaveStatus2) {
    TempFolder dir;
    auto test = dir.write("t.toml", test_doc("t", "print('x');\n", browser_table()));
    auto missing = test_run({test.string(), "--chromium", (dir.path / "no-chromium").string(), "--out",
                             (dir.path / "out").string()});
    EXPECT_EQ(missing.status, 2);
    EXPECT_EQ(missing.err, "error: chromium " + (dir.path / "no-chromium").string() + " not found\n");
    EXPECT_EQ(missing.out, "");
    // The run never started: the folder was not touched.
    EXPECT_FALSE(fs::exists(dir.path / "out"));

    auto proxy = test_run({test.string()}, {{"HTTPS_PROXY", "socks5://127.0.0.1:1"}});
    EXPECT_EQ(proxy.status, 2);
    EXPECT_TRUE(proxy.err.starts_with("error: proxy ")) << proxy.err;

    auto desktop = dir.write("d.toml", test_doc("d", "print('x');\n", "desktop = { app = \"notepad\" }\n"));
    // A desktop test reads no proxy; its worker leaves at the greeting.
    auto leaving = dir.write("desktop.json", R"({"faults": {"exit_at": 1}})");
    auto d = test_run({desktop.string()}, {{"HTTPS_PROXY", "socks5://127.0.0.1:1"},
                                           {"MENDREL_SIM_DESKTOP", leaving.string()},
                                           {"MENDREL_SIM_SESSION", "64"}});
    EXPECT_EQ(d.status, 2);
    EXPECT_TRUE(d.err.starts_with("error: desktop: desktop worker: ")) << d.err;
    EXPECT_EQ(d.out, "");
}

// What an earlier run left in an output folder: its result.json, the
// evidence files it lists, its downloads, a file no result lists.
void leave_earlier_run(const TempFolder& dir, const std::string& out) {
    dir.write(out + "/result.json", R"({"result": "passed", "evidence": [{"part": "01-a.png"}, )"
                                    R"({"part": "frames/0999.jpg"}, {"part": "../outside.txt"}], )"
                                    R"("downloads": [{"name": "report.pdf", "size": 3, "step": 0}]})");
    dir.write(out + "/01-a.png", "png");
    dir.write(out + "/frames/0999.jpg", "jpg");
    dir.write(out + "/downloads/report.pdf", "pdf");
    dir.write(out + "/notes.txt", "mine");
    dir.write(out + "/downloads/2024/important.txt", "mine too");
    dir.write("outside.txt", "not the run's");
}

// --out is left as it is until the run starts: a Test that cannot be
// prepared, a --step the script does not have and an engine that cannot be
// set up leave an earlier run's files as they were, and the Test's own
// problems come before a folder that cannot be written.
TEST(TestRunPreparation, TheOutFolderIsLeftAsItIsUntilTheRunStarts) {
    TempFolder dir;
    auto good = dir.write("t.toml", test_doc("t", "app.step('a');\n", browser_table()));
    auto checked = dir.write("checked.toml", test_doc("c", "fetch('x');\n", browser_table()));
    auto desktop = dir.write("d.toml", test_doc("d", "app.step('a');\n", "desktop = { app = \"notepad\" }\n"));
    const std::string none = (dir.path / "none.toml").string();
    const std::string no_chromium = (dir.path / "no-chromium").string();
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string err;
    };
    const Case cases[] = {
        {{none}, 3, none + ": No such file or directory (os error 2)\n"},
        {{checked.string()}, 3, checked.string() + ": spec.script line 1: fetch is not available in test scripts\n"},
        {{desktop.string(), "--step", "pay"}, 2,
         "error: --step \"pay\": the script has no step of that name (its steps: \"a\")\n"},
        {{good.string(), "--chromium", no_chromium}, 2, "error: chromium " + no_chromium + " not found\n"},
    };
    for (const auto& c : cases) {
        leave_earlier_run(dir, "out");
        const fs::path out = dir.path / "out";
        auto args = c.args;
        args.insert(args.end(), {"--out", out.string()});
        auto r = test_run(args, {{"MENDREL_SIM_DESKTOP", std::nullopt}});
        EXPECT_EQ(r.status, c.status) << c.args[0];
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "");
        for (const char* kept : {"result.json", "01-a.png", "frames/0999.jpg", "downloads/report.pdf", "notes.txt"})
            EXPECT_TRUE(fs::exists(out / kept)) << c.args[0] << ": " << kept;
        EXPECT_FALSE(fs::exists(out / "result.json.tmp")) << c.args[0];
    }

    // A folder that cannot be written, with a Test that cannot be
    // prepared: the Test's problems, and status 3.
    auto blocker = dir.write("blocker", "a file");
    const std::string blocked = (blocker / "out").string();
    for (const auto& c : {cases[0], cases[1]}) {
        auto args = c.args;
        args.insert(args.end(), {"--out", blocked});
        auto r = test_run(args);
        EXPECT_EQ(r.status, c.status) << c.args[0];
        EXPECT_EQ(r.err, c.err);
    }
}

// Once the engine is up, the run starts with its output folder: one that
// cannot be written is told after the run and its summary, with status 2;
// an earlier run's result.json goes, with the evidence files and the
// downloads it lists, and nothing else.
TEST(TestRunPreparation, TheRunStartsWithItsOutFolderReady) {
    TempFolder dir;
    const fs::path example = fs::path(MENDREL_SOURCE_DIR) / "examples" / "desktop";
    fs::copy_file(example / "desktop.json", dir.path / "desktop.json");
    const Env desktop_env{{"MENDREL_SIM_DESKTOP", (dir.path / "desktop.json").string()},
                          {"MENDREL_SIM_SESSION", std::to_string(0x56000000u | (uint32_t(::getpid()) & 0xFFFFFF))},
                          {"MENDREL_SYSTEM_ROOT", (dir.path / "system").string()}};
    const std::string test = (example / "test.toml").string();

    auto blocker = dir.write("blocker", "a file");
    auto blocked = test_run({test, "--out", (blocker / "out").string()}, desktop_env);
    EXPECT_EQ(blocked.status, 2);
    EXPECT_EQ(blocked.err, "writing " + (blocker / "out").string() + ": Not a directory (os error 20)\n");
    EXPECT_EQ(blocked.out.rfind("order-form: error in ", 0), 0u) << "the run, then its summary: " << blocked.out;
    EXPECT_NE(blocked.out.find("the run passed, but its result could not be written: "), std::string::npos)
        << blocked.out;
    EXPECT_EQ(blocked.out.find("evidence: "), std::string::npos) << blocked.out;
    EXPECT_EQ(slurp(blocker), "a file");

    leave_earlier_run(dir, "out");
    const fs::path out = dir.path / "out";
    auto r = test_run({test, "--out", out.string()}, desktop_env);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(slurp(out / "result.json").find("\"test\": \"order-form\""), std::string::npos);
    EXPECT_FALSE(fs::exists(out / "01-a.png")) << "an earlier run's evidence would pass for this run's";
    EXPECT_FALSE(fs::exists(out / "frames/0999.jpg"));
    EXPECT_FALSE(fs::exists(out / "downloads/report.pdf"));
    EXPECT_TRUE(fs::exists(out / "notes.txt")) << "files no result lists stay";
    EXPECT_EQ(slurp(out / "downloads/2024/important.txt"), "mine too") << "a folder of the user's own stays";
    EXPECT_FALSE(fs::exists(out / ".mendrel-earlier")) << "the earlier run is dropped once the new result is in";
    EXPECT_TRUE(fs::exists(dir.path / "outside.txt")) << "nothing outside the folder is removed";
    EXPECT_FALSE(fs::exists(out / "result.json.tmp"));
}

// --step with a name no step of the script has, where the script names
// every step as written: the run does not start.
TEST(TestRunPreparation, AStepNameTheScriptDoesNotHaveIsRefused) {
    TempFolder dir;
    auto test = dir.write("d.toml", test_doc("d", "app.step('a');\napp.step(\"b\");\napp.step('a');\n",
                                             "desktop = { app = \"notepad\" }\n"));
    auto none = dir.write("n.toml", test_doc("n", "print('x');\n", "desktop = { app = \"notepad\" }\n"));
    struct Case {
        fs::path test;
        std::string err;
    };
    const Case cases[] = {
        {test, "error: --step \"pay\": the script has no step of that name (its steps: \"a\", \"b\")\n"},
        {none, "error: --step \"pay\": the script has no steps\n"},
    };
    for (const auto& c : cases) {
        auto r = test_run({c.test.string(), "--step", "pay"}, {{"MENDREL_SIM_DESKTOP", std::nullopt}});
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "");
    }
}

// The browser starts while the test is prepared: a preparation that fails
// ends it, process and folders, before the command exits. The stand-in
// browser notes its process id and waits without answering.
TEST(TestRunPreparation, AFailedPreparationEndsTheBrowserItStarted) {
    TempFolder dir;
    const fs::path tmp = dir.path / "tmp";
    fs::create_directories(tmp);
    const fs::path pid_file = dir.path / "browser.pid";
    auto fake = dir.write("fake-chromium", "#!/bin/sh\necho $$ > '" + pid_file.string() + "'\nexec sleep 30\n");
    fs::permissions(fake, fs::perms::owner_all);
    auto checked = dir.write("checked.toml", test_doc("c", "fetch('x');\n", browser_table()));

    auto r = test_run({checked.string(), "--chromium", fake.string()}, {{"TMPDIR", tmp.string()}});
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.err, checked.string() + ": spec.script line 1: fetch is not available in test scripts\n");
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(tmp)) left.push_back(e.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{}) << "the launch's profile and files folders are removed";
    // It may have been ended before it ran far enough to note its id.
    if (fs::exists(pid_file)) {
        pid_t pid = 0;
        std::ifstream(pid_file) >> pid;
        ASSERT_GT(pid, 0);
        EXPECT_NE(::kill(pid, 0), 0) << "the browser process " << pid << " outlived the command";
    }
}

// The error lines carry no control of the texts they quote: a path with an
// escape sequence, a bell, a C1 control or DEL shows them escaped.
TEST(TestRunPreparation, ErrorLinesShowControlsEscaped) {
    TempFolder dir;
    const std::string hostile = "x\x1b]0;owned\x07\xC2\x9B" "2J\x7f";
    const std::string shown = "x\\u{1b}]0;owned\\u{7}\\u{9b}2J\\u{7f}";
    const std::string f = dir.path.string() + "/";
    auto missing = test_run({f + hostile + ".toml"});
    EXPECT_EQ(missing.status, 3);
    EXPECT_EQ(missing.err, f + shown + ".toml: No such file or directory (os error 2)\n");

    auto test = dir.write("t.toml", test_doc("t", "print('x');\n", browser_table()));
    auto chromium = test_run({test.string(), "--chromium", f + hostile});
    EXPECT_EQ(chromium.status, 2);
    EXPECT_EQ(chromium.err, "error: chromium " + f + shown + " not found\n");
}
