// synth_components: the components CSV, row by row.
#include "synth_components.h"

#include <cstdio>

namespace dalvo::synth {
namespace {

void append_number(std::string& row, double v) {
  char text[32];
  const int n = std::snprintf(text, sizeof text, ",%.17g", v);
  row.append(text, static_cast<std::size_t>(n));
}

}  // namespace

void stage_components_csv(file_set& files, const std::string& path, double rate,
                          std::span<const double> clean,
                          std::span<const component_column> columns) {
  whole_file& file = files.add(path);
  std::string row = "time_s,clean";
  for (const component_column& c : columns) {
    row += ',';
    row += c.name;
  }
  row += '\n';
  file.write(row);
  const double interval = 1.0 / rate;
  for (std::size_t k = 0; k < clean.size(); ++k) {
    char time[32];
    row.assign(time, static_cast<std::size_t>(std::snprintf(
                         time, sizeof time, "%.17g", static_cast<double>(k) * interval)));
    append_number(row, clean[k]);
    for (const component_column& c : columns) append_number(row, c.values[k]);
    row += '\n';
    file.write(row);
  }
}

}  // namespace dalvo::synth
