// No secret leaves a `mendrel-agent test run` in real Chromium when a page
// in any charset the browser writes hands it to the browser's own encoders.
// One page holds the values in its fields and a frame in each charset (every
// single-byte one, the Chinese, Japanese and Korean ones, x-user-defined,
// UTF-8 and UTF-16), and each frame sends every value through a GET form, a
// POST form (urlencoded, and multipart as a field and as a file's name), a
// link, `location.search` set from script, and an image's URL, also right
// after a character that leaves ISO-2022-JP's encoder in another set. The
// browser encodes each in the frame's charset ("&#N;" for a character the
// charset lacks, CR LF for a form's line break, none in a URL;
// location.search in UTF-8). The server shows each back as it
// came and as the bytes it spells, in a page of that charset, in a body and
// in headers; the page logs and shows what its frames got. The bytes the
// browser sent are held to those the agent's tables expect, and every byte
// the run wrote is searched for every 6 bytes in a row of each value in each
// form it was sent in.

#include <map>
#include <set>
#include <string_view>
#include <unordered_map>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "agent/local/local_files.hpp"
#include "agent/local/site_runs.hpp"
#include "core/charsets.hpp"
#include "core/utf8.hpp"
#include "support/files.hpp"
#include "support/http_server.hpp"

using mendrel::test::TempFolder;
namespace fs = std::filesystem;
namespace http = mendrel::test;
namespace charsets = mendrel::charsets;

