#include "documents/canonical.hpp"

#include <algorithm>

namespace mendrel::documents {

using json::Json;

namespace {

const KeyOrder kMetadataOrder = {"name", "owner", "description", "labels"};
const KeyOrder kBrowserOrder = {"startUrl", "allowHosts", "viewport",    "locale",   "timezone",
                                "colorScheme", "permissions", "geolocation", "httpAuth", "cookies"};
const KeyOrder kDesktopOrder = {"app", "args", "allowHosts"};
const KeyOrder kUseOrder = {"template", "with", "tags", "alertLabels", "notes"};
const KeyOrder kAlertOrder = {"expr", "absent", "window", "for", "summary", "description", "labels"};
const KeyOrder kCaseOrder = {"name", "params"};
const KeyOrder kStageOrder = {"name", "selector", "bakeTime"};
const KeyOrder kNotifyOrder = {"kind", "url", "on", "secretRef", "repo", "context"};
const KeyOrder kCookieOrder = {"name", "value", "domain", "path", "secure", "httpOnly", "sameSite"};
const KeyOrder kParamDefOrder = {"type", "required", "default", "values", "alert", "description"};
const KeyOrder kNone = {};

const KeyOrder kInlineNames = {"grant",      "among",       "label",       "attrs",        "hosts",
                               "labels",     "limits",      "anyHost",     "forEach",      "selector",
                               "usableBy",   "viewport",    "httpAuth",    "appliesTo",    "heartbeat",
                               "constraints", "matchLabels", "alertLabels", "geolocation", "testSelector",
                               "networkAttrs", "matrixExclude"};

bool listed(const KeyOrder& list, std::string_view key) {
    return std::find(list.begin(), list.end(), key) != list.end();
}

bool starts_free_form(std::string_view key) {
    return key == "tags" || key == "with" || key == "output" || key == "options";
}

// A non-empty array whose elements are all objects that are not special forms.
bool is_plain_table_array(const Json& v) {
    if (!v.is_array() || v.empty()) return false;
    return std::all_of(v.begin(), v.end(), [](const Json& e) { return e.is_object() && !is_special_form(e); });
}

const KeyOrder& section_order(const LocationPath& l) {
    if (l.size() == 2 && l[1] == "browser") return kBrowserOrder;
    if (l.size() == 2 && l[1] == "desktop") return kDesktopOrder;
    if (l.size() == 3 && l[1] == "uses") return kUseOrder;
    if (l.size() == 3 && l[1] == "alerts") return kAlertOrder;
    return kNone;
}

// The element order of an array of tables at location path `l` (ending in its key).
const KeyOrder& element_order(const LocationPath& l) {
    if (l == LocationPath{"spec", "cases"}) return kCaseOrder;
    if (!l.empty() && l.back() == "stages") return kStageOrder;
    if (l == LocationPath{"spec", "notify"}) return kNotifyOrder;
    if (l.size() == 3 && l[1] == "browser" && l[2] == "cookies") return kCookieOrder;
    return kNone;
}

enum class Class { Line, Table, Tables };

struct Member {
    std::string key;
    Class cls = Class::Line;
    std::string text;  // for lines
};

Member classify(const LocationPath& l, const std::string& key, const Json& v, bool free_form, bool render) {
    Member m{key, Class::Line, {}};
    const bool params_ctx = l.size() == 2 && l[1] == "params";
    const bool secrets_files_ctx = l.size() == 2 && (l[1] == "files" || l[1] == "secrets");
    const bool case_ctx = l.size() == 3 && l[0] == "spec" && l[1] == "cases";
    if (v.is_array()) {
        if (is_plain_table_array(v) && !listed(kInlineNames, key) && key != "browser" && key != "matchExpressions")
            m.cls = Class::Tables;
    } else if (v.is_object()) {
        if (params_ctx && param_fits_inline(v)) {
            if (render) m.text = inline_table_text(v, kParamDefOrder);
            return m;
        }
        bool line = secrets_files_ctx || (case_ctx && key == "params") ||
                    table_is_inline(key, v, free_form || key == "with");
        if (!line) m.cls = Class::Table;
    }
    if (render && m.cls == Class::Line) m.text = canonical_value_text(v);
    return m;
}

std::string header_text(const std::vector<std::string>& h) {
    std::string out;
    for (size_t i = 0; i < h.size(); ++i) {
        if (i) out += '.';
        out += canonical_key_text(h[i]);
    }
    return out;
}

class Writer {
public:
    explicit Writer(const DocumentComments& comments) : c_(comments) {}

    std::string out;

    void blank_line_rule() {
        if (!out.empty() && !(out.size() >= 2 && out[out.size() - 1] == '\n' && out[out.size() - 2] == '\n'))
            out += '\n';
    }

