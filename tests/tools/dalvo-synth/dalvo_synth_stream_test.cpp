// dalvo-synth stream end to end: the real program writing into a pipe that
// the test reads, its pacing measured on the monotonic clock as the bytes
// arrive, its ends by signal and by a reader that leaves.
#include <edflib.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <bit>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "signals/rhythm_record.h"
#include "signals/synth_settings.h"
#include "signals/synthesize_record.h"
#include "support/run_program.h"
#include "support/temp_dir.h"
#include "support/wfdb_reader.h"

// Runs the built dalvo-synth binary as a child process and checks its output, exit status, error
// text and the files it leaves. stream_process owns the child and the read end of its pipe, and
// the fixture adds a fresh directory and run_to_end, which starts a child, drains it and then
// reaps it. Tests that must act in mid-stream drive stream_process themselves. Expected samples
// come from a second run or from the library called in-process with the same settings. Draining
// before waiting matters: a child blocked on a full pipe does not exit by itself.
extern char** environ;

namespace dalvo {
namespace {

namespace fs = std::filesystem;
using steady = std::chrono::steady_clock;
using test::lines_of;
using test::read_file;

// The program (dalvo-synth, or its stream command when `stream` is true)
// started with its standard output on a pipe the test reads
// and its standard error in a file; waited for and cleaned up at the end.
class stream_process {
 public:
  // A failed pipe() leaves pid_ and read_end_ at -1, and a failed spawn leaves pid_ at -1, so
  // started() tells of both and callers check it first. args is taken by value because argv points
  // into its strings, which must live until posix_spawn returns.
  stream_process(const fs::path& dir, std::vector<std::string> args, bool stream = true)
      : err_(dir / "stderr") {
    int fds[2];
    if (pipe(fds) != 0) return;
    std::vector<char*> argv{const_cast<char*>(DALVO_SYNTH_BIN)};
    if (stream) argv.push_back(const_cast<char*>("stream"));
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // File actions run in the order they were added, so the write end has to become descriptor 1
    // before both pipe descriptors are closed. If the child kept fds[0], the pipe would still have
    // a reader after close_reader(), and the child's writes would not fail.
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addclose(&actions, fds[1]);
    posix_spawn_file_actions_addopen(&actions, 2, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (posix_spawn(&pid_, DALVO_SYNTH_BIN, &actions, nullptr, argv.data(), environ) != 0)
      pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    // The parent gives up its copy of the write end. While it held one, read() would block after
    // the child's exit instead of reporting the end of the stream.
    close(fds[1]);
    read_end_ = fds[0];
  }
  // Covers a test that leaves early through a failed ASSERT: the child is killed and reaped, so an
  // endless stream does not outlive its test. After wait_for_exit() pid_ is -1 and this part is
  // skipped.
  ~stream_process() {
    close_reader();
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      wait_for_exit();
    }
  }
  bool started() const { return pid_ > 0 && read_end_ >= 0; }

