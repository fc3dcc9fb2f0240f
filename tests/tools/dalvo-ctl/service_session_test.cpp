// Tests of service_session (with fifo_link beneath it): the dialogue with a
// scripted stand-in for the service on real FIFOs.
#include "service_session.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <bit>
#include <csignal>

#include "ctl_failure.h"
#include "frames.h"
#include "scripted_peer.h"

namespace dalvo {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

TEST(ServiceSession, ConnectSkipsWhatAnEarlierDialogueLeftAndReturnsTheVersion) {
  test::scripted_peer peer(test::well_behaved);
  auto stale = test::chunk_frame(3);
  // Seven bytes are the type, index, count and first sample, so the 509 left start in the middle
  // of the samples with no frame start before them.
  stale.erase(stale.begin(), stale.begin() + 7);  // the tail of an old chunk
  // The leftovers go into the FIFO before the link opens it, so they are ahead of the answer to
  // the first probe. They hold stray bytes as well as whole valid frames, and connect has to pass
  // over both.
  peer.leave_in_output(test::joined({stale, test::bare_frame(MSG_DONE), test::startup_frame()}));
  fifo_link link(peer.in_path(), peer.out_path(), 5s);
  service_session session(link, 5s);
  const message_version v = session.connect();
  EXPECT_EQ(v.major, 0);
  EXPECT_EQ(v.minor, 9);
  EXPECT_EQ(v.patch, 0);
  // A single probe shows that the old bytes were read past and not taken for silence, which would
  // have brought a second one.
  EXPECT_THAT(peer.received_types(), ElementsAre(MSG_GET_VERSION));
}

TEST(ServiceSession, ConnectAsksAgainAfterASilentSecondLikeAServiceStillDraining) {
  // The first probe is swallowed, as by a service in its first 500 ms; the
  // announcement it sends meanwhile is no answer.
  test::scripted_peer peer([](const message& m, int nth) {
    // The peer counts the frames it receives from 0, so only the first probe gets this reply.
    if (nth == 0) return test::startup_frame();
    return test::well_behaved(m, nth);
  });
  fifo_link link(peer.in_path(), peer.out_path(), 5s);
  service_session session(link, 5s);
  const auto start = ctl_clock::now();
  session.connect();
  // The wait has to last the full interval: the announcement must neither count as the answer nor
  // set off the next probe early.
  EXPECT_GE(ctl_clock::now() - start, probe_interval);
  EXPECT_THAT(peer.received_types(), ElementsAre(MSG_GET_VERSION, MSG_GET_VERSION));
}

TEST(ServiceSession, ConnectGivesUpWithATimeoutWhenNothingAnswers) {
  // An empty answer makes the peer write nothing, so the probes are received and recorded but meet
  // silence.
  test::scripted_peer peer([](const message&, int) { return std::vector<std::uint8_t>{}; });
  fifo_link link(peer.in_path(), peer.out_path(), 5s);
  // The limit falls between probes: one goes out at 0 s and one at about 1 s, and a third would be
  // due at 2 s, after the 1.5 s are over. That makes the count of two below exact.
  service_session session(link, 1500ms);
  try {
    session.connect();
    FAIL() << "no failure";
  } catch (const ctl_failure& f) {
    EXPECT_EQ(f.status(), exit_status::timeout);
    EXPECT_THAT(f.what(), HasSubstr("no answer from the service: silent for 1.5 s"));
  }
  EXPECT_EQ(peer.received_types().size(), 2u) << "asked again after a second";
}

TEST(ServiceSession, SettingsTravelBitForBitAndTheAnswerSaysAcceptedOrRejected) {
  test::scripted_peer peer(test::well_behaved);
  fifo_link link(peer.in_path(), peer.out_path(), 5s);
  service_session session(link, 5s);
  session.connect();
  // Doubles near 0.1 lie about 1.39e-17 apart, so adding 1e-17 rounds up to the very next double
  // after 0.1. Any loss of precision on the way would turn it back into plain 0.1.
  EXPECT_TRUE(session.set_settings({72.5, 0.1 + 1e-17, 0.3, 0.0}));
  // well_behaved answers MSG_ERROR to an hr above 200. A rejection is a false result, not a
  // ctl_failure.
  EXPECT_FALSE(session.set_settings({250, 0.1, 0.25, 0.5}));
  const std::vector<message> got = peer.received();
  // The probe from connect comes first, then both settings. The rejected one counts too, since it
  // is the peer that turns it down.
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[1].type, MSG_SET_SIGNAL);
  EXPECT_EQ(std::bit_cast<std::uint64_t>(got[1].data.set_signal.hr),
            std::bit_cast<std::uint64_t>(72.5));
  EXPECT_EQ(got[1].data.set_signal.lf, 0.1 + 1e-17);
  EXPECT_EQ(got[1].data.set_signal.hf, 0.3);
  EXPECT_EQ(got[1].data.set_signal.ratio, 0.0);
}

