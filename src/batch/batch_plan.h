// batch_plan: which records a batch job makes, in which order, under which
// names.
//
// A job is a list of settings, one per record. It comes either from
// variations ("hr=40:200:10", "seed=1,2,3") of a base set of settings, the
// cartesian product with the first variation varying slowest, or from a CSV
// whose header names settings, one record per row. Records are numbered
// from 1 in that order and named rec000001 (more digits when the count needs
// them). A shard K/M of the job is the records whose index is K modulo M, so
// M independent processes, on one machine or many, make the whole job once.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "signals/synth_settings.h"

namespace dalvo::batch {

// A job that cannot be planned or finished as a whole (a bad variation, an
// unreadable settings file, a manifest part missing); what() is one line.
class batch_error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One setting's values: a range expanded or a list, as texts.
struct variation {
  std::string name;
  std::vector<std::string> values;
};

// "NAME=START:STOP[:STEP]" (STEP 1 when left out; STOP included when the
// steps reach it exactly) or "NAME=V1,V2,...". Ranges are stepped in decimal
// so that 0.1:0.5:0.1 gives 0.1, 0.2, 0.3, 0.4, 0.5. Values are separated
// by ',' except those of a setting whose values themselves hold commas (a
// rhythm, a list of beats, a schedule, a noise mix: values_hold_commas),
// which takes only a list separated by ';' ("rhythm=sinus:60,af:30;af:90").
// NAME is the setting's, its underscores may be spelt as dashes as in its
// option. Every value is checked.
variation parse_variation(std::string_view text);

// Whether a setting's values may hold commas, so that lists of them are
// separated by ';'.
bool values_hold_commas(const setting_def& row);

struct planned_record {
  std::int64_t index = 0;  // from 1
  synth_settings settings;
};

// The cartesian product of the variations over `base`, the first varying
// slowest; one record of `base` when there are none. A setting varied twice
// is refused. Checks every record's settings together (check_settings) and
// names the first that fails.
std::vector<planned_record> plan_variations(const synth_settings& base,
                                            const std::vector<variation>& variations);

// One record per row of a CSV whose header names settings (columns a
// manifest adds, index, name, nsamples, nbeats, sha256 and the n_ and s_
// counts, are ignored, so a manifest can be fed back in); an empty cell
// keeps the base value. A UTF-8 byte-order mark before the header is
// skipped; a column named twice is refused. Errors name the file and line.
std::vector<planned_record> plan_from_csv(const synth_settings& base, const std::string& path);

// The cells of one CSV line: separated by commas, a cell in double quotes
// may hold commas and doubled quotes. Nothing when a quote is left open.
std::optional<std::vector<std::string>> csv_cells(std::string_view line);

// A cell as csv_cells reads it back: quoted when it holds a comma or quote.
std::string csv_cell(std::string_view text);

// rec000001 ... with max(6, digits of count) digits.
std::string record_name(std::int64_t index, std::int64_t count);

struct shard {
  std::int64_t k = 0;  // 0 <= k < m
  std::int64_t m = 1;

  bool whole_job() const { return m == 1; }
  bool holds(std::int64_t index) const { return index % m == k; }
};

// "K/M" with 0 <= K < M.
shard parse_shard(std::string_view text);

}  // namespace dalvo::batch
