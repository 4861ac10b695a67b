#include "core/secrets.hpp"

#include <cctype>
#include <iterator>
#include <random>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/json.hpp"
#include "core/secrets_forms.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"

namespace mendrel {
namespace {

TEST(Secrets, ValuesWinOverExtraOnesOfTheSameName) {
    const Secrets s(Secrets::Table{{"pw", "hunter2"}}, {{"pw", "other"}, {"pin", "42"}});
    EXPECT_EQ(s.values(), (Secrets::Table{{"pin", "42"}, {"pw", "hunter2"}}));
    EXPECT_EQ(redact_text(s, "hunter2 other 42"), "<secret:pw> other <secret:pin>");
}

TEST(Secrets, EmptyAndNothingToMask) {
    const Secrets none;
    EXPECT_TRUE(none.empty());
    EXPECT_TRUE(none.masks_nothing());
    EXPECT_TRUE(none.values().empty());
    EXPECT_EQ(redact_text(none, "a b"), "a b");

    const Secrets blank(Secrets::Table{{"unset", ""}});
    EXPECT_FALSE(blank.empty());
    EXPECT_TRUE(blank.masks_nothing());
    EXPECT_EQ(redact_text(blank, "a b"), "a b");
}

TEST(Secrets, CopiesShareTheTableAndMaskAlike) {
    const Secrets::Table table{{"pw", "a b&c"}, {"short", "a"}, {"tok", "x\"y\\z"}};
    const Secrets s(table);
    const Secrets copy = s;
    EXPECT_EQ(&copy.values(), &s.values());
    for (const char* text : {"pass=a b&c;", "q=a+b%26c", "q=a%20b%26c", "t=x%22y%5Cz", "nothing"}) {
        EXPECT_EQ(redact_text(copy, text), redact_text(table, text)) << text;
    }
}

// The forms pages, the browser and the script engine were seen to make of
// a value, each masked where it stands in a text.
TEST(Secrets, EveryEncodedFormIsMasked) {
    const std::string pw = "p@ss w0rd!\"q\\z";
    const std::string umlaut = "pässwörd'(x)<y>&";
    const Secrets s(Secrets::Table{{"pw", pw}, {"um", umlaut}});
    const char* forms[] = {
        "p@ss w0rd!\"q\\z",                  // raw
        "p@ss w0rd!\\\"q\\\\z",              // JSON and JavaScript strings
        "p%40ss%20w0rd!%22q%5Cz",            // encodeURIComponent, the component set
        "p%40ss%20w0rd!%22q%5cz",            // the same in lower-case hex
        "p@ss%20w0rd!%22q\\z",               // the browser's query serializer
        "p%40ss+w0rd%21%22q%5Cz",            // form encoding
        "p%40ss%20w0rd%21%22q%5Cz",          // form encoding with %20
        "p@ss%20w0rd!%22q%5Cz",              // encodeURI
        "p@ss%20w0rd%21%22q%5Cz",            // escape()
        "p@ss w0rd!&quot;q\\z",              // an HTML attribute
        "p@ss w0rd!_q_z",                    // a saved download's name
        "p\\u00e4ssw\\u00f6rd'(x)<y>&",      // JSON in ASCII only
        "p\\u00E4ssw\\u00F6rd'(x)<y>&",
        "pässwörd\\'(x)<y>&",                // a single-quoted JavaScript string
        "pässwörd'(x)\\u003cy\\u003e\\u0026",  // HTML-safe JSON
        "pässwörd'(x)&lt;y&gt;&amp;",         // HTML text
        "pässwörd&#39;(x)&lt;y&gt;&amp;",     // server-side HTML escapers
        "pässwörd&#x27;(x)&lt;y&gt;&amp;",
        "pässwörd&apos;(x)&lt;y&gt;&amp;",
        "p%C3%A4ssw%C3%B6rd'(x)%3Cy%3E&",     // the query set
        "p%c3%a4ssw%c3%b6rd%27(x)%3cy%3e&",   // the special-query set, lower-case hex
        "p%C3%A4ssw%C3%B6rd'(x)%3Cy%3E%26",   // the component set
        "p%C3%A4ssw%C3%B6rd%27%28x%29%3Cy%3E%26",  // form encoding
        "p%E4ssw%F6rd%27%28x%29%3Cy%3E%26",   // escape()
    };
    for (const char* form : forms) {
        const std::string masked = redact_text(s, std::string("[") + form + "]");
        EXPECT_TRUE(masked == "[<secret:pw>]" || masked == "[<secret:um>]") << form << " -> " << masked;
    }
}

TEST(Secrets, TheLongestFormStartingAtAPlaceWins) {
    const Secrets s(Secrets::Table{{"long", "password"}, {"short", "pass"}, {"twin", "password"}});
    EXPECT_EQ(redact_text(s, "password pass passwor"), "<secret:long> <secret:short> <secret:short>wor");
    // A value inside another is masked whole with the longer one.
    const Secrets inner(Secrets::Table{{"outer", "xpassy"}, {"word", "pass"}});
    EXPECT_EQ(redact_text(inner, "axpassyb pass"), "a<secret:outer>b <secret:word>");
    // A mask is not masked again, even by a value it holds.
    const Secrets in_mask(Secrets::Table{{"a", "longer-value"}, {"b", "secret"}});
    EXPECT_EQ(redact_text(in_mask, "longer-value secret"), "<secret:a> <secret:b>");
}

TEST(Secrets, LowerCasedFileNameAndSlugForms) {
    const Secrets s(Secrets::Table{{"LOW", "LowSecret"}, {"pw", "p@ss w0rd!\"q\\z"}, {"API_KEY", "K3y"}});
    // A header name as the system answers it: lower-cased.
    EXPECT_EQ(redact_lowered(s, "x-lowsecret-x7"), "x-<secret:LOW>-x7");
    EXPECT_EQ(redact_lowered(s, "p%40ss%20w0rd!%22q%5cz"), "<secret:pw>");
    EXPECT_EQ(redact_text(s, "x-lowsecret-x7"), "x-lowsecret-x7");
    // A name for a file: the mask as a slug, every character one a file
    // name may hold.
    EXPECT_EQ(redact_file_name(s, "01-dl-p@ss w0rd!\"q\\z.txt"), "01-dl-secret-pw.txt");
    EXPECT_EQ(redact_file_name(s, "p@ss w0rd!_q_z.bin"), "secret-pw.bin");
    EXPECT_EQ(redact_file_name(s, "K3y"), "secret-api-key");
    // A slug: what is left of a value there.
    EXPECT_EQ(redact_slug(s, "hdr-x-lowsecret-x7"), "hdr-x-secret-low-x7");
    EXPECT_EQ(redact_slug(s, "login-p-ss-w0rd-q-z"), "login-secret-pw");
    EXPECT_EQ(redact_slug(s, "k3y"), "secret-api-key");
}

// Forms made here independently of the masking: JSON through the JSON
// writer, the URL encodings from the sets' definitions, HTML by hand.
std::vector<std::string> reference_forms(const std::string& value) {
    std::vector<std::string> out{value};
    auto inner = [](std::string quoted) { return quoted.substr(1, quoted.size() - 2); };
    out.push_back(inner(json::Json(value).dump()));
    out.push_back(inner(json::Json(value).dump(-1, ' ', true)));
    auto encode = [&](std::string_view kept, bool plus, bool upper) {
        std::string r;
        for (unsigned char c : value) {
            if (std::isalnum(c) && c < 0x80) r += static_cast<char>(c);
            else if (plus && c == ' ') r += '+';
            else if (c >= 0x21 && c <= 0x7E && kept.find(static_cast<char>(c)) != kept.npos) r += static_cast<char>(c);
            else r += upper ? fmt::format("%{:02X}", c) : fmt::format("%{:02x}", c);
        }
        return r;
    };
    for (bool upper : {true, false}) {
        out.push_back(encode("-_.!~*'()", false, upper));                     // encodeURIComponent
        out.push_back(encode("!$%&()*+,-./:;=?@[\\]^_`{|}~", false, upper));  // the special-query set
        out.push_back(encode("*-._", true, upper));                          // form encoding
    }
    std::string html;
    for (char c : value) {
        switch (c) {
            case '&': html += "&amp;"; break;
            case '<': html += "&lt;"; break;
            case '>': html += "&gt;"; break;
            case '"': html += "&quot;"; break;
            default: html += c;
        }
    }
    out.push_back(html);
    return out;
}

// Random secrets (some the start of another) and random texts holding their
// forms: no form survives the masking, and a text that holds none is left
// exactly as it was. Seeded, so a failure reproduces.
TEST(Secrets, MaskingFuzz) {
    const std::vector<std::string> alphabet = {"a", "b", "Z", "0", "é", "日", "😀", "\"", "\\", " ", "@", "!",
                                               "%", "+", "&", "<", ">", "'", "/", "~", "\t", "-", "_", "."};
    std::mt19937 rng(4242);
    auto pick = [&](size_t n) { return static_cast<size_t>(rng() % n); };
    auto piece = [&](size_t max) {
        std::string s;
        for (size_t n = 1 + pick(max); n > 0; --n) s += alphabet[pick(alphabet.size())];
        return s;
    };
    size_t masked_texts = 0, unchanged_texts = 0;
    for (int round = 0; round < 1500; ++round) {
        Secrets::Table table;
        const size_t count = 1 + pick(4);
        for (size_t i = 0; i < count; ++i) {
            std::string value = piece(8);
            if (i > 0 && pick(3) == 0) {
                // The start of an earlier value, or an earlier value with more.
                const std::string& earlier = std::next(table.begin(), static_cast<long>(pick(table.size())))->second;
                const size_t half = utf8::floor_boundary(earlier, earlier.size() / 2);
                value = pick(2) && half > 0 ? earlier.substr(0, half) : earlier + piece(3);
            }
            table["s" + std::to_string(i)] = value;
        }
        const Secrets secrets(table);
        std::vector<std::string> all_forms, checked_forms;
        for (const auto& [name, value] : table) {
            for (auto& f : secret_text_forms(value)) all_forms.push_back(f);
            for (auto& f : reference_forms(value)) checked_forms.push_back(f);
        }
        checked_forms.insert(checked_forms.end(), all_forms.begin(), all_forms.end());

        for (int t = 0; t < 8; ++t) {
            std::string text;
            for (size_t parts = pick(6); parts > 0; --parts) {
                text += piece(6);
                if (pick(2)) text += pick(2) ? all_forms[pick(all_forms.size())] : checked_forms[pick(checked_forms.size())];
            }
            const std::string masked = redact_text(secrets, text);
            bool holds = false;
            for (const auto& f : all_forms) holds = holds || text.find(f) != std::string::npos;
            if (!holds) {
                EXPECT_EQ(masked, text) << "round " << round;
                ++unchanged_texts;
            } else {
                ++masked_texts;
            }
            // A mask beside a text can spell a value the text never held:
            // look between the masks.
            std::string between = masked;
            for (const auto& [name, value] : table) {
                const std::string mask = "<secret:" + name + ">";
                for (size_t at = between.find(mask); at != std::string::npos; at = between.find(mask, at + 1))
                    between.replace(at, mask.size(), "\x01");
            }
            for (const auto& f : checked_forms)
                ASSERT_EQ(between.find(f), std::string::npos)
                    << "round " << round << ": form \"" << f << "\" survives in \"" << masked << "\" from \"" << text
                    << "\"";
        }
    }
    EXPECT_GT(masked_texts, 1000u);
    EXPECT_GT(unchanged_texts, 100u);
}

}  // namespace
}  // namespace mendrel
