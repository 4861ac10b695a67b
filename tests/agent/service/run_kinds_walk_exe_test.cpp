// Every kind of run the built agent makes, with a secret in every place a
// user can put one: a monitor and a suite case under `run` against the
// listener stand-in (one case watched by a live view), and a local
// `test run`. The secret stands in the start address, the step names, a
// parameter, a request's header, the page's cookie and title, an upload's
// and a download's file name and a thrown message; every body and head the
// listener was sent, every log line and every file the agent wrote is
// searched for it and for every 6-byte piece of it. With long texts in the
// same places, no field of a live frame and no log line is over its bound.

#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <mutex>
#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "agent/local/local_files.hpp"
#include "agent/service/agent_child.hpp"
#include "agent/service/service_support.hpp"
#include "core/json.hpp"
#include "core/uuid.hpp"
#include "support/chromium.hpp"
#include "support/files.hpp"
#include "support/http_server.hpp"
#include "support/json_bounds.hpp"
#include "support/run_exe.hpp"

namespace mendrel::agent {
namespace {

namespace fs = std::filesystem;
using json::Json;
using namespace std::chrono_literals;
using mendrel::test::slurp;

const std::string kSecret = "Zq8vK2mW7xR4pL9t";
const std::string kMask = "<secret:k>";

enum class Kind { monitor, suite_case, live_view, local_run };

struct RunKindRow {
    const char* name;
    Kind kind;
};

// The row by its name, in the test's listing.
void PrintTo(const RunKindRow& row, std::ostream* out) { *out << row.name; }

// Long texts where a user puts the secret: `address_tail` lengthens the
// start address (after a '#', never sent), `tail` a step name, a printed
// line and the page's title.
struct Inputs {
    std::string address_tail;
    std::string tail;
};

// What one run let out, by where it went.
struct Walked {
    std::vector<std::pair<std::string, std::string>> written;  // where, bytes
    std::vector<std::string> log_lines;
    std::vector<Json> live_frames;
    std::vector<Json> results;
};

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        out.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return out;
}

// The name and the bytes of every file under `root`, but those `skip`
// names (relative to the root).
void add_files(std::vector<std::pair<std::string, std::string>>& written, const std::string& what, const fs::path& root,
               const std::set<std::string>& skip = {}) {
    if (!fs::exists(root)) return;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const std::string relative = fs::relative(entry.path(), root).generic_string();
        written.push_back({what + ": the name " + relative, relative});
        if (entry.is_regular_file() && !skip.contains(relative))
            written.push_back({what + ": " + relative, slurp(entry.path())});
    }
}

// The script, as a user writes it: the secret in its step names, a
// header, an upload's name and a thrown message; the page's answers (its
// title, cookies, a download's name) in step names and prints.
std::string walk_script(const Inputs& in) {
    const std::string& s = kSecret;
    return "app.request('GET', '/release');\n"
           "app.step('pay with " + s + "');\n"
           "print('the key is " + s + " and ' + params.note);\n"
           "const r = app.request('GET', '/hdr', { headers: { 'x-key': '" + s + "' } });\n"
           "app.step('answer ' + r.text + ' ' + JSON.stringify(r.headers));\n"
           "for (const c of app.cookies()) print('cookie ' + c.name + '=' + c.value);\n"
           "app.click('#dl');\n"
           "const dl = app.waitFor({ download: 'dl-' });\n"
           "app.step('dl ' + dl.name + ' ' + dl.text + ' ' + dl.url);\n"
           "app.upload('#up', { name: 'up-" + s + ".txt', text: 'file " + s + "' });\n"
           "app.screenshot('shot " + s + "');\n"
           "print('long " + s + in.tail + "');\n"
           "app.step('text ' + app.readText('#t') + '" + in.tail + "');\n"
           "app.navigate('/walk?k=" + s + "&n=2');\n"
           "app.step('at ' + app.readText('#t'));\n"
           "throw new Error('thrown " + s + "');\n";
}

