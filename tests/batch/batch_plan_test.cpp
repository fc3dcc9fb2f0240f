// The plan of a batch job: variations expanded in decimal, the cartesian
// order, the settings CSV, names and shards.
#include "batch/batch_plan.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <tuple>
#include <vector>

namespace dalvo::batch {
namespace {

using strings = std::vector<std::string>;

// Both fields are text, so a case pins the spelling of each value as well as its size: 0.3 has to
// come out as "0.3", which summing 0.1 in binary floating point would not give.
struct expansion_case {
  const char* text;
  strings values;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of the
// type. Without it a failing case would be shown as raw bytes instead of the variation's text.
void PrintTo(const expansion_case& c, std::ostream* os) { *os << c.text; }

class VariationExpands : public testing::TestWithParam<expansion_case> {};

TEST_P(VariationExpands, IntoTheValuesInOrder) {
  EXPECT_EQ(parse_variation(GetParam().text).values, GetParam().values);
}

// A range includes its stop only when a step lands on it: 40:65:10 ends at 60 because 70 would
// pass 65, while 0.1:0.5:0.1 must still reach 0.5.
INSTANTIATE_TEST_SUITE_P(
    Batch, VariationExpands,
    testing::Values(expansion_case{"hr=40:60:10", {"40", "50", "60"}},
                    expansion_case{"hr=40:65:10", {"40", "50", "60"}},  // stop not reached
                    expansion_case{"seed=1:4", {"1", "2", "3", "4"}},   // step 1
                    expansion_case{"lf=0.1:0.5:0.1", {"0.1", "0.2", "0.3", "0.4", "0.5"}},
                    expansion_case{"ratio=0:1:0.25", {"0", "0.25", "0.5", "0.75", "1"}},
                    expansion_case{"hr=60.5:61:0.25", {"60.5", "60.75", "61"}},
                    expansion_case{"hr=72:72", {"72"}},
                    expansion_case{"seed=3,1,2", {"3", "1", "2"}},  // a list keeps its order
                    expansion_case{"hr=72", {"72"}},
                    // Text settings hold commas and colons: a list split at ';'.
                    expansion_case{"rhythm=sinus:10,af:20;af:30", {"sinus:10,af:20", "af:30"}},
                    expansion_case{"pvc-at=3,5;7", {"3,5", "7"}}));

struct refusal_case {
  const char* text;
  const char* message;
};

void PrintTo(const refusal_case& c, std::ostream* os) { *os << c.text; }

class VariationRefused : public testing::TestWithParam<refusal_case> {};

// The whole message is compared, so any rewording in the parser has to be repeated in the table
// below. An exception of another type is not caught here and fails the test as well.
TEST_P(VariationRefused, WithOneLineNamingIt) {
  try {
    parse_variation(GetParam().text);
    FAIL() << "accepted " << GetParam().text;
  } catch (const batch_error& e) {
    EXPECT_STREQ(e.what(), GetParam().message);
  }
}

// Limits apply to the expanded values too: 190:210:10 starts inside hr's range and is refused for
// reaching 210. An empty list item counts as a value, not as a gap to skip, and the seed range of
// ten billion values is refused by its count.
INSTANTIATE_TEST_SUITE_P(
    Batch, VariationRefused,
    testing::Values(
        refusal_case{"hr=60:40", "--vary hr=60:40: the range ends before it starts"},
        refusal_case{"hr=40:60:0", "--vary hr=40:60:0: the step must be positive"},
        refusal_case{"hr=40:60:-5", "--vary hr=40:60:-5: the step must be positive"},
        refusal_case{"hr=4x:60", "--vary hr=4x:60: '4x' is not a decimal number"},
        refusal_case{"hr=1:2:3:4", "--vary hr=1:2:3:4: a range is START:STOP[:STEP]"},
        refusal_case{"pulse=60", "--vary pulse=60: unknown setting 'pulse'"},
        refusal_case{"hr", "--vary hr: NAME=START:STOP[:STEP] or NAME=V1,V2,... expected"},
        refusal_case{"hr=", "--vary hr=: NAME=START:STOP[:STEP] or NAME=V1,V2,... expected"},
        refusal_case{"hr=190:210:10", "--vary hr=190:210:10: hr must be between 10 and 200"},
        refusal_case{"seed=1,,2", "--vary seed=1,,2: seed needs a whole number, not ''"},
        refusal_case{"seed=0:9999999999", "--vary seed=0:9999999999: more than 10000000 values"}));

// With 3, 2 and 2 values, record i (from 0) takes hr value i / 4, seed value (i / 2) % 2 and ratio
// value i % 2. Place 4 is therefore the first with hr 60, and place 2 the first with seed 2.
TEST(BatchPlan, CartesianProductWithTheFirstVariationSlowest) {
  synth_settings base;
  ASSERT_FALSE(set_setting(base, "noise", "0.01"));
  const auto plan =
      plan_variations(base, {parse_variation("hr=50:70:10"), parse_variation("seed=1,2"),
                             parse_variation("ratio=0.25,0.75")});
  // Fatal on purpose: the fixed places read from the order further down exist only if the plan has
  // its full size.
  ASSERT_EQ(plan.size(), 12u);
  std::vector<std::tuple<double, std::int64_t, double>> order;
  for (std::size_t i = 0; i < plan.size(); ++i) {
    EXPECT_EQ(plan[i].index, static_cast<std::int64_t>(i) + 1);
    EXPECT_EQ(plan[i].settings.noise, 0.01);  // the base where nothing varies
    order.emplace_back(plan[i].settings.hr, plan[i].settings.seed, plan[i].settings.ratio);
  }
  EXPECT_EQ(order.front(), std::make_tuple(50.0, 1, 0.25));
  EXPECT_EQ(order[1], std::make_tuple(50.0, 1, 0.75));
  EXPECT_EQ(order[2], std::make_tuple(50.0, 2, 0.25));
  EXPECT_EQ(order[4], std::make_tuple(60.0, 1, 0.25));
  EXPECT_EQ(order.back(), std::make_tuple(70.0, 2, 0.75));
  EXPECT_EQ(plan_variations(base, {}).size(), 1u);  // no variation: one record of the base
}

// Each value is acceptable alone; only the pair fails. With hrstd 3, hr 60 allows up to 6 and
// passes as record 1, while hr 20 allows only 2, so the error must name record 2.
TEST(BatchPlan, SettingsThatDoNotGoTogetherNameTheRecord) {
  synth_settings base;
  ASSERT_FALSE(set_setting(base, "hrstd", "3"));
  try {
    plan_variations(base, {parse_variation("hr=60,20")});
    FAIL();
  } catch (const batch_error& e) {
    const std::string text = e.what();
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test.
    EXPECT_EQ(text.rfind("--vary: record 2 (", 0), 0u) << text;
    // The space after the number keeps a longer value such as 200 from matching.
    EXPECT_NE(text.find("hr=20 "), std::string::npos) << text;
    EXPECT_NE(text.find("): hrstd must be at most a tenth of hr (2)"), std::string::npos) << text;
  }
}

class SettingsCsv : public testing::Test {
 protected:
  // The process id and test name keep tests running in parallel off each other's files. A second
  // call within one test overwrites the same file, and its path is then listed twice, which is
  // harmless because removing an absent file is not an error.
  std::string write(const std::string& text) {
    const auto path = std::filesystem::temp_directory_path() /
                      ("dalvo-plan-" + std::to_string(::getpid()) + "-" +
                       testing::UnitTest::GetInstance()->current_test_info()->name() + ".csv");
    // The temporary stream is destroyed at the end of this statement, so the text is flushed and
    // closed before a caller opens the path.
    std::ofstream(path) << text;
    paths_.push_back(path);
    return path.string();
  }
  void TearDown() override {
    for (const auto& p : paths_) std::filesystem::remove(p);
  }
  std::vector<std::filesystem::path> paths_;
};

// The rows end in CRLF, so the seed cell of "72," counts as empty, and keeps the base's 9, only if
// the carriage return is dropped. The blank last line must not become a third record.
TEST_F(SettingsCsv, OneRecordPerRowEmptyCellsKeepTheBase) {
  synth_settings base;
  ASSERT_FALSE(set_setting(base, "seed", "9"));
  const auto plan = plan_from_csv(base, write("hr,seed\r\n72,\r\n90,3\r\n\r\n"));
  ASSERT_EQ(plan.size(), 2u);
  EXPECT_EQ(plan[0].settings.hr, 72.0);
  EXPECT_EQ(plan[0].settings.seed, 9);
  EXPECT_EQ(plan[1].settings.hr, 90.0);
  EXPECT_EQ(plan[1].settings.seed, 3);
  EXPECT_EQ(plan[1].index, 2);
}

// Columns such as name, nsamples and sha256 are not settings, yet the header is accepted, unlike
// one with an unknown name such as pulse.
TEST_F(SettingsCsv, AManifestFedBackGivesItsOwnSettings) {
  const std::string path = write(
      "index,name,hr,seed,nsamples,nbeats,sha256\n"
      "1,rec000001,50,2,123,4,abc\n");
  const auto plan = plan_from_csv(synth_settings{}, path);
  ASSERT_EQ(plan.size(), 1u);
  EXPECT_EQ(plan[0].settings.hr, 50.0);
  EXPECT_EQ(plan[0].settings.seed, 2);
}

TEST_F(SettingsCsv, ErrorsNameTheFileAndLine) {
  struct bad {
    std::string text, message_after_path;
  };
  for (const auto& [text, message] : std::vector<bad>{
           {"hr,pulse\n60,1\n", ":1: unknown setting 'pulse' in the header"},
           {"hr,seed\n60,1\n70\n", ":3: 1 cells where the header has 2"},
           {"hr\n60\n300\n", ":3: hr must be between 10 and 200"},
           {"hr\n", "' names no record"},
       }) {
    const std::string path = write(text);
    try {
      plan_from_csv(synth_settings{}, path);
      // Not fatal, so the remaining cases still run.
      ADD_FAILURE() << text;
    } catch (const batch_error& e) {
      const std::string what = e.what();
      EXPECT_NE(what.find(path), std::string::npos) << what;
      EXPECT_EQ(what.substr(what.size() - message.size()), message) << what;
    }
  }
  EXPECT_THROW(plan_from_csv(synth_settings{}, "/nonexistent/settings.csv"), batch_error);
}

// The neighbours a and z show that a quoted cell neither swallows the next one nor splits in two.
// A trailing comma yields a last empty cell, and a quote left open gives no result at all.
TEST(BatchPlan, CsvCellsRoundTrip) {
  for (const std::string text : {"", "plain", "sinus:10,af:20", "say \"hi\"", ",", "\"\""}) {
    const auto cells = csv_cells("a," + csv_cell(text) + ",z");
    ASSERT_TRUE(cells) << text;
    EXPECT_EQ(*cells, (strings{"a", text, "z"})) << text;
  }
  EXPECT_EQ(csv_cell("3,5"), "\"3,5\"");
  EXPECT_EQ(csv_cell("af:30"), "af:30");
  EXPECT_EQ(*csv_cells("1,,\"x,y\","), (strings{"1", "", "x,y", ""}));
  EXPECT_FALSE(csv_cells("1,\"open"));
}

// Numbers are padded to six digits, or to as many as the count has: 1000000 records need seven, so
// 42 gains a zero. Names of one batch thus sort as text in record order.
TEST(BatchPlan, NamesWidenWithTheCount) {
  EXPECT_EQ(record_name(1, 1), "rec000001");
  EXPECT_EQ(record_name(42, 999999), "rec000042");
  EXPECT_EQ(record_name(42, 1000000), "rec0000042");
  EXPECT_EQ(record_name(1000000, 1000000), "rec1000000");
}

// Exactly one holder per index means that separate shard runs neither repeat a record nor leave
// one out. Shards are numbered from 0, so 3/3 is refused, as is trailing text after the count.
TEST(BatchPlan, ShardsPartitionTheIndices) {
  const shard parts[] = {parse_shard("0/3"), parse_shard("1/3"), parse_shard("2/3")};
  for (std::int64_t index = 1; index <= 10; ++index) {
    int holders = 0;
    for (const auto& p : parts) holders += p.holds(index) ? 1 : 0;
    EXPECT_EQ(holders, 1) << index;
  }
  EXPECT_TRUE(parts[1].holds(1) && parts[1].holds(4) && parts[0].holds(3));
  EXPECT_TRUE(parse_shard("0/1").whole_job());
  for (const char* bad : {"3/3", "-1/3", "1/0", "1", "a/3", "1/3x", "/3", "1/"}) {
    EXPECT_THROW(parse_shard(bad), batch_error) << bad;
  }
}

}  // namespace
}  // namespace dalvo::batch
