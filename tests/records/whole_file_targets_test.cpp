// Tests of whole_file and file_set on targets that are not plain files:
// devices, FIFOs and sockets take the bytes in place and stay what they
// are; symbolic links stay links while the file they name is replaced.
// Every check reads the real files back: FIFOs and sockets through a reader
// on the other end, EDF through EDFlib's own reader.
#include <edflib.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "records/record_dir.h"
#include "records/whole_file.h"
#include "records/writers.h"

extern char** environ;

namespace dalvo {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::UnorderedElementsAreArray;

// Bytes enough to fill a pipe's buffer several times over, so that a short
// write or a lost chunk shows.
std::string many_bytes() {
  std::string bytes;
  for (int i = 0; bytes.size() < 300000; ++i) bytes += "row " + std::to_string(i) + "\n";
  return bytes;
}

std::string read_to_end(int fd) {
  std::string all;
  char chunk[8192];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return all;
    all.append(chunk, static_cast<std::size_t>(n));
  }
}

mode_t file_type_of(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? (st.st_mode & S_IFMT) : 0;
}

// The program on the other end of a FIFO, reading until every writer has
// closed. It holds a write end of its own until received() as well: reads
// wait for the writer under test instead of ending at once, and letting
// go of that end always ends the reading, even if the FIFO's name came to
// mean another file.
class fifo_reader {
 public:
  explicit fifo_reader(const std::string& path)
      : read_end_(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)),
        own_write_end_(::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) {
    if (!read_end_ || !own_write_end_ ||
        ::fcntl(read_end_.get(), F_SETFL, ::fcntl(read_end_.get(), F_GETFL) & ~O_NONBLOCK) != 0)
      throw std::runtime_error("cannot open the FIFO " + path + ": " + std::strerror(errno));
    thread_ = std::thread([this] { received_ = read_to_end(read_end_.get()); });
  }
  fifo_reader(const fifo_reader&) = delete;
  fifo_reader& operator=(const fifo_reader&) = delete;
  ~fifo_reader() {
    if (thread_.joinable()) received();
  }

  // Everything written, once the writer under test has closed its end.
  std::string received() {
    own_write_end_.reset();
    thread_.join();
    return received_;
  }

 private:
  unique_fd read_end_;
  unique_fd own_write_end_;
  std::string received_;
  std::thread thread_;
};

// A listening Unix stream socket that takes one connection and reads it to
// its end.
class socket_listener {
 public:
  explicit socket_listener(const std::string& path) : path_(path) {
    listening_.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const sockaddr_un address = address_of(path);
    if (!listening_ ||
        ::bind(listening_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) !=
            0 ||
        ::listen(listening_.get(), 1) != 0)
      throw std::runtime_error("cannot listen on " + path + ": " + std::strerror(errno));
    thread_ = std::thread([this] {
      unique_fd peer(::accept(listening_.get(), nullptr, nullptr));
      if (peer) received_ = read_to_end(peer.get());
    });
  }
  socket_listener(const socket_listener&) = delete;
  socket_listener& operator=(const socket_listener&) = delete;
  // Shutting the listening socket down makes a waiting accept return.
  ~socket_listener() {
    if (!thread_.joinable()) return;
    ::shutdown(listening_.get(), SHUT_RDWR);
    thread_.join();
  }

  // What the one connection sent; the writer must have connected and
  // closed by now (its commit returned).
  std::string received() {
    thread_.join();
    return received_;
  }

  static sockaddr_un address_of(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    return address;
  }

 private:
  std::string path_;
  unique_fd listening_;
  std::string received_;
  std::thread thread_;
};