// The start address past the site: the secret in its query.
std::string start_path(const Inputs& in) {
    return "/walk?k=" + kSecret + (in.address_tail.empty() ? "" : "#" + in.address_tail);
}

class RunKindsWalk : public ::testing::TestWithParam<RunKindRow> {
protected:
    RunKindsWalk() {
        site.route("/walk", [this](const test::HttpRequest&) {
            return test::html(
                "<html><head><title>walk</title></head><body><p id=\"t\">walk</p>"
                "<input type=\"file\" id=\"up\"><a id=\"dl\" href=\"/dl\">dl</a><script>"
                "const k = new URLSearchParams(location.search).get('k') || '';"
                "document.title = 'key ' + k + '" + inputs.tail + "';"
                "document.cookie = 'c=' + k + '; path=/';"
                "document.getElementById('dl').download = 'dl-' + k + '.txt';"
                "document.getElementById('t').textContent = 'walk ' + k;"
                "console.log('the page sees ' + k);"
                // What a hostile page makes of it beside: errors logged,
                // thrown and rejected, a redirect and a refused socket
                // whose addresses hold it, a post and a dialog.
                "console.error({ k: k }); console.error(new Error('logged ' + k));"
                "setTimeout(() => { throw new Error('uncaught ' + k); }, 0);"
                "Promise.reject(new Error('rejected ' + k));"
                "fetch('/moved').catch(() => {});"
                "fetch('/post', { method: 'POST', body: 'k=' + k }).catch(() => {});"
                "try { new WebSocket('ws://blocked.example/ws?k=' + k); } catch (e) {}"
                "document.getElementById('dl').addEventListener('click', () => alert('alert ' + k));"
                "</script></body></html>");
        });
        site.route("/hdr", [](const test::HttpRequest&) {
            return test::plain(200, "echo " + kSecret,
                               {{"X-Echo", kSecret}, {"Set-Cookie", "e=" + kSecret + "; Path=/"}});
        });
        site.route("/moved", test::plain(302, "", {{"Location", "/walk?moved=" + kSecret}}));
        site.route("/post", test::plain(200, "posted"));
        // A kept download is the page's file as it came: its bytes are the
        // page's, not the run's, so they hold no secret here.
        site.route("/dl", test::plain(200, "downloaded", {{"Content-Type", "application/octet-stream"}}));
        // A watched run waits here until its view has shown where its page
        // is: it is watched while it runs, at the start address.
        site.route("/release", [this](const test::HttpRequest&) {
            if (GetParam().kind == Kind::live_view) watched_seen.wait_for(90s);
            return test::plain(200, "ok");
        });
    }

    Json test_json() const {
        return {{"name", "walk" + inputs.tail},
                {"timeout", "60s"},
                {"browser", {{"startUrl", site.url(start_path(inputs))}, {"allowHosts", {"127.0.0.1"}}}},
                {"secrets", {{"k", "k"}}},
                {"evidence", "always"},
                {"params", {{"note", "note " + kSecret}}},
                {"script", walk_script(inputs)},
                {"script_hash", "h"}};
    }

    Walked run_kind() { return GetParam().kind == Kind::local_run ? run_local() : run_in_service(); }

    Walked run_in_service();
    Walked run_local();

    // A run still held at /release goes on, so the site can stop.
    ~RunKindsWalk() override { std::call_once(told, [this] { watched.set_value(); }); }

    Inputs inputs;
    std::promise<void> watched;
    std::once_flag told;
    std::shared_future<void> watched_seen = watched.get_future().share();
    test::HttpServer site;  // last: stopped first, while what it answers with is there
};

