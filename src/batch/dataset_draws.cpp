// Drawing settings per record: the laws parsed and checked, the generators
// keyed by (seed, record, setting), the shuffled shares of a choice.
#include "batch/dataset_draws.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "common/number_text.h"
#include "common/text_fields.h"

namespace dalvo::batch {
namespace {

// splitmix64's finaliser: every bit of the input moves every bit of the
// output, so neighbouring indices and seeds give unrelated streams.
std::uint64_t mixed(std::uint64_t x) {
  // The arithmetic wraps modulo 2^64 by design. Every draw passes through these constants, so
  // changing one changes the records that a given seed produces.
  x += 0x9e3779b97f4a7c15ULL;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
  return x ^ (x >> 31);
}

// std::hash may differ between libraries, while this gives the same value everywhere. The cast
// keeps bytes above 127 independent of whether char is signed. Renaming a setting changes its hash
// and therefore its draws.
std::uint64_t name_hash(std::string_view name) {
  std::uint64_t h = 0xcbf29ce484222325ULL;  // FNV-1a
  for (const char c : name) h = (h ^ static_cast<unsigned char>(c)) * 0x100000001b3ULL;
  return h;
}

// A generator of its own for one (seed, key, name): the draws of a record
// never depend on any other record's, whatever order records are made in.
class draw_source {
 public:
  // Each part is mixed before the next is joined. With a plain XOR, seed 1 with key 2 and seed 2
  // with key 1 would both give 3 and share a stream.
  draw_source(std::uint64_t seed, std::uint64_t key, std::string_view name)
      : state_(mixed(mixed(mixed(seed) ^ key) ^ name_hash(name))) {}

  // The increment is odd, so the state passes through all 2^64 values before it repeats.
  std::uint64_t bits() { return mixed(state_ += 0x9e3779b97f4a7c15ULL); }

  // In [0, 1), 53 random bits.
  double unit() { return static_cast<double>(bits() >> 11) * 0x1.0p-53; }

  // In [0, n), every value alike (by rejection, not a biased modulo).
  std::uint64_t below(std::uint64_t n) {
    // The limit is the largest multiple of n not above the maximum. For n = 6 the maximum leaves
    // remainder 3, so the limit is the maximum minus 3 and each remainder 0 to 5 is equally
    // frequent below it. n must not be 0.
    const std::uint64_t limit =
        std::numeric_limits<std::uint64_t>::max() - std::numeric_limits<std::uint64_t>::max() % n;
    for (;;) {
      const std::uint64_t x = bits();
      // At most n of the 2^64 values are rejected, so a second turn is rare for small n.
      if (x < limit) return x % n;
    }
  }

  // A standard normal value: Marsaglia's polar method (only sqrt and log,
  // so no sine or cosine whose last bit could differ between libraries).
  double standard_normal() {
    for (;;) {
      // u is drawn before v, and the declarators keep that order. Swapping them would change every
      // normal value drawn.
      const double u = 2.0 * unit() - 1.0, v = 2.0 * unit() - 1.0;
      const double s = u * u + v * v;
      // Points outside the unit circle are drawn again, about 21 in 100, and s = 0 is excluded
      // because of the logarithm and the division. The method's second value, from v, is dropped,
      // so the generator has no state but its counter.
      if (s > 0.0 && s < 1.0) return u * std::sqrt(-2.0 * std::log(s) / s);
    }
  }

