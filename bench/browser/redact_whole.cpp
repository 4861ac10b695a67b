// A whole answer masked as `app.readText()` masks it, on a text dense in
// escapes (%, \, &#, =, MIME words) and Latin-1 characters, as a hostile
// page writes it. The first argument is how many secrets the run has, the
// second the text's length in MiB (two lengths show the cost grows with the
// length); each peer (_nosecret) is the same with no secret set.
//
// BM_RedactWholeHostile is the whole call on a page whose body holds the
// text: the page's text taken by the browser, handed over DevTools, parsed,
// masked and answered, as a run's dispatcher carries the call out.
//
// BM_RedactManyReadings is the same call on a page built for many readings
// at each place (escapes of every family that spell the lead of another).
//
// BM_RedactWholeHostileQuestion is the same call on a page of the escapes
// that spell "%" and "&" beside "=%3F".
//
// BM_MaskCostFuzz is the same call on the generated shapes of a hostile
// page (tests/support/page_shapes.hpp: each escape family alone, the
// mixes, a unit at a time or in runs of one family) of 5 MiB, with 1, 8
// and 64 secrets; its peer (_nosecret) is the same read with no secret.
// Each of its reads follows one with no secret on the same page, and the
// counter x_nosecret is the time of its reads over that of those: the two
// are taken a read apart, at one speed of the machine however that
// drifts over the runs.
//
// BM_BuildSecretsTable is the table a run builds of 64 values of 200
// characters, its time and (the MiB counter) the heap it holds.
//
// BM_MaskWholeAnswer is the part of it past the browser: the evaluation's
// answer as DevTools hands it over, parsed, masked by what
// masked_within_run runs for it (redact_text_until, the run's stop asked
// now and then), and the answer the script is given, written.

#include "local_page.hpp"
#include "run_page.hpp"

#include <malloc.h>

#include <chrono>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "core/clock.hpp"
#include "core/json.hpp"
#include "core/json_member.hpp"
#include "core/work_pools.hpp"
#include "platform/cpus.hpp"
#include "runner/operations/dispatch/dispatch.hpp"
#include "runner/mask/door_received_bytes.hpp"
#include "runner/mask/secrets.hpp"
#include "runner/surfaces/page/context/context.hpp"
#include "runner/operations/run_context/run_context.hpp"
#include "support/page_shapes.hpp"

