// edf_file: a strip through the project's EDF+ writer.
#include "edf_file.h"

#include <vector>

#include "records/writers.h"
#include "signal_files.h"

namespace dalvo {

// Adapts a strip to the project's EDF+ writer: the range is computed on a double copy of the float
// samples, and a record_error while writing goes to fail_output.
edf_physical_range edf_range_for(const ecg_strip& strip) {
  const std::vector<double> mv(strip.samples.begin(), strip.samples.end());
  return edf_range_for(std::span<const double>(mv));
}

void write_edf(const std::string& path, const ecg_strip& strip) {
  const strip_record record(strip);
  try {
    write_edf(path, record.view());
  } catch (const record_error& e) {
    fail_output(e);
  }
}

}  // namespace dalvo
