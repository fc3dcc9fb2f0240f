// Running a batch job: the worker threads, the journal, resuming, merging.
#include "batch/batch_run.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <atomic>
#include <bit>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <sstream>
#include <thread>

#include "common/unique_fd.h"
#include "records/whole_file.h"
#include "signals/synthesize_record.h"

namespace dalvo::batch {
namespace {

namespace fs = std::filesystem;
using clock_type = std::chrono::steady_clock;

struct evp_ctx_free {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

// The digest of the samples as little-endian doubles, in lower-case hex.
std::string sha256_of_samples(std::span<const double> samples) {
  std::unique_ptr<EVP_MD_CTX, evp_ctx_free> ctx(EVP_MD_CTX_new());
  bool ok = ctx && EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) == 1;
  if constexpr (std::endian::native == std::endian::little) {
    ok = ok && EVP_DigestUpdate(ctx.get(), samples.data(), samples.size_bytes()) == 1;
  } else {
    for (double v : samples) {
      unsigned char bytes[8];
      const auto bits = std::bit_cast<std::uint64_t>(v);
      for (int i = 0; i < 8; ++i) bytes[i] = static_cast<unsigned char>(bits >> (8 * i));
      ok = ok && EVP_DigestUpdate(ctx.get(), bytes, sizeof bytes) == 1;
    }
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  ok = ok && EVP_DigestFinal_ex(ctx.get(), digest, &length) == 1;
  if (!ok) throw std::runtime_error("SHA-256 of the signal failed");
  static constexpr char hex[] = "0123456789abcdef";
  std::string text;
  for (unsigned i = 0; i < length; ++i) {
    text += hex[digest[i] >> 4];
    text += hex[digest[i] & 0xf];
  }
  return text;
}

const char* extension_of(record_format format) {
  switch (format) {
    case record_format::csv:
      return ".csv";
    case record_format::f32:
      return ".f32";
    case record_format::edf:
      return ".edf";
    case record_format::wfdb:
      return ".hea";
  }
  return "";
}

// The cells of a row up to and including the settings: what a record is.
std::string row_identity(const planned_record& r, const std::string& name) {
  std::string cells = std::to_string(r.index) + "," + name;
  for (const setting_def& row : setting_table()) {
    cells += ",";
    cells += csv_cell(setting_value_text(row, r.settings));  // "" for a text setting not set
  }
  return cells;
}

// The number of cells of a manifest line; 0 when it is not a CSV line.
std::size_t cells_in(const std::string& line) {
  const auto cells = csv_cells(line);
  return cells ? cells->size() : 0;
}

// The complete lines of a manifest or journal after its header (a last line
// cut off by an interruption is not one); nothing when the file is absent
// or has another header.
std::vector<std::string> rows_of(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::stringstream text;
  text << in.rdbuf();
  const std::string all = text.str();
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = all.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(all.substr(start, end - start));
  }
  if (lines.empty() || lines.front() != manifest_header()) return {};
  lines.erase(lines.begin());
  return lines;
}

// The journal: the rows finished so far, appended one write at a time so
// that an interruption leaves at most a cut-off last line.
class journal {
 public:
  // Starts the journal afresh with the header and the rows carried over.
  journal(const fs::path& path, const std::map<std::int64_t, std::string>& rows) : path_(path) {
    {
      whole_file start(path.string());
      start.write(manifest_header() + "\n");
      for (const auto& [index, row] : rows) start.write(row + "\n");
      start.commit();
    }
    fd_.reset(::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
    if (!fd_) fail();
  }

  void append(const std::string& row) {
    const std::string line = row + "\n";
    std::size_t written = 0;
    while (written < line.size()) {
      const ssize_t n = ::write(fd_.get(), line.data() + written, line.size() - written);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) fail();
      written += static_cast<std::size_t>(n);
    }
  }

  // Removes the journal once the manifest holds everything.
  void discard() {
    fd_.reset();
    fs::remove(path_);
  }

 private:
  [[noreturn]] void fail() const {
    throw batch_error("cannot write '" + path_.string() + "': " + std::strerror(errno));
  }