 private:
  std::uint64_t state_;
};

// The record keys and the choice keys never meet: a choice is keyed by its
// grid cell in a domain of its own.
constexpr std::uint64_t choice_domain = 0x8000000000000000ULL;

[[noreturn]] void refuse(const std::string& option, const std::string& why) {
  throw batch_error("--sample " + option + ": " + why);
}

std::string range_words(const setting_def& row) {
  return shortest_number_text(row.lo) + " to " + shortest_number_text(row.hi);
}

double number_in(const std::string& option, const std::string& text, const char* what) {
  const auto v = parse_real(text);
  if (!v) refuse(option, std::string(what) + " '" + text + "' is not a number");
  return *v;
}

// The chance that a normal draw falls inside [lo, hi].
double inside_chance(double mean, double sd, double lo, double hi) {
  // The difference of two normal tails, written with erfc. For mean 0, SD 1 and the range -1 to 1
  // it gives about 0.683.
  const double k = 1.0 / (sd * std::sqrt(2.0));
  return 0.5 * (std::erfc((lo - mean) * k) - std::erfc((hi - mean) * k));
}

void parse_uniform(const std::string& option, const setting_def& row,
                   const std::vector<std::string>& args, sampling& s) {
  if (args.size() != 2) refuse(option, "uniform takes two bounds: uniform:A:B");
  s.a = number_in(option, args[0], "bound");
  s.b = number_in(option, args[1], "bound");
  // Equal bounds are allowed and fix the value: uniform:5:5 gives 5 in every record.
  if (s.a > s.b) refuse(option, "the lower bound is above the upper one");
  if (s.a < row.lo || s.b > row.hi) {
    refuse(option, "the bounds leave " + s.name + "'s range " + range_words(row) + " (" + args[0] +
                       ", " + args[1] + ")");
  }
  if (row.kind == setting_kind::whole && (s.a != std::floor(s.a) || s.b != std::floor(s.b))) {
    refuse(option, s.name + " is a whole number: its bounds must be whole numbers");
  }
}

void parse_normal(const std::string& option, const setting_def& row,
                  const std::vector<std::string>& args, sampling& s) {
  if (args.size() != 2) refuse(option, "normal takes a mean and an SD: normal:M:SD");
  s.a = number_in(option, args[0], "mean");
  s.b = number_in(option, args[1], "SD");
  // Written as a negation so that a NaN is refused too.
  if (!(s.b > 0.0)) refuse(option, "the SD must be above 0");
  if (s.a < row.lo || s.a > row.hi) {
    refuse(option,
           "the mean " + args[0] + " is outside " + s.name + "'s range " + range_words(row));
  }
  // Draws outside the range are drawn again; a law that mostly misses it
  // is a mistake, and would make the redrawing slow.
  const double half = row.kind == setting_kind::whole ? 0.5 : 0.0;
  // For a whole setting the range is widened by a half, because drawn_number rounds before it
  // checks: with a range from 1 to 10, a draw of 0.6 becomes 1 and is kept. The floor of 0.01
  // holds the expected number of draws per value to about 100 at most.
  if (inside_chance(s.a, s.b, row.lo - half, row.hi + half) < 0.01) {
    refuse(option, "an SD of " + args[1] + " leaves " + s.name + "'s range " + range_words(row) +
                       " more than 99 times in 100");
  }
}

void parse_choice(const std::string& option, const std::string& list, sampling& s) {
  for (const std::string& item : split_field_copies(list, ';')) {
    // The last star separates the count, so a value may itself contain one. "V1*30;V2*70" gives
    // the choices V1 and V2 with the counts 30 and 70, matched by position.
    const auto star = item.rfind('*');
    std::string value = item;
    if (star != std::string::npos) {
      const auto count = parse_whole(std::string_view(item).substr(star + 1));
      if (!count || *count < 1) {
        refuse(option, "'" + item.substr(star + 1) + "' is not a count of records >= 1 (V*COUNT)");
      }
      s.counts.push_back(*count);
      value = item.substr(0, star);
    }
    if (value.empty()) refuse(option, "a choice has an empty value");
    // Each value is tried on throwaway settings, so a bad one is refused while parsing, before any
    // record is planned. Whether it fits the other settings is checked later, per record, in
    // plan_draws.
    synth_settings probe;
    if (auto why = set_setting(probe, s.name, value)) refuse(option, *why);
    s.choices.push_back(value);
  }
  // "A*3;B" leaves one count for two values, and counts[i] would no longer belong to choices[i].
  if (!s.counts.empty() && s.counts.size() != s.choices.size()) {
    refuse(option, "give every value of a choice a count (V*COUNT), or none");
  }
  for (std::size_t i = 0; i < s.choices.size(); ++i) {
    for (std::size_t j = 0; j < i; ++j) {
      // Compares the text as written, not the value it parses to.
      if (s.choices[i] == s.choices[j]) refuse(option, "'" + s.choices[i] + "' is given twice");
    }
  }
}

// The value of a number law for one record.
setting_value drawn_number(const sampling& s, const setting_def& row, draw_source& source) {
  // Expects a uniform or normal law; choices are dealt out by choice_order instead.
  const bool whole = row.kind == setting_kind::whole;
  if (s.law == draw_law::uniform) {
    if (whole) {
      const auto lo = static_cast<std::int64_t>(s.a), hi = static_cast<std::int64_t>(s.b);
      // The added 1 makes the upper bound reachable: for 3 to 7, below(5) gives 0 to 4, hence 3 to
      // 7.
      return lo + static_cast<std::int64_t>(source.below(static_cast<std::uint64_t>(hi - lo) + 1));
    }
    return s.a + (s.b - s.a) * source.unit();
  }
  for (;;) {  // normal, drawn again until inside the range
    const double v = s.a + s.b * source.standard_normal();
    // Rounding comes before the range check, in step with the half added in parse_normal. With an
    // upper limit of 10, a draw of 10.4 is kept as 10, while 10.6 becomes 11 and is drawn again.
    const double kept = whole ? std::round(v) : v;
    if (kept >= row.lo && kept <= row.hi) {
      if (whole) return static_cast<std::int64_t>(kept);
      return kept;
    }
  }
}

// The order of a choice's values over the `records` draws of one grid cell.
std::vector<std::size_t> choice_order(const sampling& s, std::int64_t records, std::uint64_t seed,
                                      std::int64_t cell) {
  // Holds one index into s.choices per draw. Shares are fixed first and only their order is
  // random, so every cell gets the exact proportions, not just proportions close to them on
  // average.
  std::vector<std::size_t> order;
  order.reserve(static_cast<std::size_t>(records));
  const auto k = static_cast<std::int64_t>(s.choices.size());
  for (std::int64_t i = 0; i < k; ++i) {
    // Without counts the remainder goes to the first values: 10 records over 3 values give 4, 3
    // and 3. With fewer records than values, the later values get none.
    const std::int64_t share =
        s.counts.empty() ? records / k + (i < records % k ? 1 : 0) : s.counts[i];
    order.insert(order.end(), static_cast<std::size_t>(share), static_cast<std::size_t>(i));
  }
  // Keyed by the cell, not the record, since the whole cell shares one shuffle. Every record's
  // place in it can be recomputed from the seed alone.
  draw_source source(seed, choice_domain | static_cast<std::uint64_t>(cell), s.name);
  for (std::size_t i = order.size(); i > 1; --i) {  // Fisher-Yates
    // below(i) may pick i - 1 itself, leaving the entry in place; excluding it would make some
    // orders impossible.
    std::swap(order[i - 1], order[source.below(i)]);
  }
  return order;
}

}  // namespace

sampling parse_sampling(std::string_view text) {
  const std::string option(text);
  const auto eq = text.find('=');
  if (eq == std::string_view::npos || eq == 0) {
    refuse(option, "NAME=uniform:A:B, NAME=normal:M:SD or NAME=choice:V1;V2;... expected");
  }
  sampling s;
  s.name = std::string(text.substr(0, eq));
  std::replace(s.name.begin(), s.name.end(), '-', '_');  // as the option spells it
  const setting_def* row = find_setting(s.name);
  if (row == nullptr) refuse(option, "unknown setting '" + s.name + "'");
  const std::string rest(text.substr(eq + 1));
  // Only the first colon separates the law from its arguments, so choice values may contain
  // colons. With no colon the whole text is the law and the arguments are empty.
  const auto colon = rest.find(':');
  const std::string law = rest.substr(0, colon);
  const std::string args = colon == std::string::npos ? "" : rest.substr(colon + 1);
  const value_type type = value_type_of(*row);
  // Only whole and real settings can take a uniform or normal law, while a choice works for any
  // type because its values stay text until they are set.
  const bool number = type == value_type::whole || type == value_type::real;
  if (law == "uniform" || law == "normal") {
    if (!number) {
      refuse(option, s.name + " is not a number: it takes choice:V1;V2;... only");
    }
    s.law = law == "uniform" ? draw_law::uniform : draw_law::normal;
    if (colon == std::string::npos) refuse(option, law + " needs its parameters");
    (s.law == draw_law::uniform ? parse_uniform : parse_normal)(option, *row,
                                                                split_field_copies(args, ':'), s);
  } else if (law == "choice") {
    s.law = draw_law::choice;
    if (args.empty()) refuse(option, "choice needs its values: choice:V1;V2;...");
    parse_choice(option, args, s);
  } else {
    refuse(option, "unknown law '" + law + "' (uniform:A:B, normal:M:SD or choice:V1;V2;...)");
  }
  return s;
}

// Returns nothing when no sampling has counts, which leaves the number of records to the caller.
// Samplings without counts are passed over, and those with counts must agree on one total.
std::optional<std::int64_t> counted_records(const std::vector<sampling>& samplings) {
  std::optional<std::int64_t> total;
  std::string first;
  for (const sampling& s : samplings) {
    if (s.counts.empty()) continue;
    std::int64_t sum = 0;
    for (const auto c : s.counts) {
      // Compared by subtraction before adding, so the sum itself cannot overflow.
      if (c > max_dataset_seed - sum)
        throw batch_error("--sample " + s.name + ": too many records");
      sum += c;
    }
    if (total && *total != sum) {
      throw batch_error("--sample: the counts of " + first + " add up to " +
                        std::to_string(*total) + " records, those of " + s.name + " to " +
                        std::to_string(sum));
    }
    total = sum;
    first = s.name;
  }
  return total;
}

std::vector<planned_record> plan_draws(const std::vector<planned_record>& grid,
                                       const std::vector<sampling>& samplings, std::int64_t records,
                                       std::uint64_t dataset_seed) {
  for (std::size_t i = 0; i < samplings.size(); ++i) {
    for (std::size_t j = 0; j < i; ++j) {
      if (samplings[i].name == samplings[j].name) {
        throw batch_error("--sample: " + samplings[i].name + " is sampled twice");
      }
    }
  }
  // choice_order relies on this: with counts, its order has as many entries as the counts add up
  // to, and it is indexed below by every draw up to `records`.
  if (const auto counted = counted_records(samplings); counted && *counted != records) {
    throw batch_error("--sample: the counts add up to " + std::to_string(*counted) +
                      " records, --records is " + std::to_string(records));
  }
  const auto cells = static_cast<std::int64_t>(grid.size());
  // Dividing the limit avoids overflow in cells * records: with 4 cells, up to 2,500,000 draws
  // each are accepted. The max keeps an empty grid from dividing by zero.
  if (records < 1 || records > 10'000'000 / std::max<std::int64_t>(1, cells)) {
    throw batch_error("--records: from 1 to 10000000 records in all (the grid times the draws)");
  }
  std::vector<planned_record> planned;
  planned.reserve(static_cast<std::size_t>(cells * records));
  for (std::int64_t g = 0; g < cells; ++g) {
    std::vector<std::vector<std::size_t>> orders;
    for (const sampling& s : samplings) {
      // One entry per sampling, empty for number laws, so that orders[i] always belongs to
      // samplings[i].
      orders.push_back(s.law == draw_law::choice ? choice_order(s, records, dataset_seed, g + 1)
                                                 : std::vector<std::size_t>{});
    }
    for (std::int64_t d = 0; d < records; ++d) {
      // Indices start at 1 and run through one cell's draws before the next cell: with 100 records
      // per cell, g = 2 and d = 5 give 206.
      planned_record r{g * records + d + 1, grid[static_cast<std::size_t>(g)].settings};
      for (std::size_t i = 0; i < samplings.size(); ++i) {
        const sampling& s = samplings[i];
        std::optional<std::string> why;
        if (s.law == draw_law::choice) {
          why = set_setting(r.settings, s.name, s.choices[orders[i][static_cast<std::size_t>(d)]]);
        } else {
          const setting_def& row = *find_setting(s.name);
          // The stream depends on the record's index, so the value is the same whichever shard or
          // worker makes the record. A different number of records per cell shifts the indices of
          // every later cell, and with them these draws.
          draw_source source(dataset_seed, static_cast<std::uint64_t>(r.index), s.name);
          why = set_setting_value(r.settings, s.name, drawn_number(s, row, source));
        }
        if (why)
          throw batch_error("--sample " + s.name + ": record " + std::to_string(r.index) + ": " +
                            *why);
      }
      // Checked only after all samplings are applied, because values valid one by one may not fit
      // together. One bad record stops the whole plan, before anything is made.
      if (auto why = check_settings(r.settings)) {
        throw batch_error("--sample: record " + std::to_string(r.index) + " (" +
                          describe_settings(r.settings) + "): " + *why);
      }
      planned.push_back(std::move(r));
    }
  }
  return planned;
}

}  // namespace dalvo::batch
