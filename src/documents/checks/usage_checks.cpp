/*
 * Checks one Usage document, appending an issue for each broken rule and carrying on, so one run
 * can list several findings. check_usage_document unpacks the typed body for check_usage, which
 * goes through the scalar settings, then the products, then the optional web block. Product names
 * and reported domains are gathered in local containers, so uniqueness is judged within one
 * document and nothing is kept between calls. Match patterns and domain entries are both tried
 * with the glob compiler, whose exception becomes the issue's text.
 */
#include "documents/checks/usage_checks.hpp"

#include <map>
#include <optional>
#include <set>

#include <fmt/format.h>

#include "core/duration.hpp"
#include "core/error.hpp"
#include "core/glob.hpp"
#include "core/quote.hpp"
#include "core/text.hpp"
#include "documents/checks/rules.hpp"

namespace mendrel::documents {

namespace {

// The compile failure of a pattern, or nothing when it compiles.
std::optional<std::string> usage_glob_fault(std::string_view pattern) {
    // The compiled pattern is dropped, as the call is made for its exception alone. An exception
    // that is not an Error passes through to the caller.
    try {
        GlobPattern::compile(pattern);
        return std::nullopt;
    } catch (const Error& e) {
        return e.root();
    }
}

bool is_product_name(std::string_view name) {
    // The loop below finds nothing to refuse in an empty name, so it is refused here.
    if (name.empty()) return false;
    for (char c : name)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-')) return false;
    return true;
}

// The domain an entry is reported under: trimmed, every leading "*." gone,
// ASCII letters lowered.
std::string reported_domain(std::string_view entry) {
    // Trimming comes first, or a leading space would hide the "*." from the loop: "
    // *.*.Example.com" ends as "example.com".
    entry = trim_unicode_space(entry);
    while (entry.starts_with("*.")) entry.remove_prefix(2);
    return ascii_lower(entry);
}

}  // namespace

void check_usage(const kinds::Usage& usage, const std::string& path, DocumentIssues& issues) {
    // The else branch is reached only with a parsed interval, so reading it there is valid. 3599
    // seconds is reported, 3600 passes.
    if (auto interval = read_duration(usage.interval); !interval)
        push_issue(issues, "spec.invalid_duration", fmt::format("invalid duration {}", quote_text(usage.interval)), path,
                   "spec.interval");
    else if (interval->secs < 3600)
        push_issue(issues, "usage.interval", "interval is at least 1h: the source reports whole hours", path,
                   "spec.interval");
    if (usage.port < 1024) push_issue(issues, "usage.port", "port is above 1023", path, "spec.port");
    if (const auto& unmapped = usage.apps.unmapped; unmapped && *unmapped != "drop" && *unmapped != "bucket")
        push_issue(issues, "usage.unmapped", fmt::format("unmapped is drop or bucket, not {}", quote_text(*unmapped)),
                   path, "spec.apps.unmapped");

    // Holds well-formed names only: a malformed name is reported for its form each time it occurs,
    // not as a repeat.
    std::set<std::string> names;
    for (size_t i = 0; i < usage.products.size(); ++i) {
        const auto& product = usage.products[i];
        std::string name_field = fmt::format("spec.products.{}.name", i);
        std::string shown = quote_text(product.name);
        if (!is_product_name(product.name))
            push_issue(issues, "usage.product_name", fmt::format("product name {} must match [a-z0-9_-]+", shown), path,
                       name_field);
        else if (!names.insert(product.name).second)
            push_issue(issues, "usage.product_name", fmt::format("product {} is named twice", shown), path, name_field);
        // Tested apart from the rules above because "other" is well formed. A second product of
        // that name gets two issues, one for the repeat and one for the reserved name.
        if (product.name == "other")
            push_issue(issues, "usage.product_name", fmt::format("{} is the name unmatched apps are reported under", shown),
                       path, name_field);
        if (product.match.empty())
            push_issue(issues, "usage.product_match", "a product needs at least one match pattern", path,
                       fmt::format("spec.products.{}.match", i));
        for (size_t j = 0; j < product.match.size(); ++j)
            if (auto fault = usage_glob_fault(product.match[j]))
                push_issue(issues, "usage.product_match",
                           fmt::format("pattern {}: {}", quote_text(product.match[j]), *fault), path,
                           fmt::format("spec.products.{}.match.{}", i, j));
    }

    // Everything below concerns web, so a rule for another part of the document has to stand above
    // this return.
    if (!usage.web) return;
    const auto& web = *usage.web;
    if (web.domains.empty())
        push_issue(issues, "usage.web_domains", "web.domains lists the domains to count; without one, remove web", path,
                   "spec.web.domains");
    std::map<std::string, std::string> reported;
    for (size_t k = 0; k < web.domains.size(); ++k) {
        const std::string& entry = web.domains[k];
        std::string field = fmt::format("spec.web.domains.{}", k);
        if (auto fault = usage_glob_fault(entry)) {
            push_issue(issues, "usage.web_domains", fmt::format("domain {}: {}", quote_text(entry), *fault), path, field);
            // A refused entry is not recorded, so later entries are not compared with it.
            continue;
        }
        if (entry.empty() || entry == "*") {
            push_issue(issues, "usage.web_domains", "a domain allowlist cannot be \"*\"", path, field);
            continue;
        }
        std::string domain = reported_domain(entry);
        auto [it, fresh] = reported.try_emplace(domain, entry);
        if (!fresh) {
            push_issue(issues, "usage.web_domains",
                       fmt::format("{} and {} would both be reported as {}", quote_text(entry), quote_text(it->second),
                                   quote_text(domain)),
                       path, field);
            // The newest entry replaces the stored one, so each clash names its nearest
            // predecessor. With "*.a.com", "a.com" and "A.com", the second is reported against
            // "*.a.com" and the third against "a.com".
            it->second = entry;
        }
    }
    if (web.idle_threshold && !read_duration(*web.idle_threshold))
        push_issue(issues, "spec.invalid_duration",
                   fmt::format("invalid idleThreshold {}", quote_text(*web.idle_threshold)), path,
                   "spec.web.idleThreshold");
}

void check_usage_document(const std::string& path, const kinds::Document& document, DocumentIssues& issues) {
    if (const auto* usage = typed_body<kinds::Usage>(document)) check_usage(*usage, path, issues);
}

}  // namespace mendrel::documents
