// signal_files: format choice, csv and f32 renderings, all-or-nothing output.
#include "signal_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "ctl_failure.h"

namespace dalvo {
namespace {

std::string lower_extension(std::string_view path) {
  const auto slash = path.find_last_of('/');
  const auto dot = path.find_last_of('.');
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return {};
  std::string ext(path.substr(dot + 1));
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return ext;
}

std::string why() { return std::strerror(errno); }

[[noreturn]] void fail_output(const std::string& what) {
  throw ctl_failure(exit_status::output, what);
}

// A hidden name beside the target, so that the rename stays on one file
// system and a directory listing does not show it as a result.
std::string temporary_beside(const std::string& target) {
  const auto slash = target.find_last_of('/');
  const std::string dir = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  std::string pattern = dir + "." + base + ".XXXXXX";
  const int fd = ::mkstemp(pattern.data());
  if (fd < 0) fail_output("cannot create " + target + ": " + why());
  // mkstemp makes the file private; give it the mode a plain create would.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  ::fchmod(fd, 0666 & ~mask);
  ::close(fd);
  return pattern;
}

}  // namespace

std::optional<signal_format> signal_format_for(std::string_view path) {
  const std::string ext = lower_extension(path);
  if (ext == "csv") return signal_format::csv;
  if (ext == "edf") return signal_format::edf;
  if (ext == "f32") return signal_format::f32;
  return std::nullopt;
}

std::string csv_text(const ecg_strip& strip) {
  std::string text = "time_s,ecg_mv\n";
  char row[64];
  for (std::size_t k = 0; k < strip.samples.size(); ++k) {
    const int n =
        std::snprintf(row, sizeof row, "%.8f,%.9g\n", static_cast<double>(k) / strip.rate_hz,
                      static_cast<double>(strip.samples[k]));
    text.append(row, static_cast<std::size_t>(n));
  }
  return text;
}

std::string f32_bytes(const ecg_strip& strip) {
  std::string bytes;
  bytes.reserve(strip.samples.size() * 4);
  for (float sample : strip.samples) {
    auto word = std::bit_cast<std::uint32_t>(sample);
    if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap32(word);
    char le[4];
    std::memcpy(le, &word, 4);
    bytes.append(le, 4);
  }
  return bytes;
}

void write_bytes(const std::string& path, std::string_view bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) fail_output("cannot write " + path + ": " + why());
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const std::string reason = why();
      ::close(fd);
      fail_output("cannot write " + path + ": " + reason);
    }
    done += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0) fail_output("cannot write " + path + ": " + why());
}

output_batch::~output_batch() {
  for (const staged& f : files_) ::unlink(f.temp.c_str());
}

void output_batch::add(const std::string& path, const writer& write) {
  // The one way the final renames could still fail is a directory in the
  // way; finding it now keeps the batch all-or-nothing.
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
    fail_output("cannot write " + path + ": " + std::strerror(EISDIR));
  files_.push_back({temporary_beside(path), path});
  write(files_.back().temp);
}

void output_batch::commit() {
  for (const staged& f : files_) {
    if (::rename(f.temp.c_str(), f.target.c_str()) != 0)
      fail_output("cannot write " + f.target + ": " + why());
  }
  files_.clear();
}

signals_held::signals_held() {
  sigset_t held;
  sigemptyset(&held);
  sigaddset(&held, SIGINT);
  sigaddset(&held, SIGTERM);
  sigaddset(&held, SIGHUP);
  ::sigprocmask(SIG_BLOCK, &held, &old_mask_);
}

signals_held::~signals_held() { ::sigprocmask(SIG_SETMASK, &old_mask_, nullptr); }

}  // namespace dalvo
