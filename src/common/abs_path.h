// SPDX-License-Identifier: Apache-2.0
// Making the log path absolute.
#ifndef URITALLY_COMMON_ABS_PATH_H_
#define URITALLY_COMMON_ABS_PATH_H_

#include <string>
#include <string_view>

namespace uritally {

/// Folds repeated separators, "." and ".." elements of `path` lexically,
/// without asking the file system ("a//b/../c" -> "a/c", "/.." -> "/").
/// An empty path gives ".".
std::string CleanPath(std::string_view path);

/// `path` resolved against `cwd` when it is relative, then cleaned.
std::string AbsolutePath(std::string_view path, std::string_view cwd);

/// `path` resolved against the current working directory and cleaned, or
/// the empty text when the working directory cannot be read.
std::string AbsolutePath(std::string_view path);

}  // namespace uritally

#endif  // URITALLY_COMMON_ABS_PATH_H_
