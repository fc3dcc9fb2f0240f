// dalvo-synth batch and merge-manifests end to end: the real program in a
// temporary directory, its records and manifests read back independently
// (signals parsed from the CSV files, digests recomputed), its progress bar
// on a real pseudo-terminal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/run_program.h"
#include "support/sha256.h"
#include "support/temp_dir.h"

namespace dalvo {
namespace {

namespace fs = std::filesystem;

using outcome = test::program_outcome;
using test::lines_of;

// getline gives no cell for what follows a final separator, so the empty last cell is added by
// hand: "65," yields "65" and "". An empty line yields no cells at all. Quotes have no meaning
// here, so a quoted cell that holds a comma comes apart; tests with such cells compare the raw
// text instead.
std::vector<std::string> split(const std::string& line, char sep = ',') {
  std::vector<std::string> cells;
  std::string cell;
  std::istringstream in(line);
  while (std::getline(in, cell, sep)) cells.push_back(cell);
  if (!line.empty() && line.back() == sep) cells.emplace_back();
  return cells;
}

using manifest_row = std::map<std::string, std::string>;

// Keys each row by the names in the first line, so tests look cells up by column and at() throws
// when a column is absent. An empty file gives no rows, which is why callers assert the row count
// before they index.
std::vector<manifest_row> read_manifest(const fs::path& path) {
  const auto lines = lines_of(test::read_file(path));
  std::vector<manifest_row> rows;
  if (lines.empty()) return rows;
  const auto header = split(lines[0]);
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const auto cells = split(lines[i]);
    // EXPECT rather than ASSERT, since the fatal form needs a function that returns void. The copy
    // loop below therefore stops at the shorter of the two lengths and stays in range for a row of
    // the wrong width.
    EXPECT_EQ(cells.size(), header.size()) << lines[i];
    manifest_row row;
    for (std::size_t c = 0; c < header.size() && c < cells.size(); ++c) row[header[c]] = cells[c];
    rows.push_back(row);
  }
  return rows;
}

// The ecg_mv column of a record's CSV, parsed as doubles.
std::vector<double> csv_signal(const fs::path& path) {
  const auto lines = lines_of(test::read_file(path));
  std::vector<double> values;
  // Starts at 1 to pass over the header line.
  for (std::size_t i = 1; i < lines.size(); ++i) {
    // The number is taken from just after the first comma. On a line without one, npos + 1 wraps
    // to 0 and the parse starts at the beginning of the line.
    values.push_back(std::strtod(lines[i].c_str() + lines[i].find(',') + 1, nullptr));
  }
  return values;
}

// Reads one double per line from 16 hex digits, least significant byte first. For 1.0 the line is
// 000000000000f03f: pair 6 (f0) is shifted by 48 and pair 7 (3f) by 56, giving 0x3ff0000000000000.
// No decimal conversion takes part, so the result can be held against the CSV values exactly.
std::vector<double> f64hex_signal(const std::string& text) {
  std::vector<double> values;
  for (const auto& line : lines_of(text)) {
    std::uint64_t bits = 0;
    for (int i = 0; i < 8; ++i) {
      // stoull returns at least 64 bits, so the shift of up to 56 loses nothing.
      bits |= std::stoull(line.substr(2 * i, 2), nullptr, 16) << (8 * i);
    }
    values.push_back(std::bit_cast<double>(bits));
  }
  return values;
}

// Gives each test a temporary directory of its own, so tests share no files and may run side by
// side.
class Batch : public testing::Test {
 protected:
  void SetUp() override {
    // A modifiable string, because mkdtemp writes the name it chose over the six X characters in
    // place.
    std::string pattern = (fs::temp_directory_path() / "dalvo-batch-test-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    // Only named here, not created: tests of refused commands check that the program left it
    // absent. It lies inside dir_, so TearDown removes it too.
    out_ = dir_ / "set";
  }
  // Runs after a failed ASSERT in a test body as well, so a failing test leaves no directory
  // behind.
  void TearDown() override { fs::remove_all(dir_); }

  // Runs dalvo-synth with these arguments, standard streams in files.
  outcome run(std::vector<std::string> args) {
    return test::run_program(DALVO_SYNTH_BIN, args, dir_);
  }

  // Runs it with a pseudo-terminal as its standard streams; everything it
  // wrote there, read until it closed the terminal. With a `trigger`, sends
  // `signal` once the output matches it.
  outcome run_on_terminal(std::vector<std::string> args, const std::regex* trigger = nullptr,
                          int signal = 0) {
    // The program's own name comes first, as argv[0]. args is a copy private to this call, and the
    // pointers gathered below point into its strings, so it must not change once argv is filled.
    args.insert(args.begin(), DALVO_SYNTH_BIN);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    // execv finds the end of the arguments by this null pointer.
    argv.push_back(nullptr);
    int master = -1;
    // The child gets the terminal side as its stdin, stdout and stderr, the parent the master
    // side. argv is complete before the fork, so the child has nothing left to do but exec.
    const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    // The child must never get back into the test code. If the exec fails it leaves at once with
    // 127, which no test here expects as a status.
    if (pid == 0) {
      ::execv(DALVO_SYNTH_BIN, argv.data());
      ::_exit(127);
    }
    outcome o;
    if (pid < 0) return o;
    char buf[4096];
    while (true) {
      const ssize_t n = ::read(master, buf, sizeof buf);
      if (n > 0) {
        // Both output streams arrive mixed through the one terminal, and all of it is kept in err;
        // out stays unused.
        o.err.append(buf, static_cast<std::size_t>(n));
        // Searches everything read so far rather than the latest chunk, so a match that is split
        // between two reads is still found.
        if (trigger != nullptr && std::regex_search(o.err, *trigger)) {
          ::kill(pid, signal);
          // Clearing the trigger makes the signal go out once, though the text keeps matching on
          // every later read.
          trigger = nullptr;
        }
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else {
        break;  // EIO: the child's side is closed
      }
    }
    int status = 0;
    // The wait comes after the output is drained: a child blocked on a full terminal buffer would
    // never exit. The status is taken over only from a normal exit, so a program killed by the
    // signal does not pass for one that returned a code.
    if (waitpid(pid, &status, 0) == pid && WIFEXITED(status)) o.status = WEXITSTATUS(status);
    ::close(master);
    return o;
  }

  // Puts the options every batch test needs in front of those given; the output directory is
  // always out_.
  std::vector<std::string> batch(std::vector<std::string> more) {
    std::vector<std::string> args{"batch", "--out", out_.string()};
    args.insert(args.end(), more.begin(), more.end());
    return args;
  }

  fs::path dir_, out_;
};

// Three heart rates times two seeds make six records, and the last --vary changes fastest: record
// 3 is hr 60 with seed 1, record 4 hr 60 with seed 2. Tests replace elements by position, [1]
// being the hr range and [5] the noise value, so the order of this list must stay as it is.
const std::vector<std::string> grid{"--vary",  "hr=50:70:10", "--vary",     "seed=1,2",
                                    "--noise", "0.01",        "--progress", "never"};

TEST_F(Batch, WritesEveryRecordAndAManifestThatDescribesIt) {
  auto args = batch(grid);
  args.insert(args.end(), {"--jobs", "3"});
  const outcome o = run(args);
  ASSERT_EQ(o.status, 0) << o.err;
  // With standard error in a file the summary is the only line to expect.
  EXPECT_EQ(lines_of(o.err).size(), 1u) << o.err;  // no progress bar off a terminal
  EXPECT_NE(o.err.find("6 records in " + out_.string() + ": 6 written, 0 failed"),
            std::string::npos)
      << o.err;

  const auto header = lines_of(test::read_file(out_ / "manifest.csv")).at(0);
  // rfind with position 0 looks only at the start of the string, so it is a prefix test. The
  // columns in the middle are left open here, while the tail is compared by its exact length of 35
  // characters.
  EXPECT_EQ(header.rfind("index,name,hr,lf,hf,ratio,hrstd,noise,seed,", 0), 0u) << header;
  // Then the beats of each label and seconds of each rhythm present.
  EXPECT_EQ(header.substr(header.size() - 35), ",nsamples,nbeats,sha256,n_N,s_sinus");
  const auto rows = read_manifest(out_ / "manifest.csv");
  ASSERT_EQ(rows.size(), 6u);
  const char* hr_seed[6][2] = {{"50", "1"}, {"50", "2"}, {"60", "1"},
                               {"60", "2"}, {"70", "1"}, {"70", "2"}};
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto& row = rows[i];
    EXPECT_EQ(row.at("index"), std::to_string(i + 1));
    // The fixed zeros fit one-digit indexes only, enough for six records.
    EXPECT_EQ(row.at("name"), "rec00000" + std::to_string(i + 1));
    EXPECT_EQ(row.at("hr"), hr_seed[i][0]);
    EXPECT_EQ(row.at("seed"), hr_seed[i][1]);
    EXPECT_EQ(row.at("noise"), "0.01");
    // The digest is taken over the parsed doubles, not the bytes of the file. It can match only if
    // the CSV prints enough digits for each value to come back unchanged.
    const auto signal = csv_signal(out_ / (row.at("name") + ".csv"));
    EXPECT_EQ(row.at("nsamples"), std::to_string(signal.size()));
    EXPECT_EQ(row.at("sha256"), test::sha256_of_doubles_le(signal)) << row.at("name");
  }
  // A record is the single run of its settings, bit for bit.
  const outcome single =
      run({"--hr", "60", "--seed", "2", "--noise", "0.01", "--format", "f64hex"});
  ASSERT_EQ(single.status, 0) << single.err;
  // Record 4 has hr 60 and seed 2, the settings of the single run above.
  EXPECT_EQ(csv_signal(out_ / "rec000004.csv"), f64hex_signal(single.out));
  // A record without rhythm changes is sinus throughout.
  EXPECT_EQ(std::stod(rows[0].at("s_sinus")), std::stod(rows[0].at("nsamples")) / 256.0);
  // Every beat of this record carries the label N, so its count equals the total.
  EXPECT_EQ(rows[0].at("n_N"), rows[0].at("nbeats"));
  // The journal stays after a successful run; the rerun tests below depend on it.
  EXPECT_TRUE(fs::exists(out_ / "manifest.csv.journal"));
}

TEST_F(Batch, ManifestAndRecordsDoNotDependOnTheNumberOfJobs) {
  std::map<std::string, std::string> first;
  for (const char* jobs : {"1", "4", "16"}) {
    // Without this the second and third runs would find complete records and skip them, and
    // nothing would be compared.
    fs::remove_all(out_);
    auto args = batch(grid);
    args.insert(args.end(), {"--jobs", jobs});
    const outcome o = run(args);
    ASSERT_EQ(o.status, 0) << o.err;
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::directory_iterator(out_)) {
      // The journal is among the files compared, so its lines too must come out in the same order
      // however the jobs finish.
      files[entry.path().filename().string()] = test::read_file(entry.path());
    }
    EXPECT_EQ(files.size(), 8u);  // six records, the manifest and its journal
    if (first.empty()) first = files;
    // Compared as a boolean so that a failure does not print the full contents of every file.
    EXPECT_TRUE(files == first) << "--jobs " << jobs;
  }
}

TEST_F(Batch, ARerunSkipsCompleteRecordsAndFinishesAnInterruptedJob) {
  ASSERT_EQ(run(batch(grid)).status, 0);
  // Kept as the reference: the resumed run must end in the same manifest and the same journal,
  // byte for byte and line for line.
  const std::string manifest = test::read_file(out_ / "manifest.csv");
  const auto lines = lines_of(test::read_file(out_ / "manifest.csv.journal"));
  ASSERT_EQ(lines.size(), 8u);  // two lines naming the job, six records

  // The same command again: nothing to do.
  outcome o = run(batch(grid));
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_NE(o.err.find(": 0 written, 6 already complete (skipped), 0 failed"), std::string::npos)
      << o.err;

  // As an interruption leaves it: a journal with two records and a cut-off
  // third, record 5's file never made, no manifest.
  fs::remove(out_ / "manifest.csv");
  fs::remove(out_ / "rec000005.csv");
  // Two of the six entries survive whole and the third lacks its end and its newline, so it must
  // not count. That leaves 4 records to write and 2 to skip, although most of the files of those 4
  // are still in the directory: a file without a complete journal entry is not taken as done.
  std::ofstream(out_ / "manifest.csv.journal", std::ios::binary) << lines[0] << "\n"
                                                                 << lines[1] << "\n"
                                                                 << lines[2] << "\n"
                                                                 << lines[3] << "\n"
                                                                 << lines[4].substr(0, 20);
  o = run(batch(grid));
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_NE(o.err.find(": 4 written, 2 already complete (skipped), 0 failed"), std::string::npos)
      << o.err;
  EXPECT_EQ(test::read_file(out_ / "manifest.csv"), manifest);
  EXPECT_EQ(lines_of(test::read_file(out_ / "manifest.csv.journal")), lines);

  // Other settings are another job: nothing of the old one is taken.
  auto other = grid;
  // Element 5 is the noise value. The summary expected below runs straight from "6 written" to "0
  // failed", so no skipped records can be reported between them.
  other[5] = "0.02";
  o = run(batch(other));
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_NE(o.err.find(": 6 written, 0 failed"), std::string::npos) << o.err;
}

// A process id that was in use a moment ago and is no more.
pid_t gone_pid() {
  // The child exits at once, and waiting for it matters: until it is reaped it remains a zombie
  // whose id still exists for the system.
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return pid;
}

TEST_F(Batch, ARecordWhoseBytesChangedIsWrittenAgainAndTheSummarySaysSo) {
  ASSERT_EQ(run(batch(grid)).status, 0);
  const std::string manifest = test::read_file(out_ / "manifest.csv");
  const std::string third = test::read_file(out_ / "rec000003.csv");
  const std::string fourth = test::read_file(out_ / "rec000004.csv");
  // Changes the size of the file, while the damage to record 4 below keeps the size and can be
  // found only from the contents.
  std::ofstream(out_ / "rec000003.csv", std::ios::trunc).flush();  // emptied
  {
    // Opening for both reading and writing keeps the existing contents, where a plain ofstream
    // would empty the file. The block ends the stream's life, and so flushes the change, before
    // the program runs.
    std::fstream f(out_ / "rec000004.csv", std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(static_cast<std::streamoff>(fourth.size() / 2));
    // Picks 8 when the byte is already 7, so the write always changes something.
    f.put(fourth[fourth.size() / 2] == '7' ? '8' : '7');  // one digit changed, same size
  }
  const outcome o = run(batch(grid));
  ASSERT_EQ(o.status, 0) << o.err;
  // Damaged records count among the written ones: 2 written and 4 skipped make the six, and the 2
  // damaged are those same 2.
  EXPECT_NE(o.err.find(": 2 written, 4 already complete (skipped), 2 damaged (written again), "
                       "0 failed"),
            std::string::npos)
      << o.err;
  EXPECT_EQ(test::read_file(out_ / "rec000003.csv"), third);
  EXPECT_EQ(test::read_file(out_ / "rec000004.csv"), fourth);
  EXPECT_EQ(test::read_file(out_ / "manifest.csv"), manifest);
}

TEST_F(Batch, ASymbolicLinkInTheDatasetIsRefusedAndNeverWrittenThrough) {
  struct planted {
    const char* name;
    int status;
  };
  // One link for each kind of file a run writes: a record, the manifest and the journal.
  for (const planted& p : {planted{"rec000002.csv", 1}, planted{"manifest.csv", 1},
                           planted{"manifest.csv.journal", 1}}) {
    // remove_all deletes a link itself and does not follow it, so the victim outside out_ is
    // untouched by the cleanup between cases.
    fs::remove_all(out_);
    fs::create_directories(out_);
    const fs::path victim = dir_ / "victim";
    std::ofstream(victim) << "precious\n";
    fs::create_symlink(victim, out_ / p.name);
    const outcome o = run(batch(grid));
    EXPECT_EQ(o.status, p.status) << p.name << ": " << o.err;
    EXPECT_NE(o.err.find("'" + (out_ / p.name).string() + "': a symbolic link is in its place"),
              std::string::npos)
        << p.name << ": " << o.err;
    EXPECT_EQ(test::read_file(victim), "precious\n") << p.name;
    EXPECT_TRUE(fs::is_symlink(out_ / p.name)) << p.name;
    // exists follows links, so it is true for the planted manifest.csv whose target is there. The
    // second half excludes that case: what must not appear is a real manifest.
    EXPECT_FALSE(fs::exists(out_ / "manifest.csv") && !fs::is_symlink(out_ / "manifest.csv"));
  }
}

TEST_F(Batch, ARunRemovesWhatAKilledRunOfItsDatasetLeft) {
  fs::create_directories(out_);
  // Temporary names end in the id of the process that made them. An id that no longer runs marks a
  // leftover, while the test's own id stays alive throughout and stands in for another run at
  // work.
  const std::string dead = std::to_string(gone_pid());
  const std::string alive = std::to_string(::getpid());
  const std::vector<std::string> stale{".rec000002.csv.tmp." + dead + "-0",
                                       ".manifest.csv.tmp." + dead + "-7",
                                       ".manifest.csv.journal.tmp." + dead + "-1"};
  const std::vector<std::string> kept{".rec000003.csv.tmp." + alive + "-0",  // a live run's
                                      ".notes.txt.tmp." + dead + "-0"};      // not the dataset's
  for (const auto& name : stale) std::ofstream(out_ / name) << "cut off";
  for (const auto& name : kept) std::ofstream(out_ / name) << "cut off";
  // Removed as a whole and counted once: three stale files and this directory make the 4 leftovers
  // in the summary, without the file inside it.
  const fs::path staging = out_ / (".staging.whole." + dead);
  fs::create_directories(staging);
  std::ofstream(staging / (".rec000001.csv.tmp." + dead + "-0")) << "cut off";

  const outcome o = run(batch(grid));
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_NE(o.err.find(", 4 leftovers of a killed run removed"), std::string::npos) << o.err;
  for (const auto& name : stale) EXPECT_FALSE(fs::exists(out_ / name)) << name;
  EXPECT_FALSE(fs::exists(staging));
  for (const auto& name : kept) EXPECT_TRUE(fs::exists(out_ / name)) << name;
  // Covers any staging directory, including one the run may have made for itself.
  for (const auto& entry : fs::directory_iterator(out_)) {
    EXPECT_NE(entry.path().filename().string().rfind(".staging", 0), 0u) << entry.path();
  }
}

TEST_F(Batch, SettingsGivenTwiceOrListedWithTheWrongSeparatorAreRefused) {
  const fs::path twice = dir_ / "twice.csv";
  std::ofstream(twice) << "hr,hr\n60,70\n";
  const fs::path folder = dir_ / "folder";
  fs::create_directories(folder);
  struct bad {
    std::vector<std::string> args;
    std::string message;
  };
  // Each case must be refused before anything is written: status 2, a single line of error and no
  // output directory.
  const std::vector<bad> cases{
      {batch({"--manifest", twice.string()}),
       twice.string() + ":1: 'hr' is named twice in the header"},
      {batch({"--vary", "hr=60,70", "--vary", "hr=80"}), "--vary: hr is varied twice"},
      {batch({"--vary", "hr=60,70", "--hr", "80"}), "--hr and --vary hr both set hr"},
      {batch({"--hr", "60", "--hr", "70"}), "--hr is given twice"},
      {batch({"--snr", "6", "--noise-mix", "wander=1,wander=2"}), "noise_mix names wander twice"},
      {batch({"--vary", "hr=60;70"}), "--vary hr=60;70: the values of hr are separated by ','"},
      {batch({"--vary", "rhythm=sinus,af"}),
       "(the values of rhythm hold commas: separate them by ';')"},
      {batch({"--manifest", folder.string()}),
       "cannot read '" + folder.string() + "': it is a directory"},
  };
  for (const auto& c : cases) {
    const outcome o = run(c.args);
    EXPECT_EQ(o.status, 2) << c.message << ": " << o.err;
    EXPECT_NE(o.err.find(c.message), std::string::npos) << o.err;
    EXPECT_EQ(lines_of(o.err).size(), 1u) << o.err;
    EXPECT_FALSE(fs::exists(out_)) << c.message;
  }
}

TEST_F(Batch, NumbersTakeCommasAndAManifestMayStartWithAByteOrderMark) {
  outcome o = run(batch({"--vary", "pvc=0,0.1", "--beats", "20", "--progress", "never"}));
  ASSERT_EQ(o.status, 0) << o.err;
  auto rows = read_manifest(out_ / "manifest.csv");
  ASSERT_EQ(rows.size(), 2u);
  // A pvc of 0 is recorded as an empty cell, hence nothing before the slash.
  EXPECT_EQ(rows[0].at("pvc") + "/" + rows[1].at("pvc"), "/0.1");  // 0: no ectopic beats

  const fs::path exported = dir_ / "exported.csv";
  // A spreadsheet-style export: byte order mark and CRLF line ends. If the mark stayed on the
  // header, hr would not be recognised, and if the carriage return stayed on the row, the seed
  // would not read 3. The escape \xBF ends where it does only because h is not a hex digit; a
  // column name starting with a to f would be drawn into it.
  std::ofstream(exported, std::ios::binary) << "\xEF\xBB\xBFhr,seed\r\n55,3\r\n";
  fs::remove_all(out_);
  o = run(batch({"--manifest", exported.string(), "--progress", "never"}));
  ASSERT_EQ(o.status, 0) << o.err;
  rows = read_manifest(out_ / "manifest.csv");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].at("hr") + "/" + rows[0].at("seed"), "55/3");
}

