// The command handling as a state machine: (signal state, event) in, the
// effects and the next state out, with the synthesis replaced by a fake.
#include "service/command_handling.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <numeric>
#include <ostream>

namespace dalvo {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Delivers a ramp 0, 1, 2, ... shifted by the number of runs, or falls short.
class fake_synthesis : public synthesis_port {
 public:
  // Records rejected settings too, so a test can count how often the handler asked, whatever the
  // verdict.
  bool set_param(const rate_settings& settings) override {
    calls.push_back(settings);
    return accept;
  }
  int generate(std::span<float> out) override {
    ++runs;
    // Never writes past the span, even when deliver is larger. With a smaller deliver, the slots
    // from n on are left untouched.
    const int n = std::min<int>(deliver, static_cast<int>(out.size()));
    // runs has already been incremented, so the first run starts at 1000 and the second at 2000. A
    // sample's value thus tells which run it came from.
    for (int i = 0; i < n; ++i) out[i] = static_cast<float>(i + 1000 * runs);
    return n;
  }
  std::vector<message_set_signal> calls;
  bool accept = true;
  int deliver = signal_len;
  int runs = 0;
};

// Sets only the type; a test whose message needs a payload fills in frame.data afterwards.
event pipe_message(std::uint8_t type) {
  event ev{event_source::pipe, event_type::frame_received};
  ev.frame.type = type;
  return ev;
}
event key(event_type t) { return {event_source::keyboard, t}; }
event tick() { return {event_source::alarm, event_type::tick}; }

// A compact, comparable picture of one effect: "log:<text>", "send:<type>",
// "spin:<char>", "quit", "leave".
std::string describe(const effect& e) {
  // There is no default label, so compilers that check enum switches can point out a new kind that
  // has no case.
  switch (e.kind) {
    case effect_kind::log:
      return "log:" + e.text;
    case effect_kind::send:
      return "send:" + std::to_string(e.frame.type);
    case effect_kind::send_unchecked:
      return "send_unchecked:" + std::to_string(e.frame.type);
    case effect_kind::spinner:
      // Drops the first character of the spinner text and keeps the rest. An empty text would make
      // substr throw.
      return "spin:" + e.text.substr(1);
    case effect_kind::request_quit:
      return "quit";
    case effect_kind::leave_loop:
      return "leave";
  }
  // Reached only by a kind that matches none of the cases.
  return "?";
}
std::vector<std::string> describe(const effects& es) {
  std::vector<std::string> out;
  for (const effect& e : es) out.push_back(describe(e));
  return out;
}

class CommandHandling : public ::testing::Test {
 protected:
  // Must stay declared before handler, which is constructed from it: members are built in
  // declaration order and destroyed in reverse.
  fake_synthesis synth;
  command_handler handler{synth};

  std::vector<std::string> on(const event& ev) { return describe(handler.handle(ev)); }
  // Takes one generation, so synth.runs goes up by one with each call. A failed assertion in here
  // returns from this helper only; the calling test carries on.
  void make_ready() {
    ASSERT_THAT(on(pipe_message(MSG_GENERATE)), ElementsAre("send:0"));
    ASSERT_TRUE(handler.signal_ready());
  }
};

// The effects of one whole transfer: the spinner step, six pairs of log line and data frame, then
// the closing pair. The "|" is right only for a handler's first transfer, as the spinner moves on
// with each one.
const std::vector<std::string> transfer = {
    "spin:|", "log:DEBUG: Send signal data\n", "send:9", "log:DEBUG: Send signal data\n",
    "send:9", "log:DEBUG: Send signal data\n", "send:9", "log:DEBUG: Send signal data\n",
    "send:9", "log:DEBUG: Send signal data\n", "send:9", "log:DEBUG: Send signal data\n",
    "send:9", "log:DEBUG: Send MSG_DONE\n",    "send:3"};

// send_unchecked is a separate effect kind from send, so the expected string also pins that the
// startup send goes unchecked. Only the first nine bytes of the text are compared; what follows
// them is left open.
TEST_F(CommandHandling, StartSetsTheInitialParametersThenAnnouncesWithoutCheckingTheSend) {
  EXPECT_THAT(describe(handler.start()), ElementsAre("send_unchecked:6"));
  ASSERT_EQ(synth.calls.size(), 1u);
  EXPECT_EQ(synth.calls[0].hr, 60.0);
  EXPECT_EQ(synth.calls[0].lf, 0.1);
  EXPECT_EQ(synth.calls[0].hf, 0.25);
  EXPECT_EQ(synth.calls[0].ratio, 0.5);
  const message& m = handler.startup_message();
  EXPECT_EQ(std::memcmp(m.data.startup.text, "NUR-DALVO", 9), 0);
}

// The signal-state table: each row starts idle or ready, applies one event
// and names the effects and the state that follow.
struct transition {
  // Becomes the last part of the test's name, so it must be unique in the table and hold only
  // letters, digits and underscores.
  const char* name;
  bool ready_before;
  // A plain function pointer, so a row can use a named function such as tick or a lambda without
  // captures.
  event (*make)();
  std::vector<std::string> effects;
  bool ready_after;

