// batch_run: making the records of a batch job on several threads, with a
// manifest and a journal, so that a job can be resumed, sharded and merged.
//
// Each worker thread takes the next record to make, runs its own engine,
// writes the record's file(s) whole or not at all (dataset_dir.h: staged
// privately, moved in by rename, never through a link) and hands back what
// it wrote; the calling thread keeps the books. It appends each finished
// record to the journal (DIR/manifest.csv.journal, or
// DIR/manifest.K-of-M.csv.journal for a shard): the record's manifest row,
// its beat and rhythm counts and the size and SHA-256 of each of its files.
// Workers share the read-only job and a counter of records handed out,
// nothing else.
//
// The manifest row of a record: index, name, every setting (as
// describe_settings writes it), nsamples, nbeats (R peaks in the record),
// the SHA-256 of the signal as little-endian doubles, then for each beat
// label present in the dataset n_LABEL (n_N, n_V, ...: its beats in this
// record) and for each rhythm present s_RHYTHM (s_sinus, s_af, ...: its
// seconds). When every record of the shard has been made, the directory is
// synced once, then the manifest (manifest.csv or manifest.K-of-M.csv) and
// the journal, rows in index order, are written whole together: a manifest
// present means a complete dataset.
//
// The journal names the job by a fingerprint: the SHA-256 of its format,
// its size and every record's settings. A later run of the same job
// verifies each record the journal lists against the sizes and digests
// there (reading the files back) and writes again those that differ, so
// that neither the manifest nor the records depend on the number of workers,
// on shards or on interruptions.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "batch/batch_plan.h"
#include "records/writers.h"

namespace dalvo::batch {

// How records are stored: a file (or a WFDB file group) per record, or
// npy, one float32 array of every record (records, leads, samples).
enum class dataset_format { csv, f32, edf, wfdb, npy };

// "csv", "f32", "edf", "wfdb", "npy".
const char* format_name(dataset_format format);
std::optional<dataset_format> dataset_format_named(std::string_view name);

struct batch_job {
  std::string dir;                      // created when missing
  std::vector<planned_record> records;  // the whole job, indices 1..n in order
  dataset_format format = dataset_format::csv;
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
  std::int64_t skipped = 0;              // verified complete, left as they were
  std::int64_t repaired = 0;             // listed as complete but damaged: written again
  std::int64_t swept = 0;                // temporaries of killed runs removed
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
// directory (rec000001.hea, rec000001.dat, ... for WFDB; none for npy).
std::vector<std::string> record_files(const std::string& name, dataset_format format);

// The job's fingerprint: SHA-256 of its format, size and every record's
// settings, the same in every shard.
std::string job_fingerprint(const std::vector<planned_record>& records, dataset_format format);

struct merge_result {
  std::int64_t records = 0;
  std::int64_t parts = 0;
  std::string manifest_path;
};

// Joins DIR/manifest.K-of-M.csv for K = 0..M-1 (and their journals) into
// DIR/manifest.csv and its journal, rows in index order: the files the
// whole job run on one machine writes. Throws batch_error when a part or its
// journal is missing, the parts are of different jobs (M or fingerprint), a
// row is in the wrong part or differs from its journal, or a record is
// missing, doubled, or its files are not there as the journal lists them.
merge_result merge_manifests(const std::string& dir);

}  // namespace dalvo::batch
