// What a run keeps of a text it cuts: masked across the cut, at the cost of
// what is kept, at every place that cuts.

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/json.hpp"
#include "core/text.hpp"
#include "runner/engines/capture/capture_store.hpp"
#include "runner/engines/files/download_text.hpp"
#include "runner/surfaces/http/http_exec.hpp"
#include "runner/surfaces/live/live_state.hpp"
#include "runner/mask/door_received_bytes.hpp"
#include "runner/mask/secrets.hpp"
#include "runner/mask/text_masker.hpp"
#include "runner/engines/capture/page_events.hpp"
#include "runner/surfaces/page/context/dialogs.hpp"
#include "runner/operations/run_context/arg_checks.hpp"
#include "runner/operations/run_context/run_record.hpp"
#include "runner/vocabulary/result/trace.hpp"
#include "runner/support/built_test.hpp"
#include "support/page_shapes.hpp"

namespace mendrel::runner {
namespace {

using json::Json;
using namespace std::chrono_literals;

const std::string kValue = "s3cr3t-Pa55word";

// Every piece of four or more characters of `form` that `text` holds.
std::vector<std::string> pieces_in(std::string_view text, std::string_view form) {
    std::vector<std::string> found;
    for (size_t at = 0; at + 4 <= form.size(); ++at)
        if (text.find(form.substr(at, 4)) != std::string_view::npos) found.emplace_back(form.substr(at, 4));
    return found;
}

// A text of `size` bytes or more that holds `form` starting `before` bytes
// before byte `cut`, filler around it.
std::string straddling(std::string_view form, size_t cut, size_t before, size_t size) {
    std::string text(cut - before, 'a');
    text += form;
    if (text.size() < size) text.append(size - text.size(), 'b');
    return text;
}

// Each character of `value` (ASCII) as a hexadecimal reference with
// `zeros` before its digits.
std::vector<std::string> references(std::string_view value, const std::string& zeros) {
    std::vector<std::string> refs;
    for (unsigned char c : value) refs.push_back("&#x" + zeros + fmt::format("{:x};", c));
    return refs;
}

TEST(RedactCut, KeepsWhatCutTextKeptWhereNoSecretIsCut) {
    const Secrets s(Secrets::Table{{"pw", kValue}});
    const std::string huge = std::string(300000, 'x');
    const std::string cases[] = {
        "",
        "short " + kValue + " text",
        std::string(1024, 'y'),
        std::string(1025, 'y'),
        // Within the bound, but its mask makes it longer.
        std::string(1015, 'z') + kValue.substr(0, 8) + " " + kValue,
        // Its masks bring it within the bound.
        kValue + std::string(1000, 'q') + kValue + kValue,
        "ab" + kValue + huge,
        huge + kValue,
        // Characters of several bytes stay whole at the cut.
        std::string(1019, 'w') + "\u00e9\u00e9\u00e9" + huge,
    };
    for (const auto& text : cases) {
        EXPECT_EQ(redact_cut(s, text, 1024), cut_text(redact_text(s, text))) << text.substr(0, 60);
        EXPECT_EQ(redact_cut(Secrets{}, text, 1024), cut_text(text));
    }
    EXPECT_EQ(redact_cut(s, "ab" + kValue + huge, 100, ""), "ab<secret:pw>" + std::string(87, 'x'));
    EXPECT_EQ(redact_cut(s, huge, 0, ""), "");
}

TEST(RedactCut, AFormTheCutRunsThroughIsMaskedOnTheKeptSide) {
    const Secrets s(Secrets::Table{{"pw", kValue}});
    // The value, an escaped form and one only a decoded view finds.
    const std::string forms[] = {kValue, "s3cr3t%2DPa55word", "s\\u0033cr\\u0033t-Pa55w&#111;rd"};
    for (const auto& form : forms) {
        for (size_t k = 1; k <= form.size(); ++k) {
            const std::string text = straddling(form, 1021, k, 200000);
            const std::string kept = redact_cut(s, text, 1024);
            // As masking the whole text and cutting it would keep it; the
            // mask itself may be cut.
            std::string expected = std::string(1021 - k, 'a') + "<secret:pw>" + std::string(1021, 'b');
            expected.resize(1021);
            EXPECT_EQ(kept, expected + "\u2026") << form << " k=" << k;
            EXPECT_EQ(kept, cut_text(redact_text(s, text))) << form << " k=" << k;
        }
    }
}

// The value with `between` between each two of its characters, and each
// character written by `write`.
std::string padded(std::string_view value, std::string_view between,
                   const std::function<std::string(unsigned char)>& write) {
    std::string out;
    for (size_t i = 0; i < value.size(); ++i) {
        if (i > 0) out += between;
        out += write(static_cast<unsigned char>(value[i]));
    }
    return out;
}

// Padding inside a value counts as nothing where the overlap past a cut is
// measured, written as it stands or with escapes: cut at every place of the
// value, each way of cutting keeps what masking the whole text and cutting
// it keeps.
TEST(RedactCut, PaddingInsideAValueCountsAsNothingPastTheCutHoweverWritten) {
    const std::string pw = "Qz7xK9pW2mVb4tRn";
    const Secrets s(Secrets::Table{{"pw", pw}});
    auto as_itself = [](unsigned char c) { return std::string(1, static_cast<char>(c)); };
    auto reference = [](std::string zeros) {
        return [zeros](unsigned char c) { return "&#x" + zeros + fmt::format("{:x};", c); };
    };
    // MIME words of four characters each.
    std::string words;
    for (size_t at = 0; at < pw.size(); at += 4)
        words += (at > 0 ? test::times("&#32;", 3) : "") + "=?UTF-8?Q?" + pw.substr(at, 4) + "?=";
    // A MIME word for each character: the close of one word, the white
    // space and the head of the next decode to nothing.
    const std::string word_each =
        padded(pw, " ", [](unsigned char c) { return fmt::format("=?ISO-8859-1?Q?={:02X}?=", c); });
    struct Form {
        const char* name;
        std::string value;
    };
    const std::vector<Form> forms = {
        {"zeros written as references inside a reference", padded(pw, "", reference(test::times("&#48;", 3)))},
        {"zeros percent-encoded inside a reference", padded(pw, "", reference(test::times("%30", 5)))},
        {"soft line breaks percent-encoded", padded(pw, test::times("%3D%0D%0A", 3), as_itself)},
        {"line continuations percent-encoded", padded(pw, test::times("%5C%0A", 3), as_itself)},
        {"white space written as references between MIME words", words},
        {"a MIME word for each character", word_each},
        // Padding as it stands, the same way.
        {"zeros inside a reference", padded(pw, "", reference(std::string(40, '0')))},
        {"soft line breaks", padded(pw, test::times("=\r\n", 20), as_itself)},
    };
    for (const Form& form : forms) {
        const std::string whole = "head " + form.value + " tail";
        // Uncut, the value is masked: where its mask stands.
        const std::vector<SecretSpan> spans = secret_spans(s, whole);
        ASSERT_EQ(spans.size(), 1u) << form.name;
        ASSERT_EQ(spans[0].masks, "<secret:pw>") << form.name;
        const size_t begin = spans[0].begin, end = spans[0].end;
        ASSERT_LE(begin, 5 + 15u) << form.name;  // past a MIME word's head
        ASSERT_GE(end + 10, 5 + form.value.size()) << form.name;
        for (size_t cut = 1; cut < whole.size() && cut <= 1000; ++cut) {
            // The text cut at `cut`, within a longer one.
            const std::string filler(1021 - cut, 'x');
            const std::string text = filler + whole + std::string(3000, 'b');
            std::string kept = filler + whole.substr(0, std::min(cut, begin));
            if (cut > begin) kept += "<secret:pw>" + whole.substr(end, cut - std::min(cut, end));
            const std::string cut_whole = cut_text(redact_text(s, text));
            const std::pair<std::string, std::string> ways[] = {
                {redact_part(s, text, 0, 1021), kept},
                {received_text(s, text, BytesSource{.keep = 1021}), kept},
                {redact_cut(s, text, 1024), cut_whole},
                {TextMasker::cut(s, text).str(), cut_whole},
            };
            for (size_t way = 0; way < std::size(ways); ++way) {
                const auto& [got, want] = ways[way];
                EXPECT_TRUE(got == want) << form.name << " cut at " << cut << ", way " << way << ": "
                                         << got.substr(filler.size()) << "\n  wanted " << want.substr(filler.size());
            }
        }
    }
}

TEST(RedactPart, APartIsMaskedAsItStandsInTheWholeText) {
    const Secrets s(Secrets::Table{{"pw", kValue}});
    const std::string text = std::string(5000, 'a') + kValue + std::string(5000, 'b') + kValue + "c";
    const size_t first = 5000, second = 5000 + kValue.size() + 5000;
    // Either end inside a value: masked whole on the kept side.
    EXPECT_EQ(redact_part(s, text, first + 3, first + 20), "<secret:pw>bbbbb");
    EXPECT_EQ(redact_part(s, text, second - 2, second + 4), "bb<secret:pw>");
    EXPECT_EQ(redact_part(s, text, second + 4, text.size()), "<secret:pw>c");
    EXPECT_EQ(redact_part(s, text, 10, 20), std::string(10, 'a'));
    EXPECT_EQ(redact_part(s, text, 0, text.size()), redact_text(s, text));
    // A line of a printed text, cut, the value running across its end.
    const std::string lines = "one\n" + std::string(1010, 'l') + kValue + std::string(3000, 'm') + "\nthree";
    EXPECT_EQ(redact_cut(s, lines, 4, lines.find('\n', 4), 1024), std::string(1010, 'l') + "<secret:pw>\u2026");
}

TEST(RedactTextUntil, AStopEndsTheMaskingOfAHugeText) {
    const Secrets s(Secrets::Table{{"pw", kValue}});
    std::string hostile;
    while (hostile.size() < (4u << 20)) hostile += "%25&#37;\\u0025=3D\\x25&amp;=?";
    int asked = 0;
    const std::function<bool()> stop = [&] { return ++asked > 3; };
    EXPECT_EQ(redact_text_until(s, hostile, stop), std::nullopt);
    EXPECT_EQ(asked, 4);
    const std::function<bool()> never = [] { return false; };
    EXPECT_EQ(redact_text_until(s, "a " + kValue, never), "a <secret:pw>");
    const std::function<bool()> at_once = [] { return true; };
    EXPECT_EQ(redact_text_until(Secrets{}, "a", at_once), "a");
    EXPECT_EQ(redact_text_until(s, "a", at_once), std::nullopt);
}

// Every place that cuts a text the run keeps, fed a text whose secret
// starts k bytes before its cut: nothing of four characters or more of the
// secret is kept.
TEST(KeptCuts, EverySiteMasksAcrossItsCut) {
    const Secrets s(Secrets::Table{{"pw", kValue}});
    struct Site {
        const char* name;
        size_t cut;  // the bytes of the text kept
        std::function<std::string(const std::string&)> keep;
    };
    runner::TestInputs inputs;
    inputs.target = documents::Desktop{"app", {}, {}};
    inputs.bounds.max_output = 4096;
    inputs.secrets = runner::TestSecrets{.known = {{"pw", kValue}}};
    const auto prepared = test::built_test(std::move(inputs));
    const std::vector<Site> sites = {
        {"console", 1021,
         [&](const std::string& text) {
             RunCapture c;
             c.secrets = s;
             c.add_console(std::nullopt, "log", text, text);
             return c.console.at(0).text + *c.console.at(0).source;
         }},
        {"network", 1021,
         [&](const std::string& text) {
             RunCapture c;
             c.secrets = s;
             c.add_request(text, "GET", "Other", std::nullopt, std::nullopt);
             return c.network.at(0).url;
         }},
        {"trace", 1021,
         [&](const std::string& text) {
             RunTrace t(1 << 20);
             t.secrets = s;
             TraceEntry e;
             e.op = "readText";
             e.error = text;
             t.record(std::move(e));
             return *t.entries.at(0).error;
         }},
        {"trace result", 1021 - 1,  // the opening quote
         [&](const std::string& text) {
             RunTrace t(1 << 20);
             t.secrets = s;
             TraceEntry e;
             e.op = "readText";
             e.result = Json(text);
             e.selector = Json::array({text});
             t.record(std::move(e));
             return json::write(*t.entries.at(0).result) + json::write(*t.entries.at(0).selector);
         }},
        {"dialog", 1021,
         [&](const std::string& text) {
             auto events = std::make_shared<PageEvents>();
             on_javascript_dialog(nullptr, events,
                                  CdpEvent{"Page.javascriptDialogOpening", std::nullopt,
                                           Json{{"type", "alert"}, {"message", text}}},
                                  nullptr, boost::asio::any_io_executor{}, s);
             return events->take_matching(0, "")->message;
         }},
        {"live action", 1021 - 2,  // after ["
         [&](const std::string& text) { return json::write(live_json_value(s, Json::array({text}))); }},
        {"argument", 1021, [&](const std::string& text) { return arg_redacted_text(text, s).value(); }},
        {"request body", kKeptBodyBytes, [&](const std::string& text) { return kept_body_text(s, text); }},
        {"download text", kDownloadTextLimit,
         [&](const std::string& text) { return download_text("a.txt", text, s).value(); }},
        {"output", 4096 - 20 - 6,  // after "first\n", before the marker
         [&](const std::string& text) {
             RunContext run(prepared, std::make_shared<RunOptions>(), RunControl::make(1h), Uuid::v7(), Clock::now());
             append_output(run, "first");
             append_output(run, text);
             return run.output;
         }},
        {"live output", 1021,
         [&](const std::string& text) {
             auto live = LiveState::create("t", RunKind::trial, EngineKind::browser, std::nullopt);
             live->start_run(Uuid::v7(), std::chrono::system_clock::now(), s);
             live->append_output("line\n" + text);
             return live->snapshot()->output.at(1).str();
         }},
    };
    for (const Site& site : sites) {
        for (size_t k = 1; k <= kValue.size(); ++k) {
            const std::string kept = site.keep(straddling(kValue, site.cut, k, site.cut + 100000));
            EXPECT_EQ(pieces_in(kept, kValue), std::vector<std::string>{}) << site.name << " k=" << k;
        }
        // The value written in references, padded with zeros or not, the
        // zeros as they stand or written as references themselves: the
        // overlap past the cut counts what they decode to, so a value the
        // cut runs through after any of its characters is masked whole.
        for (const std::string& zeros : {std::string(), std::string(40, '0'), test::times("&#48;", 3)}) {
            const std::vector<std::string> refs = references(kValue, zeros);
            for (size_t chars = 1; chars < refs.size(); ++chars) {
                std::string form;
                size_t before = 0;
                for (size_t i = 0; i < refs.size(); ++i) {
                    if (i == chars) before = form.size();
                    form += refs[i];
                }
                const std::string kept = site.keep(straddling(form, site.cut, before, site.cut + 100000));
                EXPECT_EQ(kept.find("&#x"), std::string::npos)
                    << site.name << " zeros=" << zeros << " characters before the cut=" << chars << ": "
                    << kept.substr(kept.size() > 200 ? kept.size() - 200 : 0);
            }
        }
        // Padding that decodes to nothing between the value's characters:
        // quoted-printable soft line breaks, line continuations of a
        // JavaScript string, empty MIME words between words of the value.
        // Each run of it counts as one unit, by the one rule every cut
        // shares, so the value is masked whole however much of it there is.
        struct Padding {
            const char* name;
            std::string unit;
            std::string before, after;  // around each character
        };
        const std::vector<Padding> paddings = {
            {"soft line breaks", "=\r\n", "", ""},
            {"line continuations", "\\\n", "", ""},
            {"empty MIME words", "=?UTF-8?Q?" "?= ", "=?UTF-8?Q?", "?= "},
            // The same written with escapes.
            {"soft line breaks percent-encoded", "%3D%0D%0A", "", ""},
            {"line continuations percent-encoded", "%5C%0A", "", ""},
        };
        for (const Padding& padding : paddings) {
            std::string pad;
            for (int i = 0; i < 60; ++i) pad += padding.unit;
            std::vector<std::string> chars;
            for (char c : kValue) chars.push_back(padding.before + std::string(1, c) + padding.after);
            // Uncut, the padded value is masked.
            std::string whole;
            for (const auto& c : chars) whole += c + pad;
            ASSERT_EQ(redact_text(s, "[" + whole + "]").find(kValue.substr(0, 4)), std::string::npos) << padding.name;
            for (size_t cut_after : {size_t{1}, kValue.size() / 2, kValue.size() - 1}) {
                std::string form;
                size_t before = 0;
                for (size_t i = 0; i < chars.size(); ++i) {
                    if (i == cut_after) before = form.size();
                    form += chars[i] + pad;
                }
                if (before + 16 > site.cut) continue;  // more than the site keeps before its cut
                const std::string kept = site.keep(straddling(form, site.cut, before, site.cut + 100000));
                std::string shown = kept;
                for (const std::string& gone : {padding.unit, padding.before, padding.after})
                    for (size_t at; !gone.empty() && (at = shown.find(gone)) != std::string::npos;) shown.erase(at, gone.size());
                EXPECT_EQ(pieces_in(shown, kValue.substr(0, cut_after)), std::vector<std::string>{})
                    << site.name << " " << padding.name << " cut after " << cut_after << ": "
                    << kept.substr(kept.size() > 300 ? kept.size() - 300 : 0);
            }
        }
    }
}

}  // namespace
}  // namespace mendrel::runner
