// SPDX-License-Identifier: Apache-2.0
// Telling a log's compression by its first bytes.
#ifndef URITALLY_INPUT_SNIFF_H_
#define URITALLY_INPUT_SNIFF_H_

#include <string>
#include <string_view>

#include "common/status.h"
#include "input/decoders/decoder.h"
#include "input/source.h"

namespace uritally {

/// The compression of the regular file open at `fd`, told by its first
/// bytes, read by offset so that the descriptor stays where it stands;
/// kNone when they cannot be read. A file cut short within the magic
/// number of a format fails with "<format> 数据不完整".
Status FileCompression(int fd, Compression* compression);

/// Reads the first bytes of a stream, to see whether they announce
/// compressed data, and hands them back to `source` to be read again. A
/// stream that ends within the magic number of a format fails as a file
/// does.
Status PeekHead(FdSource& source, std::string* head);

}  // namespace uritally

#endif  // URITALLY_INPUT_SNIFF_H_