TEST_F(Batch, FailedRecordsAreListedAndTheStatusSaysSo) {
  // A directory under the record's name blocks the file for every user, whereas permission bits
  // would not stop root.
  fs::create_directories(out_ / "rec000002.csv");  // nothing can be written there
  outcome o = run(batch(grid));
  EXPECT_EQ(o.status, 1);
  const auto err = lines_of(o.err);
  // One line for the failed record, then the summary.
  ASSERT_EQ(err.size(), 2u) << o.err;
  // The expected text stops after the colon, since the reason that follows comes from the system
  // and is not pinned here.
  EXPECT_EQ(
      err[0].rfind(
          "dalvo-synth: rec000002: cannot write '" + (out_ / "rec000002.csv").string() + "': ", 0),
      0u)
      << err[0];
  EXPECT_NE(err[1].find(": 5 written, 1 failed"), std::string::npos) << err[1];
  EXPECT_NE(err[1].find("no manifest"), std::string::npos) << err[1];
  EXPECT_FALSE(fs::exists(out_ / "manifest.csv"));

  // fs::remove deletes only an empty directory and throws otherwise, so this also shows that the
  // failed write left nothing inside.
  fs::remove(out_ / "rec000002.csv");
  o = run(batch(grid));
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_NE(o.err.find(": 1 written, 5 already complete (skipped), 0 failed"), std::string::npos)
      << o.err;
  EXPECT_EQ(read_manifest(out_ / "manifest.csv").size(), 6u);

  // Another job over the finished one fails half-way: the old manifest no
  // longer describes the directory and goes.
  fs::create_directories(out_ / "rec000007.csv");
  auto bigger = grid;
  // Four heart rates times two seeds make 8 records. The seed changes fastest, so the new rate
  // adds its two at the end and the first six keep their numbers and settings. With 7 blocked by a
  // directory, the run writes 8 and skips 1 to 6.
  bigger[1] = "hr=50:80:10";  // records 1 to 6 as before, 7 and 8 new
  o = run(batch(bigger));
  EXPECT_EQ(o.status, 1) << o.err;
  EXPECT_NE(o.err.find(": 1 written, 6 already complete (skipped), 1 failed"), std::string::npos)
      << o.err;
  EXPECT_FALSE(fs::exists(out_ / "manifest.csv"));
}

