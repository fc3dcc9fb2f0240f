// Tests of the text and raw writers: the bytes dalvo-synth prints, the
// annotation and RR tables, raw floats, and the choice by extension.
#include "records/writers.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <vector>

#include "records/record_dir.h"

// Pins down the exact bytes that the CSV, annotation, RR, raw float and sample-text writers put
// out, and that whole and block-wise writing agree. A typical test points a record_view at local
// arrays, writes into a fresh record_dir, reads the file back and compares it with literal text or
// with a second way of producing it. The arrays must outlive the view, since it borrows them. The
// tests at the end of the chain build a long two-lead record and send it through the sinks twice,
// once whole and once cut into blocks by put_in_blocks.
extern char** environ;

namespace dalvo {
namespace {

using ::testing::ElementsAre;

#ifdef DALVO_SYNTH_BIN
// What dalvo-synth prints on standard output with `args`.
std::string synth_stdout(const test::record_dir& dir, std::vector<std::string> args) {
  // The argument strings are taken by value, so these pointers refer to this call's own mutable
  // copies, which live until the child has been waited for. posix_spawn needs the null entry at
  // the end to find the end of the list.
  std::vector<char*> argv{const_cast<char*>(DALVO_SYNTH_BIN)};
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const std::string out = dir / "stdout";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Output goes to a file and not a pipe, so the child cannot block on a full pipe while the
  // parent sits in waitpid. O_TRUNC lets a second call with the same directory replace the first
  // one's output.
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = -1;
  // If the spawn fails, status keeps this value, which on Linux does not decode as a normal exit,
  // so the expectation below fails instead of passing on a program that never ran.
  int status = -1;
  if (posix_spawn(&pid, DALVO_SYNTH_BIN, &actions, nullptr, argv.data(), environ) == 0)
    ::waitpid(pid, &status, 0);
  posix_spawn_file_actions_destroy(&actions);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "dalvo-synth failed";
  return test::read_file(out);
}

// Reads one double per line from its first 16 hex digits, lowest byte first. For example
// "000000000000e03f" has e0 as byte 6 and 3f as byte 7, giving 0x3fe0000000000000, which is 0.5. A
// line too short for eight bytes makes substr or stoull throw.
std::vector<double> doubles_from_hex_lines(const std::string& text) {
  std::vector<double> values;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    std::uint64_t bits = 0;
    for (int byte = 0; byte < 8; ++byte)
      bits |= std::stoull(line.substr(2 * byte, 2), nullptr, 16) << (8 * byte);
    values.push_back(std::bit_cast<double>(bits));
  }
  return values;
}

TEST(CsvWriter, WritesTheVeryBytesDalvoSynthPrints) {
  // 360 Hz: k * (1/360) and k / 360 differ in the last bit for some k, and
  // the text shows it.
  for (const char* rate : {"256", "360"}) {
    SCOPED_TRACE(rate);
    test::record_dir dir;
    const std::vector<std::string> run{"--rate", rate, "--hr", "97", "--count", "3000"};
    auto args = run;
    // The hex form carries every bit of the samples, so write_csv gets the same doubles as the
    // program's own CSV run. This relies on two runs with equal arguments producing equal samples.
    args.insert(args.end(), {"--format", "f64hex"});
    const std::vector<double> samples = doubles_from_hex_lines(synth_stdout(dir, args));
    // Stops here if the output is short; otherwise the test would go on to compare a record of the
    // wrong length.
    ASSERT_EQ(samples.size(), 3000u);
    record_view view;
    view.samples = samples;
    view.rate = std::stod(rate);
    write_csv(dir / "ecg.csv", view);
    args = run;
    args.insert(args.end(), {"--format", "csv"});
    // Compared inside EXPECT_TRUE so that a mismatch does not print thousands of rows.
    EXPECT_TRUE(test::read_file(dir / "ecg.csv") == synth_stdout(dir, args));
  }
}
#endif

TEST(CsvWriter, EveryKindOfDoubleIsWrittenAsPrintfWritesIt) {
  // The rows are made without printf; their text must still be "%.17g".
  const std::vector<double> samples{
      0.0, -0.0,       5e-324, 2.2250738585072014e-308, 1e-300, 1.7976931348623157e308,
      0.1, -1.0 / 3.0, 1e16,   123456789012345680.0,    1e-5,   0.0001,
      -2.5};
  record_view view;
  view.samples = samples;
  view.rate = 3.0;
  std::string expected = "time_s,ecg_mv\n";
  for (std::size_t k = 0; k < samples.size(); ++k) {
    char row[128];
    // The time is the index times the rounded period, not the index divided by the rate; the two
    // can differ in the last digit, and the expected text has to follow the writer. Each number
    // takes at most 24 characters, so the row fits its buffer with room to spare.
    std::snprintf(row, sizeof row, "%.17g,%.17g\n", static_cast<double>(k) * (1.0 / 3.0),
                  samples[k]);
    expected += row;
  }
  EXPECT_EQ(csv_text(view), expected);
}

TEST(CsvWriter, WritesControllerStripsWithExactTimesAndFloatDigits) {
  const std::vector<double> samples{0.5, static_cast<double>(-0.4f), 1.2345678901};
  record_view view;
  view.samples = samples;
  test::record_dir dir;
  // The view keeps its default rate, whose period of 1/256 s is exactly 0.00390625, so eight
  // decimals lose nothing. Float samples get nine significant digits, enough to restore any float:
  // -0.4f comes out as -0.400000006.
  write_csv(dir / "s.csv", view, {.samples_are_float = true, .time_decimals = 8});
  EXPECT_EQ(test::read_file(dir / "s.csv"),
            "time_s,ecg_mv\n"
            "0.00000000,0.5\n"
            "0.00390625,-0.400000006\n"
            "0.00781250,1.23456789\n");
}

// A record at 360 Hz: beat 0 holds S and T, beat 1 all five waves, the R of
// beat 1 a premature ventricular one.
const fiducial some_fiducials[] = {
    {5, wave::s, 0, beat_type::normal},        {90, wave::t, 0, beat_type::normal},
    {250, wave::p, 1, beat_type::normal},      {300, wave::q, 1, beat_type::normal},
    {306, wave::r, 1, beat_type::ventricular}, {312, wave::s, 1, beat_type::normal},
    {400, wave::t, 1, beat_type::atrial},
};

TEST(AnnotationCsv, OneRowPerFiducialWithTimesInSecondsAndOptionallyTheBeatClassAndRhythm) {
  record_view view;
  view.rate = 360.0;
  view.fiducials = some_fiducials;
  test::record_dir dir;
  write_annotations_csv(dir / "a.csv", view);
  EXPECT_EQ(test::read_file(dir / "a.csv"),
            "sample,time_s,wave,beat\n"
            "5,0.013888888888888888,S,0\n"
            "90,0.25,T,0\n"
            "250,0.69444444444444442,P,1\n"
            "300,0.83333333333333337,Q,1\n"
            "306,0.84999999999999998,R,1\n"
            "312,0.8666666666666667,S,1\n"
            "400,1.1111111111111112,T,1\n");
  write_annotations_csv(dir / "b.csv", view, {.with_label = true});
  const std::string labelled = test::read_file(dir / "b.csv");
  // The inner find gives the end of the header and the outer one the end of the first row, so the
  // substring is exactly those two lines.
  EXPECT_EQ(labelled.substr(0, labelled.find('\n', labelled.find('\n') + 1) + 1),
            "sample,time_s,wave,beat,label,rhythm\n5,0.013888888888888888,S,0,N,\n")
      << "no rhythm in force";
  // The newlines at both ends pin the whole row, including its empty rhythm field. Samples 306 and
  // 400 belong to the same beat yet expect V and A, so the label follows each fiducial's own type.
  EXPECT_NE(labelled.find("\n306,0.84999999999999998,R,1,V,\n"), std::string::npos) << labelled;
  EXPECT_NE(labelled.find("\n400,1.1111111111111112,T,1,A,\n"), std::string::npos) << labelled;

  // The rhythm in force at each row: from its change's sample on, the R
  // that starts it included.
  const rhythm_change changes[] = {{0, "N"}, {306, "AFIB"}};
  view.rhythm = changes;
  write_annotations_csv(dir / "c.csv", view, {.with_label = true});
  // Rhythm is the last column, so the text after the last comma is enough. The header row
  // contributes the first entry, "rhythm"; samples 5 to 300 then fall under N and samples 306 to
  // 400 under AFIB.
  std::vector<std::string> rhythm_column;
  std::istringstream rows(test::read_file(dir / "c.csv"));
  for (std::string row; std::getline(rows, row);)
    rhythm_column.push_back(row.substr(row.rfind(',') + 1));
  EXPECT_EQ(rhythm_column, (std::vector<std::string>{"rhythm", "(N", "(N", "(N", "(N", "(AFIB",
                                                     "(AFIB", "(AFIB"}));
}

TEST(RrCsv, OneRowPerBeatWithRoundTripTimes) {
  const rr_row rows[] = {{1, 306, 306.0 / 360.0, 0.82}, {2, 611, 611.0 / 360.0, 1.0 / 3.0}};
  test::record_dir dir;
  write_rr_csv(dir / "rr.csv", rows);
  EXPECT_EQ(test::read_file(dir / "rr.csv"),
            "beat,r_sample,r_time_s,rr_s\n"
            "1,306,0.84999999999999998,0.81999999999999995\n"
            "2,611,1.6972222222222222,0.33333333333333331\n");
}

TEST(F32Writer, StoresEachSampleAsItsLittleEndianFloat) {
  const std::vector<double> samples{1.0, -0.4, 1.2, 0.1 + 0.2};
  record_view view;
  view.samples = samples;
  test::record_dir dir;
  write_f32(dir / "s.f32", view);
  const std::string bytes = test::read_file(dir / "s.f32");
  ASSERT_EQ(bytes.size(), 16u);
  // The length is given because the literal begins with zero bytes, which would otherwise end the
  // string at once. 1.0 is 0x3f800000 and -0.4 rounds to 0xbecccccd, each stored lowest byte
  // first.
  EXPECT_EQ(bytes.substr(0, 8), std::string("\x00\x00\x80\x3f\xcd\xcc\xcc\xbe", 8));
  for (std::size_t k = 0; k < samples.size(); ++k) {
    std::uint32_t word = 0;
    // The cast to unsigned char matters where char is signed: a byte such as 0xcd would otherwise
    // widen with ones and spoil the higher bytes of the word.
    for (int b = 0; b < 4; ++b)
      word |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[4 * k + b])) << (8 * b);
    EXPECT_EQ(word, std::bit_cast<std::uint32_t>(static_cast<float>(samples[k]))) << k;
  }
}

