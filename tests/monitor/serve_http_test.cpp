// dalvo-synth serve over plain HTTP: the real program on a free port of the
// loopback address, read by real clients (cpp-httplib's, and raw sockets
// where a request must go out exactly as written).
//
// Every wait is on an event (a line the program writes, a message a client
// gets, the program's end), with a generous deadline for a busy machine.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>
#include <utility>

#include "support/run_program.h"
#include "support/temp_dir.h"

extern char** environ;

namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;
using dalvo::test::temp_dir;

constexpr auto patience = 60s;

// One `dalvo-synth serve`, its standard output read line by line through a
// pipe, its standard error in a file.
class serving_monitor {
 public:
  // `path`, when given, is the program's PATH.
  explicit serving_monitor(std::vector<std::string> args, const std::string& path = "") {
    std::vector<std::string> words{DALVO_SYNTH_BIN, "serve"};
    if (std::find(args.begin(), args.end(), "--port") == args.end()) {
      words.insert(words.end(), {"--port", "0"});
    }
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    const std::string err = scratch_ / "stderr";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<std::string> environment;
    for (char** e = environ; *e != nullptr; ++e) {
      if (path.empty() || std::strncmp(*e, "PATH=", 5) != 0) environment.emplace_back(*e);
    }
    if (!path.empty()) environment.push_back("PATH=" + path);
    std::vector<char*> envp;
    for (std::string& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);
    const int spawned = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    out_ = out[0];
    if (spawned != 0) throw std::runtime_error("cannot start dalvo-synth");
    first_line_ = read_line();
    const std::string prefix = "dalvo-synth: serving the monitor at http://127.0.0.1:";
    if (first_line_.rfind(prefix, 0) == 0) port_ = std::stoi(first_line_.substr(prefix.size()));
  }
  ~serving_monitor() {
    if (pid_ > 0 && status_ < 0) stop(SIGKILL);
    if (out_ >= 0) ::close(out_);
  }

  int port() const { return port_; }
  const std::string& first_line() const { return first_line_; }
  std::string err() const { return dalvo::test::read_file(scratch_ / "stderr"); }

