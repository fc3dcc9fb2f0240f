// plot_page: the pages of the plots, built from records, without drawing.
#include "records/plot_page.h"

#include <algorithm>
#include <cstdio>

#include "records/file_extension.h"

namespace dalvo {
namespace {

// The column of the lead named `name`, or nothing.
std::optional<std::size_t> lead_index(const record_view& view, std::string_view name) {
  for (std::size_t j = 0; j < view.leads.size(); ++j)
    if (view.leads[j] == name) return j;
  return std::nullopt;
}

// Samples [from, to) of one lead of the record.
std::vector<double> lead_samples(const record_view& view, std::size_t lead, std::uint64_t from,
                                 std::uint64_t to) {
  // Samples are interleaved frame by frame, so the lead count is the stride between two samples of
  // one lead.
  const std::size_t n = view.lead_count();
  std::vector<double> out;
  // The difference is unsigned, so `from` must not exceed `to`.
  out.reserve(to - from);
  for (std::uint64_t k = from; k < to; ++k) out.push_back(view.samples[k * n + lead]);
  return out;
}

// The R peaks in [first, first + count), from the start of the stretch.
std::vector<strip_label> beat_labels(const record_view& view, std::uint64_t first,
                                     std::uint64_t count) {
  std::vector<strip_label> labels;
  for (const fiducial& f : view.fiducials) {
    // Negative positions are dropped before the cast below, which would turn them into huge
    // unsigned values.
    if (f.kind != wave::r || f.sample < 0) continue;
    const auto sample = static_cast<std::uint64_t>(f.sample);
    if (sample >= first && sample < first + count)
      labels.push_back({static_cast<std::int64_t>(sample - first), beat_letter(f.type)});
  }
  return labels;
}

// `count` clipped to the record's end.
std::uint64_t available(const record_view& view, std::uint64_t first, std::uint64_t count) {
  const std::uint64_t total = view.sample_count();
  // Testing `first` beforehand keeps the unsigned subtraction from wrapping. With 1000 samples,
  // first 900 and count 200 give 100.
  return first >= total ? 0 : std::min(count, total - first);
}

}  // namespace

std::optional<plot_format> plot_format_for(std::string_view path) {
  const std::string ext = lower_extension(path);
  if (ext == "png") return plot_format::png;
  if (ext == "svg") return plot_format::svg;
  if (ext == "pdf") return plot_format::pdf;
  return std::nullopt;
}

// Must hold before twelve_lead_sheet is called, since that dereferences lead_index for these names
// without checking.
bool has_twelve_leads(const record_view& view) {
  for (const auto& row : sheet_layout)
    for (std::string_view name : row)
      if (!lead_index(view, name)) return false;
  return true;
}

plot_sheet twelve_lead_sheet(const record_view& view, std::uint64_t first, std::uint64_t count) {
  // Clipped before the split, so that a short record still fills all four columns evenly; a start
  // past the end gives empty segments.
  count = available(view, first, count);
  plot_sheet sheet;
  sheet.rate_hz = view.rate;
  for (const auto& names : sheet_layout) {
    std::vector<sheet_segment>& row = sheet.rows.emplace_back();
    for (std::uint64_t c = 0; c < 4; ++c) {
      // Both bounds come from the whole count, so neighbouring columns meet exactly and rounding
      // loses no sample. A count of 10 is cut at 0, 2, 5, 7 and 10.
      const std::uint64_t from = first + c * count / 4;
      const std::uint64_t to = first + (c + 1) * count / 4;
      const std::string_view name = names[c];
      row.push_back({std::string(name), lead_samples(view, *lead_index(view, name), from, to)});
    }
  }
  // The rhythm lead runs unbroken over the same samples that the rows above divide among four
  // leads, so time lines up down the page.
  sheet.rows.push_back(
      {{std::string(sheet_rhythm_lead),
        lead_samples(view, *lead_index(view, sheet_rhythm_lead), first, first + count)}});
  // Label positions count from `first`, matching the sample offsets within a row.
  sheet.labels = beat_labels(view, first, count);
  return sheet;
}

plot_sheet lead_rows_sheet(const record_view& view, std::uint64_t first, std::uint64_t count) {
  count = available(view, first, count);
  plot_sheet sheet;
  sheet.rate_hz = view.rate;
  for (std::size_t j = 0; j < view.lead_count(); ++j) {
    // A record without lead names gets empty ones, for which the drawing writes no name.
    const std::string name = view.leads.empty() ? std::string() : view.leads[j];
    sheet.rows.push_back({{name, lead_samples(view, j, first, first + count)}});
  }
  sheet.labels = beat_labels(view, first, count);
  return sheet;
}

// The duration is samples over rate: 5000 samples at 500 Hz print as 10.00 s.
std::string plot_scale_line(const plot_strip& strip) {
  char text[160];
  std::snprintf(text, sizeof text, "25 mm/s   10 mm/mV   %g Hz   %zu samples (%.2f s)   dalvo",
                strip.rate_hz, strip.samples.size(),
                static_cast<double>(strip.samples.size()) / strip.rate_hz);
  return text;
}

std::string plot_scale_line(const plot_sheet& sheet) {
  std::size_t longest = 0;
  std::size_t leads = 0;
  std::vector<std::string_view> names;
  for (const auto& row : sheet.rows) {
    std::size_t samples = 0;
    for (const sheet_segment& s : row) {
      samples += s.samples.size();
      // Names are counted once, so a rhythm row repeating a lead already shown does not raise the
      // number of leads.
      if (std::find(names.begin(), names.end(), s.lead) == names.end()) names.push_back(s.lead);
    }
    // Segments in a row follow one another in time and are summed, while rows run side by side, so
    // the longest one gives the sheet's duration.
    longest = std::max(longest, samples);
  }
  leads = names.size();
  char text[160];
  std::snprintf(text, sizeof text, "25 mm/s   10 mm/mV   %g Hz   %zu leads, %.2f s   dalvo",
                sheet.rate_hz, leads, static_cast<double>(longest) / sheet.rate_hz);
  return text;
}

}  // namespace dalvo
