// SPDX-License-Identifier: Apache-2.0
#include "common/render.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace uritally {
namespace {

struct Case {
  const char* name;
  std::string_view input;
  std::string_view rendered;  // between the quotes
};

// Written as string_views so that embedded NULs survive.
using namespace std::string_view_literals;

constexpr Case kCases[] = {
    {"plain ascii", "GET /index.html?a=1&b=~x", "GET /index.html?a=1&b=~x"},
    {"space", " ", " "},
    // The named control escapes.
    {"bell", "\a", "\\a"},
    {"backspace", "\b", "\\b"},
    {"tab", "\t", "\\t"},
    {"newline", "\n", "\\n"},
    {"vertical tab", "\v", "\\v"},
    {"form feed", "\f", "\\f"},
    {"carriage return", "\r", "\\r"},
    // Other controls below U+0020.
    {"nul", "\0"sv, "\\x00"},
    {"U+0006", "\x06", "\\x06"},
    {"U+000E", "\x0e", "\\x0e"},
    {"escape", "\x1b[31m", "\\x1b[31m"},
    {"U+001F", "\x1f", "\\x1f"},
    {"delete", "\x7f", "\\u007f"},
    {"quote", "say \"hi\"", "say \\\"hi\\\""},
    {"backslash", "a\\b", "a\\\\b"},
    {"escaped-looking text", "\\x41", "\\\\x41"},
    // Printable non-ASCII is copied.
    {"chinese", "\xe4\xb8\xad\xe6\x96\x87", "\xe4\xb8\xad\xe6\x96\x87"},
    {"cyrillic", "\xd0\x9f\xd1\x80\xd0\xb8", "\xd0\x9f\xd1\x80\xd0\xb8"},
    {"U+00A1 first printable after ASCII", "\xc2\xa1", "\xc2\xa1"},
    {"U+00AE", "\xc2\xae", "\xc2\xae"},
    {"combining mark U+0301", "e\xcc\x81", "e\xcc\x81"},
    {"emoji U+1F600", "\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
    {"CJK extension B U+20000", "\xf0\xa0\x80\x80", "\xf0\xa0\x80\x80"},
    {"variation selector U+E01EF", "\xf3\xa0\x87\xaf", "\xf3\xa0\x87\xaf"},
    // New in 11.0.0, so printable.
    {"U+0560 (11.0)", "\xd5\xa0", "\xd5\xa0"},
    {"U+05EF (11.0)", "\xd7\xaf", "\xd7\xaf"},
    {"U+9FEF (11.0)", "\xe9\xbf\xaf", "\xe9\xbf\xaf"},
    {"U+1F970 (11.0)", "\xf0\x9f\xa5\xb0", "\xf0\x9f\xa5\xb0"},
    // Assigned only after 11.0.0, so escaped.
    {"U+A7BA (12.0)", "\xea\x9e\xba", "\\ua7ba"},
    {"U+32FF (12.1)", "\xe3\x8b\xbf", "\\u32ff"},
    {"U+9FF0 (13.0)", "\xe9\xbf\xb0", "\\u9ff0"},
    {"U+1F6D5 (12.0)", "\xf0\x9f\x9b\x95", "\\U0001f6d5"},
    {"U+1FA70 (12.0)", "\xf0\x9f\xa9\xb0", "\\U0001fa70"},
    // Non-printable characters.
    {"C1 control U+0080", "\xc2\x80", "\\u0080"},
    {"C1 control U+009F", "\xc2\x9f", "\\u009f"},
    {"no-break space U+00A0", "\xc2\xa0", "\\u00a0"},
    {"soft hyphen U+00AD", "\xc2\xad", "\\u00ad"},
    {"arabic letter mark U+061C", "\xd8\x9c", "\\u061c"},
    {"line separator U+2028", "\xe2\x80\xa8", "\\u2028"},
    {"ideographic space U+3000", "\xe3\x80\x80", "\\u3000"},
    {"private use U+E000", "\xee\x80\x80", "\\ue000"},
    {"byte order mark", "\xef\xbb\xbfGET", "\\ufeffGET"},
    {"unassigned U+FFFF", "\xef\xbf\xbf", "\\uffff"},
    {"language tag U+E0001", "\xf3\xa0\x80\x81", "\\U000e0001"},
    {"unassigned U+E01F0", "\xf3\xa0\x87\xb0", "\\U000e01f0"},
    {"unassigned U+10FFFF", "\xf4\x8f\xbf\xbf", "\\U0010ffff"},
    // Ill-formed bytes, one at a time.
    {"lone tail byte", "\x80", "\\x80"},
    {"tail bytes", "a\xbf\x80z", "a\\xbf\\x80z"},
    {"overlong C0", "\xc0\xaf", "\\xc0\\xaf"},
    {"overlong C1", "\xc1\xbf", "\\xc1\\xbf"},
    {"overlong E0", "\xe0\x80\xaf", "\\xe0\\x80\\xaf"},
    {"overlong E0 9F", "\xe0\x9f\xbf", "\\xe0\\x9f\\xbf"},
    {"overlong F0", "\xf0\x8f\xbf\xbf", "\\xf0\\x8f\\xbf\\xbf"},
    {"surrogate U+D800", "\xed\xa0\x80", "\\xed\\xa0\\x80"},
    {"surrogate U+DFFF", "\xed\xbf\xbf", "\\xed\\xbf\\xbf"},
    {"above U+10FFFF", "\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
    {"F5", "\xf5\x80\x80\x80", "\\xf5\\x80\\x80\\x80"},
    {"FF", "\xff", "\\xff"},
    {"truncated 2-byte at end", "a\xc3", "a\\xc3"},
    {"truncated 3-byte before ascii",
     "\xe4\xb8"
     "a",
     "\\xe4\\xb8a"},
    {"truncated 4-byte at end", "\xf0\x9f\x98", "\\xf0\\x9f\\x98"},
    // Views cut from a longer buffer: the rest of the sequence lies past the
    // end and must not be read.
    {"2-byte cut by the view's end", std::string_view("\xc3\xa9", 1), "\\xc3"},
    {"3-byte cut by the view's end", std::string_view("\xe4\xb8\xad", 2), "\\xe4\\xb8"},
    {"4-byte cut by the view's end", std::string_view("\xf0\x9f\x98\x80", 3), "\\xf0\\x9f\\x98"},
    {"lead byte before lead byte", "\xe4\xe4\xb8\xad", "\\xe4\xe4\xb8\xad"},
    {"truncated before quote", "\xc3\"", "\\xc3\\\""},
    // Neighbours of the surrogate and overlong boundaries are well-formed.
    {"U+D7FF", "\xed\x9f\xbf", "\\ud7ff"},
    {"U+0800", "\xe0\xa0\x80", "\xe0\xa0\x80"},
    {"U+10000", "\xf0\x90\x80\x80", "\xf0\x90\x80\x80"},
};

// `text` between double quotes, as Quote should give it.
std::string Quoted(std::string_view text) {
  std::string quoted = "\"";
  quoted.append(text);
  quoted += '"';
  return quoted;
}

TEST(RenderQuoteTest, RendersEachKindOfCharacter) {
  for (const Case& c : kCases) {
    EXPECT_EQ(Quote(c.input), Quoted(c.rendered)) << c.name;
  }
}

TEST(RenderQuoteTest, EmptyInputIsTwoQuotes) { EXPECT_EQ(Quote(""), "\"\""); }

TEST(RenderAppendEscapedTest, AppendsWithoutQuotes) {
  std::string out = "x=";
  AppendEscaped("a\"\t\xc2\xa0", &out);
  EXPECT_EQ(out, "x=a\\\"\\t\\u00a0");
}

// The bulk copy of plain runs works on whole words; a byte that ends a run
// must be found wherever it falls in or between them.
TEST(RenderAppendEscapedTest, RunBreakerAtEveryPositionOfALongRun) {
  constexpr Case kBreakers[] = {
      {"tab", "\t", "\\t"},
      {"quote", "\"", "\\\""},
      {"backslash", "\\", "\\\\"},
      {"delete", "\x7f", "\\u007f"},
      {"nul", "\0"sv, "\\x00"},
      {"ill-formed", "\xff", "\\xff"},
      {"printable 2-byte", "\xc3\xa9", "\xc3\xa9"},
      {"non-printable 3-byte", "\xe3\x80\x80", "\\u3000"},
  };
  constexpr int kLength = 40;
  for (const Case& breaker : kBreakers) {
    for (int at = 0; at <= kLength; ++at) {
      const std::string before(at, 'a');
      const std::string after(kLength - at, 'b');
      std::string out;
      AppendEscaped(before + std::string(breaker.input) + after, &out);
      EXPECT_EQ(out, before + std::string(breaker.rendered) + after)
          << breaker.name << " at " << at;
    }
  }
}

bool IsPlainByte(unsigned char c) { return c >= 0x20 && c <= 0x7e && c != '"' && c != '\\'; }

TEST(RenderIsPlainAsciiTest, AgreesWithRenderingOnEveryByte) {
  for (int b = 0; b < 256; ++b) {
    const std::string byte(1, static_cast<char>(b));
    EXPECT_EQ(IsPlainAscii(byte), IsPlainByte(b)) << "byte " << b;
    // Plain means the byte renders as itself.
    EXPECT_EQ(IsPlainAscii(byte), Quote(byte) == Quoted(byte)) << "byte " << b;
  }
}

// The word-at-a-time scan must see every byte value in every lane, and in the
// byte-wise tail, and stop the plain run exactly there. A lone byte followed
// by ASCII renders on its own, as an ASCII character or an ill-formed byte.
TEST(RenderIsPlainAsciiTest, FindsEveryByteValueAtEveryPosition) {
  // Lengths below, at and past the word and block sizes of the checks.
  for (int length : {1, 5, 8, 13, 16, 19, 31, 32, 33, 40, 64}) {
    for (int b = 0; b < 256; ++b) {
      const std::string byte(1, static_cast<char>(b));
      std::string byte_rendered;
      AppendEscaped(byte, &byte_rendered);
      for (int at = 0; at < length; ++at) {
        std::string text(static_cast<size_t>(length), 'm');
        text[static_cast<size_t>(at)] = static_cast<char>(b);
        ASSERT_EQ(IsPlainAscii(text), IsPlainByte(b))
            << "byte " << b << " at " << at << " of " << length;
        // With bytes to spare after the text, none of them plain: only the
        // text's own bytes may count.
        const std::string padded = text + std::string(32, '\x01');
        ASSERT_EQ(IsPlainAsciiNear(std::string_view(padded).substr(0, text.size()), padded.size()),
                  IsPlainByte(b))
            << "near, byte " << b << " at " << at << " of " << length;
        ASSERT_EQ(IsPlainAsciiNear(text, text.size()), IsPlainByte(b))
            << "near, no spare bytes, byte " << b << " at " << at << " of " << length;
        std::string rendered;
        AppendEscaped(text, &rendered);
        ASSERT_EQ(rendered, std::string(static_cast<size_t>(at), 'm') + byte_rendered +
                                std::string(static_cast<size_t>(length - at - 1), 'm'))
            << "byte " << b << " at " << at << " of " << length;
      }
    }
  }
}

TEST(RenderIsPlainAsciiTest, EmptyAndAllPlainBytes) {
  EXPECT_TRUE(IsPlainAscii(""));
  std::string all;
  for (int c = 0x20; c <= 0x7e; ++c) {
    if (c != '"' && c != '\\') all += static_cast<char>(c);
  }
  EXPECT_TRUE(IsPlainAscii(all));
  EXPECT_EQ(Quote(all), Quoted(all));
}

TEST(RenderIsPrintableTest, CategoryBoundaries) {
  struct {
    char32_t code_point;
    bool printable;
  } const kPoints[] = {
      {0x00, false},    {0x1f, false},    {0x20, true},      {0x7e, true},      {0x7f, false},
      {0x9f, false},    {0xa0, false},    {0xa1, true},      {0xac, true},      {0xad, false},
      {0xae, true},     {0x0377, true},   {0x0378, false},   {0x2028, false},   {0x2029, false},
      {0x3000, false},  {0x4e00, true},   {0x9fef, true},    {0x9ff0, false},   {0xd800, false},
      {0xdfff, false},  {0xe000, false},  {0xf8ff, false},   {0xf900, true},    {0xfeff, false},
      {0xfffd, true},   {0xfffe, false},  {0x10000, true},   {0x1f6d4, true},   {0x1f6d5, false},
      {0x2fa1d, true},  {0x2fa1e, false}, {0xe0001, false},  {0xe0100, true},   {0xe01ef, true},
      {0xe01f0, false}, {0xf0000, false}, {0x10ffff, false}, {0x110000, false}, {0xffffffff, false},
  };
  for (const auto& p : kPoints) {
    EXPECT_EQ(IsPrintable(p.code_point), p.printable)
        << "U+" << std::hex << static_cast<uint32_t>(p.code_point);
  }
}

}  // namespace
}  // namespace uritally
