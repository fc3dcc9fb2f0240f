// Records per second of a batch job at 60 bpm by number of workers, in two
// formats: f32 (the synthesis and little else) and CSV (17-digit text,
// which costs about as much as the synthesis itself). Each iteration makes
// the whole job afresh in a directory under $TMPDIR (or /tmp). Six records
// per worker keep every worker busy to the end; the ideal is linear.
//   batch_bench --benchmark_filter=F32 --benchmark_min_time=3
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <thread>

#include "records/batch_run.h"

namespace dalvo::batch {
namespace {

namespace fs = std::filesystem;

batch_job job_of(unsigned workers, record_format format, const fs::path& dir) {
  batch_job job;
  job.dir = dir.string();
  job.format = format;
  job.workers = workers;
  const auto variations = std::vector<variation>{
      parse_variation("seed=1:" + std::to_string(6 * workers))};
  job.records = plan_variations(synth_settings{}, variations);
  return job;
}

void run_jobs(benchmark::State& state, record_format format) {
  const auto workers = static_cast<unsigned>(state.range(0));
  std::string pattern = (fs::temp_directory_path() / "dalvo-batch-bench-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    state.SkipWithError("mkdtemp failed");
    return;
  }
  const fs::path dir = fs::path(pattern) / "set";
  const batch_job job = job_of(workers, format, dir);
  std::int64_t records = 0;
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(dir);
    state.ResumeTiming();
    const batch_result result = run_batch(job, nullptr);
    if (!result.complete()) state.SkipWithError("a record failed");
    records += result.written;
  }
  fs::remove_all(pattern);
  state.counters["records_per_s"] =
      benchmark::Counter(static_cast<double>(records), benchmark::Counter::kIsRate);
}

void BM_BatchF32(benchmark::State& state) { run_jobs(state, record_format::f32); }
void BM_BatchCsv(benchmark::State& state) { run_jobs(state, record_format::csv); }

void worker_counts(benchmark::internal::Benchmark* b) {
  const auto cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  for (int n : {1, 2, 4, 8}) {
    if (n < cores) b->Arg(n);
  }
  b->Arg(cores);
}

BENCHMARK(BM_BatchF32)->Apply(worker_counts)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BatchCsv)->Apply(worker_counts)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace dalvo::batch
