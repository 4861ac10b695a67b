/*
 * Checks the published inputs of a pipeline and the fields of an attachment, and appends an issue
 * for each broken rule. Each input's profile decides which plugin its source key must name. The
 * two document entry points unwrap the typed body and add nothing when the document holds another
 * body. An attachment is judged on its own fields; the pipeline it names is not looked up.
 */
#include "documents/checks/pipeline_checks.hpp"

#include <vector>

#include <fmt/format.h>

#include "core/quote.hpp"
#include "documents/checks/rules.hpp"

namespace mendrel::documents {

namespace {

using kinds::InputProfile;

bool is_name_char(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-'; }

bool is_input_name(std::string_view name) {
    if (name.empty()) return false;
    for (char c : name)
        if (!is_name_char(c)) return false;
    return true;
}

// The second part that a source key must have for the profile. Both OTLP profiles share one
// plugin, and some plugin names differ from the profile's, as with influxdb and "http_server". A
// profile added to the enum needs a case here, or its sources are compared with an empty plugin
// name.
std::string_view source_plugin(InputProfile profile) {
    switch (profile) {
    case InputProfile::prometheus_remote_write: return "prometheus_remote_write";
    case InputProfile::otlp_http:
    case InputProfile::otlp_grpc: return "opentelemetry";
    case InputProfile::influxdb: return "http_server";
    case InputProfile::kafka: return "kafka";
    case InputProfile::elastic_beats: return "logstash";
    case InputProfile::syslog: return "syslog";
    }
    return "";
}

// sources.<plugin>[.<name>], with the name of [a-z0-9_-] as instance keys
// have it.
bool is_source_key(std::string_view source, std::string_view plugin) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    while (true) {
        size_t dot = source.find('.', start);
        parts.push_back(source.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    // The part count is tested first, so parts[0] and parts[1] exist when they are read. For
    // kafka, "sources.kafka" and "sources.kafka.main-1" pass, while "sources.syslog" and
    // "sources.kafka.a.b" fail.
    if (parts.size() < 2 || parts.size() > 3 || parts[0] != "sources" || parts[1] != plugin) return false;
    // With a trailing dot the third part is empty, and is_input_name refuses it.
    return parts.size() == 2 || is_input_name(parts[2]);
}

}  // namespace

void check_pipeline(const kinds::Pipeline& pipeline, const std::string& path, DocumentIssues& issues) {
    if (pipeline.inputs.empty()) {
        push_issue(issues, "pipeline.inputs", "a pipeline publishes at least one input", path, "spec.inputs");
        return;
    }
    // The rules do not depend on one another, so a single input can give up to four issues: name,
    // source, url and username.
    for (const auto& [name, input] : pipeline.inputs) {
        std::string field = "spec.inputs." + name;
        if (!is_input_name(name))
            push_issue(issues, "pipeline.input_name", fmt::format("input name {} must match [a-z0-9_-]+", quote_text(name)),
                       path, field);
        auto plugin = source_plugin(input.profile);
        if (!is_source_key(input.source, plugin))
            push_issue(issues, "pipeline.source",
                       fmt::format("source {} is not a sources.{}[.<name>] instance key", quote_text(input.source), plugin),
                       path, field + ".source");
        // Only the scheme is tested, and in lower case; what follows it is not examined here.
        if (!input.url.starts_with("https://") && !input.url.starts_with("http://"))
            push_issue(issues, "pipeline.url", fmt::format("url {} is not an HTTP(S) URL", quote_text(input.url)), path,
                       field + ".url");
        if (input.username.empty())
            push_issue(issues, "pipeline.username", "username is empty", path, field + ".username");
    }
}

void check_attachment(const kinds::Attachment& attachment, const std::string& path, DocumentIssues& issues) {
    // Either name being empty gives the same single issue.
    if (attachment.pipeline.empty() || attachment.input.empty())
        push_issue(issues, "attachment.input", "an attachment names a pipeline and its input", path, "spec.input");
    for (const auto& m : attachment.measurements)
        if (m.empty()) {
            push_issue(issues, "attachment.measurements", "measurements are non-empty names or patterns", path,
                       "spec.measurements");
            // One issue covers the whole list, however many entries are empty.
            break;
        }
    using kinds::AgentKind;
    if (attachment.agent_kind == AgentKind::mendrel_agent || attachment.agent_kind == AgentKind::otelcol)
        push_issue(issues, "attachment.agent_kind",
                   "attachments are for telegraf, alloy, vector, elastic-agent or logstash agents", path,
                   "spec.agentKind");
    // An alloy attachment cannot also have met the agent kind rule above, so at most one of the
    // two adds an issue. With the input and empty-entry rules that keeps the total at three.
    if (attachment.agent_kind == AgentKind::alloy && !attachment.measurements.empty())
        push_issue(issues, "attachment.measurements",
                   "measurements are for telegraf; alloy layers choose what they forward to the attachment", path,
                   "spec.measurements");
}

void check_pipeline_document(const std::string& path, const kinds::Document& document, DocumentIssues& issues) {
    // A body of another kind gives null and is passed over without an issue.
    if (const auto* pipeline = typed_body<kinds::Pipeline>(document)) check_pipeline(*pipeline, path, issues);
}

void check_attachment_document(const std::string& path, const kinds::Document& document, DocumentIssues& issues) {
    if (const auto* attachment = typed_body<kinds::Attachment>(document)) check_attachment(*attachment, path, issues);
}

}  // namespace mendrel::documents