  // Blocks until some bytes come (appended to `into`); 0 at the end of the stream.
  std::size_t read_some(std::string& into) {
    char buf[65536];
    const ssize_t n = read(read_end_, buf, sizeof buf);
    if (n <= 0) return 0;
    into.append(buf, static_cast<std::size_t>(n));
    return static_cast<std::size_t>(n);
  }
  std::string read_to_end() {
    std::string all;
    while (read_some(all) > 0) {
    }
    return all;
  }
  // Sets read_end_ to -1 so that the destructor's second call does not close a descriptor number
  // that may be in use again by then.
  void close_reader() {
    if (read_end_ >= 0) close(read_end_);
    read_end_ = -1;
  }
  // Call this between a successful start and wait_for_exit(). After that pid_ is -1, which kill()
  // takes as every process the caller may signal.
  void signal(int sig) { kill(pid_, sig); }
  // Waits until the pipe holds so much that the writer must wait for room
  // (within a line or two of its capacity). The pipe only fills, so each
  // look waits for the writer to go on.
  void wait_until_the_pipe_is_full() {
    const int capacity = fcntl(read_end_, F_GETPIPE_SZ);
    // With a capacity of 65536 bytes and a PIPE_BUF of 4096 the loop ends once 57344 bytes are
    // held. The slack is needed because a writer can block before the byte count reaches the
    // nominal capacity.
    for (int held = 0; held < capacity - 2 * PIPE_BUF;) {
      ASSERT_EQ(ioctl(read_end_, FIONREAD, &held), 0);
      if (held < capacity - 2 * PIPE_BUF) sched_yield();
    }
  }
  // The exit status, or -1 when it did not exit normally.
  int wait_for_exit() {
    int status = 0;
    const pid_t pid = pid_;
    // Cleared before the wait so that the destructor does not signal a process id that has been
    // reaped and may be reused.
    pid_ = -1;
    // Death by a signal gives -1 as well, so a test that expects 0 also proves that the program
    // caught the signal and left by a normal exit.
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
  }
  // Complete once the child has exited, so tests ask for it after wait_for_exit().
  std::string error_text() const { return read_file(err_); }

 private:
  fs::path err_;
  pid_t pid_ = -1;
  int read_end_ = -1;
};

// Gives each test a directory of its own, removed with its contents afterwards. The child's error
// text goes there too, in one file that every new stream_process truncates.
class DalvoSynthStream : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "dalvo-stream-test-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    // mkdtemp has replaced the X's in place, so pattern now holds the name of the directory it
    // made.
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Reads to the end before waiting, since output larger than the pipe would otherwise block the
  // child while the test waits for it. Passing stream = false runs the program without its stream
  // command. A null status drops the exit status; a child that did not exit normally stores -1.
  std::string run_to_end(std::vector<std::string> args, int* status = nullptr, bool stream = true) {
    stream_process p(dir_, std::move(args), stream);
    EXPECT_TRUE(p.started());
    std::string out = p.read_to_end();
    const int s = p.wait_for_exit();
    if (status != nullptr) *status = s;
    return out;
  }

