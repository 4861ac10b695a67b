// Alert rule expansion and the PromQL parser behind its check.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "documents/promql.hpp"
#include "documents/checks/alert_rules.hpp"

using namespace mendrel;
using namespace mendrel::documents;

namespace {

// The one instance has no for_each and so adds no label. A test that wants a further label adds an
// instance made by tagged().
kinds::Template telegraf_template(std::optional<std::string> use_tag) {
    kinds::Template t;
    t.use_tag = std::move(use_tag);
    t.instances["inputs.cpu"] = {};
    return t;
}

// The tag is what matters to the expansion, which can take it as a further label after host and
// the use_tag. The list name "hosts" appears in no expected rule.
kinds::TemplateInstance tagged(std::string tag) {
    kinds::TemplateInstance instance;
    instance.for_each = kinds::ForEach{"hosts", std::move(tag)};
    return instance;
}

// window fills $window in expr and also the range of the lookups the expansion adds. for_ is set
// as in a full alert, but its "10m" is in no expected text.
kinds::Alert expr_alert(std::string expr, std::string window = "5m") {
    kinds::Alert a;
    a.expr = std::move(expr);
    a.window = std::move(window);
    a.for_ = "10m";
    return a;
}

kinds::Alert absent_alert(std::string absent, std::string window = "5m") {
    kinds::Alert a;
    a.absent = std::move(absent);
    a.window = std::move(window);
    a.for_ = "10m";
    return a;
}

// Holds only for use_tag "site", window "5m", name "t" and version "v". Tests that change one of
// these, or add a tagged instance, spell out their own text.
const std::string kApplied =
    "max by (host, site) (max_over_time(mendrel_use_applied{template=\"t\",template_version=\"v\"}[5m]))";

// The rule, which the PromQL parser must accept as well.
std::string expand(const kinds::Template& t, const kinds::Alert& a, std::string_view name = "t",
                   std::string_view version = "v") {
    // EXPECT_EQ does not stop the test, so a rule the parser refuses is reported with its text and
    // is still returned for the caller's own comparison.
    std::string rule = expand_alert_rule(name, version, t, a);
    EXPECT_EQ(check_promql(rule), std::nullopt) << rule;
    return rule;
}

}  // namespace

TEST(AlertRules, WorkedExample) {
    auto t = telegraf_template("site");
    EXPECT_EQ(expand(t, absent_alert("up")), kApplied + "\nunless on (host, site) max_over_time(up[5m])");
    // $window becomes 5m, and $param.maxErrors becomes a lookup of mendrel_use_max_errors, the
    // name turned from camel case to snake case. The condition is put in parentheses before the
    // multiplication, because * binds tighter than > and would otherwise take only the right side
    // of the comparison.
    EXPECT_EQ(expand(t, expr_alert("rate(errors_total[$window]) > $param.maxErrors")),
              "(rate(errors_total[5m]) > on (host, site) group_left () max by (host, site) "
              "(max_over_time(mendrel_use_max_errors{template=\"t\",template_version=\"v\"}[5m])))\n"
              "* on (host, site) group_left ()\n" +
                  kApplied);
}

TEST(AlertRules, LabelList) {
    auto t = telegraf_template("site");
    // The instance inputs.b is added first, but the expected label is "disk" from inputs.a. One
    // tag is taken, from the instance whose name sorts first, and "other" does not appear.
    t.instances["inputs.b"] = tagged("other");
    t.instances["inputs.a"] = tagged("disk");
    EXPECT_EQ(expand(t, absent_alert("up")),
              "max by (host, site, disk) (max_over_time(mendrel_use_applied{template=\"t\",template_version=\"v\"}"
              "[5m]))\nunless on (host, site, disk) max_over_time(up[5m])");
    // A for_each tag equal to the use_tag is not merged with it: site is listed twice, and the
    // parser accepts the repeated label.
    auto same = telegraf_template("site");
    same.instances["inputs.a"] = tagged("site");
    EXPECT_EQ(expand(same, expr_alert("up")),
              "(up)\n* on (host, site, site) group_left ()\nmax by (host, site, site) "
              "(max_over_time(mendrel_use_applied{template=\"t\",template_version=\"v\"}[5m]))");
    // Without a use_tag only host is left to join on. The 1h window reaches the range of the
    // applied metric too, although this expr has no $window.
    EXPECT_EQ(expand(telegraf_template(std::nullopt), expr_alert("up", "1h")),
              "(up)\n* on (host) group_left ()\nmax by (host) "
              "(max_over_time(mendrel_use_applied{template=\"t\",template_version=\"v\"}[1h]))");
}

