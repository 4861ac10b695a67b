/*
 * Resolves what a local run needs from its environment: an optional Environment file is read,
 * checked for its kind, loaded and matched against the test, then the parameter overrides are
 * applied and the parameters and secret names resolved. A file that can't be read or loaded, or is
 * of another kind, ends the work at once. A test that doesn't list the environment only adds a
 * message, so override faults are gathered with it. Resolution starts only when no message is
 * waiting, and a result carries either the resolved values or the messages.
 */
#include "agent/local/environment.hpp"

#include <fmt/format.h>

#include "agent/local/diagnostics.hpp"
#include "core/error.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"
#include "platform/fs.hpp"
#include "documents/load/loader.hpp"
#include "documents/toml.hpp"

namespace mendrel::agent {

namespace {

// The kind a text names at its top level, when it parses as TOML and its
// `kind` is a string.
std::optional<std::string> declared_kind(std::string_view text) {
    auto parsed = documents::toml::parse(text);
    if (parsed.error || parsed.too_deep) return std::nullopt;
    auto kind = parsed.root.table.find("kind");
    if (kind == parsed.root.table.end() || kind->second.kind != documents::toml::Value::Kind::String) return std::nullopt;
    return kind->second.text;
}

std::string not_an_environment(const std::string& path, std::string_view kind) {
    return fmt::format("{}: is a {}, not an Environment", path, kind);
}

}  // namespace

std::string local_loader_path(std::string_view dir, const platform::Path& file, std::string_view fallback) {
    platform::Path name = file.filename();
    const std::string& text = name.native();
    // The name is checked because it becomes part of a loader path: "conf/staging.toml" under
    // "environments" gives "environments/staging.toml", while ".." or bytes that aren't UTF-8 give
    // the fallback name.
    bool ordinary = !text.empty() && text != "." && text != ".." && utf8::valid(text);
    return fmt::format("{}/{}", dir, ordinary ? std::string_view(text) : fallback);
}

Result<LocalResolution, std::vector<std::string>> resolve_local_environment(
    const documents::kinds::Test& test, const std::optional<platform::Path>& env_path,
    const ParamOverrides& param_overrides) {
    std::vector<std::string> messages;
    // Held at function scope because `environment` points into this document and is still read
    // after the block that loads it.
    std::shared_ptr<const documents::LoadedDocument> loaded;
    const documents::kinds::Environment* environment = nullptr;
    LocalResolution out;

    if (env_path) {
        const std::string path = env_path->string();
        std::string text;
        try {
            text = platform::read_text_file(*env_path);
        } catch (const Error& e) {
            return std::vector<std::string>{fmt::format("{}: {}", path, e.root())};
        }
        // Looked at before the loader runs, so a file that names another kind gets this single
        // message. Text that doesn't parse, or has no string `kind`, goes on to the loader.
        if (auto kind = declared_kind(text); kind && *kind != "Environment")
            return std::vector<std::string>{not_an_environment(path, *kind)};

        auto result = documents::load_document_file(local_loader_path("environments", *env_path, "environment.toml"), text);
        if (auto* issues = std::get_if<documents::DocumentIssues>(&result)) {
            for (auto& line : format_diagnostics(*issues)) messages.push_back(fmt::format("{}: {}", path, line));
            return messages;
        }
        loaded = std::get<std::shared_ptr<const documents::LoadedDocument>>(std::move(result));
        const auto* typed = std::get_if<documents::kinds::TypedBody>(&loaded->document.body);
        environment = typed ? std::get_if<documents::kinds::Environment>(typed) : nullptr;
        if (loaded->document.kind != ObjectKind::Environment || !environment)
            return std::vector<std::string>{not_an_environment(path, object_kind_name(loaded->document.kind))};

        const std::string& name = loaded->document.metadata.name;
        out.environment = name;
        if (!documents::test_runs_in_environment(test, name))
            messages.push_back(fmt::format("{}: the test does not run with environment {} (its environments: {})",
                                           path, name, join_comma(test.environments)));
    }

    // Reached even after an environment mismatch, so both sorts of fault are told in one go.
    ParamStage stage = apply_param_overrides(test, param_overrides);
    messages.insert(messages.end(), stage.messages.begin(), stage.messages.end());
    if (!messages.empty()) return messages;

    // `environment` is null here when no file was given.
    auto resolved = resolve_local_params(test, environment, stage.values);
    if (!resolved.ok()) {
        for (const auto& issue : resolved.error()) messages.push_back(local_issue_text(issue));
        return messages;
    }
    ResolvedParams values = std::move(resolved).value();
    out.params = std::move(values.params);
    out.secrets = std::move(values.secrets);
    return out;
}

}  // namespace mendrel::agent
