#include "runner/engines/script/check/known_modules.hpp"

#include <cstdint>
#include <set>

#include "runner/engines/script/check/checker.hpp"
#include "documents/load/document_set.hpp"
#include "documents/kinds/suite_documents.hpp"

namespace mendrel::runner {

ScriptCheckLists script_check_options(const documents::kinds::Test& test) {
    ScriptCheckLists lists;
    for (const auto& [name, param] : test.params) lists.params.push_back(name);
    for (const auto& [name, file] : test.files) lists.files.push_back(name);
    lists.desktop = test.desktop.has_value();
    return lists;
}

std::vector<std::string> script_field_messages(const documents::ModuleErrors& errors) {
    std::vector<std::string> out;
    for (const auto& e : errors) out.push_back("spec.script " + module_error_text(e));
    return out;
}

std::vector<std::string> remap_finding_lines(const std::vector<std::string>& findings,
                                             const std::vector<documents::LineSegment>& segments,
                                             const ModuleFirstLines* first_lines) {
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
        const documents::LineSegment* part = nullptr;
        if (matched) {
            for (const auto& range : segments)
                if (n >= range.start && n - range.start < range.count) {
                    part = &range;
                    break;
                }
            // The test's own script comes last and holds every line from
            // its start on: an error at the end of the text (an unclosed
            // call) stands on the line just past its last.
            if (!part && !segments.empty() && !segments.back().module && n >= segments.back().start)
                part = &segments.back();
        }
        if (!part) {
            out.push_back(f);
            continue;
        }
        // A part's lines are its source's lines from the first on.
        uint64_t line = n - part->start + 1;
        std::string rest(s.substr(i + 2));
        const auto first = part->module && first_lines ? first_lines->find(part->module->second)
                                                       : ModuleFirstLines::const_iterator{};
        if (part->module && first_lines && first != first_lines->end())
            out.push_back(part->module->second + ":" + std::to_string(first->second + line - 1) + ": " + rest);
        else if (part->module)
            out.push_back(part->module->first + " line " + std::to_string(line) + ": " + rest);
        else
            out.push_back("line " + std::to_string(line) + ": " + rest);
    }
    return out;
}

std::string module_error_text(const documents::ModuleError& error, const ModuleFirstLines* first_lines) {
    std::string message = error.message();
    if (!error.module) return message;
    // Lines of the module's script, from the first on.
    return remap_finding_lines({std::move(message)}, {documents::LineSegment{error.module, 1, UINT32_MAX}}, first_lines)
        .front();
}

namespace {

// A bundling error that follows from a module whose code does not parse:
// what its scan could not see (its exports past the broken place, the
// names imported from it) is no fault of its own.
bool follows_from(const documents::ModuleError& error, const std::set<std::string>& broken) {
    using Kind = documents::ModuleError::Kind;
    if (error.kind != Kind::MissingExport && error.kind != Kind::DuplicateExport) return false;
    if (error.module && broken.count(error.module->first)) return true;
    return error.kind == Kind::MissingExport && broken.count(error.text);
}

}  // namespace

std::vector<std::string> check_test_with_modules(const std::variant<documents::Bundle, documents::ModuleErrors>& bundled,
                                                 const std::vector<documents::ModuleCode>& modules,
                                                 const ScriptCheckLists& lists, const ModuleFirstLines* first_lines) {
    std::vector<std::string> out;
    std::set<std::string> broken;
    for (const auto& module : modules) {
        auto findings = check_module_code_syntax(module.code);
        if (findings.empty()) continue;
        broken.insert(module.name);
        const documents::LineSegment lines{std::make_pair(module.name, module.path), 1, documents::line_count(module.code)};
        for (auto& f : remap_finding_lines(findings, {lines}, first_lines)) out.push_back(std::move(f));
    }
    if (const auto* errors = std::get_if<documents::ModuleErrors>(&bundled)) {
        // One text per error, repeats and all: a module imported twice
        // tells its errors twice.
        for (const auto& e : *errors)
            if (!follows_from(e, broken)) out.push_back(module_error_text(e, first_lines));
        return out;
    }
    if (broken.empty()) {
        // A module that does not parse would be told again by the joined
        // script's compile, on lines of the joining's own.
        const auto& combined = std::get<documents::Bundle>(bundled);
        out = remap_finding_lines(check_script_with_lists(combined.text, lists), combined.segments, first_lines);
    }
    dedup_findings(out);
    return out;
}

std::vector<std::string> check_script_with_modules(const documents::DocumentSet& documents, const documents::kinds::Test& test) {
    std::vector<documents::ModuleCode> modules;
    auto bundled = documents::bundle_test_modules(documents, test, &modules);
    return check_test_with_modules(bundled, modules, script_check_options(test));
}

}  // namespace mendrel::runner
