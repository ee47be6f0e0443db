// SPDX-License-Identifier: Apache-2.0
#include "input/sniff.h"

#include <unistd.h>

#include <string_view>

namespace uritally {
namespace {

// The failure of an input whose every byte is `whole`, when that is the
// start of a magic number: compressed data cut short, not a line of text.
Status NotCut(std::string_view whole) {
  const Compression cut = CutMagic(whole);
  if (cut == Compression::kNone) return Status::Ok();
  return Status::Corruption(std::string(CompressionName(cut)) + " 数据不完整");
}

}  // namespace

Status FileCompression(int fd, Compression* compression) {
  *compression = Compression::kNone;
  char head[kMagicBytes];
  const ssize_t n = pread(fd, head, sizeof head, 0);
  if (n <= 0) return Status::Ok();
  const std::string_view bytes(head, static_cast<size_t>(n));
  *compression = DetectCompression(bytes);
  // A read by offset of a regular file gives fewer bytes only at its end.
  if (*compression == Compression::kNone && bytes.size() < kMagicBytes) return NotCut(bytes);
  return Status::Ok();
}

Status PeekHead(FdSource& source, std::string* head) {
  head->assign(kMagicBytes, '\0');
  size_t have = 0;
  while (have < head->size()) {
    size_t got = 0;
    Status s = source.Read(head->data() + have, head->size() - have, &got);
    if (!s.ok()) return s;
    if (got == 0) break;
    have += got;
  }
  head->resize(have);
  if (have < kMagicBytes && DetectCompression(*head) == Compression::kNone) {
    if (Status s = NotCut(*head); !s.ok()) return s;
  }
  source.Unread(*head);
  return Status::Ok();
}

}  // namespace uritally
