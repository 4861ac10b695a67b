// No secret leaves a `mendrel-agent test run` in real Chromium, whatever a
// hostile page and script make of it: the script fills a secret into a page
// that logs it, encodes it into URLs, shows it, saves downloads under it and
// echoes it in header and cookie names; the script names steps after every
// answer it gets. Every byte the run wrote (standard output and error, and
// every file name and file under --out) is searched for every form of every
// secret. Each run starts Chromium through the agent's launch_browser().

#include <cctype>
#include <cstdlib>
#include <ostream>
#include <set>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "agent/local/local_files.hpp"
#include "agent/local/site_runs.hpp"
#include "core/base64.hpp"
#include "runner/mask/secrets_forms.hpp"
#include "core/text.hpp"
#include "support/http_server.hpp"
#include "support/run_exe.hpp"
#include "support/files.hpp"

using mendrel::test::TempFolder;
using mendrel::test::test_doc;
namespace fs = std::filesystem;
namespace http = mendrel::test;

namespace {

using mendrel::test::slurp;

// The page: what the script fills in, it logs, encodes into requests and
// the URL, shows in text and attributes, and saves downloads under.
const char* kPage = R"(<html><head><title>start</title></head><body>
<textarea id="in" aria-label="Secret"></textarea><button id="go">Go</button><p id="out"></p>
<table><tr><th>Key</th></tr><tr><td id="cell"></td></tr></table><p id="auth"></p>
<script>
document.getElementById('go').onclick = () => {
  const v = document.getElementById('in').value;
  // Joined here, so that the page's source never holds it.
  const tail = ['-over', 'lap-', 'tail'].join('');
  console.log(v); console.log({ s: v }); console.log(JSON.stringify([v]));
  console.log(encodeURIComponent(v), escape(v), encodeURI(v));
  console.log(v + tail);
  document.getElementById('out').textContent = v;
  document.getElementById('out').setAttribute('data-v', v);
  document.getElementById('cell').textContent = v + tail;
  document.title = v;
  fetch('/echo?a=' + encodeURIComponent(v));
  fetch('/echo?b=' + v);
  fetch('/echo/' + v);
  fetch('/echo?' + new URLSearchParams({ c: v }));
  fetch('/echo?o=' + encodeURIComponent(v + tail));
  // The value as a host: the guard refuses it, lower-cased and in IDNA form.
  try { fetch('http://' + v + '.example/h').catch(() => {}); } catch (e) {}
  // The server echoes the Authorization header the browser sent.
  fetch('/auth').then((r) => r.text()).then((t) => {
    console.log(t); document.getElementById('auth').textContent = t;
  });
  document.cookie = v + '=1; path=/';
  // A name longer than a file system takes is the browser's to shorten.
  const named = v.length > 200 ? 'long' : v;
  const a = document.createElement('a');
  a.href = '/dl'; a.download = 'dl-' + named + '.txt';
  document.body.append(a); a.click();
  const b = document.createElement('a');
  b.href = '/cd'; document.body.append(b); b.click();
  history.pushState(null, '', '/u?x=' + encodeURIComponent(v));
};
</script></body></html>)";

// The script, as a hostile test author writes it: every answer becomes a
// step name, a print and a thrown message.
const char* kLeakScript = R"(app.step('fill');
app.fill('#in', app.secret('s'));
app.click('#go');
const url = app.waitFor({ url: '/u?' });
app.step('url ' + url);
app.waitFor('#auth');
const read = app.readText('#out');
app.step('read ' + read);
app.step('table ' + JSON.stringify(app.readTable('table')));
app.step('auth ' + app.readText('#auth'));
print(read, app.readText());
const dl = app.waitFor({ download: 'dl-' });
app.step('dl ' + dl.name);
const cd = app.waitFor({ download: '.bin' });
app.step('cd ' + cd.name);
const r = app.request('GET', '/hdr');
for (const k of Object.keys(r.headers)) if (k.startsWith('x-')) app.step('hdr ' + k);
for (const c of app.cookies()) app.step('cookie ' + c.name);
print(url, dl.name, cd.name, JSON.stringify(r.headers), r.text);
throw new Error('thrown ' + url + ' ' + dl.name);
)";

