// SPDX-License-Identifier: Apache-2.0
#include "merge/escapes.h"

#include <gtest/gtest.h>

#include <string>

namespace uritally {
namespace {

// The plain check reads blocks of 16 and then the last 16 bytes: a comma or
// a byte to escape at every place of texts around those lengths is seen.
TEST(Escapes, IsPlainCsvSeesACommaOrAnEscapeAnywhere) {
  for (size_t n = 0; n <= 40; ++n) {
    const std::string plain(n, 'a');
    EXPECT_TRUE(IsPlainCsv(plain)) << n;
    for (size_t at = 0; at < n; ++at) {
      for (const char c : {',', '"', '\\', '\n', '\x7f', '\xe4'}) {
        std::string text = plain;
        text[at] = c;
        EXPECT_FALSE(IsPlainCsv(text)) << n << " " << at << " " << int(c);
      }
    }
  }
}

TEST(Escapes, EachFormQuotesWhatItMust) {
  const struct {
    std::string text, csv, json, html;
  } cases[] = {
      {"/a", "/a", "\"/a\"", "/a"},
      {"/a,b", "\"/a,b\"", "\"/a,b\"", "/a,b"},
      {"/q\\\"x", "\"/q\\\"\"x\"", "\"/q\\\\\\\"x\"", "/q\\&quot;x"},
      {"/<i>&'", "/<i>&'", "\"/<i>&'\"", "/&lt;i&gt;&amp;&#39;"},
      {"/中文", "/中文", "\"/中文\"", "/中文"},
      {"", "", "\"\"", ""},
  };
  for (const auto& c : cases) {
    std::string out(kEscapeGrowth * c.text.size() + 2, '\0');
    out.resize(static_cast<size_t>(PutCsvField(out.data(), c.text) - out.data()));
    EXPECT_EQ(out, c.csv);
    std::string json, html;
    AppendJsonString(c.text, &json);
    AppendHtmlText(c.text, &html);
    EXPECT_EQ(json, c.json);
    EXPECT_EQ(html, c.html);
  }
}

TEST(Escapes, CleanEscapesOnlyWhatUritallyNeverWritesRaw) {
  std::string scratch;
  // Printable or not, well-formed UTF-8 stays; so do quotes and backslashes.
  for (const std::string kept : {"/a\\\"b", "/\xc2\x85", "/\xf3\xa0\x80\x81", "/中文"}) {
    EXPECT_EQ(Clean(kept, &scratch), kept);
  }
  EXPECT_EQ(Clean(std::string("/\t\r\x01\x7f\xff\xe4\xb8 x\0", 11), &scratch),
            "/\\t\\r\\x01\\u007f\\xff\\xe4\\xb8 x\\x00");
  // An overlong form and a surrogate are no UTF-8.
  EXPECT_EQ(Clean("/\xc0\xaf\xed\xa0\x80", &scratch), "/\\xc0\\xaf\\xed\\xa0\\x80");
}

TEST(Escapes, DecimalsWiderThan64Bits) {
  std::string out;
  AppendDecimal(0, &out);
  out += ' ';
  AppendDecimal((WideCount{1} << 64) + 1, &out);
  out += ' ';
  AppendDecimal(~WideCount{0}, &out);
  EXPECT_EQ(out, "0 18446744073709551617 340282366920938463463374607431768211455");
}

}  // namespace
}  // namespace uritally
