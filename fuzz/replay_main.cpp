// A stand-in for libFuzzer's driver: runs every file of the corpora it is
// given through the fuzz target once. Built with any compiler, so that each
// seed, and each crash a fuzzing run found and that was added to a corpus,
// replays under ctest in every build; the target's own checks abort on a
// fault, which fails the test.
//
//   replay_<target> DIR_OR_FILE...
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

namespace fs = std::filesystem;

std::vector<std::uint8_t> contents_of(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The files to replay: the given file, or every regular file of the given
// directory, in name order so that a failure names the same file each time.
std::vector<fs::path> inputs_of(const fs::path& given) {
  if (!fs::is_directory(given)) return {given};
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(given))
    if (entry.is_regular_file()) files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t replayed = 0;
  for (int i = 1; i < argc; ++i) {
    if (!fs::exists(argv[i])) {
      std::fprintf(stderr, "replay: cannot read %s: no such file or directory\n", argv[i]);
      return 1;
    }
    for (const fs::path& file : inputs_of(argv[i])) {
      std::printf("replay: %s\n", file.c_str());
      std::fflush(stdout);  // the last line names the input if the target aborts
      std::vector<std::uint8_t> bytes = contents_of(file);
      LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
      ++replayed;
    }
  }
  if (replayed == 0) {
    std::fprintf(stderr, "replay: no input to replay\n");
    return 1;
  }
  std::printf("replay: %zu inputs, no fault\n", replayed);
  return 0;
}
