// frame_store: frames in memory, then in an unnamed scratch file.
#include "records/frame_store.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "records/record_error.h"

namespace dalvo {
namespace {

// A file with no name in `directory` (O_TMPFILE), or one whose name is
// removed at once where the file system cannot make those.
int unnamed_file_in(const std::string& directory) {
  const std::string dir = directory.empty() ? "." : directory;
  int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
  // The trailing slash is added only when missing, so the fallback file lands inside the directory
  // and not beside it.
  std::string pattern = (dir.ends_with('/') ? dir : dir + "/") + ".frames.XXXXXX";
  // mkostemp writes the chosen name back into `pattern`, which is why the unlink below hits the
  // real file; the open descriptor keeps its data alive. On failure -1 is returned with errno
  // still set for the caller's message.
  fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd >= 0) ::unlink(pattern.c_str());
  return fd;
}

}  // namespace

// Zero leads become one because append() takes a remainder by `leads_`. `min_` and `max_` are
// sized from `leads_`, so it must be declared before them.
frame_store::frame_store(std::size_t leads, std::string target, std::string scratch_directory)
    : leads_(leads == 0 ? 1 : leads),
      target_(std::move(target)),
      scratch_directory_(std::move(scratch_directory)),
      min_(leads_, 0.0),
      max_(leads_, 0.0) {}

// Between calls `values_` equals `spilled_values_ + memory_.size()`; read_back() relies on that to
// find each value.
void frame_store::append(std::span<const double> frames) {
  for (std::size_t i = 0; i < frames.size(); ++i) {
    // Counting from `values_` keeps the lead right even when a call starts mid-frame: with 2 leads
    // and 5 values stored, the next value belongs to lead 1.
    const std::size_t lead = static_cast<std::size_t>((values_ + i) % leads_);
    const double v = frames[i];
    if (values_ + i < leads_) {
      min_[lead] = max_[lead] = v;
    } else {
      min_[lead] = std::min(min_[lead], v);
      max_[lead] = std::max(max_[lead], v);
    }
  }
  values_ += frames.size();
  while (!frames.empty()) {
    const std::size_t room = memory_values - memory_.size();
    const std::size_t n = std::min(room, frames.size());
    memory_.insert(memory_.end(), frames.begin(), frames.begin() + static_cast<std::ptrdiff_t>(n));
    frames = frames.subspan(n);
    // Spilling as soon as the buffer is full leaves `room` above zero on the next pass, so the
    // loop always advances.
    if (memory_.size() == memory_values) spill();
  }
}

void frame_store::spill() {
  if (!scratch_) {
    scratch_.reset(unnamed_file_in(scratch_directory_));
    if (!scratch_) throw record_error(target_, std::strerror(errno));
  }
  const char* bytes = reinterpret_cast<const char*>(memory_.data());
  std::size_t size = memory_.size() * sizeof(double);
  auto offset = static_cast<off_t>(spilled_values_ * sizeof(double));
  while (size > 0) {
    const ssize_t n = ::pwrite(scratch_.get(), bytes, size, offset);
    if (n < 0 && errno == EINTR) continue;
    // A write that returns 0 sets no errno, so it is reported as a full disk instead of being
    // retried forever.
    if (n <= 0) throw record_error(target_, std::strerror(n < 0 ? errno : ENOSPC));
    bytes += n;
    size -= static_cast<std::size_t>(n);
    offset += n;
  }
  // Counted only once every byte is written: a throw above leaves both the count and the buffer
  // unchanged.
  spilled_values_ += memory_.size();
  memory_.clear();
}

void frame_store::read_back(std::size_t frames_per_chunk,
                            const std::function<void(std::span<const double>)>& take) const {
  const std::size_t chunk_values = std::max<std::size_t>(1, frames_per_chunk) * leads_;
  std::vector<double> chunk(chunk_values);
  std::uint64_t at = 0;  // values handed back so far
  while (at < values_) {
    // With 2 leads, 3 frames per chunk, 10 values and 8 of them spilled, the chunks hold 6 and 4
    // values; the second takes 2 from the file and 2 from memory.
    const std::size_t n =
        static_cast<std::size_t>(std::min<std::uint64_t>(chunk_values, values_ - at));
    std::size_t filled = 0;
    // From the scratch file while `at` lies in it, then from memory.
    while (filled < n && at + filled < spilled_values_) {
      const std::size_t want = static_cast<std::size_t>(
          std::min<std::uint64_t>(n - filled, spilled_values_ - (at + filled)));
      const ssize_t got = ::pread(scratch_.get(), chunk.data() + filled, want * sizeof(double),
                                  static_cast<off_t>((at + filled) * sizeof(double)));
      if (got < 0 && errno == EINTR) continue;
      // `filled` counts whole doubles, so a read that ends inside one cannot be resumed and is an
      // error.
      if (got <= 0 || got % static_cast<ssize_t>(sizeof(double)) != 0)
        throw record_error(target_,
                           got < 0 ? std::strerror(errno) : "its scratch file came back short");
      filled += static_cast<std::size_t>(got) / sizeof(double);
    }
    if (filled < n) {
      const std::size_t from = static_cast<std::size_t>(at + filled - spilled_values_);
      std::copy_n(memory_.begin() + static_cast<std::ptrdiff_t>(from), n - filled,
                  chunk.begin() + static_cast<std::ptrdiff_t>(filled));
    }
    // The span points into `chunk`, which the next pass overwrites, so `take` must copy whatever
    // it keeps.
    take(std::span<const double>(chunk.data(), n));
    at += n;
  }
}

}  // namespace dalvo
