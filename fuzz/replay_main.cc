// SPDX-License-Identifier: Apache-2.0
// Replays every file of the directories or files named on the command line
// through the fuzz target, so that ordinary builds keep the targets compiling
// and the seed corpus passing. A replay that runs nothing proves nothing: no
// argument, a path that cannot be read or a directory without a file fails.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

static bool RunFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "cannot read %s\n", path.c_str());
    return false;
  }
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) {
    std::fprintf(stderr, "cannot read %s\n", path.c_str());
    return false;
  }
  LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  return true;
}

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s corpus-directory-or-file...\n", argv[0]);
    return 1;
  }
  int runs = 0;
  for (int i = 1; i < argc; ++i) {
    const std::filesystem::path arg(argv[i]);
    std::error_code error;
    if (std::filesystem::is_directory(arg, error)) {
      int in_directory = 0;
      for (const auto& entry : std::filesystem::recursive_directory_iterator(arg)) {
        if (!entry.is_regular_file()) continue;
        if (!RunFile(entry.path())) return 1;
        ++in_directory;
      }
      if (in_directory == 0) {
        std::fprintf(stderr, "no input in %s\n", arg.c_str());
        return 1;
      }
      runs += in_directory;
    } else if (!std::filesystem::is_regular_file(arg, error)) {
      std::fprintf(stderr, "no such corpus: %s\n", arg.c_str());
      return 1;
    } else {
      if (!RunFile(arg)) return 1;
      ++runs;
    }
  }
  std::printf("replayed %d inputs\n", runs);
  return 0;
}