TEST(WriteRecord, ChoosesTheWriterByTheExtensionWhateverItsCase) {
  struct format_case {
    const char* path;
    std::optional<record_format> format;
  };
  // A dot in a directory name is no extension, and a WFDB record is chosen by its .hea name, not
  // by .dat.
  const format_case cases[] = {
      {"ecg.csv", record_format::csv}, {"d.x/ECG.F32", record_format::f32},
      {"r.Edf", record_format::edf},   {"rec.hea", record_format::wfdb},
      {"rec.dat", std::nullopt},       {"dir.csv/noext", std::nullopt},
      {"noext", std::nullopt},
  };
  for (const format_case& c : cases) EXPECT_EQ(record_format_for(c.path), c.format) << c.path;

  const std::vector<double> samples{0.25, 0.5};
  record_view view;
  view.samples = samples;
  test::record_dir dir;
  write_record(dir / "UPPER.CSV", view);
  EXPECT_EQ(test::read_file(dir / "UPPER.CSV"), "time_s,ecg_mv\n0,0.25\n0.00390625,0.5\n");
  try {
    write_record(dir / "ecg.txt", view);
    FAIL() << "no error";
  } catch (const record_error& e) {
    EXPECT_EQ(std::string(e.what()), "cannot write '" + (dir / "ecg.txt") +
                                         "': cannot tell its format from the name "
                                         "(use .csv, .f32, .edf or .hea)");
  }
  // The refused name must leave nothing behind in the directory, not even an empty file.
  EXPECT_THAT(dir.names(), ElementsAre("UPPER.CSV"));
}

