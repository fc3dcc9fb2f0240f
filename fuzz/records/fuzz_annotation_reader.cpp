// Fuzzes the annotation reader with arbitrary files. The first byte chooses
// how the rest is read (odd: as CSV, even: as an MIT-format file). Either
// the file is refused with an annotation_error naming it, or its beats come
// in time order, none before the record's start, each labelled with a
// beat's letter.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "records/annotation_reader.h"
#include "records/scoring.h"

namespace {
void require(bool ok) {
  if (!ok) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace dalvo;
  if (size == 0) return 0;
  const std::string path = data[0] % 2 == 1 ? "fuzzed.csv" : "fuzzed.atr";
  const std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::vector<beat_mark> beats;
  try {
    beats = beats_of(path, bytes);
  } catch (const annotation_error& e) {
    require(std::string(e.what()).starts_with("cannot read '" + path + "': "));
    return 0;
  }
  require(std::is_sorted(beats.begin(), beats.end(), [](const beat_mark& a, const beat_mark& b) {
    return a.sample < b.sample;
  }));
  for (const beat_mark& b : beats) {
    require(b.sample >= 0);
    require(!is_non_beat_mnemonic(b.label));
  }
  // Scoring a file against itself matches every beat.
  const beat_score s = score_beats(beats, beats, 38);
  require(s.qrs.tp == static_cast<std::int64_t>(beats.size()) && s.qrs.fn == 0 && s.qrs.fp == 0);
  return 0;
}