TEST_F(Batch, ShardsMergeIntoTheSingleMachineManifest) {
  ASSERT_EQ(run(batch(grid)).status, 0);
  const std::string whole = test::read_file(out_ / "manifest.csv");
  const fs::path sharded = dir_ / "sharded";
  // Out of order on purpose of the check: the merged result must not depend on which shard ran
  // first.
  for (const char* k : {"2", "0", "1"}) {
    auto args = grid;
    args.insert(args.begin(),
                {"batch", "--out", sharded.string(), "--shard", std::string(k) + "/3"});
    const outcome o = run(args);
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_NE(o.err.find("shard " + std::string(k) + "/3: 2 records"), std::string::npos) << o.err;
  }
  // Shards take records in turn rather than in blocks: shard 1 of 3 holds records 1 and 4, so its
  // second row has index 4.
  EXPECT_EQ(read_manifest(sharded / "manifest.1-of-3.csv").at(1).at("index"), "4");
  // A shard writes only its own part; the whole manifest appears with the merge.
  EXPECT_FALSE(fs::exists(sharded / "manifest.csv"));
  const outcome merged = run({"merge-manifests", sharded.string()});
  ASSERT_EQ(merged.status, 0) << merged.err;
  EXPECT_EQ(merged.err, "dalvo-synth: 6 records from 3 parts into " +
                            (sharded / "manifest.csv").string() + "\n");
  // Byte for byte the manifest of the unsharded run, so later steps need not know that the job was
  // split.
  EXPECT_EQ(test::read_file(sharded / "manifest.csv"), whole);
  for (const auto& row : read_manifest(out_ / "manifest.csv")) {
    EXPECT_EQ(test::read_file(sharded / (row.at("name") + ".csv")),
              test::read_file(out_ / (row.at("name") + ".csv")));
  }
}

