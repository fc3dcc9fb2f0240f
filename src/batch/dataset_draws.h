// dataset_draws: settings drawn at random per record, for datasets.
//
// `--sample NAME=LAW` draws a setting for each record from a law:
//   uniform:A:B   every value from A to B alike (whole numbers for a whole
//                 setting, A and B included)
//   normal:M:SD   a normal law, truncated to the setting's range by drawing
//                 again until a value falls inside (a whole setting takes
//                 the draw rounded to the nearest whole number)
//   choice:V1;V2;...
//                 the values in equal shares: of N records each value gets
//                 N/K, the first N mod K values one more, in a shuffled order
//   choice:V1*C1;V2*C2;...
//                 exactly Ci records of Vi, in a shuffled order (the counts
//                 add up to the records)
// A draw depends only on the dataset seed, the record's index and the
// setting's name (a generator of its own seeded by the three), and a choice
// only on the seed, the grid cell and the name, so that the same seed gives
// the same dataset whatever the number of workers and however it is
// sharded: every process plans the whole job.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "batch/batch_plan.h"

namespace dalvo::batch {

enum class draw_law { uniform, normal, choice };

struct sampling {
  std::string name;  // the setting
  draw_law law = draw_law::uniform;
  double a = 0.0, b = 0.0;           // uniform: the bounds; normal: mean and SD
  std::vector<std::string> choices;  // choice: the values as texts
  std::vector<std::int64_t> counts;  // choice: records of each; empty: equal shares
};

// "NAME=uniform:A:B", "NAME=normal:M:SD", "NAME=choice:V1;V2;..." or
// "NAME=choice:V1*C1;V2*C2;...". NAME is a setting's, underscores
// may be dashes. Refuses, naming what and why: an unknown setting, a
// malformed law, bounds or a mean outside the setting's range, an SD that
// would leave the range more than 99 times in 100, a law a text setting
// cannot take (it takes choice only), a value the setting refuses.
sampling parse_sampling(std::string_view text);

// The greatest seed --dataset-seed takes: 2^53, every seed a float holds.
inline constexpr std::int64_t max_dataset_seed = std::int64_t{1} << 53;

// The records the samplings' counts ask for (their sum); nothing when no
// choice has counts. Refuses choices with counts that add up differently.
std::optional<std::int64_t> counted_records(const std::vector<sampling>& samplings);

// Every record of `grid` (the plan of the variations) made `records` times,
// each with its settings drawn: grid record g, draw d (both from 0) is
// record g x records + d + 1. Refuses a setting sampled twice, and names the
// first record whose drawn settings do not go together.
std::vector<planned_record> plan_draws(const std::vector<planned_record>& grid,
                                       const std::vector<sampling>& samplings, std::int64_t records,
                                       std::uint64_t dataset_seed);

}  // namespace dalvo::batch