TEST(ServiceSession, GenerateJoinsTheSixChunksInOrderPassingOverAnnouncements) {
  test::scripted_peer peer([](const message& m, int nth) {
    // Both extra frames come ahead of MSG_OK, so they arrive while generate is still waiting for
    // its answer and must not be taken for it.
    if (m.type == MSG_GENERATE)  // an operator's 'r' and a late probe answer slip in
      return test::joined({test::startup_frame(), test::version_frame(), test::signal_stream()});
    return test::well_behaved(m, nth);
  });
  fifo_link link(peer.in_path(), peer.out_path(), 5s);
  service_session session(link, 5s);
  session.connect();
  const ecg_strip strip = session.generate();
  ASSERT_EQ(strip.samples.size(), 722u);
  // Sample k has the value k / 1000 over the whole signal, so a chunk out of place or joined twice
  // fails at its first sample. For example, sample 128 must be 0.128, the start of chunk 1.
  for (int k = 0; k < 722; ++k) ASSERT_EQ(strip.samples[k], static_cast<float>(k) / 1000.0f) << k;
  EXPECT_DOUBLE_EQ(strip.rate_hz, 256.0);
}

TEST(ServiceSession, AbortWaitsForItsOk) {
  test::scripted_peer peer(test::well_behaved);
  fifo_link link(peer.in_path(), peer.out_path(), 5s);
  service_session session(link, 5s);
  session.connect();
  session.abort_signal();
  // The peer records a type before it answers, so once abort_signal has its MSG_OK the MSG_ABORT
  // is sure to be in the list.
  EXPECT_THAT(peer.received_types(), ElementsAre(MSG_GET_VERSION, MSG_ABORT));
}

// What the stand-in sends after MSG_GENERATE, and the failure it must cause.
struct stream_fault {
  const char* name;
  std::vector<std::uint8_t> after_generate;
  exit_status status;
  // The complete text of the failure, compared for equality and not as a part.
  const char* says;
};

// MSG_OK and chunks 0 to n - 1, with no MSG_DONE even when n is 6, so that each case can add its
// own ending.
std::vector<std::uint8_t> first_chunks(int n) {
  std::vector<std::uint8_t> all = test::bare_frame(MSG_OK);
  for (int i = 0; i < n; ++i) {
    const auto c = test::chunk_frame(i);
    all.insert(all.end(), c.begin(), c.end());
  }
  return all;
}

