// plot: ECG-paper drawing with cairo, to PNG, SVG or PDF.
#include "records/plot.h"

#include <cairo-pdf.h>
#include <cairo-svg.h>
#include <cairo.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <memory>

#include "records/file_extension.h"

namespace dalvo {
namespace {

constexpr double margin_mm = 3.0;
constexpr double label_band_mm = 5.0;
constexpr double label_font_mm = 3.2;
constexpr double grid_height_mm = 25.0;
constexpr double baseline_mm = 15.0;    // from the top of the grid: room for 1.5 mV above
constexpr double pulse_start_mm = 5.0;  // the calibration pulse rises here ...
constexpr double pulse_width_mm = 5.0;  // ... and lasts 0.2 s
constexpr double lead_mm = 2.5;         // baseline drawn before and after the pulse
constexpr double trace_start_mm = 15.0;
constexpr double caption_line_mm = 4.0;
constexpr double caption_font_mm = 2.8;
constexpr double pt_per_mm = 72.0 / 25.4;

struct rgb {
  double r, g, b;
};
constexpr rgb paper{1.0, 0.965, 0.955};
constexpr rgb minor_line{0.97, 0.74, 0.74};
constexpr rgb major_line{0.87, 0.36, 0.36};
constexpr rgb ink{0.06, 0.06, 0.10};

double duration_s(const plot_strip& strip) {
  return static_cast<double>(strip.samples.size()) / strip.rate_hz;
}

double grid_width_mm(const plot_strip& strip) {
  const double needed = trace_start_mm + duration_s(strip) * plot_mm_per_s + lead_mm;
  return std::ceil(needed / 5.0) * 5.0;
}

double band_mm(const plot_strip& strip) { return strip.labels.empty() ? 0.0 : label_band_mm; }

void select_caption_font(cairo_t* cr) {
  cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, caption_font_mm);
}

// The caption lines broken between words so that each fits the grid's
// width (a word longer than that stands alone). Measured with the font the
// caption is drawn in, on a scratch surface, so the page can be sized first:
// at the PNG's scale with unhinted metrics (the true widths), less 3 mm for
// what hinting adds on a line when it is drawn.
std::vector<std::string> caption_lines(const plot_strip& strip) {
  std::vector<std::string> lines;
  if (strip.caption.empty()) return lines;
  cairo_surface_t* scratch = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 1, 1);
  cairo_t* cr = cairo_create(scratch);
  cairo_scale(cr, plot_png_px_per_mm, plot_png_px_per_mm);
  cairo_font_options_t* options = cairo_font_options_create();
  cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
  cairo_set_font_options(cr, options);
  cairo_font_options_destroy(options);
  select_caption_font(cr);
  const double width = grid_width_mm(strip) - 3.0;
  const auto fits = [&](const std::string& text) {
    cairo_text_extents_t box;
    cairo_text_extents(cr, text.c_str(), &box);
    return box.x_advance <= width;
  };
  for (const std::string& line : strip.caption) {
    std::string current;
    std::size_t pos = 0;
    while (pos <= line.size()) {
      // A word with the spaces before it, so that a line keeps its spacing.
      std::size_t start = pos;
      while (start < line.size() && line[start] == ' ') ++start;
      const std::size_t end = std::min(line.find(' ', start), line.size());
      const std::string piece = line.substr(pos, end - pos);
      if (!current.empty() && !fits(current + piece)) {
        lines.push_back(current);
        current = line.substr(start, end - start);
      } else {
        current += piece;
      }
      pos = end == line.size() ? line.size() + 1 : end;
    }
    lines.push_back(current);
  }
  cairo_destroy(cr);
  cairo_surface_destroy(scratch);
  return lines;
}

// Three lines of caption took 15 mm: half a millimetre of gap, a line each,
// and room for the descenders of the last.
double caption_height_mm(const plot_strip& strip) {
  const std::size_t lines = caption_lines(strip).size();
  return lines == 0 ? 0.0 : 3.0 + caption_line_mm * static_cast<double>(lines);
}

