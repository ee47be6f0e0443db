// SPDX-License-Identifier: Apache-2.0
// The decoders against every form that the formats allow and that tools
// write: gzip headers with each optional field, zstd's skippable frames,
// xz's check types and stream padding, bzip2's streams one after another,
// lz4's block forms and checksums, .lzma's streams one after another.
// Each form is delivered in reads of every size from one byte to past its
// headers, and at random splits, and must give its plain text; a damaged
// form must give the same failure whatever the reads.
#include "input/decoders/decoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "compress.h"
#include "test_util.h"

namespace uritally::testing {
namespace {

// Hands out `data` in pieces whose sizes `next_size` chooses.
class PieceSource : public Source {
 public:
  PieceSource(std::string_view data, std::function<size_t()> next_size)
      : data_(data), next_size_(std::move(next_size)) {}
  Status Read(char* buf, size_t n, size_t* got) override {
    *got = std::min({n, data_.size() - pos_, std::max<size_t>(1, next_size_())});
    std::copy_n(data_.data() + pos_, *got, buf);
    pos_ += *got;
    return Status::Ok();
  }

 private:
  std::string_view data_;
  size_t pos_ = 0;
  std::function<size_t()> next_size_;
};

// Decodes `bytes`, detected by their first bytes as the reading path
// detects them, through reads from `source` into a buffer of `out_size`.
Status Decode(std::string_view bytes, Source* source, size_t out_size, std::string* text) {
  text->clear();
  const Compression compression = DetectCompression(bytes.substr(0, kMagicBytes));
  std::unique_ptr<Source> decoder = NewDecoder(compression, source);
  if (decoder == nullptr) return Status::IoError("not detected as compressed");
  std::vector<char> buf(out_size);
  for (;;) {
    size_t got = 0;
    Status s = decoder->Read(buf.data(), buf.size(), &got);
    if (!s.ok()) return s;
    if (got == 0) return Status::Ok();
    text->append(buf.data(), got);
  }
}

struct Form {
  std::string name;
  std::string bytes;
  std::string text;  // the plain text; for a damaged form, the message
};

// Runs `check` on the form decoded in reads of every size from 1 to 80
// bytes, at 40 random splits, and in one read after a first of the ten
// bytes that detection takes.
template <typename Check>
void ForEveryDelivery(const Form& form, Check check) {
  for (size_t piece = 1; piece <= 80; ++piece) {
    SCOPED_TRACE(form.name + ", reads of " + std::to_string(piece));
    PieceSource source(form.bytes, [piece] { return piece; });
    std::string text;
    check(Decode(form.bytes, &source, piece * 37 % 5000 + 1, &text), text);
  }
  std::mt19937_64 rng(std::hash<std::string>()(form.name));
  for (int split = 0; split < 40; ++split) {
    SCOPED_TRACE(form.name + ", random split " + std::to_string(split));
    const size_t most = size_t{1} << (rng() % 17);
    PieceSource source(form.bytes, [&rng, most] { return 1 + rng() % most; });
    std::string text;
    check(Decode(form.bytes, &source, 1 + rng() % 70000, &text), text);
  }
  bool first = true;
  PieceSource source(form.bytes, [&first] {
    const size_t n = first ? kMagicBytes : SIZE_MAX;
    first = false;
    return n;
  });
  std::string text;
  SCOPED_TRACE(form.name + ", the detected bytes first");
  check(Decode(form.bytes, &source, 1 << 16, &text), text);
}

std::string Text(int lines) {
  std::string text;
  for (int i = 0; i < lines; ++i) {
    text += "192.0.2." + std::to_string(i % 250) + " - - [01/Dec/2026:08:00:00 +0800] \"GET /p" +
            std::to_string(i % 13) + " HTTP/1.1\" 200 " + std::to_string(i * 7919 % 100000) + "\n";
  }
  return text;
}

std::vector<Form> ValidForms() {
  const std::string text = Text(300);
  const std::string half1 = text.substr(0, text.size() / 3);
  const std::string half2 = text.substr(text.size() / 3);
  std::vector<Form> forms;

  // gzip: every combination of the header's optional fields, alone and in
  // a later member, stored and fixed blocks, and empty members.
  const std::optional<std::string> extras[] = {
      std::nullopt, std::string(), std::string("AP\x04\x00wxyz", 8), std::string(300, 'e')};
  for (int bits = 0; bits < 16 * 4; ++bits) {
    GzipHeaderForm h;
    h.text = bits & 1;
    h.header_crc = bits & 2;
    if (bits & 4) h.name = "access.log";
    if (bits & 8) h.comment = "rotated at midnight";
    h.extra = extras[bits / 16];
    const std::string name = "gzip text " + std::to_string(h.text) + " hcrc " +
                             std::to_string(h.header_crc) + " name " +
                             std::to_string(bits >> 2 & 1) + " comment " +
                             std::to_string(bits >> 3 & 1) + " extra " + std::to_string(bits / 16);
    forms.push_back({name, GzipMember(text, 6, h), text});
    forms.push_back(
        {name + ", second member", GzipMember(half1, 1, {}) + GzipMember(half2, 6, h), text});
  }
  GzipHeaderForm all{true, true, std::string("xy"), std::string("n"), std::string("c"), false};
  forms.push_back({"gzip stored", GzipMember(text, 0, all), text});
  all.fixed = true;
  forms.push_back({"gzip fixed block", GzipMember(text, 6, all), text});
  forms.push_back({"gzip empty members",
                   GzipMember("", 6, all) + GzipMember(text, 6, {}) + GzipMember("", 0, all),
                   text});

  // zstd: skippable frames first, between frames and last, as pzstd and
  // the seekable format write them; with and without checksums and sizes.
  for (int flags = 0; flags < 4; ++flags) {
    const bool checksum = flags & 1, size = flags & 2;
    const std::string tag =
        " checksum " + std::to_string(checksum) + " size " + std::to_string(size);
    const std::string a = ZstdFrame(half1, 3, checksum, size);
    const std::string b = ZstdFrame(half2, 1, checksum, size);
    const std::string skip4 = ZstdSkippableFrame(0, std::string("\x10\x05\0\0", 4));
    forms.push_back({"zstd" + tag, a + b, text});
    forms.push_back({"zstd skippable first" + tag, skip4 + a + skip4 + b, text});
    forms.push_back({"zstd skippable between" + tag, a + ZstdSkippableFrame(7, "") + b, text});
    forms.push_back({"zstd seek table last" + tag,
                     a + b + ZstdSkippableFrame(14, std::string(41, '\x5e')), text});
  }
  forms.push_back(
      {"zstd skippable frames alone", ZstdSkippableFrame(15, "x") + ZstdSkippableFrame(0, ""), ""});

  // xz: each check type, and streams with stream padding between and after.
  for (XzCheck check : {XzCheck::kNone, XzCheck::kCrc32, XzCheck::kCrc64, XzCheck::kSha256}) {
    const std::string tag = " check " + std::to_string(static_cast<int>(check));
    forms.push_back({"xz" + tag, XzStream(text, 1, check), text});
    forms.push_back({"xz padded streams" + tag,
                     XzStream(half1, 0, check) + std::string(4, '\0') + XzStream(half2, 2, check) +
                         std::string(12, '\0'),
                     text});
  }

  // bzip2: streams one after another, one of them empty.
  forms.push_back({"bzip2", Compress(Format::kBzip2, text, 9), text});
  forms.push_back({"bzip2 streams",
                   Compress(Format::kBzip2, half1, 1) + Compress(Format::kBzip2, "", 5) +
                       Compress(Format::kBzip2, half2, 9),
                   text});

  // lz4: each block size, linked or independent blocks, block and content
  // checksums, the content size, a skippable frame after; frames one after
  // another.
  for (uint64_t bits = 0; bits < 128; bits += 5) {
    forms.push_back({"lz4 form " + std::to_string(bits),
                     CompressInForm(Format::kLz4, half1, 1, bits) +
                         CompressInForm(Format::kLz4, half2, 9, bits ^ 0x7f),
                     text});
  }
  forms.push_back({"lz4 empty frame", Compress(Format::kLz4, "", 1), ""});

  // .lzma as the tools write it, the size unknown and an end marker; streams
  // one after another, an empty one among them.
  forms.push_back({"lzma", Compress(Format::kLzma, text, 6), text});
  forms.push_back({"lzma streams",
                   Compress(Format::kLzma, half1, 0) + Compress(Format::kLzma, "", 1) +
                       Compress(Format::kLzma, half2, 1),
                   text});
  return forms;
}

TEST(Decoders, EveryFormIsReadInReadsOfEverySize) {
  for (const Form& form : ValidForms()) {
    ForEveryDelivery(form, [&form](const Status& s, const std::string& text) {
      ASSERT_TRUE(s.ok()) << s.message();
      EXPECT_TRUE(text == form.text) << text.size() << " bytes against " << form.text.size();
    });
  }
}

std::string Flip(std::string bytes, size_t at) {
  bytes[at] = static_cast<char>(bytes[at] ^ 0x01);
  return bytes;
}

std::string Set(std::string bytes, size_t at, unsigned char value) {
  bytes[at] = static_cast<char>(value);
  return bytes;
}

TEST(Decoders, DamagedFormsFailAlikeInReadsOfEverySize) {
  const std::string text = Text(40);
  GzipHeaderForm named;
  named.name = "access.log";
  named.header_crc = true;
  const std::string gz = GzipMember(text, 6, named);
  const size_t name_at = 10, crc_at = 10 + 11;  // the name and its zero, then the CRC
  const std::string plain_gz = GzipMember(text, 6, {});
  const std::string zst = ZstdFrame(text, 3, true, true);
  const std::string xz = XzStream(text, 1, XzCheck::kSha256);
  const std::string bz = Compress(Format::kBzip2, text, 9);
  const std::vector<Form> damaged = {
      {"gzip header CRC wrong", Flip(gz, crc_at), "gzip 数据损坏"},
      {"gzip name without its zero at the end", gz.substr(0, name_at + 5), "gzip 数据不完整"},
      {"gzip header cut before its CRC", gz.substr(0, crc_at + 1), "gzip 数据不完整"},
      {"gzip extra field longer than the data",
       GzipMember("", 6, {false, false, std::string(600, 'x'), {}, {}, false}).substr(0, 300),
       "gzip 数据不完整"},
      {"gzip reserved flag set", Set(plain_gz, 3, 0x20), "gzip 数据损坏"},
      {"gzip method not deflate", Set(plain_gz, 2, 7), "gzip 数据损坏"},
      {"gzip data CRC wrong", Flip(gz, gz.size() - 8), "gzip 数据损坏"},
      {"gzip length wrong", Flip(gz, gz.size() - 1), "gzip 数据损坏"},
      {"gzip second header CRC wrong", plain_gz + Flip(gz, crc_at), "gzip 数据损坏"},
      {"gzip second name cut", plain_gz + gz.substr(0, name_at + 3), "gzip 数据不完整"},
      {"zstd skippable frame cut", ZstdSkippableFrame(0, std::string(100, 's')).substr(0, 50),
       "zstd 数据不完整"},
      {"zstd skippable frame then a cut frame",
       ZstdSkippableFrame(0, "abcd") + zst.substr(0, zst.size() / 2), "zstd 数据不完整"},
      {"zstd checksum wrong", Flip(zst, zst.size() - 1), "zstd 数据损坏"},
      // The frame says 45 bytes; its one block, the last, is empty. libzstd
      // checks the size only after a last block that holds data.
      {"zstd content size wrong before an empty last block",
       Set(ZstdFrame("", 3, true, true), 5, 45), "zstd 数据损坏"},
      // Three zero bytes may be the start of the four that padding takes.
      {"xz padding not a multiple of four", xz + std::string(3, '\0'), "xz 数据不完整"},
      {"xz SHA-256 wrong", Flip(xz, xz.size() - 12 - 4 - 8 - 1), "xz 数据损坏"},
      {"bzip2 second stream cut", bz + bz.substr(0, bz.size() - 3), "bzip2 数据不完整"},
  };
  for (const Form& form : damaged) {
    ForEveryDelivery(
        form, [&form](const Status& s, const std::string&) { EXPECT_EQ(s.message(), form.text); });
  }
}

// What a decoder holds once it has given its first output: its window or
// block buffers as its header asks for them, and its input buffer. The
// logs are written by the tools, from a pipe as a rotation's are, so that
// no size known ahead shrinks the window.
TEST(Decoders, TellTheMemoryTheirHeaderAsksFor) {
  constexpr uint64_t kKiB = 1024, kMiB = 1024 * kKiB;
  struct Case {
    const char* command;
    uint64_t least;
    uint64_t most;
  } cases[] = {
      {"gzip -c", 256 * kKiB, 1 * kMiB},
      {"bzip2 -1 -c", 256 * kKiB + 500'000, 256 * kKiB + 600'000},  // 100 kB + 4 × 100 kB
      {"bzip2 -9 -c", 256 * kKiB + 3'700'000, 256 * kKiB + 3'800'000},
      {"zstd -q -3 -c", 1 * kMiB, 4 * kMiB},
      {"zstd -q -1 --long=24 -c", 16 * kMiB, 18 * kMiB},
      {"xz -T1 -6 -c", 8 * kMiB, 10 * kMiB},
      {"xz -T1 --lzma2=preset=0,dict=16MiB -c", 16 * kMiB, 18 * kMiB},
      {"lz4 -B4 -c", 256 * kKiB + 128 * kKiB, 1 * kMiB},
      {"lz4 -B7 -c", 8 * kMiB, 9 * kMiB},
      {"lz4 -l -c", 0, 0},  // the legacy format is refused: nothing is held
  };
  ScratchDir dir;
  const std::string log = dir.Write("access.log", Text(20000));
  for (const Case& c : cases) {
    const std::string name = std::string(c.command).substr(0, std::string(c.command).find(' '));
    if (RunCommand({"sh", "-c", "command -v " + name}).status != 0) continue;
    const RunResult compressed =
        RunCommand({"sh", "-c", "cat '" + log + "' | " + std::string(c.command)});
    ASSERT_EQ(compressed.status, 0) << c.command;
    PieceSource source(compressed.out, [] { return size_t{1} << 20; });
    std::unique_ptr<Source> decoder = NewDecoder(
        DetectCompression(std::string_view(compressed.out).substr(0, kMagicBytes)), &source);
    ASSERT_NE(decoder, nullptr) << c.command;
    std::vector<char> buf(64 * kKiB);
    size_t got = 0;
    (void)decoder->Read(buf.data(), buf.size(), &got);
    EXPECT_GE(decoder->MemoryHeld(), c.least) << c.command;
    EXPECT_LE(decoder->MemoryHeld(), c.most) << c.command;
  }
}

}  // namespace
}  // namespace uritally::testing
