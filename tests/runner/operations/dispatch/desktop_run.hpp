#pragma once
// A desktop run for the dispatcher's tests: the run context of a desktop
// test whose surface is a scripted desktop run, and single operations handed
// to the real dispatcher.

#include <memory>
#include <string>
#include <vector>

#include "runner/operations/dispatch/dispatch.hpp"
#include "runner/support/browser_support.hpp"
#include "runner/support/built_test.hpp"
#include "runner/support/scripted_desktop.hpp"

namespace mendrel::test {

struct DesktopRun {
    // The run's test: a desktop test with these limits, secret and file.
    static runner::TestInputs desktop_test(documents::EvidenceMode mode = documents::EvidenceMode::off) {
        runner::TestInputs in;
        in.name = "t";
        in.target = documents::Desktop{"calc", {}, {}};
        in.evidence = mode;
        in.bounds.max_evidence = 1 << 20;
        in.bounds.max_output = 1 << 20;
        in.secrets = runner::TestSecrets{.known = {{"pw", "s3cret"}}};
        in.files["a.txt"] = documents::FileContent{documents::FileContent::Kind::Text, "hello"};
        return in;
    }

    explicit DesktopRun(documents::EvidenceMode mode = documents::EvidenceMode::off) {
        using namespace runner;
        using namespace std::chrono_literals;
        control = RunControl::make(1h);
        desk = std::make_shared<ScriptedDesktop>("Calculator", control);
        auto t = test::built_test(desktop_test(mode));
        ctx = std::make_unique<RunContext>(t, std::make_shared<RunOptions>(), control, Uuid::v7(), Clock::now());
        ctx->surface = Surface{Surface::Desktop{desk}};
        ctx->steps.push_back(Step{});
        ctx->steps.back().name = "one";
    }
    std::string call(const std::string& op, std::vector<json::Json> args = {}) {
        using namespace runner;
        auto answer = rt.run(dispatch_script_op(*ctx, op, args));
        if (answer.ok()) return json::write(answer.value());
        const auto& e = answer.error();
        switch (e.kind) {
            case StepError::Kind::Fail: return "fail: " + e.message;
            case StepError::Kind::Error: return "error: " + e.message;
            case StepError::Kind::Aborted: return "aborted";
        }
        return "?";
    }
    Runtime rt;
    std::shared_ptr<runner::RunControl> control;
    std::shared_ptr<ScriptedDesktop> desk;
    std::unique_ptr<runner::RunContext> ctx;
};

}  // namespace mendrel::test