  fs::path dir_;
};

// Two lengths of the same settings must agree sample for sample, which shows that the duration
// cuts the stream off without shaping what comes before. The rhythm change at 4 s falls inside
// both runs, the rate schedule's 10 s point only inside the longer one.
TEST_F(DalvoSynthStream, AShortStreamIsTheStartOfALongerOneAndOfTheLibrarysStream) {
  const std::vector<std::string> settings = {"--pvc",         "0.3",           "--rhythm",
                                             "sinus:4,af:20", "--hr-schedule", "0:70,10:110",
                                             "--format",      "f64hex"};
  auto with = [&](const char* seconds) {
    std::vector<std::string> a = settings;
    a.insert(a.end(), {"--duration", seconds});
    return a;
  };
  int status = -1;
  const auto short_run = lines_of(run_to_end(with("6"), &status));
  EXPECT_EQ(status, 0);
  const auto long_run = lines_of(run_to_end(with("15.5")));
  // At 256 samples a second, 6 s gives 1536 lines and 15.5 s gives 3968. The sizes are asserted
  // first because std::equal below relies on the long run being at least as long as the short one.
  ASSERT_EQ(short_run.size(), 6u * 256);
  ASSERT_EQ(long_run.size(), 3968u);
  EXPECT_TRUE(std::equal(short_run.begin(), short_run.end(), long_run.begin()));

  // The same samples as the library's stream for the same settings.
  synth_settings s;
  // The library's names have underscores where the options have hyphens, and a result that tests
  // false means the setting was taken.
  ASSERT_FALSE(set_setting(s, "pvc", "0.3"));
  ASSERT_FALSE(set_setting(s, "rhythm", "sinus:4,af:20"));
  ASSERT_FALSE(set_setting(s, "hr_schedule", "0:70,10:110"));
  s.duration = 15.5;
  const rhythm_record r = make_rhythm_record(s);
  ASSERT_EQ(r.samples.size(), long_run.size());
  for (std::size_t k = 0; k < r.samples.size(); ++k) {
    char hex[17];
    const auto bits = std::bit_cast<std::uint64_t>(r.samples[k]);
    // Writes the lowest byte first, two digits at a time, each call overwriting the terminator of
    // the one before. 1.0 has the bits 3ff0000000000000 and so becomes 000000000000f03f. Comparing
    // the digits compares the doubles bit for bit, with no tolerance.
    for (int b = 0; b < 8; ++b)
      std::snprintf(hex + 2 * b, 3, "%02x", unsigned((bits >> (8 * b)) & 0xff));
    ASSERT_EQ(long_run[k], hex) << "sample " << k;
  }
}

// No duration is given, so the signal is what ends these runs. Reading 200000 characters first
// puts the stream well under way before the signal is sent.
TEST_F(DalvoSynthStream, SigintSigtermAndSighupEndItAfterAWholeSampleWithStatusZero) {
  for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(sig));
    stream_process p(dir_, {"--format", "csv"});
    ASSERT_TRUE(p.started());
    std::string text;
    while (text.size() < 200000) ASSERT_GT(p.read_some(text), 0u);
    p.signal(sig);
    // Bytes written before the exit stay in the pipe, so the text is judged after the rest has
    // been drained and the pipe has reported its end.
    text += p.read_to_end();
    EXPECT_EQ(p.wait_for_exit(), 0);
    EXPECT_EQ(p.error_text(), "");
    ASSERT_EQ(text.back(), '\n') << "the last sample is whole";
    const auto lines = lines_of(text);
    EXPECT_EQ(lines.front(), "time_s,ecg_mv");
    for (std::size_t i = 1; i < lines.size(); ++i) {
      double t = 0, v = 0;
      char extra = 0;
      // The trailing %c catches leftovers: a clean line converts two fields, and text after the
      // second number would make it three.
      ASSERT_EQ(std::sscanf(lines[i].c_str(), "%lf,%lf%c", &t, &v, &extra), 2) << lines[i];
      ASSERT_EQ(t, static_cast<double>(i - 1) / 256.0);
    }
  }
}

TEST_F(DalvoSynthStream, AReaderThatGoesAwayEndsItQuietly) {
  stream_process p(dir_, {"--format", "f32", "--realtime"});
  ASSERT_TRUE(p.started());
  std::string bytes;
  // Waiting for the first bytes makes sure the stream is running, so that the close hits a program
  // in the middle of writing.
  ASSERT_GT(p.read_some(bytes), 0u);
  p.close_reader();
  // Were the program killed by SIGPIPE, wait_for_exit() would return -1, so 0 shows that it
  // notices the lost reader and exits by itself.
  EXPECT_EQ(p.wait_for_exit(), 0);
  EXPECT_EQ(p.error_text(), "");
}

TEST_F(DalvoSynthStream, AnnotationsComeWithTheirLabels) {
  const fs::path annotations = dir_ / "a.csv";
  int status = -1;
  const auto samples =
      lines_of(run_to_end({"--pvc-at", "5", "--pac-at", "9", "--duration", "20", "--format",
                           "f32hex", "--annotations", annotations.string()},
                          &status));
  EXPECT_EQ(status, 0);
  EXPECT_EQ(samples.size(), 5120u);
  const auto rows = lines_of(read_file(annotations));
  ASSERT_GT(rows.size(), 90u);
  EXPECT_EQ(rows[0], "sample,time_s,wave,beat,label,rhythm");
  // Collects beat number, label and wave of the rows not labelled N, such as 5VQ for the Q of beat
  // 5. Comparing the whole set shows both that the two requested beats are marked on all their
  // waves and that no other beat is.
  std::set<std::string> labelled;
  long long last_sample = -1;
  for (std::size_t i = 1; i < rows.size(); ++i) {
    long long sample = 0, beat = 0;
    double t = 0;
    char wave = 0, label = 0;
    ASSERT_EQ(
        std::sscanf(rows[i].c_str(), "%lld,%lf,%c,%lld,%c", &sample, &t, &wave, &beat, &label), 5);
    // Rows may share a sample but must not go backwards; starting from -1 admits a first row at
    // sample 0.
    EXPECT_GE(sample, last_sample);
    last_sample = sample;
    if (label != 'N') labelled.insert(std::to_string(beat) + label + wave);
    EXPECT_FALSE(label == 'V' && wave == 'P') << "a ventricular beat has no P";
  }
  EXPECT_EQ(labelled,
            (std::set<std::string>{"5VQ", "5VR", "5VS", "5VT", "9AP", "9AQ", "9AR", "9AS", "9AT"}));
}

