#include "analysis/compressed_line.h"

#include <cstring>

namespace uritally {
namespace {

bool StartsWith(std::string_view bytes, std::string_view magic) {
  return bytes.size() >= magic.size() && std::memcmp(bytes.data(), magic.data(), magic.size()) == 0;
}

}  // namespace

const char* CompressedFormatAt(std::string_view bytes) {
  using namespace std::string_view_literals;
  // gzip with its method, deflate, the only one that gzip writes.
  if (StartsWith(bytes, "\x1f\x8b\x08"sv)) return "gzip";
  if (StartsWith(bytes, "\x28\xb5\x2f\xfd"sv)) return "zstd";
  if (bytes.size() >= 4 && (bytes[0] & 0xf0) == 0x50 &&
      StartsWith(bytes.substr(1), "\x2a\x4d\x18"sv)) {
    return "zstd";
  }
  if (StartsWith(bytes, "\xfd\x37\x7a\x58\x5a\x00"sv)) return "xz";
  // "BZh" and the level are text; the block's magic, or the end's, is not.
  if (bytes.size() >= 10 && StartsWith(bytes, "BZh"sv) && bytes[3] >= '1' && bytes[3] <= '9' &&
      (StartsWith(bytes.substr(4), "\x31\x41\x59\x26\x53\x59"sv) ||
       StartsWith(bytes.substr(4), "\x17\x72\x45\x38\x50\x90"sv))) {
    return "bzip2";
  }
  if (StartsWith(bytes, "\x04\x22\x4d\x18"sv)) return "lz4";
  return nullptr;
}

}  // namespace uritally