// A socket file nobody listens on (bound, then closed).
void leave_dead_socket(const std::string& path) {
  unique_fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const sockaddr_un address = socket_listener::address_of(path);
  ASSERT_EQ(::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
}

TEST(WholeFileIntoAFifo, TheReaderGetsEveryByteOnlyOnCommitAndTheFifoStaysAFifo) {
  test::record_dir dir;
  const std::string fifo = dir / "signal.fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string bytes = many_bytes();

  whole_file f(fifo);
  f.write(bytes);
  f.finish();
  {
    // Opened without waiting; a writer that had come would have left its
    // bytes in the pipe by now.
    unique_fd early(::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    ASSERT_TRUE(early);
    char byte;
    EXPECT_EQ(::read(early.get(), &byte, 1), 0) << "bytes reached the FIFO before the commit";
  }
  EXPECT_NE(f.temporary_path().rfind(dir / "", 0), 0u) << "no temporary beside a FIFO";

  fifo_reader reader(fifo);
  f.commit();
  ASSERT_EQ(file_type_of(fifo), S_IFIFO);
  EXPECT_EQ(reader.received(), bytes);
  EXPECT_FALSE(fs::exists(f.temporary_path()));
  EXPECT_THAT(dir.names(), ElementsAre("signal.fifo"));
}

TEST(WholeFileIntoASocket, AListenerGetsTheBytesAndASocketNobodyListensOnIsAnError) {
  test::record_dir dir;
  const std::string bytes = many_bytes();
  {
    const std::string path = dir / "listening.sock";
    socket_listener listener(path);
    whole_file f(path);
    f.write(bytes);
    f.commit();
    ASSERT_EQ(file_type_of(path), S_IFSOCK);
    EXPECT_EQ(listener.received(), bytes);
  }
  {
    const std::string path = dir / "dead.sock";
    leave_dead_socket(path);
    std::string temporary;
    try {
      whole_file f(path);
      temporary = f.temporary_path();
      f.write(bytes);
      f.commit();
      FAIL() << "no error";
    } catch (const record_error& e) {
      EXPECT_EQ(std::string(e.what()), "cannot write '" + path + "': Connection refused");
    }
    EXPECT_EQ(file_type_of(path), S_IFSOCK);
    EXPECT_FALSE(fs::exists(temporary));
  }
}

// Puts /dev/null back should a commit ever have replaced it: the rest of
// the machine depends on it.
void keep_dev_null_a_device() {
  struct stat st {};
  if (::lstat("/dev/null", &st) == 0 && S_ISCHR(st.st_mode)) return;
  ::unlink("/dev/null");
  ::mknod("/dev/null", S_IFCHR | 0666, makedev(1, 3));
  ::chmod("/dev/null", 0666);
  ADD_FAILURE() << "/dev/null was replaced (and is now restored)";
}

TEST(WholeFileIntoADevice, TheDeviceTakesTheBytesAndStaysTheSameDevice) {
  // Only root could replace a device; as anybody else the fault cannot show.
  if (::geteuid() != 0) GTEST_SKIP() << "replacing a device is only possible as root";
  struct device_case {
    std::string path;
    std::string failure;  // "" when the bytes go in
  };
  const device_case cases[] = {
      {"/dev/null", ""},
      {"/dev/full", "No space left on device"},
  };
  for (const device_case& c : cases) {
    SCOPED_TRACE(c.path);
    struct stat before {};
    if (::stat(c.path.c_str(), &before) != 0) {
      ADD_FAILURE() << c.path << " is missing on this machine";
      continue;
    }
    std::string temporary;
    std::string failure;
    try {
      whole_file f(c.path);
      temporary = f.temporary_path();
      f.write(many_bytes());
      f.commit();
    } catch (const record_error& e) {
      failure = e.what();
    }
    keep_dev_null_a_device();
    EXPECT_EQ(failure, c.failure.empty() ? "" : "cannot write '" + c.path + "': " + c.failure);
    struct stat after {};
    ASSERT_EQ(::lstat(c.path.c_str(), &after), 0);
    EXPECT_TRUE(S_ISCHR(after.st_mode));
    EXPECT_EQ(after.st_rdev, before.st_rdev);
    EXPECT_FALSE(fs::exists(temporary));
  }
}

// Every name under `root`, as paths relative to it, directories included.
std::vector<std::string> tree_of(const std::string& root) {
  std::vector<std::string> all;
  for (const auto& entry : fs::recursive_directory_iterator(root))
    all.push_back(entry.path().lexically_relative(root).string());
  return all;
}

TEST(WholeFileThroughALink, TheLinkStaysALinkAndTheFileItNamesGetsTheContent) {
  struct link_case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> links;  // name, text (relative to dir)
    std::string end;                                         // the file the chain ends in
    bool end_exists;
  };
  const link_case cases[] = {
      {"a relative link beside its file", {{"link.csv", "real.csv"}}, "real.csv", true},
      {"a link in a subdirectory, relative to that directory",
       {{"sub/link.csv", "../real.csv"}},
       "real.csv",
       true},
      {"a link into another directory", {{"link.csv", "sub/real.csv"}}, "sub/real.csv", true},
      {"a chain of links",
       {{"link.csv", "sub/hop.csv"}, {"sub/hop.csv", "real.csv"}},
       "sub/real.csv",
       true},
      {"a dangling link", {{"link.csv", "sub/new.csv"}}, "sub/new.csv", false},
  };
  for (const link_case& c : cases) {
    SCOPED_TRACE(c.what);
    test::record_dir dir;
    fs::create_directory(dir / "sub");
    if (c.end_exists) test::write_file(dir / c.end, "old");
    for (const auto& [name, text] : c.links) fs::create_symlink(text, dir / name);
    const std::vector<std::string> layout = tree_of(dir / ".");
    const std::string asked = dir / c.links.front().first;

    whole_file f(asked);
    f.write("new content\n");
    f.commit();

    for (const auto& [name, text] : c.links) {
      EXPECT_TRUE(fs::is_symlink(fs::symlink_status(dir / name))) << name;
      EXPECT_EQ(fs::read_symlink(dir / name).string(), text) << name;
    }
    EXPECT_EQ(file_type_of(dir / c.end), S_IFREG);
    EXPECT_EQ(test::read_file(dir / c.end), "new content\n");
    EXPECT_EQ(test::read_file(asked), "new content\n");
    std::vector<std::string> expected = layout;
    if (!c.end_exists) expected.push_back(c.end);
    EXPECT_THAT(tree_of(dir / "."), UnorderedElementsAreArray(expected)) << "no temporary left";
  }
}

TEST(WholeFileThroughALink, ALoopOrAMissingDirectoryAtTheEndFailsAtTheStart) {
  struct error_case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> links;
    std::string reason;
  };
  const error_case cases[] = {
      {"a loop", {{"a.csv", "b.csv"}, {"b.csv", "a.csv"}}, "Too many levels of symbolic links"},
      {"a link to itself", {{"a.csv", "a.csv"}}, "Too many levels of symbolic links"},
      {"a dangling link into no directory",
       {{"a.csv", "gone/new.csv"}},
       "No such file or directory"},
  };
  for (const error_case& c : cases) {
    SCOPED_TRACE(c.what);
    test::record_dir dir;
    for (const auto& [name, text] : c.links) fs::create_symlink(text, dir / name);
    const std::vector<std::string> layout = dir.names();
    try {
      whole_file f(dir / "a.csv");
      f.commit();
      ADD_FAILURE() << "no error";
    } catch (const record_error& e) {
      EXPECT_EQ(std::string(e.what()), "cannot create '" + (dir / "a.csv") + "': " + c.reason);
    }
    EXPECT_EQ(dir.names(), layout);
  }
}