namespace {

using namespace mendrel;
using json::Json;

// The escapes a hostile page fills its text with: each spells a byte or a
// character a secret may hold, and some spell the start of another escape.
std::string hostile_text(size_t bytes) {
    static const char* const kUnits[] = {
        "%25", "%E9", "%e9", "%4B", "%u00e9", "%C3%A9", "&#37;", "&#x0000004b;", "&#233;", "&eacute;", "&amp;",
        "\\u0025", "\\u{0000e9}", "\\x4b", "\\42", "\\e9 ", "=3D", "=E9", "=C3=A9", "=\r\n", "=?ISO-8859-1?Q?=E9?= ",
        "=?UTF-8?B?w6k=?= ", "\xC3\xA9", "\xC3\xB6", "\xC3\x9F", "\xC3\x9C", "x", "7", " "};
    std::mt19937 rng(92);
    std::string out;
    out.reserve(bytes + 32);
    while (out.size() < bytes) out += kUnits[rng() % std::size(kUnits)];
    out.resize(bytes);
    // Whole characters only: the page hands UTF-8.
    while (!out.empty() && (static_cast<unsigned char>(out.back()) & 0xC0) == 0x80) out.pop_back();
    if (!out.empty() && static_cast<unsigned char>(out.back()) >= 0xC0) out.pop_back();
    return out;
}

// A text built for many readings at each place: escapes of every family
// that each spell "%" or "&", the lead of another, beside the digits those
// go on with, so that every place reads every way at every depth.
std::string many_readings_text(size_t bytes) {
    static const char* const kUnits[] = {"%25", "=25", "&#37;", "\\x25", "&amp;", "%2", "=2", "&#", "5", "3", "7;", " "};
    std::mt19937 rng(93);
    std::string out;
    out.reserve(bytes + 8);
    while (out.size() < bytes) out += kUnits[rng() % std::size(kUnits)];
    out.resize(bytes);
    return out;
}

// A text of the escapes that spell "%" and "&" beside "=%3F" (a
// quoted-printable "=" before an escaped "?", the shape of a MIME word's
// end), each unit spelling the lead of another.
std::string question_text(size_t bytes) {
    static const char* const kUnits[] = {"%25", "=25", "&#37;", "\\x25", "&amp;", "=%3F", " ", "x", "7", "5"};
    std::mt19937 rng(94);
    std::string out;
    out.reserve(bytes + 8);
    while (out.size() < bytes) out += kUnits[rng() % std::size(kUnits)];
    out.resize(bytes);
    return out;
}

// The evaluation's answer as the page-text read receives it.
const std::string& devtools_answer(size_t mib) {
    static std::vector<std::string> answers(16);
    std::string& answer = answers.at(mib);
    if (answer.empty())
        answer = json::write(Json{{"result", Json{{"type", "string"}, {"value", hostile_text(mib << 20)}}}});
    return answer;
}

Secrets run_secrets(int count) {
    static const char* const kValues[] = {
        "Qz7xK9\xE2\x82\xACpW2mVb4tRn",      // U+20AC: windows-1252's 0x80
        "Qz7xK9pW2\xC3\xA9mVb4tRn",          // Latin-1
        "Hq4mZ8tLw3Xs",                      // ASCII
        "\xE6\x97\xA5\xE6\x9C\xAC-Kx93pLm",  // beyond Latin-1
        "Rt5\xF0\x9F\x94\x91nQ7vB2",         // an emoji
        "p@ss w0rd!\"q\\z",
        "k3y-7/value&more",
        "\xC3\x9C" "ber-gr\xC3\xB6\xC3\x9F" "e-42"};
    Secrets::Table table;
    for (int i = 0; i < count; ++i) table["s" + std::to_string(i)] = kValues[i % std::size(kValues)];
    return Secrets(std::move(table));
}

void whole_answer(benchmark::State& state, const Secrets& secrets) {
    // The lanes sized as the agent's runtime sizes them, before a lane is
    // made: this may be the first benchmark to run, before any browser.
    static const bool sized = (work_pools().set_processors(platform::usable_processors()), true);
    (void)sized;
    const auto mib = static_cast<size_t>(state.range(1));
    const std::string& answer = devtools_answer(mib);
    for (auto _ : state) {
        const std::string text = json::text_at(json::parse(answer), "/result/value");
        const auto deadline = Clock::now() + std::chrono::minutes(10);
        auto masked = redact_text_until(secrets, text, [&] { return Clock::now() >= deadline; });
        benchmark::DoNotOptimize(json::write(Json(std::move(*masked))));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * answer.size()));
}

void BM_MaskWholeAnswer(benchmark::State& state) {
    whole_answer(state, run_secrets(static_cast<int>(state.range(0))));
}
BENCHMARK(BM_MaskWholeAnswer)
    ->ArgNames({"secrets", "MiB"})
    ->Args({1, 2})
    ->Args({1, 5})
    ->Args({8, 2})
    ->Args({8, 5})
    ->Unit(benchmark::kMillisecond);

void BM_MaskWholeAnswer_nosecret(benchmark::State& state) { whole_answer(state, Secrets{}); }
BENCHMARK(BM_MaskWholeAnswer_nosecret)
    ->ArgNames({"secrets", "MiB"})
    ->Args({0, 2})
    ->Args({0, 5})
    ->Unit(benchmark::kMillisecond);

// A page of this program whose body is the hostile text of `mib` MiB, in a
// run's own browser context of the one browser.
struct HostilePage {
    test::HttpServer server;
    bench::LocalPage& local = bench::local_page();
    std::shared_ptr<runner::RunControl> control = runner::RunControl::make(std::chrono::hours(1));
    std::unique_ptr<runner::BrowserContext> context;

    explicit HostilePage(const std::string& text) : server(page_of(text)) {
        context = bench::open_run_context(local, server.url("/"), control);
        // The browser lays the page out at the first read of its text:
        // done here, so that every read timed reads a page laid out.
        auto warm = run(Secrets{});
        local.rt.run(warm->dispatcher(*warm, "readText", {}));
    }
    ~HostilePage() {
        if (context) local.rt.run(context->close());
    }