Walked RunKindsWalk::run_in_service() {
    const Kind kind = GetParam().kind;
    const test::TempFolder folder{{.prefix = "mendrel-walk-", .mode = fs::perms(0755)}};
    const fs::path state = folder.path / "state";
    const fs::path log = folder.path / "agent.log";
    const fs::path tmp = folder.path / "tmp";
    fs::create_directories(tmp);
    test::FakeListener listener;
    const std::string case_id = "67e55044-10b1-426f-9247-bb680e5fe0c8";
    const Uuid view = Uuid::v7();

    for (int i = 0; i < 1000; ++i)
        listener.script("checkin", test::answer(200, R"({"desired_artifact":"art-1","next_checkin_s":1})",
                                                {{"Content-Type", "application/json"}}));
    Json config = {{"abi", 1}, {"revision", 7}, {"monitors", Json::array()}};
    if (kind == Kind::monitor) {
        config["monitors"].push_back({{"name", "walk"}, {"interval", "2s"}, {"timeout", "60s"}, {"test", test_json()}});
        config["secrets"] = {{"k", kSecret}};
    }
    listener.script("config", test::answer(200, config.dump(), {{"Content-Type", "application/json"}}));

    // The case goes to the first poll that offers a browser; the start
    // report is answered at once and every later poll is held.
    std::mutex mutex;
    bool dispatched = false;
    if (kind != Kind::monitor) {
        const Json the_case = {{"case", case_id},
                               {"attempt", 1},
                               {"run", "0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b"},
                               {"revision", 3},
                               {"test", test_json()},
                               {"secrets", {{"k", kSecret}}},
                               {"bounds",
                                {{"timeout_ms", 60000},
                                 {"max_actions", 100},
                                 {"max_wait_ms", 60000},
                                 {"max_output", 10000},
                                 {"max_evidence", 50000000}}}};
        listener.route("cases/poll", [&, the_case](const test::HttpRequest& r) {
            auto body = Json::parse(r.body, nullptr, false);
            std::lock_guard lock(mutex);
            if (dispatched || body.is_discarded() || body["capacity"]["browser"].get<int>() == 0) {
                for (const auto& h : body["held"])
                    if (h["case"] == case_id && h["started"] == true)
                        return test::plain(200, R"({"cases":[],"cancel":[]})", {{"Content-Type", "application/json"}});
                return test::hang_reply();
            }
            dispatched = true;
            return test::plain(200, R"({"cases":[)" + the_case.dump() + R"(],"cancel":[]})",
                               {{"Content-Type", "application/json"}});
        });
    }
    if (kind == Kind::live_view) {
        listener.script("explore/poll", test::answer(200,
                                                     R"({"requests":[],"watch":[{"view":")" + view.text() +
                                                         R"(","frames":true,"case":")" + case_id + R"("}]})",
                                                     {{"Content-Type", "application/json"}}));
        listener.route("live/" + view.text(), [this](const test::HttpRequest& r) {
            if (r.body.find("\"location\":") != std::string::npos) std::call_once(told, [this] { watched.set_value(); });
            return test::plain(200, R"({"watching":true})", {{"Content-Type", "application/json"}});
        });
    }
    // The results stay unanswered: what the agent spooled stays on disk to
    // be read while they wait.
    listener.route("results", test::hang_reply());

    std::vector<std::string> args = {"run",           "--server-url", listener.url(), "--state-dir",   state.string(),
                                     "--enrollment-token", "enroll-secret", "--chromium", test::chromium_path(),
                                     "--concurrency", "1",  "--no-sandbox"};
    Walked w;
    {
        AgentChild agent(args, log, tmp, std::string("trace"));
        EXPECT_TRUE(listener.wait_exchanges("results", 1)) << slurp(log);
        if (kind == Kind::live_view) {
            // The view's last frame, with the run's end, follows its result.
            EXPECT_TRUE(listener.server().wait_requests(
                [&](const std::vector<test::HttpRequest>& all) {
                    for (const auto& r : all)
                        if (r.path().ends_with("/live/" + view.text()) && r.body.find("\"ended\":") != std::string::npos)
                            return true;
                    return false;
                },
                90s))
                << "the live view posted no end";
        }
        add_files(w.written, "the state folder, a run's result waiting", state, {"config.json"});
        EXPECT_EQ(agent.stop(), 0);
    }
    add_files(w.written, "the state folder after the stop", state, {"config.json"});
    add_files(w.written, "the temporary folder after the stop", tmp);
    // The configuration is kept as the server gave it (the script and the
    // start address as their user wrote them), and without secret values.
    if (fs::exists(state / "config.json")) {
        const Json kept = Json::parse(slurp(state / "config.json"), nullptr, false);
        EXPECT_FALSE(kept.is_discarded());
        EXPECT_FALSE(kept.contains("secrets") && !kept["secrets"].empty()) << kept.dump().substr(0, 400);
    }

    for (const auto& r : listener.exchanges()) {
        w.written.push_back({"the head of a post to " + r.path(), r.head});
        w.written.push_back({"a post to " + r.path(), r.body});
        if (r.path().ends_with("/live/" + view.text())) w.live_frames.push_back(Json::parse(r.body, nullptr, false));
        if (r.path().ends_with("/results")) {
            for (const auto& part : service_test::upload_parts(r)) {
                w.written.push_back({"the part " + part.name + " of a results post", part.data});
                if (part.file_name) w.written.push_back({"the file name of a results part", *part.file_name});
                if (part.name == "results")
                    for (const auto& one : Json::parse(part.data, nullptr, false)) w.results.push_back(one);
            }
        }
    }
    const std::string log_text = slurp(log);
    w.written.push_back({"the log", log_text});
    w.log_lines = lines_of(log_text);
    return w;
}

