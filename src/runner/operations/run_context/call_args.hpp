#pragma once
// A call's arguments as its row in the operations table reads them. The
// dispatcher reads them in the row's order before the handler, up to the
// first that only the handler can read (a plain value): selectors, one of the
// test's files, files to upload, a key (the shell's keys refused on the
// desktop), texts, true or false, numbers, expected values (never a
// secret's handle), texts or secrets' values, and the options object held to
// the row. The selectors, once all
// are read, are checked to suit the kind of test before anything else. The
// handler takes what was read and reads the rest itself, so the first fault
// of a call is told in the row's order.

#include <array>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/json.hpp"
#include "runner/engines/files/uploads.hpp"
#include "runner/operations/run_context/run_context.hpp"
#include "runner/vocabulary/selector/selector_args.hpp"
#include "runner/vocabulary/api_text/operation_names.hpp"
#include "runner/vocabulary/control/step_error.hpp"

namespace mendrel::runner {

// A text a call gives, or the value of the secret whose handle it gives.
struct TextArg {
    std::string text;
    bool secret = false;
};

// One of the test's files a call names.
struct TestFileArg {
    std::string name;
    const documents::FileContent* content = nullptr;
};

class CallArgs {
public:
    // The options object as read: null when left out, else the object.
    struct CheckedOptions {
        json::Json value;
    };
    // An expected value of its type: the handler takes it as given.
    struct ExpectedValue {};
    // What was read of one argument, by its kind.
    using Read = std::variant<std::monostate, std::optional<SelectorAlternatives>, TestFileArg,
                              std::vector<UploadFile>, std::string, std::optional<bool>, double, CheckedOptions,
                              ExpectedValue, TextArg>;

    // The arguments as the script gave them, nothing read yet.
    explicit CallArgs(const std::vector<json::Json>& args) : args_(&args) {}

    // Argument `i` as the script gave it, null past the end.
    const json::Json& at(size_t i) const;
    const std::vector<json::Json>& all() const { return *args_; }
    // How many arguments the row's reading covered.
    size_t read_count() const { return read_count_; }

    // What was read of argument `i`, by its kind. `selectors` is null for a
    // selector argument the row lets be null and the call left null;
    // `boolean` is none for an optional one left out.
    const SelectorAlternatives* selectors(size_t i) const;
    const TestFileArg& file(size_t i) const;
    const std::vector<UploadFile>& files(size_t i) const;
    const std::string& key(size_t i) const;
    const std::string& text(size_t i) const;
    std::optional<bool> boolean(size_t i) const;
    double number(size_t i) const;
    const TextArg& text_or_secret(size_t i) const;
    // The options object held to the row (null when left out), when the
    // reading reached it; else null.
    const json::Json* options() const;

private:
    friend StepResult<CallArgs> read_call_args(const RunContext& run, const ScriptOperation& row,
                                               const std::vector<json::Json>& args);

    const std::vector<json::Json>* args_;
    std::array<Read, ScriptOperation::kMaxParams> read_{};
    size_t read_count_ = 0;
};

// Reads the call's arguments in the row's order up to the first plain value;
// the first argument refused ends it with its refusal.
StepResult<CallArgs> read_call_args(const RunContext& run, const ScriptOperation& row,
                                    const std::vector<json::Json>& args);

// Reads argument `i` of the call by its kind in the row (nothing for a plain
// value): for an operation that reads one argument before the others.
StepResult<CallArgs::Read> read_call_arg(const RunContext& run, const ScriptOperation& row, size_t i,
                                         const std::vector<json::Json>& args);

// Whether an argument is a secret's handle, { secret: name }, in place of a
// text.
bool is_secret_handle(const json::Json& value);

}  // namespace mendrel::runner
