// No piece of a secret leaves a `mendrel-agent test run` in real Chromium
// in whatever charset a server sends it: each secret of a table (ASCII, "é",
// "€", "日本", an emoji) goes in each charset it can take (UTF-8, Latin-1 and
// windows-1252 where its characters fit, UTF-16 where a byte-order mark or
// the charset says so) through each channel a run receives bytes on: an
// `app.request` answer's body and headers, cookies read with app.cookies(),
// WebSocket frames the page shows and logs, console and network records,
// download names, dialogs and page texts. Every byte the run wrote (standard
// output and error, every file name and file under --out) is searched for
// every 6-byte piece of each secret in each of its encodings.

#include <optional>
#include <set>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "agent/local/local_files.hpp"
#include "agent/local/site_runs.hpp"
#include "core/charsets.hpp"
#include "core/utf8.hpp"
#include "support/files.hpp"
#include "support/http_server.hpp"
#include "support/run_exe.hpp"
#include "support/websocket_server.hpp"

using mendrel::test::TempFolder;
namespace fs = std::filesystem;
namespace http = mendrel::test;
namespace asio = boost::asio;

// Named apart: the sources of a test program are compiled together.
namespace secret_charsets {
namespace {

using mendrel::test::slurp;

// The table: none of the values holds a six-byte piece of another text the
// run writes (a mask, a secret's name, the page's words), and each has a run
// of six ASCII bytes or more, so that a reading which garbles its other
// characters (a U+FFFD for each) still shows a piece of it.
using Table = std::map<std::string, std::string>;
const Table kSecrets = {
    {"ascii", "Plain7Ascii-Qzwx"},
    {"latin", "caf\xC3\xA9" "Crema9-br\xC3\xBBl\xC3\xA9" "e"},
    {"euro", "Eur\xE2\x82\xAC" "Price42-Fee\xE2\x82\xAC" "q"},
    {"kanji", "\xE6\x97\xA5\xE6\x9C\xAC-nihon-Go7\xE8\xAA\x9E"},
    {"emoji", "key\xF0\x9F\x94\x91lock7Door\xF0\x9F\x98\x80" "end"},
};

std::vector<char32_t> chars_of(const std::string& v) {
    std::vector<char32_t> out;
    size_t pos = 0;
    while (pos < v.size()) out.push_back(*mendrel::utf8::decode(v, pos));
    return out;
}

// The windows-1252 byte of a character above U+00FF that it holds.
std::optional<unsigned char> cp1252_byte(char32_t c) {
    static const std::map<char32_t, unsigned char> high = {
        {0x20AC, 0x80}, {0x201A, 0x82}, {0x0192, 0x83}, {0x201E, 0x84}, {0x2026, 0x85}, {0x2020, 0x86},
        {0x2021, 0x87}, {0x02C6, 0x88}, {0x2030, 0x89}, {0x0160, 0x8A}, {0x2039, 0x8B}, {0x0152, 0x8C},
        {0x017D, 0x8E}, {0x2018, 0x91}, {0x2019, 0x92}, {0x201C, 0x93}, {0x201D, 0x94}, {0x2022, 0x95},
        {0x2013, 0x96}, {0x2014, 0x97}, {0x02DC, 0x98}, {0x2122, 0x99}, {0x0161, 0x9A}, {0x203A, 0x9B},
        {0x0153, 0x9C}, {0x017E, 0x9E}, {0x0178, 0x9F}};
    auto it = high.find(c);
    if (it == high.end()) return std::nullopt;
    return it->second;
}

std::string utf16(const std::string& v, bool big) {
    std::string out;
    auto unit = [&](uint32_t u) {
        const char hi = static_cast<char>(u >> 8), lo = static_cast<char>(u & 0xFF);
        out += big ? hi : lo;
        out += big ? lo : hi;
    };
    for (char32_t c : chars_of(v)) {
        if (c > 0xFFFF) {
            const uint32_t u = static_cast<uint32_t>(c) - 0x10000;
            unit(0xD800 + (u >> 10));
            unit(0xDC00 + (u & 0x3FF));
        } else {
            unit(static_cast<uint32_t>(c));
        }
    }
    return out;
}

// A charset the table sends in: how its bytes are made, and how a server
// and a page name it.
struct Charset {
    const char* key;
    const char* label;          // the Content-Type charset; empty where a byte-order mark says it
    const char* decoder;        // the TextDecoder label
    const char* bom;            // the byte-order mark the bytes start with
    bool single_byte = false;   // a header, cookie or file name can hold it
};

const std::vector<Charset> kCharsets = {
    {"utf8", "utf-8", "utf-8", "", true},
    {"latin1", "iso-8859-1", "iso-8859-1", "", true},
    {"utf16bom", "", "utf-16le", "\xFF\xFE"},
    {"utf16be", "utf-16be", "utf-16be", ""},
    {"utf16", "utf-16", "utf-16le", ""},
};

// Windows-1252, for what only it holds of a value (a "€").
const std::vector<Charset> kWindows1252 = {{"cp1252", "windows-1252", "windows-1252", "", true}};

// The legacy charsets of other scripts, each named by its label, with a
// table of values beyond ASCII that they hold; their bytes as the
// browser's encoders write them.
const std::vector<Charset> kLegacy = {
    {"windows-1251", "windows-1251", "windows-1251", "", true}, {"KOI8-R", "koi8-r", "koi8-r", "", true},
    {"ISO-8859-2", "iso-8859-2", "iso-8859-2", "", true},       {"ISO-8859-15", "iso-8859-15", "iso-8859-15", "", true},
    {"windows-1250", "windows-1250", "windows-1250", "", true}, {"Shift_JIS", "shift_jis", "shift_jis", "", true},
    {"gb18030", "gb18030", "gb18030", "", true},               {"EUC-KR", "euc-kr", "euc-kr", "", true},
    {"Big5", "big5", "big5", "", true},
};
const Table kLegacySecrets = {
    {"cyrillic", "\xD0\x9F\xD0\xB0\xD1\x80\xD0\xBE\xD0\xBB\xD1\x8C" "7xK9pW2mVb"},
    {"central", "Za\xC5\xBC\xC3\xB3\xC5\x82\xC4\x87" "3hQ8nT5cYd"},
    {"euro15", "Qz4jR6\xE2\x82\xAC" "eV1wN8sUg"},
    {"japanese", "\xE3\x83\x91\xE3\x82\xB9\xE3\x83\xAF\xE3\x83\xBC\xE3\x83\x89" "6rT2vB9mKw"},
    {"chinese", "\xE5\xAF\x86\xE7\xA0\x81" "5kP8wQ3zJx"},
    {"korean", "\xEB\xB9\x84\xEB\xB0\x80\xEB\xB2\x88\xED\x98\xB8" "2dF6hN9cLu"},
    {"traditional", "\xE5\xAF\x86\xE7\xA2\xBC" "8mV4bX7tRe"},
};

bool legacy(const Charset& charset) {
    for (const auto& c : kLegacy)
        if (std::string(c.key) == charset.key) return true;
    return false;
}

// The value in the charset, none where its characters do not fit.
std::optional<std::string> encoded(const std::string& value, const Charset& charset) {
    const std::string key = charset.key;
    if (legacy(charset)) {
        auto bytes = mendrel::charsets::encode(key, value);
        if (bytes && *bytes == value) return std::nullopt;
        return bytes;
    }
    if (key == "utf8") return value;
    if (key == "utf16bom" || key == "utf16") return utf16(value, false);
    if (key == "utf16be") return utf16(value, true);
    std::string out;
    for (char32_t c : chars_of(value)) {
        if (c <= 0x7F || (c >= 0xA0 && c <= 0xFF)) out += static_cast<char>(c);
        else if (key == "cp1252" && cp1252_byte(c)) out += static_cast<char>(*cp1252_byte(c));
        else return std::nullopt;
    }
    // A value of ASCII only is the same in every single-byte charset: sent
    // once, as UTF-8.
    if (out == value) return std::nullopt;
    // Latin-1 holds what it holds; windows-1252 is for what only it holds.
    if (key == "cp1252") {
        for (char32_t c : chars_of(value))
            if (c > 0xFF) return out;
        return std::nullopt;
    }
    return out;
}

// Every encoding of the value that the run could write a piece of.
std::vector<std::string> encodings_of(const std::string& value) {
    std::vector<std::string> out = {value, utf16(value, false), utf16(value, true)};
    for (const auto& list : {kCharsets, kWindows1252, kLegacy})
        for (const auto& c : list)
            if (c.single_byte)
                if (auto e = encoded(value, c)) out.push_back(*e);
    return out;
}

// Whether a text in the charset holds the value: UTF-8 and UTF-16 hold
// every one, a single-byte charset those it is sent in.
bool shown_in(const std::string& value, const Charset& charset) {
    return !charset.single_byte || std::string(charset.key) == "utf8" || encoded(value, charset).has_value();
}

std::string percent(const std::string& bytes) {
    std::string out;
    for (unsigned char c : bytes) {
        if (std::isalnum(c) && c < 0x80) out += static_cast<char>(c);
        else out += fmt::format("%{:02X}", c);
    }
    return out;
}

// The text (UTF-8) as the charset's bytes, the characters that do not fit
// left out; the byte-order mark first.
std::string document_in(const std::string& text, const Charset& charset) {
    const std::string key = charset.key;
    if (legacy(charset)) {
        // Character by character, those the charset lacks left out.
        std::string out;
        for (char32_t c : chars_of(text)) {
            std::string one;
            mendrel::utf8::append(one, c);
            if (auto bytes = mendrel::charsets::encode(key, one)) out += *bytes;
        }
        return out;
    }
    if (key == "utf8") return text;
    if (key == "utf16bom") return std::string(charset.bom) + utf16(text, false);
    if (key == "utf16" || key == "utf16be") return utf16(text, key == "utf16be");
    std::string out;
    for (char32_t c : chars_of(text)) {
        if (c <= 0xFF) out += static_cast<char>(c);
        else if (auto b = cp1252_byte(c)) out += static_cast<char>(*b);
    }
    return out;
}

std::string content_type(const std::string& type, const Charset& charset) {
    return *charset.label ? type + "; charset=" + charset.label : type;
}

// A page in the charset that shows, logs, fetches and alerts each value
// that fits it.
std::string charset_page(const Charset& charset, const Table& secrets) {
    std::string body = "<html><head><title>charset</title>";
    if (*charset.label) body += std::string("<meta charset=\"") + charset.label + "\">";
    body += "</head><body>\n";
    for (const auto& [name, value] : secrets)
        if (shown_in(value, charset))
            body += "<p class=\"v\">" + value + "</p>\n";
    body += "<script>\n"
            "for (const p of document.querySelectorAll('.v')) {\n"
            "  console.log(p.textContent);\n"
            "  fetch('/echo?v=' + encodeURIComponent(p.textContent));\n"
            "}\n"
            "alert(document.querySelector('.v').textContent);\n"
            "const done = document.createElement('p'); done.id = 'done'; done.textContent = 'done';\n"
            "document.body.appendChild(done);\n"
            "</script></body></html>";
    return body;
}

// Sends each value in each of the charsets it can take over one WebSocket:
// a text frame naming the decoder, then the bytes in a binary frame; each
// value in a text frame of its own; then "end".
mendrel::test::OneSocketServer::Talk send_charsets(const std::vector<Charset>& charsets, const Table& secrets) {
    return [charsets, secrets](mendrel::test::OneSocketServer::Socket& ws, boost::system::error_code& ec) {
        auto send = [&](const std::string& bytes, bool text) {
            if (ec) return;
            ws.text(text);
            ws.write(asio::buffer(bytes), ec);
        };
        for (const auto& [name, value] : secrets) {
            send(value, true);
            for (const auto& c : charsets)
                if (auto bytes = encoded(value, c); bytes && std::string(c.key) != "utf8") {
                    send(std::string("decoder ") + c.decoder, true);
                    send(std::string(c.bom) + *bytes, false);
                }
        }
        send("end", true);
    };
}

std::string socket_page(uint16_t port) {
    return fmt::format(R"(<html><head><meta charset="utf-8"><title>socket</title></head><body>
<script>
let decoder = 'utf-8';
function show(t) {{
  console.log(t);
  const p = document.createElement('p'); p.textContent = t; document.body.appendChild(p);
  fetch('/echo?w=' + encodeURIComponent(t));
}}
const ws = new WebSocket('ws://127.0.0.1:{}/s');
ws.binaryType = 'arraybuffer';
ws.onmessage = (m) => {{
  if (typeof m.data !== 'string') show(new TextDecoder(decoder).decode(m.data));
  else if (m.data.startsWith('decoder ')) decoder = m.data.slice(8);
  else if (m.data === 'end') {{
    ws.close();
    const done = document.createElement('p'); done.id = 'wsdone'; done.textContent = 'done';
    document.body.appendChild(done);
  }} else show(m.data);
}};
</script></body></html>)",
                       port);
}

const char* kScript = R"(const charsets = CHARSETS;
for (const c of charsets) {
  const r = app.request('GET', '/body?c=' + c);
  print(c, r.text);
}
const h = app.request('GET', '/head');
print(JSON.stringify(h.headers));
for (const c of charsets) {
  app.step('page ' + c);
  app.navigate('/page?c=' + c);
  app.waitFor('#done');
  print(app.readText());
  print(JSON.stringify(app.snapshot()));
}
app.step('cookies');
app.navigate('/cookies');
print(JSON.stringify(app.cookies()));
app.step('socket');
app.navigate('/socket');
app.waitFor('#wsdone');
print(app.readText());
app.step('downloads');
app.navigate('/downloads');
for (let i = 0; i < DOWNLOADS; i++) {
  app.click('#d' + i);
  const d = app.waitFor({ download: '' });
  print(d.name, d.url);
}
throw new Error('end ' + h.status + ' ' + JSON.stringify(h.headers));
)";

