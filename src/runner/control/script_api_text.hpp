#pragma once
// The texts printed from the operations table: the call as docs/tests.md
// writes it, the methods api.d.ts declares, and the members of the script's
// app object (the build puts them into script_bootstrap.js and api.d.ts).

#include <string>

#include "runner/control/script_operations.hpp"

namespace mendrel::runner {

// "app.click(sel, { count, button })": a selector as "sel", an options
// object as its keys, any other argument as its documented form or name.
std::string documented_call(const ScriptOperation& op);

// The method of `interface App` in api.d.ts:
// "click(selector: Selectors, options?: ClickOptions): void;".
std::string declared_method(const ScriptOperation& op);

// The members of the app object, one per row in the table's order, each a
// function that hands its arguments to the host as the row says.
std::string script_app_members();

}  // namespace mendrel::runner
