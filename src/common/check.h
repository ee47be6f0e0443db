// SPDX-License-Identifier: Apache-2.0
// Checks of a structure's invariants, made in the debug and sanitizer
// builds: a check that fails prints where and aborts. In the release build
// the condition is not evaluated.
#ifndef URITALLY_COMMON_CHECK_H_
#define URITALLY_COMMON_CHECK_H_

namespace uritally {

#if !defined(NDEBUG) || defined(URITALLY_CHECKED)
inline constexpr bool kChecked = true;
#else
inline constexpr bool kChecked = false;
#endif

[[noreturn]] void CheckFailed(const char* condition, const char* file, int line);

}  // namespace uritally

#define URITALLY_DCHECK(condition)                             \
  do {                                                         \
    if (::uritally::kChecked && !(condition)) {                \
      ::uritally::CheckFailed(#condition, __FILE__, __LINE__); \
    }                                                          \
  } while (false)

#endif  // URITALLY_COMMON_CHECK_H_
