// plot_module: the one entry point of the plot module, the shared object
// that holds the drawing (records/plot.h) and everything it links (cairo,
// its fonts and image libraries).
//
// A program that draws only now and then loads it when a plot is asked for
// (records/plot_on_demand.h), so that its other runs never map those
// libraries. Loader and module are built together from one tree: the table
// below is their whole contract, and nothing thrown crosses it.
#pragma once

#include <string>

#include "records/plot_page.h"

namespace dalvo {

struct plot_module_entry {
  // Bumped whenever this table changes, so that a stale module is refused.
  int version;
  // Each draws its page into `path`; false with the reason in `why` when
  // that fails.
  bool (*write_strip)(const std::string& path, plot_format format, const plot_strip& strip,
                      std::string& why) noexcept;
  bool (*write_sheet)(const std::string& path, plot_format format, const plot_sheet& sheet,
                      std::string& why) noexcept;
};

inline constexpr int plot_module_version = 1;

// The name the module exports its table under: a function taking nothing
// and returning `const plot_module_entry*`.
inline constexpr const char* plot_module_symbol = "dalvo_plot_module_entry";

}  // namespace dalvo