TEST_F(Batch, MergeRefusesPartsThatDoNotMakeAWholeJob) {
  const fs::path parts = dir_ / "parts";
  for (const char* k : {"0", "1", "2"}) {
    auto args = grid;
    args.insert(args.begin(), {"batch", "--out", parts.string(), "--shard", std::string(k) + "/3"});
    ASSERT_EQ(run(args).status, 0);
  }
  // Sound copies of the two parts the cases damage; part 2 is never touched.
  const std::string p0 = test::read_file(parts / "manifest.0-of-3.csv");
  const std::string p1 = test::read_file(parts / "manifest.1-of-3.csv");
  const auto p1_lines = lines_of(p1);
  struct broken {
    const char* what;
    std::function<void()> damage;
    std::string message;
  };
  // The lambdas only describe the damage and run later, one per round of the loop. They capture by
  // reference, so the strings and paths above must outlive this list.
  const std::vector<broken> cases{
      {"missing part", [&] { fs::remove(parts / "manifest.1-of-3.csv"); },
       "manifest.1-of-3.csv is missing: shard 1/3 has not finished"},
      {"doubled record",
       [&] { std::ofstream(parts / "manifest.0-of-3.csv", std::ios::app) << p1_lines[1] << "\n"; },
       "record 1 is not one of shard 0/3"},
      {"row in two parts",
       [&] {
         std::ofstream(parts / "manifest.0-of-3.csv") << p0;
         std::ofstream(parts / "manifest.1-of-3.csv", std::ios::app) << p1_lines[1] << "\n";
       },
       "manifest.1-of-3.csv:4: record 1 is also in manifest.1-of-3.csv"},
      {"part of another job", [&] { std::ofstream(parts / "manifest.0-of-2.csv") << p0; },
       "holds parts of different jobs"},
      {"missing row",
       [&] {
         // Keeps the header and the row of record 4 and drops record 1.
         std::ofstream(parts / "manifest.1-of-3.csv") << p1_lines[0] << "\n" << p1_lines[2] << "\n";
       },
       "record 1 is in no part"},
  };
  for (const auto& c : cases) {
    // Puts the parts back before each case, so one case's damage does not reach the next. Removing
    // the stray part is harmless in rounds where it does not exist: fs::remove then just returns
    // false.
    std::ofstream(parts / "manifest.0-of-3.csv") << p0;
    std::ofstream(parts / "manifest.1-of-3.csv") << p1;
    fs::remove(parts / "manifest.0-of-2.csv");
    c.damage();
    const outcome o = run({"merge-manifests", parts.string()});
    EXPECT_EQ(o.status, 1) << c.what;
    EXPECT_NE(o.err.find(c.message), std::string::npos) << c.what << ": " << o.err;
    EXPECT_FALSE(fs::exists(parts / "manifest.csv")) << c.what;
  }
  // A directory that is not there is a failure of the run, status 1; a missing argument is a usage
  // error, status 2.
  EXPECT_EQ(run({"merge-manifests", (dir_ / "none").string()}).status, 1);
  EXPECT_EQ(run({"merge-manifests"}).status, 2);
}