Walked RunKindsWalk::run_local() {
    const test::TempFolder dir;
    const fs::path tmp = dir.path / "tmp";
    fs::create_directories(tmp);
    const auto [secrets_path, secret_refs] = test::secrets_file(dir, {{"k", kSecret}});
    const std::string doc = test::test_doc(
        "walk", walk_script(inputs),
        "evidence = \"always\"\nbrowser = { startUrl = { param = \"site\", format = \"http://{}" +
            start_path(inputs) + "\" }, allowHosts = [\"127.0.0.1\"] }\n",
        "[spec.params.site]\ntype = \"string\"\n[spec.params.note]\ntype = \"string\"\n" + secret_refs);
    const fs::path test = dir.write("walk.toml", doc);
    const fs::path out = dir.path / "out";
    const auto r = test::run_exe({"test", "run", test.string(), "--chromium", test::chromium_path(), "--no-sandbox",
                                  "--param", "site=127.0.0.1:" + std::to_string(site.port()), "--param",
                                  "note=note " + kSecret, "--secrets", secrets_path.string(), "--out", out.string()},
                                 {{"MENDREL_LOG", "trace"}, {"NO_COLOR", "1"}, {"TMPDIR", tmp.string()},
                                  {"HTTPS_PROXY", std::nullopt}, {"https_proxy", std::nullopt},
                                  {"HTTP_PROXY", std::nullopt}, {"http_proxy", std::nullopt},
                                  {"ALL_PROXY", std::nullopt}, {"all_proxy", std::nullopt}});
    Walked w;
    w.written = {{"standard output", r.out}, {"standard error", r.err}};
    add_files(w.written, "--out", out);
    add_files(w.written, "the temporary folder", tmp);
    w.log_lines = lines_of(r.err);
    const Json result = Json::parse(slurp(out / "result.json"), nullptr, false);
    EXPECT_FALSE(result.is_discarded()) << r.out << r.err;
    if (!result.is_discarded()) w.results.push_back(result);
    return w;
}

// Every piece of 6 bytes of the secret.
std::set<std::string> pieces_of(const std::string& value) {
    std::set<std::string> out;
    for (size_t at = 0; at + 6 <= value.size(); ++at) out.insert(value.substr(at, 6));
    return out;
}

