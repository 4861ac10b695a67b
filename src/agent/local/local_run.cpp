#include "agent/local/local_run.hpp"

#include <fmt/format.h>

#include "agent/local/diagnostics.hpp"
#include "agent/local/environment.hpp"
#include "agent/local/module_folder.hpp"
#include "agent/local/written_lines.hpp"
#include "agent/secrets_file.hpp"
#include "core/error.hpp"
#include "core/quote.hpp"
#include "core/text.hpp"
#include "platform/fs.hpp"
#include "runner/api/delivered_test_builder.hpp"
#include "runner/api/masking.hpp"
#include "runner/api/run.hpp"
#include "runner/api/script.hpp"
#include "documents/load/document_set.hpp"
#include "documents/load/js_module.hpp"
#include "documents/load/loader.hpp"
#include "platform/env.hpp"
#include "platform/env_names.hpp"

namespace mendrel::agent {

using Texts = std::vector<std::string>;

namespace {

Texts script_field_texts(const Texts& findings) {
    Texts out;
    for (const auto& f : findings) out.push_back("spec.script " + f);
    return out;
}

// The secret values by the test's secret names, or the texts of what is
// missing.
Result<std::map<std::string, std::string>, Texts> secret_values(const std::map<std::string, std::string>& names,
                                                               const std::optional<platform::Path>& secrets_path) {
    std::map<std::string, std::string> file;
    if (secrets_path) {
        try {
            file = read_secrets_file(*secrets_path);
        } catch (const Error& e) {
            return Texts{e.display()};
        }
    }
    std::map<std::string, std::string> values;
    Texts missing;
    for (const auto& [name, secret] : names) {
        if (auto it = file.find(secret); it != file.end()) {
            values[name] = it->second;
            continue;
        }
        std::string suffix = secret_variable_suffix(secret);
        if (auto value = platform::env(platform::env_names::kSecretPrefix + suffix)) {
            values[name] = std::move(*value);
            continue;
        }
        missing.push_back(fmt::format("secret {}: not in --secrets and MENDREL_SECRET_{} is not set", secret, suffix));
    }
    if (!missing.empty()) return missing;
    return values;
}

// "{later}: test module {name} is also defined in {first}" for every
// TestModule name that two files hold.
Texts duplicate_module_texts(const documents::DocumentSet& set) {
    Texts out;
    for (const auto& [first, later] : set.duplicates) {
        auto it = set.by_path.find(later);
        if (it == set.by_path.end() || it->second->document.kind != ObjectKind::TestModule) continue;
        out.push_back(fmt::format("{}: test module {} is also defined in {}", later,
                                  quote_text(it->second->document.metadata.name), first));
    }
    return out;
}

}  // namespace

std::string secret_variable_suffix(std::string_view secret_name) {
    std::string out(secret_name);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

Result<LoadedTest, Texts> load_local_test(const platform::Path& file) {
    std::string text;
    try {
        text = platform::read_text_file(file);
    } catch (const Error& e) {
        return Texts{e.root()};
    }

    auto result = documents::load_document_file(local_loader_path("tests", file, "test.toml"), text);
    if (auto* issues = std::get_if<documents::DocumentIssues>(&result)) return format_diagnostics(*issues);
    auto loaded = std::get<std::shared_ptr<const documents::LoadedDocument>>(std::move(result));
    const auto* typed = std::get_if<documents::kinds::TypedBody>(&loaded->document.body);
    const documents::kinds::Test* test_ptr = typed ? std::get_if<documents::kinds::Test>(typed) : nullptr;
    // The tests/ loader path lets only a Test through.
    if (!test_ptr) return Texts{fmt::format("is a {}, not a Test", object_kind_name(loaded->document.kind))};
    return LoadedTest{std::move(loaded), test_ptr, script_first_line(text), script_file_lines(text)};
}

Result<std::shared_ptr<const LocalRun>, Texts> prepare_local_test(const LoadedTest& loaded_test, const platform::Path& file,
                                                                  const std::optional<platform::Path>& secrets_path,
                                                                  const std::optional<platform::Path>& env_path,
                                                                  const ParamOverrides& param_overrides) {
    const auto& loaded = loaded_test.loaded;
    const documents::kinds::Test& test = *loaded_test.test;

    std::string script = test.script;
    // Every line the run reports is told in the file it stands in: the
    // Test file as given, or a module's.
    const std::string test_file = file.string();
    // The script's findings are told before its secrets are looked up, and
    // a finding quotes the script (a name, a file's name) or a --param
    // value, either of which may hold a secret's value: the values that can
    // be found mask what is told. The secrets are looked up without the
    // parameters, whose faults may be what is told, nor the targets made
    // from them.
    auto told = [&](Texts texts) -> Texts {
        documents::kinds::Test bare = test;
        bare.params.clear();
        bare.browser.reset();
        bare.desktop.reset();
        auto resolution = resolve_local_environment(bare, env_path, {});
        if (!resolution.ok() || resolution.value().secrets.empty()) return texts;
        auto values = secret_values(resolution.value().secrets, secrets_path);
        if (!values.ok()) return texts;
        const Secrets secrets(std::move(values).value());
        for (auto& text : texts) text = TextMasker::whole(secrets, text).take();
        return texts;
    };
    std::vector<documents::ByteRange> unreachable;
    runner::ScriptLines lines = written_lines({documents::LineSegment{std::nullopt, 1, documents::line_count(test.script)}},
                                              test_file, loaded_test.script_line, {});
    lines.sources.back().file_lines = loaded_test.script_lines;
    if (!documents::needs_bundling(test)) {
        auto findings = runner::check_script_with_lists(test.script, runner::script_check_options(test));
        if (!findings.empty()) return told(script_field_texts(findings));
    } else {
        std::vector<std::shared_ptr<const documents::LoadedDocument>> documents{loaded};
        std::map<std::string, uint32_t> first_lines;
        if (auto folder = find_test_modules_folder(file)) {
            Texts messages;
            load_test_modules(*folder, *folder, documents, messages, &first_lines);
            if (!messages.empty()) return told(std::move(messages));
        }
        documents::DocumentSet set = documents::build_document_set(documents);
        // Two modules of one name: either could be the one meant, so
        // neither is chosen.
        if (auto twice = duplicate_module_texts(set); !twice.empty()) return told(std::move(twice));
        // Joined once: the check reads the joined script, and so does the run.
        std::vector<documents::ModuleCode> modules;
        auto bundled = documents::bundle_test_modules(set, test, &modules);
        // A module's findings name its file and the file's line.
        auto findings =
            runner::check_test_with_modules(bundled, modules, runner::script_check_options(test), &first_lines);
        if (!findings.empty()) return told(script_field_texts(findings));
        if (auto* errors = std::get_if<documents::ModuleErrors>(&bundled))
            return told(runner::script_field_messages(*errors));
        auto& bundle = std::get<documents::Bundle>(bundled);
        lines = written_lines(bundle.segments, test_file, loaded_test.script_line, first_lines);
        for (auto& source : lines.sources)
            if (source.file == test_file) source.file_lines = loaded_test.script_lines;
        script = std::move(bundle.text);
        unreachable = std::move(bundle.unreachable);
    }

    auto resolution = resolve_local_environment(test, env_path, param_overrides);
    if (!resolution.ok()) return told(std::move(resolution).error());
    LocalResolution resolved = std::move(resolution).value();

    std::map<std::string, std::string> secrets;
    if (!resolved.secrets.empty()) {
        auto values = secret_values(resolved.secrets, secrets_path);
        if (!values.ok()) return std::move(values).error();
        secrets = std::move(values).value();
    }

    auto built = runner::build_prepared_test({
        .name = loaded->document.metadata.name,
        // Read with the document; its check refused a text that holds no
        // duration.
        .timeout = test.timeout.length.value_or(Clock::duration{}),
        .target = runner::WrittenTarget{.test = &test},
        .script = std::move(script),
        .environment = resolved.environment,
        .revision = 0,
        .bounds = runner::local_run_bounds(),
        .secrets = runner::TestSecrets{.known = std::move(secrets)},
        .files = test.files,
        .params = std::move(resolved.params),
        .evidence = test.evidence,
        .script_checked = true,
        .lines = std::move(lines),
        .unreachable = std::move(unreachable),
    });
    if (!built.ok()) return Texts{std::move(built).error()};
    return std::move(built).value();
}

Texts masked_with_given_secrets(Texts texts, const std::optional<platform::Path>& secrets_path) {
    std::map<std::string, std::string> values;
    if (secrets_path) {
        try {
            values = read_secrets_file(*secrets_path);
        } catch (const Error&) {
            // A file that cannot be read gives no value (its fault is the
            // run's to tell once the test loads).
        }
    }
    const std::string prefix = platform::env_names::kSecretPrefix;
    for (auto& [name, value] : platform::env_with_prefix(prefix)) values.emplace(name.substr(prefix.size()), std::move(value));
    std::erase_if(values, [](const auto& entry) { return entry.second.empty(); });
    if (values.empty()) return texts;
    const Secrets secrets(std::move(values));
    for (auto& text : texts) text = TextMasker::whole(secrets, text).take();
    return texts;
}

Result<std::shared_ptr<const LocalRun>, Texts> run_local_test(const platform::Path& file,
                                                              const std::optional<platform::Path>& secrets_path,
                                                              const std::optional<platform::Path>& env_path,
                                                              const ParamOverrides& param_overrides) {
    auto loaded = load_local_test(file);
    if (!loaded.ok()) return masked_with_given_secrets(std::move(loaded).error(), secrets_path);
    return prepare_local_test(loaded.value(), file, secrets_path, env_path, param_overrides);
}

}  // namespace mendrel::agent