TEST(AlertRules, Variants) {
    auto t = telegraf_template("site");
    // Every expr rule for this template ends with the same join, so the cases below spell out only
    // the condition in parentheses.
    const std::string tail = "\n* on (host, site) group_left ()\n" + kApplied;
    // Builds the text that replaces one $param reference. The caller passes the field already in
    // snake case, so the conversion is checked by the literal in each case and not computed here.
    auto lookup = [](std::string_view field) {
        return "on (host, site) group_left () max by (host, site) (max_over_time(mendrel_use_" + std::string(field) +
               "{template=\"t\",template_version=\"v\"}[5m]))";
    };
    // "$window" in absent stays; twice in expr is replaced twice.
    EXPECT_EQ(expand(t, absent_alert("up{w=\"$window\"}")),
              kApplied + "\nunless on (host, site) max_over_time(up{w=\"$window\"}[5m])");
    // Both ranges get the window, and the division stays in one pair of parentheses, so the join
    // applies to the quotient and not just to the second rate.
    EXPECT_EQ(expand(t, expr_alert("rate(a[$window]) / rate(b[$window])")),
              "(rate(a[5m]) / rate(b[5m]))" + tail);
    // White space at the ends goes, inside it stays.
    EXPECT_EQ(expand(t, expr_alert(" \n\tup  >  1\u3000\u00a0")), "(up  >  1)" + tail);
    // Each reference gets its own lookup, even when the name repeats. In bC_2 the capital C
    // becomes _c and the underscore already there stays, which gives b_c_2.
    EXPECT_EQ(expand(t, expr_alert("up > $param.a and up < $param.a or up == $param.bC_2")),
              "(up > " + lookup("a") + " and up < " + lookup("a") + " or up == " + lookup("b_c_2") + ")" + tail);
    // A name that is a prefix of a later one.
    EXPECT_EQ(expand(t, expr_alert("up > $param.ab + $param.a")),
              "(up > " + lookup("ab") + " + " + lookup("a") + ")" + tail);
    // expr and absent both missing: the empty condition, never a failure.
    kinds::Alert none;
    none.window = "5m";
    // Calls expand_alert_rule directly because expand() would also run the parser, and empty
    // parentheses hold no PromQL expression.
    EXPECT_EQ(expand_alert_rule("t", "v", t, none), "()" + tail);
    // Names and versions are PromQL strings.
    EXPECT_EQ(expand(telegraf_template(std::nullopt), absent_alert("up"), "a\"b\\c", "1.0"),
              "max by (host) (max_over_time(mendrel_use_applied{template=\"a\\\"b\\\\c\",template_version=\"1.0\"}[5m]))"
              "\nunless on (host) max_over_time(up[5m])");
    // absent wins over expr.
    kinds::Alert both = absent_alert("up");
    // With both fields set, the result must equal the rule for absent alone, so "down" may not
    // show up anywhere in it.
    both.expr = "down";
    EXPECT_EQ(expand(t, both), kApplied + "\nunless on (host, site) max_over_time(up[5m])");
}

TEST(AlertRules, ParamRefsAndLabelValues) {
    // Names come back in order of appearance with repeats kept, so a caller sees "a" twice. A bare
    // "$param." at the end counts as a reference with an empty name instead of being dropped.
    EXPECT_EQ(alert_param_refs("$param.a + $param.a > $param.b_2 - $param."),
              (std::vector<std::string>{"a", "a", "b_2", ""}));
    // A name ends at the first character that is not a letter, digit or underscore: x-y gives "x".
    // In "$param.$param.z" the second $ ends an empty name and starts the next reference.
    EXPECT_EQ(alert_param_refs("$param.x-y $param.$param.z"), (std::vector<std::string>{"x", "", "z"}));
    // The prefix must match exactly, including its case, so neither "$para." nor "$Param." counts.
    EXPECT_EQ(alert_param_refs("up > 1 $para.x $Param.y"), std::vector<std::string>{});
    EXPECT_EQ(promql_label_value("t"), "\"t\"");
    EXPECT_EQ(promql_label_value("a\"b"), "\"a\\\"b\"");
    // The input has a backslash and then a quote. Each gets its own backslash, which gives four
    // characters; escaping the quote alone would leave a text that reads back differently.
    EXPECT_EQ(promql_label_value("a\\\"b"), "\"a\\\\\\\"b\"");
    EXPECT_EQ(promql_label_value(""), "\"\"");
}