  // Found by GoogleTest when it prints the parameter, which then shows as the row's name instead
  // of a dump of its bytes.
  friend void PrintTo(const transition& t, std::ostream* os) { *os << t.name; }
};

// WithParamInterface is used instead of TestWithParam because CommandHandling already derives from
// Test, and a second Test base would be ambiguous.
class SignalStates : public CommandHandling, public ::testing::WithParamInterface<transition> {};

// Each row gets a new fixture, so no state carries over between rows. A ready row has had exactly
// one generation before its event.
TEST_P(SignalStates, FollowTheTable) {
  const transition& t = GetParam();
  if (t.ready_before) make_ready();
  EXPECT_EQ(on(t.make()), t.effects);
  EXPECT_EQ(handler.signal_ready(), t.ready_after);
}

// The source matters as much as the type. An abort key while idle logs a warning and still sends
// 2, whereas an abort message while idle is just answered with 0. A quit key while ready sends 2
// but leaves the signal ready, whereas an abort key clears it.
INSTANTIATE_TEST_SUITE_P(
    Table, SignalStates,
    ::testing::Values(
        transition{
            "IdleGenerate", false, [] { return pipe_message(MSG_GENERATE); }, {"send:0"}, true},
        transition{"IdleTick", false, tick, {}, false},
        transition{
            "IdleAbortMessage", false, [] { return pipe_message(MSG_ABORT); }, {"send:0"}, false},
        transition{"IdleAbortKey",
                   false,
                   [] { return key(event_type::abort_signal); },
                   {"log:WARN: Abort requested but it is not computing\n", "send:2"},
                   false},
        transition{"IdleQuitKey", false, [] { return key(event_type::quit); }, {"quit"}, false},
        transition{"IdleRebootKey",
                   false,
                   [] { return key(event_type::announce_again); },
                   {"log:DEBUG: reboot\n", "send:6"},
                   false},
        transition{"ReadyTick", true, tick, transfer, false},
        transition{
            "ReadyGenerate", true, [] { return pipe_message(MSG_GENERATE); }, {"send:0"}, true},
        transition{"ReadyAbortMessage",
                   true,
                   [] { return pipe_message(MSG_ABORT); },
                   {"log:Abort received\n", "send:0"},
                   false},
        transition{
            "ReadyAbortKey", true, [] { return key(event_type::abort_signal); }, {"send:2"}, false},
        transition{
            "ReadyQuitKey", true, [] { return key(event_type::quit); }, {"quit", "send:2"}, true},
        transition{
            "ReadyVersion", true, [] { return pipe_message(MSG_GET_VERSION); }, {"send:5"}, true},
        transition{"IdlePipeQuit",
                   false,
                   [] {
                     // The same type as in IdleQuitKey, but from the pipe it leaves the loop
                     // instead of requesting a quit.
                     return event{event_source::pipe, event_type::quit};
                   },
                   {"leave"},
                   false},
        transition{"ReadyPipeQuit",
                   true,
                   [] {
                     // Unlike the quit key in this state, no frame of type 2 goes out.
                     return event{event_source::pipe, event_type::quit};
                   },
                   {"leave"},
                   true},
        transition{"PipeTickIgnored",
                   true,
                   [] {
                     // Only a tick from the alarm starts a transfer, so this one leaves the signal
                     // ready and unsent.
                     return event{event_source::pipe, event_type::tick};
                   },
                   {},
                   true},
        transition{"KeyboardTickIgnored", true, [] { return key(event_type::tick); }, {}, true},
        transition{"UnknownSourceIgnored",
                   true,
                   [] {
                     // Quit has an effect from both the keyboard and the pipe, so an empty result
                     // shows that the unknown source alone makes the event ignored.
                     return event{static_cast<event_source>(7), event_type::quit};
                   },
                   {},
                   true},
        transition{
            "ReadyOwnMessageTypesDropped", true, [] { return pipe_message(MSG_DONE); }, {}, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CommandHandling, MessagesOfTheServicesOwnTypesGetNoAnswerAndNoLine) {
  // The failure message casts the type to int, since a uint8_t would be printed as a character.
  for (std::uint8_t type : {MSG_OK, MSG_ERROR, MSG_DONE, MSG_VERSION, MSG_STARTUP, MSG_SIGNAL_DATA})
    EXPECT_THAT(on(pipe_message(type)), IsEmpty()) << int(type);
}

// The frame itself is inspected because describe() shows only its type.
TEST_F(CommandHandling, VersionRequestIsAnsweredWithZeroNineZero) {
  effects out = handler.handle(pipe_message(MSG_GET_VERSION));
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].frame.data.version.major, 0);
  EXPECT_EQ(out[0].frame.data.version.minor, 9);
  EXPECT_EQ(out[0].frame.data.version.patch, 0);
}

// The four values are exact in binary, so neither the six printed decimals nor the equality checks
// on doubles depend on rounding.
TEST_F(CommandHandling, SetSignalLogsTheValuesAndAnswersByTheSettersVerdict) {
  event ev = pipe_message(MSG_SET_SIGNAL);
  ev.frame.data.set_signal = {75.5, 0.125, 0.375, 0.25};
  EXPECT_THAT(on(ev), ElementsAre("log:DEBUG: Received set signal: hrt: 75.500000 lf: 0.125000 "
                                  "hf: 0.375000 lhfr: 0.250000\n",
                                  "send:0"));
  // The same event is sent again, so only the setter's verdict differs: the answer changes from 0
  // to 1 and a failure line is added.
  synth.accept = false;
  EXPECT_THAT(on(ev), ElementsAre(::testing::StartsWith("log:DEBUG: Received set signal"),
                                  "log:DEBUG: Set signal fail!\n", "send:1"));
  // Two calls for two events: the handler consults the setter each time and passes on even
  // settings that get rejected.
  ASSERT_EQ(synth.calls.size(), 2u);
  EXPECT_EQ(synth.calls[1].hr, 75.5);
  EXPECT_EQ(synth.calls[1].ratio, 0.25);
}

TEST_F(CommandHandling, AGenerationThatFallsShortIsReportedAndKeepsTheReadySignal) {
  make_ready();
  // A copy, so that the later comparison is with the old values even if the handler overwrites its
  // own storage.
  const std::vector<float> before(handler.signal().begin(), handler.signal().end());
  // The fake now writes 2000 to 2099 into the first 100 slots it is handed. The kept signal starts
  // at 1000, so the comparison fails if a short run reaches it.
  synth.deliver = 100;
  EXPECT_THAT(on(pipe_message(MSG_GENERATE)),
              ElementsAre("log:ERROR: Generating signal\n", "send:0"));
  EXPECT_TRUE(handler.signal_ready());
  EXPECT_TRUE(std::equal(before.begin(), before.end(), handler.signal().begin()));
}

// One sample short is the boundary: 721 of 722 already counts as a failure, yet the request is
// still answered with 0.
TEST_F(CommandHandling, AShortfallWhileIdleStaysIdle) {
  synth.deliver = signal_len - 1;
  EXPECT_THAT(on(pipe_message(MSG_GENERATE)),
              ElementsAre("log:ERROR: Generating signal\n", "send:0"));
  EXPECT_FALSE(handler.signal_ready());
}

// The 722 samples split into five chunks of 128, which is 640, and a last one of 82. After two
// generations the stream must run from 2000 to 2721; values from 1000 on would mean the first run
// was sent.
TEST_F(CommandHandling, TheTickStreamsTheSignalOfTheLastGenerationInSixChunks) {
  make_ready();
  make_ready();  // the second run replaces the first
  effects out = handler.handle(tick());
  std::vector<float> streamed;
  std::vector<std::pair<int, int>> chunks;
  for (const effect& e : out) {
    if (e.kind != effect_kind::send || e.frame.type != MSG_SIGNAL_DATA) continue;
    const message_signal_data& d = e.frame.data.signal_data;
    chunks.emplace_back(d.index, d.count);
    // Takes only count samples, because the last chunk fills just 82 places of its array.
    streamed.insert(streamed.end(), d.samples, d.samples + d.count);
  }
  EXPECT_THAT(chunks, ElementsAre(std::pair(0, 128), std::pair(1, 128), std::pair(2, 128),
                                  std::pair(3, 128), std::pair(4, 128), std::pair(5, 82)));
  ASSERT_EQ(streamed.size(), 722u);
  for (int i = 0; i < 722; ++i) ASSERT_EQ(streamed[i], static_cast<float>(i + 2000)) << i;
  EXPECT_EQ(handler.sent(), 722);
  // The transfer used up the ready state, so a second tick has nothing to send.
  EXPECT_THAT(on(tick()), IsEmpty());
}

// Four characters take turns, so the fifth transfer shows "|" again. Each transfer needs its own
// make_ready(), since the tick before it cleared the signal.
TEST_F(CommandHandling, TheSpinnerAdvancesOncePerTransferAcrossTheRun) {
  std::string steps;
  for (int i = 0; i < 5; ++i) {
    make_ready();
    // The spinner is the first effect of a transfer, and substr(5) cuts off the "spin:" that
    // describe() puts in front.
    steps += describe(handler.handle(tick()).front()).substr(5);
  }
  EXPECT_EQ(steps, "|/-\\|");
}

// A quit key does not clear the ready state, so a second one sends 2 again and the next tick still
// streams in full. After that transfer the state is idle, and a quit key gives the request alone.
TEST_F(CommandHandling, QuitWhileReadyAbortsOncePerQuitAndStillStreamsOnTheNextTick) {
  make_ready();
  EXPECT_THAT(on(key(event_type::quit)), ElementsAre("quit", "send:2"));
  EXPECT_THAT(on(key(event_type::quit)), ElementsAre("quit", "send:2"));
  EXPECT_EQ(on(tick()), transfer);
  EXPECT_THAT(on(key(event_type::quit)), ElementsAre("quit"));
}

TEST_F(CommandHandling, RebootAfterAnAbortKeySendsTheWholeAnnouncementAgain) {
  // Pressed while idle, so it only warns and sends 2; its effects are not checked here.
  on(key(event_type::abort_signal));
  effects out = handler.handle(key(event_type::announce_again));
  ASSERT_EQ(out.size(), 2u);
  // The log line is effect 0, so the frame is in effect 1. All bytes of the message are compared,
  // any padding included, so the frame has to be a bytewise copy of the startup message.
  EXPECT_EQ(std::memcmp(&out[1].frame, &handler.startup_message(), sizeof(message)), 0);
}

}  // namespace
}  // namespace dalvo
