// Settings drawn per record: each law measured on a few hundred draws
// against its stated mean, spread and bounds; a choice's exact shares and
// counts; draws that depend on the seed, index and setting only; and the
// laws refused with what and why.
#include "batch/dataset_draws.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <numeric>
#include <string>
#include <vector>

namespace dalvo::batch {
namespace {

const std::vector<planned_record> one_cell{{1, synth_settings{}}};

// The drawn values of one setting, as numbers.
std::vector<double> drawn(const std::vector<planned_record>& records, const std::string& name) {
  std::vector<double> values;
  const setting_def& row = *find_setting(name);
  for (const auto& r : records) values.push_back(row.load(r.settings));
  return values;
}

std::vector<double> draws(const std::string& law, std::int64_t n, std::uint64_t seed = 1) {
  const sampling s = parse_sampling(law);
  return drawn(plan_draws(one_cell, {s}, n, seed), s.name);
}

double mean_of(const std::vector<double>& v) {
  return std::accumulate(v.begin(), v.end(), 0.0) / static_cast<double>(v.size());
}

double sd_of(const std::vector<double>& v) {
  const double m = mean_of(v);
  double ss = 0.0;
  for (double x : v) ss += (x - m) * (x - m);
  return std::sqrt(ss / static_cast<double>(v.size() - 1));
}

// The normal law's density and distribution function.
double phi(double z) { return std::exp(-0.5 * z * z) / std::sqrt(2.0 * M_PI); }
double cdf(double z) { return 0.5 * std::erfc(-z / std::sqrt(2.0)); }

struct law_case {
  const char* law;
  double mean, sd;  // of the law as stated (truncation included)
  double lo, hi;    // every draw inside
  bool whole;       // every draw a whole number
};

void PrintTo(const law_case& c, std::ostream* os) { *os << c.law; }

class DrawsFollowTheirLaw : public testing::TestWithParam<law_case> {};

// 600 draws: the mean within 4 standard errors, the SD within 15 %.
TEST_P(DrawsFollowTheirLaw, InMeanSpreadAndBounds) {
  const law_case& c = GetParam();
  const auto v = draws(c.law, 600);
  ASSERT_EQ(v.size(), 600u);
  EXPECT_NEAR(mean_of(v), c.mean, 4.0 * c.sd / std::sqrt(600.0)) << c.law;
  EXPECT_NEAR(sd_of(v), c.sd, 0.15 * c.sd) << c.law;
  EXPECT_GE(*std::min_element(v.begin(), v.end()), c.lo) << c.law;
  EXPECT_LE(*std::max_element(v.begin(), v.end()), c.hi) << c.law;
  if (c.whole) {
    for (double x : v) ASSERT_EQ(x, std::floor(x)) << c.law;
  }
  // A uniform law reaches near both of its bounds.
  if (std::string(c.law).find("uniform") != std::string::npos) {
    const double reach = (c.hi - c.lo) * 0.02;
    EXPECT_LE(*std::min_element(v.begin(), v.end()), c.lo + reach) << c.law;
    EXPECT_GE(*std::max_element(v.begin(), v.end()), c.hi - reach) << c.law;
  }
}

// The normal law N(m, sd) cut to [a, b]: its mean and SD.
law_case truncated(const char* law, double m, double sd, double a, double b) {
  const double al = (a - m) / sd, be = (b - m) / sd, z = cdf(be) - cdf(al);
  const double shift = (phi(al) - phi(be)) / z;
  const double var = 1.0 + (al * phi(al) - be * phi(be)) / z - shift * shift;
  return {law, m + sd * shift, sd * std::sqrt(var), a, b, false};
}

INSTANTIATE_TEST_SUITE_P(
    Draws, DrawsFollowTheirLaw,
    testing::Values(law_case{"hr=uniform:50:100", 75.0, 50.0 / std::sqrt(12.0), 50, 100, false},
                    // whole numbers 1..6 alike: mean 3.5, variance (6^2 - 1) / 12
                    law_case{"seed=uniform:1:6", 3.5, std::sqrt(35.0 / 12.0), 1, 6, true},
                    law_case{"hr=normal:70:8", 70.0, 8.0, 10, 200, false},
                    law_case{"pvc=uniform:0:0.2", 0.1, 0.2 / std::sqrt(12.0), 0, 0.2, false},
                    // cut at hr's upper end by drawing again: mean and SD shrink
                    truncated("hr=normal:195:10", 195.0, 10.0, 10.0, 200.0),
                    // a whole setting rounds its normal draws
                    law_case{"series_beats=normal:500:40", 500.0, 40.0, 0, 1e9, true}));

TEST(Draws, AWholeUniformGivesEveryValueOfItsRangeAlike) {
  const auto v = draws("seed=uniform:1:4", 800);
  std::map<double, int> seen;
  for (double x : v) ++seen[x];
  ASSERT_EQ(seen.size(), 4u);
  for (const auto& [value, n] : seen) EXPECT_NEAR(n, 200, 45) << value;  // about 3.5 SDs
}

std::map<std::string, int> shares(const std::vector<planned_record>& records, std::size_t from = 0,
                                  std::size_t to = SIZE_MAX) {
  std::map<std::string, int> n;
  for (std::size_t i = from; i < std::min(to, records.size()); ++i) {
    ++n[setting_value_text(*find_setting("rhythm"), records[i].settings)];
  }
  return n;
}

TEST(Draws, AChoiceGivesExactSharesOrCountsInAShuffledOrder) {
  struct choice_case {
    const char* law;
    std::int64_t records;
    std::map<std::string, int> shares;
  };
  const std::vector<choice_case> cases{
      {"rhythm=choice:sinus:10;af:10", 30, {{"sinus:10", 15}, {"af:10", 15}}},
      // 10 over three: the first value gets the one left over
      {"rhythm=choice:sinus:10;af:10;sinus:5,af:5",
       10,
       {{"sinus:10", 4}, {"af:10", 3}, {"sinus:5,af:5", 3}}},
      {"rhythm=choice:sinus:10*7;af:10*23", 30, {{"sinus:10", 7}, {"af:10", 23}}},
  };
  for (const auto& c : cases) {
    const auto records = plan_draws(one_cell, {parse_sampling(c.law)}, c.records, 4);
    EXPECT_EQ(shares(records), c.shares) << c.law;
    // Shuffled: not the values in the order listed, one run after another.
    int runs = 1;
    for (std::size_t i = 1; i < records.size(); ++i) {
      runs += records[i].settings.rhythm.episodes != records[i - 1].settings.rhythm.episodes;
    }
    EXPECT_GT(runs, static_cast<int>(c.shares.size())) << c.law;
  }
  EXPECT_EQ(counted_records({parse_sampling("rhythm=choice:sinus:10*7;af:10*23")}), 30);
  EXPECT_EQ(counted_records({parse_sampling("rhythm=choice:sinus:10;af:10")}), std::nullopt);
  // A number setting takes a choice too.
  auto hr = draws("hr=choice:60;80", 4);
  std::sort(hr.begin(), hr.end());
  EXPECT_EQ(hr, (std::vector<double>{60, 60, 80, 80}));
}

TEST(Draws, GridTimesDrawsWithEveryCellBalanced) {
  const auto grid = plan_variations(synth_settings{}, {parse_variation("snr=24,6")});
  const auto records = plan_draws(
      grid, {parse_sampling("rhythm=choice:sinus:10;af:10"), parse_sampling("hr=uniform:50:100")},
      20, 9);
  ASSERT_EQ(records.size(), 40u);
  for (std::size_t i = 0; i < records.size(); ++i) {
    EXPECT_EQ(records[i].index, static_cast<std::int64_t>(i) + 1);
    EXPECT_EQ(*records[i].settings.labelled_noise.snr_db, i < 20 ? 24.0 : 6.0);  // grid slowest
  }
  const std::map<std::string, int> balanced{{"sinus:10", 10}, {"af:10", 10}};
  EXPECT_EQ(shares(records, 0, 20), balanced);
  EXPECT_EQ(shares(records, 20, 40), balanced);
}

TEST(Draws, ARecordsDrawsDependOnTheSeedItsIndexAndTheSettingOnly) {
  const auto hr = parse_sampling("hr=normal:70:10");
  const auto few = drawn(plan_draws(one_cell, {hr}, 10, 5), "hr");
  const auto more = drawn(plan_draws(one_cell, {hr}, 50, 5), "hr");
  // More records leave the first ones as they were.
  EXPECT_EQ(few, std::vector<double>(more.begin(), more.begin() + 10));
  // Sampling another setting too leaves hr's draws as they were.
  EXPECT_EQ(few,
            drawn(plan_draws(one_cell, {parse_sampling("noise=uniform:0:0.1"), hr}, 10, 5), "hr"));
  // Another seed, other draws; neighbouring records unrelated.
  const auto other = drawn(plan_draws(one_cell, {hr}, 10, 6), "hr");
  for (std::size_t i = 0; i < few.size(); ++i) EXPECT_NE(few[i], other[i]) << i;
  std::vector<double> diffs;
  for (std::size_t i = 1; i < more.size(); ++i) diffs.push_back(more[i] - more[i - 1]);
  // Independent neighbours: the differences spread sqrt(2) times the law's.
  EXPECT_NEAR(sd_of(diffs), 10.0 * std::sqrt(2.0), 4.0);
}

struct refusal_case {
  const char* law;
  const char* message;
};

void PrintTo(const refusal_case& c, std::ostream* os) { *os << c.law; }

class ALawIsRefused : public testing::TestWithParam<refusal_case> {};

TEST_P(ALawIsRefused, NamingWhatAndWhy) {
  try {
    parse_sampling(GetParam().law);
    FAIL() << "accepted " << GetParam().law;
  } catch (const batch_error& e) {
    EXPECT_EQ(std::string(e.what()),
              std::string("--sample ") + GetParam().law + ": " + GetParam().message);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Draws, ALawIsRefused,
    testing::Values(
        refusal_case{"pulse=uniform:1:2", "unknown setting 'pulse'"},
        refusal_case{"hr", "NAME=uniform:A:B, NAME=normal:M:SD or NAME=choice:V1;V2;... expected"},
        refusal_case{"hr=gauss:70:5",
                     "unknown law 'gauss' (uniform:A:B, normal:M:SD or choice:V1;V2;...)"},
        refusal_case{"hr=uniform:50", "uniform takes two bounds: uniform:A:B"},
        refusal_case{"hr=uniform:50:x", "bound 'x' is not a number"},
        refusal_case{"hr=uniform:100:50", "the lower bound is above the upper one"},
        refusal_case{"hr=uniform:5:100", "the bounds leave hr's range 10 to 200 (5, 100)"},
        refusal_case{"hr=uniform:60:250", "the bounds leave hr's range 10 to 200 (60, 250)"},
        refusal_case{"seed=uniform:1:2.5",
                     "seed is a whole number: its bounds must be whole numbers"},
        refusal_case{"hr=normal:70", "normal takes a mean and an SD: normal:M:SD"},
        refusal_case{"hr=normal:70:0", "the SD must be above 0"},
        refusal_case{"hr=normal:300:10", "the mean 300 is outside hr's range 10 to 200"},
        refusal_case{"hr=normal:200:20000",
                     "an SD of 20000 leaves hr's range 10 to 200 more than 99 times in 100"},
        refusal_case{"rhythm=uniform:1:2",
                     "rhythm is not a number: it takes choice:V1;V2;... only"},
        refusal_case{"rhythm=choice:", "choice needs its values: choice:V1;V2;..."},
        refusal_case{"rhythm=choice:sinus:10;sinus",
                     "invalid rhythm 'sinus': expected NAME:SECONDS[,NAME:SECONDS...]"},
        refusal_case{"rhythm=choice:sinus:10*3;af:10",
                     "give every value of a choice a count (V*COUNT), or none"},
        refusal_case{"rhythm=choice:sinus:10*0", "'0' is not a count of records >= 1 (V*COUNT)"},
        refusal_case{"hr=choice:60;;70", "a choice has an empty value"},
        refusal_case{"hr=choice:60;70;60", "'60' is given twice"},
        refusal_case{"hr=choice:60;700", "hr must be between 10 and 200"}));

TEST(Draws, PlansThatDoNotAddUpAreRefused) {
  auto refused = [](const std::vector<sampling>& s, std::int64_t records) -> std::string {
    try {
      plan_draws(one_cell, s, records, 1);
      return "accepted";
    } catch (const batch_error& e) {
      return e.what();
    }
  };
  const auto counts = parse_sampling("rhythm=choice:sinus:10*2;af:10*3");
  EXPECT_EQ(refused({counts}, 4), "--sample: the counts add up to 5 records, --records is 4");
  EXPECT_EQ(refused({counts, parse_sampling("hr=choice:60*1;70*1")}, 5),
            "--sample: the counts of rhythm add up to 5 records, those of hr to 2");
  EXPECT_EQ(refused({parse_sampling("hr=uniform:50:60"), parse_sampling("hr=normal:70:5")}, 3),
            "--sample: hr is sampled twice");
  // Settings that do not go together name the first record that breaks them.
  synth_settings with_beats;
  with_beats.beats = 10;
  const std::string why = [&] {
    try {
      plan_draws({{1, with_beats}}, {parse_sampling("duration=uniform:5:10")}, 3, 1);
      return std::string("accepted");
    } catch (const batch_error& e) {
      return std::string(e.what());
    }
  }();
  EXPECT_EQ(why.rfind("--sample: record 1 (", 0), 0u) << why;
}

}  // namespace
}  // namespace dalvo::batch
