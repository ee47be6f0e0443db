// SPDX-License-Identifier: Apache-2.0
// The formats that are recognised by their magic number and not read: their
// data would otherwise be taken for lines of text. The refusal names the
// format and the command that turns it into a log to read from standard
// input.
#include <memory>
#include <string>

#include "input/decoders/decoder.h"

namespace uritally {
namespace {

struct Unread {
  const char* format;   // as the message names it, with the space after it where one belongs
  const char* command;  // writes the log to standard output
};

Unread UnreadFormat(Compression compression) {
  switch (compression) {
    case Compression::kLzip:
      return {"lzip ", "lzip -dc"};
    case Compression::kCompress:
      return {"compress（.Z）", "gzip -dc"};
    case Compression::kPack:
      return {"pack（.z）", "gzip -dc"};
    case Compression::kLzh:
      return {"LZH（compress -H）", "gzip -dc"};
    case Compression::kLz4Legacy:
      return {"lz4 旧格式（lz4 -l）", "lz4 -dc"};
    case Compression::kLzop:
      return {"lzop ", "lzop -dc"};
    case Compression::kZip:
      return {"zip ", "unzip -p"};
    case Compression::k7z:
      return {"7z ", "7z x -so"};
    case Compression::kRar:
      return {"rar ", "unrar p -inul"};
    default:
      return {"?", "?"};
  }
}

class Refusal : public Source {
 public:
  explicit Refusal(Compression compression) : unread_(UnreadFormat(compression)) {}
  Status Read(char*, size_t, size_t* got) override {
    *got = 0;
    return Status::Corruption(std::string(unread_.format) + "压缩的日志无法读取，请先用 " +
                              unread_.command + " 解压后经 -f - 读入");
  }

 private:
  Unread unread_;
};

}  // namespace

std::unique_ptr<Source> NewRefusal(Compression compression) {
  return std::make_unique<Refusal>(compression);
}

}  // namespace uritally
