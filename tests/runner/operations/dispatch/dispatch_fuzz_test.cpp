// Random argument arrays under every operation name of the script API the
// dispatcher carries out, each row of the table in turn (and names that
// differ from them only in case or a trailing space), on the desktop and on a run
// without a page: every call gives exactly one answer, and none crashes.

#include <algorithm>
#include <cctype>
#include <chrono>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "runner/operations/dispatch/dispatch.hpp"
#include "runner/support/browser_support.hpp"
#include "runner/support/built_test.hpp"
#include "runner/support/scripted_desktop.hpp"
#include "support/clock_steps.hpp"

namespace mendrel::runner {
namespace {

using json::Json;
using namespace std::chrono_literals;

// The operations the dispatcher carries out, as the table holds them.
std::vector<std::string> dispatched_names() {
    std::vector<std::string> names;
    for (const auto& row : kScriptOperations)
        if (row.handler == OpHandler::Dispatcher) names.emplace_back(row.name);
    return names;
}

// A name one letter's case, or a trailing space, away from the row's: no
// operation.
std::string near_miss(std::string_view name, size_t n) {
    std::string out(name);
    switch (n % 3) {
        case 0: out[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(out[0]))); break;
        case 1:
            for (auto& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            break;
        default: out += ' '; break;
    }
    return out;
}

// The keys the objects are made of: every option key of the table's rows,
// the waitFor forms' keys and options, and the fields of selectors.
std::vector<std::string> object_keys() {
    std::vector<std::string> keys = {"css", "role", "name", "text", "secret", "image", "frame", "exact", "within", "x", "y"};
    auto add = [&](std::string_view key) {
        if (std::find(keys.begin(), keys.end(), key) == keys.end()) keys.emplace_back(key);
    };
    for (const auto& row : kScriptOperations)
        for (const auto& option : row.options()) add(option.key);
    for (const auto& form : kWaitForForms) {
        for (const auto& key : form.keys()) add(key.name);
        for (const auto& option : form.own_options) add(option.key);
    }
    return keys;
}

const std::vector<std::string> kKeys = object_keys();

const char* const kTexts[] = {"",       "#a",       "visible", "hidden", "attached", "left",  "right",
                              "Enter",  "ctrl+alt+del", "a\"b\\", "\xc3\xa9", "button", "logo.png", "pw", "x+"};

class Fuzz {
public:
    explicit Fuzz(uint32_t seed) : rng_(seed) {}

    Json value(int depth) {
        switch (pick(depth > 0 ? 9 : 6)) {
            case 0: return nullptr;
            case 1: return pick(2) == 0;
            case 2: return static_cast<int64_t>(pick(7)) - 2;
            case 3: {
                const double numbers[] = {1.5, -0.0, 1e300, -1e300, 400, 2.5e-7, 18446744073709551616.0};
                return numbers[pick(7)];
            }
            case 4:
            case 5: return kTexts[pick(std::size(kTexts))];
            case 6:
            case 7: {
                Json o = Json::object();
                for (size_t n = pick(4); n > 0; --n) o[kKeys[pick(kKeys.size())]] = value(depth - 1);
                return o;
            }
            default: {
                Json a = Json::array();
                for (size_t n = pick(10); n > 0; --n) a.push_back(value(depth - 1));
                return a;
            }
        }
    }
    std::vector<Json> args() {
        std::vector<Json> out;
        for (size_t n = pick(4); n > 0; --n) out.push_back(value(2));
        return out;
    }
    size_t pick(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng_); }

private:
    std::mt19937 rng_;
};

std::unique_ptr<RunContext> make_run(bool desktop_test) {
    runner::TestInputs in;
    in.name = "t";
    if (desktop_test) in.target = documents::Desktop{"calc", {}, {}};
    in.evidence = documents::EvidenceMode::off;
    in.bounds.wait_limit = 1s;
    in.bounds.max_output = 1 << 16;
    in.secrets = runner::TestSecrets{.known = {{"pw", "hunter2"}}};
    in.files["logo.png"] = {documents::FileContent::Kind::Text, "not a png"};
    auto t = test::built_test(std::move(in));
    return std::make_unique<RunContext>(t, std::make_shared<RunOptions>(), RunControl::make(3s), Uuid::v7(),
                                        Clock::now());
}

void fuzz_run(bool desktop_test, uint32_t seed) {
    test::FrozenClock frozen;
    test::Runtime rt;
    Fuzz fuzz(seed);
    const auto names = dispatched_names();
    ASSERT_FALSE(names.empty());
    std::vector<std::string> near_misses;
    for (size_t n = 0; n < names.size(); ++n) near_misses.push_back(near_miss(names[n], n));
    // Every row in turn, so none goes untried, and a near miss of one now and then.
    const size_t calls = std::max<size_t>(400, 10 * names.size());
    for (size_t i = 0; i < calls; ++i) {
        // A fresh run now and then, so a recorded failure or a spent wait
        // budget does not hide the later operations' own checks.
        auto run = make_run(desktop_test);
        std::shared_ptr<test::ScriptedDesktop> desktop;
        if (desktop_test) {
            desktop = std::make_shared<test::ScriptedDesktop>("calc", run->control);
            // The worker answers a few requests with nothing, then stops.
            for (int n = 0; n < 3; ++n) desktop->answer(Json(nullptr));
            run->surface = Surface{Surface::Desktop{desktop}};
        }
        const bool miss = i % 8 == 7;
        const std::string op =
            miss ? near_misses[(i / 8) % near_misses.size()] : names[(i - i / 8) % names.size()];
        const auto args = fuzz.args();
        SCOPED_TRACE(op + " " + json::write(Json(args)));
        auto answer = test::run_stepping_clock(rt.executor(), dispatch_script_op(*run, op, args), 50ms);
        if (!answer.ok() && answer.error().kind != StepError::Kind::Aborted) {
            EXPECT_FALSE(answer.error().message.empty());
        }
        if (miss) {
            ASSERT_FALSE(answer.ok());
            EXPECT_EQ(answer.error().message, "app." + op + " is not part of the test API");
        }
    }
}

TEST(DispatchFuzz, EveryOperationAnswersOnceOnTheDesktop) { fuzz_run(true, 7); }

TEST(DispatchFuzz, EveryOperationAnswersOnceWithoutAPage) { fuzz_run(false, 11); }

}  // namespace
}  // namespace mendrel::runner
