// Running a batch job: the worker threads, the journal, resuming, merging.
#include "batch/batch_run.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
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
#include <set>
#include <sstream>
#include <thread>

#include "batch/dataset_dir.h"
#include "batch/dataset_tables.h"
#include "common/unique_fd.h"
#include "records/whole_file.h"
#include "signals/synthesize_record.h"

namespace dalvo::batch {
namespace {

namespace fs = std::filesystem;
using clock_type = std::chrono::steady_clock;

// The digest of the samples as little-endian doubles, in lower-case hex.
std::string sha256_of_samples(std::span<const double> samples) {
  // In memory the doubles already have the byte order that the digest is defined on, so they are
  // hashed in one piece; the other branch produces the same bytes one value at a time, lowest byte
  // first.
  if constexpr (std::endian::native == std::endian::little) {
    return sha256_hex(samples.data(), samples.size_bytes());
  } else {
    sha256_stream digest;
    for (double v : samples) {
      unsigned char bytes[8];
      const auto bits = std::bit_cast<std::uint64_t>(v);
      for (int i = 0; i < 8; ++i) bytes[i] = static_cast<unsigned char>(bits >> (8 * i));
      digest.add(bytes, sizeof bytes);
    }
    return digest.hex();
  }
}

const char* extension_of(dataset_format format) {
  switch (format) {
    case dataset_format::csv:
      return ".csv";
    case dataset_format::f32:
      return ".f32";
    case dataset_format::edf:
      return ".edf";
    case dataset_format::wfdb:
      // A record of this format is several files; the header's path is the one given to
      // write_record, and record_files lists them all.
      return ".hea";
    case dataset_format::npy:
      return "";
  }
  return "";
}

// The cells of a row up to and including the settings: what a record is.
std::string row_identity(const planned_record& r, const std::string& name) {
  // This text is the start of a journal entry's core and also what job_fingerprint hashes. A
  // change to it makes entries of existing journals fail to match, so their records are made
  // again.
  std::string cells = std::to_string(r.index) + "," + name;
  for (const setting_def& row : setting_table()) {
    cells += ",";
    cells += csv_cell(setting_value_text(row, r.settings));  // "" for a text setting not set
  }
  return cells;
}

// A record error as the user sees it: naming DIR/file, never the staging
// directory it was written in.
std::string reason_naming(const dataset_dir& dir, const record_error& e) {
  // Only the file name is kept from the error's path and put behind the dataset's directory.
  const std::string file = fs::path(e.path()).filename().string();
  return "cannot " + e.action() + " '" + dir.path_of(file) + "': " + e.reason();
}

// What a worker hands back to the thread in run_batch: either an entry to journal or the reason
// for the failure.
struct finished_record {
  std::int64_t index = 0;
  std::optional<journal_entry> entry;  // empty when it failed
  std::string reason;
};

// Shared by the workers and made of references and a plain pointer, so the job, the directory and
// the array must outlive every thread that uses it.
struct job_context {
  const batch_job& job;
  const dataset_dir& dir;
  std::int64_t count;
  // Null for the other formats, so the format is tested before each use.
  npy_array* array;  // npy only
};

// How many R peaks of each label, and seconds of each rhythm, a record has.
void count_labels(const record_view& view, journal_entry& e) {
  std::map<std::string, std::int64_t> labels;
  for (const fiducial& f : view.fiducials) {
    // Each beat is counted once, by its R peak; the other fiducials of the beat are passed over.
    // The map keeps the labels sorted, so equal records give equal lists.
    if (f.kind == wave::r) ++labels[std::string(1, beat_letter(f.type))];
  }
  e.labels.assign(labels.begin(), labels.end());
  const auto samples = static_cast<std::int64_t>(view.sample_count());
  std::map<std::string, std::int64_t> in_rhythm;
  std::string current = "N";  // a record without rhythm changes is sinus throughout
  std::int64_t from = 0;
  for (const rhythm_change& c : view.rhythm) {
    // A change placed before the start or beyond the end is moved to the edge, so the lengths add
    // up to the record's sample count.
    const std::int64_t at = std::clamp<std::int64_t>(c.sample, 0, samples);
    if (at > from) in_rhythm[current] += at - from;
    current = c.rhythm;
    // Never moves back, so a change that comes out of order cannot count samples twice.
    from = std::max(from, at);
  }
  // The last rhythm runs to the end. With 1000 samples at rate 250 and one change at sample 400,
  // "N" gets 400 / 250 = 1.6 s and the new rhythm 600 / 250 = 2.4 s.
  if (samples > from) in_rhythm[current] += samples - from;
  for (const auto& [code, n] : in_rhythm) {
    e.rhythms.emplace_back(rhythm_column_name(code), static_cast<double>(n) / view.rate);
  }
}

// One record from settings to finished files, run on a worker thread. A standard exception becomes
// the record's reason, so one failure does not end the job or the thread. Files are written to
// staging, read back for their size and digest, and only then published under their final names.
finished_record make_record(const job_context& c, const planned_record& r) {
  finished_record out;
  out.index = r.index;
  const std::string name = record_name(r.index, c.count);
  try {
    const synth_record made = synthesize_record(r.settings, ground_truth::compute);
    const record_view view = made.view();
    journal_entry e;
    e.index = r.index;
    if (c.job.format == dataset_format::npy) {
      e.files.push_back({npy_member_name(name), c.array->put(r.index, view)});
    } else {
      {
        // The inner scope ends the file set before the files are read back. Syncing is left to the
        // caller; run_batch does it once for the whole directory instead of once per record.
        file_set files(durability::caller_syncs);
        write_record(files, c.dir.staged_path(name + extension_of(c.job.format)), view);
        files.commit();
      }
      const auto names = record_files(name, c.job.format);
      for (const auto& file : names) {
        // Taken from the file as it is on disk, not from the samples in memory, because
        // still_whole later compares the file itself with these facts.
        auto facts = c.dir.staged_facts(file);
        if (!facts) throw record_error(c.dir.path_of(file), "it cannot be read back");
        e.files.push_back({file, std::move(*facts)});
      }
      // Comes after the facts of all the record's files are known, so a record that cannot be read
      // back is not published in part.
      c.dir.publish(names);
    }
    std::int64_t r_peaks = 0;
    for (const fiducial& f : view.fiducials) r_peaks += f.kind == wave::r ? 1 : 0;
    // The cells must stay in the order of manifest_header: index, name, settings, nsamples,
    // nbeats, sha256. merge_manifests compares this text with the rows of the manifest.
    e.core = row_identity(r, name) + "," + std::to_string(view.sample_count()) + "," +
             std::to_string(r_peaks) + "," + sha256_of_samples(view.samples);
    count_labels(view, e);
    // Set as the last step, so a record that failed anywhere above has no entry.
    out.entry = std::move(e);
  } catch (const record_error& e) {
    // The reason is rebuilt here because the error's own path lies in the staging directory.
    out.reason = reason_naming(c.dir, e);
  } catch (const std::exception& e) {
    out.reason = e.what();
  }
  return out;
}

// Whether every file the entry lists is there with its size and digest.
bool still_whole(const job_context& c, const journal_entry& e) {
  if (c.job.format == dataset_format::npy) {
    // The size test keeps files[0] valid; an npy record is a single member of the shared array.
    return e.files.size() == 1 && c.array->holds(e.index, e.files[0].second);
  }
  for (const auto& [file, facts] : e.files) {
    // The size is compared first because it costs little, while the digest needs the whole file to
    // be read.
    const auto size = c.dir.size_of(file);
    if (!size || *size != facts.size) return false;
    const auto now = c.dir.facts_of(file);
    if (!now || now->sha256 != facts.sha256) return false;
  }
  return true;
}

// Runs fn(i) for i in 0..n-1 on up to `workers` threads.
template <class Fn>
void on_workers(std::size_t n, unsigned workers, Fn fn) {
  // The threads draw indexes from this counter, so a slow item does not hold up the others. It is
  // declared before the pool, whose destructor joins the threads, and so outlives them; when the
  // function returns, every call of fn has ended. An exception leaving fn would end the program.
  std::atomic<std::size_t> next{0};
  std::vector<std::jthread> pool;
  // Asking for 0 workers still gives one thread, and there are no more threads than items.
  const unsigned threads = std::max(1u, std::min<unsigned>(workers, static_cast<unsigned>(n)));
  for (unsigned w = 0; w < threads && n > 0; ++w) {
    pool.emplace_back([&] {
      for (std::size_t i; (i = next.fetch_add(1)) < n;) fn(i);
    });
  }
}

// The journal's entries of earlier runs that describe this job's records:
// same index, name, settings and files. Their files are not verified yet.
std::map<std::int64_t, journal_entry> listed_entries(const job_context& c,
                                                     const std::string& journal_name) {
  std::map<std::int64_t, journal_entry> listed;
  const auto read = read_journal(c.dir, journal_name);
  if (!read) return listed;
  for (auto& e : read->entries) {
    // Guards the lookup below, which takes records[index - 1] and so relies on the job's records
    // being in index order without gaps.
    if (e.index < 1 || e.index > c.count || !c.job.part.holds(e.index)) continue;
    const planned_record& r = c.job.records[static_cast<std::size_t>(e.index - 1)];
    const std::string name = record_name(e.index, c.count);
    const std::string identity = row_identity(r, name);
    // The comma must follow directly, or settings ending in 12 would match an entry whose last
    // setting is 123. When the core is no longer than the identity, the character read is the
    // string's terminating null, which is not a comma.
    if (e.core.compare(0, identity.size(), identity) != 0 || e.core[identity.size()] != ',')
      continue;
    std::vector<std::string> files;
    for (const auto& f : e.files) files.push_back(f.first);
    const auto expected = c.job.format == dataset_format::npy
                              ? std::vector<std::string>{npy_member_name(name)}
                              : record_files(name, c.job.format);
    // The format is not part of the row's identity, so this comparison turns away entries written
    // in another one. The order of the names counts too.
    if (files != expected) continue;
    // When an index is listed more than once, the last matching entry stands.
    listed[e.index] = std::move(e);
  }
  return listed;
}

double seconds_since(clock_type::time_point start) {
  return std::chrono::duration<double>(clock_type::now() - start).count();
}

// Distinct for each shard of a job, such as "0-of-4", so that processes working in one directory
// do not share a tag.
std::string shard_tag(const shard& part) {
  return part.whole_job() ? "whole" : std::to_string(part.k) + "-of-" + std::to_string(part.m);
}

}  // namespace

// These names also go into job_fingerprint, so changing one gives existing jobs another identity.
const char* format_name(dataset_format format) {
  switch (format) {
    case dataset_format::csv:
      return "csv";
    case dataset_format::f32:
      return "f32";
    case dataset_format::edf:
      return "edf";
    case dataset_format::wfdb:
      return "wfdb";
    case dataset_format::npy:
      return "npy";
  }
  return "";
}

std::optional<dataset_format> dataset_format_named(std::string_view name) {
  // A new format must be added to this list, or it cannot be chosen by name.
  for (auto f : {dataset_format::csv, dataset_format::f32, dataset_format::edf,
                 dataset_format::wfdb, dataset_format::npy}) {
    if (name == format_name(f)) return f;
  }
  return std::nullopt;
}

// merge_manifests finds the parts by this pattern. The whole job's name does not match it, so a
// merged manifest is not taken for a part.
std::string manifest_name(const shard& part) {
  if (part.whole_job()) return "manifest.csv";
  return "manifest." + std::to_string(part.k) + "-of-" + std::to_string(part.m) + ".csv";
}

// The cells that every manifest starts with. Columns of labels and rhythms come after them, which
// is why readers compare this text only as a prefix.
std::string manifest_header() {
  std::string header = "index,name";
  for (const setting_def& row : setting_table()) {
    header += ",";
    header += row.name;
  }
  return header + ",nsamples,nbeats,sha256";
}

// make_record stores the files in this order and listed_entries compares in the same order, so
// reordering them makes finished records look unknown. An npy record has no files of its own.
std::vector<std::string> record_files(const std::string& name, dataset_format format) {
  if (format == dataset_format::wfdb) {
    return {name + ".hea", name + ".dat", name + ".atr", name + ".pqrst"};
  }
  if (format == dataset_format::npy) return {};
  return {name + extension_of(format)};
}

// Hashes the format, the count and every record of the job, not just a shard's. Shards of one job
// therefore agree on it, and merge_manifests can tell parts of different jobs apart.
std::string job_fingerprint(const std::vector<planned_record>& records, dataset_format format) {
  sha256_stream digest;
  const std::string head = std::string("dalvo batch job\nformat ") + format_name(format) +
                           "\nrecords " + std::to_string(records.size()) + "\n";
  digest.add(head.data(), head.size());
  const auto count = static_cast<std::int64_t>(records.size());
  for (const planned_record& r : records) {
    const std::string line = row_identity(r, record_name(r.index, count)) + "\n";
    digest.add(line.data(), line.size());
  }
  return digest.hex();
}

// Makes one shard: sweeps leftovers, keeps the records of earlier runs that still verify, and
// makes the rest on worker threads. This thread alone writes the journal. The manifest comes last,
// and only when the result is complete, so a stopped or partly failed run can be started again and
// goes on from its journal.
batch_result run_batch(const batch_job& job, const progress_sink& on_progress) {
  const auto start = clock_type::now();
  const auto count = static_cast<std::int64_t>(job.records.size());
  dataset_dir dir(job.dir, shard_tag(job.part));
  const std::string manifest = manifest_name(job.part);
  const std::string journal_name = manifest + ".journal";
  const job_identity identity{job_fingerprint(job.records, job.format), job.format, count};

  // The books are never written through a link either.
  try {
    for (const auto& name : {manifest, journal_name}) dir.refuse_anything_but_a_file(name);
  } catch (const record_error& e) {
    throw batch_error(e.what());
  }

  batch_result result;
  // What a killed run of this shard left: temporaries of its records and
  // books, its staging directory.
  std::set<std::string> own_names{manifest, journal_name, npy_name(job.part),
                                  npy_name(job.part) + ".partial"};
  for (const planned_record& r : job.records) {
    // Only this shard's names are collected, so the sweep leaves alone the temporaries of other
    // shards that may be running in the same directory.
    if (!job.part.holds(r.index)) continue;
    for (auto& f : record_files(record_name(r.index, count), job.format)) own_names.insert(f);
  }
  result.swept = static_cast<std::int64_t>(dir.sweep_stale(
      [&](std::string_view name) { return own_names.contains(std::string(name)); }));

  std::unique_ptr<npy_array> array;
  if (job.format == dataset_format::npy) array = std::make_unique<npy_array>(dir, job);
  const job_context context{job, dir, count, array.get()};

  // Records an earlier run finished, each verified against its digests.
  std::map<std::int64_t, journal_entry> listed = listed_entries(context, journal_name);
  // Pointers into the map, which stay valid because nothing is inserted into or erased from it
  // while they are in use.
  std::vector<journal_entry*> to_verify;
  for (auto& [index, e] : listed) to_verify.push_back(&e);
  // Chars and not bools: std::vector<bool> packs its elements into shared words, and workers
  // writing neighbouring elements would race.
  std::vector<char> whole(to_verify.size(), 0);
  on_workers(to_verify.size(), job.workers,
             [&](std::size_t i) { whole[i] = still_whole(context, *to_verify[i]) ? 1 : 0; });
  std::map<std::int64_t, journal_entry> entries;
  for (std::size_t i = 0; i < to_verify.size(); ++i) {
    if (whole[i]) {
      entries[to_verify[i]->index] = std::move(*to_verify[i]);
    } else {
      // The journal lists the record but its files are gone or changed, so it stays out of the
      // entries and is made again below.
      ++result.repaired;
    }
  }

  std::vector<const planned_record*> to_make;
  for (const planned_record& r : job.records) {
    if (!job.part.holds(r.index)) continue;
    ++result.in_shard;
    if (!entries.contains(r.index)) to_make.push_back(&r);
  }
  result.skipped = static_cast<std::int64_t>(entries.size());
  // Opened with the verified entries only, after the old journal has been read and checked.
  journal log(dir, journal_name, identity, entries);
  // A manifest present means the dataset is complete. One left by an
  // earlier job that this one does not match goes now (its records that
  // still hold are in the journal); this job writes its own at the end.
  if (!to_make.empty()) ::unlinkat(dir.fd(), manifest.c_str(), 0);

  batch_progress progress;
  progress.to_make = static_cast<std::int64_t>(to_make.size());
  progress.skipped = result.skipped;

  // Shared with the workers: the next record to hand out, and the finished
  // records on their way back. The job itself is only read.
  std::atomic<std::size_t> next{0};
  // Guards the queue alone. The entries, the failures, the progress and the journal belong to this
  // thread and need no lock.
  std::mutex finished_lock;
  std::condition_variable finished_ready;
  std::deque<finished_record> finished;

  // At least one thread starts even when there is nothing to make; it finds the counter at the end
  // and returns.
  const unsigned workers = std::max(
      1u, std::min<unsigned>(job.workers,
                             static_cast<unsigned>(std::max<std::size_t>(1, to_make.size()))));
  // Declared after everything the workers refer to, so it is destroyed, and its threads joined,
  // before any of that goes away.
  std::vector<std::jthread> pool;
  pool.reserve(workers);
  for (unsigned w = 0; w < workers; ++w) {
    pool.emplace_back([&] {
      for (std::size_t i; (i = next.fetch_add(1)) < to_make.size();) {
        // The long work happens outside the lock; a worker holds it only to append its result.
        finished_record done = make_record(context, *to_make[i]);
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
  // Counts failed records as done too, since each record handed out comes back exactly once. With
  // nothing to make the loop is not entered.
  while (progress.done < handed_out_limit) {
    std::deque<finished_record> batch;
    {
      std::unique_lock lock(finished_lock);
      // The timeout only refreshes the rate and time left on the display.
      finished_ready.wait_for(lock, std::chrono::milliseconds(250),
                              [&] { return !finished.empty(); });
      // Takes all that is ready in one go and releases the lock, so workers do not wait while
      // entries are written to the journal.
      batch.swap(finished);
    }
    for (finished_record& f : batch) {
      ++progress.done;
      if (f.entry) {
        if (!job_failure) {
          try {
            log.append(*f.entry);
          } catch (...) {
            // A journal that cannot be written ends the whole job, unlike a failed record. The
            // exception is kept until the workers have been told to stop.
            job_failure = std::current_exception();
            next = to_make.size();  // hand out nothing more
          }
        }
        entries[f.index] = std::move(*f.entry);
        ++result.written;
      } else {
        ++progress.failed;
        failures[f.index] = std::move(f.reason);
      }
    }
    if (job.stop != nullptr && !result.stopped && job.stop->load()) {
      // Hand out nothing more; wait for the records already started.
      result.stopped = true;
      // The old value of the counter is the number of records handed out, but each worker that
      // finds nothing left also adds one. With 10 records and 4 workers it can reach 14, hence the
      // min. Had it stood at 6, the loop would wait for those 6 only.
      const std::size_t started = std::min(next.exchange(to_make.size()), to_make.size());
      handed_out_limit = static_cast<std::int64_t>(started);
    }
    progress.elapsed_s = seconds_since(start);
    if (on_progress && !job_failure) on_progress(progress);
    if (job_failure && next >= to_make.size()) {
      // Joined before the exception leaves, so no worker is still publishing files while the
      // caller handles the error.
      pool.clear();  // joins the workers: they finish their record and stop
      std::rethrow_exception(job_failure);
    }
  }
  pool.clear();

  // The map is ordered by index, so failures are listed in record order whatever order they
  // finished in.
  for (auto& [index, reason] : failures) {
    result.failures.push_back({record_name(index, count), std::move(reason)});
  }
  if (result.complete()) {
    // The records first, durable in one go; then the books that say so.
    if (array) array->finish();
    // The order matters: were the manifest written first, a crash could leave it naming records
    // that never reached the disk.
    dir.sync();
    write_books(dir, manifest, identity, entries);
    result.manifest_path = dir.path_of(manifest);
  }
  result.elapsed_s = seconds_since(start);
  return result;
}

// Joins the manifests of all shards into one. Each part is checked against its journal, the parts
// against each other, and the files against the sizes recorded when they were written; nothing is
// joined or written until the rows have passed.
merge_result merge_manifests(const std::string& path) {
  // The whole file name has to match, so the journals, which end in .csv.journal, are passed over.
  static const std::regex part_name(R"(manifest\.(\d+)-of-(\d+)\.csv)");
  std::map<std::int64_t, std::string> parts;  // by K
  std::int64_t m = 0;
  std::error_code ec;
  fs::directory_iterator it(path, ec);
  if (ec) throw batch_error("cannot read '" + path + "': " + ec.message());
  for (const auto& entry : it) {
    const std::string file = entry.path().filename().string();
    std::smatch match;
    if (!std::regex_match(file, match, part_name)) continue;
    const std::int64_t k = std::stoll(match[1]), of = std::stoll(match[2]);
    // Zero stands for no part seen yet; from the first part on, every M must be the same.
    if (m != 0 && of != m) {
      throw batch_error("'" + path + "' holds parts of different jobs (" + parts.begin()->second +
                        ", " + file + ")");
    }
    m = of;
    // This also refuses 0-of-0, so M is at least 1 when it is used as a divisor below.
    if (k >= m) throw batch_error("'" + file + "' is not a part of " + std::to_string(m));
    parts[k] = file;
  }
  if (parts.empty()) throw batch_error("'" + path + "' holds no manifest.K-of-M.csv");
  // With K below M for each part, finding every K from 0 to M - 1 means that the set is whole.
  for (std::int64_t k = 0; k < m; ++k) {
    if (!parts.contains(k)) {
      throw batch_error("manifest." + std::to_string(k) + "-of-" + std::to_string(m) +
                        ".csv is missing: shard " + std::to_string(k) + "/" + std::to_string(m) +
                        " has not finished");
    }
  }

  dataset_dir dir(path, "merge");
  std::optional<job_identity> job;
  std::string first_part;
  std::map<std::int64_t, journal_entry> entries;
  std::map<std::int64_t, std::string> part_of;
  // How many leading cells identify a record; the label and rhythm columns behind them are not
  // compared with the journal.
  const std::size_t core_cells = csv_cells(manifest_header())->size();
  for (const auto& [k, file] : parts) {
    auto journal_of_part = read_journal(dir, file + ".journal");
    if (!journal_of_part) {
      throw batch_error("'" + dir.path_of(file + ".journal") +
                        "' is missing or unreadable: shard " + std::to_string(k) + "/" +
                        std::to_string(m) + " cannot be checked");
    }
    if (!job) {
      // The first part sets the identity that the others must equal. The names alone cannot show
      // this, since two different jobs may both be split into M shards.
      job = journal_of_part->identity;
      first_part = file;
    } else if (journal_of_part->identity != *job) {
      throw batch_error("'" + path + "' holds parts of different jobs: " + first_part +
                        " is of job " + job->fingerprint.substr(0, 12) + " (" +
                        format_name(job->format) + ", " + std::to_string(job->records) +
                        " records), " + file + " of job " +
                        journal_of_part->identity.fingerprint.substr(0, 12) + " (" +
                        format_name(journal_of_part->identity.format) + ", " +
                        std::to_string(journal_of_part->identity.records) + " records)");
    }
    std::map<std::int64_t, journal_entry> in_journal;
    for (auto& e : journal_of_part->entries) in_journal[e.index] = std::move(e);

    std::ifstream in(fs::path(path) / file);
    std::string line;
    if (!std::getline(in, line) || line.rfind(manifest_header(), 0) != 0) {
      throw batch_error("'" + file + "' does not start with the manifest header");
    }
    // Taken from this part's own header and not shared between parts, because the columns after
    // the fixed ones may differ from one shard to another.
    const std::size_t cells = csv_cells(line) ? csv_cells(line)->size() : 0;
    for (std::size_t number = 2; std::getline(in, line); ++number) {
      const std::string where = file + ":" + std::to_string(number) + ": ";
      const auto row = csv_cells(line);
      if (!row || row->size() != cells) throw batch_error(where + "not a manifest row");
      // Reads the digits up to the first comma; a row that starts with something else gives 0 and
      // is refused by the next test.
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
      auto listed = in_journal.find(index);
      std::string core;
      // The cells are quoted again by csv_cell, as row_identity does for the settings, so the text
      // can be compared directly with the journal's core.
      for (std::size_t i = 0; i < core_cells; ++i) core += (i ? "," : "") + csv_cell((*row)[i]);
      if (listed == in_journal.end() || listed->second.core != core) {
        throw batch_error(where + "record " + std::to_string(index) +
                          " is not the one its journal lists");
      }
      // The journal's entry is kept rather than the row, because it also holds the file names,
      // sizes and digests needed below.
      entries[index] = std::move(listed->second);
    }
  }
  for (std::int64_t index = 1; index <= job->records; ++index) {
    if (!entries.contains(index)) {
      throw batch_error("record " + std::to_string(index) + " is in no part");
    }
  }
  // The loop above has found every index from 1 to the job's count, so an equal size means that
  // there is no index beyond it.
  if (static_cast<std::int64_t>(entries.size()) != job->records) {
    throw batch_error("the parts list more records than the job's " + std::to_string(job->records));
  }
  // A manifest names only records that are there, as their shard wrote them.
  if (job->format == dataset_format::npy) {
    join_npy_parts(dir, m, *job, entries);
  } else {
    for (const auto& [index, e] : entries) {
      for (const auto& [name, facts] : e.files) {
        // Only presence and size are compared here; the digests are not computed again, which
        // would mean reading the whole dataset.
        const auto size = dir.size_of(name);
        if (!size) {
          throw batch_error("record " + std::to_string(index) + ": '" + dir.path_of(name) +
                            "' is missing");
        }
        if (*size != facts.size) {
          throw batch_error("record " + std::to_string(index) + ": '" + dir.path_of(name) +
                            "' holds " + std::to_string(*size) + " bytes, its shard wrote " +
                            std::to_string(facts.size));
        }
      }
    }
  }
  // The same order as in run_batch: the data first, then the manifest that vouches for it.
  dir.sync();
  write_books(dir, "manifest.csv", *job, entries);
  return {job->records, m, dir.path_of("manifest.csv")};
}

}  // namespace dalvo::batch