TEST(FileSetWithLinksAndSpecialFiles, PlainFilesAndSpecialOnesAllGetTheirBytes) {
  test::record_dir dir;
  const std::string fifo = dir / "r.fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  test::write_file(dir / "real.hea", "old header");
  fs::create_symlink("real.hea", dir / "r.hea");
  const std::string bytes = many_bytes();

  fifo_reader reader(fifo);
  file_set set;
  set.add(fifo).write(bytes);
  set.add(dir / "r.hea").write("new header");
  set.add(dir / "r.dat").write("new samples");
  set.commit();

  ASSERT_EQ(file_type_of(fifo), S_IFIFO);
  EXPECT_EQ(reader.received(), bytes);
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(dir / "r.hea")));
  EXPECT_EQ(test::read_file(dir / "real.hea"), "new header");
  EXPECT_EQ(test::read_file(dir / "r.dat"), "new samples");
  EXPECT_THAT(dir.names(), ElementsAre("r.dat", "r.fifo", "r.hea", "real.hea"));
}

TEST(FileSetWithLinksAndSpecialFiles, AFailureUndoesThePlainFilesAndLeavesTheLinks) {
  struct failure_case {
    const char* what;
    std::string failing;  // the target whose commit fails
    std::string reason;
  };
  const failure_case cases[] = {
      // The directory comes after the files are staged, so that its rename
      // fails when the others are in place.
      {"a rename that fails", "r.dat", "Is a directory"},
      {"a special file that refuses", "r.sock", "Connection refused"},
  };
  for (const failure_case& c : cases) {
    SCOPED_TRACE(c.what);
    test::record_dir dir;
    test::write_file(dir / "real.hea", "old header");
    fs::create_symlink("real.hea", dir / "r.hea");
    leave_dead_socket(dir / "r.sock");
    try {
      file_set set;
      set.add(dir / "r.hea").write("new header");
      set.add(dir / "r.new").write("new file");
      set.add(dir / "r.sock").write("new stream");
      set.add(dir / "r.dat").write("new samples");
      if (c.failing == "r.dat") fs::create_directory(dir / "r.dat");
      set.commit();
      ADD_FAILURE() << "no error";
    } catch (const record_error& e) {
      EXPECT_EQ(std::string(e.what()), "cannot write '" + (dir / c.failing) + "': " + c.reason);
    }
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(dir / "r.hea")));
    EXPECT_EQ(test::read_file(dir / "real.hea"), "old header");
    EXPECT_FALSE(fs::exists(dir / "r.new"));
    if (c.failing != "r.dat") {
      EXPECT_FALSE(fs::exists(dir / "r.dat"));
    }
    EXPECT_EQ(file_type_of(dir / "r.sock"), S_IFSOCK);
    const std::vector<std::string> left = dir.names();
    EXPECT_EQ(std::count_if(left.begin(), left.end(),
                            [](const std::string& n) { return n.starts_with("."); }),
              0)
        << "no temporary left";
  }
}

