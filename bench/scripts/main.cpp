// The main of the benchmarks whose runs start scripts: the program is its
// own script host, and the engine and the warm hosts are ready before the
// first benchmark.

#include <benchmark/benchmark.h>

#include <string_view>

#include "runner/engines/script/engine.hpp"
#include "runner/engines/script/host/host_main.hpp"
#include "runner/engines/script/host/link.hpp"
#include "runner/engines/script/host/pool.hpp"

int main(int argc, char** argv) {
    using namespace mendrel::runner;
    if (argc == 2 && std::string_view(argv[1]) == host::kScriptHostCommand) return host::script_host_main();
    engine_init();
    host::start_script_hosts();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    engine_shutdown();
    return 0;
}
