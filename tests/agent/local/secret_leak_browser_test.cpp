// No secret leaves a `mendrel-agent test run` in real Chromium, whatever a
// hostile page and script make of it: the script fills a secret into a page
// that logs it, encodes it into URLs, shows it, saves downloads under it and
// echoes it in header and cookie names; the script names steps after every
// answer it gets. Every byte the run wrote (standard output and error, and
// every file name and file under --out) is searched for every form of every
// secret. Each run starts Chromium through the agent's launch_browser().

#include <cctype>
#include <cstdlib>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "agent/local/local_files.hpp"
#include "core/secrets_forms.hpp"
#include "core/text.hpp"
#include "support/http_server.hpp"
#include "support/run_exe.hpp"
#include "support/chromium.hpp"
#include "support/files.hpp"

using mendrel::testing::ScratchDir;
using mendrel::testing::test_doc;
namespace fs = std::filesystem;
namespace http = mendrel::test;

namespace {

using mendrel::test::chromium_path;
using mendrel::test::slurp;

// The page: what the script fills in, it logs, encodes into requests and
// the URL, shows in text and attributes, and saves downloads under.
const char* kPage = R"(<html><head><title>start</title></head><body>
<input id="in" aria-label="Secret"><button id="go">Go</button><p id="out"></p>
<script>
document.getElementById('go').onclick = () => {
  const v = document.getElementById('in').value;
  console.log(v); console.log({ s: v }); console.log(JSON.stringify([v]));
  console.log(encodeURIComponent(v), escape(v), encodeURI(v));
  document.getElementById('out').textContent = v;
  document.getElementById('out').setAttribute('data-v', v);
  document.title = v;
  fetch('/echo?a=' + encodeURIComponent(v));
  fetch('/echo?b=' + v);
  fetch('/echo/' + v);
  fetch('/echo?' + new URLSearchParams({ c: v }));
  document.cookie = v + '=1; path=/';
  const a = document.createElement('a');
  a.href = '/dl'; a.download = 'dl-' + v + '.txt';
  document.body.append(a); a.click();
  const b = document.createElement('a');
  b.href = '/cd'; document.body.append(b); b.click();
  history.pushState(null, '', '/u?x=' + encodeURIComponent(v));
};
</script></body></html>)";

// The script, as a hostile test author writes it: every answer becomes a
// step name, a print and a thrown message.
const char* kScript = R"(app.step('fill');
app.fill('#in', app.secret('s'));
app.click('#go');
const url = app.waitFor({ url: '/u?' });
app.step('url ' + url);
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

