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

#include <cstdint>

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
                                       {static_cast<py::ssize_t>(sizeof(double))},
                                       samples.data(), self));
}

// (sample, wave, beat) columns; wave as 0..4 for P, Q, R, S, T.
py::tuple fiducial_columns(const synthesized_record& record) {
  const auto n = static_cast<py::ssize_t>(record.fiducials.size());
  py::array_t<std::int64_t> sample(n), beat(n);
  py::array_t<std::uint8_t> wave(n);
  auto s = sample.mutable_unchecked<1>();
  auto w = wave.mutable_unchecked<1>();
  auto b = beat.mutable_unchecked<1>();
  for (py::ssize_t i = 0; i < n; ++i) {
    const fiducial& f = record.fiducials[static_cast<std::size_t>(i)];
    s(i) = f.sample;
    w(i) = static_cast<std::uint8_t>(f.kind);
    b(i) = f.beat;
  }
  return py::make_tuple(sample, wave, beat);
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

synthesized_record synthesize_without_gil(const setting_list& settings) {
  py::gil_scoped_release unlocked;
  return synthesize_from(settings);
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
      .def_readonly("settings", &synthesized_record::settings,
                    "Every setting in force as (name, text) pairs.")
      .def("fiducial_columns", &fiducial_columns,
           "(sample, wave, beat) arrays; wave 0..4 stands for P, Q, R, S, T.")
      .def("rr_columns", &rr_columns, "(beat, r_sample, r_time_s, rr_s) arrays.");

  m.def("synthesize", &synthesize_without_gil, py::arg("settings"),
        "Runs one synthesis from (name, text) settings with dalvo-synth's names and ranges.\n"
        "Raises ValueError with the tool's message when a value is wrong. Releases the GIL.");
}
