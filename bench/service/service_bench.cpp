// service_bench: the real dalvo program, driven over its FIFOs.
//
// Measures, on an otherwise idle service, the round trip of MSG_GET_VERSION;
// of MSG_GENERATE at settings never seen (a synthesis runs; the engine's own
// time for the same settings, taken in this process between the round trips,
// is reported beside it), at settings seen before (answered from memory), at
// the same settings again, and as the first request after start-up at the
// start-up settings (prepared during the start-up drain); the throughput of a
// burst of 10 000 MSG_GET_VERSION frames written at once, each answered, in
// order; and the processor time of an idle service, with a controller
// connected and after it hung up. Every latency benchmark reports its median,
// 99th percentile and maximum in microseconds next to Google Benchmark's mean.
//
//   build/release/bench/service/service_bench [--benchmark_...]
// DALVO_SERVICE_BINARY in the environment picks another program to drive.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include "service/call_generate_signal.h"
#include "support/service_fixture.h"

namespace dalvo::bench {
namespace {

using clock_type = std::chrono::steady_clock;
using namespace std::chrono_literals;

using test::service_fixture;
using frame_bytes = std::vector<std::uint8_t>;

service_fixture* service = nullptr;

// The service as an operator runs it in the background: no keyboard. The
// environment's DALVO_SERVICE_BINARY picks another program to drive.
test::service_options background_service() {
  test::service_options o;
  if (const char* binary = std::getenv("DALVO_SERVICE_BINARY")) o.binary = binary;
  o.input = test::keyboard::dev_null;
  return o;
}

double microseconds(clock_type::duration d) {
  return std::chrono::duration<double, std::micro>(d).count();
}

// Records one latency per iteration and reports the distribution.
class latencies {
 public:
  void add(clock_type::duration d) { samples_.push_back(microseconds(d)); }
  void report(benchmark::State& state) {
    if (samples_.empty()) return;
    std::sort(samples_.begin(), samples_.end());
    auto at = [&](double q) {
      return samples_[std::min(samples_.size() - 1, static_cast<std::size_t>(q * samples_.size()))];
    };
    state.counters["p50_us"] = at(0.50);
    state.counters["p99_us"] = at(0.99);
    state.counters["max_us"] = samples_.back();
    state.counters["over_1ms"] = static_cast<double>(
        std::count_if(samples_.begin(), samples_.end(), [](double us) { return us > 1000.0; }));
  }

