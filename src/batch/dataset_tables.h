// dataset_tables: the books of a batch job, its journal and its manifest.
//
// The journal is plain text, one finished record a line, appended as
// records finish (one write each, so an interruption leaves at most a
// cut-off last line, which is ignored):
//   dalvo batch journal 1
//   job FINGERPRINT FORMAT RECORDS
//   INDEX<TAB>FILE:SIZE:SHA256 ...<TAB>LABEL=COUNT ...<TAB>RHYTHM=SECONDS ...<TAB>ROW
// where ROW is the record's manifest row up to its sha256 column. Once the
// job is complete it is rewritten whole in index order beside the manifest
// and stays: it is how a later run, and merge-manifests, know what each
// record's files must hold.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "batch/batch_run.h"
#include "batch/dataset_dir.h"
#include "common/unique_fd.h"

namespace dalvo::batch {

struct job_identity {
  std::string fingerprint;
  dataset_format format = dataset_format::csv;
  std::int64_t records = 0;

  friend bool operator==(const job_identity&, const job_identity&) = default;
};

struct journal_entry {
  std::int64_t index = 0;
  std::vector<std::pair<std::string, file_facts>> files;
  std::vector<std::pair<std::string, std::int64_t>> labels;  // "N" -> R peaks
  std::vector<std::pair<std::string, double>> rhythms;       // "sinus" -> seconds
  std::string core;  // index,name,settings...,nsamples,nbeats,sha256
};

struct journal_contents {
  job_identity identity;
  std::vector<journal_entry> entries;  // as listed (later lines win on a repeat)
};

// The journal `name` in the directory; nothing when it is missing or not a
// journal.
std::optional<journal_contents> read_journal(const dataset_dir& dir, const std::string& name);

// The journal of a run: started afresh with the entries carried over, then
// appended to.
class journal {
 public:
  journal(const dataset_dir& dir, std::string name, const job_identity& identity,
          const std::map<std::int64_t, journal_entry>& carried);
  void append(const journal_entry& e);

 private:
  [[noreturn]] void fail() const;

  const dataset_dir& dir_;
  std::string name_;
  unique_fd fd_;
};

// Writes the manifest `manifest` and its journal (manifest + ".journal")
// whole, together, rows in index order; the count columns are those of the
// labels and rhythms present in the entries.
void write_books(const dataset_dir& dir, const std::string& manifest, const job_identity& identity,
                 const std::map<std::int64_t, journal_entry>& entries);

// The manifest column of a rhythm's annotation code: "N" -> "sinus",
// "AFIB" -> "af", as --rhythm names them; an unknown code in lower case.
std::string rhythm_column_name(const std::string& code);

// signals.npy, or signals.K-of-M.npy for a shard.
std::string npy_name(const shard& part);
// How the journal names a record's row of the array: "rec000001@npy".
std::string npy_member_name(const std::string& record);

// The float32 array of an npy job, (records of the shard, leads, samples),
// written row by row as records finish (DIR/NAME.partial until complete).
class npy_array {
 public:
  // Checks that every record of the shard has the one length it needs;
  // opens the array left by an earlier run of the same shape, or makes one.
  npy_array(const dataset_dir& dir, const batch_job& job);
  // Writes a record's row; its size and digest.
  file_facts put(std::int64_t index, const record_view& view);
  // Whether the record's row holds these bytes.
  bool holds(std::int64_t index, const file_facts& facts) const;
  // Moves the array into place under its final name.
  void finish();

 private:
  std::uint64_t row_of(std::int64_t index) const;
  void open_for_writing();

  const dataset_dir& dir_;
  shard part_;
  std::string name_;
  std::uint64_t rows_ = 0, leads_ = 1, samples_ = 0;
  std::string header_;
  unique_fd fd_;
  std::mutex reopen_lock_;  // held while partial_ may change
  bool partial_ = true;
};

// merge-manifests of an npy job: the parts' rows, each checked against its
// journal digest, joined into signals.npy in index order.
void join_npy_parts(const dataset_dir& dir, std::int64_t m, const job_identity& job,
                    const std::map<std::int64_t, journal_entry>& entries);

}  // namespace dalvo::batch
