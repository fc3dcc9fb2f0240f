// dalvo-synth batch making datasets drawn at random, end to end: the real
// program in a temporary directory; its manifests, journals and npy arrays
// compared byte for byte across worker counts and shards; the npy array
// read by a reader of the test's own and compared with the f32 files of the
// same records; the count columns checked against the records.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/run_program.h"

namespace dalvo {
namespace {

namespace fs = std::filesystem;

using outcome = test::program_outcome;
using test::lines_of;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

std::vector<std::string> cells_of(const std::string& line) {
  std::vector<std::string> cells(1);
  bool quoted = false;
  for (const char c : line) {
    if (c == '"') {
      quoted = !quoted;
    } else if (c == ',' && !quoted) {
      cells.emplace_back();
    } else {
      cells.back() += c;
    }
  }
  return cells;
}

std::vector<std::map<std::string, std::string>> manifest_rows(const fs::path& path) {
  const auto lines = lines_of(read_file(path));
  std::vector<std::map<std::string, std::string>> rows;
  const auto header = cells_of(lines.at(0));
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const auto cells = cells_of(lines[i]);
    std::map<std::string, std::string> row;
    for (std::size_t c = 0; c < header.size() && c < cells.size(); ++c) row[header[c]] = cells[c];
    rows.push_back(row);
  }
  return rows;
}

// An NPY 1.0 file of little-endian float32, as numpy's format describes it.
struct npy_file {
  std::vector<std::uint64_t> shape;
  std::vector<float> values;
  std::size_t data_offset = 0;
};

npy_file read_npy(const fs::path& path) {
  const std::string bytes = read_file(path);
  npy_file f;
  EXPECT_EQ(bytes.substr(0, 8), std::string("\x93NUMPY\x01\x00", 8));
  const std::size_t header_size =
      static_cast<unsigned char>(bytes.at(8)) + 256u * static_cast<unsigned char>(bytes.at(9));
  const std::string header = bytes.substr(10, header_size);
  f.data_offset = 10 + header_size;
  EXPECT_NE(header.find("'descr': '<f4'"), std::string::npos) << header;
  EXPECT_NE(header.find("'fortran_order': False"), std::string::npos) << header;
  std::istringstream shape(header.substr(header.find("'shape': (") + 10));
  for (std::uint64_t n; shape >> n;) {
    f.shape.push_back(n);
    char sep = 0;
    shape >> sep;
    if (sep != ',') break;
  }
  const std::size_t count = (bytes.size() - f.data_offset) / 4;
  f.values.resize(count);
  for (std::size_t i = 0; i < count; ++i) {
    std::uint32_t bits = 0;
    for (int b = 0; b < 4; ++b) {
      bits |= std::uint32_t{static_cast<unsigned char>(bytes[f.data_offset + 4 * i + b])}
              << (8 * b);
    }
    f.values[i] = std::bit_cast<float>(bits);
  }
  return f;
}

// A record's f32 file: frames of every lead's value, little-endian float32.
std::vector<float> read_f32(const fs::path& path) {
  const std::string bytes = read_file(path);
  std::vector<float> values(bytes.size() / 4);
  std::memcpy(values.data(), bytes.data(), values.size() * 4);  // the test runs little-endian
  return values;
}

std::map<std::string, std::string> files_in(const fs::path& dir) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::directory_iterator(dir)) {
    files[entry.path().filename().string()] = read_file(entry.path());
  }
  return files;
}

class Dataset : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "dalvo-dataset-test-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  outcome run(std::vector<std::string> args) {
    return test::run_program(DALVO_SYNTH_BIN, args, dir_);
  }

  // batch into dir_/NAME with the job's arguments and these.
  outcome batch(const std::string& name, std::vector<std::string> more) {
    std::vector<std::string> args{"batch", "--out", (dir_ / name).string(), "--progress", "never"};
    args.insert(args.end(), job_.begin(), job_.end());
    args.insert(args.end(), more.begin(), more.end());
    return run(args);
  }

  fs::path dir_;
  // A small dataset shaped like the common twelve-lead sets: classes drawn
  // in equal shares, rate and seed drawn per record.
  std::vector<std::string> job_{"--leads",        "12",
                                "--rate",         "250",
                                "--duration",     "4",
                                "--sample",       "rhythm=choice:sinus:4;af:4;sinus:2,af:2",
                                "--sample",       "hr=normal:75:12",
                                "--sample",       "seed=uniform:1:1000000",
                                "--sample",       "pvc=uniform:0.1:0.5",
                                "--records",      "9",
                                "--dataset-seed", "42"};
};

