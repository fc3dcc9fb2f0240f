// The dalvo program end to end: start-up, the dialogue with a controller,
// the streaming of a generated signal, and the orderly end.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>

#include "service/call_generate_signal.h"
#include "support/service_fixture.h"

namespace dalvo {
namespace {

using test::encoded;
using test::frame_of;
using test::service_fixture;
using test::service_options;
using test::set_signal_frame;
using namespace std::chrono_literals;
using ::testing::HasSubstr;

// Takes ints so that numbers and character literals can be mixed in one list. Each is cut down to
// one byte without a check, so keep the values within 0 to 255.
std::vector<std::uint8_t> bytes(std::initializer_list<int> b) {
  return std::vector<std::uint8_t>(b.begin(), b.end());
}

// The last byte is the checksum, the complement of the sum of the bytes before it: type 6 and the
// nine letters add up to 670, which is 0x9E in one byte, and ~0x9E is 0x61.
const std::vector<std::uint8_t> startup_frame =
    bytes({6, 'N', 'U', 'R', '-', 'D', 'A', 'L', 'V', 'O', 0x61});

// The 722 samples the service must stream for the given parameters.
std::vector<float> expected_signal(double hrt, double lf, double hf, double lhfr) {
  // Runs the generator inside the test process, which is what allows the streamed floats to be
  // compared bit for bit. The checks are EXPECT because ASSERT cannot be used in a function that
  // returns a value.
  ecg_gen g;
  EXPECT_TRUE(ecg_set_param(g, {hrt, lf, hf, lhfr}));
  std::vector<float> out(722);
  EXPECT_EQ(call_generate_signal(g, out), 722);
  return out;
}

// Reads the six chunks and MSG_DONE of one transfer and returns the samples.
std::vector<float> read_transfer(service_fixture& svc) {
  std::vector<float> samples;
  for (int i = 0; i < 6; ++i) {
    // Frames are taken strictly in order, so a stray answer ahead of a chunk fails here. The
    // samples read so far are returned, and the caller's size comparison then fails as well.
    std::optional<message> m = svc.read_frame();
    if (!m || m->type != MSG_SIGNAL_DATA) {
      ADD_FAILURE() << "chunk " << i << " missing";
      return samples;
    }
    EXPECT_EQ(m->data.signal_data.index, i);
    // 722 samples in chunks of at most 128: five full ones carry 640, and the sixth carries the
    // remaining 82.
    EXPECT_EQ(m->data.signal_data.count, i < 5 ? 128 : 82);
    // Takes just the counted samples. The sixth chunk has room for 128 too, and its last 46 places
    // are not part of the signal.
    samples.insert(samples.end(), m->data.signal_data.samples,
                   m->data.signal_data.samples + m->data.signal_data.count);
  }
  // MSG_DONE has to be consumed here, or the next request of the test would take it for its
  // answer.
  std::optional<message> done = svc.read_frame();
  EXPECT_TRUE(done && done->type == MSG_DONE);
  return samples;
}

// Compares representations, not values: 0.0 and -0.0 count as different, and a NaN matches a NaN
// of the same bits. The size check comes first because memcmp reads got.size() floats from both
// vectors. A failed ASSERT leaves this helper, not the test that called it.
void expect_bitwise_equal(const std::vector<float>& got, const std::vector<float>& want) {
  ASSERT_EQ(got.size(), want.size());
  EXPECT_EQ(std::memcmp(got.data(), want.data(), got.size() * sizeof(float)), 0);
}

TEST(Service, AnnouncesItselfAndLogsTheStartUpInOrder) {
  service_fixture svc;
  EXPECT_EQ(svc.read_frame_bytes(), startup_frame);
  // The announcement and the log travel separately, so having read the frame does not mean that
  // the log is complete. Waiting for the last of the expected lines makes the comparison below
  // free of races.
  ASSERT_TRUE(svc.wait_for_log("INFO: Create thread 'Alarm' OK\n"));
  // A prefix match, since the service may already have logged more after the start-up lines.
  EXPECT_THAT(svc.log(), ::testing::StartsWith("call io_open_read - done\n"
                                               "DEBUG\n"
                                               "INFO: Create thread 'Keyboard' OK\n"
                                               "INFO: Create thread 'Pipe' OK\n"
                                               "INFO: Create thread 'Alarm' OK\n"));
}

struct exchange_case {
  const char* name;
  std::vector<std::uint8_t> request;
  std::vector<std::uint8_t> answer;
  const char* log;  // a line the request must log, or nullptr