// Named apart: the sources of a test program are compiled together.
namespace secret_form_channels {
namespace {

using mendrel::test::slurp;

std::string u8(std::initializer_list<char32_t> cs) {
    std::string out;
    for (char32_t c : cs) mendrel::utf8::append(out, c);
    return out;
}

// The values every frame sends: ASCII only; ASCII with the two characters
// ISO-2022-JP's JIS-Roman set lacks; characters no legacy charset holds all
// of (an emoji, "〜", CJK, Latin, Cyrillic); punctuation a form or a URL
// escapes, a space and a quote among them; and lines (the page's field for
// it a text area).
const std::map<std::string, std::string> kShared = {
    {"ascii", "Asc7Plain-Qzwx9v"},
    {"tilde", "Tk9r~W\\x7Lm2qZ"},
    {"lacks", "Lk4" + u8({0x1F600, 0x301C, 0x6F22, 0xE9, 0x416, 0x45E}) + "kT9pL2wq"},
    {"punct", "Pq~1\\x \"" + u8({0xE9, 0x65E5}) + "'~Zq8Wm"},
    {"lines", "Ln5qRt8w\nZk3m" + u8({0xE9}) + "Vx7p\nYb2c"},
};

// Values of the characters where the standard's encoder writes bytes other
// converters do not, by charset: Shift_JIS's and EUC-JP's "¥", "‾" and "−"
// and the kanji and numerals JIS X 0208 holds twice, ISO-2022-JP's
// half-width katakana, gb18030's compatibility forms, Private Use mappings
// and four-byte ranges, Big5's kana, Cyrillic and doubled box drawings,
// KOI8-U's "ў", the Hangul only EUC-KR's extension holds, x-user-defined.
const std::map<std::string, std::string> kOdd = {
    {"Shift_JIS", u8({0xA5, 0x203E, 0x2212, 0x7E8A, 0x2170, 0xFFE2}) + "Sj5mXq2Rw"},
    {"EUC-JP", u8({0xA5, 0x203E, 0x2212, 0x7E8A, 0x2170, 0xA6, 0xFF76}) + "Ej6nYr3Sx"},
    {"ISO-2022-JP", u8({0xFF8A, 0xFF9F, 0xFF7D, 0xFF9C, 0xA5, 0x203E, 0x2212, 0x7E8A}) + "Ij7pZs4Ty"},
    {"gb18030", u8({0xE5E5, 0xFE10, 0xE78D, 0x9FB4, 0xE81E, 0xE7C7, 0x1E3F, 0xA5, 0x452, 0x1F511}) + "Gb8qAt5Uz"},
    {"GBK", u8({0xE5E5, 0xFE10, 0xE78D, 0x20AC, 0xA5, 0x1F511}) + "Gk9rBu6Va"},
    {"Big5", u8({0x3071, 0x3059, 0x308F, 0x41F, 0x430, 0x2550, 0x255E, 0x5341, 0x5345, 0x7BB8, 0xC0}) + "Bg2sCv7Wb"},
    {"KOI8-U", u8({0x45E, 0x40E, 0x491, 0x404}) + "Ku3tDw8Xc"},
    {"EUC-KR", u8({0xB620, 0xBE44, 0xBC00}) + "Kr4uEx9Yd"},
    {"x-user-defined", u8({0xF780, 0xF7C1, 0xF7FF, 0xE9}) + "Xu5vFy2Ze"},
};

// Characters to make each charset's value of characters it holds from:
// the first few of these it has.
const std::vector<char32_t> kPool = {
    0xE9,   0xFC,   0xC5,   0x416,  0x44F,  0x3A9,  0x3B2,  0x5D0,  0x5E9,  0x62C,  0x634,  0xE01,  0xE2A,
    0x105,  0x151,  0x159,  0x163,  0x11F,  0x117,  0x1E03, 0x175,  0x20AC, 0x201E, 0x2026, 0x65E5, 0x672C,
    0x5BC6, 0x78BC, 0xBE44, 0xBC00, 0x30D1, 0x30B9, 0xF780, 0xF7A5, 0x1EA0, 0x1B0,  0xF8FF};

// What stands right before a value in the channel that puts one there:
// "¥" leaves ISO-2022-JP's encoder in JIS-Roman, "日" in JIS X 0208.
const std::vector<std::string> kBefore = {u8({0xA5}), u8({0x65E5})};

bool is_utf16(const std::string& e) { return e == "UTF-16LE" || e == "UTF-16BE"; }

// The charset a frame's forms and URLs are written in.
std::string sent_in(const std::string& encoding, const std::string& channel) {
    return is_utf16(encoding) || channel == "loc" ? "UTF-8" : encoding;
}

struct Frame {
    std::string encoding;              // the standard's name, also the frame's label
    std::vector<std::string> secrets;  // the names of the values it sends
};

struct Table {
    std::vector<Frame> frames;
    std::map<std::string, std::string> secrets;
};

Table table() {
    Table t;
    t.secrets = kShared;
    std::vector<std::string> encodings(charsets::web_encodings().begin(), charsets::web_encodings().end());
    for (const char* e : {"UTF-8", "UTF-16LE", "UTF-16BE"}) encodings.emplace_back(e);
    static const char* kLetters = "ABCDEFGHJKMNPQRSTUVWXYZabcdefghjkmnpqrstuvwxyz";
    for (size_t k = 0; k < encodings.size(); ++k) {
        const std::string& e = encodings[k];
        Frame frame{e, {}};
        for (const auto& [name, value] : kShared) frame.secrets.push_back(name);
        std::string has;
        for (char32_t c : kPool) {
            const std::string one = u8({c});
            if (e.starts_with("UTF-") || charsets::encode(e, one)) has += one;
            if (has.size() >= 12) break;
        }
        // Six letters and digits of its own, so that no two values share a
        // run of 6 bytes.
        std::string tail = "Hx";
        for (size_t i = 0; i < 5; ++i) tail += kLetters[(k * 7 + i * 13 + i * k) % 46];
        const std::string name = fmt::format("has{}", k);
        t.secrets[name] = "Hs" + has + tail + std::to_string(k);
        frame.secrets.push_back(name);
        if (kOdd.contains(e)) {
            const std::string odd = fmt::format("odd{}", k);
            t.secrets[odd] = kOdd.at(e);
            frame.secrets.push_back(odd);
        }
        t.frames.push_back(std::move(frame));
    }
    return t;
}

// The text (UTF-8) in UTF-16.
std::string utf16_of(const std::string& text, bool little) {
    std::string out;
    auto unit = [&](uint32_t u) {
        const char lo = static_cast<char>(u & 0xFF), hi = static_cast<char>(u >> 8);
        out += little ? lo : hi;
        out += little ? hi : lo;
    };
    size_t pos = 0;
    while (pos < text.size()) {
        const char32_t c = mendrel::utf8::decode(text, pos).value_or(0xFFFD);
        if (c > 0xFFFF) {
            unit(0xD800 + ((c - 0x10000) >> 10));
            unit(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            unit(c);
        }
    }
    return out;
}

// A page's text in its charset: the bytes as they are, in UTF-16 the text
// read as UTF-8.
std::string in_charset(const std::string& text, const std::string& encoding) {
    return is_utf16(encoding) ? utf16_of(text, encoding == "UTF-16LE") : text;
}

http::HttpReply page_reply(const std::string& text, const std::string& encoding) {
    return http::plain(200, in_charset(text, encoding), {{"Content-Type", "text/html; charset=" + encoding}});
}

// A JavaScript string of the text, every character beyond ASCII escaped:
// the frames' charsets read their scripts' bytes each its own way.
std::string js_string(const std::string& s) {
    std::string out = "'";
    size_t pos = 0;
    while (pos < s.size()) {
        const char32_t c = *mendrel::utf8::decode(s, pos);
        if (c == '\'' || c == '\\') out += std::string("\\") + static_cast<char>(c);
        else if (c < 0x80) out += static_cast<char>(c);
        else out += fmt::format("\\u{{{:x}}}", static_cast<uint32_t>(c));
    }
    return out + "'";
}

// The page the run fills: a field for each value, and the frames, each of
// which tells when it has loaded and hands back what it got; a button once
// every frame is ready.
std::string top_page(const Table& t) {
    std::string fields, frames;
    for (const auto& [name, value] : t.secrets)
        fields += name == "lines" ? fmt::format("<textarea id=\"f-{0}\" aria-label=\"{0}\"></textarea>\n", name)
                                  : fmt::format("<input id=\"f-{0}\" aria-label=\"{0}\">\n", name);
    for (size_t k = 0; k < t.frames.size(); ++k) frames += fmt::format("<iframe src=\"/frame?k={}\"></iframe>\n", k);
    return fmt::format(R"(<html><head><meta charset="utf-8"><title>channels</title></head><body>
{fields}<div id="echo"></div>
<script>
const frames = {count};
let ready = 0, came = 0;
function value(name) {{ return document.getElementById('f-' + name).value; }}
function loaded() {{
  if (++ready < frames) return;
  const go = document.createElement('button');
  go.id = 'go'; go.textContent = 'Go';
  go.onclick = () => {{ for (const f of document.querySelectorAll('iframe')) f.contentWindow.go(); }};
  document.body.appendChild(go);
}}
function arrived(texts) {{
  const echo = document.getElementById('echo');
  for (const t of texts) {{
    console.log(t);
    const p = document.createElement('p'); p.textContent = t; echo.appendChild(p);
  }}
  if (++came < frames) return;
  const done = document.createElement('p'); done.id = 'done'; done.textContent = 'done';
  document.body.appendChild(done);
}}
</script>
{frames}</body></html>)",
                       fmt::arg("fields", fields), fmt::arg("count", t.frames.size()), fmt::arg("frames", frames));
}

// A frame in its charset: on "go" it takes the values from the page and
// sends them through every channel into frames of its own and images, then
// hands the page what those show.
std::string frame_page(size_t k, const Frame& f) {
    std::string names, before;
    for (const auto& n : f.secrets) names += js_string(n) + ",";
    for (const auto& b : kBefore) before += js_string(b) + ",";
    return fmt::format(R"(<html><head><meta charset="{enc}"><title>frame {k}</title></head><body>
<form id="g" method="get" action="/sink/get" target="g{k}"><input type="hidden" name="k" value="{k}"></form>
<form id="p" method="post" action="/sink/post" target="p{k}"><input type="hidden" name="k" value="{k}"></form>
<form id="m" method="post" enctype="multipart/form-data" action="/sink/multi" target="m{k}">
<input type="hidden" name="k" value="{k}"></form>
<a id="a" target="a{k}">link</a>
<iframe name="g{k}"></iframe><iframe name="p{k}"></iframe><iframe name="m{k}"></iframe><iframe name="a{k}"></iframe>
<iframe id="l"></iframe>
<script>
const names = [{names}];
const before = [{before}];
const images = [];
let came = 0;
function values() {{ return names.map((n) => parent.value(n)); }}
function query() {{
  return 'k={k}&cs=' + document.characterSet + '&' + values().map((v, j) => 'v' + j + '=' + v).join('&');
}}
function arrived() {{
  if (++came < 5 + images.length) return;
  const texts = [];
  for (const f of document.querySelectorAll('iframe'))
    texts.push(f.contentWindow.location.href + ' ' + f.contentDocument.body.textContent);
  for (const i of images) texts.push(i.src);
  parent.arrived(texts);
}}
function image(url) {{
  const i = new Image();
  images.push(i);
  i.onload = i.onerror = arrived;
  i.src = url;
}}
function go() {{
  const vs = values();
  for (const id of ['g', 'p', 'm']) {{
    const form = document.getElementById(id);
    vs.forEach((v, j) => {{
      const input = document.createElement('input');
      input.type = 'hidden'; input.name = 'v' + j; input.value = v;
      form.appendChild(input);
    }});
  }}
  const m = document.getElementById('m');
  vs.forEach((v, j) => {{
    const files = new DataTransfer();
    files.items.add(new File(['x'], v));
    const input = document.createElement('input');
    input.type = 'file'; input.name = 'f' + j;
    m.appendChild(input);
    input.files = files.files;
  }});
  for (const id of ['g', 'p', 'm']) document.getElementById(id).submit();
  const a = document.getElementById('a');
  a.href = '/sink/link?' + query();
  a.click();
  document.getElementById('l').src = '/sink/loc?k={k}';
  image('/sink/img?' + query());
  vs.forEach((v, j) => before.forEach((b, i) => image('/sink/ctx?k={k}&j=' + j + '&b=' + i + '&v=' + b + v)));
}}
parent.loaded();
</script></body></html>)",
                       fmt::arg("enc", f.encoding), fmt::arg("k", k), fmt::arg("names", names),
                       fmt::arg("before", before));
}

// Percent-decodes a text; with `plus`, "+" is a space (a form's body).
std::string unpercent(std::string_view s, bool plus) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size() + 0 && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
            out += static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16));
            i += 2;
        } else {
            out += plus && s[i] == '+' ? ' ' : s[i];
        }
    }
    return out;
}