// A two-lead record long enough that the writers keep its frames on disk,
// with fiducials and rhythm changes throughout.
struct long_record {
  std::vector<double> frames;
  std::vector<fiducial> fiducials;
  std::vector<rhythm_change> rhythm;
  std::vector<std::string> leads{"I", "V1"};
  // The view borrows this record's vectors, so the record must outlive it and must not grow
  // meanwhile.
  record_view view() const {
    return {frames, 256.0, fiducials, rhythm, "hr=60 pvc=0.1", leads, {}};
  }
};

long_record two_leads(std::size_t count) {
  long_record r;
  for (std::size_t k = 0; k < count; ++k) {
    r.frames.push_back(1.3 * std::sin(static_cast<double>(k) * 0.011));
    r.frames.push_back(-0.7 * std::cos(static_cast<double>(k) * 0.007) +
                       (k % 300 == 7 ? 2.0 : 0.0));
    // Beats fall at samples 7, 307, 607 and so on, numbered from 1, and every fifth is
    // ventricular. The offset of 7 keeps the first Q at sample 2, not below zero, and the three
    // pushes keep the fiducials in ascending order, which put_in_blocks needs.
    if (k % 300 == 7) {
      const auto beat = static_cast<std::int64_t>(k / 300 + 1);
      const beat_type type = beat % 5 == 0 ? beat_type::ventricular : beat_type::normal;
      const auto at = static_cast<std::int64_t>(k);
      r.fiducials.push_back({at - 5, wave::q, beat, type});
      r.fiducials.push_back({at, wave::r, beat, type});
      r.fiducials.push_back({at + 4, wave::s, beat, type});
    }
    // In 150000 frames this gives four changes: N at 100, AFIB at 40100, N at 80100 and AFIB at
    // 120100.
    if (k % 40000 == 100)
      r.rhythm.push_back({static_cast<std::int64_t>(k), k % 80000 == 100 ? "N" : "AFIB"});
  }
  return r;
}