// A record with rhythm settings is the start of the stream, and its WFDB
// annotations carry the beat labels and the rhythm changes.
TEST_F(DalvoSynthStream, ARhythmRecordIsTheStreamsStartWithLabelsAndRhythmChanges) {
  const std::vector<std::string> settings = {"--pvc-at", "5",        "--pac-at",
                                             "9",        "--rhythm", "sinus:20,af:20"};
  std::vector<std::string> record_args = settings;
  const fs::path hea = dir_ / "rec.hea", csv = dir_ / "rec.csv";
  // No duration is passed for the record, yet 40 * 256 samples are expected below, the two rhythm
  // spans of 20 s together. The stream is given its 40 s outright.
  record_args.insert(record_args.end(), {"-o", hea.string(), "--annotations", csv.string()});
  int status = -1;
  run_to_end(record_args, &status, false);
  ASSERT_EQ(status, 0);
  std::vector<std::string> stream_args = settings;
  stream_args.insert(stream_args.end(), {"--duration", "40", "--format", "f64hex"});
  const auto streamed = lines_of(run_to_end(stream_args));
  ASSERT_EQ(streamed.size(), 40u * 256);

  const test::wfdb_header header = test::read_wfdb_header(hea.string());
  ASSERT_EQ(header.samples, 40 * 256);
  const std::vector<std::int16_t> dat = test::read_format16((dir_ / "rec.dat").string());
  ASSERT_FALSE(header.signal_lines.empty());
  const double gain = header.signal_lines[0].gain;  // units per mV
  for (std::size_t k = 0; k < streamed.size(); ++k) {
    const auto bits = std::strtoull(streamed[k].c_str(), nullptr, 16);
    std::uint64_t le = 0;  // the hex text is little-endian bytes
    // strtoull takes the first digits as the highest byte, so the eight bytes are turned round.
    // 000000000000f03f is read as 0xf03f; its byte 3f moves to the top and f0 next to it, giving
    // 3ff0000000000000, which is 1.0.
    for (int b = 0; b < 8; ++b) le |= ((bits >> (8 * (7 - b))) & 0xff) << (8 * b);
    // The record holds whole units, so rounding may move a sample by half a unit, which is 0.5 /
    // gain in mV. The 1e-12 allows for floating-point error in the division.
    ASSERT_NEAR(dat[k] / gain, std::bit_cast<double>(le), 0.5 / gain + 1e-12) << "sample " << k;
  }

  // Beat codes at the R peaks of the annotation CSV, and the rhythm changes.
  std::map<long long, char> labels_at_r;
  for (const std::string& row : lines_of(read_file(csv))) {
    long long sample = 0, beat = 0;
    double t = 0;
    char wave = 0, label = 0;
    // The header row fails to convert and drops out here, so it needs no special case.
    if (std::sscanf(row.c_str(), "%lld,%lf,%c,%lld,%c", &sample, &t, &wave, &beat, &label) == 5 &&
        wave == 'R') {
      labels_at_r[sample] = label;
    }
  }
  std::map<long long, int> codes_at_r;
  std::vector<std::pair<long long, std::string>> rhythm;
  for (const test::wfdb_annotation& a : test::read_mit_annotations((dir_ / "rec.atr").string())) {
    // Code 28 marks a rhythm change in MIT annotations, with the rhythm's name in aux. It is kept
    // out of codes_at_r because a change can sit on the same sample as an R peak and would
    // overwrite that beat's code in the map.
    if (a.code == 28) {
      rhythm.emplace_back(a.sample, a.aux);
    } else {
      codes_at_r[a.sample] = a.code;
    }
  }
  ASSERT_EQ(codes_at_r.size(), labels_at_r.size());
  int v = 0, a = 0;
  for (const auto& [sample, label] : labels_at_r) {
    // Equal sizes plus every R found here make the two sets of samples the same. The check comes
    // before the lookup because operator[] would insert a missing key with code 0.
    ASSERT_TRUE(codes_at_r.count(sample)) << sample;
    EXPECT_EQ(codes_at_r[sample], label == 'V' ? 5 : label == 'A' ? 8 : 1) << sample;
    v += label == 'V';
    a += label == 'A';
  }
  EXPECT_EQ(v, 1);
  EXPECT_EQ(a, 1);
  ASSERT_EQ(rhythm.size(), 2u);
  EXPECT_EQ(rhythm[0], (std::pair<long long, std::string>{0, "(N"}));
  EXPECT_EQ(rhythm[1].second, "(AFIB");
  // The change is asked for at 20 s, sample 5120, but takes effect at a beat, so the test accepts
  // that sample or a later one and then requires an R there.
  EXPECT_GE(rhythm[1].first, 20 * 256);
  EXPECT_TRUE(labels_at_r.count(rhythm[1].first)) << "the change sits on an R";
}

