// fft_complex: the in-place complex transform that turns the RR spectrum into
// a time series.
#pragma once

namespace dalvo {

// Transforms n complex values in place, X_k = sum_j x_j exp(-2 pi i j k / n),
// unscaled. `data` points at place 0 of a vector whose places 1..2n hold the
// values interleaved: value k (0-based) has its real part at 2k + 1 and its
// imaginary part at 2k + 2. Place 0 is never touched. n must be a power of two.
void fft_complex(double* data, int n);

// The same transform for a caller that has already stored value k at
// position bit_reverse(k) (places as above) and wants only the real parts:
// afterwards places 1..n of `data` hold scale * Re X_k for k = 0..n-1 (the
// places after them are clobbered). Bit for bit what fft_complex followed by
// that product gives, except that a zero may come out with the other sign.
void fft_real_part_in_place(double* data, int n, double scale);

// bit_reverse(k) over log2(n) bits: where the transform's first pass moves
// value k.
int bit_reversed_index(int k, int n);

}  // namespace dalvo
