// No secret leaves a `mendrel-agent test run` in real Chromium when a form
// in a legacy charset sends it, however the browser's encoder writes it:
// characters the charset lacks (sent as "&#N;"), and characters where the
// Encoding Standard's encoders write other bytes than other converters do
// (KOI8-U's "ў", Shift_JIS's "¥" and "−", gb18030's compatibility forms,
// Big5's kana and Cyrillic, ISO-2022-JP's half-width katakana). Each form
// is sent with its accept-charset; the server shows the query it received
// and the bytes it holds in a page of that charset. Every byte the run
// wrote is searched for every 6-byte piece of each value in each form.

#include <set>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "agent/local/local_files.hpp"
#include "agent/local/site_runs.hpp"
#include "core/utf8.hpp"
#include "support/files.hpp"
#include "support/http_server.hpp"

using mendrel::test::TempFolder;
namespace fs = std::filesystem;
namespace http = mendrel::test;

// Named apart: the sources of a test program are compiled together.
namespace secret_forms {
namespace {

using mendrel::test::slurp;

struct Case {
    const char* label;   // the form's accept-charset and the pages' charset
    std::string value;   // UTF-8
    std::string bytes;   // as the browser's encoder writes the value in the charset
};

// The bytes as the standard knows them, not as made here.
const std::vector<Case> kCases = {
    {"windows-1251", "\xD0\x9F\xD0\xB0\xD1\x80\xD0\xBE\xD0\xBB\xD1\x8C\xF0\x9F\x98\x80" "egua5PGhB8",
     "\xCF\xE0\xF0\xEE\xEB\xFC&#128512;egua5PGhB8"},
    {"shift_jis", "\xE3\x80\x9C" "pass\xC2\xA5\xE2\x88\x92" "Rw3Tz8Lq", "&#12316;pass\x5C\x81\x7CRw3Tz8Lq"},
    {"euc-jp", "\xE3\x80\x9C" "word4Nv7Jc2Yd", "&#12316;word4Nv7Jc2Yd"},
    {"koi8-u", "\xD0\x9F\xD0\xB0\xD1\x80\xD0\xBE\xD1\x9E" "5hBq8Zx2Wm", "\xF0\xC1\xD2\xCF\xAE" "5hBq8Zx2Wm"},
    {"big5", "\xE3\x81\xB1\xE3\x81\x99\xE3\x82\x8F\xD0\x9F\xD0\xB0" "6kRt2Hw9", "\xC7X\xC7@\xC7v\xC8" "D\xC8U6kRt2Hw9"},
    {"gb18030", "\xEF\xB8\x90\xEF\xB8\x91" "3vQm7Ks4Pa", "\xA6\xD9\xA6\xDB" "3vQm7Ks4Pa"},
    {"iso-2022-jp",
     "\xEF\xBE\x8A\xEF\xBE\x9F\xEF\xBD\xBD\xEF\xBE\x9C\xEF\xBD\xB0\xEF\xBE\x84\xEF\xBE\x9E\xF0\x9F\x98\x80" "9dLw4Xe7",
     "\x1B$B%O!,%9%o!<%H!+\x1B(B&#128512;9dLw4Xe7"},
};

// As a form sends bytes: letters, digits and *-._ kept, the rest "%XX".
std::string form_encoded(std::string_view bytes, bool lower = false) {
    std::string out;
    for (unsigned char b : bytes) {
        const bool kept = (b >= '0' && b <= '9') || (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || b == '*' ||
                          b == '-' || b == '.' || b == '_';
        if (kept) out += static_cast<char>(b);
        else out += lower ? fmt::format("%{:02x}", b) : fmt::format("%{:02X}", b);
    }
    return out;
}

std::string latin1_reading(std::string_view bytes) {
    std::string out;
    for (unsigned char b : bytes) mendrel::utf8::append(out, b);
    return out;
}

const char* kScript = R"(for (let i = 0; i < CASES; i++) {
  app.step('form ' + i);
  app.navigate('/form?' + i);
  app.fill('#pw', app.secret('s' + i));
  app.click('#go');
  const url = app.waitFor({ url: '/done?' });
  app.waitFor('#raw');
  print(url, app.readText());
  app.snapshot();
  const r = app.request('GET', '/raw?' + i);
  print(r.text, JSON.stringify(r.headers));
}
throw new Error('end');
)";

TEST(SecretForms, NoFormOfASecretAFormSendsInALegacyCharsetIsWritten) {
    http::HttpServer server{"<html><body>start</body></html>"};
    auto index_of = [](const std::string& target) { return static_cast<size_t>(std::stoul(target.substr(target.find('?') + 1))); };
    server.route("/form", [&](const http::HttpRequest& r) {
        const Case& c = kCases.at(index_of(r.target));
        const std::string page = fmt::format(
            "<html><head><title>form</title></head><body><form method=\"get\" action=\"/done\" "
            "accept-charset=\"{}\"><input id=\"pw\" name=\"pw\" aria-label=\"Password\">"
            "<input type=\"hidden\" name=\"i\" value=\"{}\"><button id=\"go\" type=\"submit\">Go</button>"
            "</form></body></html>",
            c.label, index_of(r.target));
        return http::plain(200, page, {{"Content-Type", std::string("text/html; charset=") + c.label}});
    });
    // The page after the form shows the query as it came, and the bytes it
    // spells in the form's charset.
    server.route("/done", [&](const http::HttpRequest& r) {
        const std::string query = r.target.substr(r.target.find('?') + 1);
        const Case& c = kCases.at(static_cast<size_t>(std::stoul(query.substr(query.rfind('=') + 1))));
        const std::string page = "<html><head><title>done</title></head><body><p id=\"raw\">" + query +
                                 "</p><p id=\"bytes\">" + c.bytes + "</p><script>console.log(location.search)</script>" +
                                 "</body></html>";
        return http::plain(200, page, {{"Content-Type", std::string("text/html; charset=") + c.label}});
    });
    // The same bytes from a server: a body in the charset, and a header.
    server.route("/raw", [&](const http::HttpRequest& r) {
        const Case& c = kCases.at(index_of(r.target));
        http::HttpHeaders headers{{"Content-Type", std::string("text/plain; charset=") + c.label}};
        // (A header holds no control byte: ISO-2022-JP's escapes go in the
        // body only.)
        if (c.bytes.find('\x1B') == std::string::npos) headers.push_back({"X-Value", c.bytes});
        return http::plain(200, "v=" + c.bytes + "\n", headers);
    });

    std::map<std::string, std::string> secrets;
    for (size_t i = 0; i < kCases.size(); ++i) secrets["s" + std::to_string(i)] = kCases[i].value;
    std::string script = kScript;
    script.replace(script.find("CASES"), 5, std::to_string(kCases.size()));
    TempFolder dir;
    const auto [secrets_path, secret_refs] = mendrel::test::secrets_file(dir, secrets);
    const fs::path test = dir.write("forms.toml", mendrel::test::site_test_doc("forms", script, "/", secret_refs));
    const fs::path out = dir.path / "out";
    const auto r = mendrel::test::run_site_test(test, server.port(), secrets_path, out);

    // The browser sent each value as the table says its encoder writes it.
    std::set<std::string> sent;
    for (const auto& request : server.requests())
        if (request.target.starts_with("/done?")) sent.insert(request.target.substr(6));
    for (size_t i = 0; i < kCases.size(); ++i)
        EXPECT_TRUE(sent.contains("pw=" + form_encoded(kCases[i].bytes) + "&i=" + std::to_string(i)))
            << kCases[i].label << ": " << fmt::format("{}", fmt::join(sent, " ")) << "\n" << r.out << r.err;

    const std::string result = slurp(out / "result.json");
    ASSERT_FALSE(result.empty()) << r.out << r.err;
    EXPECT_NE(result.find("script error: end"), std::string::npos) << result;
    for (const auto& [name, value] : secrets)
        EXPECT_NE(r.out.find(fmt::format("<secret:{}>", name)), std::string::npos) << name << "\n" << r.out;

    const auto written = mendrel::test::written_by(r, out);
    for (size_t i = 0; i < kCases.size(); ++i) {
        const Case& c = kCases[i];
        mendrel::test::expect_no_piece_written(
            written, {c.value, c.bytes, form_encoded(c.bytes), form_encoded(c.bytes, true), latin1_reading(c.bytes)},
            std::string("secret ") + c.label);
    }
}

}  // namespace
}  // namespace secret_forms
