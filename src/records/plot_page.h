// plot_page: what a plot shows, before anything is drawn.
//
// A plot is ECG paper at 25 mm/s and 10 mm/mV: either one strip (one lead,
// the classic record, dalvo-ctl's signal) or a sheet of several rows (the
// standard 12-lead sheet, or one row per lead for other sets of leads).
// This part knows no drawing library: the tools build their pages here and
// hand them to the drawing (records/plot.h, or the plot module that
// records/plot_on_demand.h loads only when a plot is asked for).
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "signals/record_view.h"

namespace dalvo {

enum class plot_format { png, svg, pdf };

// By the (case-insensitive) extension; nothing for an unknown one.
std::optional<plot_format> plot_format_for(std::string_view path);

inline constexpr double plot_mm_per_s = 25.0;
inline constexpr double plot_mm_per_mv = 10.0;
inline constexpr double plot_png_px_per_mm = 10.0;

// The longest strip a picture holds: 120 s are 3 m of paper, 30,000 pixels
// of PNG, just inside the largest image the drawing library makes (32,767
// pixels a side) and the largest page PDF readers open (5 m).
inline constexpr double plot_max_seconds = 120.0;

// A letter printed above the strip at one of its samples (an R peak).
struct strip_label {
  std::int64_t sample = 0;  // index into the strip's samples
  char letter = 'N';
};

struct plot_strip {
  std::vector<double> samples;  // mV
  double rate_hz = 256.0;
  std::vector<strip_label> labels;   // in sample order; none: no label band
  std::vector<std::string> caption;  // lines beneath the grid, broken between
                                     // words where one is wider than the grid
};

// One stretch of one lead in a row of a sheet, drawn where the one before
// it in the row ends.
struct sheet_segment {
  std::string lead;             // printed at the start of the stretch
  std::vector<double> samples;  // mV
};

// Several rows of paper sharing one time axis: each row starts with its
// calibration pulse at the same place, so the stretches of different rows
// that stand one above the other were recorded at the same time.
struct plot_sheet {
  double rate_hz = 256.0;
  std::vector<std::vector<sheet_segment>> rows;  // top to bottom
  std::vector<strip_label> labels;               // samples from the start of a row's trace
  std::vector<std::string> caption;              // as for a strip
};

// The standard 12-lead sheet's columns: 3 rows of 4 stretches of 2.5 s,
// then 10 s of lead II (the rhythm strip) beneath.
inline constexpr std::string_view sheet_layout[3][4] = {
    {"I", "aVR", "V1", "V4"}, {"II", "aVL", "V2", "V5"}, {"III", "aVF", "V3", "V6"}};
inline constexpr std::string_view sheet_rhythm_lead = "II";
inline constexpr double sheet_seconds = 10.0;

// Whether the record holds the twelve standard leads (in any order, with
// any others beside them).
bool has_twelve_leads(const record_view& view);

// The sheet of `count` samples (at most 10 s' worth) from sample `first` of
// a record with the twelve standard leads: the 3 x 4 stretches and the lead
// II rhythm strip, the record's R peaks labelled with their beats. A shorter
// stretch of record gives each column a quarter of it. No caption.
plot_sheet twelve_lead_sheet(const record_view& view, std::uint64_t first, std::uint64_t count);

// A row per lead, each `count` samples from `first`, named and labelled as
// above: how records of other sets of leads are shown. No caption.
plot_sheet lead_rows_sheet(const record_view& view, std::uint64_t first, std::uint64_t count);

// The caption line of the paper's scale and what the strip holds:
// "25 mm/s   10 mm/mV   256 Hz   722 samples (2.82 s)   dalvo".
std::string plot_scale_line(const plot_strip& strip);
// The same for a sheet: its rows' duration, and the number of leads.
std::string plot_scale_line(const plot_sheet& sheet);

// What the drawing reported when it could not make or write the picture.
class plot_error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace dalvo