TEST_F(Dataset, TheSameSeedGivesTheSameBytesUnderAnyJobsAndShards) {
  ASSERT_EQ(batch("one", {"--format", "npy", "--jobs", "1"}).status, 0);
  const auto reference = files_in(dir_ / "one");
  EXPECT_EQ(reference.size(), 3u);  // signals.npy, the manifest and its journal
  ASSERT_EQ(batch("four", {"--format", "npy", "--jobs", "4"}).status, 0);
  EXPECT_TRUE(files_in(dir_ / "four") == reference) << "--jobs 4";

  for (const char* k : {"1", "2", "0"}) {
    const outcome o = batch("parts", {"--format", "npy", "--shard", std::string(k) + "/3"});
    ASSERT_EQ(o.status, 0) << o.err;
  }
  EXPECT_EQ(read_npy(dir_ / "parts" / "signals.1-of-3.npy").shape,
            (std::vector<std::uint64_t>{3, 12, 1000}));
  const outcome merged = run({"merge-manifests", (dir_ / "parts").string()});
  ASSERT_EQ(merged.status, 0) << merged.err;
  for (const char* name : {"manifest.csv", "manifest.csv.journal", "signals.npy"}) {
    EXPECT_EQ(read_file(dir_ / "parts" / name), reference.at(name)) << name;
  }

  // Another dataset seed: other draws.
  ASSERT_EQ(batch("other", {"--format", "npy", "--dataset-seed", "43"}).status, 0);
  EXPECT_NE(read_file(dir_ / "other" / "manifest.csv"), reference.at("manifest.csv"));
}

TEST_F(Dataset, ItsDrawsAreInTheManifestAsAsked) {
  ASSERT_EQ(batch("set", {"--format", "f32"}).status, 0);
  const auto rows = manifest_rows(dir_ / "set" / "manifest.csv");
  ASSERT_EQ(rows.size(), 9u);
  std::map<std::string, int> rhythms;
  for (const auto& row : rows) {
    ++rhythms[row.at("rhythm")];
    const double hr = std::stod(row.at("hr"));
    EXPECT_TRUE(hr >= 10 && hr <= 200) << hr;
    const std::string seed = row.at("seed");
    EXPECT_EQ(seed.find_first_not_of("0123456789"), std::string::npos) << seed;
    // The count columns add up: beats by label, seconds by rhythm.
    EXPECT_EQ(std::stoll(row.at("n_N")) + std::stoll(row.at("n_V")), std::stoll(row.at("nbeats")))
        << row.at("name");
    EXPECT_DOUBLE_EQ(std::stod(row.at("s_sinus")) + std::stod(row.at("s_af")), 4.0)
        << row.at("name");
    const double af = row.at("rhythm") == "sinus:4" ? 0.0 : row.at("rhythm") == "af:4" ? 4.0 : 2.0;
    // A rhythm changes at a beat: within about one RR of the episode's end.
    EXPECT_NEAR(std::stod(row.at("s_af")), af, 1.5 * 60.0 / hr)
        << row.at("name") << " " << row.at("rhythm");
  }
  const std::map<std::string, int> equal_shares{{"sinus:4", 3}, {"af:4", 3}, {"sinus:2,af:2", 3}};
  EXPECT_EQ(rhythms, equal_shares);
}

TEST_F(Dataset, ItsArrayHoldsTheF32RecordsLeadByLead) {
  ASSERT_EQ(batch("npy", {"--format", "npy"}).status, 0);
  ASSERT_EQ(batch("f32", {"--format", "f32"}).status, 0);
  const npy_file array = read_npy(dir_ / "npy" / "signals.npy");
  ASSERT_EQ(array.shape, (std::vector<std::uint64_t>{9, 12, 1000}));
  EXPECT_EQ(array.data_offset % 64, 0u);  // aligned, as numpy writes it
  ASSERT_EQ(array.values.size(), 9u * 12 * 1000);
  EXPECT_EQ(read_file(dir_ / "npy" / "manifest.csv"), read_file(dir_ / "f32" / "manifest.csv"));
  for (std::size_t r = 0; r < 9; ++r) {
    const auto frames = read_f32(dir_ / "f32" / ("rec00000" + std::to_string(r + 1) + ".f32"));
    ASSERT_EQ(frames.size(), 12u * 1000);
    std::size_t differ = 0;
    for (std::size_t lead = 0; lead < 12; ++lead) {
      for (std::size_t k = 0; k < 1000; ++k) {
        const float in_array = array.values[(r * 12 + lead) * 1000 + k];
        differ += std::bit_cast<std::uint32_t>(in_array) !=
                  std::bit_cast<std::uint32_t>(frames[k * 12 + lead]);
      }
    }
    EXPECT_EQ(differ, 0u) << "record " << r + 1;
  }
  // Leads differ from one another: the rows are not one lead repeated.
  EXPECT_NE(std::vector<float>(array.values.begin(), array.values.begin() + 1000),
            std::vector<float>(array.values.begin() + 1000, array.values.begin() + 2000));
}

