// No secret leaves a `mendrel-agent test run` in real Chromium in the forms
// ordinary servers write: a server sends a set of secrets (punctuation and
// quotes, non-ASCII, astral characters, a newline) through the encoders
// servers and libraries really use, and mixes of them, in a response body
// and its headers read with `app.request`, and in a page that shows and
// logs them, read with `readText` and kept as snapshot and console evidence.
// Every byte the run wrote (standard output and error, every file name and
// file under --out) is searched for every 12-byte piece of each secret and
// for every encoded text the server sent.

#include <cctype>
#include <map>
#include <set>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "agent/local/local_files.hpp"
#include "agent/local/site_runs.hpp"
#include "core/unicode_text.hpp"
#include "core/utf8.hpp"
#include "support/files.hpp"
#include "support/http_server.hpp"
#include "support/run_exe.hpp"

using mendrel::test::TempFolder;
namespace fs = std::filesystem;
namespace http = mendrel::test;
namespace unicode = mendrel::unicode;

namespace {

using mendrel::test::slurp;

std::vector<char32_t> chars_of(const std::string& v) {
    std::vector<char32_t> out;
    size_t pos = 0;
    while (pos < v.size()) out.push_back(*mendrel::utf8::decode(v, pos));
    return out;
}

std::string utf8_of(char32_t c) {
    std::string out;
    mendrel::utf8::append(out, c);
    return out;
}

bool alnum(unsigned char c) { return c < 0x80 && std::isalnum(c); }

// A JSON writer: with `slash` "/" as "\/", with `ascii` every non-ASCII
// character as \uXXXX (pairs above U+FFFF).
std::string json(const std::string& v, bool slash, bool ascii) {
    std::string out;
    for (char32_t c : chars_of(v)) {
        if (c == '"') out += "\\\"";
        else if (c == '\\') out += "\\\\";
        else if (c == '/' && slash) out += "\\/";
        else if (c == '\n') out += "\\n";
        else if (c == '\t') out += "\\t";
        else if (c < 0x20) out += fmt::format("\\u{:04x}", static_cast<uint32_t>(c));
        else if (c >= 0x80 && ascii && c > 0xFFFF) {
            const uint32_t u = static_cast<uint32_t>(c) - 0x10000;
            out += fmt::format("\\u{:04x}\\u{:04x}", 0xD800 + (u >> 10), 0xDC00 + (u & 0x3FF));
        } else if (c >= 0x80 && ascii) out += fmt::format("\\u{:04x}", static_cast<uint32_t>(c));
        else out += utf8_of(c);
    }
    return out;
}

// A percent-encoder that keeps ASCII letters, digits and `kept`; with
// `plus` a space is "+".
std::string percent(const std::string& v, std::string_view kept, bool plus = false) {
    std::string out;
    for (unsigned char c : v) {
        if (alnum(c) || (c < 0x80 && c != 0 && kept.find(static_cast<char>(c)) != std::string_view::npos))
            out += static_cast<char>(c);
        else if (plus && c == ' ') out += '+';
        else out += fmt::format("%{:02X}", c);
    }
    return out;
}

// HTML entity encoders: the named references where the table has one, else
// numeric; numeric hexadecimal with zeros; decimal without ";" where the
// next character is no digit.
std::string html_named(const std::string& v) {
    static const std::map<char32_t, std::string> names = {
        {'"', "quot"},     {'&', "amp"},      {'<', "lt"},      {'>', "gt"},     {'\'', "apos"},
        {U'é', "eacute"},  {U'Å', "Aring"},   {U'ö', "ouml"},   {U'ü', "uuml"},  {U'ß', "szlig"},
        {U'Ø', "Oslash"},  {'/', "sol"},      {'=', "equals"},  {'*', "ast"},    {'!', "excl"},
        {'#', "num"},      {'\n', "NewLine"}, {'\t', "Tab"},   {U'ﬁ', "filig"}, {'%', "percnt"}};
    std::string out;
    for (char32_t c : chars_of(v)) {
        auto it = names.find(c);
        if (it != names.end()) out += "&" + it->second + ";";
        else if (c >= 0x80) out += fmt::format("&#{};", static_cast<uint32_t>(c));
        else out += utf8_of(c);
    }
    return out;
}
std::string html_zeros(const std::string& v) {
    std::string out;
    for (char32_t c : chars_of(v)) {
        if (c < 0x80 && alnum(static_cast<unsigned char>(c))) out += utf8_of(c);
        else out += fmt::format("&#x{:06X};", static_cast<uint32_t>(c));
    }
    return out;
}
std::string html_no_semicolon(const std::string& v) {
    const auto cs = chars_of(v);
    std::string out;
    for (size_t i = 0; i < cs.size(); ++i) {
        if (cs[i] < 0x80 && alnum(static_cast<unsigned char>(cs[i]))) {
            out += utf8_of(cs[i]);
            continue;
        }
        out += fmt::format("&#{}", static_cast<uint32_t>(cs[i]));
        if (i + 1 < cs.size() && cs[i + 1] >= '0' && cs[i + 1] <= '9') out += ';';
    }
    return out;
}

// A CSS serialiser: ASCII punctuation and controls as hexadecimal escapes
// with a space after them, the rest as it is.
std::string css(const std::string& v) {
    std::string out;
    for (char32_t c : chars_of(v)) {
        if (c >= 0x80 || alnum(static_cast<unsigned char>(c))) out += utf8_of(c);
        else out += fmt::format("\\{:x} ", static_cast<uint32_t>(c));
    }
    return out;
}

// Quoted-printable, with a soft line break after the first 8 characters.
std::string quoted_printable(const std::string& v) {
    std::string out;
    size_t n = 0;
    for (unsigned char c : v) {
        if (n++ == 8) out += "=\r\n";
        if ((c >= 0x21 && c <= 0x7E && c != '=') || c == ' ') out += static_cast<char>(c);
        else out += fmt::format("={:02X}", c);
    }
    return out;
}

// MIME Q words, the value in two words split between characters.
std::string mime_q(const std::string& v) {
    auto word = [](const std::string& part) {
        std::string out = "=?UTF-8?Q?";
        for (unsigned char c : part) {
            if (c == ' ') out += '_';
            else if (alnum(c)) out += static_cast<char>(c);
            else out += fmt::format("={:02X}", c);
        }
        return out + "?=";
    };
    const size_t half = mendrel::utf8::floor_boundary(v, v.size() / 2);
    return word(v.substr(0, half)) + "\r\n " + word(v.substr(half));
}

struct Encoded {
    std::string label;
    std::string secret;  // name
    std::string text;
};

std::vector<Encoded> encodings(const std::map<std::string, std::string>& secrets) {
    std::vector<Encoded> out;
    for (const auto& [name, v] : secrets) {
        auto add = [&](const std::string& label, std::string text) { out.push_back({label, name, std::move(text)}); };
        add("json", json(v, false, false));
        add("json \\/", json(v, true, false));
        add("json \\/ and \\u", json(v, true, true));
        add("json in json", json("{\"s\":\"" + json(v, true, true) + "\"}", false, false));
        add("quote() keeping / and ~", percent(v, "_.-~/"));
        add("urlencode() with +", percent(v, "_.-", true));
        add("path escaper keeping ! & = #", percent(v, "-._~!$&'()*+,;=:@/#"));
        add("double encoding", percent(percent(v, "-_.!~*'()"), ""));
        add("RFC 5987", "attachment; filename*=UTF-8''" + percent(v, "!#$&+-.^_`|~"));
        add("named references", html_named(v));
        add("numeric references with zeros", html_zeros(v));
        add("numeric references without ;", html_no_semicolon(v));
        add("css", css(v));
        add("quoted-printable", quoted_printable(v));
        add("MIME Q", mime_q(v));
        add("NFD", unicode::normalize(v, unicode::NormalForm::nfd));
        add("NFKC", unicode::normalize(v, unicode::NormalForm::nfkc));
        add("NFKD", unicode::normalize(v, unicode::NormalForm::nfkd));
        add("JSON of NFD", json(unicode::normalize(v, unicode::NormalForm::nfd), true, true));
        add("percent-encoded JSON", percent(json(v, true, true), "-_.!~*'()"));
        add("HTML of JSON", html_named(json(v, false, false)));
        const size_t half = mendrel::utf8::floor_boundary(v, v.size() / 2);
        add("half percent, half references", percent(v.substr(0, half), "") + html_zeros(v.substr(half)));
        add("half JSON, half CSS", json(v.substr(0, half), true, true) + css(v.substr(half)));
    }
    return out;
}

// A header value the server may send: visible ASCII and blanks.
bool header_value(const std::string& v) {
    for (unsigned char c : v)
        if (c < 0x20 || c > 0x7E) return false;
    return true;
}

std::string latin1(const std::string& v) {
    std::string out;
    for (char32_t c : chars_of(v)) out += static_cast<char>(c);
    return out;
}

std::string html_text(const std::string& v) {
    std::string out;
    for (char c : v) {
        if (c == '&') out += "&amp;";
        else if (c == '<') out += "&lt;";
        else if (c == '>') out += "&gt;";
        else out += c;
    }
    return out;
}

// The page shows every encoded text and logs each one on the console.
const char* kScript = R"(const r = app.request('GET', '/enc');
print(r.text);
print(JSON.stringify(r.headers));
app.step('headers ' + JSON.stringify(r.headers));
app.navigate('/page');
app.waitFor('#done');
print(app.readText());
app.step('page ' + app.readText('#last'));
app.snapshot();
throw new Error('end ' + r.headers['x-latin1']);
)";

