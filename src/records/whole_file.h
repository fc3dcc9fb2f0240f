// whole_file: output files that appear whole or not at all.
//
// A whole_file is written under a hidden temporary name beside its target
// (same directory, so the final rename cannot cross file systems). Every
// write, the fsync and the close are checked; only then is the temporary
// renamed over the target. Until that rename nothing of the target changes,
// and a whole_file destroyed before it (a failure, an exception) removes its
// temporary. A reader of the target therefore sees either the old file or the
// whole new one.
//
// A symbolic link in the target's place stays a link: the file it points to
// (through a chain of links, each relative text read from its link's
// directory) is the one replaced, with the temporary beside that file. A
// dangling link creates the file it names. A link that is its own loop fails
// at the start.
//
// A target that exists and is no regular file (a character or block device,
// a FIFO, a socket, such as /dev/null, /dev/stdout or a pipe another program
// reads) is never replaced. Its bytes are gathered in a temporary in the
// system's temporary directory and written into the file itself on commit:
// a device or FIFO is opened for writing (neither created nor truncated; a
// FIFO's open waits for its reader, as a shell's redirection would), a
// socket is connected to as a stream. The file is what it was before, and
// nothing reaches it before the commit; a write that fails during the commit
// may leave part of the bytes in it, as it cannot be taken back. The same
// holds for a regular file reached only through a link the kernel resolves
// itself (/proc/self/fd/N of a file since deleted or renamed): its bytes are
// appended to it in place, as a program writing to that descriptor would.
//
// A file_set does the same for several files that belong together (the
// parts of a WFDB record, or a signal with its annotation and RR files):
// all temporaries are written and made durable first, and only then renamed
// one after another. A rename can still fail in that last step (the
// directory removed or made read-only meanwhile). The set then undoes the
// renames it has made: a target that existed before is put back from a hard
// link taken just before the renames, a target that did not exist is
// removed. Where the file system refuses hard links, an old target replaced
// before the failure cannot be brought back; it is removed too, so the set
// is never left half old and half new. A directory in a target's place is
// found when the file is added, before anything is written.
//
// Special files in a set are written last, after every renamed file is in
// place, one after another in the order they were added. If writing one of
// them fails, the renamed files are undone as above, so the plain files stay
// all old; the bytes already written into special files stay there (what
// went into a device or a pipe cannot be undone).
//
// A file replaced this way keeps the permission bits of the file it
// replaces (a private 0600 record stays private); a new file gets those a
// plain create would give (0666 less the umask).
//
// A run killed before its commit leaves its temporaries behind
// (.NAME.tmp.PID-N, and .NAME.old.PID-N during a set's renames). The first
// file a process writes into a directory removes those of processes that
// are gone (no process of that id exists here); remove_stale_temporaries
// does the same on demand, for a dataset directory.
//
// Errors are record_error and name the target, never the temporary.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/unique_fd.h"
#include "records/record_error.h"

namespace dalvo {

// Removes from `directory` the temporaries and kept old contents that
// whole_file and file_set leave when their process is killed, for every
// target name, as long as the process that made them is gone. Returns how
// many were removed. Errors are ignored: what cannot be removed stays.
std::size_t remove_stale_temporaries(const std::string& directory);

// Who makes a finished file durable. A batch of many files (a dataset) is
// synced once at its end by its owner instead of one fsync per file; the
// rename still makes each file appear whole or not at all to a reader.
enum class durability { each_file, caller_syncs };

class whole_file {
 public:
  // Creates the temporary beside the file `target` names (with the mode a
  // plain create would give, umask applied), or in the temporary directory
  // for a special file. Throws record_error naming `target`.
  explicit whole_file(std::string target, durability sync = durability::each_file);
  whole_file(const whole_file&) = delete;
  whole_file& operator=(const whole_file&) = delete;
  // Removes the temporary unless the file was committed.
  ~whole_file();

  // The name asked for, in every error.
  const std::string& target() const { return target_; }

  // Appends bytes (buffered; a failed write throws record_error).
  void write(std::string_view bytes);

  // For a library that writes by path (EDFlib, cairo): the temporary to hand
  // it. The library's file is the same inode this object holds, so finish()
  // still makes it durable. Pair it with expect_size() when the library may
  // not report every failed write.
  const std::string& temporary_path() const { return temp_; }

  // finish() fails unless the file then holds exactly `bytes` bytes.
  void expect_size(std::uint64_t bytes) { expected_size_ = bytes; }

  // Flushes, checks the size if one is expected, fsyncs and closes. After
  // finish() the content is on the disk under the temporary name.
  void finish();

  // finish(), then renames the temporary over the target, or writes it into
  // a special target.
  void commit();

 private:
  friend class file_set;
  void create_temporary_in(const std::string& directory, const std::string& base_name);
  void keep_mode_of_destination();
  void flush_buffer();
  bool renames_over_target() const { return !written_in_place_; }
  void rename_over_target();
  void write_into_target();
  [[noreturn]] void fail(const std::string& reason) const;
  [[noreturn]] void fail_errno() const;

  std::string target_;
  // The file a rename replaces: the target with its links followed.
  std::string destination_;
  // A special file (or one only a kernel link reaches) takes the bytes in.
  bool written_in_place_ = false;
  std::string temp_;
  unique_fd fd_;
  std::string buffer_;
  std::optional<std::uint64_t> expected_size_;
  bool finished_ = false;
  bool committed_ = false;
  durability sync_ = durability::each_file;
};

class file_set {
 public:
  file_set() = default;
  // Files that skip their own fsync (see durability).
  explicit file_set(durability sync) : sync_(sync) {}
  file_set(const file_set&) = delete;
  file_set& operator=(const file_set&) = delete;
  ~file_set() = default;  // each uncommitted whole_file removes its temporary

  // Starts one more file of the set. The reference stays valid for the
  // set's life.
  whole_file& add(const std::string& target);

  // Finishes every file, then renames all into place and writes the special
  // ones (see above).
  void commit();

  bool empty() const { return files_.empty(); }

 private:
  std::vector<std::unique_ptr<whole_file>> files_;
  durability sync_ = durability::each_file;
};

}  // namespace dalvo