TEST(Promql, Accepted) {
    // Several entries pair with one in Refused. Aggregations and keywords are taken in upper case,
    // as in SUM(x) BY (job), but the function Rate is unknown. Keywords such as on and by are
    // plain names inside braces. A comparison of two scalars passes only with bool, and a subquery
    // takes an instant vector where a plain range needs a selector.
    const std::vector<std::string> texts = {
        "up", "1", "1.5e3", "1E-2", ".5", "0x1F", "Inf", "-NaN", "\"str\"", "'s\\'q'", "`raw\\`",
        "\"\\a\\b\\f\\n\\r\\t\\v\\\\\\\"\\x41\\101\\u00e9\\U0001F600\"",
        "up{job=\"a\", instance!=\"b\", path=~\"/a.*\", code!~'5..'}", "up{job=\"a\",}", "up {}",
        "{__name__=\"up\"}", "foo:bar_total", ":recorded", "up{on=\"x\", by=\"y\"}",
        "rate(http_requests_total[5m])", "rate(x[1h30m])", "rate(x[ 2w ])", "x[1.5m]", "x[500us]", "x[0]",
        "x[5µs]", "x[5m] offset 1m", "x offset -1m", "x OFFSET 1d", "x @ 1609746000", "x @ -5.5", "x @ start()",
        "x @ end() offset 5m", "x offset 5m @ 100", "rate(x[5m])[30m:1m]", "max_over_time(rate(x[1m])[10m:])",
        "rate(x[5m:1m])", "x[5m:] offset 1m",
        "sum by (job) (rate(x[5m]))", "sum(rate(x[5m])) by (job)", "sum without (instance) (x)",
        "sum by (a,) (x)", "sum by () (x)", "topk(5, x)", "quantile(0.9, x)", "count_values(\"v\", x)",
        "SUM(x) BY (job)", "avg(x) without (a, b)", "group(x)",
        "-x", "- -1", "+x", "-2^2", "2^3^2", "2^-1", "1 + 2 * 3 % 4 / 5 - 6", "x^2 * -y",
        "a > bool 1", "1 == bool 1", "a and b", "a or b unless c", "a AND b", "a atan2 b",
        "a + on (x) group_left (y) b", "a * ignoring (x) group_right b", "a unless on (x) b",
        "a > on () group_left () b", "a / on(x) group_left b",
        "histogram_quantile(0.9, sum by (le) (rate(x_bucket[5m])))",
        "label_replace(up, \"a\", \"$1\", \"b\", \"(.*)\")", "label_join(up, \"a\", \",\", \"b\", \"c\")",
        "time()", "vector(1)", "scalar(up) > bool 1", "round(x)", "round(x, 0.5)", "day_of_week()", "pi() * 2",
        "clamp(x, 0, 1)", "sort_by_label(x)", "sort_by_label(x, \"a\", \"b\")", "absent(up{job=\"x\"})",
        "up # comment\n", "(((up)))", "((1))", "  up  ", "\u00a0up\u3000",
        "predict_linear(node_filesystem_free_bytes[1h], 4 * 3600) < 0",
    };
    // A failure prints the parser's message as the actual value, and the streamed text tells which
    // entry it was.
    for (const auto& text : texts) EXPECT_EQ(check_promql(text), std::nullopt) << text;
}

