#pragma once
// What a script binds for itself, as far as its tokens show it: the names
// it declares (var, let, const, function, class), the parameters of its
// functions where they are in force, its async functions and the variables
// that plainly hold a promise. The checker reads it to tell a name the
// author defined from a global the script does not have, and a promise's
// then from any object's.

#include <map>
#include <set>
#include <string>
#include <vector>

#include "runner/engines/script/check/call_checks.hpp"

namespace mendrel::runner {

class ScriptBindings {
public:
    explicit ScriptBindings(const BracketedTokens& tokens);

    // Whether `name`, standing at token `at`, is one the script binds:
    // declared anywhere in it, or a parameter of a function whose tokens
    // hold `at`.
    bool bound(const std::string& name, size_t at) const;

    // Whether the expression whose last token is `end` is a promise the
    // tokens show: one Promise makes, one of the script's async functions
    // returns, or a variable initialised with either.
    bool visible_promise(size_t end) const;

private:
    // The token ranges where one name is a parameter, in the order they
    // begin, with the furthest end among each range and those before it:
    // ranges nest or stand apart, so a look-up is one binary search.
    struct Scopes {
        std::vector<TokenRange> ranges;
        std::vector<size_t> furthest_end;
    };

    void scan_declarators(size_t at);
    size_t expression_end(size_t start) const;
    void pattern_names(size_t open, size_t close, std::set<std::string>& out, size_t depth = 0) const;
    void add_parameters(size_t open, size_t close, size_t scope_end);
    bool starts_promise(size_t at) const;
    size_t chain_head(size_t end) const;
    bool ends_statement_before(size_t at) const;
    bool grouping_close(size_t at) const;

    const BracketedTokens& t_;
    // Where an expression that goes on past each token ends (see
    // expression_end), found in one pass from the back.
    std::vector<size_t> next_stop_;
    std::set<std::string> declared_;
    std::map<std::string, Scopes> parameters_;
    // The head of the member and call chain that ends at a token, once
    // found: a long chain of calls is walked once, not once per call.
    mutable std::vector<size_t> chain_heads_;
    std::set<std::string> async_functions_;
    // Simple declarations with the first token of their initialiser.
    std::vector<std::pair<std::string, size_t>> initialised_;
    std::set<std::string> promise_variables_;
};

}  // namespace mendrel::runner