double x_of_sample(const plot_strip& strip, double k) {
  return trace_start_mm + k * plot_mm_per_s / strip.rate_hz;
}

void set_colour(cairo_t* cr, rgb c) { cairo_set_source_rgb(cr, c.r, c.g, c.b); }

void draw_grid_lines(cairo_t* cr, double width, double step, double line_mm, rgb colour) {
  set_colour(cr, colour);
  cairo_set_line_width(cr, line_mm);
  const int columns = static_cast<int>(std::lround(width / step));
  const int rows = static_cast<int>(std::lround(grid_height_mm / step));
  for (int i = 0; i <= columns; ++i) {
    cairo_move_to(cr, i * step, 0.0);
    cairo_line_to(cr, i * step, grid_height_mm);
  }
  for (int j = 0; j <= rows; ++j) {
    cairo_move_to(cr, 0.0, j * step);
    cairo_line_to(cr, width, j * step);
  }
  cairo_stroke(cr);
}

void draw_paper(cairo_t* cr, double width) {
  set_colour(cr, paper);
  cairo_rectangle(cr, 0.0, 0.0, width, grid_height_mm);
  cairo_fill(cr);
  draw_grid_lines(cr, width, 1.0, 0.08, minor_line);
  draw_grid_lines(cr, width, 5.0, 0.2, major_line);
}

double y_of(double mv) { return baseline_mm - mv * plot_mm_per_mv; }

void draw_calibration_pulse(cairo_t* cr) {
  cairo_move_to(cr, pulse_start_mm - lead_mm, y_of(0.0));
  cairo_line_to(cr, pulse_start_mm, y_of(0.0));
  cairo_line_to(cr, pulse_start_mm, y_of(1.0));
  cairo_line_to(cr, pulse_start_mm + pulse_width_mm, y_of(1.0));
  cairo_line_to(cr, pulse_start_mm + pulse_width_mm, y_of(0.0));
  cairo_line_to(cr, pulse_start_mm + pulse_width_mm + lead_mm, y_of(0.0));
}

void draw_trace(cairo_t* cr, const plot_strip& strip, double width) {
  set_colour(cr, ink);
  cairo_set_line_width(cr, 0.3);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  draw_calibration_pulse(cr);
  cairo_stroke(cr);

  cairo_save(cr);
  cairo_rectangle(cr, 0.0, 0.0, width, grid_height_mm);
  cairo_clip(cr);
  for (std::size_t k = 0; k < strip.samples.size(); ++k) {
    const double x = x_of_sample(strip, static_cast<double>(k));
    const double y = y_of(strip.samples[k]);
    if (k == 0)
      cairo_move_to(cr, x, y);
    else
      cairo_line_to(cr, x, y);
  }
  cairo_stroke(cr);
  cairo_restore(cr);
}

// Labels are drawn from the page's origin, where plot_label_places measures.
void draw_labels(cairo_t* cr, const plot_strip& strip) {
  set_colour(cr, ink);
  cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
  cairo_set_font_size(cr, label_font_mm);
  for (const label_place& place : plot_label_places(strip)) {
    const char text[2] = {place.letter, '\0'};
    cairo_text_extents_t box;
    cairo_text_extents(cr, text, &box);
    cairo_move_to(cr, place.x_mm - box.x_bearing - box.width / 2.0,
                  place.y_mm - box.y_bearing - box.height / 2.0);
    cairo_show_text(cr, text);
  }
}

void draw_caption(cairo_t* cr, const plot_strip& strip) {
  set_colour(cr, ink);
  select_caption_font(cr);
  double y = grid_height_mm + 0.5;
  for (const std::string& line : caption_lines(strip)) {
    y += caption_line_mm;
    cairo_move_to(cr, 0.0, y);
    cairo_show_text(cr, line.c_str());
  }
}

