// dataset_dir: records staged privately and moved in by renameat, files
// read back with O_NOFOLLOW, leftovers of killed runs swept.
#include "batch/dataset_dir.h"

#include <dirent.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <regex>

#include "batch/batch_plan.h"
#include "records/record_error.h"

namespace dalvo::batch {
namespace {

// Keeps one directory open by descriptor and does its work relative to it. Records are written
// under a private staging directory, checked with staged_facts, then moved into the directory by
// publish, and read back through facts_of or size_of. The constructor opens both directories and
// the destructor removes the staging one. A killed process never reaches its destructor, so
// sweep_stale clears what such runs left, judging by the process number in each name. The SHA-256
// stream at the end supplies the digests.
std::string errno_text(int error) { return std::strerror(error); }

// Signal 0 delivers nothing and only asks whether the process exists. ESRCH alone counts as gone:
// EPERM means it runs under another user, so its files stay. Text that is no valid pid also
// answers false, which keeps the file. Zero and negative numbers are refused because kill would
// take them for process groups.
bool process_is_gone(const std::string& digits) {
  // strtoll reports overflow only through errno, so a value left by an earlier call must be
  // cleared first.
  errno = 0;
  char* end = nullptr;
  const long long pid = std::strtoll(digits.c_str(), &end, 10);
  if (*end != '\0' || errno != 0 || pid <= 0 || pid > INT32_MAX) return false;
  return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

// The names in a directory held by `fd` (the descriptor itself stays open).
std::vector<std::string> names_in(int fd) {
  // The names are collected before the caller unlinks any, so no entry is removed while readdir is
  // still walking. A failure to list gives an empty vector, which callers treat as nothing to do.
  std::vector<std::string> names;
  // closedir closes the descriptor it was given, so the listing gets a duplicate. The duplicate
  // shares its read position with `fd`, hence the rewinddir below: without it a second listing
  // would start where the first ended.
  const int copy = ::dup(fd);
  if (copy < 0) return names;
  DIR* listing = ::fdopendir(copy);
  if (listing == nullptr) {
    ::close(copy);
    return names;
  }
  ::rewinddir(listing);
  while (const dirent* entry = ::readdir(listing)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(listing);
  return names;
}

// Empties the directory `name` inside `parent` (one level: staging holds
// files only) and removes it.
void remove_flat_directory(int parent, const std::string& name) {
  unique_fd dir(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (dir) {
    // Results are ignored: if an entry cannot be unlinked, the directory is not empty and the
    // rmdir below fails, leaving it in place.
    for (const auto& entry : names_in(dir.get())) ::unlinkat(dir.get(), entry.c_str(), 0);
  }
  ::unlinkat(parent, name.c_str(), AT_REMOVEDIR);
}

}  // namespace

dataset_dir::dataset_dir(std::string path, const std::string& staging_tag)
    : path_(std::move(path)), staging_tag_(staging_tag) {
  std::error_code ec;
  // An error here is not final. The open below decides, and `ec` only gives its message a more
  // exact cause.
  std::filesystem::create_directories(path_, ec);
  fd_.reset(::open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd_) {
    throw batch_error("cannot create '" + path_ +
                      "': " + (ec ? ec.message() : errno_text(errno == ENOTDIR ? ENOTDIR : errno)));
  }
  // A name already taken moves on to the next suffix: .staging.TAG.4242, then .staging.TAG.4242-1,
  // up to -99. Any other mkdirat error ends the attempt at once.
  for (int attempt = 0; attempt < 100 && !staging_fd_; ++attempt) {
    staging_name_ = ".staging." + staging_tag_ + "." + std::to_string(::getpid()) +
                    (attempt == 0 ? "" : "-" + std::to_string(attempt));
    if (::mkdirat(fd_.get(), staging_name_.c_str(), 0700) != 0) {
      if (errno == EEXIST) continue;
      throw batch_error("cannot write in '" + path_ + "': " + errno_text(errno));
    }
    staging_fd_.reset(::openat(fd_.get(), staging_name_.c_str(),
                               O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    // Ours only if we made it: another user's directory swapped in at that
    // name in between would let them plant links among our records.
    if (!staging_fd_ || ::fstat(staging_fd_.get(), &st) != 0 || st.st_uid != ::geteuid() ||
        (st.st_mode & 077) != 0) {
      throw batch_error("cannot make a private directory in '" + path_ + "'");
    }
  }
  // Reached without a descriptor only when all 100 names were taken.
  if (!staging_fd_) throw batch_error("cannot make a private directory in '" + path_ + "'");
}

dataset_dir::~dataset_dir() {
  if (staging_fd_) {
    for (const auto& entry : names_in(staging_fd_.get()))
      ::unlinkat(staging_fd_.get(), entry.c_str(), 0);
    // Closed before the rmdir, which works by name relative to the dataset directory. Errors are
    // ignored, as a destructor has no one to report them to.
    staging_fd_.reset();
    ::unlinkat(fd_.get(), staging_name_.c_str(), AT_REMOVEDIR);
  }
}

std::string dataset_dir::path_of(std::string_view name) const {
  return (std::filesystem::path(path_) / name).string();
}

// The path holds this process's descriptor number, so it is meaningful only in this process and
// while this object lives.
std::string dataset_dir::staged_path(std::string_view name) const {
  return "/proc/self/fd/" + std::to_string(staging_fd_.get()) + "/" + std::string(name);
}

void dataset_dir::refuse_anything_but_a_file(const std::string& name) const {
  struct stat st {};
  if (::fstatat(fd_.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return;  // free
  if (S_ISLNK(st.st_mode)) {
    throw record_error(path_of(name), "a symbolic link is in its place (it is not followed)");
  }
  if (S_ISDIR(st.st_mode)) throw record_error(path_of(name), errno_text(EISDIR));
  if (!S_ISREG(st.st_mode)) {
    throw record_error(path_of(name), "something other than a regular file is in its place");
  }
}

void dataset_dir::publish(const std::vector<std::string>& names) const {
  // All places are checked before the first rename, so a refusal leaves every staged file where it
  // was. Each rename is atomic by itself but the group is not: if the second of three fails, the
  // first is already in place.
  for (const auto& name : names) refuse_anything_but_a_file(name);
  for (const auto& name : names) {
    if (::renameat(staging_fd_.get(), name.c_str(), fd_.get(), name.c_str()) != 0) {
      throw record_error(path_of(name), errno_text(errno));
    }
  }
}

std::optional<std::uint64_t> dataset_dir::size_of(const std::string& name) const {
  struct stat st {};
  if (::fstatat(fd_.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
    return std::nullopt;
  return static_cast<std::uint64_t>(st.st_size);
}

std::optional<file_facts> dataset_dir::facts_of(const std::string& name) const {
  return facts_in(fd_.get(), name);
}

std::optional<file_facts> dataset_dir::staged_facts(const std::string& name) const {
  return facts_in(staging_fd_.get(), name);
}

std::optional<file_facts> dataset_dir::facts_in(int dir, const std::string& name) {
  unique_fd file(::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  struct stat st {};
  // The type is taken from the open descriptor, not the name, so the check and the bytes read
  // below concern the same file.
  if (!file || ::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  sha256_stream digest;
  std::vector<char> chunk(1 << 16);
  file_facts facts;
  for (;;) {
    const ssize_t n = ::read(file.get(), chunk.data(), chunk.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    digest.add(chunk.data(), static_cast<std::size_t>(n));
    // The size counts the bytes hashed, not st_size, so size and digest describe the same content.
    facts.size += static_cast<std::uint64_t>(n);
  }
  facts.sha256 = digest.hex();
  return facts;
}

std::size_t dataset_dir::sweep_stale(const std::function<bool(std::string_view)>& ours) const {
  // For ".rec000012.csv.tmp.4242-7", group 1 is "rec000012.csv", which `ours` judges, and group 3
  // is the pid 4242.
  static const std::regex temporary(R"(\.(.+)\.(tmp|old)\.(\d+)-\d+)");
  // Dots in the tag are escaped to match literally. Group 1 is the pid here, and the optional
  // suffix is the constructor's attempt number.
  const std::regex staging("\\.staging\\." +
                           std::regex_replace(staging_tag_, std::regex("\\."), "\\.") +
                           "\\.(\\d+)(-\\d+)?");
  std::size_t removed = 0;
  for (const auto& name : names_in(fd_.get())) {
    std::smatch m;
    if (std::regex_match(name, m, temporary)) {
      if (ours(m[1].str()) && process_is_gone(m[3].str()) &&
          ::unlinkat(fd_.get(), name.c_str(), 0) == 0)
        ++removed;
    } else if (name != staging_name_ && std::regex_match(name, m, staging)) {
      if (process_is_gone(m[1].str())) {
        remove_flat_directory(fd_.get(), name);
        ++removed;
      }
    }
  }
  return removed;
}

// Covers only what was renamed before the call, so it belongs after the last publish.
void dataset_dir::sync() const {
  if (::syncfs(fd_.get()) != 0) {
    throw batch_error("cannot make '" + path_ + "' durable: " + errno_text(errno));
  }
  (void)::fsync(fd_.get());
}

sha256_stream::sha256_stream() : ctx_(EVP_MD_CTX_new()) {
  if (ctx_ == nullptr ||
      EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(ctx_), EVP_sha256(), nullptr) != 1)
    throw std::runtime_error("SHA-256 is not available");
}

sha256_stream::~sha256_stream() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(ctx_)); }

void sha256_stream::add(const void* bytes, std::size_t size) {
  if (EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(ctx_), bytes, size) != 1)
    throw std::runtime_error("SHA-256 failed");
}

// Finalising ends the context, so this is called once per stream and add not after it. The 32
// digest bytes become 64 characters, high half first: 0x3f gives "3f".
std::string sha256_stream::hex() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(ctx_), digest, &length) != 1)
    throw std::runtime_error("SHA-256 failed");
  static constexpr char digits[] = "0123456789abcdef";
  std::string text;
  for (unsigned i = 0; i < length; ++i) {
    text += digits[digest[i] >> 4];
    text += digits[digest[i] & 0xf];
  }
  return text;
}

std::string sha256_hex(const void* bytes, std::size_t size) {
  sha256_stream s;
  s.add(bytes, size);
  return s.hex();
}

}  // namespace dalvo::batch
