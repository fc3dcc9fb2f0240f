// Adoption of the engine's buffer and growth by realloc (the engine's
// buffers are released with free, so one allocator serves both).
#include "signals/frame_buffer.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

namespace dalvo {

frame_buffer::frame_buffer(ecg_signal&& run)
    : storage_(std::move(run.samples)),
      first_(1),
      size_(static_cast<std::size_t>(run.nsamples)),
      capacity_(size_) {
  run.nsamples = 0;
}

void frame_buffer::reserve(std::size_t count) {
  if (count <= capacity_) return;
  void* grown = std::realloc(storage_.get(), (first_ + count) * sizeof(double));
  if (grown == nullptr) throw std::bad_alloc();
  (void)storage_.release();
  storage_.reset(static_cast<double*>(grown));
  capacity_ = count;
}

void frame_buffer::append(std::span<const double> more) {
  if (more.empty()) return;
  if (size_ + more.size() > capacity_) reserve(std::max(size_ + more.size(), 2 * capacity_));
  std::memcpy(data() + size_, more.data(), more.size() * sizeof(double));
  size_ += more.size();
}

void frame_buffer::keep_first(std::size_t count) { size_ = std::min(size_, count); }

}  // namespace dalvo
