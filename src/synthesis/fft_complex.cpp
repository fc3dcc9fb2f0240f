// Radix-2 decimation-in-time transform with twiddles from a sine recurrence.
//
// The last bits of the RR series depend on exactly how the twiddle factors are
// produced: two sine calls per stage and the recurrence below, starting from
// the angle literal -6.28318530717959 (a few ulps off 2 pi). A table of exact
// twiddles would be more accurate and give a different signal.
//
// The textbook loop runs each stage as "for every twiddle, for every block",
// which at 2^19 points sweeps an array far larger than the cache once per
// twiddle of the small stages. Butterflies of one stage touch disjoint data,
// and those of a block depend only on the same block of the stage before, so
// the order may change without changing a bit, as long as each butterfly uses
// the twiddle the recurrence gives it. Here the stages whose blocks fit in a
// cache-sized chunk run chunk by chunk with their twiddles tabulated (by the
// same recurrence), and the larger stages take their twiddles in short runs,
// block by block.
#include "synthesis/fft_complex.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "synthesis/ecg_gen.h"

namespace dalvo {
namespace {

constexpr int chunk_doubles = 1 << 13;  // 64 KiB: stays in the first-level caches

struct twiddle_step {
  double beta, gamma;
};

// The recurrence's constants for the stage whose blocks have half-width
// `half` doubles.
twiddle_step twiddle_step_for(int half) {
  const double theta = -6.28318530717959 / half;
  const double s = std::sin(0.5 * theta);
  return {-2.0 * s * s, std::sin(theta)};
}

void advance_twiddle(double& u, double& v, const twiddle_step& w) {
  const double u_old = u;
  u = (u * w.beta - v * w.gamma) + u;
  v = (v * w.beta + u_old * w.gamma) + v;
}

inline void butterfly(double* data, int i, int j, double u, double v) {
  const double tr = u * data[j] - v * data[j + 1];
  const double ti = u * data[j + 1] + v * data[j];
  data[j] = data[i] - tr;
  data[j + 1] = data[i + 1] - ti;
  data[i] = data[i] + tr;
  data[i + 1] = data[i + 1] + ti;
}

void permute_to_bit_reversed_order(double* data, int len) {
  int j = 1;
  for (int i = 1; i < len; i += 2) {
    if (j > i) {
      std::swap(data[j], data[i]);
      std::swap(data[j + 1], data[i + 1]);
    }
    int m = len / 2;
    while (m >= 2 && j > m) {
      j -= m;
      m /= 2;
    }
    j += m;
  }
}

// Whether zero blocks may be left alone (see skip_zero_blocks).
enum class zeros { keep_signs, any_sign };

// Stages with half-width below `limit`, chunk by chunk. Twiddles of stage
// `half` are at table[half + r - 1] (u) and table[half + r] (v), r odd: the
// stages' tables laid end to end, each of `half` doubles.
//
// With zeros::any_sign a block whose values are all zero is skipped: its
// butterflies would give zeros again, only perhaps of other signs. The RR
// spectrum is mostly zero lines, so early stages are mostly such blocks.
void small_stages(double* data, int len, int limit, zeros mode) {
  // live[b]: block b of the current stage (2 * half doubles) has a nonzero
  // value; blocks of the first stage are pairs of complex values.
  const int pairs = limit / 4;
  bool live[chunk_doubles / 4];
  vect table = allocate_vect(limit);
  for (int half = 2; half < limit; half *= 2) {
    const twiddle_step w = twiddle_step_for(half);
    double u = 1.0, v = 0.0;
    for (int r = 1; r < half; r += 2) {
      table[half + r - 1] = u;
      table[half + r] = v;
      advance_twiddle(u, v, w);
    }
  }
  for (int chunk = 0; chunk < len; chunk += limit) {
    for (int b = 0; b < pairs; ++b) {
      const double* q = data + chunk + 4 * b + 1;
      live[b] =
          mode == zeros::keep_signs || q[0] != 0.0 || q[1] != 0.0 || q[2] != 0.0 || q[3] != 0.0;
    }
    for (int half = 2, blocks = pairs; half < limit; half *= 2, blocks /= 2) {
      if (half > 2) {  // a block is live when either half of it was
        for (int b = 0; b < blocks; ++b) live[b] = live[2 * b] || live[2 * b + 1];
      }
      for (int b = 0; b < blocks; ++b) {
        if (!live[b]) continue;
        const int block = chunk + 1 + 2 * half * b;
        for (int r = 1; r < half; r += 2) {
          const int i = block + r - 1;
          butterfly(data, i, i + half, table[half + r - 1], table[half + r]);
        }
      }
    }
  }
}

// One stage with few, large blocks. Going through all blocks for each
// twiddle would hit addresses a power of two apart, which share cache sets;
// instead the twiddles are made in runs of `twiddle_run` (in the
// recurrence's order) and each block takes the whole run in one contiguous
// stretch.
void large_stage(double* data, int len, int half) {
  constexpr int twiddle_run = 128;
  const twiddle_step w = twiddle_step_for(half);
  double u = 1.0, v = 0.0;
  double ru[twiddle_run], rv[twiddle_run];
  for (int r0 = 1; r0 < half; r0 += 2 * twiddle_run) {
    const int count = std::min(twiddle_run, (half - r0 + 1) / 2);
    for (int k = 0; k < count; ++k) {
      ru[k] = u;
      rv[k] = v;
      advance_twiddle(u, v, w);
    }
    for (int block = 1; block <= len; block += 2 * half) {
      for (int k = 0; k < count; ++k) {
        const int i = block + r0 - 1 + 2 * k;
        butterfly(data, i, i + half, ru[k], rv[k]);
      }
    }
  }
}

// Every stage but the last one (the last has half-width len / 2).
int all_but_last_stage(double* data, int len, zeros mode) {
  const int limit = len / 2 < chunk_doubles ? len / 2 : chunk_doubles;
  if (limit > 2) small_stages(data, len, limit, mode);
  int half = limit < 2 ? 2 : limit;
  for (; half < len / 2; half *= 2) large_stage(data, len, half);
  return half;
}

}  // namespace

int bit_reversed_index(int k, int n) {
  int r = 0;
  for (int bit = 1; bit < n; bit <<= 1) {
    r = (r << 1) | (k & 1);
    k >>= 1;
  }
  return r;
}

void fft_complex(double* data, int n) {
  const int len = 2 * n;
  permute_to_bit_reversed_order(data, len);
  if (len <= 2) return;
  large_stage(data, len, all_but_last_stage(data, len, zeros::keep_signs));
}

void fft_real_part_in_place(double* data, int n, double scale) {
  const int len = 2 * n;
  if (len <= 2) {
    data[1] = scale * data[1];
    return;
  }
  // Zero signs never reach the real part of the series (see make_rr_series).
  const int half = all_but_last_stage(data, len, zeros::any_sign);
  // The last stage has a single block; its imaginary outputs are not wanted,
  // and its real outputs depend only on tr, so ti is never formed. Output k
  // (k < n/2) goes to place k + 1 and output k + n/2 to place n + k + 1:
  // both places have been read by then (step i reads places i, i + 1 and
  // n + i, n + i + 1). The second half then moves down next to the first.
  const twiddle_step w = twiddle_step_for(half);
  double u = 1.0, v = 0.0;
  for (int i = 1; i < half; i += 2) {
    const int j = i + half;
    const double tr = u * data[j] - v * data[j + 1];
    const double low = scale * (data[i] + tr);
    const double high = scale * (data[i] - tr);
    data[(i + 1) / 2] = low;
    data[n + (i + 1) / 2] = high;
    advance_twiddle(u, v, w);
  }
  std::copy(data + n + 1, data + n + n / 2 + 1, data + n / 2 + 1);
}

}  // namespace dalvo