TEST(Promql, Refused) {
    // One pair more than the limit: 100 levels may open, and the parser must stop at the 101st
    // parenthesis, which is character 101.
    const std::string deep_parens = std::string(kMaxPromqlDepth + 1, '(') + "1" + std::string(kMaxPromqlDepth + 1, ')');
    // A call counts as one level, although it has both a name and a parenthesis. "abs(" is four
    // characters long, so the 101st call starts at 4 * 100 + 1 = 401, the position expected below.
    const std::string deep_calls = [] {
        std::string t;
        for (size_t i = 0; i < 200; ++i) t += "abs(";
        return t + "x" + std::string(200, ')');
    }();
    // The whole message is compared, position included. Positions start at 1, and an unexpected
    // end is reported one past the last character: "up{" has three characters and fails at 4. Some
    // errors point at the start of the construct instead, such as a wrong argument count, which is
    // reported at the function name.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", "parse error at character 1: no expression found in input"},
        {"  # only a comment", "parse error at character 19: no expression found in input"},
        {"up{", "parse error at character 4: unexpected end of input in label matching, expected a label name"},
        {"up{a}", "parse error at character 5: unexpected \"}\" in label matching, expected a label matching operator"},
        {"up{job=~1}", "parse error at character 9: unexpected number \"1\" in label matching, expected a string"},
        {"up{a=\"b\" c=\"d\"}", "parse error at character 10: unexpected \"c\" in label matching, expected \",\" or \"}\""},
        {"up{a:b=\"c\"}", "parse error at character 4: unexpected \"a:b\" in label matching, expected a label name"},
        {"{}", "parse error at character 1: vector selector must contain at least one matcher"},
        {"rate(x)", "parse error at character 6: expected type range vector in call to function \"rate\", got instant vector"},
        {"rate(x[5m]", "parse error at character 11: unexpected end of input in argument list, expected \",\" or \")\""},
        {"abs()", "parse error at character 1: wrong number of arguments for function \"abs\": expected 1, got 0"},
        {"round(x, 1, 2)", "parse error at character 1: wrong number of arguments for function \"round\": expected 1 to 2, got 3"},
        {"label_join(x, \"a\")", "parse error at character 1: wrong number of arguments for function \"label_join\": expected at least 4, got 2"},
        {"label_join(x, \"a\", \"b\", \"c\", 1)", "parse error at character 30: expected type string in call to function \"label_join\", got scalar"},
        {"foo(x)", "parse error at character 1: unknown function with name \"foo\""},
        {"Rate(x[5m])", "parse error at character 1: unknown function with name \"Rate\""},
        {"sum(x, y)", "parse error at character 1: wrong number of arguments for aggregate expression provided, expected 1, got 2"},
        {"topk(x)", "parse error at character 1: wrong number of arguments for aggregate expression provided, expected 2, got 1"},
        {"topk(\"a\", x)", "parse error at character 6: expected type scalar in aggregation parameter, got string"},
        {"sum(x[5m])", "parse error at character 5: expected type instant vector in aggregation expression, got range vector"},
        {"sum by (a) (x) by (b)", "parse error at character 16: unexpected \"by\""},
        {"sum by (a+b) (x)", "parse error at character 10: unexpected \"+\" in grouping, expected \",\" or \")\""},
        {"sum", "parse error at character 4: unexpected end of input, expected \"(\""},
        {"x[5m] [1m]", "parse error at character 7: ranges only allowed for vector selectors"},
        {"(x)[5m]", "parse error at character 4: ranges only allowed for vector selectors"},
        {"x offset 1m [5m]", "parse error at character 13: no offset or @ modifiers allowed before range"},
        {"x[5x]", "parse error at character 3: invalid duration \"5x\""},
        {"x[]", "parse error at character 3: unexpected \"]\", expected a duration"},
        {"x[5m", "parse error at character 5: unexpected end of input, expected \"]\" or \":\""},
        {"1[5m:]", "parse error at character 2: subquery is only allowed on instant vector, got scalar"},
        {"x offset 5m offset 1m", "parse error at character 13: offset may not be set multiple times"},
        {"x @ 1 @ 2", "parse error at character 7: @ <timestamp> may not be set multiple times"},
        {"rate(x[5m]) offset 1m", "parse error at character 13: offset modifier must be preceded by an instant vector selector or range vector selector or a subquery"},
        {"x @ foo", "parse error at character 5: unexpected \"foo\" after @, expected a timestamp, start() or end()"},
        {"1 > 2", "parse error at character 3: comparisons between scalars must use bool modifier"},
        {"1 and x", "parse error at character 3: set operator \"and\" not allowed in binary scalar expression"},
        {"a + bool b", "parse error at character 5: bool modifier can only be used on comparison operators"},
        {"a and on(x) group_left b", "parse error at character 13: no grouping allowed for \"and\" operation"},
        {"1 + on(x) b", "parse error at character 3: vector matching only allowed between instant vectors"},
        {"x[5m] + 1", "parse error at character 7: binary expression must contain only scalar and instant vector types"},
        {"-\"s\"", "parse error at character 1: unary expression only allowed on expressions of type scalar or instant vector"},
        {"x +", "parse error at character 4: unexpected end of input"},
        {"x == == y", "parse error at character 6: unexpected \"==\""},
        {"a b", "parse error at character 3: unexpected \"b\""},
        {"(up", "parse error at character 4: unexpected end of input, expected \")\" to close the \"(\" at character 1"},
        {"up)", "parse error at character 3: unexpected \")\""},
        {"\"abc", "parse error at character 1: unterminated quoted string"},
        {"\"a\nb\"", "parse error at character 1: unterminated quoted string"},
        {"\"\\q\"", "parse error at character 2: unknown escape sequence"},
        {"\"\\x4\"", "parse error at character 2: invalid escape sequence"},
        {"`abc", "parse error at character 1: unterminated raw string"},
        {"5m", "parse error at character 1: bad number or duration \"5m\""},
        {"1.2.3", "parse error at character 1: bad number or duration \"1.2.3\""},
        {"x !", "parse error at character 3: unexpected character '!'"},
        {"x ~ y", "parse error at character 3: unexpected character '~'"},
        {"x \u00e9", "parse error at character 3: unexpected character '\u00e9'"},
        {"by", "parse error at character 1: unexpected keyword \"by\""},
        {"offset", "parse error at character 1: unexpected keyword \"offset\""},
        {"on (host) group_left () x", "parse error at character 1: unexpected keyword \"on\""},
        {deep_parens, "parse error at character 101: expression nests deeper than 100 levels"},
        {deep_calls, "parse error at character 401: expression nests deeper than 100 levels"},
        {std::string(100000, '-') + "1", "parse error at character 101: expression nests deeper than 100 levels"},
        {"2" + [] {
             std::string t;
             // The power operator groups to the right, so each operand nests inside the one
             // before. The operand after the 100th ^ is at character 2 * 100 + 1 = 201, where the
             // limit ends the parse long before the text does.
             for (int i = 0; i < 50000; ++i) t += "^2";
             return t;
         }(),
         "parse error at character 201: expression nests deeper than 100 levels"},
    };
    // value_or turns an accepted text into a readable mismatch instead of reading an empty
    // optional. The label is cut to 80 characters because some inputs are about 100000 long.
    for (const auto& [text, want] : cases) EXPECT_EQ(check_promql(text).value_or("accepted"), want) << text.substr(0, 80);
}