// Noise given in mV rides on the stream block by block exactly as it rides
// on the record of the same settings.
TEST_F(DalvoSynthStream, ANoisyRecordIsTheStartOfTheNoisyStream) {
  const std::vector<std::string> settings = {"--pvc",      "0.2",  "--mains",  "0.1",
                                             "--emg",      "0.05", "--wander", "0.2",
                                             "--duration", "10",   "--format", "f64hex"};
  int status = -1;
  const std::string record = run_to_end(settings, &status, false);
  ASSERT_EQ(status, 0);
  const std::string streamed = run_to_end(settings, &status);
  ASSERT_EQ(status, 0);
  EXPECT_EQ(lines_of(record).size(), 2560u);
  EXPECT_EQ(record, streamed);
  std::vector<std::string> quiet = settings;
  // Removes elements 2 to 7, the mains, emg and wander options with their values, and keeps pvc,
  // duration and format. Without this third run the comparison above would also pass if both
  // commands ignored the noise.
  quiet.erase(quiet.begin() + 2, quiet.begin() + 8);
  EXPECT_NE(run_to_end(quiet), streamed) << "the noise is there";
}

// Guards the older, shorter annotation layout: the label and rhythm columns may appear only when
// rhythm settings are given.
TEST_F(DalvoSynthStream, RecordsWithoutRhythmSettingsKeepTheirFourColumns) {
  const fs::path csv = dir_ / "plain.csv";
  int status = -1;
  run_to_end({"--duration", "5", "--annotations", csv.string(), "-o", (dir_ / "x.csv").string()},
             &status, false);
  ASSERT_EQ(status, 0);
  EXPECT_EQ(lines_of(read_file(csv)).front(), "sample,time_s,wave,beat");
}