  fs::path path_;
  unique_fd fd_;
};

struct finished_record {
  std::int64_t index = 0;
  std::optional<std::string> row;  // empty when it failed
  std::string reason;
};

finished_record make_record(const batch_job& job, const planned_record& r,
                            const std::string& name) {
  finished_record out;
  out.index = r.index;
  try {
    const synth_record made = synthesize_record(r.settings, ground_truth::compute);
    const record_view view = made.view();
    write_record((fs::path(job.dir) / (name + extension_of(job.format))).string(), view);
    std::int64_t r_peaks = 0;
    for (const fiducial& f : view.fiducials) r_peaks += f.kind == wave::r ? 1 : 0;
    out.row = row_identity(r, name) + "," + std::to_string(view.samples.size()) + "," +
              std::to_string(r_peaks) + "," + sha256_of_samples(view.samples);
  } catch (const std::exception& e) {
    out.reason = e.what();
  }
  return out;
}

bool files_exist(const batch_job& job, const std::string& name) {
  std::error_code ec;
  for (const auto& file : record_files(name, job.format)) {
    if (!fs::is_regular_file(fs::path(job.dir) / file, ec)) return false;
  }
  return true;
}

// The finished rows of earlier runs of this very job, by index.
std::map<std::int64_t, std::string> complete_rows(const batch_job& job, std::int64_t count) {
  const fs::path manifest = fs::path(job.dir) / manifest_name(job.part);
  const fs::path partial = fs::path(job.dir) / (manifest_name(job.part) + ".partial");
  const std::size_t cells = cells_in(manifest_header());
  std::map<std::int64_t, std::string> rows;
  for (const auto& source : {manifest, partial}) {
    for (const auto& line : rows_of(source)) {
      if (cells_in(line) != cells) continue;
      const std::int64_t index = std::atoll(line.c_str());
      if (index < 1 || index > count || !job.part.holds(index)) continue;
      const planned_record& r = job.records[static_cast<std::size_t>(index - 1)];
      const std::string name = record_name(index, count);
      const std::string identity = row_identity(r, name);
      if (line.compare(0, identity.size(), identity) != 0 || line[identity.size()] != ',') continue;
      if (files_exist(job, name)) rows[index] = line;
    }
  }
  return rows;
}

void write_manifest(const fs::path& path, const std::map<std::int64_t, std::string>& rows) {
  whole_file out(path.string());
  out.write(manifest_header() + "\n");
  for (const auto& [index, row] : rows) out.write(row + "\n");
  out.commit();
}

double seconds_since(clock_type::time_point start) {
  return std::chrono::duration<double>(clock_type::now() - start).count();
}

}  // namespace

std::string manifest_name(const shard& part) {
  if (part.whole_job()) return "manifest.csv";
  return "manifest." + std::to_string(part.k) + "-of-" + std::to_string(part.m) + ".csv";
}

std::string manifest_header() {
  std::string header = "index,name";
  for (const setting_def& row : setting_table()) {
    header += ",";
    header += row.name;
  }
  return header + ",nsamples,nbeats,sha256";
}

std::vector<std::string> record_files(const std::string& name, record_format format) {
  if (format == record_format::wfdb) {
    return {name + ".hea", name + ".dat", name + ".atr", name + ".pqrst"};
  }
  return {name + extension_of(format)};
}

batch_result run_batch(const batch_job& job, const progress_sink& on_progress) {
  const auto start = clock_type::now();
  const auto count = static_cast<std::int64_t>(job.records.size());
  std::error_code ec;
  fs::create_directories(job.dir, ec);
  if (ec || !fs::is_directory(job.dir)) {
    throw batch_error("cannot create '" + job.dir +
                      "': " + (ec ? ec.message() : std::string("not a directory")));
  }

  batch_result result;
  std::map<std::int64_t, std::string> rows = complete_rows(job, count);
  std::vector<const planned_record*> to_make;
  for (const planned_record& r : job.records) {
    if (!job.part.holds(r.index)) continue;
    ++result.in_shard;
    if (!rows.contains(r.index)) to_make.push_back(&r);
  }
  result.skipped = static_cast<std::int64_t>(rows.size());
  const fs::path manifest = fs::path(job.dir) / manifest_name(job.part);
  journal log(fs::path(job.dir) / (manifest_name(job.part) + ".partial"), rows);
  // A manifest present means the dataset is complete. One left by an
  // earlier job that this one does not match goes now (its rows that still
  // hold are in the journal); this job writes its own at the end.
  if (!to_make.empty()) fs::remove(manifest, ec);

  batch_progress progress;
  progress.to_make = static_cast<std::int64_t>(to_make.size());
  progress.skipped = result.skipped;

  // Shared with the workers: the next record to hand out, and the finished
  // records on their way back. The job itself is only read.
  std::atomic<std::size_t> next{0};
  std::mutex finished_lock;
  std::condition_variable finished_ready;
  std::deque<finished_record> finished;

  const unsigned workers = std::max(
      1u, std::min<unsigned>(job.workers,
                             static_cast<unsigned>(std::max<std::size_t>(1, to_make.size()))));
  std::vector<std::jthread> pool;
  pool.reserve(workers);
  for (unsigned w = 0; w < workers; ++w) {
    pool.emplace_back([&] {
      for (std::size_t i; (i = next.fetch_add(1)) < to_make.size();) {
        finished_record done = make_record(job, *to_make[i], record_name(to_make[i]->index, count));
        {
          std::lock_guard lock(finished_lock);
          finished.push_back(std::move(done));
        }
        finished_ready.notify_one();
      }
    });
  }

  std::map<std::int64_t, std::string> failures;
  std::exception_ptr job_failure;
  std::int64_t handed_out_limit = progress.to_make;  // lowered when stopped early
  while (progress.done < handed_out_limit) {
    std::deque<finished_record> batch;
    {
      std::unique_lock lock(finished_lock);
      // The timeout only refreshes the rate and time left on the display.
      finished_ready.wait_for(lock, std::chrono::milliseconds(250),
                              [&] { return !finished.empty(); });
      batch.swap(finished);
    }
    for (finished_record& f : batch) {
      ++progress.done;
      if (f.row) {
        if (!job_failure) {
          try {
            log.append(*f.row);
          } catch (...) {
            job_failure = std::current_exception();
            next = to_make.size();  // hand out nothing more
          }
        }
        rows[f.index] = std::move(*f.row);
        ++result.written;
      } else {
        ++progress.failed;
        failures[f.index] = std::move(f.reason);
      }
    }
    if (job.stop != nullptr && !result.stopped && job.stop->load()) {
      // Hand out nothing more; wait for the records already started.
      result.stopped = true;
      const std::size_t started = std::min(next.exchange(to_make.size()), to_make.size());
      handed_out_limit = static_cast<std::int64_t>(started);
    }
    progress.elapsed_s = seconds_since(start);
    if (on_progress && !job_failure) on_progress(progress);
    if (job_failure && next >= to_make.size()) {
      pool.clear();  // joins the workers: they finish their record and stop
      std::rethrow_exception(job_failure);
    }
  }
  pool.clear();

  for (auto& [index, reason] : failures) {
    result.failures.push_back({record_name(index, count), std::move(reason)});
  }
  if (result.complete()) {
    write_manifest(manifest, rows);
    log.discard();
    result.manifest_path = manifest.string();
  }
  result.elapsed_s = seconds_since(start);
  return result;
}

merge_result merge_manifests(const std::string& dir) {
  static const std::regex part_name(R"(manifest\.(\d+)-of-(\d+)\.csv)");
  std::map<std::int64_t, std::string> parts;  // by K
  std::int64_t m = 0;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) throw batch_error("cannot read '" + dir + "': " + ec.message());
  for (const auto& entry : it) {
    const std::string file = entry.path().filename().string();
    std::smatch match;
    if (!std::regex_match(file, match, part_name)) continue;
    const std::int64_t k = std::stoll(match[1]), of = std::stoll(match[2]);
    if (m != 0 && of != m) {
      throw batch_error("'" + dir + "' holds parts of different jobs (" + parts.begin()->second +
                        ", " + file + ")");
    }
    m = of;
    if (k >= m) throw batch_error("'" + file + "' is not a part of " + std::to_string(m));
    parts[k] = file;
  }
  if (parts.empty()) throw batch_error("'" + dir + "' holds no manifest.K-of-M.csv");
  for (std::int64_t k = 0; k < m; ++k) {
    if (!parts.contains(k)) {
      throw batch_error("manifest." + std::to_string(k) + "-of-" + std::to_string(m) +
                        ".csv is missing: shard " + std::to_string(k) + "/" + std::to_string(m) +
                        " has not finished");
    }
  }

