// dataset_dir: the directory of a batch job, held open for the job's life.
//
// Others may be able to write in a dataset's directory (a shared group
// directory on a cluster). A name planted there, a symbolic link to some
// file of the job's owner, must never be written through. So nothing is
// created by path: every record is written into a private staging
// directory inside it (mode 0700, reached through the descriptor held, never
// by its name), then moved into place by renameat relative to the held
// directory, which replaces a name and never follows one. A symbolic link
// (or anything but a regular file) in a record's place is refused with a
// message naming it.
//
// Files are read back the same way (openat with O_NOFOLLOW), so a digest is
// always of the file itself. Records skip their own fsync: sync() makes the
// whole directory durable once, at the job's end.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/unique_fd.h"

namespace dalvo::batch {

struct file_facts {
  std::uint64_t size = 0;
  std::string sha256;  // lower-case hex of its bytes
};

class dataset_dir {
 public:
  // Opens DIR, creating it (and its parents) when missing; `staging_tag`
  // names this job's staging directory (.staging.TAG.PID). Throws
  // batch_error.
  dataset_dir(std::string path, const std::string& staging_tag);
  dataset_dir(const dataset_dir&) = delete;
  dataset_dir& operator=(const dataset_dir&) = delete;
  // Removes the staging directory and whatever is left in it.
  ~dataset_dir();

  const std::string& path() const { return path_; }
  int fd() const { return fd_.get(); }
  // DIR/name, for messages.
  std::string path_of(std::string_view name) const;

  // The path under which a writer creates `name` in the staging directory
  // (through /proc/self/fd, so it names the directory held, whatever
  // happens to its name meanwhile).
  std::string staged_path(std::string_view name) const;
  // Moves staged files into place, each refused first (nothing moved) when
  // its place holds a symbolic link or anything but a regular file. Throws
  // record_error naming DIR/name.
  void publish(const std::vector<std::string>& names) const;

  // Throws record_error naming DIR/name when `name` is a symbolic link or
  // other non-regular file.
  void refuse_anything_but_a_file(const std::string& name) const;

  // The size and digest of a regular file in the directory; nothing when it
  // is missing, a link or unreadable.
  std::optional<file_facts> facts_of(const std::string& name) const;
  // The same of a file staged and not published yet.
  std::optional<file_facts> staged_facts(const std::string& name) const;
  // Its size alone (a link or other file: nothing).
  std::optional<std::uint64_t> size_of(const std::string& name) const;

  // Removes what a killed earlier run left: temporaries ".NAME.tmp.PID-N"
  // and ".NAME.old.PID-N" whose NAME `ours` accepts, and staging
  // directories of this tag, in each case only when process PID is gone
  // (a run still at work keeps its own). Returns how many went.
  std::size_t sweep_stale(const std::function<bool(std::string_view)>& ours) const;

  // Makes every file of the directory's file system durable (syncfs), then
  // the directory itself.
  void sync() const;

 private:
  static std::optional<file_facts> facts_in(int dir, const std::string& name);

  std::string path_;
  unique_fd fd_;
  std::string staging_tag_;
  std::string staging_name_;
  unique_fd staging_fd_;
};

// The SHA-256 of bytes, in lower-case hex (libcrypto).
std::string sha256_hex(const void* bytes, std::size_t size);

// An incremental SHA-256.
class sha256_stream {
 public:
  sha256_stream();
  ~sha256_stream();
  sha256_stream(const sha256_stream&) = delete;
  sha256_stream& operator=(const sha256_stream&) = delete;
  void add(const void* bytes, std::size_t size);
  std::string hex();  // ends the stream

 private:
  void* ctx_;
};

}  // namespace dalvo::batch