 private:
  std::vector<double> samples_;
};

message of_type(std::uint8_t type) {
  message m{};
  m.type = type;
  return m;
}

message set_signal(double hrt) {
  message m = of_type(MSG_SET_SIGNAL);
  m.data.set_signal = {hrt, 0.1, 0.25, 0.5};
  return m;
}

// Sends `request` and waits for its answer, skipping streamed signal frames.
// Returns the time from just before the write to the answer's arrival.
std::optional<clock_type::duration> round_trip(const message& request, std::uint8_t answer) {
  const auto t0 = clock_type::now();
  if (!service->send(request)) return std::nullopt;
  while (auto f = service->read_frame_bytes(30s)) {
    if ((*f)[0] == answer) return clock_type::now() - t0;
    if ((*f)[0] != MSG_SIGNAL_DATA && (*f)[0] != MSG_DONE) return std::nullopt;
  }
  return std::nullopt;
}

// After a generation the next alarm tick streams six chunks and MSG_DONE;
// wait for them so that the next request meets an idle service.
bool await_streamed_signal() {
  int chunks = 0;
  while (auto f = service->read_frame_bytes(5s)) {
    if ((*f)[0] == MSG_SIGNAL_DATA) ++chunks;
    if ((*f)[0] == MSG_DONE) return chunks == 6;
  }
  return false;
}

bool fail(benchmark::State& state, const char* what) {
  state.SkipWithError(what);
  std::fprintf(stderr, "%s\n--- service log ---\n%s\n", what, service->log().c_str());
  return false;
}

void GetVersionRoundTrip(benchmark::State& state) {
  latencies lat;
  for (auto _ : state) {
    const auto d = round_trip(of_type(MSG_GET_VERSION), MSG_VERSION);
    if (!d) {
      fail(state, "no MSG_VERSION answer");
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(*d).count());
    lat.add(*d);
  }
  lat.report(state);
}

// The engine's own time for one run at `hrt`, in this process: the floor a
// service answer at unseen settings is compared with.
clock_type::duration engine_time(double hrt) {
  ecg_gen g;
  ecg_set_param(g, {hrt, 0.1, 0.25, 0.5});
  float out[722];
  const auto t0 = clock_type::now();
  call_generate_signal(g, out);
  return clock_type::now() - t0;
}

double median_us(std::vector<clock_type::duration> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0.0 : microseconds(v[v.size() / 2]);
}

void FirstGenerateRoundTrip(benchmark::State& state) {
  latencies lat;
  std::vector<clock_type::duration> service_times, engine_times;
  double hrt = 50.0;
  for (auto _ : state) {
    // New parameters every time, so nothing kept can answer.
    hrt += 0.5;
    if (!round_trip(set_signal(hrt), MSG_OK)) {
      fail(state, "MSG_SET_SIGNAL was not accepted");
      break;
    }
    const auto d = round_trip(of_type(MSG_GENERATE), MSG_OK);
    if (!d || !await_streamed_signal()) {
      fail(state, "generation failed or its signal was not streamed");
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(*d).count());
    lat.add(*d);
    service_times.push_back(*d);
    engine_times.push_back(engine_time(hrt));
  }
  lat.report(state);
  state.counters["engine_p50_us"] = median_us(engine_times);
  state.counters["ratio_to_engine"] = median_us(service_times) / median_us(engine_times);
}

// A controller cycling through a test sequence: after the first pass, each
// setting is answered from memory.
void RevisitedGenerateRoundTrip(benchmark::State& state) {
  constexpr int settings = 16;
  auto generate_at = [&](int k) -> std::optional<clock_type::duration> {
    if (!round_trip(set_signal(100.0 + k), MSG_OK)) return std::nullopt;
    const auto d = round_trip(of_type(MSG_GENERATE), MSG_OK);
    if (!d || !await_streamed_signal()) return std::nullopt;
    return d;
  };
  for (int k = 0; k < settings; ++k) {
    if (!generate_at(k)) {
      fail(state, "the first pass failed");
      return;
    }
  }
  latencies lat;
  int k = 0;
  for (auto _ : state) {
    const auto d = generate_at(k++ % settings);
    if (!d) {
      fail(state, "a revisited setting failed");
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(*d).count());
    lat.add(*d);
  }
  lat.report(state);
}

// The first MSG_GENERATE of a fresh service, at the start-up settings, as
// soon as the start-up drain is over. Runs its own service each time.
void FirstGenerateAfterStartUp(benchmark::State& state) {
  latencies lat;
  for (auto _ : state) {
    service_fixture own(background_service());
    if (!own.wait_until_serving()) {
      state.SkipWithError("the service never answered");
      break;
    }
    const std::uint8_t generate[] = {MSG_GENERATE, 0xF7};
    const auto t0 = clock_type::now();
    auto f = own.send(generate) ? own.read_frame_bytes(30s) : std::nullopt;
    const auto d = clock_type::now() - t0;
    if (!f || (*f)[0] != MSG_OK) {
      state.SkipWithError("the first MSG_GENERATE was not answered with MSG_OK");
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(d).count());
    lat.add(d);
    own.stop();
  }
  lat.report(state);
}

void RepeatedGenerateRoundTrip(benchmark::State& state) {
  if (!round_trip(set_signal(60.0), MSG_OK) || !round_trip(of_type(MSG_GENERATE), MSG_OK) ||
      !await_streamed_signal()) {
    fail(state, "the first generation failed");
    return;
  }
  latencies lat;
  for (auto _ : state) {
    const auto d = round_trip(of_type(MSG_GENERATE), MSG_OK);
    if (!d || !await_streamed_signal()) {
      fail(state, "repeated generation failed or its signal was not streamed");
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(*d).count());
    lat.add(*d);
  }
  lat.report(state);
}

void BurstOfGetVersion(benchmark::State& state) {
  const int frames = static_cast<int>(state.range(0));
  std::vector<std::uint8_t> burst;
  for (int i = 0; i < frames; ++i) burst.insert(burst.end(), {MSG_GET_VERSION, 0xFB});
  const frame_bytes expected = {0x05, 0x00, 0x09, 0x00, 0xF1};
  for (auto _ : state) {
    const auto t0 = clock_type::now();
    // The whole burst fits the pipe, so one write hands it over at once.
    if (!service->send(burst)) {
      fail(state, "the burst could not be written");
      break;
    }
    int answered = 0;
    while (answered < frames) {
      auto f = service->read_frame_bytes(30s);
      if (!f || *f != expected) break;
      ++answered;
    }
    const auto d = clock_type::now() - t0;
    if (answered != frames) {
      fail(state, "not every request of the burst was answered with MSG_VERSION, in order");
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(d).count());
  }
  state.counters["frames_per_s"] =
      benchmark::Counter(static_cast<double>(frames) * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate);
}

// Processor time a service uses while nothing happens, with a controller
// connected or after it has hung up: an idle service must not spin. Runs its
// own service, so that the whole life's usage belongs to this measurement.
void IdleProcessorTime(benchmark::State& state) {
  const bool hang_up = state.range(0) != 0;
  for (auto _ : state) {
    service_fixture own(background_service());
    if (!own.wait_until_serving()) {
      state.SkipWithError("the service never answered");
      break;
    }
    if (hang_up) own.disconnect_input();
    const auto idle = 3s;
    std::this_thread::sleep_for(idle);  // the quiet time being measured
    if (hang_up) {
      own.connect_input();
      const std::uint8_t get_version[] = {MSG_GET_VERSION, 0xFB};
      auto f = own.send(get_version) ? own.read_frame_bytes(2s) : std::nullopt;
      if (!f || (*f)[0] != MSG_VERSION) {
        state.SkipWithError("a controller that came back was not served");
        break;
      }
    }
    const auto cpu = own.stop();
    if (!cpu) {
      state.SkipWithError("the service did not stop on SIGTERM");
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(*cpu).count());
    state.counters["cpu_ms_whole_life"] = static_cast<double>(cpu->count()) / 1000.0;
  }
}

BENCHMARK(GetVersionRoundTrip)->UseManualTime()->Iterations(5000)->Unit(benchmark::kMicrosecond);
BENCHMARK(FirstGenerateRoundTrip)->UseManualTime()->Iterations(16)->Unit(benchmark::kMillisecond);
BENCHMARK(RevisitedGenerateRoundTrip)
    ->UseManualTime()
    ->Iterations(48)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(FirstGenerateAfterStartUp)->UseManualTime()->Iterations(5)->Unit(benchmark::kMicrosecond);
BENCHMARK(RepeatedGenerateRoundTrip)
    ->UseManualTime()
    ->Iterations(50)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BurstOfGetVersion)
    ->Arg(10000)
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(IdleProcessorTime)
    ->ArgName("after_hang_up")
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace dalvo::bench

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  dalvo::test::service_fixture live(dalvo::bench::background_service());
  if (!live.wait_until_serving()) {
    std::fprintf(stderr, "service_bench: the service never answered\n%s\n", live.log().c_str());
    return 1;
  }
  dalvo::bench::service = &live;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