TEST_F(Batch, MergeRefusesPartsOfAnotherJobAndRecordsThatAreNotThere) {
  const fs::path parts = dir_ / "parts";
  // Takes the job by value, so inserting the shard options leaves grid and other unchanged for
  // later calls.
  auto shard_of = [&](const char* k, std::vector<std::string> job) {
    job.insert(job.begin(), {"batch", "--out", parts.string(), "--shard", std::string(k) + "/2"});
    return run(job);
  };
  // The same number of shards, other settings: another job.
  auto other = grid;
  other[5] = "0.02";
  ASSERT_EQ(shard_of("0", grid).status, 0);
  ASSERT_EQ(shard_of("1", other).status, 0);
  outcome o = run({"merge-manifests", parts.string()});
  EXPECT_EQ(o.status, 1) << o.err;
  // Both part names fit together as 0 and 1 of 2, so only the job recorded with them can tell them
  // apart. The expected text ends before the job's identifier.
  EXPECT_NE(o.err.find("holds parts of different jobs: manifest.0-of-2.csv is of job "),
            std::string::npos)
      << o.err;
  EXPECT_FALSE(fs::exists(parts / "manifest.csv"));

  // Running shard 1 again with the right settings replaces the foreign part, and the merge then
  // goes through. Its result is the reference for the end of the test.
  ASSERT_EQ(shard_of("1", grid).status, 0);
  ASSERT_EQ(run({"merge-manifests", parts.string()}).status, 0);
  const std::string merged = test::read_file(parts / "manifest.csv");
  const std::string record = test::read_file(parts / "rec000003.csv");
  struct damage {
    const char* what;
    std::function<void()> make;
    std::string message;
  };
  const std::vector<damage> cases{
      {"removed", [&] { fs::remove(parts / "rec000003.csv"); },
       "record 3: '" + (parts / "rec000003.csv").string() + "' is missing"},
      {"emptied", [&] { std::ofstream(parts / "rec000003.csv", std::ios::trunc).flush(); },
       "record 3: '" + (parts / "rec000003.csv").string() + "' holds 0 bytes, its shard wrote " +
           std::to_string(record.size())},
      {"no journal", [&] { fs::remove(parts / "manifest.1-of-2.csv.journal"); },
       "manifest.1-of-2.csv.journal' is missing or unreadable"},
  };
  // Read while still intact: the cases above have been listed but none has been carried out yet.
  const std::string journal = test::read_file(parts / "manifest.1-of-2.csv.journal");
  for (const auto& c : cases) {
    // The manifest of the earlier merge has to go first, or the check that a refused merge writes
    // none would find the old one.
    fs::remove(parts / "manifest.csv");
    c.make();
    o = run({"merge-manifests", parts.string()});
    EXPECT_EQ(o.status, 1) << c.what;
    EXPECT_NE(o.err.find(c.message), std::string::npos) << c.what << ": " << o.err;
    EXPECT_FALSE(fs::exists(parts / "manifest.csv")) << c.what;
    // Restores both files after every case, whichever of them was damaged.
    std::ofstream(parts / "rec000003.csv", std::ios::binary) << record;
    std::ofstream(parts / "manifest.1-of-2.csv.journal", std::ios::binary) << journal;
  }
  // Shows that the refusals left the parts usable: once the files are back, the same merge gives
  // the same manifest.
  ASSERT_EQ(run({"merge-manifests", parts.string()}).status, 0);
  EXPECT_EQ(test::read_file(parts / "manifest.csv"), merged);
}

