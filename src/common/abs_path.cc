// SPDX-License-Identifier: Apache-2.0
#include "common/abs_path.h"

#include <unistd.h>

#include <cerrno>
#include <vector>

namespace uritally {

// Makes a path absolute and tidy by working on its text alone, so symbolic links are not followed.
// A relative path is appended to a working directory, fetched with getcwd if the caller gives
// none, and all results but the getcwd failure pass through CleanPath. That splits at slashes and
// keeps a stack of views into its input, joined at the end.
std::string CleanPath(std::string_view path) {
  const bool rooted = !path.empty() && path[0] == '/';
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i < path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view part = path.substr(i, j - i);
    i = j + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // A kept ".." is never popped by the next one: "a/../../b" gives "../b". At the root, ".."
      // is dropped.
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(part);  // a relative path may climb above its start
      }
      continue;
    }
    parts.push_back(part);
  }
  std::string out = rooted ? "/" : "";
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) out += '/';
    out += parts[k];
  }
  return out.empty() ? "." : out;
}

std::string AbsolutePath(std::string_view path, std::string_view cwd) {
  if (!path.empty() && path[0] == '/') return CleanPath(path);
  std::string joined(cwd);
  joined += '/';
  joined += path;
  return CleanPath(joined);
}

std::string AbsolutePath(std::string_view path) {
  if (!path.empty() && path[0] == '/') return CleanPath(path);
  std::vector<char> buf(4096);
  while (getcwd(buf.data(), buf.size()) == nullptr) {
    // ERANGE means the buffer was too small, so it doubles and tries again; other errors give up.
    if (errno != ERANGE) return "";
    buf.resize(buf.size() * 2);
  }
  return AbsolutePath(path, buf.data());
}

}  // namespace uritally