// The message is compared whole, newline included, so a second line or a changed wording fails.
// Standard output must stay empty, which means that the settings are checked before any sample is
// written.
TEST_F(DalvoSynthStream, UsageErrorsAreOneLineWithStatusTwo) {
  struct bad_case {
    std::vector<std::string> args;
    const char* message;
  };
  const bad_case cases[] = {
      {{"--format", "wav"},
       "dalvo-synth: invalid --format 'wav' (f32, csv, f32hex or f64hex) (see dalvo-synth stream "
       "--help)\n"},
      {{"--duration", "0"},
       "dalvo-synth: --duration must be above 0 and below 9e15 samples (see dalvo-synth stream "
       "--help)\n"},
      {{"--rhythm", "af"},
       "dalvo-synth: invalid rhythm 'af': expected NAME:SECONDS[,NAME:SECONDS...] (see dalvo-synth "
       "stream --help)\n"},
      {{"--beats", "20"},
       "dalvo-synth: unrecognized option '--beats' (see dalvo-synth stream --help)\n"},
  };
  for (const bad_case& c : cases) {
    stream_process p(dir_, c.args);
    ASSERT_TRUE(p.started());
    EXPECT_EQ(p.read_to_end(), "");
    EXPECT_EQ(p.wait_for_exit(), 2);
    EXPECT_EQ(p.error_text(), c.message);
  }
}

// The pipe's reader stops reading; once the pipe is full the stream is
// blocked on it. A stop signal still ends it with status 0, and what the
// pipe holds ends on a whole sample.
TEST_F(DalvoSynthStream, AStopSignalEndsAStreamWhoseReaderHasStalled) {
  for (const char* format : {"csv", "f64hex"}) {
    for (const int sig : {SIGTERM, SIGINT}) {
      SCOPED_TRACE(std::string(format) + " " + strsignal(sig));
      stream_process p(dir_, {"--format", format});
      ASSERT_TRUE(p.started());
      std::string text;
      ASSERT_GT(p.read_some(text), 0u);
      // The earlier read shows that the stream is running; from here the test stops reading so
      // that the program's next write finds no room.
      p.wait_until_the_pipe_is_full();
      p.signal(sig);
      // Waits before reading, the reverse of run_to_end. Draining first would make room, let the
      // blocked write finish and hide the case under test. The pipe keeps its bytes after the
      // writer's exit because the test still holds the read end.
      EXPECT_EQ(p.wait_for_exit(), 0);
      text += p.read_to_end();
      EXPECT_EQ(p.error_text(), "");
      ASSERT_EQ(text.back(), '\n') << "the last sample is whole";
      const auto lines = lines_of(text);
      // A whole f64hex sample is 16 digits for 8 bytes. CSV lines vary in length, so they are held
      // to no width and the time of the last line is checked instead.
      for (std::size_t i = 1; i < lines.size(); ++i)
        ASSERT_EQ(lines[i].size(), std::string(format) == "csv" ? lines[i].size() : 16u)
            << lines[i];
      if (std::string(format) == "csv") {
        double t = 0, v = 0;
        ASSERT_EQ(std::sscanf(lines.back().c_str(), "%lf,%lf", &t, &v), 2) << lines.back();
        // Of the lines, one is the header and counting starts at 0, so with three lines the last
        // time is (3 - 2) / 256. A lost or doubled line anywhere before it would shift this.
        EXPECT_EQ(t, static_cast<double>(lines.size() - 2) / 256.0);
      }
    }
  }
}

