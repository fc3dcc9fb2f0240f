// dalvo._core: the extension module under the dalvo package.
//
// It exposes one synthesis (settings in, record data out) and the record's
// parts as numpy arrays. The signal array is a view of the engine's own
// buffer, kept alive by the record object: the samples are never copied
// after the engine wrote them. The synthesis runs without the GIL, so Python
// threads run syntheses in parallel. The friendlier surface (keywords,
// defaults, a thread pool) is the package's Python layer.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <thread>

#include "records/record_error.h"
#include "records/writers.h"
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

py::array_t<double> signal_view(py::object self) {
  const auto& record = self.cast<const synthesized_record&>();
  const auto samples = record.signal();
  return read_only(py::array_t<double>({static_cast<py::ssize_t>(samples.size())},
                                       {static_cast<py::ssize_t>(sizeof(double))}, samples.data(),
                                       self));
}

// (sample, wave, beat, type) columns; wave as 0..4 for P, Q, R, S, T, type
// as 0..2 for normal, ventricular, atrial.
py::tuple fiducial_columns(const synthesized_record& record) {
  const auto n = static_cast<py::ssize_t>(record.fiducials.size());
  py::array_t<std::int64_t> sample(n), beat(n);
  py::array_t<std::uint8_t> wave(n), type(n);
  auto s = sample.mutable_unchecked<1>();
  auto w = wave.mutable_unchecked<1>();
  auto b = beat.mutable_unchecked<1>();
  auto t = type.mutable_unchecked<1>();
  for (py::ssize_t i = 0; i < n; ++i) {
    const fiducial& f = record.fiducials[static_cast<std::size_t>(i)];
    s(i) = f.sample;
    w(i) = static_cast<std::uint8_t>(f.kind);
    b(i) = f.beat;
    t(i) = static_cast<std::uint8_t>(f.type);
  }
  return py::make_tuple(sample, wave, beat, type);
}

using int_column = py::array_t<std::int64_t, py::array::c_style | py::array::forcecast>;
using byte_column = py::array_t<std::uint8_t, py::array::c_style | py::array::forcecast>;
using real_column = py::array_t<double, py::array::c_style | py::array::forcecast>;

// A record rebuilt from the parts the columns above give out (for pickling:
// a record sent to another process arrives whole, writers included).
synthesized_record record_from_parts(real_column signal, double rate, int_column sample,
                                     byte_column wave, int_column beat, byte_column type,
                                     int_column rr_beat, int_column rr_sample, real_column rr_time,
                                     real_column rr_s,
                                     std::vector<std::pair<std::int64_t, std::string>> rhythm,
                                     bool has_ground_truth, setting_list settings,
                                     std::string description) {
  synthesized_record record;
  record.has_ground_truth = has_ground_truth;
  record.nsamples = static_cast<std::size_t>(signal.size());
  record.model_samples.assign(signal.data(), signal.data() + record.nsamples);
  record.rate = rate;
  for (py::ssize_t i = 0; i < sample.size(); ++i) {
    if (wave.at(i) >= wave_count || type.at(i) > 2) throw std::invalid_argument("bad fiducial");
    record.fiducials.push_back({sample.at(i), static_cast<dalvo::wave>(wave.at(i)), beat.at(i),
                                static_cast<beat_type>(type.at(i))});
  }
  for (py::ssize_t i = 0; i < rr_beat.size(); ++i) {
    record.rr.push_back({rr_beat.at(i), rr_sample.at(i), rr_time.at(i), rr_s.at(i)});
  }
  for (auto& [at, name] : rhythm) record.rhythm.push_back({at, std::move(name)});
  record.settings = std::move(settings);
  record.description = std::move(description);
  return record;
}

// (sample, rhythm) of every change of rhythm ("N" sinus, "AFIB").
std::vector<std::pair<std::int64_t, std::string>> rhythm_changes(const synthesized_record& r) {
  std::vector<std::pair<std::int64_t, std::string>> changes;
  for (const rhythm_change& c : r.rhythm) changes.emplace_back(c.sample, c.rhythm);
  return changes;
}

// (beat, r_sample, r_time_s, rr_s) columns of the model's RR series.
py::tuple rr_columns(const synthesized_record& record) {
  const auto n = static_cast<py::ssize_t>(record.rr.size());
  py::array_t<std::int64_t> beat(n), r_sample(n);
  py::array_t<double> r_time(n), rr(n);
  for (py::ssize_t i = 0; i < n; ++i) {
    const rr_row& row = record.rr[static_cast<std::size_t>(i)];
    beat.mutable_at(i) = row.beat;
    r_sample.mutable_at(i) = row.r_sample;
    r_time.mutable_at(i) = row.r_time_s;
    rr.mutable_at(i) = row.rr_s;
  }
  return py::make_tuple(beat, r_sample, r_time, rr);
}

