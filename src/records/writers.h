// writers: records as the files people open, and as the bytes of standard
// output and streams.
//
// Every format has one encoder, a record_sink (record_sink.h): it takes the
// header, then blocks of frames with the ground truth they reveal, then
// finish. File encoders stage their files in a file_set: the bytes go block
// by block into temporaries beside the targets, and the files appear when
// the set commits, whole or not at all (whole_file.h). record_files is a
// sink that feeds several encoders and commits their set at finish, so a
// tool writing a signal with its annotation and RR files gets all or none.
// Errors are record_error, naming the file asked for.
//
// The write_* functions take a finished record_view and feed it through the
// same encoders as one block (put_record); each comes in a form that commits
// at once and one that stages in the caller's file_set.
//
// Signal formats (the text sample formats are described in sample_text.h):
//  .csv   sample_format::csv;
//  .f32   sample_format::f32;
//  .edf   EDF+: one signal per lead in mV labelled "ECG <lead>" ("ECG II"
//         for the classic single lead, which is drawn like lead II), the
//         beats and rhythm changes as annotations (edf_writer.h);
//  .hea   a WFDB record: NAME.hea, NAME.dat (signal format 16, the leads
//         interleaved) and, with annotations, NAME.atr and NAME.pqrst
//         (wfdb_writer.h).
// Records of several leads: frames are sample-major everywhere; CSV has a
// column per lead, f32 the frame's values side by side, WFDB one signal line
// per lead with its name as description, EDF+ one signal per lead.
// The annotation CSV and the RR CSV are described at their writers.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "records/sample_text.h"
#include "records/whole_file.h"
#include "signals/annotation.h"
#include "signals/record_sink.h"
#include "signals/record_view.h"

namespace dalvo {

// The file formats a name chooses by its extension.
enum class record_format { csv, f32, edf, wfdb };

// By the extension, whatever its case: .csv, .f32, .edf, .hea. Nothing for
// any other (or none).
std::optional<record_format> record_format_for(std::string_view path);

// The header a finished view stands for (its length known).
record_header header_of(const record_view& view);

// Feeds a finished view to a sink: begin, one block holding everything,
// finish.
void put_record(record_sink& sink, const record_view& view);

// ---- the encoders ---------------------------------------------------------

struct wfdb_options {
  // NAME.atr and NAME.pqrst from the fiducials and rhythm changes (even
  // when they hold nothing: an empty annotation file is a valid one). Off
  // for a signal without ground truth; also off when the header says the
  // record has none.
  bool annotations = true;
};

struct annotation_csv_options {
  // A fifth column "label": the beat's class, N (normal), V (premature
  // ventricular), A (premature atrial), L or R (a sinus beat with a left or
  // a right bundle-branch block); and a sixth, "rhythm": the rhythm in force
  // at the row's sample, as the .atr's aux text ("(N", "(AFIB").
  bool with_label = false;
};

// The samples in a text sample format into the file `path`.
std::unique_ptr<record_sink> sample_file_sink(file_set& out, const std::string& path,
                                              sample_format format,
                                              const csv_options& options = {});
std::unique_ptr<record_sink> edf_sink(file_set& out, const std::string& path);
// path_hea ends in .hea; the other files of the record take its stem.
std::unique_ptr<record_sink> wfdb_sink(file_set& out, const std::string& path_hea,
                                       const wfdb_options& options = {});
// Header "sample,time_s,wave,beat" (",label" with the option), then one row
// per fiducial as the blocks bring them (in sample order): the 0-based
// sample, time_s = sample / rate with 17 significant digits, the wave's name
// (P, Q, R, S, T for the peaks; P_on, P_off, QRS_on, QRS_off, T_on, T_off
// for the boundaries a record with wave boundaries has), the beat number (0
// is the partial beat the record starts in).
std::unique_ptr<record_sink> annotations_csv_sink(file_set& out, const std::string& path,
                                                  const annotation_csv_options& options = {});
// The annotation CSV's header line, and its rows block by block (for a
// stream that writes its annotations as they come). With the label, a row's
// rhythm is the last change at or before its sample among those the blocks
// brought so far.
std::string_view annotation_csv_header(bool with_label);
class annotation_csv_rows {
 public:
  annotation_csv_rows(double rate, bool with_label) : rate_(rate), with_label_(with_label) {}
  void append(std::span<const fiducial> fiducials, std::span<const rhythm_change> rhythm,
              std::string& out);

 private:
  std::string_view rhythm_in_force_at(std::int64_t sample) const;

  double rate_;
  bool with_label_;
  std::vector<std::pair<std::int64_t, std::string>> changes_;  // sample, text, in sample order
};

// The signal in the format its extension names (record_format_for); an
// unknown extension throws record_error saying which ones are known.
std::unique_ptr<record_sink> record_file_sink(file_set& out, const std::string& path);

// Header "beat,r_sample,r_time_s,rr_s", then one row per beat, the times
// with 17 significant digits; rows are added as they become known.
class rr_csv_writer {
 public:
  rr_csv_writer(file_set& out, const std::string& path);
  void put(std::span<const rr_row> rows);

 private:
  whole_file& file_;
};

// Several encoders fed one record; finish() finishes each, then commits the
// set, so the files appear together or not at all. Destroyed unfinished,
// it leaves every target as it was.
class record_files : public record_sink {
 public:
  // The set the encoders stage in (pass it to the factories above).
  file_set& files() { return files_; }
  void add(std::unique_ptr<record_sink> sink);

  void begin(const record_header& header) override;
  void put(const record_block& block) override;
  void finish() override;

 private:
  file_set files_;
  std::vector<std::unique_ptr<record_sink>> sinks_;
};

// ---- a finished record at once --------------------------------------------

void write_csv(const std::string& path, const record_view& view, const csv_options& options = {});
// The same bytes in memory (for standard output).
std::string csv_text(const record_view& view, const csv_options& options = {});
void write_csv(file_set& out, const std::string& path, const record_view& view,
               const csv_options& options = {});

// The bytes of a finished record in any text sample format.
std::string sample_text(const record_view& view, sample_format format,
                        const csv_options& options = {});

void write_f32(const std::string& path, const record_view& view);
std::string f32_bytes(const record_view& view);
void write_f32(file_set& out, const std::string& path, const record_view& view);

void write_edf(const std::string& path, const record_view& view);
void write_edf(file_set& out, const std::string& path, const record_view& view);

void write_wfdb(const std::string& path_hea, const record_view& view,
                const wfdb_options& options = {});
void write_wfdb(file_set& out, const std::string& path_hea, const record_view& view,
                const wfdb_options& options = {});

void write_annotations_csv(const std::string& path, const record_view& view,
                           const annotation_csv_options& options = {});
void write_annotations_csv(file_set& out, const std::string& path, const record_view& view,
                           const annotation_csv_options& options = {});

void write_rr_csv(const std::string& path, std::span<const rr_row> rows);
void write_rr_csv(file_set& out, const std::string& path, std::span<const rr_row> rows);

void write_record(const std::string& path, const record_view& view);
void write_record(file_set& out, const std::string& path, const record_view& view);

}  // namespace dalvo