// Whether a field the frames send starts at `at`: a field ends only at an
// "&" before one, as ISO-2022-JP's bytes between its escapes may be "&".
bool field_starts(std::string_view q, size_t at) {
    size_t end = at;
    while (end < q.size() && std::isalnum(static_cast<unsigned char>(q[end]))) ++end;
    const std::string_view name = q.substr(at, end - at);
    const bool known = name == "k" || name == "cs" || name == "j" || name == "b" || name == "v" ||
                       (name.size() >= 2 && name[0] == 'v' && std::isdigit(static_cast<unsigned char>(name[1])));
    return known && end < q.size() && q[end] == '=';
}

// The fields of a query or a urlencoded body, as they came.
std::map<std::string, std::string> raw_fields(std::string_view q) {
    std::map<std::string, std::string> out;
    size_t at = 0;
    while (at < q.size()) {
        size_t end = q.find('&', at);
        while (end != std::string_view::npos && !field_starts(q, end + 1)) end = q.find('&', end + 1);
        end = std::min(end, q.size());
        const std::string_view field = q.substr(at, end - at);
        const size_t eq = field.find('=');
        if (eq != std::string_view::npos) out[std::string(field.substr(0, eq))] = std::string(field.substr(eq + 1));
        at = end + 1;
    }
    return out;
}