// An EDF file read through EDFlib: its samples and annotations.
struct edf_contents {
  long long records = -1;
  std::vector<int> samples;
  std::vector<std::pair<long long, std::string>> annotations;
};

edf_contents read_edf(const std::string& path) {
  edf_contents c;
  edf_hdr_struct hdr{};
  if (edfopen_file_readonly(path.c_str(), &hdr, EDFLIB_READ_ALL_ANNOTATIONS) != 0) return c;
  c.records = hdr.datarecords_in_file;
  c.samples.resize(static_cast<std::size_t>(hdr.signalparam[0].smp_in_file));
  edfread_digital_samples(hdr.handle, 0, static_cast<int>(c.samples.size()), c.samples.data());
  for (long long i = 0; i < hdr.annotations_in_file; ++i) {
    edf_annotation_struct a{};
    edf_get_annotation(hdr.handle, static_cast<int>(i), &a);
    c.annotations.emplace_back(a.onset, a.annotation);
  }
  edfclose_file(hdr.handle);
  return c;
}

TEST(WholeFileIntoAFifo, AnEdfWrittenByTheLibraryReadsBackAsTheSameRecord) {
  test::record_dir dir;
  std::vector<double> samples;
  std::vector<fiducial> fiducials;
  for (int k = 0; k < 2560; ++k) {
    const bool peak = k % 256 == 100;
    samples.push_back(peak ? 1.2 : 0.05 * (k % 7));
    if (peak) fiducials.push_back({k, wave::r, k / 256 + 1, beat_type::normal});
  }
  const record_view view{samples, 256.0, fiducials, {}, "hr=60 seed=1", {}, {}};
  write_edf(dir / "plain.edf", view);

  const std::string fifo = dir / "rec.fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  fifo_reader reader(fifo);
  write_edf(fifo, view);
  ASSERT_EQ(file_type_of(fifo), S_IFIFO);
  test::write_file(dir / "received.edf", reader.received());

  const edf_contents plain = read_edf(dir / "plain.edf");
  const edf_contents received = read_edf(dir / "received.edf");
  ASSERT_EQ(plain.records, 80);
  EXPECT_EQ(received.records, plain.records);
  EXPECT_EQ(received.samples, plain.samples);
  EXPECT_EQ(received.annotations, plain.annotations);
  EXPECT_EQ(fs::file_size(dir / "received.edf"), fs::file_size(dir / "plain.edf"));
}

#ifdef DALVO_SYNTH_BIN
TEST(DalvoSynthIntoADevice, WritingToDevNullSucceedsAndLeavesItADevice) {
  if (::geteuid() != 0) GTEST_SKIP() << "replacing a device is only possible as root";
  test::record_dir dir;
  const std::string err = dir / "stderr";
  std::vector<std::string> args = {DALVO_SYNTH_BIN, "--count", "2000", "-o", "/dev/null"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = -1;
  int status = -1;
  if (::posix_spawn(&pid, DALVO_SYNTH_BIN, &actions, nullptr, argv.data(), environ) == 0)
    ::waitpid(pid, &status, 0);
  posix_spawn_file_actions_destroy(&actions);
  keep_dev_null_a_device();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << test::read_file(err);
  EXPECT_EQ(file_type_of("/dev/null"), S_IFCHR);
}
#endif

}  // namespace
}  // namespace dalvo
