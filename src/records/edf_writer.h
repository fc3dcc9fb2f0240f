// edf_writer: the pieces of the EDF+ writer that callers and tests can see
// (the writer itself is write_edf in writers.h).
//
// One signal per lead in mV, labelled "ECG <lead>" so that readers type it
// as an ECG ("ECG II" for the classic single lead, which is drawn like lead
// II), each stored with the whole 16-bit range over the model's -0.4..1.2 mV
// (widened outward to whole microvolts where that lead's samples lie
// beyond), so one step is about 24 nV. EDF stores whole data records: a
// record holds a whole number of samples and of EDF's 10 us units, and lasts
// 0.1 s or as little more as that allows (32 samples, 0.125 s, at 256 Hz).
// The last record is padded with the last frame, so the trace ends without
// a step, and an annotation "End of signal" marks where the padding begins.
//
// Annotations, as WFDB's .atr carries them: at each R peak the beat's label
// (N, V or A), at each rhythm change its aux text ("(N", "(AFIB"); the
// settings where the recording field cannot hold them (below). The start
// date and time are the record's start (record_view.h: a fixed instant
// unless the settings name one), never the wall clock.
//
// The ranges cover every sample, so the frames handed over block by block
// are kept aside (frame_store.h, on disk beyond a few megabytes) and the
// file is written at finish.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace dalvo {

inline constexpr int edf_digital_min = -32768;
inline constexpr int edf_digital_max = 32767;
inline constexpr double edf_model_min_mv = -0.4;
inline constexpr double edf_model_max_mv = 1.2;
inline constexpr const char* edf_end_annotation = "End of signal";

// Characters of the recording field left for the settings once EDFlib has
// put the start date, the two unknown codes and the equipment "dalvo" in it;
// EDFlib drops whatever goes beyond.
inline constexpr std::size_t edf_settings_room = 34;
// Characters EDFlib keeps of one annotation's text.
inline constexpr std::size_t edf_annotation_room = 40;

struct edf_physical_range {
  double min_mv;
  double max_mv;
};

// The model's range, widened outward to whole microvolts to cover every
// sample.
edf_physical_range edf_range_for(std::span<const double> samples_mv);

// The 16-bit value a sample is stored as: round to nearest over the range,
// clamped to the digital limits.
short edf_digital_value(double mv, edf_physical_range range);

// Samples per data record for a rate (a whole number of samples per
// second): the fewest that make a record of at least 0.1 s whose length is a
// whole number of 10 us units. 0 when the rate allows none.
int edf_record_samples_for(double rate);

// The settings text as it fits in `room` characters. Words come off first
// (those that name no number), then names are shortened to the shortest
// prefix no other name shares; numbers are never touched. When even that
// does not fit, the field keeps the leading items that fit and the whole
// text goes into annotations at 0 s, "settings: ..." (as many as it takes,
// each split between items; an item longer than one annotation continues
// in the next), so that every record can be written.
struct edf_settings_fit {
  std::string field;               // what the recording field says
  bool complete = false;           // whether `field` holds every number of the text
  std::vector<std::string> notes;  // the annotations at 0 s, when not complete
};
edf_settings_fit edf_fit_settings(std::string_view settings, std::size_t room = edf_settings_room);

}  // namespace dalvo