    void leading(const LocationPath& p) {
        auto it = c_.leading.find(p);
        if (it == c_.leading.end()) return;
        for (const auto& line : it->second) {
            out += line;
            out += '\n';
        }
    }

    void entry(const LocationPath& p, std::string_view key, std::string_view value) {
        leading(p);
        out += canonical_key_text(key);
        out += " = ";
        out += value;
        auto it = c_.end_of_line.find(p);
        if (it != c_.end_of_line.end()) {
            out += "  ";
            out += it->second;
        }
        out += '\n';
    }

    void closing() {
        if (c_.closing.empty()) return;
        blank_line_rule();
        for (const auto& line : c_.closing) {
            out += line;
            out += '\n';
        }
    }

    void table(const std::vector<std::string>& h, const LocationPath& l, const Json& t, const KeyOrder& order,
               bool free_form) {
        std::vector<Member> members;
        for (auto& key : ordered_keys(t, order)) members.push_back(classify(l, key, t[key], free_form, true));
        LocationPath child_l = l;
        for (const auto& m : members) {
            if (m.cls != Class::Line) continue;
            child_l.push_back(m.key);
            entry(child_l, m.key, m.text);
            child_l.pop_back();
        }
        for (const auto& m : members) {
            if (m.cls == Class::Line) continue;
            const Json& v = t[m.key];
            std::vector<std::string> ch = h;
            ch.push_back(m.key);
            LocationPath cl = l;
            cl.push_back(m.key);
            bool cf = free_form || starts_free_form(m.key);
            if (m.cls == Class::Tables) {
                const KeyOrder& eo = element_order(cl);
                for (size_t i = 0; i < v.size(); ++i) {
                    LocationPath el = cl;
                    el.push_back(std::to_string(i));
                    blank_line_rule();
                    leading(el);
                    out += "[[";
                    out += header_text(ch);
                    out += "]]\n";
                    table(ch, el, v[i], eo, cf);
                }
            } else {
                bool header = v.empty();
                for (auto it = v.begin(); it != v.end() && !header; ++it)
                    header = classify(cl, it.key(), it.value(), cf, false).cls == Class::Line;
                if (header) {
                    blank_line_rule();
                    leading(cl);
                    out += '[';
                    out += header_text(ch);
                    out += "]\n";
                } else {
                    leading(cl);
                }
                table(ch, cl, v, section_order(cl), cf);
            }
        }
    }

private:
    const DocumentComments& c_;
};

}  // namespace

bool is_special_form(const Json& o) {
    if (!o.is_object()) return false;
    if (o.contains("secretRef") || o.contains("param")) return true;
    auto each = o.find("each");
    if (each != o.end() && each->is_boolean() && each->get<bool>()) return true;
    if (o.size() == 1 && o.contains("label")) return true;
    auto targets = o.find("targets");
    return targets != o.end() && targets->is_string();
}

bool table_is_inline(std::string_view key, const Json& v, bool free_form) {
    if (key == "browser" && !free_form) {
        for (auto it = v.begin(); it != v.end(); ++it)
            if (it.key() != "startUrl" && it.key() != "allowHosts" && it.key() != "viewport") return false;
        return true;
    }
    if (listed(kInlineNames, key) || key == "browser") return true;
    if (v.empty()) return true;
    if (v.contains("secretRef")) return true;
    auto targets = v.find("targets");
    if (targets != v.end() && targets->is_string()) return true;
    if (v.contains("param")) {
        bool only = true;
        for (auto it = v.begin(); it != v.end(); ++it)
            if (it.key() != "param" && it.key() != "format") only = false;
        if (only) return true;
    }
    if (!free_form) return false;
    for (const auto& m : v) {
        if (m.is_object() && !is_special_form(m)) return false;
        if (is_plain_table_array(m)) return false;
    }
    if (v.size() > 4) return false;
    return canonical_value_text(v).size() <= 80;
}

bool param_fits_inline(const Json& v) {
    for (const auto& m : v) {
        if (m.is_object()) return false;
        if (is_plain_table_array(m)) return false;
    }
    return canonical_value_text(v).size() <= 120;
}

const KeyOrder& document_key_order(ObjectKind kind) {
    static const KeyOrder layer = {"precedence", "agentKind", "agentVersions", "routes", "selector", "tags",
                                   "tagsFromLabels", "upgradeTo", "useDefaults", "uses", "instances"};
    static const KeyOrder route = {"agentKind", "usableBy", "output"};
    static const KeyOrder secret = {"minAssurance", "grant", "constraints", "source", "allowInUnreviewed"};
    static const KeyOrder test = {"timeout", "selector", "environments", "browser", "desktop", "evidence",
                                  "secrets", "imports", "script", "params", "files"};
    static const KeyOrder test_module = {"script"};
    static const KeyOrder monitor = {"test", "interval", "selector", "timeout", "environment", "params"};
    static const KeyOrder suite = {"tests", "testSelector", "setup", "teardown", "selector", "environment",
                                   "params", "matrix", "matrixExclude", "cases", "quarantine", "retries",
                                   "maxParallel", "failFast", "schedule", "timezone", "notify"};
    static const KeyOrder usage = {"selector", "interval", "port", "apps", "web", "products"};
    static const KeyOrder workload = {"connector", "agentKind", "version", "image", "replicas", "labels",
                                      "podAnnotations", "ports", "resources", "persistence", "volumes",
                                      "maxUnavailable", "nodeSelector", "tolerations", "priorityClassName",
                                      "topologySpread", "env", "podMonitor"};
    static const KeyOrder rollout = {"appliesTo", "stages", "guardrails"};
    static const KeyOrder approval = {"anyHost", "requireExternalRef", "externalRefPattern"};
    static const KeyOrder settings = {"projectedLabels", "hostTag", "watchInterval", "pollTimeout",
                                      "upgradeSourceUri", "heartbeat", "status", "metricLabels",
                                      "failedRunsKept", "passedRunsKept", "suiteRunsKept", "statusEvents",
                                      "agentLogs", "secretDeliveries", "artifactsUnreferenced", "silentAgents",
                                      "diagnostics", "defaultModel", "promptAddendum", "mcp", "labels",
                                      "requiredTags", "requiredAnyTags", "forbiddenTags", "forbiddenAlertLabels"};
    static const KeyOrder placement = {"among", "count", "spread", "label", "grace"};
    static const KeyOrder tmpl = {"agentKind", "usableBy", "useTag", "params", "instances", "alerts"};
    static const KeyOrder targets = {"usableBy", "key", "attrs", "max", "limits", "source"};
    static const KeyOrder pipeline = {"layer", "inputs", "source", "profile", "url",
                                      "username", "password", "usableBy", "senders"};
    static const KeyOrder attachment = {"agentKind", "pipeline", "input", "selector",
                                        "measurements", "tagpass", "tagdrop", "enabled"};
    static const KeyOrder environment = {"selector", "values"};
    static const KeyOrder destination = {"kind", "environment", "connection", "tenantFormat",
                                         "rings", "retentions", "tenantOverrides"};
    static const KeyOrder data_stream = {"fabric", "signal", "tenantPrefix", "facets", "producers",
                                         "hygiene", "identity", "metricPolicy", "logContract"};
    static const KeyOrder fabric = {"facets", "gateways", "stages", "classify", "routes", "mirrors", "tests"};
    switch (kind) {
    case ObjectKind::Layer: return layer;
    case ObjectKind::Route: return route;
    case ObjectKind::Secret: return secret;
    case ObjectKind::Test: return test;
    case ObjectKind::TestModule: return test_module;
    case ObjectKind::Monitor: return monitor;
    case ObjectKind::Suite: return suite;
    case ObjectKind::Usage: return usage;
    case ObjectKind::Workload: return workload;
    case ObjectKind::RolloutPolicy: return rollout;
    case ObjectKind::ApprovalPolicy: return approval;
    case ObjectKind::Settings: return settings;
    case ObjectKind::Placement: return placement;
    case ObjectKind::Template: return tmpl;
    case ObjectKind::Targets: return targets;
    case ObjectKind::Pipeline: return pipeline;
    case ObjectKind::Attachment: return attachment;
    case ObjectKind::Environment: return environment;
    case ObjectKind::Destination: return destination;
    case ObjectKind::DataStream: return data_stream;
    case ObjectKind::Fabric: return fabric;
    }
    return kNone;
}

std::string write_canonical_document(const Json& doc, ObjectKind kind, const DocumentComments& comments) {
    Writer w(comments);
    for (const char* key : {"apiVersion", "kind"}) {
        auto it = doc.find(key);
        if (it != doc.end()) w.entry({key}, key, canonical_value_text(*it));
    }
    auto meta = doc.find("metadata");
    if (meta != doc.end() && meta->is_object()) {
        w.blank_line_rule();
        w.leading({"metadata"});
        w.out += "[metadata]\n";
        w.table({"metadata"}, {"metadata"}, *meta, kMetadataOrder, false);
    }
    auto spec = doc.find("spec");
    if (spec != doc.end() && spec->is_object()) {
        w.blank_line_rule();
        w.leading({"spec"});
        bool all_sections = !spec->empty();
        for (auto it = spec->begin(); it != spec->end() && all_sections; ++it)
            all_sections = classify({"spec"}, it.key(), it.value(), false, false).cls != Class::Line;
        if (!all_sections) w.out += "[spec]\n";
        w.table({"spec"}, {"spec"}, *spec, document_key_order(kind), false);
    }
    w.closing();
    return std::move(w.out);
}

}  // namespace mendrel::documents