record_view view_of(const synthesized_record& record) {
  record_view view;
  view.samples = record.signal();
  view.rate = record.rate;
  view.fiducials = record.fiducials;
  view.rhythm = record.rhythm;
  view.description = record.description;
  return view;
}

// Writes one file (or WFDB record) through the tools' writers, whole or not
// at all, without the GIL: the record is immutable and `self` keeps it alive.
void write_file(const synthesized_record& record, const std::string& path,
                const std::string& kind) {
  py::gil_scoped_release unlocked;
  const record_view view = view_of(record);
  if (kind == "csv") {
    write_csv(path, view);
  } else if (kind == "f32") {
    write_f32(path, view);
  } else if (kind == "edf") {
    write_edf(path, view);
  } else if (kind == "wfdb") {
    wfdb_options options;
    options.annotations = record.has_ground_truth;
    write_wfdb(path, view, options);
  } else if (kind == "annotations") {
    write_annotations_csv(path, view);
  } else if (kind == "rr") {
    write_rr_csv(path, record.rr);
  } else {
    throw std::invalid_argument("unknown file kind '" + kind + "'");
  }
}

// The run happens on a thread of its own, not on the caller's. On the
// interpreter's main thread glibc's main heap hands the run's megabytes back
// to the kernel after every run, and faulting them in again costs about 7%
// of a run at 60 bpm; a thread's heap keeps them, as the engine's own loop
// does. Starting the thread costs far less than a hundredth of a run.
synthesized_record synthesize_without_gil(const setting_list& settings, bool with_ground_truth) {
  py::gil_scoped_release unlocked;
  std::optional<synthesized_record> result;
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

}  // namespace
}  // namespace dalvo::python

PYBIND11_MODULE(_core, m) {
  using namespace dalvo::python;
  m.doc() = "The compiled core of dalvo: one synthesis and its record data.";

  py::class_<synthesized_record>(m, "RecordData",
                                 "The samples and ground truth of one synthesis (read-only).")
      .def_property_readonly("signal", &signal_view,
                             "The samples in mV as a read-only float64 array viewing the "
                             "engine's buffer.")
      .def_readonly("rate", &synthesized_record::rate, "Samples per second.")
      .def_readonly("description", &synthesized_record::description,
                    "The settings in force on one line.")
      .def_readonly("has_ground_truth", &synthesized_record::has_ground_truth,
                    "Whether the fiducials and RR rows were found.")
      .def_readonly("settings", &synthesized_record::settings,
                    "Every setting in force as (name, text) pairs.")
      .def("fiducial_columns", &fiducial_columns,
           "(sample, wave, beat, type) arrays; wave 0..4 stands for P, Q, R, S, T, type\n"
           "0..2 for normal, ventricular, atrial.")
      .def("rr_columns", &rr_columns, "(beat, r_sample, r_time_s, rr_s) arrays.")
      .def_static("from_parts", &record_from_parts, py::arg("signal"), py::arg("rate"),
                  py::arg("sample"), py::arg("wave"), py::arg("beat"), py::arg("type"),
                  py::arg("rr_beat"), py::arg("rr_sample"), py::arg("rr_time_s"), py::arg("rr_s"),
                  py::arg("rhythm"), py::arg("has_ground_truth"), py::arg("settings"),
                  py::arg("description"),
                  "A record from the parts signal, fiducial_columns(), rr_columns(),\n"
                  "rhythm_changes(), settings and description give out (used to pickle records).")
      .def("rhythm_changes", &rhythm_changes,
           "(sample, rhythm) of every change of rhythm: \"N\" sinus, \"AFIB\" atrial "
           "fibrillation.")
      .def("write", &write_file, py::arg("path"), py::arg("kind"),
           "Writes the record as kind csv, f32, edf, wfdb (path NAME.hea), annotations or rr,\n"
           "whole or not at all. Raises RecordError (an OSError) naming the file.");

  py::register_exception<dalvo::record_error>(m, "RecordError", PyExc_OSError);

  m.def(
      "setting_kinds",
      [] {
        std::vector<std::pair<std::string, std::string>> kinds;
        for (const dalvo::setting_def& row : dalvo::setting_table()) {
          const char* kind = row.kind == dalvo::setting_kind::real    ? "real"
                             : row.kind == dalvo::setting_kind::whole ? "whole"
                                                                      : "text";
          kinds.emplace_back(std::string(row.name), kind);
        }
        return kinds;
      },
      "(name, kind) of every setting in the order dalvo-synth --help lists them; kind is\n"
      "real, whole or text.");

  m.def("synthesize", &synthesize_without_gil, py::arg("settings"), py::arg("ground_truth") = true,
        "Runs one synthesis from (name, text) settings with dalvo-synth's names and ranges.\n"
        "Raises ValueError with the tool's message when a value is wrong. Releases the GIL.");
}
