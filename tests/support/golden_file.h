// golden_file: the recorded reference runs of the synthesis.
//
// Each file under tests/data/golden/ holds one run at given heart-rate
// parameters: sizes, the output range as hex floats, digests of the
// intermediate stages, the digest of the whole signal and its first 722
// samples as single-precision hex. This reads the few fields the tests use.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace dalvo::test {

struct golden_stage {
  std::uint64_t places = 0;
  std::string sha256;
  std::array<std::string, 4> first4_f64le;
};

struct golden_run {
  double hrmean = 0, flo = 0, fhi = 0, lfhfratio = 0;
  int rrlen = 0;
  int nsteps = 0;
  std::uint64_t nsamples = 0;
  double zmin = 0, zmax = 0;
  golden_stage rr, rrpc, z;
  std::string full_sha256;
  std::vector<std::string> first722_f32hex;
};

// Reads `name` (for instance "default.json") from the golden directory the
// build names; fails the current test if the file or a field is missing.
golden_run load_golden(const std::string& name);

// The formats the files use: 16 (8) hex digits of the little-endian bytes of
// a double (of the value rounded to a float).
std::string f64le_hex(double v);
std::string f32le_hex(double v);

}  // namespace dalvo::test