// Every rule the expansion builds from a valid alert parses (expand checks
// each): windows in every form a duration takes, tags that are keywords.
TEST(Promql, AcceptsEveryExpansion) {
    // The returned rules are dropped here on purpose: the assertion that counts is the parser
    // check inside expand().
    auto t = telegraf_template("site");
    t.instances["inputs.a"] = tagged("disk");
    // The list mixes compound, fractional and zero windows and units down to microseconds, with
    // both spellings of the unit. The last one has white space at both ends, one of them a
    // no-break space.
    for (std::string window : {"5m", "1h30m", "1.5m", "90s", "0", "500ms", "2us", "3\u00b5s", "1d", " 5m\u00a0"}) {
        expand(t, expr_alert("rate(errors_total[$window]) > $param.maxErrors", window));
        expand(t, absent_alert("up{job=\"node\"}", window));
        // This condition has by and on clauses of its own, so the added lookup and join must parse
        // next to matching clauses written by the user.
        expand(t, expr_alert("sum by (host) (rate(x[$window])) / on (host) sum by (host) (rate(y[$window])) > $param.ratio", window));
    }
    // These tags land in label lists such as "on (host, by)", where the parser has to read a
    // keyword as a label name.
    for (std::string tag : {"_", "by", "bool", "on", "offset", "Site_2"}) {
        auto odd = telegraf_template(tag);
        expand(odd, expr_alert("up > $param.a", "5m"));
    }
    // Dots, dashes and the plus sign are fine in the name and version because both end up inside
    // quoted label values, not in metric names.
    expand(t, expr_alert("absent(up{job=\"x\"})"), "web.checks-1", "1.2.3+build.7");
}

