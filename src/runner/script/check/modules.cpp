#include "runner/script/check/modules.hpp"

#include "core/quote.hpp"
#include "runner/script/check/checker.hpp"

namespace mendrel::runner {

namespace {

template <class... Fs>
struct Overload : Fs... {
    using Fs::operator()...;
};
template <class... Fs>
Overload(Fs...) -> Overload<Fs...>;

std::string line_text(uint32_t line) { return "line " + std::to_string(line) + ": "; }

}  // namespace

std::string describe_bundle_error(const BundleError& error) {
    return std::visit(
        Overload{
            [](const bundle::Syntax& e) { return line_text(e.line) + e.detail; },
            [](const bundle::BadSpecifier& e) {
                return line_text(e.line) + "module specifier " + quote_text(e.specifier) +
                       " must be a TestModule name (not a path or URL)";
            },
            [](const bundle::MissingModule& e) {
                std::string text = "test module " + quote_text(e.module) + " does not exist";
                return e.line ? line_text(*e.line) + text : text;
            },
            [](const bundle::Circular& e) {
                std::string chain;
                for (size_t i = 0; i < e.chain.size(); ++i) chain += (i ? " -> " : "") + e.chain[i];
                return "circular test module import: " + chain;
            },
            [](const bundle::ExportOutsideModule& e) {
                return line_text(e.line) + "export statements are only allowed in TestModule scripts";
            },
            [](const bundle::DuplicateExport& e) { return line_text(e.line) + "duplicate export " + quote_text(e.name); },
            [](const bundle::MissingExport& e) {
                return line_text(e.line) + "test module " + quote_text(e.module) + " does not export " +
                       quote_text(e.name);
            },
        },
        error);
}

std::vector<CheckFinding> bundle_errors_to_findings(const std::vector<BundleError>& errors) {
    std::vector<CheckFinding> out;
    for (const auto& e : errors) out.push_back(CheckFinding{describe_bundle_error(e), kScriptFindingCode});
    return out;
}

std::vector<std::string> spec_script_messages(const std::vector<BundleError>& errors) {
    std::vector<std::string> out;
    for (const auto& e : errors) out.push_back("spec.script " + describe_bundle_error(e));
    return out;
}

std::vector<std::string> remap_finding_lines(const std::vector<std::string>& findings,
                                             const std::vector<CombinedLines>& line_map) {
    std::vector<std::string> out;
    out.reserve(findings.size());
    for (const auto& f : findings) {
        // "line " N ": " rest
        std::string_view s = f;
        size_t i = 5;
        uint64_t n = 0;
        bool matched = s.substr(0, 5) == "line ";
        size_t digits = 0;
        while (matched && i < s.size() && s[i] >= '0' && s[i] <= '9' && n <= UINT32_MAX) {
            n = n * 10 + uint64_t(s[i] - '0');
            ++i;
            ++digits;
        }
        matched = matched && digits > 0 && n <= UINT32_MAX && s.substr(i, 2) == ": ";
        const CombinedLines* part = nullptr;
        if (matched) {
            for (const auto& range : line_map)
                if (n >= range.first && n - range.first < range.count) {
                    part = &range;
                    break;
                }
        }
        if (!part) {
            out.push_back(f);
            continue;
        }
        uint64_t line = n - part->first + part->source_first;
        std::string rest(s.substr(i + 2));
        if (part->module)
            out.push_back(*part->module + " line " + std::to_string(line) + ": " + rest);
        else
            out.push_back("line " + std::to_string(line) + ": " + rest);
    }
    return out;
}

std::vector<std::string> check_test_with_modules(const BundleOutcome& bundled, const ScriptCheckLists& lists) {
    if (const auto* errors = std::get_if<std::vector<BundleError>>(&bundled))
        return findings_to_messages(bundle_errors_to_findings(*errors));
    const auto& combined = std::get<CombinedScript>(bundled);
    auto messages = remap_finding_lines(check_script_with_lists(combined.text, lists), combined.line_map);
    dedup_findings(messages);
    return messages;
}

}  // namespace mendrel::runner
