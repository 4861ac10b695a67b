// The cost of log events that the filter drops, and of the filter's lookup.

#include <benchmark/benchmark.h>

#include <spdlog/sinks/null_sink.h>
#include <spdlog/spdlog.h>

#include "core/log.hpp"

using namespace mendrel;

namespace {

void discard(std::string_view) {}

// An event below the most verbose enabled level: one comparison.
void BM_LogDisabledEvent(benchmark::State& state) {
    log::install_log_sink(*log::Filter::parse("info"), discard);
    int i = 0;
    for (auto _ : state) log::debug("mdr_runner::browser", "page {} attached", ++i);
}
BENCHMARK(BM_LogDisabledEvent);

void BM_LogDisabledEvent_spdlog(benchmark::State& state) {
    auto logger = std::make_shared<spdlog::logger>("bench", std::make_shared<spdlog::sinks::null_sink_mt>());
    logger->set_level(spdlog::level::info);
    int i = 0;
    for (auto _ : state) logger->debug("page {} attached", ++i);
}
BENCHMARK(BM_LogDisabledEvent_spdlog);

// An event the filter must look up (enabled level, several directives).
void BM_LogFilterLookup(benchmark::State& state) {
    auto filter = *log::Filter::parse("info,mdr_runner=debug,mdr_runner::proxy=trace,mendrel_agent::cases=warn");
    for (auto _ : state) benchmark::DoNotOptimize(filter.enabled(log::Level::info, "mendrel_agent::service"));
}
BENCHMARK(BM_LogFilterLookup);

// A whole line formatted and handed to a sink.
void BM_LogEnabledEvent(benchmark::State& state) {
    log::install_log_sink(*log::Filter::parse("info"), discard);
    for (auto _ : state) log::info("mendrel_agent::cases", "case claimed");
}
BENCHMARK(BM_LogEnabledEvent);

}  // namespace
