// Spooling a case result (three evidence files, 1 MiB in all, each flushed
// as it is written, then its folder and the spool's folder) against the floor of any
// durable write of the same bytes: one file written and fsynced, on the same
// disk.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include "agent/api/envelope.hpp"
#include "agent/cases/spool.hpp"
#include "core/log.hpp"

namespace {

namespace fs = std::filesystem;
using namespace mendrel;

// A folder on the disk the spool would use; MENDREL_BENCH_DIR overrides.
fs::path bench_dir() {
    const char* given = std::getenv("MENDREL_BENCH_DIR");
    // A variable that is set but empty gives an empty base, so the folder then lands in the
    // working directory.
    fs::path base = given ? fs::path(given) : fs::temp_directory_path();
    // The process id keeps two programs running at once apart. Both benchmarks here get the same
    // path, and each removes the folder at its end.
    fs::path dir = base / ("mendrel-spool-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    return dir;
}

runner::RunResult result_with_evidence() {
    runner::RunResult r;
    r.run_id = Uuid::v7();
    r.test = "checkout";
    r.script_hash = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";
    r.started_at = std::chrono::system_clock::now();
    r.result = runner::RunOutcome::Failed;
    r.message = "expectVisible: #total was not visible within 5s";
    r.case_id = Uuid::v4();
    r.attempt = 1;
    // 700 KiB, 300 KiB and the remaining 24 KiB: 716800 + 307200 + 24576 = 1048576 bytes, the 1 <<
    // 20 that both benchmarks report per iteration.
    const size_t sizes[] = {700 * 1024, 300 * 1024, 1024 * 1024 - 700 * 1024 - 300 * 1024};
    for (size_t i = 0; i < 3; ++i) {
        runner::Step step;
        step.name = "step " + std::to_string(i);
        // Step and evidence point at each other by index. One of each is pushed per turn, so i is
        // right on both sides.
        step.evidence.push_back(i);
        r.steps.push_back(step);
        runner::Evidence e;
        e.part = "evidence-" + std::to_string(i);
        e.step = i;
        e.media_type = "image/png";
        e.bytes.assign(sizes[i], static_cast<char>('a' + i));
        r.evidence.push_back(std::move(e));
    }
    return r;
}

void BM_SpoolWrite(benchmark::State& state) {
    const fs::path dir = bench_dir();
    auto spool = agent::resume_spool(dir);
    const auto base = result_with_evidence();
    for (auto _ : state) {
        // Copying the 1 MiB result and masking it stay out of the measured time.
        state.PauseTiming();
        auto plain = base;
        // A new id per iteration gives each result its own entry. It is read out here because
        // plain is moved from below.
        plain.run_id = Uuid::v7();
        const Uuid id = plain.run_id;
        // As a run hands it on (no secrets in it to mask).
        auto r = runner::ResultMasker::mask(std::move(plain), Secrets());
        state.ResumeTiming();
        spool.spool_result(std::move(r));
        state.PauseTiming();
        // An entry that still holds its result in memory counts as not written. Removing it
        // afterwards, untimed, keeps the spool from growing between iterations.
        if (spool.entries.at(id).result) state.SkipWithError("the entry was not written to disk");
        spool.remove(id);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * (1 << 20));
    fs::remove_all(dir);
}

void BM_SpoolWrite_fsync_floor(benchmark::State& state) {
    const fs::path dir = bench_dir();
    auto r = result_with_evidence();
    std::vector<agent::FileRef> files;
    // The masked copy supplies the envelope; r itself is not moved from, so its evidence can still
    // be appended.
    std::string bytes = agent::serialize_envelope(runner::ResultMasker::mask(r, Secrets()), files);
    for (const auto& e : r.evidence) bytes += e.bytes;
    const fs::path file = dir / "floor";
    for (auto _ : state) {
        int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0) {
            state.SkipWithError("open failed");
            break;
        }
        size_t done = 0;
        // write may take fewer bytes than asked, so each turn goes on from the offset reached.
        while (done < bytes.size()) {
            ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
            if (n <= 0) break;
            done += static_cast<size_t>(n);
        }
        ::fsync(fd);
        ::close(fd);
        // The unlink is untimed, and makes the next open create the file anew.
        state.PauseTiming();
        ::unlink(file.c_str());
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * (1 << 20));
    fs::remove_all(dir);
}

}  // namespace

// Wall time, because waiting for the disk in fsync uses hardly any CPU time.
BENCHMARK(BM_SpoolWrite)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SpoolWrite_fsync_floor)->Unit(benchmark::kMillisecond)->UseRealTime();
