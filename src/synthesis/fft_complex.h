// fft_complex: the in-place complex transform that turns the RR spectrum into
// a time series.
#pragma once

namespace dalvo {

// Transforms n complex values in place, X_k = sum_j x_j exp(-2 pi i j k / n),
// unscaled. `data` points at place 0 of a vector whose places 1..2n hold the
// values interleaved: value k (0-based) has its real part at 2k + 1 and its
// imaginary part at 2k + 2. Place 0 is never touched. n must be a power of two.
void fft_complex(double* data, int n);

}  // namespace dalvo
