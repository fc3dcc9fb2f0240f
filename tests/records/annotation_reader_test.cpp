// Tests of the annotation readers: MIT-format files written here byte by
// byte (long intervals, texts, fields, non-beat codes), CSV files of both
// kinds, the rate from the record's header, and files that cannot be read.
#include "records/annotation_reader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace dalvo {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// One MIT-format word, little-endian.
std::string word(int code, unsigned number) {
  const unsigned w = static_cast<unsigned>(code) << 10 | number;
  return {static_cast<char>(w & 0xff), static_cast<char>(w >> 8)};
}
std::string skip(std::int32_t interval) {
  const auto u = static_cast<std::uint32_t>(interval);
  return word(59, 0) + std::string{static_cast<char>((u >> 16) & 0xff), static_cast<char>(u >> 24),
                                   static_cast<char>(u & 0xff), static_cast<char>((u >> 8) & 0xff)};
}
std::string aux(const std::string& text) {
  std::string padded = text;
  if (padded.size() % 2 != 0) padded += '\0';
  return word(63, static_cast<unsigned>(text.size())) + padded;
}
const std::string end_mark = word(0, 0);

// A file of every kind of word: N at 10 with a rhythm text before it,
// a P wave, a V after a long gap, a fielded A, a boundary and an E.
std::string full_file() {
  return word(28, 0) + aux("(N") + word(1, 10) + word(24, 300) + skip(70000) + word(5, 0) +
         word(60, 2) + word(61, 1) + word(62, 1) + word(8, 1000) + word(39, 5) + word(10, 20) +
         word(22, 3) + aux("note") + end_mark;
}

TEST(ReadBeats, AnMitFileGivesItsBeatsAndPassesOverEverythingElse) {
  test::temp_dir dir;
  test::write_file(dir / "rec.atr", full_file());
  const std::vector<beat_mark> beats = read_beats(dir / "rec.atr");
  EXPECT_THAT(beats, ElementsAre(beat_mark{10, 'N'}, beat_mark{70310, 'V'}, beat_mark{71310, 'A'},
                                 beat_mark{71335, 'E'}));
  // A long interval may step back: the beats still come in time order.
  test::write_file(dir / "back.atr",
                   word(1, 1000) + skip(-600) + word(5, 0) + word(1, 900) + end_mark);
  EXPECT_THAT(read_beats(dir / "back.atr"),
              ElementsAre(beat_mark{400, 'V'}, beat_mark{1000, 'N'}, beat_mark{1300, 'N'}));
}

TEST(ReadBeats, EveryBeatCodeHasItsLetter) {
  const std::string letters = "NLRaVFJASEj/Q";
  for (int code = 1; code <= 13; ++code) EXPECT_EQ(wfdb_beat_label(code), letters[code - 1]);
  const std::vector<std::pair<int, char>> later_codes = {{25, 'B'}, {30, '?'}, {34, 'e'},
                                                         {35, 'n'}, {38, 'f'}, {41, 'r'}};
  for (const auto& [code, letter] : later_codes) EXPECT_EQ(wfdb_beat_label(code), letter) << code;
  for (int code : {14, 16, 18, 19, 20, 21, 22, 23, 24, 26, 27, 28, 29, 31, 32, 33, 36, 37, 39, 40})
    EXPECT_EQ(wfdb_beat_label(code), std::nullopt) << code;
}

TEST(ReadBeats, AnMitFileKeepsTheLaterBeatCodesAndACsvPassesOverNonBeatLetters) {
  test::temp_dir dir;
  // B, r, n and ? among a rhythm change, a blocked P (x) and a noise mark.
  test::write_file(dir / "later.qrs", word(25, 10) + word(28, 5) + aux("(B") + word(41, 5) +
                                          word(37, 20) + word(35, 30) + word(14, 1) + word(30, 9) +
                                          end_mark);
  EXPECT_THAT(read_beats(dir / "later.qrs"), ElementsAre(beat_mark{10, 'B'}, beat_mark{20, 'r'},
                                                         beat_mark{70, 'n'}, beat_mark{80, '?'}));
  // The same annotations as a CSV of every annotation, by letter.
  test::write_file(dir / "later.csv",
                   "sample,label\n10,B\n15,+\n20,r\n40,x\n70,n\n71,~\n80,?\n90,p\n95,t\n"
                   "96,(\n97,)\n98,|\n99,\"\n");
  EXPECT_EQ(read_beats(dir / "later.csv"), read_beats(dir / "later.qrs"));
}

