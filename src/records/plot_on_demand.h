// plot_on_demand: plots drawn by the plot module, loaded on first use.
//
// The drawing and cairo with its fonts and image libraries come to several
// megabytes of mappings and a few milliseconds of start-up; a program that
// draws only when asked (dalvo-synth --plot) calls these instead of
// records/plot.h and links none of it. The module is looked for at one
// place, relative to the running program, the same in the build tree and
// after `cmake --install`: <program's directory>/<plot_module_relative_path>.
#pragma once

#include <string>

#include "records/plot_page.h"

namespace dalvo {

// Where the module is, as a path from the program's directory
// ("../lib/dalvo/dalvo-plot.so").
extern const char* const plot_module_relative_path;

// The module's full path for the running program.
std::string plot_module_path();

// Draw the page into `path`. Throw plot_error with the reason when the
// module cannot be loaded (naming the module and what the loader said) or
// the drawing fails (the drawing's reason); the caller names its file.
void write_plot_on_demand(const std::string& path, plot_format format, const plot_strip& strip);
void write_plot_on_demand(const std::string& path, plot_format format, const plot_sheet& sheet);

}  // namespace dalvo