TEST_F(DalvoSynthStream, WritesWfdbAndEdfRecordsThatHoldTheStreamsSamples) {
  const std::string hex = run_to_end({"--duration", "6", "--pvc-at", "3", "--format", "f64hex"});
  std::vector<double> samples;
  for (const std::string& line : lines_of(hex)) {
    std::uint64_t bits = 0;
    // Goes from the last byte pair to the first, so that the byte written last ends up highest.
    for (int b = 7; b >= 0; --b) bits = bits << 8 | std::stoul(line.substr(2 * b, 2), nullptr, 16);
    samples.push_back(std::bit_cast<double>(bits));
  }
  ASSERT_EQ(samples.size(), 1536u);
  int status = -1;
  // This is the stream command writing to a file, with the format taken from the name: .hea brings
  // s.dat and s.atr beside it.
  run_to_end({"--duration", "6", "--pvc-at", "3", "-o", (dir_ / "s.hea").string(), "--annotations",
              (dir_ / "a.csv").string()},
             &status);
  ASSERT_EQ(status, 0);
  const test::wfdb_header h = test::read_wfdb_header((dir_ / "s.hea").string());
  EXPECT_EQ(h.samples, 1536);
  const std::vector<std::int16_t> adc = test::read_format16((dir_ / "s.dat").string());
  ASSERT_EQ(adc.size(), samples.size());
  const double gain = h.signal_lines.at(0).gain;
  // The ADC value must be the exact rounding of the streamed double, stricter than a tolerance of
  // half a unit.
  for (std::size_t k = 0; k < adc.size(); ++k)
    ASSERT_EQ(adc[k], std::nearbyint(samples[k] * gain)) << k;
  // The beats of .atr are the R rows the annotation file got, the third a V.
  std::vector<long long> r_rows;
  for (const std::string& row : lines_of(read_file(dir_ / "a.csv")))
    if (row.find(",R,") != std::string::npos) r_rows.push_back(std::stoll(row));
  std::vector<long long> beats;
  int ventricular = 0;
  for (const test::wfdb_annotation& a : test::read_mit_annotations((dir_ / "s.atr").string())) {
    if (a.code == 28) continue;
    beats.push_back(a.sample);
    ventricular += a.code == 5;
  }
  EXPECT_EQ(beats, r_rows);
  EXPECT_EQ(ventricular, 1);

  run_to_end({"--duration", "6", "--pvc-at", "3", "-o", (dir_ / "s.edf").string()}, &status);
  ASSERT_EQ(status, 0);
  edf_hdr_struct hdr{};
  ASSERT_EQ(edfopen_file_readonly((dir_ / "s.edf").c_str(), &hdr, EDFLIB_READ_ALL_ANNOTATIONS), 0);
  EXPECT_EQ(std::string(hdr.signalparam[0].label).substr(0, 6), "ECG II");
  std::vector<double> back(1536);
  ASSERT_EQ(edfread_physical_samples(hdr.handle, 0, 1536, back.data()), 1536);
  // The signal's physical range is spread over the 65535 steps of a 16-bit value, so a sample read
  // back may be off by up to half a step.
  const double step = (hdr.signalparam[0].phys_max - hdr.signalparam[0].phys_min) / 65535.0;
  for (std::size_t k = 0; k < back.size(); ++k)
    ASSERT_NEAR(back[k], samples[k], step / 2 + 1e-12) << k;
  long long labelled_v = 0;
  for (long long i = 0; i < hdr.annotations_in_file; ++i) {
    edf_annotation_struct note{};
    edf_get_annotation(hdr.handle, static_cast<int>(i), &note);
    labelled_v += std::string(note.annotation) == "V";
  }
  EXPECT_EQ(labelled_v, 1);
  edfclose_file(hdr.handle);
}

// Covers a name that gives no known format and a name that contradicts --format. Both must be
// refused before the output is opened, which is why the test also looks for files left behind.
TEST_F(DalvoSynthStream, AnOutputWhoseFormatIsUnknownIsRefused) {
  struct refused_case {
    std::vector<std::string> args;
    std::string message;
  };
  const std::string x = (dir_ / "x.wav").string(), e = (dir_ / "x.edf").string();
  const refused_case cases[] = {
      {{"-o", x},
       "dalvo-synth: cannot tell the format of '" + x +
           "' from its name (use .csv, .f32, .edf or .hea, or give --format) (see dalvo-synth "
           "stream --help)\n"},
      {{"-o", e, "--format", "csv"},
       "dalvo-synth: --format csv does not go with '" + e +
           "', whose name asks for EDF+ (see dalvo-synth stream --help)\n"},
  };
  for (const refused_case& c : cases) {
    stream_process p(dir_, c.args);
    ASSERT_TRUE(p.started());
    EXPECT_EQ(p.read_to_end(), "");
    EXPECT_EQ(p.wait_for_exit(), 2);
    EXPECT_EQ(p.error_text(), c.message);
    EXPECT_FALSE(fs::exists(x) || fs::exists(e));
  }
}

}  // namespace
}  // namespace dalvo

