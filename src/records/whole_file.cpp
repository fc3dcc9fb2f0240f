// whole_file: temporary beside the target, checked writes, fsync, rename.
#include "records/whole_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <utility>

namespace dalvo {
namespace {

constexpr std::size_t buffer_bytes = 1 << 16;

std::string errno_text(int error) { return std::strerror(error); }

std::string directory_of(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string base_name_of(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Names beside `target` that nothing else uses: hidden (a leading dot), so
// that a listing of results does not show them, and unique within the
// process by a counter and across processes by the pid. A name that exists
// all the same (left by a killed run) is skipped by the caller.
std::string hidden_candidate(const std::string& target, const char* tag) {
  static std::atomic<unsigned long> counter{0};
  return directory_of(target) + "." + base_name_of(target) + "." + tag + "." +
         std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1));
}

constexpr int attempts = 100;

bool is_directory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool is_regular_file(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// A second name for the target's current content, so that it can be put
// back if a later rename of its set fails. Nothing when the file system
// refuses hard links.
std::optional<std::string> keep_old_content(const std::string& target) {
  if (!is_regular_file(target)) return std::nullopt;
  for (int i = 0; i < attempts; ++i) {
    std::string backup = hidden_candidate(target, "old");
    if (::link(target.c_str(), backup.c_str()) == 0) return backup;
    if (errno != EEXIST) return std::nullopt;
  }
  return std::nullopt;
}

// Durability of the renames themselves; some file systems refuse fsync on a
// directory, which costs nothing but the guarantee after a power loss.
void sync_directory_of(const std::string& target) {
  const std::string dir = directory_of(target);
  unique_fd fd(::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd) (void)::fsync(fd.get());
}

}  // namespace

whole_file::whole_file(std::string target) : target_(std::move(target)) {
  // Found now, a directory in the way cannot make a later rename fail.
  if (is_directory(target_)) fail(errno_text(EISDIR));
  for (int i = 0; i < attempts && !fd_; ++i) {
    temp_ = hidden_candidate(target_, "tmp");
    fd_.reset(::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (!fd_ && errno != EEXIST) throw record_error(target_, errno_text(errno), "create");
  }
  if (!fd_) throw record_error(target_, errno_text(EEXIST), "create");
  buffer_.reserve(buffer_bytes);
}

whole_file::~whole_file() {
  fd_.reset();
  if (!committed_ && !temp_.empty()) ::unlink(temp_.c_str());
}

void whole_file::fail(const std::string& reason) const { throw record_error(target_, reason); }

void whole_file::fail_errno() const { fail(errno_text(errno)); }

void whole_file::write(std::string_view bytes) {
  if (buffer_.size() + bytes.size() > buffer_bytes) flush_buffer();
  if (bytes.size() >= buffer_bytes) {
    buffer_.assign(bytes);
    flush_buffer();
    return;
  }
  buffer_.append(bytes);
}

void whole_file::flush_buffer() {
  std::size_t done = 0;
  while (done < buffer_.size()) {
    const ssize_t n = ::write(fd_.get(), buffer_.data() + done, buffer_.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) fail_errno();
    // A regular file that takes nothing is full.
    if (n == 0) fail(errno_text(ENOSPC));
    done += static_cast<std::size_t>(n);
  }
  buffer_.clear();
}

void whole_file::finish() {
  if (finished_) return;
  flush_buffer();
  if (expected_size_) {
    struct stat st {};
    if (::fstat(fd_.get(), &st) != 0) fail_errno();
    const auto size = static_cast<std::uint64_t>(st.st_size);
    if (size != *expected_size_) {
      // A library that lost a write said nothing; the shortfall is the one
      // sign of it (a full disk, most likely).
      fail("only " + std::to_string(size) + " of its " + std::to_string(*expected_size_) +
           " bytes reached the disk");
    }
  }
  if (::fsync(fd_.get()) != 0) fail_errno();
  if (::close(fd_.release()) != 0) fail_errno();
  finished_ = true;
}

void whole_file::commit() {
  finish();
  if (::rename(temp_.c_str(), target_.c_str()) != 0) fail_errno();
  committed_ = true;
  sync_directory_of(target_);
}

whole_file& file_set::add(const std::string& target) {
  files_.push_back(std::make_unique<whole_file>(target));
  return *files_.back();
}

void file_set::commit() {
  for (auto& f : files_) f->finish();

  std::vector<std::optional<std::string>> backups;
  backups.reserve(files_.size());
  for (auto& f : files_) backups.push_back(keep_old_content(f->target_));
  auto drop_backups = [&] {
    for (const auto& b : backups)
      if (b) ::unlink(b->c_str());
  };

  for (std::size_t i = 0; i < files_.size(); ++i) {
    whole_file& f = *files_[i];
    if (::rename(f.temp_.c_str(), f.target_.c_str()) == 0) {
      f.committed_ = true;
      continue;
    }
    const int error = errno;
    for (std::size_t j = i; j-- > 0;) {
      const whole_file& done = *files_[j];
      if (backups[j] && ::rename(backups[j]->c_str(), done.target_.c_str()) == 0) backups[j].reset();
      else ::unlink(done.target_.c_str());
    }
    drop_backups();
    f.fail(errno_text(error));
  }
  drop_backups();
  for (const auto& f : files_) sync_directory_of(f->target_);
}

}  // namespace dalvo
