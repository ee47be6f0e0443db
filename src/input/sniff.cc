#include "input/sniff.h"

#include <unistd.h>

#include <string_view>

namespace uritally {

Compression FileCompression(int fd) {
  char head[kMagicBytes];
  const ssize_t n = pread(fd, head, sizeof head, 0);
  if (n <= 0) return Compression::kNone;
  return DetectCompression(std::string_view(head, static_cast<size_t>(n)));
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
  source.Unread(*head);
  return Status::Ok();
}

}  // namespace uritally