// Feeds the view in blocks of `frames_per_block` frames, each with the
// ground truth that lies in it.
void put_in_blocks(record_sink& sink, const record_view& view, std::size_t frames_per_block) {
  record_header header = header_of(view);
  sink.begin(header);
  const std::size_t leads = view.lead_count();
  std::size_t f = 0, r = 0;
  for (std::uint64_t first = 0; first < view.sample_count(); first += frames_per_block) {
    const std::uint64_t end =
        std::min<std::uint64_t>(first + frames_per_block, view.sample_count());
    // The cursors f and r carry on from block to block, so each fiducial and change is handed over
    // once, in the block whose half-open range holds its sample. With 4096 frames a block, one
    // starts at 94208: the Q at 94202 and R at 94207 go into the block before it, the S at 94211
    // into this one.
    const std::size_t f0 = f, r0 = r;
    while (f < view.fiducials.size() && static_cast<std::uint64_t>(view.fiducials[f].sample) < end)
      ++f;
    while (r < view.rhythm.size() && static_cast<std::uint64_t>(view.rhythm[r].sample) < end) ++r;
    // Samples are interleaved by lead, so frame positions are scaled by the lead count: with two
    // leads the second block of 4096 frames starts at value 8192.
    sink.put({view.samples.subspan(first * leads, (end - first) * leads),
              view.fiducials.subspan(f0, f - f0), view.rhythm.subspan(r0, r - r0)});
  }
  sink.finish();
}