std::map<std::string, std::string> decoded(const std::map<std::string, std::string>& raw, bool plus) {
    std::map<std::string, std::string> out;
    for (const auto& [name, value] : raw) out[name] = unpercent(value, plus);
    return out;
}

// The fields of a multipart body: each value by its name, and each file's
// name under "file:" and its field's name.
std::map<std::string, std::string> multipart_fields(const std::string& body) {
    std::map<std::string, std::string> out;
    const std::string head = "Content-Disposition: form-data; name=\"";
    size_t at = 0;
    while ((at = body.find(head, at)) != std::string::npos) {
        at += head.size();
        const size_t name_end = body.find('"', at);
        const std::string name = body.substr(at, name_end - at);
        const size_t line_end = body.find("\r\n", name_end);
        const std::string rest = body.substr(name_end + 1, line_end - name_end - 1);
        const size_t value_at = body.find("\r\n\r\n", line_end) + 4;
        const size_t value_end = body.find("\r\n--", value_at);
        if (rest.starts_with("; filename=\"")) out["file:" + name] = rest.substr(12, rest.size() - 13);
        else out[name] = body.substr(value_at, value_end - value_at);
        at = value_end;
    }
    return out;
}

// A channel's fields as the sink reads them.
std::map<std::string, std::string> fields_of(const std::string& channel, const http::HttpRequest& r) {
    const std::string query = r.target.substr(std::min(r.target.size(), r.target.find('?') + 1));
    if (channel == "multi") return multipart_fields(r.body);
    if (channel == "post") return decoded(raw_fields(r.body), true);
    return decoded(raw_fields(query), channel == "get");
}

