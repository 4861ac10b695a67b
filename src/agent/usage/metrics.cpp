#include "agent/usage/metrics.hpp"

#include <fmt/format.h>

#include "core/float_text.hpp"

namespace mendrel::agent {

namespace {

void family(std::string& out, std::string_view name, std::string_view type, std::string_view help) {
    out += fmt::format("# HELP {} {}\n# TYPE {} {}\n", name, help, name, type);
}

// Shortest plain digits, without a fraction part on whole values.
std::string seconds_text(double v) {
    std::string s = float_plain_text(v);
    if (s.ends_with(".0")) s.resize(s.size() - 2);
    return s;
}

}  // namespace

std::string escape_label_value(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == '\\') out += "\\\\";
        else if (c == '"') out += "\\\"";
        else if (c == '\n') out += "\\n";
        else out += c;
    }
    return out;
}

std::string render_usage_metrics(const std::map<std::string, Totals>& apps, const std::map<std::string, double>& web,
                                 const std::vector<usage::InstalledProduct>& installed,
                                 const std::vector<CollectorStatus>& collectors) {
    std::string out;
    family(out, "mendrel_app_active_seconds_total", "counter", "Seconds a product was in the foreground with user input.");
    for (const auto& [product, t] : apps)
        out += fmt::format("mendrel_app_active_seconds_total{{product=\"{}\"}} {}\n", escape_label_value(product),
                           seconds_text(t.active_s));
    family(out, "mendrel_app_foreground_seconds_total", "counter", "Seconds a product was in the foreground.");
    for (const auto& [product, t] : apps)
        out += fmt::format("mendrel_app_foreground_seconds_total{{product=\"{}\"}} {}\n", escape_label_value(product),
                           seconds_text(t.foreground_s));
    family(out, "mendrel_app_installed", "gauge", "1 for a product installed on this host.");
    for (const auto& p : installed)
        out += fmt::format("mendrel_app_installed{{product=\"{}\",version=\"{}\"}} 1\n", escape_label_value(p.product),
                           escape_label_value(p.version));
    family(out, "mendrel_web_active_seconds_total", "counter", "Seconds an allowlisted domain was in the active tab.");
    for (const auto& [domain, s] : web)
        out += fmt::format("mendrel_web_active_seconds_total{{domain=\"{}\"}} {}\n", escape_label_value(domain),
                           seconds_text(s));
    family(out, "mendrel_usage_up", "gauge", "1 when a collector last ran without error.");
    for (const auto& c : collectors) out += fmt::format("mendrel_usage_up{{source=\"{}\"}} {}\n", c.source, c.up ? 1 : 0);
    family(out, "mendrel_usage_collection_timestamp_seconds", "gauge", "When a collector last succeeded.");
    for (const auto& c : collectors)
        if (c.last_success)
            out += fmt::format("mendrel_usage_collection_timestamp_seconds{{source=\"{}\"}} {}\n", c.source,
                               *c.last_success);
    return out;
}

}  // namespace mendrel::agent