TEST(RecordSinks, ARecordInBlocksGivesTheBytesOfTheSameRecordAtOnceInEveryFormat) {
  // Past frame_store::memory_values, so that the frames go through disk.
  const long_record rec = two_leads(150000);
  // Guards the premise of the test: 150000 frames of two leads are 300000 values. A shorter record
  // would still pass the comparison without reaching the disk path.
  ASSERT_GT(rec.frames.size(), 262144u);
  const char* names[] = {"r.csv", "r.f32", "r.edf", "r.hea", "a.csv"};
  test::record_dir whole, blocks;
  for (const char* name : names) {
    SCOPED_TRACE(name);
    const bool annotations = std::string(name) == "a.csv";
    {
      file_set out;
      auto sink = annotations ? annotations_csv_sink(out, whole / name, {.with_label = true})
                              : record_file_sink(out, whole / name);
      put_record(*sink, rec.view());
      out.commit();
    }
    // No commit is called on this path, unlike the one above; the files have to be in place once
    // put_in_blocks has finished the sink and this object is gone.
    record_files files;
    files.add(annotations ? annotations_csv_sink(files.files(), blocks / name, {.with_label = true})
                          : record_file_sink(files.files(), blocks / name));
    put_in_blocks(files, rec.view(), 4096);
  }
  // Directory listings are compared, not the names asked for, so a further file that a format
  // writes beside its main one is checked too.
  ASSERT_EQ(whole.names(), blocks.names());
  for (const std::string& name : whole.names()) {
    SCOPED_TRACE(name);
    const std::string a = test::read_file(whole / name), b = test::read_file(blocks / name);
    // Two empty files would also compare equal.
    EXPECT_GT(a.size(), 0u);
    EXPECT_TRUE(a == b) << "the files differ";
  }
  EXPECT_EQ(test::read_file(whole / "r.csv").substr(0, 13), "time_s,I,V1\n0");
}

TEST(SampleText, EveryFormatWritesOneFrameOfAllLeadsPerLineOrWord) {
  const std::vector<double> frames{0.5, -1.0, 0.25, 2.0};
  const std::vector<std::string> leads{"II", "V5"};
  record_view view;
  view.samples = frames;
  view.rate = 4.0;
  view.leads = leads;
  EXPECT_EQ(sample_text(view, sample_format::csv), "time_s,II,V5\n0,0.5,-1\n0.25,0.25,2\n");
  // 0.5 is 0x3f000000 as a float, so its bytes read 0000003f in storage order. Commas part the
  // leads and newlines the frames; the raw f32 form below has neither, just 16 bytes for four
  // values.
  EXPECT_EQ(sample_text(view, sample_format::f32hex), "0000003f,000080bf\n0000803e,00000040\n");
  EXPECT_EQ(sample_text(view, sample_format::f64hex),
            "000000000000e03f,000000000000f0bf\n000000000000d03f,0000000000000040\n");
  EXPECT_EQ(sample_text(view, sample_format::f32),
            std::string("\x00\x00\x00\x3f\x00\x00\x80\xbf\x00\x00\x80\x3e\x00\x00\x00\x40", 16));
  // A record without lead names keeps the classic header.
  view.leads = {};
  EXPECT_EQ(sample_text(view, sample_format::csv).substr(0, 14), "time_s,ecg_mv\n");
  for (const char* name : {"csv", "f32", "f32hex", "f64hex"})
    EXPECT_EQ(sample_format_name(*sample_format_named(name)), name);
  EXPECT_FALSE(sample_format_named("edf"));
}

TEST(AnnotationCsv, WaveBoundariesAreRowsWithTheirBeatNumbers) {
  const fiducial waves[] = {
      {100, wave::p_on, 1, beat_type::normal},  {110, wave::p, 1, beat_type::normal},
      {120, wave::p_off, 1, beat_type::normal}, {140, wave::qrs_on, 1, beat_type::normal},
      {150, wave::r, 1, beat_type::normal},     {160, wave::qrs_off, 1, beat_type::normal},
      {200, wave::t_on, 1, beat_type::normal},  {230, wave::t, 1, beat_type::normal},
      {260, wave::t_off, 1, beat_type::normal},
  };
  record_view view;
  view.rate = 100.0;
  view.fiducials = waves;
  test::record_dir dir;
  write_annotations_csv(dir / "a.csv", view);
  // Trailing zeros are dropped, so sample 100 at 100 Hz reads 1, while 110 shows the nearest
  // double, 1.1000000000000001.
  EXPECT_EQ(test::read_file(dir / "a.csv"),
            "sample,time_s,wave,beat\n"
            "100,1,P_on,1\n110,1.1000000000000001,P,1\n120,1.2,P_off,1\n"
            "140,1.3999999999999999,QRS_on,1\n150,1.5,R,1\n160,1.6000000000000001,QRS_off,1\n"
            "200,2,T_on,1\n230,2.2999999999999998,T,1\n260,2.6000000000000001,T_off,1\n");
}

}  // namespace
}  // namespace dalvo
