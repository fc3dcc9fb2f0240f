// plot: ECG-paper drawing with cairo, to PNG, SVG or PDF.
//
// A strip and a sheet are drawn by the same code: both become a layout of
// rows of stretches on one time axis, a strip's one row being 25 mm high
// and a sheet's 35 mm (room for the tall chest leads).
#include "records/plot.h"

#include <cairo-pdf.h>
#include <cairo-svg.h>
#include <cairo.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <memory>

namespace dalvo {
namespace {

constexpr double margin_mm = 3.0;
constexpr double label_band_mm = 5.0;
constexpr double label_font_mm = 3.2;
constexpr double strip_row_mm = 25.0;
constexpr double strip_baseline_mm = 15.0;  // from the row's top: room for 1.5 mV above
constexpr double sheet_row_mm = 35.0;
constexpr double sheet_baseline_mm = 20.0;  // 2 mV above, 1.5 mV below
constexpr double pulse_start_mm = 5.0;      // the calibration pulse rises here ...
constexpr double pulse_width_mm = 5.0;      // ... and lasts 0.2 s
constexpr double lead_mm = 2.5;             // baseline drawn before and after the pulse
constexpr double trace_start_mm = 15.0;
constexpr double lead_name_font_mm = 3.2;
constexpr double lead_name_inset_mm = 1.0;  // right of a stretch's start
constexpr double lead_name_top_mm = 4.5;    // the name's baseline below the row's top
constexpr double caption_line_mm = 4.0;
constexpr double caption_font_mm = 2.8;
// Cairo measures SVG and PDF surfaces in points, 72 to the inch.
constexpr double pt_per_mm = 72.0 / 25.4;

struct rgb {
  double r, g, b;
};
constexpr rgb paper{1.0, 0.965, 0.955};
constexpr rgb minor_line{0.97, 0.74, 0.74};
constexpr rgb major_line{0.87, 0.36, 0.36};
constexpr rgb ink{0.06, 0.06, 0.10};

struct stretch {
  std::string_view lead;  // empty: a strip's one unnamed lead
  const std::vector<double>* samples;
};

// What is drawn, whichever page it came from.
struct layout {
  double rate_hz;
  std::vector<std::vector<stretch>> rows;
  const std::vector<strip_label>* labels;
  const std::vector<std::string>* caption;
  double row_mm;
  double baseline_mm;

