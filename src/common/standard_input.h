// SPDX-License-Identifier: Apache-2.0
// The name under which both programs read standard input.
#ifndef URITALLY_COMMON_STANDARD_INPUT_H_
#define URITALLY_COMMON_STANDARD_INPUT_H_

namespace uritally {

/// The name under which standard input is read.
inline constexpr char kStandardInput[] = "-";

}  // namespace uritally

#endif  // URITALLY_COMMON_STANDARD_INPUT_H_
