// strip_fixture: real ECG strips for the tests of dalvo-ctl.
//
// data/ holds the first 722 samples of two reference runs of the synthesis
// (60 bpm at the start-up settings; 120 bpm with lf 0.1, hf 1, ratio 0.3),
// one float a line as 8 hex digits of its little-endian bytes.
#pragma once

#include <bit>
#include <cstdint>
#include <fstream>
#include <stdexcept>
#include <string>

#include "ecg_strip.h"

namespace dalvo::test {

inline ecg_strip load_strip(const std::string& name) {
  std::ifstream in(std::string(DALVO_CTL_TEST_DATA) + "/" + name + ".f32hex");
  if (!in) throw std::runtime_error("missing test data " + name);
  ecg_strip strip;
  std::string word;
  while (in >> word) {
    const auto le = static_cast<std::uint32_t>(std::stoul(word, nullptr, 16));
    const std::uint32_t bits =
        (le >> 24) | ((le >> 8) & 0xff00) | ((le << 8) & 0xff0000) | (le << 24);
    strip.samples.push_back(std::bit_cast<float>(bits));
  }
  return strip;
}

}  // namespace dalvo::test
