// Records per second of a batch job at 60 bpm by number of workers, in two
// formats: f32 (the synthesis and little else) and CSV (17-digit text,
// which costs about as much as the synthesis itself). Each iteration makes
// the whole job afresh in a directory under $TMPDIR (or /tmp). Six records
// per worker keep every worker busy to the end; the ideal is linear. The
// processor time per record (all threads, the timed removals between
// iterations included) shows what a busy machine cannot hide.
//   batch_bench --benchmark_filter=F32 --benchmark_min_time=3
//
// BM_Dataset is a dataset shaped like the common public twelve-lead sets:
// 10,000 records of 10 s at 500 Hz, the rhythm drawn in equal shares, the
// rate and seed drawn per record, into one npy array, on every core; once
// to tmpfs (/dev/shm) and once to disk ($DALVO_BENCH_DISK, else /var/tmp),
// the one sync at the job's end included. The target is 2,000 records a
// second or more on 15 cores, the disk no slower than 1.2 times tmpfs:
//   batch_bench --benchmark_filter=Dataset
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <thread>

#include "batch/batch_run.h"
#include "batch/dataset_draws.h"

namespace dalvo::batch {
namespace {

namespace fs = std::filesystem;

batch_job job_of(unsigned workers, dataset_format format, const fs::path& dir) {
  batch_job job;
  job.dir = dir.string();
  job.format = format;
  job.workers = workers;
  const auto variations =
      std::vector<variation>{parse_variation("seed=1:" + std::to_string(6 * workers))};
  job.records = plan_variations(synth_settings{}, variations);
  return job;
}

double process_cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + 1e-9 * static_cast<double>(ts.tv_nsec);
}

void run_jobs(benchmark::State& state, dataset_format format) {
  const auto workers = static_cast<unsigned>(state.range(0));
  std::string pattern = (fs::temp_directory_path() / "dalvo-batch-bench-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    state.SkipWithError("mkdtemp failed");
    return;
  }
  const fs::path dir = fs::path(pattern) / "set";
  const batch_job job = job_of(workers, format, dir);
  std::int64_t records = 0;
  const double cpu_start = process_cpu_seconds();
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(dir);
    state.ResumeTiming();
    const batch_result result = run_batch(job, nullptr);
    if (!result.complete()) state.SkipWithError("a record failed");
    records += result.written;
  }
  const double cpu = process_cpu_seconds() - cpu_start;
  fs::remove_all(pattern);
  state.counters["records_per_s"] =
      benchmark::Counter(static_cast<double>(records), benchmark::Counter::kIsRate);
  // The processor time of all threads per record: what the job costs
  // whatever else the machine is doing. Flat across worker counts means the
  // workers add no work of their own (no spinning, no contention).
  state.counters["cpu_ms_per_record"] =
      1e3 * cpu / static_cast<double>(std::max<std::int64_t>(1, records));
}

void BM_BatchF32(benchmark::State& state) { run_jobs(state, dataset_format::f32); }
void BM_BatchCsv(benchmark::State& state) { run_jobs(state, dataset_format::csv); }

void worker_counts(benchmark::internal::Benchmark* b) {
  const auto cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  for (int n : {1, 2, 4, 8}) {
    if (n < cores) b->Arg(n);
  }
  b->Arg(cores);
}

batch_job dataset_job(const fs::path& dir) {
  synth_settings base;
  for (const auto& [name, value] :
       {std::pair{"leads", "12"}, {"rate", "500"}, {"duration", "10"}}) {
    if (set_setting(base, name, value)) throw batch_error(name);
  }
  std::vector<sampling> draws;
  for (const char* law : {"rhythm=choice:sinus:10;af:10;afl:10;bigeminy:10", "hr=uniform:50:110",
                          "seed=uniform:1:1000000"}) {
    draws.push_back(parse_sampling(law));
  }
  batch_job job;
  job.dir = dir.string();
  job.format = dataset_format::npy;
  job.workers = std::max(1u, std::thread::hardware_concurrency());
  job.records = plan_draws(plan_variations(base, {}), draws, 10'000, 1);
  return job;
}

void BM_Dataset(benchmark::State& state) {
  const char* disk = std::getenv("DALVO_BENCH_DISK");
  const fs::path root = state.range(0) == 0 ? fs::path("/dev/shm")
                        : disk != nullptr   ? fs::path(disk)
                                            : fs::path("/var/tmp");
  state.SetLabel(state.range(0) == 0 ? "tmpfs " + root.string() : "disk " + root.string());
  std::string pattern = (root / "dalvo-dataset-bench-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    state.SkipWithError("mkdtemp failed");
    return;
  }
  const fs::path dir = fs::path(pattern) / "set";
  const batch_job job = dataset_job(dir);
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

BENCHMARK(BM_BatchF32)->Apply(worker_counts)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BatchCsv)->Apply(worker_counts)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Dataset)->Arg(0)->Arg(1)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace dalvo::batch
