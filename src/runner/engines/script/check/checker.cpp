#include "runner/engines/script/check/checker.hpp"

#include <algorithm>
#include <unordered_map>

#include "core/error.hpp"
#include "core/text.hpp"
#include "runner/vocabulary/api_text/operation_names.hpp"
#include "runner/engines/script/check/api_tables.hpp"
#include "runner/engines/script/check/bindings.hpp"
#include "runner/engines/script/check/call_checks.hpp"
#include "runner/engines/script/check/script_lexer.hpp"
#include "runner/engines/script/engine.hpp"
#include "runner/engines/script/engine_task.hpp"
#include "documents/load/js_module.hpp"

namespace mendrel::runner {

namespace {

using TokenList = std::vector<ScriptToken>;

const char* const kSyncHint =
    "the test API is synchronous: no async or await (app.click(sel), not await page.click(sel); see "
    "catalog/test/api.d.ts in the mendrel-agent sources)";

std::string line_label(uint32_t line) { return "line " + std::to_string(line) + ": "; }

using Compile = std::optional<ScriptError> (*)(EngineContext&, std::string_view);

// Compiles without running, in an engine context of its own.
std::optional<ScriptError> compile_check(std::string_view script, Compile compile) {
    // Set up here when the process has not done so yet (`test run` checks
    // its script while its browser starts).
    try {
        engine_init();
    } catch (const Error& e) {
        return ScriptError{e.display(), std::nullopt};
    }
    std::optional<ScriptError> failure;
    run_with_stack(kScriptThreadStack, [&] {
        std::unique_ptr<EngineContext> context;
        try {
            EngineOptions options;
            options.memory_limit = kScriptMemoryLimit;
            // The parser recurses on nesting: keep it within the thread's stack.
            options.stack_limit = kScriptStackLimit;
            context = std::make_unique<EngineContext>(std::move(options));
        } catch (const Error& e) {
            failure = ScriptError{e.display(), std::nullopt};
            return;
        }
        if (script.find('\0') != std::string_view::npos) {
            failure = ScriptError{"script contains a NUL byte", std::nullopt};
            return;
        }
        failure = compile(*context, script);
    });
    return failure;
}

bool is_ident(const TokenList& t, size_t i) { return i < t.size() && t[i].kind == TokenKind::Ident; }
bool punct_at(const TokenList& t, size_t i, std::string_view p) { return i < t.size() && t[i].is_punct(p); }

class Walk {
public:
    Walk(const TokenList& tokens, bool desktop, const std::optional<ScriptCheckLists>& lists)
        : t_(tokens), bracketed_(tokens), bindings_(bracketed_), desktop_(desktop), lists_(lists) {
        // Where each name is first declared (by const, let or var; function
        // counts for params only).
        for (size_t j = 0; j + 1 < t_.size(); ++j) {
            if (t_[j].kind != TokenKind::Ident || t_[j + 1].kind != TokenKind::Ident) continue;
            const auto& kw = t_[j].text;
            if (kw == "const" || kw == "let" || kw == "var") declared_.try_emplace(t_[j + 1].text, j);
            if (kw == "function" && t_[j + 1].text == "params") function_params_.push_back(j);
        }
    }

    std::vector<CheckFinding> run() {
        for (size_t i = 0; i < t_.size(); ++i)
            if (t_[i].kind == TokenKind::Ident) ident(i);
        dedup_findings(findings_);
        findings_.insert(findings_.end(), shell_.begin(), shell_.end());
        return std::move(findings_);
    }

private:
    void add(uint32_t line, const std::string& text) {
        findings_.push_back(CheckFinding{line_label(line) + text, kScriptFindingCode});
    }

    // Whether the name at `i` is a method's in an object written short:
    // after "{" or ",", its parameters, then its body (an arrow's "=>" or a
    // call's end follows them otherwise).
    bool short_method(size_t i) const {
        if (i == 0 || !(t_[i - 1].is_punct("{") || t_[i - 1].is_punct(",")) || !punct_at(t_, i + 1, "(")) return false;
        const auto close = bracketed_.close_of(i + 1);
        return close && punct_at(t_, *close + 1, "{");
    }