  // Lets a failing case be reported by its name rather than by a dump of its members.
  friend void PrintTo(const exchange_case& c, std::ostream* os) { *os << c.name; }
};

class ServiceAnswers : public ::testing::TestWithParam<exchange_case> {};

TEST_P(ServiceAnswers, EachRequestWithOneFrame) {
  const exchange_case& c = GetParam();
  service_fixture svc;
  // The Pipe thread discards what arrives before its first 500 ms of silence, so a request sent
  // earlier would get no answer. The tests below wait here for the same reason.
  ASSERT_TRUE(svc.wait_until_serving());
  ASSERT_TRUE(svc.send(c.request));
  EXPECT_EQ(svc.read_frame_bytes(), c.answer);
  // The answer can be read before the log line has been collected, hence a wait and not a look at
  // the log as it stands.
  if (c.log) {
    EXPECT_TRUE(svc.wait_for_log(c.log)) << svc.log();
  }
}

// Every case gets a fresh service, so parameters accepted in one do not reach another. The request
// checksums follow the complement rule: 4 gives 0xFB, 8 gives 0xF7. RejectedParameters differs
// from AcceptedParameters in hrt alone, 5 instead of 75. The NaN case matters because NaN compares
// false with any bound, so a test for "too low or too high" would let it pass.
INSTANTIATE_TEST_SUITE_P(
    Dialogue, ServiceAnswers,
    ::testing::Values(
        exchange_case{"Version", bytes({4, 0xFB}), bytes({5, 0, 9, 0, 0xF1}), nullptr},
        exchange_case{"AbortWhileIdle", bytes({2, 0xFD}), bytes({0, 0xFF}), nullptr},
        exchange_case{"AcceptedParameters", encoded(set_signal_frame(75, 0.1, 0.25, 0.5)),
                      bytes({0, 0xFF}),
                      "DEBUG: Received set signal: hrt: 75.000000 lf: 0.100000 hf: 0.250000 "
                      "lhfr: 0.500000\n"},
        exchange_case{"RejectedParameters", encoded(set_signal_frame(5, 0.1, 0.25, 0.5)),
                      bytes({1, 0xFE}), "DEBUG: Set signal fail!\n"},
        exchange_case{
            "NotANumberIsRejected",
            encoded(set_signal_frame(60, std::numeric_limits<double>::quiet_NaN(), 0.25, 0.5)),
            bytes({1, 0xFE}), "DEBUG: Set signal fail!\n"},
        exchange_case{"Generate", bytes({8, 0xF7}), bytes({0, 0xFF}), nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

// No parameters are set first, so the expected values 60, 0.1, 0.25 and 0.5 are also the ones the
// service starts with.
TEST(Service, StreamsTheFirst722SamplesOfTheSynthesisOnTheNextTick) {
  service_fixture svc;
  ASSERT_TRUE(svc.wait_until_serving());
  ASSERT_EQ(svc.request(frame_of(MSG_GENERATE))->type, MSG_OK);
  expect_bitwise_equal(read_transfer(svc), expected_signal(60, 0.1, 0.25, 0.5));
  // The third argument asks for the sixth occurrence of the line, one for each chunk.
  EXPECT_TRUE(svc.wait_for_log("DEBUG: Send signal data\n", 10s, 6));
  EXPECT_TRUE(svc.wait_for_log("DEBUG: Send MSG_DONE\n"));
  EXPECT_TRUE(svc.wait_for_output("\r|"));
}

TEST(Service, GeneratesWithTheParametersLastAcceptedAndSpinsOnEachTransfer) {
  service_fixture svc;
  ASSERT_TRUE(svc.wait_until_serving());
  ASSERT_EQ(svc.request(set_signal_frame(90, 0.12, 0.3, 0.7))->type, MSG_OK);
  // The refused set comes between the accepted one and the generation: if it overwrote even one
  // parameter, the samples below would differ from those for 90.
  ASSERT_EQ(svc.request(set_signal_frame(5, 0.12, 0.3, 0.7))->type, MSG_ERROR);
  ASSERT_EQ(svc.request(frame_of(MSG_GENERATE))->type, MSG_OK);
  const std::vector<float> want = expected_signal(90, 0.12, 0.3, 0.7);
  expect_bitwise_equal(read_transfer(svc), want);
  // The same parameters again: the same signal, and the spinner moves on.
  ASSERT_EQ(svc.request(frame_of(MSG_GENERATE))->type, MSG_OK);
  expect_bitwise_equal(read_transfer(svc), want);
  // Two transfers make two spinner steps, each a carriage return and the next character.
  EXPECT_TRUE(svc.wait_for_output("\r|\r/"));
}

// With ticks left to the test, several requests can be placed before one tick. On the service's
// own timing a tick might fall between them and start a transfer too early.
service_options ticks_by_hand() {
  service_options o;
  o.ticks_by_hand = true;
  return o;
}

TEST(Service, TwoGenerationsBeforeATickStreamOnlyTheSecond) {
  service_fixture svc(ticks_by_hand());
  ASSERT_TRUE(svc.wait_until_serving());
  // Generate with the starting parameters, set hrt to 120, generate again. The two signals differ,
  // so the samples show which generation was streamed.
  std::vector<std::uint8_t> burst = bytes({8, 0xF7});
  for (std::uint8_t b : encoded(set_signal_frame(120, 0.1, 0.25, 0.5))) burst.push_back(b);
  burst.insert(burst.end(), {8, 0xF7});
  ASSERT_TRUE(svc.send(burst));
  // Reading all three answers before the tick ensures that the whole burst has been handled by
  // then.
  for (int i = 0; i < 3; ++i) ASSERT_EQ(svc.read_frame()->type, MSG_OK) << i;
  ASSERT_TRUE(svc.tick());
  expect_bitwise_equal(read_transfer(svc), expected_signal(120, 0.1, 0.25, 0.5));
}

TEST(Service, AnAbortBeforeTheTickDropsTheSignal) {
  service_fixture svc(ticks_by_hand());
  ASSERT_TRUE(svc.wait_until_serving());
  ASSERT_TRUE(svc.send(bytes({8, 0xF7, 2, 0xFD})));
  // One MSG_OK answers the generate request and the second answers the abort. Both are read before
  // the tick, so the abort is known to have come first.
  EXPECT_EQ(svc.read_frame_bytes(), bytes({0, 0xFF}));
  EXPECT_EQ(svc.read_frame_bytes(), bytes({0, 0xFF}));
  EXPECT_TRUE(svc.wait_for_log("Abort received\n"));
  // The tick finds nothing to stream: the next frame answers the next request.
  ASSERT_TRUE(svc.tick());
  // Had the tick streamed the dropped signal, a data chunk would be read here in place of the
  // version.
  EXPECT_EQ(svc.request(frame_of(MSG_GET_VERSION))->type, MSG_VERSION);
  // A later transfer starts only after a new request, and only once.
  ASSERT_EQ(svc.request(frame_of(MSG_GENERATE))->type, MSG_OK);
  ASSERT_TRUE(svc.tick());
  read_transfer(svc);
  // A tick after a completed transfer must not send the signal again.
  ASSERT_TRUE(svc.tick());
  ASSERT_TRUE(svc.collect_up_to_now());
  // Everything up to now has been collected, so looking for a second MSG_DONE line without waiting
  // is enough. The exact output below confirms it with a single spinner step.
  EXPECT_FALSE(svc.wait_for_log("DEBUG: Send MSG_DONE\n", 0ms, 2));
  EXPECT_EQ(svc.output(), "\r|");
}

TEST(Service, MessagesItDoesNotServeGetNoAnswer) {
  service_fixture svc;
  ASSERT_TRUE(svc.wait_until_serving());
  // MSG_OK, MSG_ERROR, MSG_DONE, MSG_VERSION, MSG_STARTUP and an empty
  // MSG_SIGNAL_DATA, then a request whose answer must be the next frame.
  std::vector<std::uint8_t> burst = bytes({0, 0xFF, 1, 0xFE, 3, 0xFC, 5, 0, 9, 0, 0xF1});
  burst.insert(burst.end(), startup_frame.begin(), startup_frame.end());
  // A data frame is 516 bytes long whatever its count, so this also shows that the receiver takes
  // in the full frame and finds the request right behind it.
  for (std::uint8_t b : encoded(frame_of(MSG_SIGNAL_DATA))) burst.push_back(b);
  burst.insert(burst.end(), {4, 0xFB});
  ASSERT_TRUE(svc.send(burst));
  EXPECT_EQ(svc.read_frame_bytes(), bytes({5, 0, 9, 0, 0xF1}));
}

TEST(Service, QuitKeyEndsInOrderWithStatusZeroAndTheTerminalRestored) {
  service_fixture svc;
  ASSERT_TRUE(svc.wait_until_serving());
  ASSERT_TRUE(svc.press("q"));
  // The process has to be gone before the log is read, or the last join lines might still be
  // missing.
  EXPECT_EQ(svc.wait_exit(), 0);
  const std::string log = svc.log();
  std::size_t at = 0;
  for (const char* name : {"Keyboard", "Pipe", "Alarm"}) {
    // Each search starts where the previous one matched, so this checks order and not mere
    // presence: every thread is joined completely before the join of the next begins.
    at = log.find(std::string("INFO: Call join to the thread ") + name + "\n", at);
    ASSERT_NE(at, std::string::npos) << log;
    at = log.find(std::string("INFO: Joining the thread ") + name + " has been OK\n", at);
    ASSERT_NE(at, std::string::npos) << log;
  }
  // These lines are searched from the start of the log, because each thread writes its own when it
  // ends and their order is not fixed.
  EXPECT_THAT(log, HasSubstr("INFO: Exit input thead "));
  EXPECT_THAT(log, HasSubstr("INFO: Exit io_rx_thread "));
  EXPECT_THAT(log, HasSubstr("INFO: Exit alarm thead "));
  EXPECT_TRUE(svc.terminal_is_as_before());
}

// Writing to a pipe without a reader raises SIGPIPE, which by default kills the process. A version
// answer after the transfer and an exit status of 0 show that the service survives it.
TEST(Service, OutlivesTheReaderOfItsSpinnerAndStillStopsInOrder) {
  service_options o;
  o.output_reader_gone = true;
  service_fixture svc(o);
  ASSERT_TRUE(svc.wait_until_serving());
  ASSERT_EQ(svc.request(frame_of(MSG_GENERATE))->type, MSG_OK);
  expect_bitwise_equal(read_transfer(svc), expected_signal(60, 0.1, 0.25, 0.5));
  // The spinner step of that transfer went to a pipe nobody reads.
  std::optional<message> version = svc.request(frame_of(MSG_GET_VERSION));
  // Stops the test if no answer came, since the next line dereferences the optional.
  ASSERT_TRUE(version);
  EXPECT_EQ(version->type, MSG_VERSION);
  ASSERT_TRUE(svc.press("q"));
  EXPECT_EQ(svc.wait_exit(), 0);
}

// Compared as literal text, line number included, in each of the tests on paths that fail to open.
const char* const open_failure_lines =
    "ERROR: my_assert FAIL: io_open() line 24 in nur_io_nonblock\n";

TEST(Service, APipePathThatDoesNotExistEndsWithStatus255AndSaysHowToMakeIt) {
  service_options o;
  // The service ends before it serves anyone, so the fixture must not try to connect as a
  // controller.
  o.connect = false;
  o.args = std::vector<std::string>{"/nonexistent/dalvo.in", "/nonexistent/dalvo.out"};
  service_fixture svc(o);
  EXPECT_EQ(svc.wait_exit(), 255);
  // The whole log is compared, which also rules out any start-up line or created thread after the
  // failure.
  EXPECT_EQ(svc.log(), std::string("ERROR: Cannot open file /nonexistent/dalvo.in\n") +
                           open_failure_lines +
                           "INFO: /nonexistent/dalvo.in: No such file or directory\n"
                           "INFO: create the FIFO first: mkfifo /nonexistent/dalvo.in\n");
}

TEST(Service, AMissingOutgoingPipeIsFatalAfterTheIncomingOneWasOpened) {
  service_options o;
  o.connect = false;
  // The fixture replaces {dir} with its own directory, which is why the expected path can be built
  // only after svc exists.
  o.args = std::vector<std::string>{"{dir}/in", "{dir}/missing"};
  service_fixture svc(o);
  EXPECT_EQ(svc.wait_exit(), 255);
  const std::string missing = (svc.dir() / "missing").string();
  EXPECT_EQ(svc.log(), "ERROR: Cannot open file " + missing + "\n" + open_failure_lines +
                           "INFO: " + missing + ": No such file or directory\n" +
                           "INFO: create the FIFO first: mkfifo " + missing + "\n");
}

// Paths that cannot be opened at all: the fatal lines stay as they are, and
// one line after them says why, in the system's words.
struct unopenable_case {
  const char* name;
  bool as_input;
  // Both the expected reason and, in the test below, the choice of what is put at the path.
  const char* why;
  friend void PrintTo(const unopenable_case& c, std::ostream* os) { *os << c.name; }
};

class UnopenablePipePath : public ::testing::TestWithParam<unopenable_case> {};

TEST_P(UnopenablePipePath, EndsWithTheOpenFailureAndThenSaysWhy) {
  const unopenable_case& c = GetParam();
  const std::filesystem::path own =
      std::filesystem::temp_directory_path() /
      ("dalvo-unopenable-" + std::to_string(::getpid()) + "-" + c.name);
  // The name holds the process id and the case, so tests running at the same time do not collide.
  // Leftovers of an earlier run with the same id are cleared first, as creating the links would
  // fail on them.
  std::filesystem::remove_all(own);
  std::filesystem::create_directories(own);
  const std::filesystem::path path = own / "pipe";
  // Any reason other than this exact text gets the link loop.
  if (std::string_view(c.why) == "Is a directory") {
    std::filesystem::create_directory(path);
  } else {  // a loop of two links
    // pipe points to other and other back to pipe, so resolving either never reaches a file and
    // the open fails.
    std::filesystem::create_symlink(own / "other", path);
    std::filesystem::create_symlink(path, own / "other");
  }
  service_options o;
  o.connect = false;
  o.args = c.as_input ? std::vector<std::string>{path.string(), "{dir}/out"}
                      : std::vector<std::string>{"{dir}/in", path.string()};
  service_fixture svc(o);
  EXPECT_EQ(svc.wait_exit(), 255);
  // Unlike for a missing path, no mkfifo hint may follow, because something already stands at that
  // path.
  EXPECT_EQ(svc.log(), "ERROR: Cannot open file " + path.string() + "\n" + open_failure_lines +
                           "INFO: " + path.string() + ": " + c.why + "\n");
  // Reached even after a failed comparison, as the checks above are EXPECT and do not leave the
  // test.
  std::filesystem::remove_all(own);
}

// A directory appears here just as output: opening one for writing fails in the system itself. For
// reading it can be opened, so that case belongs to the paths refused below for not being a FIFO.
INSTANTIATE_TEST_SUITE_P(
    Paths, UnopenablePipePath,
    ::testing::Values(unopenable_case{"DirectoryAsOutput", false, "Is a directory"},
                      unopenable_case{"LinkLoopAsInput", true, "Too many levels of symbolic links"},
                      unopenable_case{"LinkLoopAsOutput", false,
                                      "Too many levels of symbolic links"}),
    [](const auto& info) { return std::string(info.param.name); });

// What may stand where a FIFO belongs; each is refused before a byte is
// written to it or read from it.
enum class not_a_fifo { regular_file, directory, link_to_regular_file };

struct refused_path_case {
  const char* name;
  not_a_fifo kind;
  bool as_input;  // else as the outgoing pipe
  friend void PrintTo(const refused_path_case& c, std::ostream* os) { *os << c.name; }
};

class RefusedPipePath : public ::testing::TestWithParam<refused_path_case> {};

// A directory of the test's own, removed with everything in it.
struct scratch_dir {
  std::filesystem::path path;
  explicit scratch_dir(const std::string& name)
      : path(std::filesystem::temp_directory_path() /
             ("dalvo-victim-" + std::to_string(::getpid()) + "-" + name)) {
    std::filesystem::remove_all(path);
    std::filesystem::create_directories(path);
  }
  // Cleans up in the destructor, so the directory goes however the test ends its scope.
  ~scratch_dir() { std::filesystem::remove_all(path); }
};

// Reads in binary mode to get the bytes unchanged. A file that cannot be opened gives an empty
// string, which differs from the expected content and so fails the comparison.
std::string contents_of(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST_P(RefusedPipePath, EndsWithTheOpenFailureAndLeavesTheFileAsItWas) {
  const refused_path_case& c = GetParam();
  scratch_dir own(c.name);
  // The length is given because the text contains a NUL, at which a plain conversion would stop
  // after 17 bytes. It must not exceed the length of the literal.
  const std::string content = std::string("precious bytes\n\x01\x02\0 no frame may touch", 32);
  const std::filesystem::path file = own.path / "file";
  // The temporary stream is closed at the end of this statement, so the content is in the file
  // before it is moved or linked and before the service starts.
  std::ofstream(file, std::ios::binary) << content;
  const std::filesystem::path victim = own.path / "victim";
  switch (c.kind) {
    case not_a_fifo::regular_file:
      // A rename, so the content is afterwards found at victim and no longer at file.
      std::filesystem::rename(file, victim);
      break;
    case not_a_fifo::directory:
      std::filesystem::create_directory(victim);
      break;
    case not_a_fifo::link_to_regular_file:
      std::filesystem::create_symlink(file, victim);
      break;
  }
  service_options o;
  o.connect = false;
  o.args = c.as_input ? std::vector<std::string>{victim.string(), "{dir}/out"}
                      : std::vector<std::string>{"{dir}/in", victim.string()};
  service_fixture svc(o);
  EXPECT_EQ(svc.wait_exit(), 255);
  EXPECT_EQ(svc.log(), "ERROR: Cannot open file " + victim.string() + "\n" + open_failure_lines +
                           "ERROR: " + victim.string() + " is not a FIFO\n");
  if (c.kind == not_a_fifo::regular_file) {
    EXPECT_EQ(contents_of(victim), content);
  }
  // Both ends are checked: the link must not have been replaced by something else, and the file
  // behind it must not have been written through the link.
  if (c.kind == not_a_fifo::link_to_regular_file) {
    EXPECT_TRUE(std::filesystem::is_symlink(victim));
    EXPECT_EQ(contents_of(file), content);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Paths, RefusedPipePath,
    ::testing::Values(
        refused_path_case{"RegularFileAsOutput", not_a_fifo::regular_file, false},
        refused_path_case{"RegularFileAsInput", not_a_fifo::regular_file, true},
        refused_path_case{"DirectoryAsInput", not_a_fifo::directory, true},
        refused_path_case{"LinkToARegularFileAsOutput", not_a_fifo::link_to_regular_file, false},
        refused_path_case{"LinkToARegularFileAsInput", not_a_fifo::link_to_regular_file, true}),
    [](const auto& info) { return std::string(info.param.name); });

struct information_case {
  const char* name;
  std::vector<std::string> args;
  // The whole output for the version cases, but only its beginning for the usage text.
  const char* starts_with;
  friend void PrintTo(const information_case& c, std::ostream* os) { *os << c.name; }
};

class InformationOptions : public ::testing::TestWithParam<information_case> {};

TEST_P(InformationOptions, PrintOnStandardOutputAndExitZeroWithoutOpeningAPipe) {
  service_options o;
  o.connect = false;
  o.args = GetParam().args;
  service_fixture svc(o);
  EXPECT_EQ(svc.wait_exit(), 0);
  const std::string want = GetParam().starts_with;
  // The expected text itself selects the comparison: usage is matched by its first words and one
  // option it must mention, the version line exactly.
  if (want.starts_with("Usage")) {
    EXPECT_THAT(svc.output(), ::testing::StartsWith(want));
    EXPECT_THAT(svc.output(), HasSubstr("--version"));
  } else {
    EXPECT_EQ(svc.output(), want);
  }
  // A normal start logs as soon as its pipes are open and a failed one logs the reason, so an
  // empty log shows that neither was attempted.
  EXPECT_EQ(svc.log(), "");
}

// The cases with a path in front show that an option in second place still takes effect before the
// path is used.
INSTANTIATE_TEST_SUITE_P(
    Options, InformationOptions,
    ::testing::Values(
        information_case{"Help", {"--help"}, "Usage: dalvo [INPUT_FIFO [OUTPUT_FIFO]]\n"},
        information_case{"H", {"-h"}, "Usage: dalvo [INPUT_FIFO [OUTPUT_FIFO]]\n"},
        information_case{"HelpAfterAPath", {"{dir}/in", "--help"}, "Usage: dalvo "},
        information_case{"Version", {"--version"}, "dalvo (dalvo) 0.9.0\n"},
        information_case{"V", {"-V"}, "dalvo (dalvo) 0.9.0\n"},
        information_case{"VersionAfterAPath", {"{dir}/in", "-V"}, "dalvo (dalvo) 0.9.0\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Service, ArgumentsAfterTheSecondAreIgnored) {
  service_options o;
  // Neither an additional path nor an unknown option in fourth place may stop the start. The
  // answered request shows that the first two paths are the ones in use.
  o.args = std::vector<std::string>{"{dir}/in", "{dir}/out", "{dir}/third", "--fourth"};
  service_fixture svc(o);
  ASSERT_TRUE(svc.wait_until_serving());
  EXPECT_EQ(svc.request(frame_of(MSG_GET_VERSION))->type, MSG_VERSION);
}

}  // namespace
}  // namespace dalvo