// Random texts made of PromQL pieces and random bytes, and random edits of
// valid rules: the parser always answers, the same way twice, and a text
// it accepts is accepted in parentheses too.
TEST(Promql, SeededFuzz) {
    // The fixed seed makes a failure repeatable. mt19937 gives the same numbers everywhere, but
    // uniform_int_distribution may map them differently in another standard library, so the texts
    // can differ between platforms.
    std::mt19937 rng(20261215);
    const std::vector<std::string> pieces = {
        "(", ")", "[5m]", "[5m:1m]", "[", "]", "{", "}", "sum", "by", "(host)", "x", "up", "rate", "=", "=~", "!=",
        "\"a\"", "'b'", ",", "+", "-", "*", "/", "^", "==", ">", "and", "or", "unless", "offset 5m", "@", "start()",
        "1", "0x1F", "1.5", "bool", "on", "ignoring", "group_left", "group_right", " ", "\n", "#", "topk", "abs",
        "label_join", ":", "`", "\\", "max_over_time", "\u00a0", "\u00e9", "5m", "Inf",
    };
    // Edits of these long valid rules reach errors deep inside an expression, which texts joined
    // from random pieces seldom get to.
    const std::vector<std::string> seeds = {
        "(rate(errors_total[5m]) > on (host, site) group_left () max by (host, site) (max_over_time(m{a=\"b\"}[5m])))",
        "sum by (job) (rate(x[5m])) / on (job) group_left sum by (job) (rate(y[5m:1m] offset 1m))",
    };
    // Gives an index from 0 to n - 1. n must be at least 1, since 0 - 1 wraps to the largest
    // size_t.
    auto pick = [&](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng); };
    size_t accepted = 0;
    for (int round = 0; round < 3000; ++round) {
        std::string text;
        switch (round % 3) {
        case 0:
            // Takes 0 to 39 pieces, so the empty text occurs as well. No separator is added, and
            // neighbours can join into new tokens: "x" and "up" become the name xup.
            for (size_t i = 0, n = pick(40); i < n; ++i) text += pieces[pick(pieces.size())];
            break;
        case 1:
            // All byte values can occur, including zero and sequences that are not valid UTF-8.
            for (size_t i = 0, n = pick(60); i < n; ++i) text += static_cast<char>(pick(256));
            break;
        default: {
            text = seeds[pick(seeds.size())];
            // Makes one to four edits. The empty check protects pick(text.size()) below, as
            // earlier erasures can use up the text.
            for (size_t i = 0, n = 1 + pick(4); i < n && !text.empty(); ++i) {
                size_t at = pick(text.size());
                // at is less than the size, so both edits are in range, and erase stops at the end
                // of the text when fewer characters are left than asked for.
                if (pick(2) == 0)
                    text.erase(at, 1 + pick(3));
                else
                    text.insert(at, pieces[pick(pieces.size())]);
            }
        }
        }
        auto first = check_promql(text);
        // Comparing the full result of a second call shows whether anything carried over from the
        // first one changes the answer.
        EXPECT_EQ(check_promql(text), first) << text;
        if (!first) {
            ++accepted;
            // The line feed ends a trailing # comment, which would otherwise swallow the closing
            // parenthesis. The extra level cannot reach the depth limit of 100 with texts this
            // short.
            EXPECT_EQ(check_promql("(" + text + "\n)"), std::nullopt) << text;
        } else {
            EXPECT_TRUE(first->starts_with("parse error at character ")) << *first;
        }
    }
    // If no text were accepted, the parentheses check above would not run once and the test would
    // prove little.
    EXPECT_GT(accepted, 0u);
}
