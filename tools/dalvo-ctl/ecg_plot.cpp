// ecg_plot: ECG-paper drawing with cairo, to PNG, SVG or PDF.
#include "ecg_plot.h"

#include <cairo-pdf.h>
#include <cairo-svg.h>
#include <cairo.h>

#include <cmath>
#include <cstdio>
#include <memory>

#include "ctl_failure.h"

namespace dalvo {
namespace {

constexpr double margin_mm = 3.0;
constexpr double grid_height_mm = 25.0;
constexpr double baseline_mm = 15.0;    // from the top of the grid: room for 1.5 mV above
constexpr double pulse_start_mm = 5.0;  // the calibration pulse rises here ...
constexpr double pulse_width_mm = 5.0;  // ... and lasts 0.2 s
constexpr double lead_mm = 2.5;         // baseline drawn before and after the pulse
constexpr double trace_start_mm = 15.0;
constexpr double caption_height_mm = 15.0;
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

double grid_width_mm(const ecg_strip& strip) {
  const double needed = trace_start_mm + strip.duration_s() * plot_mm_per_s + lead_mm;
  return std::ceil(needed / 5.0) * 5.0;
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

void draw_trace(cairo_t* cr, const ecg_strip& strip, double width) {
  set_colour(cr, ink);
  cairo_set_line_width(cr, 0.3);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  draw_calibration_pulse(cr);
  cairo_stroke(cr);

  cairo_save(cr);
  cairo_rectangle(cr, 0.0, 0.0, width, grid_height_mm);
  cairo_clip(cr);
  const double mm_per_sample = plot_mm_per_s / strip.rate_hz;
  for (std::size_t k = 0; k < strip.samples.size(); ++k) {
    const double x = trace_start_mm + static_cast<double>(k) * mm_per_sample;
    const double y = y_of(strip.samples[k]);
    if (k == 0)
      cairo_move_to(cr, x, y);
    else
      cairo_line_to(cr, x, y);
  }
  cairo_stroke(cr);
  cairo_restore(cr);
}

void draw_caption(cairo_t* cr, const ecg_strip& strip,
                  const std::optional<heart_rate_estimate>& hr) {
  set_colour(cr, ink);
  cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, caption_font_mm);
  const std::string lines[] = {plot_caption_scale(strip), plot_caption_settings(strip),
                               plot_caption_measured(hr)};
  double y = grid_height_mm + 0.5;
  for (const std::string& line : lines) {
    y += caption_line_mm;
    cairo_move_to(cr, 0.0, y);
    cairo_show_text(cr, line.c_str());
  }
}

void draw_page(cairo_t* cr, double mm_scale, const ecg_strip& strip,
               const std::optional<heart_rate_estimate>& hr) {
  const plot_size_mm page = plot_page_size(strip);
  cairo_scale(cr, mm_scale, mm_scale);
  cairo_set_source_rgb(cr, 1.0, 1.0, 1.0);
  cairo_rectangle(cr, 0.0, 0.0, page.width, page.height);
  cairo_fill(cr);
  cairo_translate(cr, margin_mm, margin_mm);
  const double width = grid_width_mm(strip);
  draw_paper(cr, width);
  draw_trace(cr, strip, width);
  draw_caption(cr, strip, hr);
}

struct surface_free {
  void operator()(cairo_surface_t* s) const noexcept { cairo_surface_destroy(s); }
};
struct context_free {
  void operator()(cairo_t* c) const noexcept { cairo_destroy(c); }
};
using surface_ptr = std::unique_ptr<cairo_surface_t, surface_free>;
using context_ptr = std::unique_ptr<cairo_t, context_free>;

void check(cairo_status_t status, const std::string& path) {
  if (status != CAIRO_STATUS_SUCCESS)
    throw ctl_failure(exit_status::output,
                      "cannot write " + path + ": " + cairo_status_to_string(status));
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

plot_size_mm plot_page_size(const ecg_strip& strip) {
  return {grid_width_mm(strip) + 2.0 * margin_mm,
          grid_height_mm + caption_height_mm + 2.0 * margin_mm};
}

std::string plot_caption_scale(const ecg_strip& strip) {
  char text[160];
  std::snprintf(text, sizeof text, "25 mm/s   10 mm/mV   %g Hz   %zu samples (%.2f s)   dalvo",
                strip.rate_hz, strip.samples.size(), strip.duration_s());
  return text;
}

std::string plot_caption_settings(const ecg_strip& strip) {
  if (!strip.settings) return "settings: those in force in the service";
  char text[160];
  std::snprintf(text, sizeof text, "settings: HR %g bpm   LF %g Hz   HF %g Hz   LF/HF %g",
                strip.settings->hr, strip.settings->lf, strip.settings->hf, strip.settings->ratio);
  return text;
}

std::string plot_caption_measured(const std::optional<heart_rate_estimate>& hr) {
  if (!hr) return "heart rate: not measurable (fewer than 2 R peaks)";
  char text[96];
  std::snprintf(text, sizeof text, "heart rate: %.1f bpm, measured from %d R peaks", hr->bpm,
                hr->peaks);
  return text;
}

void write_plot(const std::string& path, plot_format format, const ecg_strip& strip,
                const std::optional<heart_rate_estimate>& hr) {
  const plot_size_mm page = plot_page_size(strip);
  surface_ptr surface = make_surface(path, format, page);
  check(cairo_surface_status(surface.get()), path);
  {
    context_ptr cr(cairo_create(surface.get()));
    draw_page(cr.get(), format == plot_format::png ? plot_png_px_per_mm : pt_per_mm, strip, hr);
    check(cairo_status(cr.get()), path);
  }
  if (format == plot_format::png)
    check(cairo_surface_write_to_png(surface.get(), path.c_str()), path);
  cairo_surface_finish(surface.get());
  check(cairo_surface_status(surface.get()), path);
}

}  // namespace dalvo
