// The transform: the small known cases, a direct DFT, and the bit-reversed
// real-part entry against the plain in-place transform.
#include "synthesis/fft_complex.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

#include "synthesis/plain_synthesis.h"
#include "synthesis/ran1.h"

namespace dalvo {
namespace {

// n complex values as the transform lays them out (place 0 unused).
std::vector<double> interleaved(const std::vector<std::complex<double>>& x) {
  // Value k sits in places 2k + 1 and 2k + 2, so four values need nine places, with the last
  // imaginary part in place 8.
  std::vector<double> d(2 * x.size() + 1, 0.0);
  for (std::size_t k = 0; k < x.size(); ++k) {
    d[2 * k + 1] = x[k].real();
    d[2 * k + 2] = x[k].imag();
  }
  return d;
}

// The seed is passed by value and the table is local, so equal arguments give equal values on
// every call. The subtraction centres them on zero.
std::vector<std::complex<double>> random_values(int n, std::int64_t seed) {
  ran1_state state;
  std::vector<std::complex<double>> x;
  for (int k = 0; k < n; ++k) x.emplace_back(ran1(seed, state) - 0.5, ran1(seed, state) - 0.5);
  return x;
}

TEST(FftComplex, LeavesASinglePointUnchanged) {
  // The 99.0 in the unused place 0 would show a stray write there.
  std::vector<double> d{99.0, 0.75, -2.5};
  fft_complex(d.data(), 1);
  EXPECT_EQ(d, (std::vector<double>{99.0, 0.75, -2.5}));
}

TEST(FftComplex, AnImpulseAtZeroGivesOnesEverywhere) {
  std::vector<double> d(17, 0.0);
  d[1] = 1.0;
  fft_complex(d.data(), 8);
  for (int k = 0; k < 8; ++k) {
    EXPECT_EQ(d[2 * k + 1], 1.0) << k;
    EXPECT_EQ(d[2 * k + 2], 0.0) << k;
  }
}

TEST(FftComplex, AnImpulseAtOneTurnsByMinusAQuarterPerBin) {
  std::vector<double> d(9, 0.0);
  d[3] = 1.0;
  fft_complex(d.data(), 4);
  // Bin k holds (-i) to the power k: 1, -i, -1, i, written as real and imaginary pairs. This fixes
  // the sign of the exponent, since the opposite sign would swap bins 1 and 3.
  const double want[8] = {1, 0, 0, -1, -1, 0, 0, 1};
  for (int i = 0; i < 8; ++i) EXPECT_NEAR(d[i + 1], want[i], 1e-15) << i;
}

TEST(FftComplex, MatchesADirectTransformOfRandomValues) {
  const int n = 64;
  const auto x = random_values(n, -3);
  std::vector<double> d = interleaved(x);
  fft_complex(d.data(), n);
  for (int k = 0; k < n; ++k) {
    std::complex<double> sum = 0;
    for (int j = 0; j < n; ++j) sum += x[j] * std::polar(1.0, -2.0 * M_PI * j * k / n);
    EXPECT_NEAR(d[2 * k + 1], sum.real(), 1e-12) << k;
    EXPECT_NEAR(d[2 * k + 2], sum.imag(), 1e-12) << k;
  }
}

// The reordered loops give the textbook loop's bits, at sizes on both sides
// of the cache-blocking threshold.
TEST(FftComplex, IsBitIdenticalToTheTextbookLoopAtEverySize) {
  // Runs over the powers of two up to 32768, each with its own seed.
  for (int n = 1; n <= (1 << 15); n *= 2) {
    std::vector<double> mine = interleaved(random_values(n, -n));
    std::vector<double> plain = mine;
    fft_complex(mine.data(), n);
    test::plain_fft(plain.data(), n);
    ASSERT_EQ(mine, plain) << n;
  }
}

TEST(FftRealPartInPlace, LeavesTheScaledRealPartsOfThePlainTransformInTheFirstPlaces) {
  for (int n : {1, 2, 4, 256, 1 << 14}) {
    const auto x = random_values(n, -7 - n);
    std::vector<double> plain = interleaved(x);
    test::plain_fft(plain.data(), n);
    std::vector<double> permuted(2 * n + 1, 0.0);
    for (int k = 0; k < n; ++k) {
      // This entry expects its input already permuted. For n = 8, value 1 belongs at index 4, so
      // its parts go to places 9 and 10.
      const int at = 2 * bit_reversed_index(k, n) + 1;
      permuted[at] = x[k].real();
      permuted[at + 1] = x[k].imag();
    }
    const double scale = 1.0 / n;
    fft_real_part_in_place(permuted.data(), n, scale);
    for (int k = 0; k < n; ++k) {
      // The real parts end up packed, part k in place k + 1, whereas the plain transform leaves it
      // in place 2k + 1. Exact equality is reasonable because n is a power of two, so 1 / n has no
      // rounding error.
      ASSERT_EQ(permuted[k + 1], scale * plain[2 * k + 1]) << n << " " << k;
    }
  }
}

TEST(BitReversedIndex, ReversesTheLowBits) {
  EXPECT_EQ(bit_reversed_index(0, 1), 0);
  // With n = 8 three bits are reversed: 001 becomes 100, and 110 becomes 011.
  EXPECT_EQ(bit_reversed_index(1, 8), 4);
  EXPECT_EQ(bit_reversed_index(6, 8), 3);
  EXPECT_EQ(bit_reversed_index(1, 1 << 19), 1 << 18);
}

}  // namespace
}  // namespace dalvo