std::string toml_string(const std::string& v) {
    std::string out = "\"";
    for (char c : v) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

struct Case {
    const char* label;
    std::map<std::string, std::string> secrets;  // "s" is the one the script fills in
    std::string shown;                           // the name whose mask the answers show
};

class SecretLeak : public ::testing::TestWithParam<Case> {};

TEST_P(SecretLeak, NoFormOfASecretIsWrittenAnywhere) {
    const Case& c = GetParam();
    const std::string value = c.secrets.at("s");
    http::HttpServer server{kPage};
    server.route("/dl", http::plain(200, "downloaded", {{"Content-Type", "application/octet-stream"}}));
    server.route("/cd", http::plain(200, "bytes", {{"Content-Type", "application/octet-stream"},
                                                    {"Content-Disposition",
                                                     "attachment; filename*=UTF-8''" + percent("04-" + value) + ".bin"}}));
    http::HttpHeaders echoed{{"Content-Type", "text/plain"}};
    if (is_token(value)) echoed.push_back({"X-" + value + "-x7", "1"});
    server.route("/hdr", http::plain(200, "body " + value, echoed));

    ScratchDir dir;
    std::string secrets_toml, secret_refs = "[spec.secrets]\n";
    for (const auto& [name, v] : c.secrets) {
        secrets_toml += name + " = " + toml_string(v) + "\n";
        secret_refs += name + " = { secretRef = \"" + name + "\" }\n";
    }
    const fs::path secrets_file = dir.write("secrets.toml", secrets_toml);
    const fs::path test = dir.write(
        "leak.toml", test_doc("leak", kScript, "browser = { startUrl = { param = \"site\", format = \"http://{}/\" } }\n",
                              "[spec.params.site]\ntype = \"string\"\n" + secret_refs));
    const fs::path out = dir.path / "out";
    auto r = mendrel::testing::run_exe(
        {"test", "run", test.string(), "--chromium", chromium_path(), "--no-sandbox", "--param",
         "site=127.0.0.1:" + std::to_string(server.port()), "--secrets", secrets_file.string(), "--out", out.string()},
        {{"MENDREL_LOG", std::nullopt}, {"NO_COLOR", "1"}, {"HTTPS_PROXY", std::nullopt}, {"https_proxy", std::nullopt},
         {"HTTP_PROXY", std::nullopt}, {"http_proxy", std::nullopt}});

    // Every byte the run wrote, by where it was written.
    std::vector<std::pair<std::string, std::string>> written = {{"stdout", r.out}, {"stderr", r.err}};
    size_t kept_downloads = 0;
    for (const auto& entry : fs::recursive_directory_iterator(out)) {
        const std::string relative = fs::relative(entry.path(), out).generic_string();
        written.push_back({"the name " + relative, relative});
        if (entry.is_regular_file()) written.push_back({relative, slurp(entry.path())});
        if (relative.starts_with("downloads/") && entry.is_regular_file()) ++kept_downloads;
    }
    const std::string result = slurp(out / "result.json");
    ASSERT_FALSE(result.empty()) << r.out << r.err;

    for (const auto& [name, v] : c.secrets) {
        std::vector<std::string> forms = mendrel::secret_text_forms(v);
        for (const auto& f : mendrel::secret_text_forms(v)) forms.push_back(mendrel::ascii_lower(f));
        forms.push_back(mendrel::secret_slug_form(v));
        for (const auto& form : forms)
            for (const auto& [where, bytes] : written)
                EXPECT_EQ(bytes.find(form), std::string::npos)
                    << c.label << ": secret " << name << " as \"" << form << "\" in " << where;
    }

    // The channels were taken: the answers reached the step names, masked.
    const std::string mask = "<secret:" + c.shown + ">";
    EXPECT_NE(result.find("/u?x=" + mask + "\""), std::string::npos) << result;
    EXPECT_NE(result.find("\"name\": \"dl dl-" + mask + ".txt\""), std::string::npos) << result;
    EXPECT_NE(result.find("\"name\": \"cd 04-" + mask + ".bin\""), std::string::npos) << result;
    if (is_token(value)) {
        EXPECT_NE(result.find("\"name\": \"hdr x-" + mask + "-x7\""), std::string::npos) << result;
        EXPECT_NE(result.find("\"name\": \"cookie " + mask + "\""), std::string::npos) << result;
    }
    EXPECT_EQ(kept_downloads, 2u);
    const std::string slug = "secret-" + mendrel::secret_slug_form(c.shown);
    // Kept downloads are numbered in the order they end, which two
    // downloads started together need not keep.
    std::set<std::string> kept_names;
    for (const auto& entry : fs::directory_iterator(out / "downloads"))
        kept_names.insert(entry.path().filename().string().substr(3));
    EXPECT_EQ(kept_names, (std::set<std::string>{"dl-" + slug + ".txt", "04-" + slug + ".bin"})) << c.label;
}

INSTANTIATE_TEST_SUITE_P(
    Secrets, SecretLeak,
    ::testing::Values(Case{"plain", {{"s", "Plainsecret7"}}, "s"},
                      Case{"quote, backslash, space, @ and !", {{"s", "p@ss w0rd!\"q\\z"}}, "s"},
                      Case{"non-ASCII", {{"s", "pässwörd-日本"}}, "s"},
                      // The other secret is the start of the one filled in.
                      Case{"prefix", {{"s", "Prefixtok-longer"}, {"short", "Prefixtok"}}, "s"}),
    [](const ::testing::TestParamInfo<Case>& info) {
        return std::string(info.index == 0 ? "Plain" : info.index == 1 ? "Punctuation" : info.index == 2 ? "NonAscii" : "Prefix");
    });

}  // namespace
