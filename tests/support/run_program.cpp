// Starting a real program with posix_spawn and collecting what it wrote.
#include "support/run_program.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <sstream>

#include "support/child_exit.h"
#include "support/temp_dir.h"

// Runs a program to its end, or to a time limit, and gathers its exit status and what it wrote.
// Output goes to files in the scratch directory instead of pipes, so the child cannot stall on a
// full pipe while the parent only waits for its exit. Those files are truncated at each start, so
// runs that overlap need separate scratch directories.
extern char** environ;

namespace dalvo::test {

program_outcome run_program(const std::string& program, const std::vector<std::string>& args,
                            const std::filesystem::path& scratch) {
  return run_program(program, args, scratch, run_options{});
}

program_outcome run_program(const std::string& program, const std::vector<std::string>& args,
                            const std::filesystem::path& scratch, const run_options& options) {
  std::vector<std::string> words{program};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // The pointers lead into the strings of `words`, which must therefore be complete before this
  // loop and stay unchanged until the spawn.
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  const std::string out =
      options.stdout_path.empty() ? (scratch / "stdout").string() : options.stdout_path;
  const std::string err = (scratch / "stderr").string();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // File actions run in the child in the order added, so relative output paths are opened before
  // the directory changes.
  if (!options.cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, options.cwd.c_str());
  pid_t pid = -1;
  program_outcome o;
  const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return o;
  child_exit child(pid);
  std::optional<int> status = child.wait_for(options.limit);
  std::string killed;
  // An unreaped child keeps its pid, so the signal cannot reach another process. The second wait
  // then reaps it, giving 137 (128 + 9) if the kill ended it.
  if (!status) {
    ::kill(pid, SIGKILL);
    status = child.wait_for(std::chrono::hours(1));
    killed = "(killed: still running after the time limit)\n";
  }
  o.status = status.value_or(-1);
  if (options.stdout_path.empty()) o.out = read_file(out);
  o.err = killed + read_file(err);
  return o;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  // A final newline adds no empty line: "a\n\nb\n" gives a, an empty line and b.
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace dalvo::test
