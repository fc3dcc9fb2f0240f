// batch_run: making the records of a batch job on several threads, with a
// manifest, so that a job can be resumed, sharded and merged.
//
// Each worker thread takes the next record to make, runs its own engine,
// writes the record's file(s) whole or not at all and hands a manifest row
// back; the calling thread keeps the books: it appends each finished row to
// a journal (DIR/manifest.csv.partial, or DIR/manifest.K-of-M.csv.partial
// for a shard) and reports progress. Workers share the read-only job and a
// counter of records handed out, nothing else.
//
// The manifest row of a record: index, name, every setting (as
// describe_settings writes it), nsamples, nbeats (R peaks in the record) and
// the SHA-256 of the signal as little-endian doubles. When every record of
// the shard has been made, the manifest (manifest.csv or
// manifest.K-of-M.csv) is written whole with its rows in index order and the
// journal goes. A later run of the same job skips each record whose row is
// in the manifest or journal with the same settings and whose files exist,
// so the manifest does not depend on the number of workers, on shards or on
// interruptions.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "batch/batch_plan.h"
#include "records/writers.h"

namespace dalvo::batch {

struct batch_job {
  std::string dir;                      // created when missing
  std::vector<planned_record> records;  // the whole job, indices 1..n in order
  record_format format = record_format::csv;
  unsigned workers = 1;
  shard part;
  // Set (by a signal handler, say) to stop early: no record is started
  // after it is seen, those in progress are finished and kept.
  const std::atomic<bool>* stop = nullptr;
};

struct batch_progress {
  std::int64_t to_make = 0;  // records this run makes (skipped ones not counted)
  std::int64_t done = 0;     // of those, finished (made or failed)
  std::int64_t failed = 0;
  std::int64_t skipped = 0;  // already complete, left as they were
  double elapsed_s = 0.0;
};

struct record_failure {
  std::string name;    // rec000012
  std::string reason;  // "cannot write 'DIR/rec000012.csv': No space left on device"
};

struct batch_result {
  std::int64_t in_shard = 0;  // records of the job this shard holds
  std::int64_t written = 0;
  std::int64_t skipped = 0;
  std::vector<record_failure> failures;  // in index order
  std::string manifest_path;             // empty when not every record is complete
  double elapsed_s = 0.0;
  bool stopped = false;  // job.stop was seen before the end

  bool complete() const { return failures.empty() && !stopped; }
};

// Called on the calling thread after each finished record and about four
// times a second in between.
using progress_sink = std::function<void(const batch_progress&)>;

// Makes the shard's records that are not complete yet. A record that fails
// is listed and the others go on; a failure of the job itself (the
// directory or journal cannot be written) throws batch_error.
batch_result run_batch(const batch_job& job, const progress_sink& on_progress);

// manifest.csv, or manifest.K-of-M.csv for a shard of M > 1.
std::string manifest_name(const shard& part);

// The manifest's first line.
std::string manifest_header();

// The files a record of this format consists of, relative to the job's
// directory (rec000001.hea, rec000001.dat, ... for WFDB).
std::vector<std::string> record_files(const std::string& name, record_format format);

struct merge_result {
  std::int64_t records = 0;
  std::int64_t parts = 0;
  std::string manifest_path;
};

// Joins DIR/manifest.K-of-M.csv for K = 0..M-1 into DIR/manifest.csv, rows in
// index order. Throws batch_error when a part is missing, the parts disagree
// (M, header), a row is in the wrong part, or a record is missing or doubled.
merge_result merge_manifests(const std::string& dir);

}  // namespace dalvo::batch