TEST(ReadBeats, CsvFilesGiveTheirRowsOrTheirRPeaksInTimeOrder) {
  test::temp_dir dir;
  test::write_file(dir / "plain.csv", "\xEF\xBB\xBFsample\n300\n100\n200\n");
  EXPECT_THAT(read_beats(dir / "plain.csv"),
              ElementsAre(beat_mark{100, 'N'}, beat_mark{200, 'N'}, beat_mark{300, 'N'}));
  test::write_file(dir / "labelled.csv", "time_s,label,sample\r\n0.4,V,100\r\n0.8,N,200\r\n");
  EXPECT_THAT(read_beats(dir / "labelled.csv"),
              ElementsAre(beat_mark{100, 'V'}, beat_mark{200, 'N'}));
  // As R and spreadsheets write it: every cell quoted, a comma and a doubled
  // quote inside a cell, blanks around one.
  test::write_file(dir / "quoted.csv",
                   "\"\",\"sample\",\"label\",\"note\"\n\"1\",\"100\",\"V\",\"early, wide\"\n"
                   "\"2\", \"200\" ,\"N\",\"a \"\"clean\"\" one\"\n");
  EXPECT_THAT(read_beats(dir / "quoted.csv"),
              ElementsAre(beat_mark{100, 'V'}, beat_mark{200, 'N'}));
  // dalvo's annotation CSV: the waves of each beat; its R rows are the beats.
  test::write_file(dir / "truth.csv",
                   "sample,time_s,wave,beat,label\n10,0.04,S,0,N\n240,0.94,P,1,V\n"
                   "256,1,R,1,V\n300,1.17,T,1,V\n500,1.95,R,2,N\n");
  EXPECT_THAT(read_beats(dir / "truth.csv"), ElementsAre(beat_mark{256, 'V'}, beat_mark{500, 'N'}));
}

TEST(ReadBeats, AFileThatCannotBeReadIsRefusedNamingItAndWhy) {
  test::temp_dir dir;
  const std::string full = full_file();
  const std::vector<std::pair<std::string, std::string>> files = {
      {"no_end.atr", full.substr(0, full.size() - 2)},
      {"odd.atr", full.substr(0, full.size() - 1)},
      {"cut_skip.atr", word(1, 10) + skip(5000).substr(0, 4)},
      {"cut_text.atr", word(1, 10) + word(28, 0) + word(63, 9) + "(AF"},
      {"code_zero.atr", word(1, 10) + word(0, 5) + end_mark},
      {"text.atr", "sample,label\n1,N\n"},
      {"empty.atr", ""},
      {"empty.csv", ""},
      {"no_sample.csv", "time_s,label\n0.1,N\n"},
      {"bad_sample.csv", "sample,label\n12x,N\n"},
      {"negative.csv", "sample\n-3\n"},
      {"bad_label.csv", "sample,label\n12,NV\n"},
      {"short_row.csv", "sample,label\n12\n"},
  };
  for (const auto& [name, bytes] : files) test::write_file(dir / name, bytes);
  for (const auto& [name, bytes] : files) {
    try {
      read_beats(dir / name);
      ADD_FAILURE() << name << " was read";
    } catch (const annotation_error& e) {
      EXPECT_THAT(e.what(), HasSubstr("cannot read '" + dir / name + "': ")) << name;
    }
  }
  std::filesystem::create_directory(dir / "folder.atr");
  try {
    read_beats(dir / "folder.atr");
    ADD_FAILURE() << "a directory was read";
  } catch (const annotation_error& e) {
    EXPECT_THAT(e.what(), HasSubstr("cannot read '" + dir / "folder.atr" + "': it is a directory"));
  }
  try {
    read_beats(dir / "missing.atr");
    ADD_FAILURE() << "a missing file was read";
  } catch (const annotation_error& e) {
    EXPECT_THAT(e.what(), HasSubstr("No such file or directory"));
  }
}

TEST(RecordRateBeside, ReadsTheHeaderOfTheAnnotationsRecord) {
  test::temp_dir dir;
  test::write_file(dir / "a.hea", "# made by hand\na 2 360 650000\n");
  test::write_file(dir / "b.hea", "b 1 128/4(12) 3000 10:00:00\n");
  test::write_file(dir / "c.hea", "c 1\n");
  test::write_file(dir / "d.hea", "d 1 fast\n");
  EXPECT_EQ(record_rate_beside(dir / "a.atr"), 360.0);
  EXPECT_EQ(record_rate_beside(dir / "a.qrs.v2"), 360.0);
  EXPECT_EQ(record_rate_beside(dir / "b.pqrst"), 128.0);
  EXPECT_EQ(record_rate_beside(dir / "e.atr"), std::nullopt) << "no header";
  EXPECT_EQ(record_rate_beside(dir / "a"), std::nullopt) << "no annotator in the name";
  for (const char* name : {"c.atr", "d.atr"}) {
    EXPECT_THROW(record_rate_beside(dir / name), annotation_error) << name;
  }
}

}  // namespace
}  // namespace dalvo
