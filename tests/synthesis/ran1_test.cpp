// The uniform generator: its seeding rules, its known stream and its clamp.
#include "synthesis/ran1.h"

#include <gtest/gtest.h>

#include <vector>

namespace dalvo {
namespace {

std::vector<float> draws(std::int64_t& seed, ran1_state& state, int n) {
  std::vector<float> out;
  for (int i = 0; i < n; ++i) out.push_back(ran1(seed, state));
  return out;
}

std::vector<float> fresh_stream(std::int64_t seed_word, int n) {
  ran1_state state;
  return draws(seed_word, state, n);
}

TEST(Ran1, SeedWordMinusOneRestartsTheSameStreamWhateverWasDrawnBefore) {
  ran1_state used;
  std::int64_t seed = -5;
  draws(seed, used, 1000);
  std::int64_t restart = -1;
  EXPECT_EQ(draws(restart, used, 500), fresh_stream(-1, 500));
}

TEST(Ran1, ZeroAndAPositiveWordOnANeverSeededTableStartLikeMinusOne) {
  const std::vector<float> from_minus_one = fresh_stream(-1, 200);
  EXPECT_EQ(fresh_stream(0, 200), from_minus_one);
  EXPECT_EQ(fresh_stream(12345, 200), from_minus_one);
  EXPECT_NE(fresh_stream(-2, 200), from_minus_one);
}

TEST(Ran1, APositiveWordOnASeededTableContinuesTheStream) {
  ran1_state state;
  std::int64_t seed = -1;
  draws(seed, state, 10);
  const ran1_state table = state;
  const std::int64_t word = seed;
  const std::vector<float> continued = draws(seed, state, 20);
  ran1_state again = table;
  std::int64_t same_word = word;
  EXPECT_EQ(draws(same_word, again, 20), continued);
  const std::vector<float> restarted = fresh_stream(-1, 30);
  EXPECT_EQ(continued, std::vector<float>(restarted.begin() + 10, restarted.end()));
}

TEST(Ran1, SeedingLeavesEveryWordInsideTheGeneratorsRange) {
  ran1_state state;
  std::int64_t seed = -1;
  ran1(seed, state);
  EXPECT_GE(seed, 1);
  EXPECT_LE(seed, 2147483646);
  EXPECT_GE(state.iy, 1);
  for (std::int64_t w : state.iv) {
    EXPECT_GE(w, 1);
    EXPECT_LE(w, 2147483646);
  }
}

// The first words of the minimal-standard generator from 1 are known:
// 16807, 282475249, 1622650073, ...; the eight warm-up steps are skipped and
// the next 32 fill the table from its top, so iv[31] is the ninth word.
TEST(Ran1, FillsTheShuffleTableFromTheNinthWordOfTheMinimalStandardSequence) {
  std::int64_t s = 1;
  std::vector<std::int64_t> words;
  for (int i = 0; i < 41; ++i) {
    s = (16807 * s) % 2147483647;
    words.push_back(s);
  }
  ASSERT_EQ(words[0], 16807);
  ASSERT_EQ(words[2], 1622650073);
  ran1_state state;
  std::int64_t seed = -1;
  const float first = ran1(seed, state);
  // iy starts as iv[0] = words[39]; the draw takes the entry it points at,
  // returns it and puts the next word, words[40], in its place.
  const auto taken = static_cast<int>(words[39] / 67108864);
  for (int j = 0; j < 32; ++j) {
    EXPECT_EQ(state.iv[j], j == taken ? words[40] : words[39 - j]) << j;
  }
  EXPECT_EQ(state.iy, words[39 - taken]);
  EXPECT_EQ(first,
            static_cast<float>(static_cast<double>(words[39 - taken]) * 4.656612875245797e-10));
  EXPECT_EQ(seed, words[40]);
}

TEST(Ran1, NeverReturnsOneOrZeroAndClampsToTheLargestFloatBelowOne) {
  // A table word of modulus - 1 makes t round to 1.0f, which is clamped.
  ran1_state state;
  std::int64_t seed = -1;
  ran1(seed, state);
  state.iy = 1;  // below 2^26: table entry 0 is taken next
  state.iv[0] = 2147483646;
  EXPECT_EQ(ran1(seed, state), ran1_max);
  EXPECT_EQ(ran1_max, 1.0f - 0x1p-23f);
  std::int64_t s2 = -1;
  ran1_state t2;
  for (int i = 0; i < 200000; ++i) {
    const float u = ran1(s2, t2);
    ASSERT_GT(u, 0.0f);
    ASSERT_LT(u, 1.0f);
  }
}

}  // namespace
}  // namespace dalvo