std::vector<stream_fault> stream_faults() {
  auto damaged = test::signal_stream();
  // Skips the 2 bytes of MSG_OK and the 516 of chunk 0, then goes 40 bytes into chunk 1, which is
  // among its samples. The frame keeps its length and only the checksum fails.
  damaged[2 + 516 + 40] ^= 0x10;  // inside chunk 1
  auto cut = first_chunks(2);
  const auto third = test::chunk_frame(2);
  cut.insert(cut.end(), third.begin(), third.begin() + 200);
  // Silence between frames is a timeout, but silence inside a frame already begun is a protocol
  // failure. The number in "signal chunk N" is the chunk being waited for, not the index that
  // arrived: index 3 after two chunks is reported under chunk 2.
  return {
      {"silence", {}, exit_status::timeout, "answer to MSG_GENERATE: no answer within 0.8 s"},
      {"error instead of ok", test::bare_frame(MSG_ERROR), exit_status::protocol,
       "answer to MSG_GENERATE: unexpected MSG_ERROR"},
      {"bad checksum", damaged, exit_status::protocol,
       "signal chunk 1: bad checksum in a MSG_SIGNAL_DATA frame"},
      {"chunks out of order", test::joined({first_chunks(2), test::chunk_frame(3)}),
       exit_status::protocol, "signal chunk 2: index 3 out of order"},
      {"wrong count", test::joined({first_chunks(1), test::chunk_frame(1, 100)}),
       exit_status::protocol, "signal chunk 1: count 100, expected 128"},
      {"done too early", test::joined({first_chunks(3), test::bare_frame(MSG_DONE)}),
       exit_status::protocol, "signal chunk 3: short stream: MSG_DONE after 3 of 6 chunks"},
      {"stream stops", first_chunks(3), exit_status::timeout,
       "signal chunk 3: no answer within 0.8 s"},
      {"frame cut short", cut, exit_status::protocol,
       "signal chunk 2: short frame: 200 of 516 bytes of MSG_SIGNAL_DATA, then silence"},
      {"stray byte", test::joined({first_chunks(1), {0x0a}}), exit_status::protocol,
       "signal chunk 1: unexpected byte 0x0a where a frame should start"},
      {"aborted by the operator",
       test::joined({test::bare_frame(MSG_OK), test::bare_frame(MSG_ABORT)}), exit_status::protocol,
       "signal chunk 0: the service aborted the signal (MSG_ABORT)"},
      {"a seventh chunk", test::joined({first_chunks(6), test::chunk_frame(5)}),
       exit_status::protocol, "end of signal: unexpected MSG_SIGNAL_DATA after 6 chunks"},
  };
}

TEST(ServiceSession, EveryFaultOfTheSignalStreamEndsGenerateWithItsStatusAndLine) {
  for (const stream_fault& fault : stream_faults()) {
    SCOPED_TRACE(fault.name);
    // The script holds fault by reference and runs on the peer's thread. That works because the
    // peer is destroyed, and its thread joined, at the end of each turn of the loop, while fault
    // still exists.
    test::scripted_peer peer([&](const message& m, int nth) {
      if (m.type == MSG_GENERATE) return fault.after_generate;
      return test::well_behaved(m, nth);
    });
    fifo_link link(peer.in_path(), peer.out_path(), 5s);
    // The short limit keeps the silent cases quick and is the 0.8 s in their expected lines, so
    // the two must change together.
    service_session session(link, 800ms);
    session.connect();
    try {
      session.generate();
      // Unlike FAIL, this does not return from the test, so the remaining faults still run.
      ADD_FAILURE() << "no failure";
    } catch (const ctl_failure& f) {
      EXPECT_EQ(f.status(), fault.status);
      EXPECT_EQ(std::string(f.what()), fault.says);
    }
  }
}

TEST(ServiceSession, AServiceThatStopsReadingOrClosesIsReportedNotWaitedFor) {
  // Writing to a FIFO that has no reader raises SIGPIPE, which would end the whole test program.
  // Ignored, it becomes a write error that the session can report. The setting stays in force for
  // later tests in the same process.
  std::signal(SIGPIPE, SIG_IGN);  // as dalvo-ctl does
  // Held by pointer so that the peer can be destroyed in mid-test while the link stays open.
  auto peer = std::make_unique<test::scripted_peer>(test::well_behaved);
  fifo_link link(peer->in_path(), peer->out_path(), 5s);
  service_session session(link, 5s);
  session.connect();
  peer.reset();  // the service is gone: both its ends are closed
  try {
    session.abort_signal();
    FAIL() << "no failure";
  } catch (const ctl_failure& f) {
    EXPECT_EQ(f.status(), exit_status::no_service);
  }
}

}  // namespace
}  // namespace dalvo
