// frame_buffer: the one block of memory a record's samples live in.
//
// The classic engine leaves its samples in a buffer of its own (values at
// places 1..n); a record adopts that buffer as it is, so the engine's output
// is never copied. The rhythm model, the heart and the tests append to it
// instead, and it grows in place. Either way the values are contiguous:
// frames of one value per lead, sample-major (record_view.h).
#pragma once

#include <cstddef>
#include <span>

#include "synthesis/ecg_gen.h"

namespace dalvo {

class frame_buffer {
 public:
  frame_buffer() = default;
  // Takes over an engine run's buffer and its nsamples values.
  explicit frame_buffer(ecg_signal&& run);

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  std::span<const double> values() const { return {data(), size_}; }
  std::span<double> values() { return {data(), size_}; }

  // Adds values at the end (throws std::bad_alloc when memory runs out).
  void append(std::span<const double> more);
  // Keeps the first `count` values (count <= size()); the memory stays.
  void keep_first(std::size_t count);
  void reserve(std::size_t count);

 private:
  double* data() const { return storage_ ? storage_.get() + first_ : nullptr; }

  vect storage_;
  std::size_t first_ = 0;  // 1 for an engine buffer (place 0 is unused)
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;  // values from first_ on
};

}  // namespace dalvo