TEST_F(Batch, SettingsFromACsvAndAManifestFedBack) {
  const fs::path settings = dir_ / "settings.csv";
  // The second row leaves its seed empty and so takes 5 from the command line, while the first
  // row's own 3 wins over the option.
  std::ofstream(settings) << "hr,seed\n55,3\n65,\n";
  outcome o = run(batch({"--manifest", settings.string(), "--seed", "5"}));
  ASSERT_EQ(o.status, 0) << o.err;
  const auto rows = read_manifest(out_ / "manifest.csv");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].at("hr") + "/" + rows[0].at("seed"), "55/3");
  EXPECT_EQ(rows[1].at("hr") + "/" + rows[1].at("seed"), "65/5");

  const fs::path again = dir_ / "again";
  // The manifest serves as settings though it also holds result columns such as nsamples and
  // sha256. The new run must arrive at the same manifest, names and digests included.
  o = run({"batch", "--out", again.string(), "--manifest", (out_ / "manifest.csv").string()});
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(test::read_file(again / "manifest.csv"), test::read_file(out_ / "manifest.csv"));
}

TEST_F(Batch, TextSettingsWithCommasAreQuotedAndResumeAndFeedBack) {
  // Rhythm values hold commas themselves, so ';' separates them: the list makes two records,
  // "sinus:10,af:20" and "af:30". The commas in the --pvc-at value belong to one setting and vary
  // nothing.
  const std::vector<std::string> job{
      "--vary", "rhythm=sinus:10,af:20;af:30", "--pvc-at", "3,5", "--progress", "never"};
  outcome o = run(batch(job));
  ASSERT_EQ(o.status, 0) << o.err;
  const std::string manifest = test::read_file(out_ / "manifest.csv");
  // Searched in the raw text, because the quoted cells would come apart in split. The empty cell
  // between the two quoted ones must be there too.
  EXPECT_NE(manifest.find(",\"3,5\",,\"sinus:10,af:20\","), std::string::npos) << manifest;
  const auto rows = lines_of(manifest);
  // The header and two records. The comparison below takes each row from its last comma on, so it
  // looks at the last column alone.
  ASSERT_EQ(rows.size(), 3u);
  // The rhythm changes the signal: the two records differ.
  EXPECT_NE(rows[1].substr(rows[1].rfind(',')), rows[2].substr(rows[2].rfind(',')));

  // The quoted settings must lead to the same job on a second run, or the records would be written
  // again.
  o = run(batch(job));
  EXPECT_NE(o.err.find(": 0 written, 2 already complete (skipped)"), std::string::npos) << o.err;
  const fs::path again = dir_ / "again";
  o = run({"batch", "--out", again.string(), "--manifest", (out_ / "manifest.csv").string()});
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(test::read_file(again / "manifest.csv"), manifest);
}

