// Tests of whole_file and file_set: a target changes only by a complete
// rename, failures leave the old files byte for byte and no temporary, and
// every error names the file asked for.
#include "records/whole_file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "records/record_dir.h"

namespace dalvo {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Going through finish before commit separates the two steps: after finish all 200004 bytes are
// handed over, yet the target must still read "old" and the temporary must still sit beside it.
// Only commit swaps them, which takes the directory from two names back to one.
TEST(WholeFile, TheTargetChangesOnlyOnCommitAndIsCreatedLikeAnyFile) {
  test::record_dir dir;
  test::write_file(dir / "a.csv", "old");
  {
    whole_file f(dir / "a.csv");
    f.write("new ");
    f.write(std::string(200000, 'x'));  // more than the buffer holds
    f.finish();
    EXPECT_EQ(test::read_file(dir / "a.csv"), "old");
    EXPECT_EQ(dir.names().size(), 2u) << "the target and one hidden temporary";
    f.commit();
  }
  EXPECT_THAT(dir.names(), ElementsAre("a.csv"));
  EXPECT_EQ(test::read_file(dir / "a.csv"), "new " + std::string(200000, 'x'));
  struct stat st {};
  ASSERT_EQ(::stat((dir / "a.csv").c_str(), &st), 0);
  // The expected mode is what a plain create would give, 0666 without the umask bits: with a umask
  // of 022 that is 0644. A temporary's tighter mode carried over to the target would fail here.
  EXPECT_EQ(
      st.st_mode & 0777, 0666 & ~[] {
        // The umask can only be read by setting it, so it is set to 0 and put back at once;
        // otherwise later files in this process would be created with no bits masked.
        const mode_t m = ::umask(0);
        ::umask(m);
        return m;
      }());
}

TEST(WholeFile, AFileDroppedBeforeCommitLeavesTheOldTargetAndNoTemporary) {
  test::record_dir dir;
  test::write_file(dir / "a.csv", "old bytes\n");
  try {
    whole_file f(dir / "a.csv");
    f.write("half of a new file");
    // Unwinding destroys the file object without a commit, so its destructor alone has to clear
    // the temporary away.
    throw std::runtime_error("the writer failed half way");
  } catch (const std::runtime_error&) {
  }
  EXPECT_THAT(dir.names(), ElementsAre("a.csv"));
  EXPECT_EQ(test::read_file(dir / "a.csv"), "old bytes\n");
}

TEST(WholeFile, ErrorsNameTheTargetWithTheReason) {
  test::record_dir dir;
  std::filesystem::create_directory(dir / "taken.csv");
  struct error_case {
    std::string target;
    std::string action;
    std::string reason;
  };
  // The two cases fail at different steps. With no parent directory the temporary cannot be made,
  // so the constructor throws with "create"; over a directory the temporary is made, and the
  // replacement in commit throws with "write".
  const error_case cases[] = {
      {dir / "no/such/dir/a.csv", "create", "No such file or directory"},
      {dir / "taken.csv", "write", "Is a directory"},
  };
  for (const error_case& c : cases) {
    SCOPED_TRACE(c.target);
    try {
      whole_file f(c.target);
      f.commit();
      ADD_FAILURE() << "no error";
    } catch (const record_error& e) {
      EXPECT_EQ(std::string(e.what()), "cannot " + c.action + " '" + c.target + "': " + c.reason);
      EXPECT_EQ(e.path(), c.target);
      EXPECT_EQ(e.reason(), c.reason);
    }
  }
  EXPECT_THAT(dir.names(), ElementsAre("taken.csv"));
}

TEST(WholeFile, ASizeOtherThanTheOneExpectedFailsTheFileAndRemovesIt) {
  // What a library writing by path leaves when it lost a write.
  test::record_dir dir;
  test::write_file(dir / "x.edf", "old");
  try {
    whole_file f(dir / "x.edf");
    // These bytes go in by path, past f.write, so the object has no count of them and only the
    // size on disk can reveal the loss: 5 bytes for "short" against the 4096 expected.
    test::write_file(f.temporary_path(), "short");
    f.expect_size(4096);
    f.commit();
    FAIL() << "no error";
  } catch (const record_error& e) {
    EXPECT_EQ(std::string(e.what()),
              "cannot write '" + (dir / "x.edf") + "': only 5 of its 4096 bytes reached the disk");
  }
  EXPECT_THAT(dir.names(), ElementsAre("x.edf"));
  EXPECT_EQ(test::read_file(dir / "x.edf"), "old");
}

TEST(WholeFile, AFullDiskFailsTheWriteNamesTheTargetAndKeepsTheOldFile) {
  test::record_dir dir;
  // A non-empty string is the reason the small file system could not be mounted, and the test is
  // then skipped rather than run on a disk that would not fill.
  if (const std::string why = dir.mount_small_tmpfs(64 * 1024); !why.empty()) GTEST_SKIP() << why;
  const std::string old(10000, 'o');
  test::write_file(dir / "rec.dat", old);
  try {
    whole_file f(dir / "rec.dat");
    // 100 chunks of 4096 bytes make 409600, far over the 65536 available. Buffering may delay the
    // error to a later write or to the commit, so both stand inside the try.
    for (int i = 0; i < 100; ++i) f.write(std::string(4096, 'n'));
    f.commit();
    FAIL() << "400 KiB went onto a 64 KiB file system";
  } catch (const record_error& e) {
    EXPECT_EQ(e.path(), dir / "rec.dat");
    EXPECT_EQ(e.reason(), "No space left on device");
  }
  EXPECT_THAT(dir.names(), ElementsAre("rec.dat"));
  EXPECT_EQ(test::read_file(dir / "rec.dat"), old);
}

TEST(FileSet, AllFilesAppearTogetherOnCommit) {
  test::record_dir dir;
  file_set set;
  set.add(dir / "r.hea").write("header");
  set.add(dir / "r.dat").write("samples");
  EXPECT_EQ(dir.names().size(), 2u) << "two hidden temporaries, no target yet";
  EXPECT_FALSE(std::filesystem::exists(dir / "r.hea"));
  set.commit();
  EXPECT_THAT(dir.names(), ElementsAre("r.dat", "r.hea"));
  EXPECT_EQ(test::read_file(dir / "r.hea"), "header");
  EXPECT_EQ(test::read_file(dir / "r.dat"), "samples");
}

TEST(FileSet, ARenameThatFailsPutsBackEveryFileAlreadyRenamed) {
  // A directory put in a target's place after the files were staged makes
  // its rename fail once the first file is already in place.
  test::record_dir dir;
  test::write_file(dir / "r.hea", "old header");
  try {
    file_set set;
    set.add(dir / "r.hea").write("new header");
    set.add(dir / "r.new").write("new file");
    set.add(dir / "r.dat").write("new samples");
    // This must come after the add calls and before commit: r.hea and r.new are renamed first, in
    // the order added, and only then does r.dat fail, so there is something to undo.
    std::filesystem::create_directory(dir / "r.dat");
    set.commit();
    FAIL() << "no error";
  } catch (const record_error& e) {
    EXPECT_EQ(e.path(), dir / "r.dat");
    EXPECT_THAT(e.what(), HasSubstr("r.dat': "));
  }
  // Undoing has two forms: r.hea had an old file, which returns, while r.new had none and must
  // vanish. The r.dat listed here is the directory itself, still empty.
  EXPECT_THAT(dir.names(), ElementsAre("r.dat", "r.hea"));
  EXPECT_EQ(test::read_file(dir / "r.hea"), "old header");
  EXPECT_TRUE(std::filesystem::is_empty(dir / "r.dat"));
}

TEST(FileSet, AFullDiskInAnyFileLeavesNoneOfTheSet) {
  test::record_dir dir;
  if (const std::string why = dir.mount_small_tmpfs(64 * 1024); !why.empty()) GTEST_SKIP() << why;
  test::write_file(dir / "r.hea", "old header");
  try {
    file_set set;
    set.add(dir / "r.hea").write("new header");
    // The reference add returns is used for many writes before the next add, so the disk fills
    // while r.hea is already staged but not renamed.
    whole_file& dat = set.add(dir / "r.dat");
    for (int i = 0; i < 100; ++i) dat.write(std::string(4096, 's'));
    set.add(dir / "r.atr").write("annotations");
    set.commit();
    FAIL() << "no error";
  } catch (const record_error& e) {
    EXPECT_EQ(std::string(e.what()),
              "cannot write '" + (dir / "r.dat") + "': No space left on device");
  }
  EXPECT_THAT(dir.names(), ElementsAre("r.hea"));
  EXPECT_EQ(test::read_file(dir / "r.hea"), "old header");
}

TEST(WholeFile, AReplacedFileKeepsItsPermissionBits) {
  test::record_dir dir;
  // 0755 has execute bits that a fresh 0666 create never gives, and 0600 is tighter than a usual
  // umask leaves, so the modes can only come from the replaced file. chmod sets them exactly,
  // whatever the umask.
  for (const mode_t mode : {0600, 0640, 0755}) {
    SCOPED_TRACE(mode);
    test::write_file(dir / "r.csv", "old");
    ASSERT_EQ(::chmod((dir / "r.csv").c_str(), mode), 0);
    whole_file f(dir / "r.csv");
    f.write("new");
    f.commit();
    struct stat st {};
    ASSERT_EQ(::stat((dir / "r.csv").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, mode);
    EXPECT_EQ(test::read_file(dir / "r.csv"), "new");
  }
}

// The id of a process that has ended (and been reaped).
pid_t id_of_a_process_that_is_gone() {
  const pid_t child = ::fork();
  // _exit ends the child without running exit handlers or flushing stdio buffers copied from the
  // test process. The parent then waits, since an unreaped child would still hold its id.
  if (child == 0) ::_exit(0);
  int status = 0;
  ::waitpid(child, &status, 0);
  return child;
}

TEST(WholeFile, TemporariesOfRunsThatAreGoneAreRemovedByTheNextFileInTheirDirectory) {
  test::record_dir dir;
  const std::string gone = std::to_string(id_of_a_process_that_is_gone());
  // The parent of the test process serves as a running owner other than the test itself.
  const std::string alive = std::to_string(::getppid());
  // Both the .tmp. and .old. forms count as leftovers, and they belong to three different targets,
  // so the cleaning covers the whole directory and not just the names of rec.hea.
  const std::string left[] = {".rec.hea.tmp." + gone + "-0", ".rec.dat.tmp." + gone + "-3",
                              ".other.csv.old." + gone + "-1"};
  // Each name misses one condition for removal: its process still runs, its id is not a number, it
  // lacks the leading dot, or it has no such suffix at all.
  const std::string kept[] = {".rec.hea.tmp." + alive + "-0", ".rec.hea.tmp.x-1", "rec.tmp.1-2",
                              ".notes.txt"};
  for (const auto& name : left) test::write_file(dir / name, "stale");
  for (const auto& name : kept) test::write_file(dir / name, "keep");
  whole_file f(dir / "rec.hea");
  f.write("new");
  f.commit();
  std::vector<std::string> expected{"rec.hea"};
  expected.insert(expected.end(), std::begin(kept), std::end(kept));
  // The names are compared in order, so the expected list has to be sorted like the directory
  // listing.
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(dir.names(), expected);
  // On demand, for a directory the process has written into before.
  test::write_file(dir / left[0], "stale");
  // The count is of files removed, so the four kept names do not add to it.
  EXPECT_EQ(remove_stale_temporaries(dir.path().string()), 1u);
  EXPECT_EQ(dir.names(), expected);
}

}  // namespace
}  // namespace dalvo
