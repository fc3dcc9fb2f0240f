// writers: the sample-text and annotation encoders, the set of encoders of
// one run, and the finished-record wrappers over them all.
#include "records/writers.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <optional>
#include <utility>

#include "records/file_extension.h"

namespace dalvo {
namespace {

// The samples in a text sample format, each block's bytes straight into
// the file.
class sample_file_encoder : public record_sink {
 public:
  // Registering the file creates its temporary at once, so a path that cannot be created throws
  // here, before any sample is encoded. The set owns the whole_file and this object keeps only a
  // reference, so the set must outlive the sink.
  sample_file_encoder(file_set& out, const std::string& path, sample_format format,
                      const csv_options& options)
      : file_(out.add(path)), format_(format), options_(options) {}

  void begin(const record_header& header) override {
    // The encoder needs the record's header, so it exists only from begin() on; put() dereferences
    // it unchecked and must come later.
    encoder_.emplace(format_, header, options_);
    file_.write(encoder_->header_text());
  }
  void put(const record_block& block) override {
    // append() adds to what the string holds, so without the clear each block would be written
    // again with the next one. Reusing the member also spares an allocation per block.
    bytes_.clear();
    encoder_->append(block.frames, bytes_);
    file_.write(bytes_);
  }
  // This flushes and closes the temporary only. The target changes when the owner of the set
  // commits it.
  void finish() override { file_.finish(); }

 private:
  whole_file& file_;
  sample_format format_;
  csv_options options_;
  std::optional<sample_encoder> encoder_;
  std::string bytes_;
};

// Turns each block's fiducials and rhythm changes into CSV rows; the samples of a block are
// ignored. One rows object lasts from begin() to the end, because a rhythm set in an early block
// still labels beats of later ones.
class annotation_csv_encoder : public record_sink {
 public:
  annotation_csv_encoder(file_set& out, const std::string& path,
                         const annotation_csv_options& options)
      : file_(out.add(path)), options_(options) {}

  void begin(const record_header& header) override {
    rows_of_.emplace(header.rate, options_.with_label);
    file_.write(annotation_csv_header(options_.with_label));
  }
  void put(const record_block& block) override {
    rows_.clear();
    rows_of_->append(block.fiducials, block.rhythm, rows_);
    file_.write(rows_);
  }
  void finish() override { file_.finish(); }