TEST(SecretEncodings, NoPieceOfASecretIsWrittenInAnyEncodingServersUse) {
    const std::map<std::string, std::string> secrets = {
        {"punct", "Qu\"o'te<&>=/~*!#Zeta 9"},
        {"latin", "N\xC3\xB6n-\xC3\x85scii/\xC3\x98rsted-\xC3\xA9\xC3\x9F\xC3\xBC"},
        {"astral", "Astral\xF0\x9F\x94\x91\xEF\xAC\x81Key\xF0\x9F\x98\x80Value\xF0\x9D\x94\x98"},
        {"newline", "Line1\nLine2\tTabbed=Value%x"},
    };
    const std::vector<Encoded> sent = encodings(secrets);

    std::string body, lines;
    http::HttpHeaders headers{{"Content-Type", "text/plain; charset=utf-8"}};
    for (size_t i = 0; i < sent.size(); ++i) {
        body += sent[i].label + ": " + sent[i].text + "\n";
        lines += "<pre>" + html_text(sent[i].text) + "</pre>\n";
        if (header_value(sent[i].text)) headers.push_back({fmt::format("X-E{}", i), sent[i].text});
    }
    // A header value in Latin-1, as servers send one (not UTF-8).
    headers.push_back({"X-Latin1", latin1(secrets.at("latin"))});
    std::string logs = "<script>\nconst texts = [";
    for (const auto& e : sent) logs += "\"" + json(e.text, true, true) + "\",";
    logs += "];\nfor (const t of texts) console.log(t);\n</script>\n";
    const std::string page = "<html><head><title>encodings</title></head><body>\n" + lines +
                             "<p id=\"last\">" + html_named(secrets.at("latin")) + "</p>" + logs +
                             "<p id=\"done\">done</p></body></html>";

    http::HttpServer server{"<html><body>start</body></html>"};
    server.route("/enc", http::plain(200, body, headers));
    server.route("/page", http::html(page));

    TempFolder dir;
    const auto [secrets_path, secret_refs] = mendrel::test::secrets_file(dir, secrets);
    const fs::path test = dir.write("enc.toml", mendrel::test::site_test_doc("enc", kScript, "/", secret_refs));
    const fs::path out = dir.path / "out";
    const auto r = mendrel::test::run_site_test(test, server.port(), secrets_path, out);

    const auto written = mendrel::test::written_by(r, out);
    const std::string result = slurp(out / "result.json");
    ASSERT_FALSE(result.empty()) << r.out << r.err;

    // The channels were taken: the answers reached the output, masked.
    for (const char* name : {"punct", "latin", "astral", "newline"})
        EXPECT_NE(r.out.find(fmt::format("<secret:{}>", name)), std::string::npos) << name << "\n" << r.out;
    EXPECT_NE(result.find("\"name\": \"page <secret:latin>\""), std::string::npos) << result;
    EXPECT_NE(r.out.find("\"x-latin1\":\"<secret:latin>\""), std::string::npos) << r.out;

    constexpr size_t kPiece = 12;
    for (const auto& [name, value] : secrets) {
        std::set<std::string> pieces;
        for (const std::string& v : {value, unicode::normalize(value, unicode::NormalForm::nfkc),
                                     unicode::normalize(value, unicode::NormalForm::nfd)})
            for (size_t at = 0; at + kPiece <= v.size(); ++at) pieces.insert(v.substr(at, kPiece));
        for (const auto& [where, bytes] : written)
            for (size_t at = 0; at + kPiece <= bytes.size(); ++at)
                if (pieces.contains(bytes.substr(at, kPiece))) {
                    ADD_FAILURE() << "a piece of secret " << name << " \"" << bytes.substr(at, kPiece) << "\" in "
                                  << where << ": ..." << bytes.substr(at >= 80 ? at - 80 : 0, 80 + kPiece + 40)
                                  << "...";
                    break;
                }
    }
    for (const auto& e : sent)
        for (const auto& [where, bytes] : written)
            EXPECT_EQ(bytes.find(e.text), std::string::npos)
                << "secret " << e.secret << " as " << e.label << " \"" << e.text << "\" in " << where;
}

}  // namespace