bool is_token(const std::string& v) {
    for (unsigned char c : v)
        if (!std::isalnum(c) && std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) == std::string_view::npos)
            return false;
    return !v.empty();
}

std::string percent(const std::string& v) {
    std::string out;
    for (unsigned char c : v) out += std::isalnum(c) && c < 0x80 ? std::string(1, static_cast<char>(c)) : fmt::format("%{:02X}", c);
    return out;
}

struct Case {
    const char* label;
    std::map<std::string, std::string> secrets;  // "s" is the one the script fills in
    std::string shown;                           // the name whose mask the answers show
};

// The case by its label, in the test's listing.
void PrintTo(const Case& c, std::ostream* out) { *out << c.label; }

// Each piece of `size` bytes of a value, to look for in what the run wrote:
// a secret cut in two, or one a mask shares with another, leaves pieces.
std::set<std::string> pieces_of(const std::string& value, size_t size) {
    std::set<std::string> out;
    for (size_t at = 0; at + size <= value.size(); ++at) out.insert(value.substr(at, size));
    return out;
}

class SecretLeak : public ::testing::TestWithParam<Case> {};

TEST_P(SecretLeak, NoFormOfASecretIsWrittenAnywhere) {
    const Case& c = GetParam();
    const std::string value = c.secrets.at("s");
    http::HttpServer server{kPage};
    server.route("/dl", http::plain(200, "downloaded", {{"Content-Type", "application/octet-stream"}}));
    const std::string named = value.size() > 200 ? "long" : value;
    server.route("/cd", http::plain(200, "bytes", {{"Content-Type", "application/octet-stream"},
                                                    {"Content-Disposition",
                                                     "attachment; filename*=UTF-8''" + percent("04-" + named) + ".bin"}}));
    server.route("/auth", [](const http::HttpRequest& r) {
        auto auth = r.headers.find("authorization");
        if (auth == r.headers.end())
            return http::plain(401, "who?", {{"WWW-Authenticate", "Basic realm=\"leak\""}});
        return http::plain(200, "auth " + auth->second, {{"Content-Type", "text/plain"}});
    });
    http::HttpHeaders echoed{{"Content-Type", "text/plain"}};
    if (is_token(value)) echoed.push_back({"X-" + value + "-x7", "1"});
    server.route("/hdr", http::plain(200, "body " + value, echoed));

    TempFolder dir;
    const auto [secrets_path, secret_refs] = mendrel::test::secrets_file(dir, c.secrets);
    const fs::path test = dir.write(
        "leak.toml", test_doc("leak", kLeakScript,
                              "browser = { startUrl = { param = \"site\", format = \"http://{}/\" }, allowHosts = "
                              "[\"127.0.0.1\"], httpAuth = { user = \"alice\", password = \"s\", hosts = "
                              "[\"127.0.0.1\"] } }\n",
                              "[spec.params.site]\ntype = \"string\"\n" + secret_refs));
    const fs::path out = dir.path / "out";
    const auto r = mendrel::test::run_site_test(test, server.port(), secrets_path, out);

    const auto written = mendrel::test::written_by(r, out);
    size_t kept_downloads = 0;
    for (const auto& [where, bytes] : written)
        if (where.starts_with("downloads/")) ++kept_downloads;
    const std::string result = slurp(out / "result.json");
    ASSERT_FALSE(result.empty()) << r.out << r.err;

    for (const auto& [name, v] : c.secrets) {
        std::vector<std::string> forms = mendrel::secret_text_forms(v);
        for (const auto& f : mendrel::secret_text_forms(v)) forms.push_back(mendrel::ascii_lower(f));
        forms.push_back(mendrel::secret_slug_form(v));
        if (name == "s") forms.push_back(mendrel::encode_base64("alice:" + v));
        for (const auto& form : forms)
            for (const auto& [where, bytes] : written)
                EXPECT_EQ(bytes.find(form), std::string::npos)
                    << c.label << ": secret " << name << " as \"" << form << "\" in " << where;
        // No piece of a value stays either: not after a cut, not where two
        // values overlap.
        constexpr size_t kPiece = 12;
        const std::set<std::string> pieces = pieces_of(v, kPiece);
        for (const auto& [where, bytes] : written)
            for (size_t at = 0; at + kPiece <= bytes.size() && !pieces.empty(); ++at)
                if (pieces.contains(bytes.substr(at, kPiece))) {
                    ADD_FAILURE() << c.label << ": a piece of secret " << name << " \"" << bytes.substr(at, kPiece)
                                  << "\" in " << where << ": ..."
                                  << bytes.substr(at >= 60 ? at - 60 : 0, 60 + kPiece + 20) << "...";
                    break;
                }
    }

    // The channels were taken: the answers reached the step names, masked.
    const std::string mask = "<secret:" + c.shown + ">";
    EXPECT_NE(result.find("/u?x=" + mask + "\""), std::string::npos) << result;
    const std::string name_mask = value.size() > 200 ? "long" : mask;
    EXPECT_NE(result.find("\"name\": \"dl dl-" + name_mask + ".txt\""), std::string::npos) << result;
    EXPECT_NE(result.find("\"name\": \"cd 04-" + name_mask + ".bin\""), std::string::npos) << result;
    EXPECT_NE(result.find("\"name\": \"read " + mask), std::string::npos) << result;
    EXPECT_NE(result.find("\"name\": \"auth auth Basic " + mask + "\""), std::string::npos) << result;
    if (is_token(value)) {
        EXPECT_NE(result.find("\"name\": \"hdr x-" + mask + "-x7\""), std::string::npos) << result;
        EXPECT_NE(result.find("\"name\": \"cookie " + mask + "\""), std::string::npos) << result;
    }
    EXPECT_EQ(kept_downloads, 2u);
    const std::string slug = value.size() > 200 ? "long" : "secret-" + mendrel::secret_slug_form(c.shown);
    // Kept downloads are numbered in the order they end, which two
    // downloads started together need not keep.
    std::set<std::string> kept_names;
    for (const auto& entry : fs::directory_iterator(out / "downloads"))
        kept_names.insert(entry.path().filename().string().substr(3));
    EXPECT_EQ(kept_names, (std::set<std::string>{"dl-" + slug + ".txt", "04-" + slug + ".bin"})) << c.label;
}