    bool declared_before(const std::string& name, size_t i) const {
        auto it = declared_.find(name);
        return it != declared_.end() && it->second < i;
    }

    // Whether the Promise at `i` makes a promise: new Promise(...), or a
    // call on it (Promise.resolve(...), Promise.all(...)). The name alone
    // (typeof Promise, x instanceof Promise) makes none.
    bool makes_promise(size_t i) const {
        if (i > 0 && t_[i - 1].is(TokenKind::Ident, "new")) return true;
        size_t j = i + 1;
        while ((punct_at(t_, j, ".") || punct_at(t_, j, "?.")) && is_ident(t_, j + 1)) j += 2;
        return j > i + 1 && punct_at(t_, j, "(");
    }

    void ident(size_t i) {
        if (i > 0 && (t_[i - 1].is_punct(".") || t_[i - 1].is_punct("?."))) {
            // A script has no jobs: a promise's reactions would never run.
            // Any other object's then is its own business.
            if (t_[i].text == "then" && punct_at(t_, i + 1, "(") && i >= 2 && bindings_.visible_promise(i - 2))
                add(t_[i].line, ".then is not supported; the test API is synchronous and promise jobs never run");
            return;
        }
        bool key_position = i > 0 && punct_at(t_, i + 1, ":") && (t_[i - 1].is_punct("{") || t_[i - 1].is_punct(","));
        // A property's name is never refused: a key ({ async: true }) or a
        // method written short ({ async() { … } }).
        if (key_position || short_method(i)) return;
        const std::string& name = t_[i].text;
        uint32_t line = t_[i].line;

        if (name == "async" || name == "await") {
            add(line, name + " is not supported; the test API is synchronous");
        } else if (name == "Promise") {
            if (!key_position && !bindings_.bound(name, i) && makes_promise(i))
                add(line, "Promise is not supported; the test API is synchronous and promise jobs never run");
        } else if (name == "import" || name == "export") {
            add(line, "modules are not available in test scripts");
        } else if (name == "app") {
            app(i);
        } else if (listed(FOREIGN_FRAMEWORK_GLOBALS, name)) {
            if ((punct_at(t_, i + 1, ".") || punct_at(t_, i + 1, "(")) && !declared_before(name, i))
                add(line, name +
                              " is not defined: test scripts use the test API, app.* (app.click({ role: \"button\", "
                              "name: \"…\" }); see catalog/test/api.d.ts in the mendrel-agent sources)");
        } else if (name == "console") {
            if (punct_at(t_, i + 1, ".") && is_ident(t_, i + 2) && t_[i + 2].text != "log")
                add(line, "console." + t_[i + 2].text + " is not available; use console.log or print");
        } else if (name == "params") {
            params(i, key_position);
        } else if (listed(FORBIDDEN_GLOBALS, name)) {
            // A missing built-in's name that the script binds itself is
            // the author's own; the engine's own dynamic code and global
            // object stay refused whatever is bound beside them.
            if (!key_position && (listed(ENGINE_OWN_GLOBALS, name) || !bindings_.bound(name, i)))
                add(line, name + " is not available in test scripts");
        }
    }

    void params(size_t i, bool key_position) {
        if (key_position || !lists_) return;
        if (declared_before("params", i)) return;
        for (size_t j : function_params_)
            if (j < i) return;
        std::optional<std::string> param;
        if ((punct_at(t_, i + 1, ".") || punct_at(t_, i + 1, "?.")) && is_ident(t_, i + 2)) {
            param = t_[i + 2].text;
        } else if (punct_at(t_, i + 1, "[") && i + 2 < t_.size() && t_[i + 2].kind == TokenKind::Str &&
                   punct_at(t_, i + 3, "]")) {
            param = t_[i + 2].text;
        }
        if (!param) return;
        const auto& names = lists_->params;
        if (std::find(names.begin(), names.end(), *param) == names.end())
            add(t_[i].line, "params." + *param + " is not a parameter of this test");
    }

