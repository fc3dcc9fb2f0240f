// The signal cache's recency order: what it keeps, what a new entry
// displaces, and which settings count as the same run.
#include "service/signal_cache.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace dalvo {
namespace {

constexpr std::size_t length = 722;

ecg_params settings(double hrmean) {
  ecg_params p;
  p.hrmean = hrmean;
  return p;
}

// A signal that tells the settings it was made for.
std::vector<float> samples_for(double hrmean) {
  std::vector<float> s(length);
  for (std::size_t i = 0; i < length; ++i)
    s[i] = static_cast<float>(hrmean) + static_cast<float>(i);
  return s;
}

bool holds(signal_cache& cache, double hrmean) {
  std::span<const float> got = cache.find(settings(hrmean));
  const std::vector<float> want = samples_for(hrmean);
  return got.size() == length && std::equal(got.begin(), got.end(), want.begin());
}

void add(signal_cache& cache, double hrmean) { cache.add(settings(hrmean), samples_for(hrmean)); }

TEST(SignalCache, KeepsAsManyDistinctSettingsAsItHasRoomFor) {
  signal_cache cache(64, length);
  EXPECT_TRUE(cache.find(settings(60)).empty());
  for (int i = 0; i < 64; ++i) add(cache, 20 + i);
  EXPECT_EQ(cache.size(), 64u);
  for (int i = 0; i < 64; ++i) EXPECT_TRUE(holds(cache, 20 + i)) << i;
  EXPECT_TRUE(cache.find(settings(19)).empty());
}

TEST(SignalCache, ANewEntryDisplacesTheLeastRecentlyUsedOne) {
  signal_cache cache(64, length);
  for (int i = 0; i < 64; ++i) add(cache, 20 + i);
  // 20 is the oldest entry, but a hit makes it the most recent; 21 is then
  // the least recently used, and the 65th settings take its place.
  ASSERT_TRUE(holds(cache, 20));
  add(cache, 100);
  EXPECT_EQ(cache.size(), 64u);
  EXPECT_TRUE(cache.find(settings(21)).empty());
  for (double kept : {20.0, 22.0, 83.0, 100.0}) EXPECT_TRUE(holds(cache, kept)) << kept;
}

TEST(SignalCache, AddingKeptSettingsAgainReplacesTheirEntry) {
  signal_cache cache(3, length);
  add(cache, 60);
  add(cache, 61);
  cache.add(settings(60), samples_for(99));
  EXPECT_EQ(cache.size(), 2u);
  std::span<const float> got = cache.find(settings(60));
  ASSERT_EQ(got.size(), length);
  EXPECT_EQ(got[0], 99.0f);
  EXPECT_TRUE(holds(cache, 61));
}

TEST(SignalCache, SettingsAreTheSameRunOnlyWhenEveryFieldHasTheSameBits) {
  ecg_params a;
  ecg_params b;
  EXPECT_TRUE(same_run(a, b));
  b.flo = -0.0;
  a.flo = 0.0;
  EXPECT_FALSE(same_run(a, b)) << "0.0 and -0.0 compare equal but are different settings";
  ecg_params c;
  c.seed = 2;
  EXPECT_FALSE(same_run(ecg_params{}, c));
  ecg_params d;
  d.Anoise = 0.1;
  EXPECT_FALSE(same_run(ecg_params{}, d));
}

}  // namespace
}  // namespace dalvo