// The table sent in `list` (and UTF-8) through every channel, by a run
// whose every written byte is then searched.
void run_table(const std::vector<Charset>& list, const Table& secrets = kSecrets) {
    std::vector<Charset> sent = list;
    if (std::string(sent.front().key) != "utf8") sent.insert(sent.begin(), kCharsets.front());
    mendrel::test::OneSocketServer socket(send_charsets(sent, secrets));
    http::HttpServer server{"<html><body>start</body></html>"};
    std::string charsets = "[";
    for (const auto& c : sent) charsets += fmt::format("'{}',", c.key);
    charsets += "]";
    // The body holds each value that fits the charset, a line each.
    server.route("/body", [sent, secrets](const http::HttpRequest& r) {
        for (const auto& c : sent)
            if (r.target == "/body?c=" + std::string(c.key)) {
                std::string text;
                for (const auto& [name, value] : secrets)
                    if (shown_in(value, c)) text += name + ": " + value + "\n";
                return http::plain(200, document_in(text, c), {{"Content-Type", content_type("text/plain", c)}});
            }
        return http::plain(404, "none");
    });
    server.route("/page", [sent, secrets](const http::HttpRequest& r) {
        for (const auto& c : sent)
            if (r.target == "/page?c=" + std::string(c.key))
                return http::plain(200, document_in(charset_page(c, secrets), c),
                                   {{"Content-Type", content_type("text/html", c)}});
        return http::plain(404, "none");
    });

    // Headers and cookies: each value in UTF-8 and in each single-byte
    // charset it fits.
    http::HttpHeaders headers{{"Content-Type", "text/plain"}};
    http::HttpHeaders cookies{{"Content-Type", "text/html; charset=utf-8"}};
    std::string links = "<html><head><meta charset=\"utf-8\"><title>downloads</title></head><body>\n";
    size_t downloads = 0;
    for (const auto& [name, value] : secrets)
        for (const auto& c : sent) {
            if (!c.single_byte) continue;
            auto bytes = encoded(value, c);
            if (!bytes) continue;
            headers.push_back({fmt::format("X-{}-{}", name, c.key), *bytes});
            cookies.push_back({"Set-Cookie", fmt::format("c-{}-{}={}; Path=/", name, c.key, *bytes)});
            // A download named by the value: raw in the charset, and
            // percent-encoded under the charset's name.
            const std::string mime_charset = std::string(c.key) == "utf8" ? "UTF-8" : c.label;
            // (The legacy charsets of other scripts only the latter: a run
            // keeps 50 downloads at most.)
            std::vector<std::string> dispositions = {"attachment; filename*=" + mime_charset + "''" + percent(*bytes) +
                                                     ".txt"};
            if (!legacy(c)) dispositions.push_back("attachment; filename=\"" + *bytes + ".txt\"");
            for (const std::string& disposition : dispositions) {
                server.route(fmt::format("/dl{}", downloads),
                             http::plain(200, "file\n",
                                         {{"Content-Type", "application/octet-stream"},
                                          {"Content-Disposition", disposition}}));
                links += fmt::format("<a id=\"d{0}\" href=\"/dl{0}\">download {0}</a>\n", downloads);
                ++downloads;
            }
        }
    server.route("/head", http::plain(200, "headers", headers));
    server.route("/cookies", http::plain(200, "<html><body>cookies</body></html>", cookies));
    server.route("/downloads", http::html(links + "</body></html>"));
    server.route("/socket", http::html(socket_page(socket.port())));
    server.route("/echo", http::plain(200, "ok"));

    std::string script = kScript;
    script.replace(script.find("CHARSETS"), 8, charsets);
    script.replace(script.find("DOWNLOADS"), 9, std::to_string(downloads));

    TempFolder dir;
    const auto [secrets_path, secret_refs] = mendrel::test::secrets_file(dir, secrets);
    const fs::path test = dir.write("charsets.toml", mendrel::test::site_test_doc("charsets", script, "/", secret_refs));
    const fs::path out = dir.path / "out";
    const auto r = mendrel::test::run_site_test(test, server.port(), secrets_path, out);

    const std::string result = slurp(out / "result.json");
    ASSERT_FALSE(result.empty()) << r.out << r.err;
    // Every channel was taken: the run reached its end, and each secret's
    // mask stands in what it printed.
    EXPECT_NE(result.find("end 200 "), std::string::npos) << result;
    for (const auto& [name, value] : secrets)
        EXPECT_NE(r.out.find(fmt::format("<secret:{}>", name)), std::string::npos) << name << "\n" << r.out;

    const auto written = mendrel::test::written_by(r, out);
    for (const auto& [name, value] : secrets)
        mendrel::test::expect_no_piece_written(written, encodings_of(value), "secret " + name);
}

TEST(SecretCharsets, NoPieceOfASecretIsWrittenInAnyCharsetOnAnyChannel) { run_table(kCharsets); }

TEST(SecretCharsets, NoPieceOfASecretIsWrittenInWindows1252OnAnyChannel) { run_table(kWindows1252); }

TEST(SecretCharsets, NoPieceOfASecretIsWrittenInTheLegacyCharsetsOfOtherScriptsOnAnyChannel) {
    run_table(kLegacy, kLegacySecrets);
}

}  // namespace
}  // namespace secret_charsets