    static std::string page_of(const std::string& text) {
        std::string page = "<!doctype html><html><body><pre>";
        for (char c : text) {
            if (c == '&') page += "&amp;";
            else if (c == '<') page += "&lt;";
            else page += c;
        }
        return page + "</pre></body></html>";
    }

    // A run on the page with these secrets.
    std::unique_ptr<runner::RunContext> run(Secrets secrets) const {
        auto run = std::make_unique<runner::RunContext>(bench::bench_test(), std::make_shared<runner::RunOptions>(),
                                                        control, Uuid::v7(), Clock::now());
        run->surface = runner::Surface{runner::Surface::Browser{context->current_page(), context.get()}};
        run->dispatcher = runner::dispatch_script_op;
        run->secrets = std::move(secrets);
        return run;
    }
};

enum class PageText { hostile, many_readings, question };

// The page of `mib` MiB of the hostile text, of the text of many readings
// or of the one with "=%3F".
HostilePage& hostile_page(size_t mib, PageText kind = PageText::hostile) {
    // The browser before the list of pages, so that the pages' contexts
    // are closed before it is.
    bench::local_page();
    static std::vector<std::unique_ptr<HostilePage>> pages(48);
    auto& page = pages.at(mib + 16 * static_cast<size_t>(kind));
    if (!page) {
        const size_t bytes = mib << 20;
        page = std::make_unique<HostilePage>(kind == PageText::many_readings ? many_readings_text(bytes)
                                             : kind == PageText::question    ? question_text(bytes)
                                                                             : hostile_text(bytes));
    }
    return *page;
}

boost::asio::awaitable<runner::StepResult<Json>> read_text(runner::RunContext& run) {
    co_return co_await run.dispatcher(run, "readText", {});
}

void whole_read(benchmark::State& state, const Secrets& secrets, PageText kind = PageText::hostile) {
    const auto mib = static_cast<size_t>(state.range(1));
    auto& page = hostile_page(mib, kind);
    auto run = page.run(secrets);
    size_t bytes = 0;
    for (auto _ : state) {
        auto text = page.local.rt.run(read_text(*run));
        if (!text.ok() || !text.value().is_string() || text.value().get_ref<const std::string&>().size() < (mib << 19)) {
            state.SkipWithError(("readText did not answer the page's text: " +
                                 (text.ok() ? json::write(text.value()).substr(0, 200) : text.error().message))
                                    .c_str());
            return;
        }
        bytes += text.value().get_ref<const std::string&>().size();
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
}

void BM_RedactWholeHostile(benchmark::State& state) {
    whole_read(state, run_secrets(static_cast<int>(state.range(0))));
}
BENCHMARK(BM_RedactWholeHostile)
    ->ArgNames({"secrets", "MiB"})
    ->Args({1, 2})
    ->Args({1, 5})
    ->Args({8, 2})
    ->Args({8, 5})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_RedactWholeHostile_nosecret(benchmark::State& state) { whole_read(state, Secrets{}); }
BENCHMARK(BM_RedactWholeHostile_nosecret)
    ->ArgNames({"secrets", "MiB"})
    ->Args({0, 2})
    ->Args({0, 5})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The same on a page built for many readings at each place.
void BM_RedactManyReadings(benchmark::State& state) {
    whole_read(state, run_secrets(static_cast<int>(state.range(0))), PageText::many_readings);
}
BENCHMARK(BM_RedactManyReadings)
    ->ArgNames({"secrets", "MiB"})
    ->Args({1, 5})
    ->Args({8, 5})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_RedactManyReadings_nosecret(benchmark::State& state) { whole_read(state, Secrets{}, PageText::many_readings); }
BENCHMARK(BM_RedactManyReadings_nosecret)
    ->ArgNames({"secrets", "MiB"})
    ->Args({0, 5})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The same on the page of "=%3F" among the escapes of "%" and "&".
void BM_RedactWholeHostileQuestion(benchmark::State& state) {
    whole_read(state, run_secrets(static_cast<int>(state.range(0))), PageText::question);
}
BENCHMARK(BM_RedactWholeHostileQuestion)
    ->ArgNames({"secrets", "MiB"})
    ->Args({1, 5})
    ->Args({8, 5})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_RedactWholeHostileQuestion_nosecret(benchmark::State& state) {
    whole_read(state, Secrets{}, PageText::question);
}
BENCHMARK(BM_RedactWholeHostileQuestion_nosecret)
    ->ArgNames({"secrets", "MiB"})
    ->Args({0, 5})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The generated shapes of a hostile page, one page at a time: each
// shape's page is made for its first run and kept for the runs after it.
HostilePage& shape_page(size_t shape) {
    bench::local_page();
    static std::unique_ptr<HostilePage> page;
    static size_t page_shape = SIZE_MAX;
    if (page_shape != shape) {
        page.reset();
        page = std::make_unique<HostilePage>(test::page_text(test::page_shapes().at(shape), size_t{5} << 20));
        page_shape = shape;
    }
    return *page;
}

void shape_read(benchmark::State& state, size_t shape, size_t secrets) {
    HostilePage& page = shape_page(shape);
    auto run = page.run(secrets == 0 ? Secrets{} : Secrets(test::page_secrets(secrets)));
    // The read with no secret each read with secrets follows.
    auto bare = secrets == 0 ? nullptr : page.run(Secrets{});
    // One read of the page on `on`: its time, also added to `total`; -1
    // where it did not answer the page's text.
    auto read = [&](runner::RunContext& on, double& total) {
        const auto began = std::chrono::steady_clock::now();
        auto text = page.local.rt.run(read_text(on));
        const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        total += took;
        if (!text.ok() || !text.value().is_string() || text.value().get_ref<const std::string&>().size() < (size_t{5} << 19)) {
            state.SkipWithError("readText did not answer the page's text");
            return -1.0;
        }
        return took;
    };
    double seconds = 0, bare_seconds = 0;
    for (auto _ : state) {
        if (bare && read(*bare, bare_seconds) < 0) return;
        const double took = read(*run, seconds);
        if (took < 0) return;
        state.SetIterationTime(took);
    }
    if (bare) state.counters["x_nosecret"] = seconds / bare_seconds;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * (int64_t{5} << 20));
}

