// edf_file: EDF+ output through EDFlib.
#include "edf_file.h"

#include <edflib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "ctl_failure.h"

namespace dalvo {
namespace {

[[noreturn]] void fail_edf(const std::string& path, const std::string& why) {
  throw ctl_failure(exit_status::output, "cannot write " + path + ": " + why);
}

// Owns one EDFlib write handle; closing it writes the final header.
class edf_writer {
 public:
  explicit edf_writer(const std::string& path) : path_(path) {
    handle_ = edfopen_file_writeonly(path.c_str(), EDFLIB_FILETYPE_EDFPLUS, 1);
    if (handle_ < 0)
      fail_edf(path, "EDFlib cannot open it (error " + std::to_string(handle_) + ")");
  }
  edf_writer(const edf_writer&) = delete;
  edf_writer& operator=(const edf_writer&) = delete;
  ~edf_writer() {
    if (handle_ >= 0) edfclose_file(handle_);
  }

  int handle() const { return handle_; }
  void check(int result, const char* what) const {
    if (result != 0) fail_edf(path_, std::string("EDFlib failed to ") + what);
  }
  void close() {
    const int result = edfclose_file(handle_);
    handle_ = -1;
    check(result, "finish the file");
  }

 private:
  std::string path_;
  int handle_ = -1;
};

std::string settings_text(const ecg_strip& strip) {
  if (!strip.settings) return "synthetic ECG, settings of the service";
  char text[81];
  std::snprintf(text, sizeof text, "synthetic ECG hr %g lf %g hf %g lf/hf %g", strip.settings->hr,
                strip.settings->lf, strip.settings->hf, strip.settings->ratio);
  return text;
}

// EDF keeps each physical limit as 8 characters of text, and EDFlib makes
// that text by cutting digits off rather than rounding: 1.2, a hair below
// 1.2 in binary, would go out as "1.199999" and every sample would be off by
// a fraction of a step. The limits here are whole microvolts, so they are
// handed over one ulp further from zero: the cut then leaves exactly their
// decimal text, which a reader parses back to the very value the samples
// were quantised against.
double as_written_exactly(double limit) {
  return std::nextafter(limit, limit < 0.0 ? -HUGE_VAL : HUGE_VAL);
}

void describe_signal(const edf_writer& edf, edf_physical_range range) {
  const int h = edf.handle();
  edf.check(edf_set_datarecord_duration(h, edf_record_duration_10us), "set the record duration");
  edf.check(edf_set_samplefrequency(h, 0, edf_record_samples), "set the sample rate");
  edf.check(edf_set_digital_minimum(h, 0, edf_digital_min), "set the digital minimum");
  edf.check(edf_set_digital_maximum(h, 0, edf_digital_max), "set the digital maximum");
  edf.check(edf_set_physical_minimum(h, 0, as_written_exactly(range.min_mv)),
            "set the physical minimum");
  edf.check(edf_set_physical_maximum(h, 0, as_written_exactly(range.max_mv)),
            "set the physical maximum");
  edf.check(edf_set_label(h, 0, "ECG"), "set the label");
  edf.check(edf_set_physical_dimension(h, 0, "mV"), "set the physical dimension");
  edf.check(edf_set_transducer(h, 0, "none (synthetic)"), "set the transducer");
  edf.check(edf_set_equipment(h, "dalvo"), "set the equipment");
}

}  // namespace

edf_physical_range edf_range_for(const ecg_strip& strip) {
  edf_physical_range range{edf_model_min_mv, edf_model_max_mv};
  if (strip.samples.empty()) return range;
  const auto [lo, hi] = std::minmax_element(strip.samples.begin(), strip.samples.end());
  if (*lo < range.min_mv) range.min_mv = std::floor(static_cast<double>(*lo) * 1000.0) / 1000.0;
  if (*hi > range.max_mv) range.max_mv = std::ceil(static_cast<double>(*hi) * 1000.0) / 1000.0;
  return range;
}

short edf_digital_value(double mv, edf_physical_range range) {
  const double steps = static_cast<double>(edf_digital_max) - edf_digital_min;
  const double scaled = std::nearbyint((mv - range.min_mv) / (range.max_mv - range.min_mv) * steps);
  const double digital = std::clamp(scaled + edf_digital_min, static_cast<double>(edf_digital_min),
                                    static_cast<double>(edf_digital_max));
  return static_cast<short>(digital);
}

void write_edf(const std::string& path, const ecg_strip& strip) {
  if (strip.samples.empty()) fail_edf(path, "no samples to store");
  const edf_physical_range range = edf_range_for(strip);
  edf_writer edf(path);
  describe_signal(edf, range);
  edf.check(edf_set_recording_additional(edf.handle(), settings_text(strip).c_str()),
            "set the recording description");

  std::vector<short> digital;
  for (float mv : strip.samples) digital.push_back(edf_digital_value(mv, range));
  while (digital.size() % edf_record_samples != 0) digital.push_back(digital.back());
  for (std::size_t at = 0; at < digital.size(); at += edf_record_samples)
    edf.check(edfwrite_digital_short_samples(edf.handle(), digital.data() + at), "write a record");

  // Onsets count in 0.1 ms; the padding starts at 722/256 s = 2.8203125 s,
  // so the mark goes to the first tick inside it.
  const auto onset = static_cast<long long>(std::ceil(strip.duration_s() * 10000.0));
  edf.check(edfwrite_annotation_utf8(edf.handle(), onset, -1, edf_end_annotation),
            "write the end-of-signal annotation");
  edf.close();
}

}  // namespace dalvo