// What a sink answers: what came, as it came and as the fields it spells, in
// the charset the browser wrote it in, and a call to the frame that sent
// it. (An image gets no picture: its error is its end.)
std::string sink_page(const std::string& channel, const std::string& came,
                      const std::map<std::string, std::string>& fields, const std::string& encoding) {
    std::string text =
        fmt::format("<html><head><meta charset=\"{}\"><title>{}</title></head><body><p>", encoding, channel);
    text += came + "</p><pre>";
    for (const auto& [name, value] : fields) text += name + ": " + value + "\n";
    return text + "</pre><script>parent.arrived()</script></body></html>";
}

// As a URL's query holds bytes: those outside the special-query set as
// they are, the rest "%XX"; an error's "&#N;" as "%26%23N%3B" (not where
// ISO-2022-JP's escapes have switched to JIS X 0208, whose bytes may be
// "&#" too).
std::string query_escaped(std::string_view bytes) {
    std::string out;
    bool jis = false;
    for (size_t i = 0; i < bytes.size(); ++i) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        if (b == 0x1B && i + 2 < bytes.size()) jis = bytes[i + 1] == '$';
        const size_t close = bytes.find(';', i);
        if (!jis && b == '&' && i + 1 < bytes.size() && bytes[i + 1] == '#' && close != std::string_view::npos) {
            out += "%26%23" + std::string(bytes.substr(i + 2, close - i - 2)) + "%3B";
            i = close;
            continue;
        }
        const bool escaped = b < 0x21 || b > 0x7E || b == '"' || b == '#' || b == '<' || b == '>' || b == '\'';
        out += escaped ? fmt::format("%{:02X}", b) : std::string(1, static_cast<char>(b));
    }
    return out;
}

// The bytes as the browser sends them: in a form's body (letters, digits
// and *-._ kept, "+" for a space), as a multipart file's name (a quote and
// line breaks escaped), and in a URL's query.
std::string form_escaped(std::string_view bytes, bool lower) {
    std::string out;
    for (unsigned char b : bytes) {
        const bool kept = std::isalnum(b) || b == '*' || b == '-' || b == '.' || b == '_';
        if (kept && b < 0x80) out += static_cast<char>(b);
        else if (b == ' ') out += '+';
        else out += lower ? fmt::format("%{:02x}", b) : fmt::format("%{:02X}", b);
    }
    return out;
}

std::string file_name_escaped(std::string_view bytes) {
    std::string out;
    for (char b : bytes) out += b == '"' ? "%22" : b == '\r' ? "%0D" : b == '\n' ? "%0A" : std::string(1, b);
    return out;
}

// Every form the browser writes the bytes in, and the ways a page or a
// reader shows them.
std::set<std::string> forms_of_bytes(const std::string& encoding, const std::string& bytes) {
    std::string latin1;
    for (unsigned char b : bytes) mendrel::utf8::append(latin1, b);
    std::set<std::string> out = {bytes, latin1, form_escaped(bytes, false), form_escaped(bytes, true),
                                 query_escaped(bytes)};
    if (auto back = charsets::decode(encoding, bytes)) out.insert(*back);
    return out;
}

std::string crlf_lines(const std::string& text) {
    std::string out;
    for (char c : text) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
    return out;
}

std::string without_breaks(const std::string& text) {
    std::string out;
    for (char c : text)
        if (c != '\n' && c != '\r' && c != '\t') out += c;
    return out;
}

