#pragma once
// A desktop test's run on the scripted desktop run, for the operation tests
// of the dispatcher: answers on the test clock, and the worker's records.

#include <chrono>

#include <gtest/gtest.h>

#include "core/base64.hpp"
#include "runner/operations/dispatch/dispatch.hpp"
#include "runner/support/browser_support.hpp"
#include "runner/support/built_test.hpp"
#include "runner/support/png_fixtures.hpp"
#include "runner/support/scripted_desktop.hpp"
#include "support/clock_steps.hpp"

namespace mendrel::runner {
namespace desktop_ops {

using json::Json;
using namespace std::chrono_literals;

inline std::string gradient_png(uint32_t w, uint32_t h, uint32_t dx = 0, uint32_t dy = 0) {
    test::Bytes rgb;
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) rgb.insert(rgb.end(), {uint8_t(x + dx), uint8_t(y + dy), 0});
    test::LibpngOptions o;
    o.color_type = PNG_COLOR_TYPE_RGB;
    auto png = test::libpng_encode(w, h, rgb, o);
    return std::string(png.begin(), png.end());
}

inline Json image_answer(const std::string& png) {
    return Json{{"data", encode_base64(png)}, {"media_type", "image/png"}, {"width", 1}, {"height", 1}};
}

inline Json element(uint32_t id, const std::string& name, bool visible = true) {
    return Json{{"id", id},
                {"role", "button"},
                {"name", name},
                {"visible", visible},
                {"enabled", true},
                {"bounds", Json{{"x", 1}, {"y", 2}, {"width", 3}, {"height", 4}}},
                {"window", "Calc"}};
}

inline Json window(const std::string& title) {
    return Json{{"title", title},
                {"process_id", 1},
                {"process", "notepad.exe"},
                {"bounds", Json{{"x", 0}, {"y", 0}, {"width", 10}, {"height", 10}}}};
}

inline const Json kOk = Json{{"role", "button"}, {"name", "OK"}};

class DesktopOps : public ::testing::Test {
protected:
    // The run's test: a desktop test with these limits, secrets and file.
    static TestInputs ops_test() {
        TestInputs in;
        in.name = "t";
        in.target = documents::Desktop{"calc", {}, {}};
        in.evidence = documents::EvidenceMode::off;
        in.bounds.wait_limit = 2500ms;
        in.bounds.max_output = 1 << 16;
        in.secrets =
            TestSecrets{.known = {{"pw", "hunter2"}}, .withheld = {{"token", std::string("not for monitors")}}};
        in.files["logo.png"] = {documents::FileContent::Kind::Base64, encode_base64(gradient_png(8, 6, 20, 10))};
        return in;
    }

    DesktopOps() {
        auto control = RunControl::make(1h);
        desktop = std::make_shared<test::ScriptedDesktop>("calc", control);
        auto t = test::built_test(ops_test());
        ctx = std::make_unique<RunContext>(t, std::make_shared<RunOptions>(), control, Uuid::v7(), Clock::now());
        ctx->surface = Surface{Surface::Desktop{desktop}};
    }

    StepResult<Json> call(const std::string& op, std::vector<Json> args) {
        return test::run_stepping_clock(rt.executor(), dispatch_script_op(*ctx, op, args), 50ms);
    }
    // The answer as JSON text, or the refusal's text.
    std::string send(const std::string& op, std::vector<Json> args) {
        auto answer = call(op, std::move(args));
        if (answer.ok()) return json::write(answer.value());
        return answer.error().message;
    }

    test::FrozenClock frozen;
    test::Runtime rt;
    std::shared_ptr<test::ScriptedDesktop> desktop;
    std::unique_ptr<RunContext> ctx;
};

struct Refusal {
    const char* op;
    std::vector<Json> args;
    std::string text;
};

}  // namespace desktop_ops
}  // namespace mendrel::runner
