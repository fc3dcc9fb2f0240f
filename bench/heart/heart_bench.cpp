// heart_bench: the cost of a 12-lead heart record against a classic record
// of the same number of samples, both with their ground truth, in one run.
//
// The classic record is the engine's whole default run at 500 Hz (its
// length is the model's); the heart's record has the same number of
// samples in each of its twelve leads. Each is made `repeats` times and the
// fastest time counts (the machine is shared; the fastest run is the one
// least disturbed). Prints both times per sample, the ratio, and how many
// 10 s 12-lead records at 500 Hz one thread makes per second.
//
//   heart_bench [repeats]     (default 5)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>

#include "signals/synthesize_record.h"

namespace {

using namespace dalvo;

double fastest_seconds(int repeats, const std::function<std::uint64_t()>& make) {
  double best = 1e300;
  std::uint64_t sink = 0;
  for (int i = 0; i < repeats; ++i) {
    const auto start = std::chrono::steady_clock::now();
    sink += make();
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    best = std::min(best, took.count());
  }
  if (sink == 0) std::puts("(empty records)");
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  const int repeats = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  synth_settings classic;
  classic.rate = 500;
  const std::uint64_t samples = synthesize_record(classic, ground_truth::compute).length();

  synth_settings heart = classic;
  if (auto why = set_setting(heart, "leads", "12")) {
    std::fprintf(stderr, "heart_bench: %s\n", why->c_str());
    return 2;
  }
  heart.duration = static_cast<double>(samples) / 500.0;

  const double classic_s = fastest_seconds(
      repeats, [&] { return synthesize_record(classic, ground_truth::compute).length(); });
  const double heart_s = fastest_seconds(
      repeats, [&] { return synthesize_record(heart, ground_truth::compute).length(); });

  synth_settings ten_seconds = heart;
  ten_seconds.duration = 10.0;
  const double ten_s = fastest_seconds(
      repeats * 20, [&] { return synthesize_record(ten_seconds, ground_truth::compute).length(); });

  const double n = static_cast<double>(samples);
  std::printf("samples per lead        %llu\n", static_cast<unsigned long long>(samples));
  std::printf("classic, 1 lead         %.1f ns/sample\n", 1e9 * classic_s / n);
  std::printf("heart, 12 leads         %.1f ns/sample (%.1f ns/value)\n", 1e9 * heart_s / n,
              1e9 * heart_s / (12.0 * n));
  std::printf("ratio heart/classic     %.3f\n", heart_s / classic_s);
  std::printf("10 s 12-lead records    %.0f per second on one thread\n", 1.0 / ten_s);
  return 0;
}
