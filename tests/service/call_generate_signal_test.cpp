// call_generate_signal and the reuse of an identical generation.
#include "service/call_generate_signal.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace dalvo {
namespace {

// The buffer starts at -1, so a slot the call leaves unwritten does not pass for a zero sample.
// Comparing bits pins the conversion to a plain static_cast of each double, not merely to a close
// value.
TEST(CallGenerateSignal, StoresTheFirstSamplesRoundedToSinglePrecision) {
  ecg_gen g;
  ecg_signal whole = generate_signal(g);
  std::vector<float> out(722, -1.0f);
  ASSERT_EQ(call_generate_signal(g, out), 722);
  for (std::size_t i = 0; i < out.size(); ++i) {
    const float want = static_cast<float>(whole.view()[i]);
    ASSERT_EQ(std::memcmp(&out[i], &want, sizeof want), 0) << i;
  }
}

// The buffer asks for ten samples more than the run has, so a result equal to out.size() would
// fail.
TEST(CallGenerateSignal, ACountBeyondTheRunReturnsWhatTheRunDelivered) {
  ecg_gen g;
  ASSERT_TRUE(ecg_set_param(g, {200, 0.1, 0.25, 0.5}));
  const std::uint64_t produced = generate_signal(g).nsamples;
  std::vector<float> out(produced + 10);
  EXPECT_EQ(call_generate_signal(g, out), static_cast<std::int32_t>(produced));
}

// EXPECT_EQ rather than ASSERT_EQ, because a fatal assertion can only be used in a function
// returning void.
std::vector<float> generate(ecg_synthesis& s) {
  std::vector<float> out(722);
  EXPECT_EQ(s.generate(out), 722);
  return out;
}

// The size check must come first, or memcmp could read past the shorter vector. Comparing bits
// also tells 0.0f from -0.0f, which == would not.
bool same_bits(const std::vector<float>& a, const std::vector<float>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

// reused() counts answers from memory over the object's life: here it goes 1, 1, 2, 3, 3, staying
// put at each run of new settings.
TEST(EcgSynthesis, AnswersFromMemoryOnlySettingsAlreadyRun) {
  ecg_synthesis s;
  ASSERT_TRUE(s.set_param({60, 0.1, 0.25, 0.5}));
  const std::vector<float> first = generate(s);
  const std::vector<float> again = generate(s);
  EXPECT_EQ(s.reused(), 1);
  EXPECT_TRUE(same_bits(first, again));

  ASSERT_TRUE(s.set_param({80, 0.1, 0.25, 0.5}));
  const std::vector<float> other = generate(s);
  EXPECT_EQ(s.reused(), 1);
  EXPECT_FALSE(same_bits(first, other));

  // A rejected set changes nothing, so the last run is still reusable.
  EXPECT_FALSE(s.set_param({5, 0.1, 0.25, 0.5}));
  EXPECT_TRUE(same_bits(generate(s), other));
  EXPECT_EQ(s.reused(), 2);

  // Back to the first parameters: still kept, so answered from memory, and
  // identical to the first.
  ASSERT_TRUE(s.set_param({60, 0.1, 0.25, 0.5}));
  EXPECT_TRUE(same_bits(generate(s), first));
  EXPECT_EQ(s.reused(), 3);

  // Settings never run: a fresh run.
  ASSERT_TRUE(s.set_param({60, 0.1, 0.25, 0.6}));
  EXPECT_FALSE(same_bits(generate(s), first));
  EXPECT_EQ(s.reused(), 3);
}

// prepare() does the run ahead of time without counting as a reuse, so the first generate()
// already takes the counter from 0 to 1.
TEST(EcgSynthesis, PreparedSettingsAreAnsweredFromMemoryAndEqualAFreshRun) {
  ecg_synthesis s;
  ASSERT_TRUE(s.set_param({60, 0.1, 0.25, 0.5}));
  s.prepare();
  EXPECT_EQ(s.reused(), 0);
  const std::vector<float> prepared = generate(s);
  EXPECT_EQ(s.reused(), 1);
  // No parameters are set here, so the match relies on the defaults of ecg_gen giving the same run
  // as 60, 0.1, 0.25, 0.5.
  ecg_gen fresh;
  std::vector<float> want(722);
  ASSERT_EQ(call_generate_signal(fresh, want), 722);
  EXPECT_TRUE(same_bits(prepared, want));
  // Preparing what is kept already runs nothing.
  s.prepare();
  EXPECT_TRUE(same_bits(generate(s), want));
  EXPECT_EQ(s.reused(), 2);
}

TEST(EcgSynthesis, AReusedRunEqualsAFreshOne) {
  ecg_synthesis cached;
  ASSERT_TRUE(cached.set_param({120, 0.2, 0.4, 0.9}));
  // Fills the memory; the result is dropped, because the second call is the one compared.
  generate(cached);
  ecg_gen fresh;
  ASSERT_TRUE(ecg_set_param(fresh, {120, 0.2, 0.4, 0.9}));
  std::vector<float> want(722);
  ASSERT_EQ(call_generate_signal(fresh, want), 722);
  EXPECT_TRUE(same_bits(generate(cached), want));
  EXPECT_EQ(cached.reused(), 1);
}

}  // namespace
}  // namespace dalvo
