// noise_measures: what the noise tests measure on a signal, written
// independently of the generators: the plain DFT at chosen bins, band
// shares of the power and windowed rms.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <span>
#include <vector>

namespace dalvo::test {

// |X_j|^2 of the DFT of x at bin j (j cycles in the record's length).
inline double dft_power(std::span<const double> x, std::size_t j) {
  const std::size_t n = x.size();
  double re = 0.0, im = 0.0;
  std::size_t idx = 0;
  for (std::size_t k = 0; k < n; ++k) {
    const double a = 2.0 * 3.141592653589793 * static_cast<double>(idx) / static_cast<double>(n);
    re += x[k] * std::cos(a);
    im -= x[k] * std::sin(a);
    idx = (idx + j) % n;
  }
  return re * re + im * im;
}

// The bin of frequency f (rounded) in a record of n samples.
inline std::size_t bin_of(double f, std::size_t n, double rate) {
  return static_cast<std::size_t>(std::lround(f * static_cast<double>(n) / rate));
}

// The share of the record's power, its mean left out, that lies in
// lo <= f < hi (0 < lo, hi <= rate / 2): the band's bins, counted twice
// for the negative frequencies, over the total that Parseval gives.
inline double band_share(std::span<const double> x, double rate, double lo, double hi) {
  const std::size_t n = x.size();
  double sum = 0.0, squares = 0.0;
  for (double v : x) sum += v, squares += v * v;
  const double total = static_cast<double>(n) * squares - sum * sum;
  double in = 0.0;
  for (std::size_t j = std::max<std::size_t>(1, bin_of(lo, n, rate)); j < bin_of(hi, n, rate); ++j)
    in += (2 * j == n ? 1.0 : 2.0) * dft_power(x, j);
  return in / total;
}

// The bin of the largest power among bins [lo, hi).
inline std::size_t peak_bin(std::span<const double> x, std::size_t lo, std::size_t hi) {
  std::size_t best = lo;
  double best_power = -1.0;
  for (std::size_t j = lo; j < hi; ++j) {
    const double p = dft_power(x, j);
    if (p > best_power) best_power = p, best = j;
  }
  return best;
}

inline double mean_square(std::span<const double> x) {
  double s = 0.0;
  for (double v : x) s += v * v;
  return s / static_cast<double>(x.size());
}

// The rms of consecutive windows of `w` samples.
inline std::vector<double> window_rms(std::span<const double> x, std::size_t w) {
  std::vector<double> out;
  for (std::size_t k = 0; k + w <= x.size(); k += w)
    out.push_back(std::sqrt(mean_square(x.subspan(k, w))));
  return out;
}

}  // namespace dalvo::test