    void app(size_t i) {
        uint32_t line = t_[i].line;
        if (punct_at(t_, i + 1, "[")) {
            add(line, "dynamic access to app is not allowed");
            return;
        }
        if (!(punct_at(t_, i + 1, ".") || punct_at(t_, i + 1, "?.")) || !is_ident(t_, i + 2)) return;
        const std::string& op = t_[i + 2].text;
        const ScriptOperation* row = find_script_operation(op);
        if (!row) {
            add(line, "app." + op + " is not part of the test API");
            return;
        }
        if (!desktop_ && row->target == OpTarget::Desktop) {
            add(line, "app." + op + " is for desktop tests");
        } else if (desktop_ && row->target == OpTarget::Browser) {
            add(line, "app." + op + " is for browser tests");
        }
        if (punct_at(t_, i + 3, "(")) {
            CallCheck check{bracketed_, desktop_, lists_, findings_, shell_};
            check_call(check, i + 3, op, line);
        }
    }

    const TokenList& t_;
    BracketedTokens bracketed_;
    ScriptBindings bindings_;
    bool desktop_;
    const std::optional<ScriptCheckLists>& lists_;
    std::unordered_map<std::string, size_t> declared_;
    std::vector<size_t> function_params_;
    std::vector<CheckFinding> findings_;
    std::vector<CheckFinding> shell_;
};

// A syntax error, then the hint at the first async or await when the
// script holds one.
std::vector<CheckFinding> syntax_findings(std::string_view script, const ScriptError& failure) {
    std::vector<CheckFinding> findings;
    std::string text = failure.line && *failure.line > 0
                           ? line_label(*failure.line) + "syntax error: " + failure.message
                           : "syntax error: " + failure.message;
    findings.push_back(CheckFinding{std::move(text), kScriptFindingCode});
    auto lexed = lex_script(script);
    if (auto* tokens = std::get_if<TokenList>(&lexed)) {
        for (const auto& tok : *tokens) {
            if (tok.kind == TokenKind::Ident && (tok.text == "async" || tok.text == "await")) {
                findings.push_back(CheckFinding{line_label(tok.line) + kSyncHint, kScriptFindingCode});
                break;
            }
        }
    }
    return findings;
}

}  // namespace

std::vector<std::string> check_module_code_syntax(std::string_view code) {
    if (code.size() > kCheckedScriptLimit) return {};  // the joined script's check says so
    auto failure = compile_check(code, compile_module_code_only);
    if (!failure) return {};
    // An error at the end of the code (a block never closed) is told on
    // its last line, not on a line the module does not have.
    const auto last = std::max<uint32_t>(1, static_cast<uint32_t>(documents::line_count(code)));
    if (failure->line && *failure->line > last) failure->line = last;
    return findings_to_messages(syntax_findings(code, *failure));
}

std::vector<CheckFinding> check_script_findings(std::string_view script, bool desktop,
                                                const std::optional<ScriptCheckLists>& lists) {
    std::vector<CheckFinding> findings;
    // Past this size neither the engine's parse nor the token walk is run.
    if (script.size() > kCheckedScriptLimit) {
        findings.push_back(CheckFinding{"script is larger than " + byte_size_text(kCheckedScriptLimit),
                                        kScriptFindingCode});
        return findings;
    }
    if (auto failure = compile_check(script, compile_script_only)) return syntax_findings(script, *failure);
    auto lexed = lex_script(script);
    if (auto* error = std::get_if<ScriptLexError>(&lexed)) {
        findings.push_back(CheckFinding{line_label(error->line) + error->message, kScriptFindingCode});
        return findings;
    }
    return Walk(std::get<TokenList>(lexed), desktop, lists).run();
}

std::vector<std::string> check_script(std::string_view script, bool desktop,
                                      const std::optional<ScriptCheckLists>& lists) {
    return findings_to_messages(check_script_findings(script, desktop, lists));
}

std::vector<std::string> check_script_with_lists(std::string_view script, const ScriptCheckLists& lists) {
    return check_script(script, lists.desktop, lists);
}

}  // namespace mendrel::runner