// The array resumes and repairs as record files do: a row whose bytes
// changed is written again, and an interrupted job (the array still
// partial, rows not listed in the journal holding anything) makes only the
// rows it lacks; either way the files end as one run without a break
// writes them.
TEST_F(Dataset, ADamagedArrayIsRepairedAndAnInterruptedOneFinished) {
  ASSERT_EQ(batch("set", {"--format", "npy"}).status, 0);
  const fs::path set = dir_ / "set", array = set / "signals.npy";
  const auto reference = files_in(set);
  const std::size_t data = read_npy(array).data_offset, row = 12 * 1000 * 4;
  const auto change_byte = [&](const fs::path& path, std::size_t at) {
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    f.seekg(static_cast<std::streamoff>(at));
    const char c = static_cast<char>(f.get());
    f.seekp(static_cast<std::streamoff>(at));
    f.put(static_cast<char>(c ^ 0x40));
  };
  change_byte(array, data + 3 * row + 2001);  // record 4, same size
  outcome o = batch("set", {"--format", "npy"});
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_NE(o.err.find(": 1 written, 8 already complete (skipped), 1 damaged (written again), "
                       "0 failed"),
            std::string::npos)
      << o.err;
  EXPECT_TRUE(files_in(set) == reference) << "after the repair";

  // As an interruption leaves it: no manifest, the array partial, a
  // journal of records 1 and 2 and a cut-off third, record 6's row spoilt.
  const auto lines = lines_of(reference.at("manifest.csv.journal"));
  ASSERT_EQ(lines.size(), 11u);  // two lines naming the job, nine records
  fs::remove(set / "manifest.csv");
  fs::rename(array, set / "signals.npy.partial");
  change_byte(set / "signals.npy.partial", data + 5 * row + 7);
  std::ofstream(set / "manifest.csv.journal", std::ios::binary | std::ios::trunc)
      << lines[0] << "\n"
      << lines[1] << "\n"
      << lines[2] << "\n"
      << lines[3] << "\n"
      << lines[4].substr(0, 30);
  o = batch("set", {"--format", "npy"});
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_NE(o.err.find(": 7 written, 2 already complete (skipped), 0 failed"), std::string::npos)
      << o.err;
  EXPECT_TRUE(files_in(set) == reference) << "after the interruption";
}

TEST_F(Dataset, BadDrawsAndJobsAreRefusedNamingWhatAndWhy) {
  const fs::path settings = dir_ / "settings.csv";
  std::ofstream(settings) << "hr\n60\n";
  struct bad {
    std::vector<std::string> args;
    std::string message;
  };
  const std::vector<bad> cases{
      {{"--sample", "hr=uniform:5:300", "--records", "3"},
       "--sample hr=uniform:5:300: the bounds leave hr's range 10 to 200 (5, 300)"},
      {{"--sample", "hr=triangle:1:2", "--records", "3"}, "unknown law 'triangle'"},
      {{"--sample", "heart=uniform:1:2", "--records", "3"}, "unknown setting 'heart'"},
      {{"--sample", "hr=uniform:50:60"}, "--sample needs --records N"},
      {{"--records", "3"}, "--records needs --sample"},
      {{"--dataset-seed", "3"}, "--dataset-seed needs --sample"},
      {{"--dataset-seed", "9007199254740993", "--sample", "hr=uniform:50:60", "--records", "3"},
       "--dataset-seed must be between 0 and 9007199254740992"},
      {{"--sample", "rhythm=choice:sinus:5*2;af:5*2", "--records", "3"},
       "--sample: the counts add up to 4 records, --records is 3"},
      {{"--sample", "hr=uniform:50:60", "--hr", "70", "--records", "3"},
       "--hr and --sample hr both set hr"},
      {{"--sample", "hr=uniform:50:60", "--vary", "hr=70,80", "--records", "3"},
       "--vary hr and --sample hr both set it"},
      {{"--sample", "hr=uniform:50:60", "--sample", "hr=uniform:60:70", "--records", "3"},
       "--sample: hr is sampled twice"},
      {{"--sample", "hr=uniform:50:60", "--manifest", settings.string(), "--records", "3"},
       "--sample and --manifest do not go together"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args{"batch", "--out", (dir_ / "set").string()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const outcome o = run(args);
    EXPECT_EQ(o.status, 2) << c.message << ": " << o.err;
    EXPECT_NE(o.err.find(c.message), std::string::npos) << o.err;
    EXPECT_EQ(lines_of(o.err).size(), 1u) << o.err;
    EXPECT_FALSE(fs::exists(dir_ / "set")) << c.message;
  }
}

TEST_F(Dataset, AnArrayNeedsRecordsOfOneShape) {
  struct bad {
    std::vector<std::string> args;
    std::string message;
  };
  const std::vector<bad> cases{
      {{"--format", "npy", "--vary", "duration=1,2"},
       "--format npy needs records of one length: record 2 has 512 samples, the first 256"},
      {{"--format", "npy", "--duration", "1", "--vary", "leads=12;limb"},
       "--format npy needs records of one number of leads: record 2 has 6, the first 12"},
      {{"--format", "npy"}, "--format npy needs records of one length: give --duration"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args{"batch", "--out", (dir_ / "set").string()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const outcome o = run(args);
    EXPECT_EQ(o.status, 1) << c.message << ": " << o.err;
    EXPECT_NE(o.err.find(c.message), std::string::npos) << o.err;
    EXPECT_FALSE(fs::exists(dir_ / "set" / "manifest.csv")) << c.message;
  }
}

}  // namespace
}  // namespace dalvo
