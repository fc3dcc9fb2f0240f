// synth_output: the text formats of dalvo-synth for standard output and
// for files whose name does not choose a record format.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "synth_options.h"

namespace dalvo::synth {

// Hands the text of `samples` in `format` to `put`, a block at a time:
//  csv     "time_s,ecg_mv", then "t,v" per sample, t = k * interval; both
//          with 17 significant digits, so that they read back to the same
//          doubles;
//  f32hex  8 lower-case hex digits of the little-endian bytes of the
//          sample rounded to single precision, one a line;
//  f64hex  the same with the 16 digits of the double.
// One sample's line in each text format, appended to `out`.
void append_csv_row(std::string& out, double t, double v);
void append_f32hex(std::string& out, double v);
void append_f64hex(std::string& out, double v);

void format_signal(std::span<const double> samples, double interval, output_format format,
                   const std::function<void(std::string_view)>& put);

}  // namespace dalvo::synth