 private:
  whole_file& file_;
  annotation_csv_options options_;
  std::optional<annotation_csv_rows> rows_of_;
  std::string rows_;
};

// Commits a single-file writer's output at once.
template <class Write>
void write_alone(Write&& write) {
  // If write throws, the set is destroyed uncommitted: the temporary goes and the old target stays
  // as it was.
  file_set out;
  write(out);
  out.commit();
}

// Collects a sink's bytes in memory.
std::string text_of(const record_view& view, sample_format format, const csv_options& options) {
  sample_encoder encoder(format, header_of(view), options);
  std::string text = encoder.header_text();
  encoder.append(view.samples, text);
  return text;
}

}  // namespace

// The columns must match the fields that annotation_csv_rows::append prints for the same
// with_label value.
std::string_view annotation_csv_header(bool with_label) {
  return with_label ? "sample,time_s,wave,beat,label,rhythm\n" : "sample,time_s,wave,beat\n";
}

void annotation_csv_rows::append(std::span<const fiducial> fiducials,
                                 std::span<const rhythm_change> rhythm, std::string& out) {
  // The block's changes are stored before any of its rows is made, so a fiducial at or after a
  // change in the same block already gets the new rhythm.
  for (const rhythm_change& c : rhythm) changes_.emplace_back(c.sample, rhythm_text(c));
  for (const fiducial& f : fiducials) {
    const std::string_view name = wave_name(f.kind);
    // Two 64-bit integers take up to 20 characters each, the time up to 24, commas and label 6,
    // the closing zero 1: 71 in all, which leaves 57 for the wave name. snprintf returns the
    // length it wanted, not what fitted, so a longer row would break the append below.
    char row[128];
    // Seventeen significant digits let a reader recover the exact double; sample 250 at a rate of
    // 500 prints as 0.5. The name goes in with an explicit length, as a string_view need not end
    // in a zero.
    int n = std::snprintf(row, sizeof row, "%lld,%.17g,%.*s,%lld", static_cast<long long>(f.sample),
                          static_cast<double>(f.sample) / rate_, static_cast<int>(name.size()),
                          name.data(), static_cast<long long>(f.beat));
    if (with_label_)
      n += std::snprintf(row + n, sizeof row - static_cast<std::size_t>(n), ",%c,",
                         beat_letter(f.type));
    out.append(row, static_cast<std::size_t>(n));
    // The rhythm text is added outside the fixed buffer, so its length is not limited by it.
    // Before the first change the field is empty, but the comma ahead of it keeps the column
    // count.
    if (with_label_) out += rhythm_in_force_at(f.sample);
    out += '\n';
  }
}

// Finds the first change later than the sample and steps back one. With changes at 0 and 5000,
// sample 4999 gets the first and sample 5000 the second. The view points into changes_, so it must
// be used before the next append() adds to that vector.
std::string_view annotation_csv_rows::rhythm_in_force_at(std::int64_t sample) const {
  // Changes come in sample order; the rows of a beat may come after a later
  // change, so the search is over all of them, not a running state.
  const auto after = std::upper_bound(
      changes_.begin(), changes_.end(), sample,
      [](std::int64_t s, const std::pair<std::int64_t, std::string>& c) { return s < c.first; });
  if (after == changes_.begin()) return {};
  return std::prev(after)->second;
}

std::optional<record_format> record_format_for(std::string_view path) {
  const std::string ext = lower_extension(path);
  if (ext == "csv") return record_format::csv;
  if (ext == "f32") return record_format::f32;
  if (ext == "edf") return record_format::edf;
  if (ext == "hea") return record_format::wfdb;
  return std::nullopt;
}

record_header header_of(const record_view& view) {
  record_header header;
  header.rate = view.rate;
  header.leads.assign(view.leads.begin(), view.leads.end());
  header.description = std::string(view.description);
  header.start = view.start;
  header.length = view.sample_count();
  // Set for every finished record, even one whose fiducials are empty.
  header.ground_truth = true;
  return header;
}

// The whole record goes through as a single block, in the order sinks rely on. Committing is left
// to whoever owns the set.
void put_record(record_sink& sink, const record_view& view) {
  sink.begin(header_of(view));
  sink.put({view.samples, view.fiducials, view.rhythm});
  sink.finish();
}

std::unique_ptr<record_sink> sample_file_sink(file_set& out, const std::string& path,
                                              sample_format format, const csv_options& options) {
  return std::make_unique<sample_file_encoder>(out, path, format, options);
}

std::unique_ptr<record_sink> annotations_csv_sink(file_set& out, const std::string& path,
                                                  const annotation_csv_options& options) {
  return std::make_unique<annotation_csv_encoder>(out, path, options);
}

std::unique_ptr<record_sink> record_file_sink(file_set& out, const std::string& path) {
  // The format is settled before a sink is made, so an unknown extension throws without adding a
  // file to the set.
  const std::optional<record_format> format = record_format_for(path);
  if (!format)
    throw record_error(path, "cannot tell its format from the name (use .csv, .f32, .edf or .hea)");
  switch (*format) {
    case record_format::csv:
      return sample_file_sink(out, path, sample_format::csv);
    case record_format::f32:
      return sample_file_sink(out, path, sample_format::f32);
    case record_format::edf:
      return edf_sink(out, path);
    case record_format::wfdb:
      return wfdb_sink(out, path);
  }
  return nullptr;
}

// The heading is written on construction, so a record without rows still gives a valid file. There
// is no finish() here; the set's commit flushes and closes the file.
rr_csv_writer::rr_csv_writer(file_set& out, const std::string& path) : file_(out.add(path)) {
  file_.write("beat,r_sample,r_time_s,rr_s\n");
}

void rr_csv_writer::put(std::span<const rr_row> rows) {
  for (const rr_row& row : rows) {
    // Two integers of at most 20 characters, two doubles of at most 24 and four separators make
    // 92, so a line always fits.
    char line[128];
    const int n = std::snprintf(line, sizeof line, "%lld,%lld,%.17g,%.17g\n",
                                static_cast<long long>(row.beat),
                                static_cast<long long>(row.r_sample), row.r_time_s, row.rr_s);
    file_.write(std::string_view(line, static_cast<std::size_t>(n)));
  }
}

void record_files::add(std::unique_ptr<record_sink> sink) { sinks_.push_back(std::move(sink)); }

void record_files::begin(const record_header& header) {
  for (auto& sink : sinks_) sink->begin(header);
}

void record_files::put(const record_block& block) {
  for (auto& sink : sinks_) sink->put(block);
}

void record_files::finish() {
  // Every sink finishes before the commit, since a sink may still write its last bytes then. If
  // one throws, no target has been touched yet.
  for (auto& sink : sinks_) sink->finish();
  files_.commit();
}

// ---- the wrappers -----------------------------------------------------------

void write_csv(file_set& out, const std::string& path, const record_view& view,
               const csv_options& options) {
  // The sink dies at the end of this statement, but its file lives on in the set until the caller
  // commits.
  put_record(*sample_file_sink(out, path, sample_format::csv, options), view);
}

void write_csv(const std::string& path, const record_view& view, const csv_options& options) {
  write_alone([&](file_set& out) { write_csv(out, path, view, options); });
}

std::string csv_text(const record_view& view, const csv_options& options) {
  return text_of(view, sample_format::csv, options);
}

std::string sample_text(const record_view& view, sample_format format, const csv_options& options) {
  return text_of(view, format, options);
}

void write_f32(file_set& out, const std::string& path, const record_view& view) {
  put_record(*sample_file_sink(out, path, sample_format::f32), view);
}

// The result is binary and may hold zero bytes, so use its size, not a C string's end.
std::string f32_bytes(const record_view& view) { return text_of(view, sample_format::f32, {}); }

void write_f32(const std::string& path, const record_view& view) {
  write_alone([&](file_set& out) { write_f32(out, path, view); });
}

void write_edf(file_set& out, const std::string& path, const record_view& view) {
  put_record(*edf_sink(out, path), view);
}

void write_edf(const std::string& path, const record_view& view) {
  write_alone([&](file_set& out) { write_edf(out, path, view); });
}

void write_wfdb(file_set& out, const std::string& path_hea, const record_view& view,
                const wfdb_options& options) {
  put_record(*wfdb_sink(out, path_hea, options), view);
}

void write_wfdb(const std::string& path_hea, const record_view& view, const wfdb_options& options) {
  write_alone([&](file_set& out) { write_wfdb(out, path_hea, view, options); });
}

void write_annotations_csv(file_set& out, const std::string& path, const record_view& view,
                           const annotation_csv_options& options) {
  put_record(*annotations_csv_sink(out, path, options), view);
}

void write_annotations_csv(const std::string& path, const record_view& view,
                           const annotation_csv_options& options) {
  write_alone([&](file_set& out) { write_annotations_csv(out, path, view, options); });
}

void write_rr_csv(file_set& out, const std::string& path, std::span<const rr_row> rows) {
  // The writer is a temporary; rows still buffered stay with the whole_file in the set and reach
  // the disk at commit.
  rr_csv_writer(out, path).put(rows);
}

void write_rr_csv(const std::string& path, std::span<const rr_row> rows) {
  write_alone([&](file_set& out) { write_rr_csv(out, path, rows); });
}

void write_record(file_set& out, const std::string& path, const record_view& view) {
  put_record(*record_file_sink(out, path), view);
}

void write_record(const std::string& path, const record_view& view) {
  // A .hea path can put several files into the set; the one commit makes them appear together or
  // undoes the renames.
  write_alone([&](file_set& out) { write_record(out, path, view); });
}

}  // namespace dalvo
