// plot: a strip of ECG drawn the way clinicians read ECG paper.
//
// 25 mm/s and 10 mm/mV on a 1 mm minor and 5 mm major grid in the usual red
// tones, a 1 mV calibration pulse (0.2 s wide) before the trace, the beat
// labels (N, V, A) above the grid over each R peak when the strip has them,
// and caption lines beneath. Drawing is in millimetres: SVG and PDF come out
// at true size (print at 100 % and the grid is real millimetres); PNG at 10
// pixels per millimetre. dalvo-ctl and dalvo-synth both draw through here.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace dalvo {

enum class plot_format { png, svg, pdf };

// By the (case-insensitive) extension; nothing for an unknown one.
std::optional<plot_format> plot_format_for(std::string_view path);

inline constexpr double plot_mm_per_s = 25.0;
inline constexpr double plot_mm_per_mv = 10.0;
inline constexpr double plot_png_px_per_mm = 10.0;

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

struct plot_size_mm {
  double width;
  double height;
};

// The page for a strip: the label band when there are labels, the grid
// (whole 5 mm boxes, long enough for the calibration pulse and the trace),
// the caption beneath it, and a 3 mm margin around.
plot_size_mm plot_page_size(const plot_strip& strip);

// Where each label is centred, in millimetres from the page's top left
// corner, in the order of strip.labels: over its sample's time on the
// trace, in the band above the grid.
struct label_place {
  double x_mm;
  double y_mm;
  char letter;
};
std::vector<label_place> plot_label_places(const plot_strip& strip);

// The caption line of the paper's scale and what the strip holds:
// "25 mm/s   10 mm/mV   256 Hz   722 samples (2.82 s)   dalvo".
std::string plot_scale_line(const plot_strip& strip);

// What cairo reported when it could not make or write the picture.
class plot_error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Draws the strip into `path` in the given format. Throws plot_error with
// cairo's reason (the caller names the file) when that fails.
void write_plot(const std::string& path, plot_format format, const plot_strip& strip);

}  // namespace dalvo
