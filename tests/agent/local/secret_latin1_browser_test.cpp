// No secret leaves a `mendrel-agent test run` in real Chromium when a page
// in a Western legacy charset sends it: a windows-1252 page posts a form
// with accept-charset=ISO-8859-1, so the browser writes the value's Latin-1
// bytes percent-encoded with "+" for the space; the server sends it on to a
// URL and shows it back in both cases of hex, as quoted-printable, and as
// Latin-1 text. Every byte the run wrote (standard output and error, every
// file name and file under --out: network.json, the snapshot, the trace,
// result.json) is searched for the value in each of those forms.

#include <algorithm>
#include <set>

#include <gtest/gtest.h>

#include <filesystem>

#include "agent/local/local_files.hpp"
#include "agent/local/site_runs.hpp"
#include "support/files.hpp"
#include "support/http_server.hpp"

using mendrel::test::TempFolder;
namespace fs = std::filesystem;
namespace http = mendrel::test;

namespace {

using mendrel::test::slurp;

// "pésswörd Ü1": every character fits Latin-1.
const std::string kValue = "p\xC3\xA9ssw\xC3\xB6rd \xC3\x9C" "1";
const std::string kLatin1 = "p\xE9ssw\xF6rd \xDC" "1";
// As the browser posts it from an ISO-8859-1 form.
const std::string kPosted = "p%E9ssw%F6rd+%DC1";

const char* kLatin1Page = "text/html; charset=windows-1252";

const char* kForm = R"(<html><head><title>form</title></head><body>
<form method="post" action="/post" accept-charset="ISO-8859-1">
<input id="pw" name="pw" aria-label="Password"><button id="go" type="submit">Go</button>
</form></body></html>)";

const char* kLatin1Script = R"(app.fill('#pw', app.secret('um'));
app.click('#go');
const url = app.waitFor({ url: '/done?' });
app.waitFor('#raw');
app.step('url ' + url);
app.step('raw ' + app.readText('#raw'));
app.step('shown ' + app.readText('#shown'));
print(url, app.readText());
app.snapshot();
throw new Error('end ' + app.readText('#raw') + ' ' + app.readText('#qp'));
)";

TEST(SecretLatin1, NoFormOfASecretAFormSendsInLatin1IsWritten) {
    http::HttpServer server{"<html><body>start</body></html>"};
    server.route("/form", http::plain(200, kForm, {{"Content-Type", kLatin1Page}}));
    // The server sends the posted body on as the query of the next page.
    server.route("/post", [](const http::HttpRequest& r) { return http::redirect(303, "/done?" + r.body); });
    server.route("/done", [](const http::HttpRequest& r) {
        const std::string query = r.target.substr(r.target.find('?') + 1);
        std::string lower = query;
        for (char& c : lower)
            if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
        const std::string page = "<html><head><title>done</title></head><body><p id=\"raw\">" + query +
                                 "</p><p id=\"lower\">" + lower + "</p><p id=\"qp\">pw=p=E9ssw=F6rd=20=DC1</p>" +
                                 "<p id=\"shown\">" + kLatin1 + "</p><script>console.log(location.search, " +
                                 "document.getElementById('lower').textContent)</script></body></html>";
        return http::plain(200, page, {{"Content-Type", kLatin1Page}});
    });

    TempFolder dir;
    const auto [secrets_path, secret_refs] = mendrel::test::secrets_file(dir, {{"um", kValue}});
    const fs::path test = dir.write("latin1.toml", mendrel::test::site_test_doc("latin1", kLatin1Script, "/form", secret_refs));
    const fs::path out = dir.path / "out";
    const auto r = mendrel::test::run_site_test(test, server.port(), secrets_path, out);

    // The browser sent the value in Latin-1.
    std::string posted;
    for (const auto& request : server.requests())
        if (request.method == "POST") posted = request.body;
    ASSERT_EQ(posted, "pw=" + kPosted) << r.out << r.err;

    const auto written = mendrel::test::written_by(r, out);
    std::set<std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(out))
        if (entry.is_regular_file()) files.insert(fs::relative(entry.path(), out).generic_string());
    for (const char* name : {"result.json", "network.json", "console.json", "trace.json"})
        EXPECT_TRUE(files.contains(name)) << name;
    EXPECT_TRUE(std::any_of(files.begin(), files.end(), [](const std::string& f) { return f.ends_with(".snapshot.json"); }));

    // The channels were taken: each answer reached the output, masked.
    const std::string result = slurp(out / "result.json");
    ASSERT_FALSE(result.empty()) << r.out << r.err;
    EXPECT_NE(result.find("/done?pw=<secret:um>\""), std::string::npos) << result;
    EXPECT_NE(result.find("\"name\": \"raw pw=<secret:um>\""), std::string::npos) << result;
    EXPECT_NE(result.find("\"name\": \"shown <secret:um>\""), std::string::npos) << result;
    EXPECT_NE(result.find("end pw=<secret:um> pw=<secret:um>"), std::string::npos) << result;
    EXPECT_NE(r.out.find("/done?pw=<secret:um>"), std::string::npos) << r.out;

    // The value in every form the page and the server wrote, and every
    // piece of six bytes of each.
    std::string lower_posted = kPosted;
    for (char& c : lower_posted)
        if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
    const std::vector<std::string> forms = {kValue,          kLatin1,      kPosted,       lower_posted,
                                            "p%E9ssw%F6rd%20%DC1",         "p=E9ssw=F6rd=20=DC1",
                                            "p\\u00e9ssw\\u00f6rd \\u00dc1", "p\\u00E9ssw\\u00F6rd \\u00DC1"};
    mendrel::test::expect_no_piece_written(written, forms);
}

}  // namespace