namespace dalvo {
namespace {

// The f64hex digits of a double, as the stream writes them.
std::string f64hex_of(double v) {
  const auto bits = std::bit_cast<std::uint64_t>(v);
  std::string text;
  for (int b = 0; b < 8; ++b) {
    char two[3];
    std::snprintf(two, sizeof two, "%02x", static_cast<unsigned>((bits >> (8 * b)) & 0xff));
    text += two;
  }
  return text;
}

// stream --leads gives the heart's record frame for frame (one line per
// frame, the leads separated by commas), and its boundaries as they come.
TEST_F(DalvoSynthStream, WithLeadsStreamsTheHeartsRecordFrameForFrame) {
  const fs::path annotations = dir_ / "waves.csv";
  int status = -1;
  const auto lines =
      lines_of(run_to_end({"--leads", "I,II,V1", "--pvc-at", "3", "--emg", "0.02", "--duration",
                           "6", "--format", "f64hex", "--annotations", annotations.string()},
                          &status));
  EXPECT_EQ(status, 0);
  synth_settings s;
  for (const auto& [name, value] : std::vector<std::pair<const char*, const char*>>{
           {"leads", "I,II,V1"}, {"pvc_at", "3"}, {"emg", "0.02"}, {"duration", "6"}}) {
    ASSERT_FALSE(set_setting(s, name, value)) << name;
  }
  const synth_record record = synthesize_record(s, ground_truth::compute);
  ASSERT_EQ(lines.size(), record.length());
  const std::span<const double> frames = record.samples();
  for (std::size_t k = 0; k < lines.size(); ++k) {
    // Samples lie frame by frame with the leads in the order requested, so frame 2 of three leads
    // is at indices 6, 7 and 8.
    const std::string expected = f64hex_of(frames[3 * k]) + "," + f64hex_of(frames[3 * k + 1]) +
                                 "," + f64hex_of(frames[3 * k + 2]);
    ASSERT_EQ(lines[k], expected) << "frame " << k;
  }
  const auto rows = lines_of(read_file(annotations));
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(rows[0], "sample,time_s,wave,beat,label,rhythm");
  std::size_t listed = 0;
  for (const fiducial& f : record.fiducials) {
    ASSERT_LT(listed + 1, rows.size());
    // listed is raised before it is used, which skips the header row; the assertion above keeps
    // the index in range. Afterwards listed is the number of fiducials, and the final check
    // rejects surplus rows.
    const std::string& row = rows[++listed];
    EXPECT_EQ(row.rfind(std::to_string(f.sample) + ",", 0), 0u) << row;
    // The commas on both sides make the fields match whole, so beat 1 is not found in a row of
    // beat 12.
    EXPECT_NE(row.find("," + std::string(wave_name(f.kind)) + "," + std::to_string(f.beat) + ","),
              std::string::npos)
        << row;
  }
  EXPECT_EQ(listed + 1, rows.size());
}

// A clinical setting without leads, or one the rate cannot hold, ends the
// stream before it starts, with status 2 and the reason.
TEST_F(DalvoSynthStream, RefusesHeartSettingsThatCannotBeDrawn) {
  int status = -1;
  EXPECT_EQ(run_to_end({"--qtc", "450"}, &status), "");
  EXPECT_EQ(status, 2);
  // At 160 beats a minute a beat lasts 60 / 160 = 0.375 s, too short for the QTc asked for here.
  // Leads are given, so this refusal is separate from the one above.
  EXPECT_EQ(run_to_end({"--leads", "12", "--hr", "160", "--qtc", "600"}, &status), "");
  EXPECT_EQ(status, 2);
}

}  // namespace
}  // namespace dalvo