  const std::size_t cells = cells_in(manifest_header());
  std::map<std::int64_t, std::string> rows;
  std::map<std::int64_t, std::string> part_of;
  for (const auto& [k, file] : parts) {
    std::ifstream in(fs::path(dir) / file);
    std::string line;
    if (!std::getline(in, line) || line != manifest_header()) {
      throw batch_error("'" + file + "' does not start with the manifest header");
    }
    for (std::size_t number = 2; std::getline(in, line); ++number) {
      const std::string where = file + ":" + std::to_string(number) + ": ";
      if (cells_in(line) != cells) throw batch_error(where + "not a manifest row");
      const std::int64_t index = std::atoll(line.c_str());
      if (index < 1 || index % m != k) {
        throw batch_error(where + "record " + std::to_string(index) + " is not one of shard " +
                          std::to_string(k) + "/" + std::to_string(m));
      }
      if (part_of.contains(index)) {
        throw batch_error(where + "record " + std::to_string(index) + " is also in " +
                          part_of[index]);
      }
      part_of[index] = file;
      rows[index] = line;
    }
  }
  const std::int64_t n = rows.empty() ? 0 : rows.rbegin()->first;
  for (std::int64_t index = 1; index <= n; ++index) {
    if (!rows.contains(index)) {
      throw batch_error("record " + std::to_string(index) + " is in no part");
    }
  }
  // The names give the job's size away: a record beyond the last one found
  // would have widened them.
  if (!rows.empty()) {
    const std::string& last = rows.rbegin()->second;
    const std::string name =
        last.substr(last.find(',') + 1, last.find(',', last.find(',') + 1) - last.find(',') - 1);
    if (name.size() > record_name(n, n).size()) {
      throw batch_error("records after " + std::to_string(n) + " are in no part");
    }
  }
  const fs::path merged = fs::path(dir) / "manifest.csv";
  write_manifest(merged, rows);
  return {n, m, merged.string()};
}

}  // namespace dalvo::batch
