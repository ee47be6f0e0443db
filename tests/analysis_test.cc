// SPDX-License-Identifier: Apache-2.0
// End-to-end tests of the analysis: small logs that each show one rule of
// reading, splitting, timestamps, the window, the tally and the report.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "report_matchers.h"
#include "test_util.h"

namespace uritally::testing {
namespace {

RunResult Analyze(const std::string& log, int64_t start = kDayStart, int64_t end = kDayEnd,
                  int64_t time_position = 3, int64_t uri_position = 6) {
  ScratchDir dir;
  std::string path = dir.Write("access.log", log);
  return RunUritally(Options(path, start, end, time_position, uri_position));
}

void ExpectReport(const RunResult& r, const std::string& lines, const std::string& err = "") {
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(WithoutRunTime(r.out), Report(lines));
  EXPECT_EQ(r.err, err);
}

TEST(Analysis, RootAndFaviconAreLeftOut) {
  ExpectReport(
      Analyze(Line("/") + Line("/favicon.ico") + Line("/favicon.ico?v=2") + Line("/favicon.ico") +
              Line("/a") + Line("/a") + Line("//") + Line("/favicon.ico/")),
      "/a 2\n// 1\n/favicon.ico/ 1\n/favicon.ico?v=2 1\n");
}

TEST(Analysis, WindowBoundsAreInclusive) {
  const std::string log =
      Line("/early", "01/Dec/2026:07:59:59 +0800") + Line("/start", "01/Dec/2026:08:00:00 +0800") +
      Line("/end", "01/Dec/2026:09:00:00 +0800") + Line("/late", "01/Dec/2026:09:00:01 +0800") +
      // The same instant as /start, written in another zone.
      Line("/utc", "01/Dec/2026:00:00:00 +0000") +
      // A fraction of a second counts as its whole second.
      Line("/frac", "01/Dec/2026:09:00:00.999 +0800");
  ExpectReport(Analyze(log, kDayStart + 8 * 3600, kDayStart + 9 * 3600),
               "/end 1\n/frac 1\n/start 1\n/utc 1\n");
}

TEST(Analysis, UnparsableTimestampsCountAsTheZeroInstant) {
  const std::string log = Line("/bad", "31/Apr/2026:08:00:00 +0800") +
                          Line("/bad", "1/Dec/2026:08:00:00 +0800") +
                          Line("/bad", "01/Dec/2026:08:00:60 +0800") +
                          Line("/bad", "01/Dec/2026:08:00:00 +08:00") + Line("/good");
  ExpectReport(Analyze(log), "/good 1\n", BadTimesNote(4, 1));
  // A window that reaches back to 0001-01-01 00:00:00 UTC takes them in.
  ExpectReport(Analyze(log, -62135596800, kDayStart + 86399), "/bad 4\n/good 1\n",
               BadTimesNote(4, 1));
}

// A line of a log_format with $host in front.
std::string HostLine(const std::string& uri,
                     const std::string& stamp = "01/Dec/2026:08:00:00 +0800") {
  return "example.org " + Line(uri, stamp);
}

std::string Repeat(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

TEST(Analysis, NotesTellHowManyLinesWereLeftOutAndWhereTheFirstIs) {
  const struct {
    const char* what;
    std::string log;
    int64_t time_position, uri_position;
    std::string listed, notes;
  } cases[] = {
      // At the default positions a $host-first line has "- [01/Dec/..." for
      // its timestamp; at 4 and 7 the plain lines do.
      {"$host first", Line("/a") + HostLine("/b") + Line("/c"), 3, 6, "/a 1\n/c 1\n",
       BadTimesNote(1, 2)},
      // Most lines with the fields hold a timestamp one field on.
      {"format changed", Repeat(Line("/a"), 3) + Repeat(HostLine("/b"), 4), 3, 6, "/a 3\n",
       BadTimesNote(4, 4) + "注意：这些行的字段 4 像时间戳（[dd/Mon/yyyy:hh:mm:ss），字段 7 像 "
                            "URI：-time_position 4 -uri_position 7？\n"},
      {"format changed, new positions", Repeat(Line("/a"), 3) + Repeat(HostLine("/b"), 4), 4, 7,
       "/b 4\n", BadTimesNote(3, 1)},
      {"bad months, zones and fractions",
       Line("/ok") + Line("/m", "01/Dek/2026:08:00:00 +0800") +
           Line("/z", "01/Dec/2026:08:00:00 CET") + Line("/z", "01/Dec/2026:08:00:00 +08") +
           Line("/f", "01/Dec/2026:08:00:00,5 +0800") +
           Line("/f", "01/Dec/2026:08:00:00.1234567890 +0800") +
           // Both of these parse: months in any case, a fraction of nine digits.
           Line("/ok", "01/DEC/2026:08:00:00 +0800") +
           Line("/ok", "01/Dec/2026:08:00:00.123456789 +0800"),
       3, 6, "/ok 3\n", BadTimesNote(5, 2)},
      // The same bad timestamp on neighbouring lines counts on every line.
      {"one bad timestamp repeated", Line("/a") + Repeat(Line("/a", "x y"), 3) + Line("/a"), 3, 6,
       "/a 2\n", BadTimesNote(3, 2)},
      // The zero instant written out is a timestamp like any other.
      {"zero instant written out", Line("/z", "01/Jan/0001:00:00:00 +0000"), 3, 6, "",
       "注意：时间窗口 1796054400 至 1796140799（Unix 秒）内没有日志行；日志的时间戳最早为 "
       "[01/Jan/0001:00:00:00 +0000]（-62135596800），最晚为 [01/Jan/0001:00:00:00 "
       "+0000]（-62135596800）\n"},
      {"short lines around a bad timestamp",
       "short\n" + Line("/a", "x y") + "\n" + "also short\n" + Line("/a"), 3, 6, "/a 1\n",
       ShortLinesNote(2, 1) + BadTimesNote(1, 2)},
      {"bad timestamp before a short line", Line("/a", "x y") + Line("/a") + "short\n", 3, 6,
       "/a 1\n", ShortLinesNote(1, 3) + BadTimesNote(1, 1)},
      // Lines of "/" or "/favicon.ico" are left out before the timestamp is
      // read: they are in neither note.
      {"root with bad timestamps",
       Line("/", "x y") + Line("/favicon.ico", "1/Dec/2026:08:00:00 +0800"), 3, 6, "", ""},
      {"root, $host first, time position wrong", HostLine("/") + HostLine("/favicon.ico"), 3, 7, "",
       ""},
      // Empty lines, and a line of any length, count as one line each.
      {"line numbers",
       "\n\r\n" + Line("/a", "01/Dec/2026:08:00:00 +0800", std::string(9000, 'x')) +
           Line("/a", "x y") + "short\n",
       3, 6, "/a 1\n", ShortLinesNote(1, 5) + BadTimesNote(1, 4)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ExpectReport(Analyze(c.log, kDayStart, kDayStart + 86399, c.time_position, c.uri_position),
                 c.listed, c.notes);
  }
}

TEST(Analysis, NoteLineNumbersHoldAcrossThreads) {
  // Over 16 MiB, so that each of two cores takes a half; the first line of
  // each kind lies in the second half, the next one near the end.
  const std::string line = Line("/a");
  const int quarter = static_cast<int>((5 << 20) / line.size());
  const std::string noted = Line("/a", "x y") + "short\n";
  const std::string log = Repeat(line, 3 * quarter) + noted + Repeat(line, quarter) + noted;
  ExpectReport(Analyze(log), "/a " + std::to_string(4 * quarter) + "\n",
               ShortLinesNote(2, 3 * quarter + 2) + BadTimesNote(2, 3 * quarter + 1));
}

TEST(Analysis, FieldsAreRenderedBeforeTheyAreSplit) {
  const std::string log = Line("/tab\there") + Line("/q\"uote") + Line("/back\\slash") +
                          Line("/bad\xab") + Line("/中文") + Line("/nbsp\xc2\xa0") +
                          // A byte-order mark belongs to field 0 only.
                          "\xef\xbb\xbf" + Line("/bom");
  ExpectReport(Analyze(log),
               "/back\\\\slash 1\n/bad\\xab 1\n/bom 1\n/nbsp\\u00a0 1\n/q\\\"uote 1\n"
               "/tab\\there 1\n/中文 1\n");
}

TEST(Analysis, TheLastFieldCarriesTheClosingQuote) {
  // With the URI last, a bare "/" there is a slash and a quote, and counted.
  const std::string log =
      "a b [01/Dec/2026:08:00:00 +0800] /\n"
      "a b [01/Dec/2026:08:00:00 +0800] /x\r\n"
      "a b [01/Dec/2026:08:00:00 +0800] /y\r\r\n"
      "a b [01/Dec/2026:08:00:00 +0800] /z\r";
  ExpectReport(Analyze(log, kDayStart, kDayStart + 86399, 2, 4),
               "/\" 1\n/x\" 1\n/y\\r\" 1\n/z\\r\" 1\n");
}

TEST(Analysis, CrlfLeavesNoTrace) {
  std::string log;
  for (int i = 0; i < 3; ++i) {
    std::string line = Line("/crlf");
    line.insert(line.size() - 1, "\r");
    log += line;
  }
  ExpectReport(Analyze(log), "/crlf 3\n");
}

TEST(Analysis, EmptyLogGivesTheBannerAlone) {
  ExpectReport(Analyze(""), "");
  ExpectReport(Analyze("\n\r\n\n"), "");
}

TEST(Analysis, LongLinesAreAnalysedWhole) {
  // Lines of 5 KiB and 2 MiB, with the size in the user agent and in the URI.
  const std::string long_uri = "/" + std::string(2 << 20, 'u');
  const std::string log = Line("/a", "01/Dec/2026:08:00:00 +0800", std::string(5000, 'x')) +
                          Line("/a", "01/Dec/2026:08:00:00 +0800", std::string(2 << 20, 'y')) +
                          Line(long_uri) + Line(long_uri) + Line("/a");
  RunResult r = Analyze(log);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  // Compared as a truth value: a failure would otherwise print megabytes.
  EXPECT_TRUE(WithoutRunTime(r.out) == Report("/a 3\n" + long_uri + " 2\n"));
}

TEST(Analysis, ShortLinesAreSkippedAndCounted) {
  const std::string log = Line("/a") + "too short\n" + "\n" + "a b c d e f\n" +
                          // No short line: the URI, last, is a slash and a
                          // quote, and its timestamp "d e" does not parse.
                          "a b c d e f /\n" + Line("/a");
  ExpectReport(Analyze(log), "/a 2\n", ShortLinesNote(2, 2) + BadTimesNote(1, 5));
  // The time fields are missing when the URI is there.
  ExpectReport(Analyze(Line("/a"), kDayStart, kDayStart + 86399, 12, 6), "", ShortLinesNote(1, 1));
}

TEST(Analysis, TiesAreRankedByUriBytes) {
  std::string log;
  for (const char* uri : {"/b", "/c", "/a", "/d", "/d", "/B", "/c", "/a"}) log += Line(uri);
  ExpectReport(Analyze(log), "/a 2\n/c 2\n/d 2\n/B 1\n/b 1\n");
}

}  // namespace
}  // namespace uritally::testing