TEST_F(Batch, UsageErrorsAreOneLineAndStatusTwo) {
  struct bad {
    std::vector<std::string> args;
    std::string message;
  };
  // The hint that ends messages about the command line itself. The case of an unreadable file goes
  // without it.
  const std::string see = " (see dalvo-synth batch --help)\n";
  const std::vector<bad> cases{
      {{"batch"}, "dalvo-synth: batch needs --out DIR" + see},
      {batch({"--vary", "pulse=1"}), "dalvo-synth: --vary pulse=1: unknown setting 'pulse'" + see},
      {batch({"--vary", "hr=150:250:50"}),
       "dalvo-synth: --vary hr=150:250:50: hr must be between 10 and 200" + see},
      {batch({"--hr", "300"}), "dalvo-synth: hr must be between 10 and 200" + see},
      {batch({"--format", "png"}),
       "dalvo-synth: invalid --format 'png' (csv, f32, edf, wfdb or npy)" + see},
      {batch({"--jobs", "0"}), "dalvo-synth: --jobs must be between 1 and 1024" + see},
      {batch({"--shard", "3/3"}), "dalvo-synth: --shard 3/3: K/M with 0 <= K < M expected" + see},
      {batch({"--progress", "sometimes"}),
       "dalvo-synth: invalid --progress 'sometimes' (auto, always or never)" + see},
      {batch({"--vary", "hr=60", "--manifest", "x.csv"}),
       "dalvo-synth: --vary and --manifest do not go together" + see},
      {batch({"--bogus"}), "dalvo-synth: unrecognized option '--bogus'" + see},
      {batch({"--manifest", "/nonexistent/x.csv"}),
       "dalvo-synth: cannot read '/nonexistent/x.csv': No such file or directory\n"},
      {batch({"--hrstd", "5", "--vary", "hr=60,40"}), "dalvo-synth: --vary: record 2 ("},
  };
  for (const auto& c : cases) {
    const outcome o = run(c.args);
    EXPECT_EQ(o.status, 2) << c.message;
    // Compares only as much as the case gives, so an entry may stop early. The last one ends at
    // "record 2 (": with hrstd 5 the rate 60 is accepted and 40 is refused, and the position in
    // the list is what counts.
    EXPECT_EQ(o.err.substr(0, c.message.size()), c.message);
    EXPECT_EQ(lines_of(o.err).size(), 1u) << o.err;
    EXPECT_FALSE(fs::exists(out_)) << c.message;
  }
  const outcome help = run({"batch", "--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out.rfind("Usage: dalvo-synth batch --out DIR", 0), 0u) << help.out;
}

TEST_F(Batch, TheManualPageNamesEveryOptionOfTheHelp) {
  const std::string help = run({"batch", "--help"}).out;
  const std::string page = test::read_file(DALVO_SOURCE_DIR "/docs/man/dalvo-synth.1");
  // Only the batch section is searched, so an option described elsewhere on the page does not
  // count. If the heading is missing, find returns npos and substr throws, which fails the test.
  const std::string section = page.substr(page.find(".SH BATCH"));
  std::smatch m;
  // Leaves out the prose after the option list; should that sentence change, npos keeps the whole
  // text.
  std::string rest = help.substr(0, help.find("Records are numbered"));
  int options = 0;
  // The pattern stops at the first character that is not a lower-case letter, so an option such as
  // --pvc-at would be looked up as "pvc".
  while (std::regex_search(rest, m, std::regex("--([a-z]+)"))) {
    if (m[1] != "help" && m[1] != "hr") {
      // Manual page source writes a plain hyphen as \-, so --jobs stands there as \-\-jobs.
      EXPECT_NE(section.find("\\-\\-" + m[1].str()), std::string::npos) << "--" << m[1];
      ++options;
    }
    // The match refers into rest, so its groups must be used before this assignment replaces the
    // string.
    rest = m.suffix();
  }
  // Guards against passing on nothing: if the help were empty or the pattern stopped matching, the
  // loop would check no option and still succeed.
  EXPECT_GE(options, 8);
  EXPECT_NE(section.find("merge\\-manifests"), std::string::npos);
}

TEST_F(Batch, ProgressBarOnATerminalOnly) {
  auto args = batch({"--vary", "seed=1:12", "--jobs", "2"});
  const outcome shown = run_on_terminal(args);
  ASSERT_EQ(shown.status, 0) << shown.err;
  // The carriage return redraws the bar on the same line.
  EXPECT_NE(shown.err.find("\r["), std::string::npos) << shown.err;
  EXPECT_NE(shown.err.find("12/12 records"), std::string::npos) << shown.err;
  EXPECT_NE(shown.err.find(" left"), std::string::npos) << shown.err;
  EXPECT_NE(shown.err.find("/s "), std::string::npos) << shown.err;
  EXPECT_NE(shown.err.find("dalvo-synth: 12 records in"), std::string::npos) << shown.err;

  fs::remove_all(out_);
  args.insert(args.end(), {"--progress", "never"});
  const outcome quiet = run_on_terminal(args);
  ASSERT_EQ(quiet.status, 0) << quiet.err;
  // The bar opens with a bracket, so none at all may appear, and the summary must be the very
  // first output even on a terminal.
  EXPECT_EQ(quiet.err.find('['), std::string::npos) << quiet.err;
  EXPECT_EQ(quiet.err.rfind("dalvo-synth: 12 records in", 0), 0u) << quiet.err;
}

TEST_F(Batch, AnInterruptFinishesTheRecordsInProgressAndARerunTheRest) {
  auto args = batch({"--vary", "seed=1:300", "--jobs", "2", "--progress", "always"});
  // The count must start with 1 to 9, so "] 0/300 records" does not match and the signal is sent
  // only after at least one record is done.
  const std::regex some_done(R"(\] [1-9][0-9]*/300 records)");
  const outcome stopped = run_on_terminal(args, &some_done, SIGINT);
  // A status of 1 means the program caught the signal and returned by itself; death by the signal
  // would not have set it.
  EXPECT_EQ(stopped.status, 1) << stopped.err;
  EXPECT_NE(stopped.err.find("stopped by a signal; no manifest: run the same command again"),
            std::string::npos)
      << stopped.err;
  EXPECT_FALSE(fs::exists(out_ / "manifest.csv"));
  // Every record of the journal is there, and nothing else: no temporary
  // of a record cut off half-way.
  const auto journal = lines_of(test::read_file(out_ / "manifest.csv.journal"));
  ASSERT_GE(journal.size(), 3u);  // two lines naming the job, then the records
  std::size_t records = 0;
  for (const auto& entry : fs::directory_iterator(out_)) {
    const std::string name = entry.path().filename().string();
    if (name == "manifest.csv.journal") continue;
    EXPECT_EQ(name.rfind("rec", 0), 0u) << name;
    ++records;
  }
  // The first two journal lines name the job, so the rest must match the record files one to one.
  EXPECT_EQ(records, journal.size() - 2);
  // Proves the interrupt came before the end; a job that had finished would test nothing.
  EXPECT_LT(records, 300u);

  // Run without --jobs and with another --progress, yet it resumes: neither belongs to what
  // identifies the job.
  const outcome rest = run(batch({"--vary", "seed=1:300", "--progress", "never"}));
  ASSERT_EQ(rest.status, 0) << rest.err;
  EXPECT_NE(rest.err.find(std::to_string(records) + " already complete (skipped)"),
            std::string::npos)
      << rest.err;
  EXPECT_EQ(read_manifest(out_ / "manifest.csv").size(), 300u);
}

TEST_F(Batch, EveryFormatWritesWholeRecords) {
  struct format_case {
    const char* format;
    std::vector<std::string> files;
  };
  for (const auto& c : std::vector<format_case>{
           {"f32", {"rec000001.f32"}},
           {"edf", {"rec000001.edf"}},
           {"wfdb", {"rec000001.hea", "rec000001.dat", "rec000001.atr", "rec000001.pqrst"}}}) {
    fs::remove_all(out_);
    // With nothing varied the batch is a single record, numbered 1.
    const outcome o = run(batch({"--format", c.format, "--progress", "never"}));
    ASSERT_EQ(o.status, 0) << c.format << ": " << o.err;
    for (const auto& f : c.files) EXPECT_TRUE(fs::is_regular_file(out_ / f)) << f;
    const auto rows = read_manifest(out_ / "manifest.csv");
    ASSERT_EQ(rows.size(), 1u);
    if (std::string(c.format) == "f32") {
      const std::string raw = test::read_file(out_ / "rec000001.f32");
      // A sample takes 4 bytes, so the size divided by 4 must give the sample count of the
      // manifest; a header in the file would raise it.
      EXPECT_EQ(std::to_string(raw.size() / 4), rows[0].at("nsamples"));
    }
  }
}

}  // namespace
}  // namespace dalvo