// One look over what the run wrote for every 6 bytes in a row of every form
// of every value: a failure for each value and each place that holds some of
// them. Six bytes that the forms of `innocent` (what the page puts beside a
// value) hold too prove nothing and are not looked for.
void expect_no_slice_of_any(const std::vector<std::pair<std::string, std::string>>& written,
                            const std::map<std::string, std::set<std::string>>& forms,
                            const std::set<std::string>& innocent) {
    std::set<std::string_view> ignored;
    for (const std::string& form : innocent)
        for (size_t at = 0; at + 6 <= form.size(); ++at) ignored.insert(std::string_view(form).substr(at, 6));
    std::unordered_map<std::string_view, const std::string*> slices;
    for (const auto& [name, list] : forms)
        for (const std::string& form : list)
            for (size_t at = 0; at + 6 <= form.size(); ++at)
                if (!ignored.contains(std::string_view(form).substr(at, 6)))
                    slices.emplace(std::string_view(form).substr(at, 6), &name);
    for (const auto& [where, bytes] : written) {
        std::set<const std::string*> told;
        for (size_t at = 0; at + 6 <= bytes.size(); ++at) {
            const auto it = slices.find(std::string_view(bytes).substr(at, 6));
            if (it == slices.end() || !told.insert(it->second).second) continue;
            ADD_FAILURE() << "6 bytes of secret " << *it->second << " \"" << it->first << "\" in " << where << ": ..."
                          << bytes.substr(at >= 60 ? at - 60 : 0, 60 + 6 + 30) << "...";
        }
    }
}

