// synth_components: the components CSV, row by row.
#include "synth_components.h"

#include <cstdio>

namespace dalvo::synth {
namespace {

// Builds the components CSV from a record, one text row at a time. stage_record_components gathers
// the noise columns and the clean signal, running a second synthesis when uniform noise has to be
// separated, and stage_components_csv writes them through append_number into one file of the
// caller's file_set. The columns are only views, so their data must live until the rows are
// written.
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
    row.assign(time, static_cast<std::size_t>(std::snprintf(time, sizeof time, "%.17g",
                                                            static_cast<double>(k) * interval)));
    append_number(row, clean[k]);
    // Each column must hold at least as many values as clean, since k runs over clean alone.
    for (const component_column& c : columns) append_number(row, c.values[k]);
    row += '\n';
    file.write(row);
  }
}

void stage_record_components(file_set& files, const std::string& path,
                             const synth_settings& settings, const synth_record& record,
                             std::uint64_t count) {
  // An empty record.clean means that the samples themselves serve as the signal before labelled
  // noise.
  const std::span<const double> before_noise =
      record.clean.empty() ? record.samples() : std::span<const double>(record.clean);
  std::vector<component_column> columns;
  for (std::size_t i = 0; i < record.noise.noise.components.size(); ++i)
    columns.push_back({noise_component_name(record.noise.noise.components[i]),
                       std::span<const double>(record.noise.noise.parts[i]).first(count)});
  if (settings.noise == 0.0) {
    stage_components_csv(files, path, record.rate, before_noise.first(count), columns);
    return;
  }
  synth_settings quiet = settings;
  quiet.noise = 0.0;
  quiet.labelled_noise = noise_settings{};
  const synth_record clean = synthesize_record(quiet, ground_truth::skip);
  std::vector<double> uniform(count);
  // What remains after subtracting the clean run is the uniform noise: 0.75 before labelled noise
  // and 0.5 clean give 0.25.
  for (std::size_t k = 0; k < count; ++k) uniform[k] = before_noise[k] - clean.samples()[k];
  columns.push_back({"uniform", uniform});
  stage_components_csv(files, path, record.rate, clean.samples().first(count), columns);
}

}  // namespace dalvo::synth
