// record_sink: where a record goes block by block.
//
// A record that is too long to hold in memory (a day at 256 Hz), and an
// endless stream, are handed on in blocks: the header first, then blocks of
// whole frames in order, then finish. A fiducial or rhythm change comes in
// the block that reveals it, which may be after the block holding its sample
// (the ground truth of a beat is known only once the beat has been passed),
// but always in sample order. Every encoder and file writer takes its input
// through this one interface, so that records, streams and the Python
// package share one road from samples to bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "signals/annotation.h"
#include "signals/record_view.h"

namespace dalvo {

struct record_header {
  double rate = 256.0;             // samples per second
  std::vector<std::string> leads;  // as record_view::leads; empty: the classic single lead
  std::string description;         // the settings, one line
  record_start start;
  // The record's length in samples when it is known before the first block
  // (writers whose header states it need it; a stream has none).
  std::optional<std::uint64_t> length;
  bool ground_truth = true;  // whether fiducials come at all (annotation files then)

  std::size_t lead_count() const { return leads.empty() ? 1 : leads.size(); }
};

struct record_block {
  std::span<const double> frames;         // whole frames, sample-major, mV
  std::span<const fiducial> fiducials;    // revealed by this block, in sample order
  std::span<const rhythm_change> rhythm;  // revealed by this block, in sample order
};

class record_sink {
 public:
  virtual ~record_sink() = default;
  virtual void begin(const record_header& header) = 0;
  virtual void put(const record_block& block) = 0;
  // The model's RR rows (one per R, in sample order) that the next block
  // reveals, handed just before it; records made by synthesize_record_into
  // give them, other sources need not. Most sinks take no interest.
  virtual void put_rr(std::span<const rr_row> rows) { (void)rows; }
  // The record is complete: files are committed here, never before.
  virtual void finish() = 0;
};

}  // namespace dalvo