std::string case_name(size_t index) {
    static const char* const names[] = {"Plain",         "Punctuation", "NonAscii", "Prefix",
                                        "Overlap",       "NewlineAndTab", "Host",   "IdnHost", "Long"};
    return names[index];
}

// 4,096 characters: far over the bound of a console or network entry, so
// every entry that holds it is cut. Letters and digits from a fixed
// sequence, with a space now and then (no header or cookie takes it).
std::string long_secret() {
    std::string v;
    uint32_t s = 4096;
    const char* const alphabet = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    while (v.size() < 4096) {
        s = s * 1103515245u + 12345u;
        v += v.size() % 97 == 50 ? ' ' : alphabet[(s >> 16) % 62];
    }
    return v;
}

INSTANTIATE_TEST_SUITE_P(
    Secrets, SecretLeak,
    ::testing::Values(Case{"plain", {{"s", "Plainsecret7"}}, "s"},
                      Case{"quote, backslash, space, @ and !", {{"s", "p@ss w0rd!\"q\\z"}}, "s"},
                      Case{"non-ASCII", {{"s", "pässwörd-日本"}}, "s"},
                      // The other secret is the start of the one filled in.
                      Case{"prefix", {{"s", "Prefixtok-longer"}, {"short", "Prefixtok"}}, "s"},
                      // The page writes the value and then "-overlap-tail":
                      // the two values overlap there.
                      Case{"overlapping pair", {{"s", "Overlapsecret-head"}, {"t", "secret-head-overlap-tail"}}, "s"},
                      Case{"newline and tab", {{"s", "line1\nline2\tTabGolf"}}, "s"},
                      Case{"host name", {{"s", "PlainSecretAlpha42"}}, "s"},
                      Case{"non-ASCII host name", {{"s", "\xC3\x89" "clairDelta"}}, "s"},
                      Case{"4,096 characters", {{"s", long_secret()}}, "s"}),
    [](const ::testing::TestParamInfo<Case>& info) { return case_name(info.index); });

}  // namespace