TEST_P(RunKindsWalk, NoPieceOfTheSecretLeavesInAnyPostLogLineOrFile) {
    const Walked w = run_kind();
    const auto pieces = pieces_of(kSecret);
    for (const auto& [where, bytes] : w.written)
        for (const auto& piece : pieces) {
            const size_t at = bytes.find(piece);
            EXPECT_EQ(at, std::string::npos) << GetParam().name << ": " << where << " holds " << piece << ": ..."
                                             << bytes.substr(at >= 80 ? at - 80 : 0, 200) << "...";
            if (at != std::string::npos) break;
        }

    // The secret went where it was put: the run's result shows its mask.
    EXPECT_FALSE(w.log_lines.empty()) << GetParam().name;
    ASSERT_FALSE(w.results.empty()) << GetParam().name;
    const std::string result = w.results.front().dump();
    for (const std::string& shown : {"pay with " + kMask, "the key is " + kMask + " and note " + kMask,
                                     "thrown " + kMask, "cookie c=" + kMask, "dl dl-" + kMask + ".txt"})
        EXPECT_NE(result.find(shown), std::string::npos) << GetParam().name << ": " << shown << " in " << result;
    // What the page made of it reached the run's evidence, masked.
    for (const std::string& shown : {"logged " + kMask, "uncaught " + kMask, "rejected " + kMask, "alert " + kMask,
                                     "moved=" + kMask, "blocked.example/ws?k=" + kMask}) {
        bool found = false;
        for (const auto& [where, bytes] : w.written) found = found || bytes.find(shown) != std::string::npos;
        EXPECT_TRUE(found) << GetParam().name << ": " << shown;
    }
    if (GetParam().kind == Kind::live_view) {
        ASSERT_FALSE(w.live_frames.empty());
        bool located = false;
        for (const auto& f : w.live_frames)
            if (f.contains("state") && f["state"].contains("location"))
                located = located || f["state"]["location"].get<std::string>().find(kMask) != std::string::npos;
        EXPECT_TRUE(located);
    }
}

using mendrel::test::strings_over;

TEST_P(RunKindsWalk, NoFieldIsOverItsBound) {
    inputs.address_tail = std::string(200000, 'a');
    inputs.tail = std::string(20000, 'b');
    const Walked w = run_kind();
    ASSERT_FALSE(w.results.empty()) << GetParam().name;
    // A viewer's texts are cut to 1,024 bytes (the picture aside).
    for (const auto& f : w.live_frames) {
        std::vector<std::string> over;
        strings_over(f, 1024, {"data"}, "", over);
        EXPECT_TRUE(over.empty()) << over.front();
    }
    // The start address and the test's name were shown, cut.
    if (GetParam().kind == Kind::live_view) {
        bool located = false, named = false;
        for (const auto& f : w.live_frames) {
            if (!f.contains("state")) continue;
            const Json& s = f["state"];
            located = located || (s.contains("location") && s["location"].get<std::string>().ends_with("\u2026"));
            named = named || (s.contains("test") && s["test"].get<std::string>().ends_with("\u2026"));
        }
        EXPECT_TRUE(located);
        EXPECT_TRUE(named);
    }
    // A log line is no longer than its cut fields make it.
    for (const auto& line : w.log_lines) EXPECT_LT(line.size(), 4096u) << GetParam().name << ": " << line.substr(0, 300);
}

INSTANTIATE_TEST_SUITE_P(Kinds, RunKindsWalk,
                         ::testing::Values(RunKindRow{"monitor", Kind::monitor},
                                           RunKindRow{"suite_case", Kind::suite_case},
                                           RunKindRow{"live_view", Kind::live_view},
                                           RunKindRow{"local_run", Kind::local_run}),
                         [](const ::testing::TestParamInfo<RunKindRow>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace mendrel::agent