  double grid_height_mm() const { return row_mm * static_cast<double>(rows.size()); }
};

layout layout_of(const plot_strip& strip) {
  return {strip.rate_hz, {{stretch{"", &strip.samples}}},
          &strip.labels, &strip.caption,
          strip_row_mm,  strip_baseline_mm};
}

layout layout_of(const plot_sheet& sheet) {
  layout out{sheet.rate_hz, {}, &sheet.labels, &sheet.caption, sheet_row_mm, sheet_baseline_mm};
  for (const auto& row : sheet.rows) {
    std::vector<stretch>& stretches = out.rows.emplace_back();
    for (const sheet_segment& segment : row) stretches.push_back({segment.lead, &segment.samples});
  }
  return out;
}

std::size_t row_samples(const std::vector<stretch>& row) {
  std::size_t n = 0;
  for (const stretch& s : row) n += s.samples->size();
  return n;
}

double longest_row_s(const layout& page) {
  std::size_t n = 0;
  for (const auto& row : page.rows) n = std::max(n, row_samples(row));
  return static_cast<double>(n) / page.rate_hz;
}

double grid_width_mm(const layout& page) {
  const double needed = trace_start_mm + longest_row_s(page) * plot_mm_per_s + lead_mm;
  return std::ceil(needed / 5.0) * 5.0;
}

double band_mm(const layout& page) { return page.labels->empty() ? 0.0 : label_band_mm; }

void select_caption_font(cairo_t* cr) {
  cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, caption_font_mm);
}

void select_bold_font(cairo_t* cr, double size_mm) {
  cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
  cairo_set_font_size(cr, size_mm);
}

// The caption lines broken between words so that each fits the grid's
// width (a word longer than that stands alone). Measured with the font the
// caption is drawn in, on a scratch surface, so the page can be sized first:
// at the PNG's scale with unhinted metrics (the true widths), less 3 mm for
// what hinting adds on a line when it is drawn.
std::vector<std::string> caption_lines(const layout& page) {
  std::vector<std::string> lines;
  if (page.caption->empty()) return lines;
  cairo_surface_t* scratch = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 1, 1);
  cairo_t* cr = cairo_create(scratch);
  cairo_scale(cr, plot_png_px_per_mm, plot_png_px_per_mm);
  cairo_font_options_t* options = cairo_font_options_create();
  cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
  cairo_set_font_options(cr, options);
  cairo_font_options_destroy(options);
  select_caption_font(cr);
  const double width = grid_width_mm(page) - 3.0;
  const auto fits = [&](const std::string& text) {
    cairo_text_extents_t box;
    cairo_text_extents(cr, text.c_str(), &box);
    return box.x_advance <= width;
  };
  for (const std::string& line : *page.caption) {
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
double caption_height_mm(const layout& page) {
  const std::size_t lines = caption_lines(page).size();
  return lines == 0 ? 0.0 : 3.0 + caption_line_mm * static_cast<double>(lines);
}

double x_of_sample(const layout& page, double k) {
  return trace_start_mm + k * plot_mm_per_s / page.rate_hz;
}

plot_size_mm page_size(const layout& page) {
  return {grid_width_mm(page) + 2.0 * margin_mm,
          band_mm(page) + page.grid_height_mm() + caption_height_mm(page) + 2.0 * margin_mm};
}

std::vector<label_place> label_places(const layout& page) {
  std::vector<label_place> places;
  const auto n = static_cast<std::int64_t>(std::lround(longest_row_s(page) * page.rate_hz));
  for (const strip_label& label : *page.labels) {
    if (label.sample < 0 || label.sample >= n) continue;
    places.push_back({margin_mm + x_of_sample(page, static_cast<double>(label.sample)),
                      margin_mm + label_band_mm / 2.0, label.letter});
  }
  return places;
}

// From the grid's top left corner.
std::vector<lead_name_place> grid_lead_name_places(const layout& page) {
  std::vector<lead_name_place> places;
  for (std::size_t r = 0; r < page.rows.size(); ++r) {
    std::size_t k = 0;
    for (const stretch& s : page.rows[r]) {
      if (!s.lead.empty()) {
        places.push_back({x_of_sample(page, static_cast<double>(k)) + lead_name_inset_mm,
                          page.row_mm * static_cast<double>(r) + lead_name_top_mm,
                          std::string(s.lead)});
      }
      k += s.samples->size();
    }
  }
  return places;
}

void set_colour(cairo_t* cr, rgb c) { cairo_set_source_rgb(cr, c.r, c.g, c.b); }

void draw_grid_lines(cairo_t* cr, double width, double height, double step, double line_mm,
                     rgb colour) {
  set_colour(cr, colour);
  cairo_set_line_width(cr, line_mm);
  const int columns = static_cast<int>(std::lround(width / step));
  const int rows = static_cast<int>(std::lround(height / step));
  for (int i = 0; i <= columns; ++i) {
    cairo_move_to(cr, i * step, 0.0);
    cairo_line_to(cr, i * step, height);
  }
  for (int j = 0; j <= rows; ++j) {
    cairo_move_to(cr, 0.0, j * step);
    cairo_line_to(cr, width, j * step);
  }
  cairo_stroke(cr);
}

void draw_paper(cairo_t* cr, double width, double height) {
  set_colour(cr, paper);
  cairo_rectangle(cr, 0.0, 0.0, width, height);
  cairo_fill(cr);
  draw_grid_lines(cr, width, height, 1.0, 0.08, minor_line);
  draw_grid_lines(cr, width, height, 5.0, 0.2, major_line);
}

void draw_calibration_pulse(cairo_t* cr, double baseline) {
  const auto y_of = [&](double mv) { return baseline - mv * plot_mm_per_mv; };
  cairo_move_to(cr, pulse_start_mm - lead_mm, y_of(0.0));
  cairo_line_to(cr, pulse_start_mm, y_of(0.0));
  cairo_line_to(cr, pulse_start_mm, y_of(1.0));
  cairo_line_to(cr, pulse_start_mm + pulse_width_mm, y_of(1.0));
  cairo_line_to(cr, pulse_start_mm + pulse_width_mm, y_of(0.0));
  cairo_line_to(cr, pulse_start_mm + pulse_width_mm + lead_mm, y_of(0.0));
}

// A stretch starting at sample `first` of its row: its own path, as the
// lead it shows changes where it starts.
void draw_stretch(cairo_t* cr, const layout& page, const stretch& s, std::size_t first,
                  double baseline) {
  const std::vector<double>& samples = *s.samples;
  for (std::size_t k = 0; k < samples.size(); ++k) {
    const double x = x_of_sample(page, static_cast<double>(first + k));
    const double y = baseline - samples[k] * plot_mm_per_mv;
    if (k == 0)
      cairo_move_to(cr, x, y);
    else
      cairo_line_to(cr, x, y);
  }
  cairo_stroke(cr);
}

// Where the lead changes within a row, a short upright mark on the
// baseline, as electrocardiographs print it.
void draw_lead_change_mark(cairo_t* cr, const layout& page, std::size_t sample, double baseline) {
  const double x = x_of_sample(page, static_cast<double>(sample));
  cairo_move_to(cr, x, baseline - 2.0);
  cairo_line_to(cr, x, baseline + 2.0);
  cairo_stroke(cr);
}

void draw_traces(cairo_t* cr, const layout& page, double width) {
  set_colour(cr, ink);
  cairo_set_line_width(cr, 0.3);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  for (std::size_t r = 0; r < page.rows.size(); ++r) {
    const double baseline = page.row_mm * static_cast<double>(r) + page.baseline_mm;
    draw_calibration_pulse(cr, baseline);
    cairo_stroke(cr);
    cairo_save(cr);
    cairo_rectangle(cr, 0.0, 0.0, width, page.grid_height_mm());
    cairo_clip(cr);
    std::size_t first = 0;
    for (const stretch& s : page.rows[r]) {
      if (first > 0) draw_lead_change_mark(cr, page, first, baseline);
      draw_stretch(cr, page, s, first, baseline);
      first += s.samples->size();
    }
    cairo_restore(cr);
  }
}

void show_centred(cairo_t* cr, double x, double y, const char* text) {
  cairo_text_extents_t box;
  cairo_text_extents(cr, text, &box);
  cairo_move_to(cr, x - box.x_bearing - box.width / 2.0, y - box.y_bearing - box.height / 2.0);
  cairo_show_text(cr, text);
}

// Labels are drawn from the page's origin, where label_places measures.
void draw_labels(cairo_t* cr, const layout& page) {
  set_colour(cr, ink);
  select_bold_font(cr, label_font_mm);
  for (const label_place& place : label_places(page)) {
    const char text[2] = {place.letter, '\0'};
    show_centred(cr, place.x_mm, place.y_mm, text);
  }
}

// Lead names are drawn from the grid's origin, on a white patch so that a
// trace passing under a name leaves it legible.
void draw_lead_names(cairo_t* cr, const layout& page) {
  select_bold_font(cr, lead_name_font_mm);
  for (const lead_name_place& place : grid_lead_name_places(page)) {
    cairo_text_extents_t box;
    cairo_text_extents(cr, place.lead.c_str(), &box);
    set_colour(cr, paper);
    cairo_rectangle(cr, place.x_mm - 0.3, place.y_mm + box.y_bearing - 0.3, box.x_advance + 0.6,
                    box.height + 0.6);
    cairo_fill(cr);
    set_colour(cr, ink);
    cairo_move_to(cr, place.x_mm, place.y_mm);
    cairo_show_text(cr, place.lead.c_str());
  }
}

void draw_caption(cairo_t* cr, const layout& page) {
  set_colour(cr, ink);
  select_caption_font(cr);
  double y = page.grid_height_mm() + 0.5;
  for (const std::string& line : caption_lines(page)) {
    y += caption_line_mm;
    cairo_move_to(cr, 0.0, y);
    cairo_show_text(cr, line.c_str());
  }
}

void draw_page(cairo_t* cr, double mm_scale, const layout& page) {
  const plot_size_mm size = page_size(page);
  cairo_scale(cr, mm_scale, mm_scale);
  cairo_set_source_rgb(cr, 1.0, 1.0, 1.0);
  cairo_rectangle(cr, 0.0, 0.0, size.width, size.height);
  cairo_fill(cr);
  draw_labels(cr, page);
  cairo_translate(cr, margin_mm, margin_mm + band_mm(page));
  const double width = grid_width_mm(page);
  draw_paper(cr, width, page.grid_height_mm());
  draw_traces(cr, page, width);
  draw_lead_names(cr, page);
  draw_caption(cr, page);
}

struct surface_free {
  void operator()(cairo_surface_t* s) const noexcept { cairo_surface_destroy(s); }
};
struct context_free {
  void operator()(cairo_t* c) const noexcept { cairo_destroy(c); }
};
using surface_ptr = std::unique_ptr<cairo_surface_t, surface_free>;
using context_ptr = std::unique_ptr<cairo_t, context_free>;

// A cairo error sticks to its object, so one check after a run of drawing calls catches a failure
// in an earlier one.
void check(cairo_status_t status) {
  if (status != CAIRO_STATUS_SUCCESS) throw plot_error(cairo_status_to_string(status));
}

// A PNG surface lives in memory and takes no path until write_plot saves it, while the SVG and PDF
// surfaces are tied to their file from the start. Cairo reports a failed creation through the
// surface's status, so the caller must check that before drawing.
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

plot_size_mm plot_page_size(const plot_strip& strip) { return page_size(layout_of(strip)); }
plot_size_mm plot_page_size(const plot_sheet& sheet) { return page_size(layout_of(sheet)); }

std::vector<label_place> plot_label_places(const plot_strip& strip) {
  return label_places(layout_of(strip));
}
std::vector<label_place> plot_label_places(const plot_sheet& sheet) {
  return label_places(layout_of(sheet));
}

std::vector<lead_name_place> plot_lead_name_places(const plot_sheet& sheet) {
  const layout page = layout_of(sheet);
  std::vector<lead_name_place> places = grid_lead_name_places(page);
  for (lead_name_place& place : places) {
    place.x_mm += margin_mm;
    place.y_mm += margin_mm + band_mm(page);
  }
  return places;
}

namespace {

void write_layout(const std::string& path, plot_format format, const layout& page) {
  const plot_size_mm size = page_size(page);
  surface_ptr surface = make_surface(path, format, size);
  check(cairo_surface_status(surface.get()));
  {
    context_ptr cr(cairo_create(surface.get()));
    draw_page(cr.get(), format == plot_format::png ? plot_png_px_per_mm : pt_per_mm, page);
    check(cairo_status(cr.get()));
  }
  if (format == plot_format::png) check(cairo_surface_write_to_png(surface.get(), path.c_str()));
  cairo_surface_finish(surface.get());
  check(cairo_surface_status(surface.get()));
}

}  // namespace

void write_plot(const std::string& path, plot_format format, const plot_strip& strip) {
  write_layout(path, format, layout_of(strip));
}

void write_plot(const std::string& path, plot_format format, const plot_sheet& sheet) {
  write_layout(path, format, layout_of(sheet));
}

}  // namespace dalvo
