// Radix-2 decimation-in-time transform with twiddles from a sine recurrence.
//
// The last bits of the RR series depend on exactly how the twiddle factors are
// produced: two sine calls per stage and the recurrence below, starting from
// the angle literal -6.28318530717959 (a few ulps off 2 pi). A table of exact
// twiddles would be more accurate and give a different signal.
#include "synthesis/fft_complex.h"

#include <cmath>
#include <utility>

namespace dalvo {
namespace {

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

}  // namespace

void fft_complex(double* data, int n) {
  const int len = 2 * n;
  permute_to_bit_reversed_order(data, len);
  for (int half = 2; len > half; half *= 2) {
    const double theta = -6.28318530717959 / half;
    const double s = std::sin(0.5 * theta);
    const double beta = -2.0 * s * s;
    const double gamma = std::sin(theta);
    double u = 1.0;
    double v = 0.0;
    for (int r = 1; r < half; r += 2) {
      for (int i = r; i <= len; i += 2 * half) {
        const int j = i + half;
        const double tr = u * data[j] - v * data[j + 1];
        const double ti = u * data[j + 1] + v * data[j];
        data[j] = data[i] - tr;
        data[j + 1] = data[i + 1] - ti;
        data[i] = data[i] + tr;
        data[i + 1] = data[i + 1] + ti;
      }
      const double u_old = u;
      u = (u * beta - v * gamma) + u;
      v = (v * beta + u_old * gamma) + v;
    }
  }
}

}  // namespace dalvo
