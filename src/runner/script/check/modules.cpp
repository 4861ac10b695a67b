/*
 * Checks a test's script as one combined text and reports each finding in the lines of the part it
 * came from. check_script_with_modules bundles the test and derives its lists, then passes both to
 * check_test_with_modules. There a failed bundling ends with its error messages, while a combined
 * script goes through the checker, the line remapping and the removal of duplicates, in that
 * order.
 */
#include "runner/script/check/modules.hpp"

#include "runner/script/check/checker.hpp"
#include "spec/load/document_set.hpp"
#include "spec/doc/test.hpp"

namespace mendrel::runner {

ScriptCheckLists script_check_options(const spec::doc::Test& test) {
    ScriptCheckLists lists;
    for (const auto& [name, param] : test.params) lists.params.push_back(name);
    for (const auto& [name, file] : test.files) lists.files.push_back(name);
    lists.desktop = test.desktop.has_value();
    return lists;
}

std::vector<std::string> spec_script_messages(const spec::ModuleErrors& errors) {
    std::vector<std::string> out;
    for (const auto& e : errors) out.push_back("spec.script " + e.message());
    return out;
}

std::vector<std::string> remap_finding_lines(const std::vector<std::string>& findings,
                                             const std::vector<spec::LineSegment>& segments,
                                             const ModuleFirstLines* first_lines) {
    std::vector<std::string> out;
    out.reserve(findings.size());
    for (const auto& f : findings) {
        // "line " N ": " rest
        std::string_view s = f;
        // 5 is the length of "line ", where the digits begin; a shorter finding has matched false,
        // so i is never used on it.
        size_t i = 5;
        uint64_t n = 0;
        bool matched = s.substr(0, 5) == "line ";
        size_t digits = 0;
        // Stopping once n passes UINT32_MAX keeps the 64-bit sum from wrapping on a long run of
        // digits; such a number then counts as no match.
        while (matched && i < s.size() && s[i] >= '0' && s[i] <= '9' && n <= UINT32_MAX) {
            n = n * 10 + uint64_t(s[i] - '0');
            ++i;
            ++digits;
        }
        matched = matched && digits > 0 && n <= UINT32_MAX && s.substr(i, 2) == ": ";
        const spec::LineSegment* part = nullptr;
        if (matched) {
            for (const auto& range : segments)
                if (n >= range.start && n - range.start < range.count) {
                    part = &range;
                    break;
                }
        }
        // A finding without a line prefix, or whose line lies in no segment, is kept word for
        // word.
        if (!part) {
            out.push_back(f);
            continue;
        }
        // A part's lines are its source's lines from the first on.
        uint64_t line = n - part->start + 1;
        std::string rest(s.substr(i + 2));
        // Without a module or a table this is a value-initialised iterator, which must not be
        // compared with end(); the next condition therefore tests both pointers first.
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

std::vector<std::string> check_test_with_modules(const std::variant<spec::Bundle, spec::ModuleErrors>& bundled,
                                                 const ScriptCheckLists& lists, const ModuleFirstLines* first_lines) {
    if (const auto* errors = std::get_if<spec::ModuleErrors>(&bundled)) {
        std::vector<std::string> out;
        for (const auto& e : *errors) out.push_back(e.message());
        return out;
    }
    const auto& combined = std::get<spec::Bundle>(bundled);
    auto messages =
        remap_finding_lines(check_script_with_lists(combined.text, lists), combined.segments, first_lines);
    dedup_findings(messages);
    return messages;
}

std::vector<std::string> check_script_with_modules(const spec::DocumentSet& documents, const spec::doc::Test& test) {
    return check_test_with_modules(spec::bundle_test_modules(documents, test), script_check_options(test));
}

}  // namespace mendrel::runner
