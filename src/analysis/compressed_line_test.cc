// SPDX-License-Identifier: Apache-2.0
#include "analysis/compressed_line.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "common/compression.h"

namespace uritally {
namespace {

// Text with line feeds, tabs and carriage returns, now and then a binary
// byte, and now and then a magic number.
std::string RandomText(std::mt19937_64& rng, size_t size) {
  static const std::string kPieces[] = {"GET /a HTTP/1.1",
                                        "\n",
                                        "\t",
                                        "\r\n",
                                        "\xe4\xb8\xad",
                                        "BZh91AY&SY",
                                        "\x1f\x8b\x08",
                                        "\x28\xb5\x2f\xfd",
                                        "\x89LZO\x00",
                                        std::string("\x5d\x00\x00\x80\x00", 5),
                                        "PK\x03\x04"};
  std::string text;
  while (text.size() < size) {
    const uint64_t r = rng() % 1000;
    if (r < 5) {
      text += kPieces[5 + rng() % 6];
    } else if (r < 10) {
      text += static_cast<char>(rng() % 0x20);
    } else if (r < 300) {
      text += kPieces[rng() % 5];
    } else {
      text += static_cast<char>(' ' + rng() % 95);
    }
  }
  text.resize(size);
  return text;
}

TEST(CompressedLine, FindBinaryByteAgreesWithAByteAtATimeLook) {
  std::mt19937_64 rng(34);
  for (int round = 0; round < 3000; ++round) {
    const std::string text = RandomText(rng, rng() % 700);
    const size_t from = text.empty() ? 0 : rng() % (text.size() + 1);
    size_t expected = from;
    while (expected < text.size() && !IsBinaryByte(static_cast<unsigned char>(text[expected]))) {
      ++expected;
    }
    EXPECT_EQ(from + FindBinaryByte(text.data() + from, text.size() - from), expected) << round;
  }
}

// The magic numbers that a line holds, looked for at every start one after
// another: a magic that lies in the line with a binary byte at most 64
// bytes after its start.
const char* GluedByEveryStart(const std::string& line) {
  for (size_t m = 0; m < line.size(); ++m) {
    bool binary = false;
    for (size_t b = m; b < line.size() && b <= m + kMagicLookBack; ++b) {
      binary = binary || IsBinaryByte(static_cast<unsigned char>(line[b]));
    }
    if (!binary) continue;
    const std::string head = line.substr(m, kMagicBytes);
    Compression c = DetectCompression(head);
    if (c == Compression::kGzip && (head.size() < 3 || head[2] != '\x08')) c = Compression::kNone;
    if (c != Compression::kNone) return CompressionName(c);
    if (head.starts_with(std::string("\x89LZO\x00", 5))) return "lzop";
  }
  return nullptr;
}

// A line handed over whole, or in pieces of any sizes, finds what a look
// at every start finds, runs of zero bytes included.
TEST(CompressedLine, GluedDataIsFoundWholeOrInPieces) {
  std::mt19937_64 rng(35);
  for (int round = 0; round < 3000; ++round) {
    std::string line = RandomText(rng, rng() % 600);
    if (round % 7 == 0) line.insert(rng() % (line.size() + 1), std::string(rng() % 300, '\0'));
    std::erase(line, '\n');
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const char* expected = GluedByEveryStart(line);
    const char* whole = GluedFormatInLine(line);
    EXPECT_EQ(whole == nullptr ? "" : whole, expected == nullptr ? "" : expected) << round;

    GlueFinder finder;
    finder.Begin();
    for (size_t at = 0; at < line.size();) {
      const size_t n = 1 + rng() % (rng() % 2 == 0 ? 8 : 400);
      finder.Feed(std::string_view(line).substr(at, n));
      at += n;
    }
    const char* pieces = finder.End(false);
    EXPECT_EQ(pieces == nullptr ? "" : pieces, expected == nullptr ? "" : expected) << round;
  }
}

}  // namespace
}  // namespace uritally
