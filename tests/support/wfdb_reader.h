// wfdb_reader: a small reader of WFDB records for the tests, written from
// the format's description and independent of the project's writer: the
// header's fields, the format-16 samples, and MIT annotation files decoded
// word by word (SKIP, NUM, SUB, CHN and AUX included).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace dalvo::test {

struct wfdb_signal_line {
  std::string file;
  int format = 0;
  double gain = 0.0;
  int baseline = 0;
  std::string units;
  int adc_resolution = 0;
  int adc_zero = 0;
  int initial_value = 0;
  int checksum = 0;
  int block_size = 0;
  std::string description;
};

struct wfdb_header {
  std::string name;
  int signals = 0;
  double frequency = 0.0;
  long long samples = 0;
  std::vector<wfdb_signal_line> signal_lines;
  std::vector<std::string> comments;  // without the leading "#" and one space
};

struct wfdb_annotation {
  long long sample = 0;
  int code = 0;
  int num = 0;
  int sub = 0;
  int chan = 0;
  std::string aux;
};

// Throw std::runtime_error on anything malformed.
wfdb_header read_wfdb_header(const std::string& path);
std::vector<std::int16_t> read_format16(const std::string& path);
std::vector<wfdb_annotation> read_mit_annotations(const std::string& path);

}  // namespace dalvo::test
