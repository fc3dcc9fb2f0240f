// dalvo._core: the extension module under the dalvo package.
//
// It exposes one synthesis (typed settings in, the synthesis' own record
// out) and the record's parts as numpy arrays. The signal array is a view of
// the record's own sample buffer, kept alive by the record object: the
// samples are never copied after the synthesis wrote them. A record of
// several leads is held as frames (sample-major), so its signal is a view of
// shape (leads, samples) with the leads interleaved in memory. The synthesis
// runs without the GIL, so Python threads run syntheses in parallel. The
// friendlier surface (keywords, defaults, a thread pool) is the package's
// Python layer.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <thread>

#include "common/version.h"
#include "records/record_error.h"
#include "records/writers.h"
#include "signals/rhythm_record.h"
#include "signals/synth_settings.h"
#include "synthesis_call.h"

namespace py = pybind11;

namespace dalvo::python {
namespace {

template <class T>
py::array_t<T> read_only(py::array_t<T> a) {
  a.attr("setflags")(py::arg("write") = false);
  return a;
}

const held_record& held_of(const py::object& self) { return self.cast<const held_record&>(); }

// The samples as the record's leads: one lead as a 1-D array, several as
// (leads, samples) over the interleaved frames. Either way a view.
py::array_t<double> signal_view(py::object self) {
  const record_view view = held_of(self).record.view();
  const auto leads = static_cast<py::ssize_t>(view.lead_count());
  const auto samples = static_cast<py::ssize_t>(view.sample_count());
  const auto step = static_cast<py::ssize_t>(sizeof(double));
  if (view.leads.empty()) {
    return read_only(py::array_t<double>({samples}, {step}, view.samples.data(), self));
  }
  return read_only(
      py::array_t<double>({leads, samples}, {step, step * leads}, view.samples.data(), self));
}

// The frames as they lie in memory, one value after another (for pickling).
py::array_t<double> frames_view(py::object self) {
  const std::span<const double> frames = held_of(self).record.view().samples;
  return read_only(py::array_t<double>({static_cast<py::ssize_t>(frames.size())},
                                       {static_cast<py::ssize_t>(sizeof(double))}, frames.data(),
                                       self));
}

std::vector<std::string> lead_names(const held_record& held) { return held.record.leads; }

// (sample, wave, beat, type) columns; wave as its dalvo::wave code (the
// index into wave_names()), type as its dalvo::beat_type code.
py::tuple fiducial_columns(const held_record& held) {
  const std::vector<fiducial>& fiducials = held.record.fiducials;
  const auto n = static_cast<py::ssize_t>(fiducials.size());
  py::array_t<std::int64_t> sample(n), beat(n);
  py::array_t<std::uint8_t> wave(n), type(n);
  auto s = sample.mutable_unchecked<1>();
  auto w = wave.mutable_unchecked<1>();
  auto b = beat.mutable_unchecked<1>();
  auto t = type.mutable_unchecked<1>();
  for (py::ssize_t i = 0; i < n; ++i) {
    const fiducial& f = fiducials[static_cast<std::size_t>(i)];
    s(i) = f.sample;
    w(i) = static_cast<std::uint8_t>(f.kind);
    b(i) = f.beat;
    t(i) = static_cast<std::uint8_t>(f.type);
  }
  return py::make_tuple(sample, wave, beat, type);
}

// (beat, r_sample, r_time_s, rr_s) columns of the model's RR series.
py::tuple rr_columns(const held_record& held) {
  const std::vector<rr_row>& rows = held.record.rr;
  const auto n = static_cast<py::ssize_t>(rows.size());
  py::array_t<std::int64_t> beat(n), r_sample(n);
  py::array_t<double> r_time(n), rr(n);
  for (py::ssize_t i = 0; i < n; ++i) {
    const rr_row& row = rows[static_cast<std::size_t>(i)];
    beat.mutable_at(i) = row.beat;
    r_sample.mutable_at(i) = row.r_sample;
    r_time.mutable_at(i) = row.r_time_s;
    rr.mutable_at(i) = row.rr_s;
  }
  return py::make_tuple(beat, r_sample, r_time, rr);
}

// (sample, rhythm) of every change of rhythm ("N" sinus, "AFIB").
std::vector<std::pair<std::int64_t, std::string>> rhythm_changes(const held_record& held) {
  std::vector<std::pair<std::int64_t, std::string>> changes;
  for (const rhythm_change& c : held.record.rhythm) changes.emplace_back(c.sample, c.rhythm);
  return changes;
}

// The clean record and each noise component as (name, array) pairs; the
// record's own columns are views of it.
std::vector<std::pair<std::string, py::array_t<double>>> components(py::object self) {
  const held_record& held = held_of(self);
  component_columns made;
  {
    py::gil_scoped_release unlocked;
    made = record_components(held);
  }
  std::vector<std::pair<std::string, py::array_t<double>>> out;
  const auto step = static_cast<py::ssize_t>(sizeof(double));
  for (const component_column& c : made.columns) {
    const auto n = static_cast<py::ssize_t>(c.values.size());
    bool is_owned = false;
    for (const auto& owned : made.owned) is_owned = is_owned || owned.data() == c.values.data();
    // The quiet run's columns are copied once into arrays of their own.
    out.emplace_back(c.name,
                     is_owned ? py::array_t<double>({n}, {step}, c.values.data())
                              : read_only(py::array_t<double>({n}, {step}, c.values.data(), self)));
  }
  return out;
}

using int_column = py::array_t<std::int64_t, py::array::c_style | py::array::forcecast>;
using byte_column = py::array_t<std::uint8_t, py::array::c_style | py::array::forcecast>;
using real_column = py::array_t<double, py::array::c_style | py::array::forcecast>;

// A record rebuilt from the parts the functions above give out (for
// pickling: a record sent to another process arrives whole, writers
// included).
held_record record_from_parts(real_column frames, std::vector<std::string> leads, double rate,
                              int_column sample, byte_column wave, int_column beat,
                              byte_column type, int_column rr_beat, int_column rr_sample,
                              real_column rr_time, real_column rr_s,
                              std::vector<std::pair<std::int64_t, std::string>> rhythm,
                              bool has_ground_truth, const typed_settings& settings,
                              std::string description) {
  held_record held;
  held.settings = settings_from(settings);
  held.has_ground_truth = has_ground_truth;
  synth_record& record = held.record;
  record.frames.append(
      std::span<const double>(frames.data(), static_cast<std::size_t>(frames.size())));
  record.leads = std::move(leads);
  record.rate = rate;
  record.series_beats = held.settings.series_beats;
  for (py::ssize_t i = 0; i < sample.size(); ++i) {
    if (wave.at(i) >= wave_kind_count || type.at(i) >= dalvo::beat_type_count)
      throw std::invalid_argument("bad fiducial");
    record.fiducials.push_back({sample.at(i), static_cast<dalvo::wave>(wave.at(i)), beat.at(i),
                                static_cast<beat_type>(type.at(i))});
  }
  for (py::ssize_t i = 0; i < rr_beat.size(); ++i) {
    record.rr.push_back({rr_beat.at(i), rr_sample.at(i), rr_time.at(i), rr_s.at(i)});
  }
  for (auto& [at, name] : rhythm) record.rhythm.push_back({at, std::move(name)});
  record.description = std::move(description);
  return held;
}

// Writes one file (or WFDB record) through the tools' writers, whole or not
// at all, without the GIL: the record is immutable and `self` keeps it alive.
void write_file(const held_record& held, const std::string& path, const std::string& kind) {
  // A C string ends at the NUL: the file would be another one than named.
  if (path.find('\0') != std::string::npos) throw py::value_error("embedded null byte");
  py::gil_scoped_release unlocked;
  const record_view view = held.record.view();
  if (kind == "csv") {
    write_csv(path, view);
  } else if (kind == "f32") {
    write_f32(path, view);
  } else if (kind == "edf") {
    write_edf(path, view);
  } else if (kind == "wfdb") {
    wfdb_options options;
    options.annotations = held.has_ground_truth;
    write_wfdb(path, view, options);
  } else if (kind == "annotations") {
    // Beat labels where a rhythm setting can make beats other than normal,
    // as dalvo-synth writes them.
    write_annotations_csv(path, view, {.with_label = labels_beat_classes(held.settings)});
  } else if (kind == "rr") {
    write_rr_csv(path, held.record.rr);
  } else {
    throw std::invalid_argument("unknown file kind '" + kind + "'");
  }
}

// The run happens on a thread of its own, not on the caller's. On the
// interpreter's main thread glibc's main heap hands the run's megabytes back
// to the kernel after every run, and faulting them in again costs about 7%
// of a run at 60 bpm; a thread's heap keeps them, as the engine's own loop
// does. Starting the thread costs far less than a hundredth of a run.
held_record synthesize_without_gil(const typed_settings& given, bool with_ground_truth) {
  const synth_settings settings = settings_from(given);
  py::gil_scoped_release unlocked;
  std::optional<held_record> result;
  std::exception_ptr failure;
  std::jthread([&] {
    try {
      result = synthesize_from(settings, with_ground_truth);
    } catch (...) {
      failure = std::current_exception();
    }
  }).join();
  if (failure) std::rethrow_exception(failure);
  return std::move(*result);
}

const char* type_name(value_type type) {
  switch (type) {
    case value_type::whole:
      return "whole";
    case value_type::real:
      return "real";
    case value_type::list:
      return "list";
    case value_type::text:
      return "text";
  }
  return "text";
}

// (name, type, may be unset) of every setting in the order dalvo-synth
// --help lists them.
std::vector<std::tuple<std::string, std::string, bool>> setting_types() {
  std::vector<std::tuple<std::string, std::string, bool>> types;
  for (const setting_def& row : setting_table()) {
    const bool may_be_unset = row.is_set != nullptr || row.kind == setting_kind::text;
    types.emplace_back(std::string(row.name), type_name(value_type_of(row)), may_be_unset);
  }
  return types;
}

}  // namespace
}  // namespace dalvo::python

