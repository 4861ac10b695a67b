#pragma once
// The texts printed from the operations table: the call as docs/tests.md
// writes it, the methods api.d.ts declares, and the members of the script's
// app object (the build puts them into script_bootstrap.js and api.d.ts).

#include <string>
#include <span>
#include <string_view>

#include "runner/vocabulary/api_text/operation_names.hpp"

namespace mendrel::runner {

// "app.click(sel, { count, button })": a selector as "sel", an options
// object as its keys, any other argument as its documented form or name.
std::string documented_call(const ScriptOperation& op);

// The numbers an option takes as the declarations and the reference tell
// them: "In [0, 1]", "From 0", "A whole number from 0".
std::string option_range_text(const OptionRange& range);
// An option's range and default, told after its meaning:
// "In [0, 1]; default 0.01."; empty for an option with neither.
std::string option_terms(const OpOption& option);
// An option's whole comment: its meaning, then its terms.
std::string option_text(const OpOption& option);
// The reference's table of every option of every operation (docs/tests.md
// holds it as printed): "| call | option | means |", a row per option, in
// the table's order, waitFor's page-event forms' after waitFor's own.
std::string documented_options();

// The method of `interface App` in api.d.ts:
// "click(selector: Selectors, options?: ClickOptions): void;".
std::string declared_method(const ScriptOperation& op);

// The interface of an options object in api.d.ts, as the first row whose
// options are of that type declares them (without the keys of the
// interface it extends), else as the waitFor forms whose own options are of
// that type do, its lines joined by "\n" and unindented:
// "interface ClickOptions {\n  count?: number;\n ...}". Empty for a type
// no row's or form's options have.
std::string declared_options(std::string_view type, std::span<const ScriptOperation> rows = kScriptOperations);

// The methods of `interface App` for waitFor's target-object forms, one
// line each: "waitFor(target: { url: string }, options?: WaitOptions): string;".
std::string declared_wait_for_forms();

// The methods of `interface App`, from the rows: each group of them under
// its heading ("// Pointer"), an empty line before every group but the
// first, each method after its comment, waitFor's target-object forms
// after waitFor's own; lines joined by "\n" and unindented.
std::string declared_app_members(std::span<const ScriptOperation> rows = kScriptOperations);

// Every options interface the rows' options objects and waitFor's forms
// are of, as declared_options prints it, in the order they first appear,
// an empty line between two.
std::string declared_all_options(std::span<const ScriptOperation> rows = kScriptOperations);

// The test API's declarations from their template (cmake/api.d.ts.in): the
// methods of App in place of its "@app.members@" line and the options
// interfaces in place of its "@options@" line, each line of them indented
// as the marker. Each marker is needed once and any other is refused: else
// error says what is wrong (" has no @options@ line").
inline constexpr std::string_view kMembersMarker = "app.members";
inline constexpr std::string_view kOptionsMarker = "options";
struct PrintedDeclarations {
    std::string text;
    std::string error;
};
PrintedDeclarations print_declarations(const std::string& text, std::span<const ScriptOperation> rows);

// The members of the app object, one per row in the table's order, each a
// function that hands its arguments to the host as the row says.
std::string script_app_members();

// The members of the prelude's object of host calls: for each row whose
// app function is the prelude's own and reaches the host (request, secret),
// the function that hands its arguments to the host as the row says, which
// the prelude's own function calls.
std::string script_host_calls();

}  // namespace mendrel::runner