TEST(SecretFormChannels, NoValueTheBrowserEncodesInAnyCharsetIsWritten) {
    const Table t = table();
    http::HttpServer server{"<html><body>start</body></html>"};
    auto frame_of = [&](const std::map<std::string, std::string>& fields) -> const Frame& {
        return t.frames.at(std::stoul(fields.at("k")));
    };
    server.route("/top", page_reply(top_page(t), "UTF-8"));
    server.route("/frame", [&](const http::HttpRequest& r) {
        const size_t k = std::stoul(r.target.substr(r.target.find("k=") + 2));
        return page_reply(frame_page(k, t.frames.at(k)), t.frames.at(k).encoding);
    });
    for (const std::string channel : {"get", "post", "multi", "link", "img", "ctx", "loc"})
        server.route("/sink/" + channel, [&, channel](const http::HttpRequest& r) {
            const auto fields = fields_of(channel, r);
            const Frame& f = frame_of(fields);
            // The frame that sets location.search comes back with the values
            // in its query.
            if (channel == "loc" && !fields.contains("v0"))
                return page_reply("<html><body><script>location.search = '?' + parent.query();</script></body></html>",
                                  f.encoding);
            if (channel == "img" || channel == "ctx") return http::plain(200, "x", {{"Content-Type", "text/plain"}});
            const std::string came = channel == "post" || channel == "multi" ? r.body : r.target;
            const std::string shown =
                sent_in(f.encoding, channel) == "UTF-8" && !is_utf16(f.encoding) ? "UTF-8" : f.encoding;
            return page_reply(sink_page(channel, came, fields, shown), shown);
        });
    // What the browser sent from a frame, again: the values' bytes from its
    // GET form and its images in a body in its charset, and in headers.
    server.route("/raw", [&](const http::HttpRequest& r) {
        const size_t k = std::stoul(r.target.substr(r.target.find("k=") + 2));
        const Frame& f = t.frames.at(k);
        http::HttpHeaders headers{{"Content-Type", "text/plain; charset=" + f.encoding}};
        std::string body;
        for (const auto& request : server.requests()) {
            const std::string path = request.path();
            if (path != "/sink/get" && path != "/sink/ctx") continue;
            const auto fields = fields_of(path.substr(6), request);
            if (std::stoul(fields.at("k")) != k) continue;
            for (const auto& [name, bytes] : fields) {
                if (name != "v" &&
                    !(name.size() >= 2 && name[0] == 'v' && std::isdigit(static_cast<unsigned char>(name[1]))))
                    continue;
                body += name + "=" + bytes + "\n";
                if (bytes.find_first_of("\x1B\r\n") == std::string::npos && !is_utf16(f.encoding))
                    headers.push_back({fmt::format("X-{}-{}", headers.size(), name), bytes});
            }
        }
        return http::plain(200, is_utf16(f.encoding) ? in_charset(body, f.encoding) : body, headers);
    });

    std::string names = "[", keys = "[";
    for (const auto& [name, value] : t.secrets) names += js_string(name) + ",";
    for (size_t k = 0; k < t.frames.size(); ++k) keys += fmt::format("{},", k);
    const std::string script = fmt::format(R"(app.navigate('/top');
for (const n of {}]) app.fill('#f-' + n, app.secret(n));
app.click('#go');
app.waitFor('#done');
print(app.readText());
app.snapshot();
for (const k of {}]) {{
  const r = app.request('GET', '/raw?k=' + k);
  print(r.text, JSON.stringify(r.headers));
}}
throw new Error('end');
)",
                                           names, keys);
    TempFolder dir;
    const auto [secrets_path, secret_refs] = mendrel::test::secrets_file(dir, t.secrets);
    const fs::path test =
        dir.write("channels.toml", mendrel::test::site_test_doc("channels", script, "/", secret_refs));
    const fs::path out = dir.path / "out";
    const auto r = mendrel::test::run_site_test(test, server.port(), secrets_path, out, "trace");

    const std::string result = slurp(out / "result.json");
    ASSERT_FALSE(result.empty()) << r.out << r.err;
    EXPECT_NE(result.find("script error: end"), std::string::npos) << result.substr(0, 2000);

    // What the browser sent, held to what the agent's tables say a form or a
    // URL in that charset holds, and every form of it by value.
    std::map<std::string, std::set<std::string>> forms;
    std::set<std::string> innocent;
    std::set<std::pair<size_t, std::string>> channels;
    for (const auto& request : server.requests()) {
        const std::string path = request.path();
        if (!path.starts_with("/sink/")) continue;
        const std::string channel = path.substr(6);
        const auto fields = fields_of(channel, request);
        if (!fields.contains("v0") && !fields.contains("v")) continue;
        const Frame& f = frame_of(fields);
        const std::string encoding = sent_in(f.encoding, channel);
        channels.insert({std::stoul(fields.at("k")), channel});
        const std::string why = f.encoding + " " + channel;
        if (fields.contains("cs")) {
            EXPECT_EQ(fields.at("cs"), f.encoding) << why;
        }
        const bool url = channel != "get" && channel != "post" && channel != "multi";
        const auto raw = url ? raw_fields(request.target.substr(request.target.find('?') + 1))
                             : std::map<std::string, std::string>{};
        for (size_t j = 0; j < f.secrets.size(); ++j) {
            const std::string& name = f.secrets[j];
            const std::string& value = t.secrets.at(name);
            // A value right after another character comes with that
            // character's bytes first: the value's own are what follows them.
            std::string before, key = fmt::format("v{}", j);
            if (channel == "ctx") {
                if (fields.at("j") != std::to_string(j)) continue;
                before = kBefore.at(std::stoul(fields.at("b")));
                key = "v";
            }
            // A form sends a line break as CR LF, a URL drops it.
            auto as_sent = [&](const std::string& text) {
                return charsets::encode_form(encoding, before + text).value_or("(none)");
            };
            const std::string expected = as_sent(url ? without_breaks(value) : crlf_lines(value));
            std::vector<std::string> sent;
            if (channel == "multi") {
                EXPECT_EQ(fields.at(key), expected) << why << " " << name;
                EXPECT_EQ(fields.at("file:f" + std::to_string(j)), file_name_escaped(as_sent(value)))
                    << why << " " << name;
                sent = {fields.at(key), fields.at("file:f" + std::to_string(j))};
            } else if (url) {
                // Compared as escaped: ISO-2022-JP's bytes between its
                // escapes may be "%" and hex digits, which no decoding tells
                // from an escape.
                EXPECT_EQ(raw.at(key), query_escaped(expected)) << why << " " << name;
                sent = {fields.at(key)};
            } else {
                EXPECT_EQ(fields.at(key), expected) << why << " " << name;
                sent = {fields.at(key)};
            }
            size_t own = 0;
            if (!before.empty()) {
                const std::string alone = charsets::encode_form(encoding, before).value_or("");
                while (own < alone.size() && own < expected.size() && alone[own] == expected[own]) ++own;
                innocent.merge(forms_of_bytes(encoding, alone));
            }
            for (const std::string& bytes : sent)
                forms[name].merge(forms_of_bytes(encoding, bytes.substr(std::min(own, bytes.size()))));
            forms[name].insert(value);
        }
    }
    // Every frame sent through every channel.
    for (size_t k = 0; k < t.frames.size(); ++k)
        for (const char* channel : {"get", "post", "multi", "link", "img", "ctx", "loc"})
            EXPECT_TRUE(channels.contains({k, channel})) << t.frames[k].encoding << " " << channel;

    expect_no_slice_of_any(mendrel::test::written_by(r, out), forms, innocent);
}

}  // namespace
}  // namespace secret_form_channels
