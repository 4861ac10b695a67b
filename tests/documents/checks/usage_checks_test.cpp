// The rules of Usage documents, with whole issue lists.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "documents/checks/usage_checks.hpp"
#include "documents/checks/spec_text.hpp"

using namespace mendrel;
using namespace mendrel::documents;
using documents::testing::Row;

namespace {

// Calls check_usage directly, without the loader, so the rows come in the order the checks append
// them and the expected lists follow that order.
std::vector<Row> usage_issues(const std::string& spec) {
    // The selector is put in front because it is a bare key: behind a spec that ends in a
    // [[spec.products]] table it would become a key of that product.
    auto body = documents::testing::read_body<kinds::Usage>("Usage", "selector = { matchLabels = { a = \"b\" } }\n" + spec);
    DocumentIssues issues;
    check_usage(body, "usage/u.toml", issues);
    return documents::testing::rows(issues, "usage/u.toml");
}

// The two settings the other cases need to be valid, so that their lists hold just the findings on
// apps, products or web. More bare keys or tables can follow the final line break.
const std::string kOk = "interval = \"1h\"\nport = 9100\n";
const Row kShort{"usage.interval", "interval is at least 1h: the source reports whole hours", "spec.interval"};

}  // namespace

TEST(UsageChecks, IntervalPortAndUnmapped) {
    // The limit is exact: 3599.9s, a tenth of a second short of an hour, is refused, and 90m
    // passes though it is no whole number of hours. "0" is a readable duration and so is too
    // short, while "" and "1 h" cannot be read and get the duration finding instead of kShort. The
    // port is checked either way. unmapped is compared as written, so a capital or a trailing
    // space is refused.
    const std::vector<std::pair<std::string, std::vector<Row>>> cases = {
        {kOk, {}},
        {"interval = \"59m\"\nport = 1024", {kShort}},
        {"interval = \"3599.9s\"\nport = 65535", {kShort}},
        {"interval = \"0\"\nport = 1024", {kShort}},
        {"interval = \"90m\"\nport = 1024", {}},
        {"interval = \"\"\nport = 1023",
         {{"spec.invalid_duration", "invalid duration \"\"", "spec.interval"}, {"usage.port", "port is above 1023", "spec.port"}}},
        {"interval = \"1 h\"\nport = 0",
         {{"spec.invalid_duration", "invalid duration \"1 h\"", "spec.interval"}, {"usage.port", "port is above 1023", "spec.port"}}},
        {kOk + "apps = { unmapped = \"Drop\" }", {{"usage.unmapped", "unmapped is drop or bucket, not \"Drop\"", "spec.apps.unmapped"}}},
        {kOk + "apps = { unmapped = \"drop \" }", {{"usage.unmapped", "unmapped is drop or bucket, not \"drop \"", "spec.apps.unmapped"}}},
        {kOk + "apps = { unmapped = \"bucket\" }", {}},
        {kOk + "apps = {}", {}},
    };
    for (const auto& [spec, want] : cases) EXPECT_EQ(usage_issues(spec), want) << spec;
}

TEST(UsageChecks, Products) {
    const std::string p = "[[spec.products]]\n";
    // Entries are numbered from 0 in the findings, sales being 0 and the last, empty name 7. The
    // escapes pass through two readers: C++ leaves two backslashes for TOML, which leaves one, so
    // the pattern is x followed by a single backslash. The message shows it quoted, hence doubled
    // again.
    const std::string spec = kOk + p + "name = \"sales\"\nmatch = [\"a*\"]\n" + p + "name = \"Sales\"\nmatch = [\"[ab\", \"x\\\\\"]\n" +
                             p + "name = \"crm\"\nmatch = [\"c\"]\n" + p + "name = \"crm\"\nmatch = []\n" + p +
                             "name = \"crm\"\nmatch = [\"[z-a]\"]\n" + p + "name = \"other\"\nmatch = [\"o\"]\n" + p +
                             "name = \"other\"\nmatch = [\"o\"]\n" + p + "name = \"\"\nmatch = [\"e\"]\n";
    // Name findings of a product come before those on its patterns. Each repeat of crm is
    // reported, at 3 and 4, but not the first one at 2. The second other is both a repeat and
    // reserved, and the repeat is told first.
    EXPECT_EQ(usage_issues(spec), (std::vector<Row>{
        {"usage.product_name", "product name \"Sales\" must match [a-z0-9_-]+", "spec.products.1.name"},
        {"usage.product_match", "pattern \"[ab\": unterminated [", "spec.products.1.match.0"},
        {"usage.product_match", "pattern \"x\\\\\": trailing backslash", "spec.products.1.match.1"},
        {"usage.product_name", "product \"crm\" is named twice", "spec.products.3.name"},
        {"usage.product_match", "a product needs at least one match pattern", "spec.products.3.match"},
        {"usage.product_name", "product \"crm\" is named twice", "spec.products.4.name"},
        {"usage.product_match", "pattern \"[z-a]\": reversed range z-a", "spec.products.4.match.0"},
        {"usage.product_name", "\"other\" is the name unmatched apps are reported under", "spec.products.5.name"},
        {"usage.product_name", "product \"other\" is named twice", "spec.products.6.name"},
        {"usage.product_name", "\"other\" is the name unmatched apps are reported under", "spec.products.6.name"},
        {"usage.product_name", "product name \"\" must match [a-z0-9_-]+", "spec.products.7.name"},
    }));
}

TEST(UsageChecks, WebDomains) {
    // Two domains clash when they are equal after lowering the case and dropping leading "*."
    // parts, so "*.*.name" meets "name". The message names the latest earlier entry with that
    // result: SHOP.example is set against *.shop.example, not against the first shop.example. An
    // empty entry gets the same finding as "*", and an empty list does not keep idleThreshold from
    // being checked.
    const std::vector<std::pair<std::string, std::vector<Row>>> cases = {
        {kOk + "web = { domains = [], idleThreshold = \"soon\" }",
         {{"usage.web_domains", "web.domains lists the domains to count; without one, remove web", "spec.web.domains"},
          {"spec.invalid_duration", "invalid idleThreshold \"soon\"", "spec.web.idleThreshold"}}},
        {kOk + "web = { domains = [\"*\", \"\", \" * \", \"[x\"], idleThreshold = \"1s\" }",
         {{"usage.web_domains", "a domain allowlist cannot be \"*\"", "spec.web.domains.0"},
          {"usage.web_domains", "a domain allowlist cannot be \"*\"", "spec.web.domains.1"},
          {"usage.web_domains", "domain \"[x\": unterminated [", "spec.web.domains.3"}}},
        {kOk + "web = { domains = [\"shop.example\", \"*.shop.example\", \"SHOP.example\", \"*.*.name\", \"name\"] }",
         {{"usage.web_domains", "\"*.shop.example\" and \"shop.example\" would both be reported as \"shop.example\"", "spec.web.domains.1"},
          {"usage.web_domains", "\"SHOP.example\" and \"*.shop.example\" would both be reported as \"shop.example\"", "spec.web.domains.2"},
          {"usage.web_domains", "\"name\" and \"*.*.name\" would both be reported as \"name\"", "spec.web.domains.4"}}},
    };
    for (const auto& [spec, want] : cases) EXPECT_EQ(usage_issues(spec), want) << spec;
}