PYBIND11_MODULE(_core, m) {
  using namespace dalvo::python;
  m.doc() = "The compiled core of dalvo: one synthesis and its record.";
  m.attr("__version__") = dalvo::version_text;

  py::register_exception<dalvo::record_error>(m, "RecordError", PyExc_OSError);

  py::class_<held_record>(m, "RecordData",
                          "The synthesis' record: samples and ground truth (read-only).")
      .def_property_readonly("signal", &signal_view,
                             "The samples in mV, a read-only float64 view of the record's "
                             "buffer: (samples,) for one lead, (leads, samples) for several.")
      .def_property_readonly("frames", &frames_view,
                             "The samples as they lie in memory: frames of one value per lead.")
      .def_property_readonly("leads", &lead_names, "The leads' names; empty for a single lead.")
      .def_property_readonly(
          "rate", [](const held_record& h) { return h.record.rate; }, "Samples per second.")
      .def_property_readonly(
          "description", [](const held_record& h) { return h.record.description; },
          "The settings in force on one line.")
      .def_readonly("has_ground_truth", &held_record::has_ground_truth,
                    "Whether the fiducials and RR rows were found.")
      .def(
          "settings", [](const held_record& h) { return settings_in_force(h.settings); },
          "Every setting in force as (name, value) pairs, typed; None when not set.")
      .def("fiducial_columns", &fiducial_columns,
           "(sample, wave, beat, type) arrays; wave indexes wave_names(), type beat_labels().")
      .def("rr_columns", &rr_columns, "(beat, r_sample, r_time_s, rr_s) arrays.")
      .def("rhythm_changes", &rhythm_changes,
           "(sample, rhythm) of every change of rhythm: \"N\" sinus, \"AFIB\" atrial "
           "fibrillation.")
      .def("components", &components,
           "(name, array) of the clean record and each noise component, as dalvo-synth\n"
           "--components writes them.")
      .def_static("from_parts", &record_from_parts, py::arg("frames"), py::arg("leads"),
                  py::arg("rate"), py::arg("sample"), py::arg("wave"), py::arg("beat"),
                  py::arg("type"), py::arg("rr_beat"), py::arg("rr_sample"), py::arg("rr_time_s"),
                  py::arg("rr_s"), py::arg("rhythm"), py::arg("has_ground_truth"),
                  py::arg("settings"), py::arg("description"),
                  "A record from the parts frames, leads, fiducial_columns(), rr_columns(),\n"
                  "rhythm_changes(), settings() and description give out (to pickle records).")
      .def("write", &write_file, py::arg("path"), py::arg("kind"),
           "Writes the record as kind csv, f32, edf, wfdb (path NAME.hea), annotations or rr,\n"
           "whole or not at all. Raises RecordError (an OSError) naming the file.");

  m.def("setting_types", &setting_types,
        "(name, type, may_be_unset) of every setting in the order dalvo-synth --help lists\n"
        "them; type is whole, real, list or text.");
  m.def(
      "wave_names",
      [] {
        std::vector<std::string> names;
        for (int i = 0; i < dalvo::wave_kind_count; ++i) {
          names.emplace_back(dalvo::wave_name(static_cast<dalvo::wave>(i)));
        }
        return names;
      },
      "The wave names by code, as the annotation CSV writes them (P, Q, R, S, T, P_on, ...).");
  m.def(
      "beat_labels",
      [] {
        std::vector<std::string> labels;
        for (int code = 0; code < dalvo::beat_type_count; ++code) {
          labels.emplace_back(1, dalvo::beat_letter(static_cast<dalvo::beat_type>(code)));
        }
        return labels;
      },
      "The beat labels by beat type code: N normal, V ventricular, A atrial, L and R sinus\n"
      "beats with a left and a right bundle-branch block, j junctional escape, E ventricular\n"
      "escape, x a P wave not conducted (its P rows only).");
  m.def("synthesize", &synthesize_without_gil, py::arg("settings"), py::arg("ground_truth") = true,
        "Runs one synthesis from (name, value) settings with dalvo-synth's names and ranges.\n"
        "Raises ValueError with the tool's message when a value is wrong. Releases the GIL.");
}