  // Sends `signal` and waits for the end: the exit status.
  int stop(int signal = SIGTERM) {
    if (status_ >= 0) return status_;
    ::kill(pid_, signal);
    return wait();
  }
  int wait() {
    int status = 0;
    if (::waitpid(pid_, &status, 0) == pid_) {
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    return status_;
  }

 private:
  std::string read_line() {
    std::string line;
    char c;
    while (::read(out_, &c, 1) == 1 && c != '\n') line += c;
    return line;
  }

  temp_dir scratch_;
  pid_t pid_ = -1;
  int out_ = -1;
  int port_ = 0;
  int status_ = -1;
  std::string first_line_;
};

// A client of /stream on a thread of its own: every message's JSON as it
// comes, and a hold that stops it reading (its socket then fills up).
class stream_client {
 public:
  explicit stream_client(int port, int receive_buffer = 0) : http_("127.0.0.1", port) {
    if (receive_buffer > 0) {
      http_.set_socket_options([receive_buffer](socket_t sock) {
        ::setsockopt(sock, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
      });
    }
    http_.set_read_timeout(120);
    thread_ = std::thread([this] { read_stream(); });
  }
  ~stream_client() {
    {
      std::lock_guard guard(lock_);
      leaving_ = true;
      held_ = false;
    }
    changed_.notify_all();
    http_.stop();
    thread_.join();
  }

  // Waits until `condition` holds of the messages so far, or the stream
  // ends; a copy of them.
  std::vector<json> wait_until(const std::function<bool(const std::vector<json>&)>& condition) {
    std::unique_lock guard(lock_);
    changed_.wait_for(guard, patience, [&] { return condition(messages_) || done_; });
    EXPECT_TRUE(condition(messages_))
        << "the stream client waited in vain (the stream's status: " << status_ << ")";
    return messages_;
  }
  // Whether the stream gives a first message (not when it is turned away).
  bool served() {
    std::unique_lock guard(lock_);
    changed_.wait_for(guard, patience, [&] { return !messages_.empty() || done_; });
    return !messages_.empty();
  }
  std::vector<json> wait_for_messages(std::size_t n) {
    return wait_until([n](const std::vector<json>& m) { return m.size() >= n; });
  }
  // The status of a stream that has ended (503 for one turned away).
  int wait_for_end() {
    std::unique_lock guard(lock_);
    changed_.wait_for(guard, patience, [&] { return done_; });
    return status_;
  }
  // When each message came, in the order of the messages.
  std::vector<std::chrono::steady_clock::time_point> arrivals() {
    std::lock_guard guard(lock_);
    return arrivals_;
  }
  void hold() {
    std::lock_guard guard(lock_);
    held_ = true;
  }
  void release() {
    {
      std::lock_guard guard(lock_);
      held_ = false;
    }
    changed_.notify_all();
  }

 private:
  void read_stream() {
    auto result = http_.Get("/stream", [this](const char* data, std::size_t size) {
      std::unique_lock guard(lock_);
      changed_.wait(guard, [&] { return !held_; });
      if (leaving_) return false;
      pending_.append(data, size);
      for (std::size_t end; (end = pending_.find("\n\n")) != std::string::npos;) {
        const std::string event = pending_.substr(0, end);
        pending_.erase(0, end + 2);
        if (event.rfind("data: ", 0) == 0) {
          messages_.push_back(json::parse(event.substr(6)));
          arrivals_.push_back(std::chrono::steady_clock::now());
        }
      }
      changed_.notify_all();
      return true;
    });
    std::lock_guard guard(lock_);
    status_ = result ? result->status : -static_cast<int>(result.error());
    done_ = true;
    changed_.notify_all();
  }

  httplib::Client http_;
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<json> messages_;
  std::vector<std::chrono::steady_clock::time_point> arrivals_;
  std::string pending_;
  bool held_ = false, leaving_ = false, done_ = false;
  int status_ = 0;  // of a stream that has ended; -1 when no answer came
  std::thread thread_;
};

std::int64_t samples_in(const json& m) { return static_cast<std::int64_t>(m["samples"][0].size()); }
std::int64_t end_of(const json& m) { return m["start"].get<std::int64_t>() + samples_in(m); }

// Each message starts where the last ended, after the samples it says it missed.
void expect_continuous(const std::vector<json>& messages) {
  for (std::size_t i = 1; i < messages.size(); ++i) {
    const std::int64_t missed = messages[i].value("missed", std::int64_t{0});
    ASSERT_EQ(messages[i]["start"].get<std::int64_t>(), end_of(messages[i - 1]) + missed)
        << "message " << i;
  }
}

std::int64_t missed_in(const std::vector<json>& messages) {
  std::int64_t missed = 0;
  for (const json& m : messages) missed += m.value("missed", std::int64_t{0});
  return missed;
}

// A request sent exactly as written; the whole answer.
std::string raw_request(int port, const std::string& request) {
  const int sock = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string answer;
  if (::connect(sock, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    for (std::size_t sent = 0; sent < request.size();) {
      const ssize_t n = ::send(sock, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += static_cast<std::size_t>(n);
    }
    char buffer[4096];
    for (ssize_t n; (n = ::recv(sock, buffer, sizeof buffer, 0)) > 0;) answer.append(buffer, n);
  }
  ::close(sock);
  return answer;
}

int status_of(const std::string& answer) {
  return answer.size() > 12 ? std::atoi(answer.c_str() + 9) : 0;  // "HTTP/1.1 404 ..."
}

httplib::Result post_json(httplib::Client& http, const std::string& body) {
  return http.Post("/api/settings", body, "application/json");
}

TEST(Serve, SettingsGoRoundTripAndARefusedChangeNamesItsFaultAndChangesNothing) {
  serving_monitor monitor({"--hr", "75", "--pvc", "0.1"});
  ASSERT_GT(monitor.port(), 0) << monitor.first_line() << monitor.err();
  httplib::Client http("127.0.0.1", monitor.port());
  const auto start = http.Get("/api/settings");
  ASSERT_TRUE(start);
  ASSERT_EQ(start->status, 200);
  const json before = json::parse(start->body);
  EXPECT_EQ(before["hr"], 75.0);
  EXPECT_EQ(before["pvc"], "0.1");

  const auto changed = post_json(http, R"({"hr": 90, "rhythm": "af:30"})");
  ASSERT_TRUE(changed);
  ASSERT_EQ(changed->status, 200) << changed->body;
  json expected = before;
  expected["hr"] = 90.0;
  expected["rhythm"] = "af:30";
  EXPECT_EQ(json::parse(changed->body), expected);
  EXPECT_EQ(json::parse(http.Get("/api/settings")->body), expected);

  const struct {
    const char* body;
    const char* error;
  } refused[] = {
      {R"({"hr": 250})", "hr must be between 10 and 200"},
      {R"({"hr": 80, "hrr": 1})", "unknown setting 'hrr'"},
      {R"({"pvc": 2})", "invalid pvc '2': not a probability within 0..1"},
      {R"({"snr": 99})", "snr must be between -20 and 60"},
      {R"({"hr": 80,)", nullptr},
  };
  for (const auto& r : refused) {
    const auto answer = post_json(http, r.body);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 400) << r.body;
    const json error = json::parse(answer->body);
    if (r.error != nullptr) {
      EXPECT_EQ(error["error"], r.error);
    } else {
      EXPECT_THAT(error["error"].get<std::string>(),
                  testing::StartsWith("the settings are not valid JSON"));
    }
  }
  const auto form = http.Post("/api/settings", "hr=80", "application/x-www-form-urlencoded");
  ASSERT_TRUE(form);
  EXPECT_EQ(form->status, 415);
  EXPECT_EQ(json::parse(http.Get("/api/settings")->body), expected);
  EXPECT_EQ(monitor.stop(), 0);
}

TEST(Serve, OnlyTheDocumentedPathsAnswerAndRequestsAreBounded) {
  serving_monitor monitor({});
  ASSERT_GT(monitor.port(), 0) << monitor.first_line() << monitor.err();
  const auto get = [&](const std::string& path, const std::string& more = "") {
    return raw_request(monitor.port(), "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + more +
                                           "Connection: close\r\n\r\n");
  };
  EXPECT_EQ(status_of(get("/")), 200);
  EXPECT_THAT(get("/"), testing::HasSubstr("<canvas id=\"trace\""));
  for (const char* path :
       {"/../etc/passwd", "/%2e%2e/%2e%2e/etc/passwd", "/..%2f..%2fetc%2fpasswd",
        "/api/settings/../../../etc/passwd", "//etc/passwd", "/etc/passwd", "/index.html",
        "/stream/../../etc/passwd", "/api/", "/.%00/etc/passwd"}) {
    const std::string answer = get(path);
    EXPECT_EQ(status_of(answer), 404) << path;
    EXPECT_THAT(answer, testing::Not(testing::HasSubstr("root:"))) << path;
  }
  std::string many;
  for (int i = 0; i < 65; ++i) many += "X-Field-" + std::to_string(i) + ": 1\r\n";
  EXPECT_EQ(status_of(get("/api/settings", many)), 431);
  EXPECT_EQ(status_of(raw_request(monitor.port(),
                                  "GET /api/settings HTTP/1.1\r\nHost: monitor.example:80\r\n"
                                  "Connection: close\r\n\r\n")),
            403);

  httplib::Client http("127.0.0.1", monitor.port());
  const std::string large = "{\"hr\": \"" + std::string(64 * 1024, '6') + "\"}";
  const auto too_large = post_json(http, large);
  ASSERT_TRUE(too_large);
  EXPECT_EQ(too_large->status, 413);
  EXPECT_EQ(json::parse(http.Get("/api/settings")->body)["hr"], 60.0);
  EXPECT_EQ(monitor.stop(SIGINT), 0);
}

TEST(Serve, ThirtyTwoClientsAreServedTheThirtyThirdIsTurnedAwayUntilOneLeaves) {
  serving_monitor monitor({});
  ASSERT_GT(monitor.port(), 0) << monitor.first_line() << monitor.err();
  std::vector<std::unique_ptr<stream_client>> clients;
  for (int i = 0; i < 32; ++i) clients.push_back(std::make_unique<stream_client>(monitor.port()));
  for (auto& c : clients) c->wait_for_messages(1);
  {
    stream_client turned_away(monitor.port());
    EXPECT_EQ(turned_away.wait_for_end(), 503);
  }
  clients.pop_back();
  // The slot is free once the server has seen the connection close.
  bool served = false;
  const auto deadline = std::chrono::steady_clock::now() + patience;
  while (!served && std::chrono::steady_clock::now() < deadline) {
    stream_client again(monitor.port());
    served = again.served();
  }
  EXPECT_TRUE(served);
  EXPECT_EQ(monitor.stop(), 0);
}

// How late the stream came to `client` beside the clock: the least delay
// from a sample's instant (its index / rate) to the arrival of its message,
// over the messages ending in [from, to), in seconds from an arbitrary
// origin. Its change between two stretches is the stream's drift.
double least_lateness(stream_client& client, std::int64_t from, std::int64_t to, double rate) {
  const auto messages = client.wait_until(
      [&](const std::vector<json>& m) { return !m.empty() && end_of(m.back()) >= to; });
  const auto arrivals = client.arrivals();
  double least = 1e9;
  for (std::size_t i = 0; i < messages.size() && i < arrivals.size(); ++i) {
    const std::int64_t end = end_of(messages[i]);
    if (end < from || end >= to) continue;
    const double at = std::chrono::duration<double>(arrivals[i].time_since_epoch()).count();
    least = std::min(least, at - static_cast<double>(end) / rate);
  }
  return least;
}

TEST(Serve, AStalledClientSkipsAheadKeepingItsPlaceWhileAReadingOneMissesNothing) {
  // At 2048 Hz the socket buffers fill within a second or two.
  serving_monitor monitor({"--rate", "2048"});
  ASSERT_GT(monitor.port(), 0) << monitor.first_line() << monitor.err();
  stream_client stalled(monitor.port(), 4096);
  stream_client reading(monitor.port());
  const std::int64_t stall_from = end_of(stalled.wait_for_messages(1).back());
  stalled.hold();
  // Six seconds of stream later, the stalled client reads again.
  reading.wait_until([&](const std::vector<json>& m) {
    return !m.empty() && end_of(m.back()) > stall_from + 6 * 2048;
  });
  // Nor is the reading one slowed: over the stall its stream keeps to the
  // clock within 1 %, as when it reads alone.
  const double drift_s =
      least_lateness(reading, stall_from + 5 * 2048, stall_from + 6 * 2048, 2048) -
      least_lateness(reading, stall_from, stall_from + 2048, 2048);
  EXPECT_LT(std::fabs(drift_s) / 5.0, 0.01) << "the reading client fell " << drift_s << " s behind";
  stalled.release();
  const auto skipped = stalled.wait_until(
      [](const std::vector<json>& m) { return !m.empty() && m.back().contains("missed"); });
  expect_continuous(skipped);
  EXPECT_GT(missed_in(skipped), 2048);
  // Still connected: it goes on getting the live stream.
  const auto more = stalled.wait_for_messages(skipped.size() + 5);
  expect_continuous(more);

  const auto all = reading.wait_until(
      [&](const std::vector<json>& m) { return end_of(m.back()) >= end_of(more.back()); });
  expect_continuous(all);
  EXPECT_EQ(missed_in(all), 0);
  EXPECT_EQ(monitor.stop(), 0);
}

TEST(Serve, ANewClientStartsAtTheLiveEdgeNotWithTheStreamsPast) {
  serving_monitor monitor({});
  ASSERT_GT(monitor.port(), 0) << monitor.first_line() << monitor.err();
  stream_client early(monitor.port());
  const auto seen = early.wait_until(
      [](const std::vector<json>& m) { return !m.empty() && end_of(m.back()) > 3 * 256; });
  const std::int64_t published = end_of(seen.back());
  stream_client late(monitor.port());
  const auto first = late.wait_for_messages(1).front();
  // Its first message is one published after it joined, after the last the
  // early client had already got.
  EXPECT_GE(first["start"].get<std::int64_t>(), published);
  EXPECT_EQ(first.value("missed", std::int64_t{0}), 0);
  expect_continuous(late.wait_for_messages(10));
  EXPECT_EQ(monitor.stop(), 0);
}

// "sinus or af", "sinus, af or vt": the names as the parser's message lists them.
std::string names_text(const json& rhythms) {
  std::string text;
  for (std::size_t i = 0; i < rhythms.size(); ++i) {
    if (i > 0) text += i + 1 == rhythms.size() ? " or " : ", ";
    text += rhythms[i]["name"].get<std::string>();
  }
  return text;
}

TEST(Serve, TheChoicesAreTheRhythmsTheSettingsTakeAndTheStreamNamesEachByItsLabel) {
  // Some rhythms may be the heart's only: each must be taken by one of the two.
  serving_monitor classic({});
  serving_monitor heart({"--leads", "II"});
  ASSERT_GT(classic.port(), 0) << classic.first_line() << classic.err();
  ASSERT_GT(heart.port(), 0) << heart.first_line() << heart.err();
  httplib::Client http("127.0.0.1", classic.port());
  const auto answer = http.Get("/api/choices");
  ASSERT_TRUE(answer);
  ASSERT_EQ(answer->status, 200);
  const json rhythms = json::parse(answer->body)["rhythms"];
  ASSERT_GE(rhythms.size(), 2u);
  EXPECT_EQ(rhythms[0]["name"], "sinus");
  EXPECT_EQ(rhythms[0]["label"], "N");
  for (const json& r : rhythms) {
    for (const char* field : {"name", "label", "title"}) {
      EXPECT_TRUE(r[field].is_string() && !r[field].get<std::string>().empty()) << r.dump();
    }
    EXPECT_TRUE(r["alarm"].is_null() || r["alarm"].is_string()) << r.dump();
    EXPECT_TRUE(r["needs_leads"].is_boolean()) << r.dump();
  }
  // A name not listed is refused with the list.
  const auto unknown = post_json(http, R"({"rhythm": "zz:1"})");
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->status, 400);
  EXPECT_EQ(json::parse(unknown->body)["error"],
            "invalid rhythm 'zz:1': rhythm 'zz' is not " + names_text(rhythms));

  // Each listed one is taken, and soon the stream carries its label. The
  // rhythms in turn, sinus last, so that every one is a change.
  std::vector<json> in_turn(rhythms.begin() + 1, rhythms.end());
  in_turn.push_back(rhythms[0]);
  stream_client classic_stream(classic.port()), heart_stream(heart.port());
  httplib::Client heart_http("127.0.0.1", heart.port());
  for (const json& r : in_turn) {
    const std::string body = json{{"rhythm", r["name"].get<std::string>() + ":600"}}.dump();
    stream_client* stream = &classic_stream;
    auto taken = post_json(http, body);
    ASSERT_TRUE(taken);
    // The classic stream takes exactly the rhythms that do not need leads.
    EXPECT_EQ(taken->status == 200, !r["needs_leads"].get<bool>()) << body << ": " << taken->body;
    if (taken->status != 200) {
      stream = &heart_stream;
      taken = post_json(heart_http, body);
      ASSERT_TRUE(taken);
    }
    ASSERT_EQ(taken->status, 200) << body << ": " << taken->body;
    const auto asked = stream->wait_for_messages(1).size();
    stream->wait_until([&](const std::vector<json>& m) {
      return m.size() > asked && m.back()["rhythm"] == r["label"];
    });
  }
  EXPECT_EQ(classic.stop(), 0);
  EXPECT_EQ(heart.stop(), 0);
}

// The label of the last beat among the messages, or "" before the first.
std::string last_label(const std::vector<json>& messages) {
  for (auto m = messages.rbegin(); m != messages.rend(); ++m) {
    if (!(*m)["beats"].empty()) return (*m)["beats"].back()["label"].get<std::string>();
  }
  return "";
}

TEST(Serve, ABundleBranchBlockLabelsTheMonitorsBeatsAndChangesLive) {
  serving_monitor monitor({"--leads", "12", "--bbb", "left", "--hr", "120"});
  ASSERT_GT(monitor.port(), 0) << monitor.first_line() << monitor.err();
  stream_client client(monitor.port());
  client.wait_until([](const std::vector<json>& m) { return last_label(m) == "L"; });
  httplib::Client http("127.0.0.1", monitor.port());
  const auto refused = post_json(http, R"({"bbb": "both"})");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 400);
  EXPECT_EQ(json::parse(refused->body)["error"], "bbb must be none, left or right, not 'both'");
  // The other side, then none: each in turn labels the beats that follow.
  for (const auto& change :
       {std::pair{R"({"bbb": "right"})", "R"}, std::pair{R"({"bbb": null})", "N"}}) {
    const std::string body = change.first, label = change.second;
    const auto taken = post_json(http, body);
    ASSERT_TRUE(taken);
    ASSERT_EQ(taken->status, 200) << body << ": " << taken->body;
    // clang 14 cannot capture a structured binding: a copy of it.
    const std::string wanted = label;
    client.wait_until([&](const std::vector<json>& m) { return last_label(m) == wanted; });
  }
  EXPECT_EQ(monitor.stop(), 0);
}

// The R peaks of the messages, by sample.
std::vector<std::int64_t> beats_of(const std::vector<json>& messages) {
  std::vector<std::int64_t> beats;
  for (const json& m : messages) {
    for (const json& b : m["beats"]) beats.push_back(b["sample"].get<std::int64_t>());
  }
  return beats;
}

double mean_interval(const std::vector<std::int64_t>& beats, std::int64_t from, std::int64_t to) {
  std::vector<std::int64_t> in;
  std::copy_if(beats.begin(), beats.end(), std::back_inserter(in),
               [&](std::int64_t s) { return s >= from && s < to; });
  if (in.size() < 2) return 0.0;
  return static_cast<double>(in.back() - in.front()) / static_cast<double>(in.size() - 1);
}

TEST(Serve, AChangeOfRateTakesOverAtTheNextBeatWithoutAGapInTheStream) {
  serving_monitor monitor({"--hr", "60", "--hrstd", "0"});
  ASSERT_GT(monitor.port(), 0) << monitor.first_line() << monitor.err();
  stream_client client(monitor.port());
  const auto first = client.wait_for_messages(1);
  const std::int64_t from = first.front()["start"];
  client.wait_until([&](const std::vector<json>& m) { return end_of(m.back()) > from + 6 * 256; });
  httplib::Client http("127.0.0.1", monitor.port());
  const auto changed = post_json(http, R"({"hr": 120})");
  ASSERT_TRUE(changed);
  ASSERT_EQ(changed->status, 200);
  const auto at_change = client.wait_for_messages(1);
  const std::int64_t asked = end_of(at_change.back());
  const auto all = client.wait_until(
      [&](const std::vector<json>& m) { return end_of(m.back()) > asked + 8 * 256; });
  expect_continuous(all);
  EXPECT_EQ(missed_in(all), 0);
  const auto beats = beats_of(all);
  EXPECT_NEAR(mean_interval(beats, from, asked), 256.0, 256.0 * 0.02);
  // It takes over at the next beat; from two old intervals after the last
  // message before the answer on, every interval is the new one.
  EXPECT_NEAR(mean_interval(beats, asked + 2 * 256, asked + 8 * 256), 128.0, 128.0 * 0.02);
  EXPECT_EQ(all.back()["hr"], 120.0);
  EXPECT_EQ(monitor.stop(), 0);
}

TEST(Serve, TheStreamKeepsTheSamplingRateOfTheMonotonicClockOverTenSeconds) {
  serving_monitor monitor({});
  ASSERT_GT(monitor.port(), 0) << monitor.first_line() << monitor.err();
  // Each message's arrival against the instant of its last sample: the
  // earliest arrivals (the least delayed) at the start and at the end.
  std::mutex lock;
  std::vector<std::pair<double, std::int64_t>> arrivals;  // (monotonic s, end index)
  stream_client client(monitor.port());
  const auto t0 = std::chrono::steady_clock::now();
  std::size_t seen = 0;
  std::int64_t first_end = -1;
  for (;;) {
    const auto m = client.wait_for_messages(seen + 1);
    const double now = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::lock_guard guard(lock);
    for (; seen < m.size(); ++seen) arrivals.emplace_back(now, end_of(m[seen]));
    if (first_end < 0) first_end = arrivals.front().second;
    if (arrivals.back().second - first_end >= 11 * 256) break;
  }
  // lateness = arrival - end / rate; its least value over the first and
  // the last second gives the clock's drift against the stream's own index.
  const auto least_lateness = [&](std::int64_t from, std::int64_t to) {
    double least = 1e9;
    for (const auto& [t, end] : arrivals) {
      if (end >= from && end < to) least = std::min(least, t - static_cast<double>(end) / 256.0);
    }
    return least;
  };
  const std::int64_t last_end = arrivals.back().second;
  const double span_s = static_cast<double>(last_end - first_end) / 256.0;
  const double drift_s =
      least_lateness(last_end - 256, last_end + 1) - least_lateness(first_end, first_end + 256);
  EXPECT_LT(std::fabs(drift_s) / span_s, 0.01) << "drift " << drift_s << " s over " << span_s;
  EXPECT_EQ(monitor.stop(), 0);
}

TEST(Serve, TheMonitorsSamplesAreThoseOfDalvoSynthStreamBitForBit) {
  const std::vector<std::string> settings{"--hr",     "75",  "--pvc", "0.2",
                                          "--wander", "0.2", "--emg", "0.05"};
  serving_monitor monitor(settings);
  ASSERT_GT(monitor.port(), 0) << monitor.first_line() << monitor.err();
  stream_client client(monitor.port());
  const auto got = client.wait_for_messages(20);
  const std::int64_t end = end_of(got.back());
  EXPECT_EQ(monitor.stop(), 0);

  temp_dir scratch;
  std::vector<std::string> args = settings;
  args.insert(args.begin(), "stream");
  for (const char* a : {"--format", "f64hex", "--duration"}) args.push_back(a);
  args.push_back(std::to_string(static_cast<double>(end) / 256.0 + 1.0));
  const auto stream = dalvo::test::run_program(DALVO_SYNTH_BIN, args, scratch.path());
  ASSERT_EQ(stream.status, 0) << stream.err;
  const auto lines = dalvo::test::lines_of(stream.out);
  ASSERT_GE(static_cast<std::int64_t>(lines.size()), end);
  for (const json& m : got) {
    const std::int64_t start = m["start"];
    for (std::size_t i = 0; i < m["samples"][0].size(); ++i) {
      const std::string& hex = lines[static_cast<std::size_t>(start) + i];
      std::uint64_t bits = 0;
      for (int b = 7; b >= 0; --b)
        bits = (bits << 8) | std::stoul(hex.substr(2 * b, 2), nullptr, 16);
      ASSERT_EQ(m["samples"][0][i].get<double>(), std::bit_cast<double>(bits))
          << "sample " << start + static_cast<std::int64_t>(i);
    }
  }
}

TEST(Serve, APortInUseEndsItWithStatusOneAndAnotherAddressIsAnnouncedAsReachable) {
  serving_monitor first({});
  ASSERT_GT(first.port(), 0) << first.first_line() << first.err();
  serving_monitor second({"--port", std::to_string(first.port())});
  EXPECT_EQ(second.wait(), 1);
  EXPECT_EQ(second.err(), "dalvo-synth: serve: cannot listen on 127.0.0.1:" +
                              std::to_string(first.port()) + ": Address already in use\n");
  EXPECT_EQ(first.stop(), 0);

  serving_monitor open({"--bind", "0.0.0.0"});
  EXPECT_THAT(open.first_line(),
              testing::StartsWith("dalvo-synth: serving the monitor at http://0.0.0.0:"));
  EXPECT_THAT(open.err(), testing::HasSubstr("the monitor is reachable from the network"));
  EXPECT_EQ(open.stop(), 0);
}

TEST(Serve, OpenHandsThePageToXdgOpenOrSaysThereIsNone) {
  temp_dir bin;
  // A stand-in xdg-open that hands its argument over a FIFO: reading it
  // waits for the call.
  const std::string called = bin / "called";
  ASSERT_EQ(::mkfifo(called.c_str(), 0600), 0);
  dalvo::test::write_file(bin / "xdg-open", "#!/bin/sh\necho \"$1\" > '" + called + "'\n");
  ASSERT_EQ(::chmod((bin / "xdg-open").c_str(), 0755), 0);
  serving_monitor monitor({"--open"}, bin.path().string() + ":/bin:/usr/bin");
  ASSERT_GT(monitor.port(), 0) << monitor.first_line() << monitor.err();
  std::ifstream fifo(called);
  std::string url;
  std::getline(fifo, url);
  EXPECT_EQ(url, "http://127.0.0.1:" + std::to_string(monitor.port()) + "/");
  EXPECT_EQ(monitor.stop(), 0);

  temp_dir empty;
  serving_monitor without({"--open"}, empty.path().string());
  ASSERT_GT(without.port(), 0) << without.first_line() << without.err();
  EXPECT_EQ(without.stop(), 0);
  EXPECT_EQ(without.err(), "dalvo-synth: serve: no xdg-open here; open http://127.0.0.1:" +
                               std::to_string(without.port()) + "/ yourself\n");
}

TEST(Serve, BadOptionsAreRefusedWithStatusTwo) {
  temp_dir scratch;
  const struct {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{"serve", "--hr", "300"},
       "dalvo-synth: hr must be between 10 and 200 (see dalvo-synth serve --help)\n"},
      {{"serve", "--port", "70000"},
       "dalvo-synth: --port needs a port number from 0 to 65535, not '70000' (see dalvo-synth "
       "serve "
       "--help)\n"},
      {{"serve", "--beats", "10"},
       "dalvo-synth: unrecognized option '--beats' (see dalvo-synth serve --help)\n"},
  };
  for (const auto& c : cases) {
    const auto o = dalvo::test::run_program(DALVO_SYNTH_BIN, c.args, scratch.path());
    EXPECT_EQ(o.status, 2) << c.args[1];
    EXPECT_EQ(o.err, c.message);
  }
}

}  // namespace
