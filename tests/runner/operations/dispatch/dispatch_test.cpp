// Recognising operations: names the test API does not know are refused with
// one text and nothing else happens.

#include "runner/operations/dispatch/dispatch.hpp"

#include <set>

#include <gtest/gtest.h>

#include "runner/vocabulary/api_text/operation_names.hpp"
#include "runner/operations/dispatch/operations.hpp"

#include "runner/support/browser_support.hpp"
#include "runner/support/built_test.hpp"

namespace mendrel::runner {
namespace {

using json::Json;
using namespace std::chrono_literals;

// A run that is given no surface, neither page nor desktop, so what is tested here is decided by
// the operation's name alone. Calls go straight to the dispatcher and not through the step loop.
struct Frame {
    Frame() {
        runner::TestInputs in;
        in.name = "t";
        in.evidence = documents::EvidenceMode::off;
        auto t = test::built_test(std::move(in));
        ctx = std::make_unique<RunContext>(t, std::make_shared<RunOptions>(), RunControl::make(1h), Uuid::v7(),
                                           Clock::now());
    }
    // Flattens the answer to one string: the value as JSON on success, otherwise the bare message,
    // without the error's kind.
    std::string send(const std::string& op, std::vector<Json> args = {}) {
        auto answer = rt.run(dispatch_script_op(*ctx, op, args));
        if (answer.ok()) return json::write(answer.value());
        return answer.error().message;
    }
    // Declared before the run context so that it is destroyed after it.
    test::Runtime rt;
    std::unique_ptr<RunContext> ctx;
};

TEST(Dispatch, UnknownNamesAreRefusedAsSent) {
    Frame frame;
    // Real names in the wrong case or with a trailing space are refused like invented ones. The
    // text repeats the name untrimmed, so "click " leaves two spaces before "is".
    for (const std::string op : {"Click", "click ", "", "frobnicate", "step", "print", "WAITFOR"}) {
        SCOPED_TRACE(op);
        EXPECT_EQ(frame.send(op, {Json("#a")}), "app." + op + " is not part of the test API");
    }
    // The refusal is only an answer; the dispatcher does not record it as the run's failure.
    EXPECT_FALSE(frame.ctx->control->failure().has_value());
}

TEST(Dispatch, FirstUnknownKeyInKeyOrder) {
    using dispatch::first_unknown_key;
    EXPECT_EQ(first_unknown_key(Json{{"timeout", 1}, {"page", 1}}, {"timeout"}), "page");
    // Both keys are unknown and "b" is written first, yet "a" is reported: the order is that of
    // the sorted keys, not of the caller's text.
    EXPECT_EQ(first_unknown_key(Json{{"b", 1}, {"a", 1}}, {}), "a");
    EXPECT_EQ(first_unknown_key(Json::object(), {}), std::nullopt);
    EXPECT_EQ(first_unknown_key(Json{{"timeout", 1}}, {"timeout"}), std::nullopt);
}

// The dispatcher carries out exactly the table's dispatcher rows.
TEST(DispatchTable, EveryDispatcherRowHasOneHandlerAndNoOtherName) {
    // A multiset keeps duplicates, so a name bound to two handlers counts 2 and fails below; a set
    // would hide it.
    std::multiset<std::string_view> bound(dispatch::dispatched_operations().begin(),
                                          dispatch::dispatched_operations().end());
    for (const auto& row : kScriptOperations)
        EXPECT_EQ(bound.count(row.name), row.handler == OpHandler::Dispatcher ? 1u : 0u) << row.name;
    // The loop above only sees names that are in the table. This one goes the other way and
    // catches a handler bound to a name the table lacks.
    for (std::string_view name : bound) EXPECT_NE(find_script_operation(name), nullptr) << name;
}

}  // namespace
}  // namespace mendrel::runner
