// JSON reader and writer against nlohmann::json on the same documents: a
// delivered test record and a case poll answer of about 1 MiB.

#include <benchmark/benchmark.h>

#include <string>

#include "core/json.hpp"
#include "documents/objects/delivered_test.hpp"

namespace {

using mendrel::json::Json;

std::string test_record(int i) {
    std::string script = "app.step('open', () => {\\n  app.click({ role: 'button', name: 'Sign in' });\\n";
    for (int k = 0; k < 20; ++k) script += "  app.fill('#field" + std::to_string(k) + "', 'value \\u00e9');\\n";
    script += "});";
    return R"({"name":"checkout-)" + std::to_string(i) + R"(","timeout":"2m","browser":{"startUrl":"https://shop.example.test/",)"
           R"("allowHosts":["shop.example.test","cdn.example.test"],"viewport":{"width":1280,"height":720,"deviceScaleFactor":1.5},)"
           R"("locale":"en-GB","cookies":[{"name":"sid","value":"abc","path":"/","secure":true,"sameSite":"Lax"}]},)"
           R"("secrets":{"password":"shop-password","user":"shop-user"},"evidence":"trace","script":")" + script +
           R"(","script_hash":"9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08",)"
           R"("params":{"amount":12.5,"items":[1,2,3],"retry":true}})";
}

const std::string& delivered_test() {
    static const std::string s = test_record(0);
    return s;
}

const std::string& case_poll() {
    static const std::string s = [] {
        std::string out = R"({"cases":[)";
        int i = 0;
        // The size is tested before a case is added, so the loop ends with the first case that
        // reaches 1048576 bytes and the text comes out slightly longer.
        while (out.size() < (1u << 20)) {
            if (i) out += ',';
            // Counting up from 100000000000 keeps the last part of the run id at 12 digits and
            // different for each case: i = 7 gives 100000000007.
            out += R"({"case":"case-)" + std::to_string(i) + R"(","attempt":1,"run":"0190b6a2-7c1e-7a3b-9f00-)" +
                   std::to_string(100000000000 + i) +
                   R"(","revision":42,"test":)" + test_record(i) +
                   R"(,"bounds":{"timeout_ms":120000,"max_actions":500,"max_wait_ms":30000,"max_output":65536,)"
                   R"("max_evidence":10485760,"cleanup_timeout_ms":10000,"max_pages":8},"secrets":{"shop-password":"x"},)"
                   R"("secrets_withheld":[]})";
            ++i;
        }
        out += R"(],"cancel":["case-a","case-b"]})";
        return out;
    }();
    return s;
}

void BM_JsonParseTest(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(mendrel::json::parse(delivered_test()));
    state.SetBytesProcessed(state.iterations() * delivered_test().size());
}
void BM_JsonParseTest_nlohmann(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(nlohmann::json::parse(delivered_test()));
    state.SetBytesProcessed(state.iterations() * delivered_test().size());
}
void BM_JsonParseCasePoll(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(mendrel::json::parse(case_poll()));
    state.SetBytesProcessed(state.iterations() * case_poll().size());
}
void BM_JsonParseCasePoll_nlohmann(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(nlohmann::json::parse(case_poll()));
    state.SetBytesProcessed(state.iterations() * case_poll().size());
}
// The record reader straight from text, without a value tree in between.
void BM_JsonReadTestRecord(benchmark::State& state) {
    for (auto _ : state) {
        // The reader moves through the text as it goes, so each iteration makes a new one. The
        // text is the one BM_JsonParseTest reads, so the two figures can be set side by side.
        mendrel::json::TextReader r(delivered_test());
        benchmark::DoNotOptimize(mendrel::documents::deserialize_agent_test(r));
    }
    state.SetBytesProcessed(state.iterations() * delivered_test().size());
}
void BM_JsonWriteCasePoll(benchmark::State& state) {
    Json v = mendrel::json::parse(case_poll());
    for (auto _ : state) benchmark::DoNotOptimize(mendrel::json::write(v));
    state.SetBytesProcessed(state.iterations() * case_poll().size());
}
void BM_JsonWriteCasePoll_nlohmann(benchmark::State& state) {
    Json v = mendrel::json::parse(case_poll());
    // Starts from the same tree type and text as BM_JsonWriteCasePoll, so only the writing code
    // differs.
    for (auto _ : state) benchmark::DoNotOptimize(v.dump());
    state.SetBytesProcessed(state.iterations() * case_poll().size());
}
// No byte count is set, so the result is the time per write alone, as for its nlohmann pair.
void BM_JsonWriteTest(benchmark::State& state) {
    Json v = mendrel::json::parse(delivered_test());
    for (auto _ : state) benchmark::DoNotOptimize(mendrel::json::write(v));
}
void BM_JsonWriteTest_nlohmann(benchmark::State& state) {
    Json v = mendrel::json::parse(delivered_test());
    for (auto _ : state) benchmark::DoNotOptimize(v.dump());
}

}  // namespace

// Benchmarks run in the order they are registered, so this list puts each nlohmann run right after
// the one it is compared with. No unit is set, so times are in nanoseconds.
BENCHMARK(BM_JsonParseTest);
BENCHMARK(BM_JsonParseTest_nlohmann);
BENCHMARK(BM_JsonParseCasePoll);
BENCHMARK(BM_JsonParseCasePoll_nlohmann);
BENCHMARK(BM_JsonReadTestRecord);
BENCHMARK(BM_JsonWriteTest);
BENCHMARK(BM_JsonWriteTest_nlohmann);
BENCHMARK(BM_JsonWriteCasePoll);
BENCHMARK(BM_JsonWriteCasePoll_nlohmann);