void draw_page(cairo_t* cr, double mm_scale, const plot_strip& strip) {
  const plot_size_mm page = plot_page_size(strip);
  cairo_scale(cr, mm_scale, mm_scale);
  cairo_set_source_rgb(cr, 1.0, 1.0, 1.0);
  cairo_rectangle(cr, 0.0, 0.0, page.width, page.height);
  cairo_fill(cr);
  draw_labels(cr, strip);
  cairo_translate(cr, margin_mm, margin_mm + band_mm(strip));
  const double width = grid_width_mm(strip);
  draw_paper(cr, width);
  draw_trace(cr, strip, width);
  draw_caption(cr, strip);
}

struct surface_free {
  void operator()(cairo_surface_t* s) const noexcept { cairo_surface_destroy(s); }
};
struct context_free {
  void operator()(cairo_t* c) const noexcept { cairo_destroy(c); }
};
using surface_ptr = std::unique_ptr<cairo_surface_t, surface_free>;
using context_ptr = std::unique_ptr<cairo_t, context_free>;

void check(cairo_status_t status) {
  if (status != CAIRO_STATUS_SUCCESS) throw plot_error(cairo_status_to_string(status));
}

surface_ptr make_surface(const std::string& path, plot_format format, plot_size_mm page) {
  switch (format) {
    case plot_format::png:
      return surface_ptr(cairo_image_surface_create(
          CAIRO_FORMAT_RGB24, static_cast<int>(std::lround(page.width * plot_png_px_per_mm)),
          static_cast<int>(std::lround(page.height * plot_png_px_per_mm))));
    case plot_format::svg:
      return surface_ptr(
          cairo_svg_surface_create(path.c_str(), page.width * pt_per_mm, page.height * pt_per_mm));
    case plot_format::pdf:
      return surface_ptr(
          cairo_pdf_surface_create(path.c_str(), page.width * pt_per_mm, page.height * pt_per_mm));
  }
  return nullptr;
}

}  // namespace

std::optional<plot_format> plot_format_for(std::string_view path) {
  const std::string ext = lower_extension(path);
  if (ext == "png") return plot_format::png;
  if (ext == "svg") return plot_format::svg;
  if (ext == "pdf") return plot_format::pdf;
  return std::nullopt;
}

plot_size_mm plot_page_size(const plot_strip& strip) {
  return {grid_width_mm(strip) + 2.0 * margin_mm,
          band_mm(strip) + grid_height_mm + caption_height_mm(strip) + 2.0 * margin_mm};
}

std::vector<label_place> plot_label_places(const plot_strip& strip) {
  std::vector<label_place> places;
  const auto n = static_cast<std::int64_t>(strip.samples.size());
  for (const strip_label& label : strip.labels) {
    if (label.sample < 0 || label.sample >= n) continue;
    places.push_back({margin_mm + x_of_sample(strip, static_cast<double>(label.sample)),
                      margin_mm + label_band_mm / 2.0, label.letter});
  }
  return places;
}

std::string plot_scale_line(const plot_strip& strip) {
  char text[160];
  std::snprintf(text, sizeof text, "25 mm/s   10 mm/mV   %g Hz   %zu samples (%.2f s)   dalvo",
                strip.rate_hz, strip.samples.size(), duration_s(strip));
  return text;
}

void write_plot(const std::string& path, plot_format format, const plot_strip& strip) {
  const plot_size_mm page = plot_page_size(strip);
  surface_ptr surface = make_surface(path, format, page);
  check(cairo_surface_status(surface.get()));
  {
    context_ptr cr(cairo_create(surface.get()));
    draw_page(cr.get(), format == plot_format::png ? plot_png_px_per_mm : pt_per_mm, strip);
    check(cairo_status(cr.get()));
  }
  if (format == plot_format::png) check(cairo_surface_write_to_png(surface.get(), path.c_str()));
  cairo_surface_finish(surface.get());
  check(cairo_surface_status(surface.get()));
}

}  // namespace dalvo