// Each shape's runs in a row: its peer with no secret first, then 1, 8 and
// 64 secrets.
[[maybe_unused]] const bool shapes_registered = [] {
    const auto shapes = test::page_shapes();
    for (size_t i = 0; i < shapes.size(); ++i) {
        const std::string shape = "/shape:" + shapes[i].name;
        benchmark::RegisterBenchmark(("BM_MaskCostFuzz_nosecret" + shape + "/secrets:0").c_str(),
                                     [i](benchmark::State& state) { shape_read(state, i, 0); })
            ->Unit(benchmark::kMillisecond)
            ->UseManualTime();
        for (size_t secrets : {1, 8, 64})
            benchmark::RegisterBenchmark(("BM_MaskCostFuzz" + shape + "/secrets:" + std::to_string(secrets)).c_str(),
                                         [i, secrets](benchmark::State& state) { shape_read(state, i, secrets); })
                ->Unit(benchmark::kMillisecond)
                ->UseManualTime();
    }
    return true;
}();

// The table of a run's secrets: 64 values of 200 characters (one of them
// Cyrillic, whose bytes in each charset add forms, and the DevTools' forms
// of a cookie's bytes with them), built as a run builds it. The heap it
// holds is the counter.
void BM_BuildSecretsTable(benchmark::State& state) {
    const auto count = static_cast<int>(state.range(0));
    Secrets::Table table;
    std::mt19937 rng(95);
    const std::string letters = "abcdefghijkmnopqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
    for (int i = 0; i < count; ++i) {
        std::string value;
        for (int k = 0; k < 200; ++k) {
            if (i == 0 && k % 2 == 0) value += "\xD0\x96";  // a Cyrillic letter
            else value += letters[rng() % letters.size()];
        }
        table["s" + std::to_string(i)] = value;
    }
    size_t held = 0;
    for (auto _ : state) {
        const size_t before = mallinfo2().uordblks;
        Secrets secrets(table);
        benchmark::DoNotOptimize(devtools_residues(secrets));
        held = mallinfo2().uordblks - before;
    }
    state.counters["MiB"] = static_cast<double>(held) / (1 << 20);
}
BENCHMARK(BM_BuildSecretsTable)->Arg(64)->Unit(benchmark::kMillisecond);

}  // namespace
