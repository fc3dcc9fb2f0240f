// signal_files: format choice, the strip as a record, all-or-nothing output.
#include "signal_files.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "ctl_failure.h"
#include "edf_file.h"
#include "records/writers.h"

namespace dalvo {
namespace {

// CSV as dalvo-ctl has always written it: the floats it received.
constexpr csv_options strip_csv{.samples_are_float = true, .time_decimals = 8};

// The text comes out as, for example, "synthetic ECG hr 60 lf 0.1 hf 0.25 lf/hf 0.5": %g drops
// trailing zeros. Without settings the true values are unknown, so a fixed phrase is returned
// instead of numbers.
std::string settings_text(const ecg_strip& strip) {
  if (!strip.settings) return "settings of the service";
  char text[160];
  std::snprintf(text, sizeof text, "synthetic ECG hr %g lf %g hf %g lf/hf %g", strip.settings->hr,
                strip.settings->lf, strip.settings->hf, strip.settings->ratio);
  return text;
}

// Where a writer that writes by path failed, its message names the
// temporary; the user asked for the target.
std::string naming_the_target(std::string message, const std::string& temp,
                              const std::string& target) {
  // The search resumes after the inserted target. Resuming at the match itself would never end if
  // the target's own text contained the temporary's.
  for (auto at = message.find(temp); at != std::string::npos; at = message.find(temp, at))
    message.replace(at, temp.size(), target), at += target.size();
  return message;
}

}  // namespace

strip_record::strip_record(const ecg_strip& strip)
    : samples_mv(strip.samples.begin(), strip.samples.end()),
      rate_hz(strip.rate_hz),
      description(settings_text(strip)) {}

record_view strip_record::view() const {
  record_view v;
  v.samples = samples_mv;
  v.rate = rate_hz;
  v.description = description;
  return v;
}

std::string csv_text(const ecg_strip& strip) {
  // The record must be a named local: the view refers to its samples and description, so it has to
  // outlive the call that reads them.
  const strip_record record(strip);
  return dalvo::csv_text(record.view(), strip_csv);
}

std::string f32_bytes(const ecg_strip& strip) {
  const strip_record record(strip);
  return dalvo::f32_bytes(record.view());
}

void fail_output(const record_error& error) {
  throw ctl_failure(exit_status::output,
                    "cannot " + error.action() + " " + error.path() + ": " + error.reason());
}

void output_batch::add(const std::string& path, const writer& write) {
  // Declared outside both try blocks because each one translates a different exception type.
  // fail_output never returns, so the pointer is set by the time the writer runs.
  whole_file* file = nullptr;
  try {
    file = &files_.add(path);
  } catch (const record_error& e) {
    fail_output(e);
  }
  try {
    write(file->temporary_path());
  } catch (const ctl_failure& failure) {
    // Only the wording changes; the writer's own exit status is passed on.
    throw ctl_failure(failure.status(),
                      naming_the_target(failure.what(), file->temporary_path(), path));
  }
}

void output_batch::add_signal(const std::string& path, const ecg_strip& strip) {
  const strip_record record(strip);
  try {
    // The path's extension must name a record format, as the optional is dereferenced here without
    // a test.
    switch (*record_format_for(path)) {
      case record_format::csv:
        return write_csv(files_, path, record.view(), strip_csv);
      case record_format::f32:
        return write_f32(files_, path, record.view());
      case record_format::edf:
        return write_edf(files_, path, record.view());
      case record_format::wfdb:
        // The view carries samples, rate and description but no beats, so there is nothing to
        // annotate.
        return write_wfdb(files_, path, record.view(), {.annotations = false});
    }
  } catch (const record_error& e) {
    fail_output(e);
  }
}

void output_batch::commit() {
  try {
    files_.commit();
  } catch (const record_error& e) {
    fail_output(e);
  }
}

// A signal that arrives while blocked stays pending and is delivered once the destructor restores
// the mask.
signals_held::signals_held() {
  sigset_t held;
  sigemptyset(&held);
  sigaddset(&held, SIGINT);
  sigaddset(&held, SIGTERM);
  sigaddset(&held, SIGHUP);
  ::sigprocmask(SIG_BLOCK, &held, &old_mask_);
}

// Restoring the saved mask, rather than unblocking the three signals, keeps blocked whatever the
// caller had already blocked.
signals_held::~signals_held() { ::sigprocmask(SIG_SETMASK, &old_mask_, nullptr); }

}  // namespace dalvo
