#pragma once
// The one builder of the test a run receives (`PreparedTest`), for every
// caller: the service's monitors and manual runs, cases and trial runs (a
// delivered test), `test run` (a Test file) and exploration sessions (the
// session's settings). What they differ in is named in `TestInputs`; the
// builder reads the timeout, resolves the target and looks the secrets up.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/clock.hpp"
#include "core/json.hpp"
#include "core/result.hpp"
#include "runner/operations/run_context/run_context.hpp"
#include "documents/kinds/suite_documents.hpp"
#include "documents/checks/target.hpp"
#include "documents/objects/worker.hpp"

namespace mendrel::runner {

// A delivered test's browser and desktop records, as sent.
struct DeliveredTarget {
    const std::optional<json::Json>* browser = nullptr;
    const std::optional<json::Json>* desktop = nullptr;
};

// A Test document's browser or desktop table; its parameter references
// take the run's parameter values.
struct WrittenTarget {
    const documents::kinds::Test* test = nullptr;
};

// An exploration session's settings: its app (with its arguments and
// hosts), else its browser record unchanged, else one made of its start
// address, allowed hosts and viewport.
struct SessionTarget {
    const documents::OpenOptions* options = nullptr;
};

// The reference with its last "@v" and what follows removed; a reference
// without "@v" whole.
std::string secret_ref_name(std::string_view reference);

// Where the values of a delivered test's secrets come from, looked up by
// secret_ref_name of each reference. A secret not among `values` is
// withheld for its reason in `withheld` when that names it; else withheld
// (for `rest_reason`, if any) when `withhold_rest`; else the run is
// refused: "secret {} was not delivered to this runner (its grant must
// select this host)".
struct SecretValues {
    const std::map<std::string, std::string>* values = nullptr;
    const std::map<std::string, std::string>* withheld = nullptr;
    bool withhold_rest = false;
    std::optional<std::string> rest_reason;
};

// A delivered test's secrets (its own name -> the reference) and their
// values; the first own name in key order that is refused decides the
// message.
struct DeliveredSecrets {
    const std::map<std::string, std::string>* references = nullptr;
    SecretValues values;
};

// An exploration session's secrets: its values and withheld names, and the
// password of its browser's HTTP authentication (a secret's name) withheld
// too when it is neither.
struct SessionSecrets {
    const documents::OpenOptions* options = nullptr;
};

// Everything the builder needs: the test's own parts and what its caller
// decides for this run.
struct TestInputs {
    std::string name;
    // The test's own timeout, as its document's reading gave it or as its
    // caller fixes it.
    Clock::duration timeout{};
    // As given, or resolved from what the caller has.
    std::variant<TestTarget, DeliveredTarget, WrittenTarget, SessionTarget> target;
    std::string script;  // its modules already joined in
    // The script's hash when the caller has it; else the builder's.
    std::optional<std::string> script_hash;
    std::optional<std::string> monitor;
    std::optional<std::string> environment;
    int64_t revision = 0;
    RunBounds bounds;
    // As given, or looked up.
    std::variant<TestSecrets, DeliveredSecrets, SessionSecrets> secrets;
    TestFiles files;
    std::map<std::string, json::Json> params;
    documents::EvidenceMode evidence = documents::EvidenceMode::failure;
    // Start the network and console capture even when the evidence mode is
    // off (trial runs).
    bool always_capture = false;
    bool script_checked = false;
    ScriptLines lines;
    std::vector<std::pair<uint64_t, uint64_t>> unreachable;
};

// The target is resolved first, then the secrets are looked up; the
// failure is a plain text ("a test has either browser or desktop"; for a
// delivered target "browser: " or "desktop: " and the record's message; the
// refused secret's).
Result<std::shared_ptr<const PreparedTest>, std::string> build_prepared_test(TestInputs inputs);

// What a caller decides for one run of a test it already holds: the
// script of one exploration request, the application the desktop's check
// resolved, the capture of a trial run.
struct TestChanges {
    // In place of the test's script; its hash stays the test's, and the
    // new script counts as not yet checked, with no lines told in files.
    std::optional<std::string> script;
    // In place of a desktop test's application.
    std::optional<std::string> app;
    bool always_capture = false;
};

// The test `from` with `changes` made, as a new record; `from` stays as
// it is.
std::shared_ptr<const PreparedTest> build_prepared_test(const PreparedTest& from, TestChanges changes);

}  // namespace mendrel::runner
