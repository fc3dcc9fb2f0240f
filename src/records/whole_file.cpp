// whole_file: temporary beside the target, checked writes, fsync, rename;
// special targets take the finished bytes in place.
#include "records/whole_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <set>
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
std::string hidden_candidate_in(const std::string& directory, const std::string& base_name,
                                const char* tag) {
  static std::atomic<unsigned long> counter{0};
  return directory + "." + base_name + "." + tag + "." + std::to_string(::getpid()) + "-" +
         std::to_string(counter.fetch_add(1));
}

std::string hidden_candidate(const std::string& target, const char* tag) {
  return hidden_candidate_in(directory_of(target), base_name_of(target), tag);
}

constexpr int attempts = 100;

// As many links in a row as the kernel itself follows before ELOOP.
constexpr int max_link_hops = 40;

// The file a chain of symbolic links at `path` ends in (`path` itself when
// it is no link), each relative text taken from its link's directory;
// nothing for a loop. The end need not exist (a dangling link).
std::optional<std::string> file_at_end_of_links(const std::string& path) {
  std::string at = path;
  for (int hop = 0; hop < max_link_hops; ++hop) {
    struct stat st {};
    if (::lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return at;
    std::error_code error;
    const std::string text = std::filesystem::read_symlink(at, error).string();
    if (error) return at;  // the create beside it reports what is wrong
    at = text.starts_with('/') ? text : directory_of(at) + text;
  }
  return std::nullopt;
}

bool same_file(const struct stat& a, const std::string& path) {
  struct stat b {};
  return ::stat(path.c_str(), &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Where the bytes for a special target wait: nothing will be renamed, so
// the system's temporary directory serves (and /dev stays clean).
std::string temporary_directory() {
  std::error_code error;
  std::string dir = std::filesystem::temp_directory_path(error).string();
  if (error || dir.empty()) dir = "/tmp";
  if (!dir.ends_with('/')) dir += '/';
  return dir;
}

// A stream connection to the socket at `path`; -1 with errno set when there
// is none.
int connect_to_socket(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) {
    errno = ENAMETOOLONG;
    return -1;
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  unique_fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return -1;
  int rc;
  do {
    rc = ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
  } while (rc != 0 && errno == EINTR);
  return rc == 0 ? fd.release() : -1;
}

// The special file (or kernel-linked regular file) at `path`, opened to take
// bytes; -1 with errno set when it cannot be.
int open_for_writing_in_place(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return -1;
  if (S_ISSOCK(st.st_mode)) return connect_to_socket(path);
  // Never created nor truncated; a regular file is added to at its end.
  const int flags = O_WRONLY | O_NOCTTY | O_CLOEXEC | (S_ISREG(st.st_mode) ? O_APPEND : 0);
  int fd;
  do {
    fd = ::open(path.c_str(), flags);  // a FIFO's open waits for a reader
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Writes all of `bytes` to `fd`; false with errno set when it cannot.
bool write_all(int fd, const char* bytes, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::write(fd, bytes + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    // A file that takes nothing is full.
    if (n == 0) {
      errno = ENOSPC;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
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

// "PID" of a name NAME.tmp.PID-N or NAME.old.PID-N that begins with a dot;
// nothing for any other name.
std::optional<pid_t> maker_of_temporary(std::string_view name) {
  if (!name.starts_with('.')) return std::nullopt;
  const auto dot = name.find_last_of('.');
  if (dot == std::string_view::npos || dot < 5) return std::nullopt;
  const std::string_view tag = name.substr(dot - 4, 4);
  if (tag != ".tmp" && tag != ".old") return std::nullopt;
  const std::string_view id = name.substr(dot + 1);
  const auto dash = id.find('-');
  if (dash == 0 || dash == std::string_view::npos || dash + 1 == id.size()) return std::nullopt;
  const auto digits = [](std::string_view t) {
    return std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  if (!digits(id.substr(0, dash)) || !digits(id.substr(dash + 1)) || dash > 9) return std::nullopt;
  return static_cast<pid_t>(std::stol(std::string(id.substr(0, dash))));
}

bool process_is_gone(pid_t pid) { return pid > 0 && ::kill(pid, 0) != 0 && errno == ESRCH; }

// Once per directory and process: the first file written there clears what
// killed runs left.
void remove_stale_temporaries_once(const std::string& directory) {
  static std::mutex lock;
  static std::set<std::string> done;
  {
    const std::lock_guard guard(lock);
    if (!done.insert(directory).second) return;
  }
  remove_stale_temporaries(directory);
}

}  // namespace

std::size_t remove_stale_temporaries(const std::string& directory) {
  std::error_code error;
  std::size_t removed = 0;
  const std::filesystem::path dir = directory.empty() ? "." : directory;
  for (std::filesystem::directory_iterator it(dir, error), end; !error && it != end;
       it.increment(error)) {
    const std::string name = it->path().filename().string();
    const std::optional<pid_t> maker = maker_of_temporary(name);
    if (!maker || *maker == ::getpid() || !process_is_gone(*maker)) continue;
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (::unlink(it->path().c_str()) == 0) ++removed;
  }
  return removed;
}

whole_file::whole_file(std::string target, durability sync)
    : target_(std::move(target)), sync_(sync) {
  struct stat st {};
  const bool exists = ::stat(target_.c_str(), &st) == 0;
  // Found now, a directory in the way cannot make a later rename fail.
  if (exists && S_ISDIR(st.st_mode)) fail(errno_text(EISDIR));
  if (exists && !S_ISREG(st.st_mode)) {
    written_in_place_ = true;
  } else {
    const std::optional<std::string> end = file_at_end_of_links(target_);
    if (!end) throw record_error(target_, errno_text(ELOOP), "create");
    destination_ = *end;
    // A kernel link (/proc/self/fd/N) whose text no longer names its file.
    written_in_place_ = exists && !same_file(st, destination_);
  }
  if (written_in_place_) {
    create_temporary_in(temporary_directory(), base_name_of(target_));
  } else {
    remove_stale_temporaries_once(directory_of(destination_));
    create_temporary_in(directory_of(destination_), base_name_of(destination_));
    keep_mode_of_destination();
  }
  buffer_.reserve(buffer_bytes);
}

void whole_file::create_temporary_in(const std::string& directory, const std::string& base_name) {
  for (int i = 0; i < attempts && !fd_; ++i) {
    temp_ = hidden_candidate_in(directory, base_name, "tmp");
    fd_.reset(::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (!fd_ && errno != EEXIST) throw record_error(target_, errno_text(errno), "create");
  }
  if (!fd_) throw record_error(target_, errno_text(EEXIST), "create");
}

void whole_file::keep_mode_of_destination() {
  struct stat st {};
  if (::stat(destination_.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
  if (::fchmod(fd_.get(), st.st_mode & 07777) != 0) fail_errno();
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
  if (!write_all(fd_.get(), buffer_.data(), buffer_.size())) fail_errno();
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
  // A temporary only read back into a special file need not survive a
  // power loss.
  if (renames_over_target() && sync_ == durability::each_file && ::fsync(fd_.get()) != 0)
    fail_errno();
  // A file its owner syncs later starts on its way to the disk now, without
  // waiting: that one sync then finds little left to write. Only a hint
  // (a no-op on tmpfs); the owner's sync reports errors.
  if (renames_over_target() && sync_ == durability::caller_syncs)
    (void)::sync_file_range(fd_.get(), 0, 0, SYNC_FILE_RANGE_WRITE);
  if (::close(fd_.release()) != 0) fail_errno();
  finished_ = true;
}

void whole_file::commit() {
  finish();
  if (renames_over_target()) {
    rename_over_target();
    if (sync_ == durability::each_file) sync_directory_of(destination_);
  } else {
    write_into_target();
  }
}

void whole_file::rename_over_target() {
  if (::rename(temp_.c_str(), destination_.c_str()) != 0) fail_errno();
  committed_ = true;
}

void whole_file::write_into_target() {
  unique_fd from(::open(temp_.c_str(), O_RDONLY | O_CLOEXEC));
  if (!from) fail_errno();
  unique_fd into(open_for_writing_in_place(target_));
  if (!into) fail_errno();
  std::string chunk(buffer_bytes, '\0');
  for (;;) {
    const ssize_t n = ::read(from.get(), chunk.data(), chunk.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) fail_errno();
    if (n == 0) break;
    if (!write_all(into.get(), chunk.data(), static_cast<std::size_t>(n))) fail_errno();
  }
  if (::close(into.release()) != 0) fail_errno();
  committed_ = true;
  ::unlink(temp_.c_str());
}

whole_file& file_set::add(const std::string& target) {
  files_.push_back(std::make_unique<whole_file>(target, sync_));
  return *files_.back();
}

void file_set::commit() {
  for (auto& f : files_) f->finish();

  std::vector<std::optional<std::string>> backups;
  backups.reserve(files_.size());
  for (auto& f : files_)
    backups.push_back(f->renames_over_target() ? keep_old_content(f->destination_) : std::nullopt);
  auto drop_backups = [&] {
    for (const auto& b : backups)
      if (b) ::unlink(b->c_str());
  };
  // Puts back what the renames of the first `count` files replaced.
  auto undo_renames = [&](std::size_t count) {
    for (std::size_t j = count; j-- > 0;) {
      const whole_file& done = *files_[j];
      if (!done.renames_over_target()) continue;
      if (backups[j] && ::rename(backups[j]->c_str(), done.destination_.c_str()) == 0) {
        backups[j].reset();
      } else {
        ::unlink(done.destination_.c_str());
      }
    }
    drop_backups();
  };

  for (std::size_t i = 0; i < files_.size(); ++i) {
    whole_file& f = *files_[i];
    if (!f.renames_over_target()) continue;
    try {
      f.rename_over_target();
    } catch (const record_error&) {
      undo_renames(i);
      throw;
    }
  }
  // Last, as what goes into a device or a pipe cannot be taken back.
  for (auto& f : files_) {
    if (f->renames_over_target()) continue;
    try {
      f->write_into_target();
    } catch (const record_error&) {
      undo_renames(files_.size());
      throw;
    }
  }
  drop_backups();
  if (sync_ == durability::caller_syncs) return;
  for (const auto& f : files_)
    if (f->renames_over_target()) sync_directory_of(f->destination_);
}

}  // namespace dalvo
