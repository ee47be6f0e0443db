// SPDX-License-Identifier: Apache-2.0
// Holds the fast scanning path (buffered line cutting, long lines reduced,
// per-field rendering, ranges scanned by several threads) against the plain
// reading in reference_scan.h, on hand-picked and on generated logs.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "analysis/timestamp.h"
#include "common/compression.h"
#include "common/render.h"
#include "gtest/gtest.h"
#include "reference_scan.h"
#include "run/read_file.h"
#include "scan/line_scanner.h"
#include "scan_helpers.h"
#include "test_util.h"

namespace uritally::testing {
namespace {

constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kBase = 1700000000;  // 14/Nov/2023:22:13:20 +0000

// Buffer sizes for the single-thread scans: tiny ones put every line
// boundary, carriage return and space at the edge of a buffer.
const std::vector<size_t> kFewBufferSizes = {1, 2, 3, 7, 64, 4096, kScanBufferSize};

std::string Repeat(const std::string& text, size_t times) {
  std::string out;
  for (size_t i = 0; i < times; ++i) out += text;
  return out;
}

std::string Excerpt(const std::string& log) {
  constexpr size_t kShown = 1500;
  if (log.size() <= kShown) return Quote(log);
  return Quote(log.substr(0, kShown)) + "... (" + std::to_string(log.size()) + " bytes)";
}

// Checks one scan of `log` against the reference result.
::testing::AssertionResult Agrees(const ScanResult& expected, const ScanOutcome& outcome,
                                  const std::string& log, const ScanSettings& settings,
                                  const std::string& how) {
  if (!outcome.status.ok()) {
    return ::testing::AssertionFailure() << how << ": scan failed: " << outcome.status.message();
  }
  ScanResult got = ToScanResult(outcome.counts, outcome.notes);
  if (got == expected) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << how << "\n  settings: " << Describe(settings) << "\n  log: " << Excerpt(log)
         << "\n  expected: " << Describe(expected) << "\n  actual:   " << Describe(got);
}

// Scans `log` from memory with each buffer size, the source handing out
// either a few bytes at a time or all it has.
::testing::AssertionResult AgreesInMemory(const std::string& log, const ScanSettings& settings,
                                          const std::vector<size_t>& buffer_sizes, uint64_t seed) {
  const ScanResult expected = ReferenceScan(log, settings);
  std::mt19937_64 rng(seed);
  for (size_t buffer_size : buffer_sizes) {
    const size_t max_chunk = rng() % 2 == 0 ? 5 : log.size() + 1;
    StringSource source(log, rng(), max_chunk);
    auto result = Agrees(expected, ScanOnThisThread(source, settings, buffer_size), log, settings,
                         "single thread, buffer " + std::to_string(buffer_size) +
                             ", reads of at most " + std::to_string(max_chunk) + " bytes");
    if (!result) return result;
  }
  return ::testing::AssertionSuccess();
}

// Scans `log` from a file with 1 to 7 threads, taking the buffer sizes in
// turn.
::testing::AssertionResult AgreesFromFile(const ScratchDir& dir, const std::string& log,
                                          const ScanSettings& settings,
                                          const std::vector<size_t>& buffer_sizes) {
  const ScanResult expected = ReferenceScan(log, settings);
  const std::string path = dir.Write("log", log);
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return ::testing::AssertionFailure() << "cannot open " << path;
  ::testing::AssertionResult result = ::testing::AssertionSuccess();
  for (unsigned threads = 1; threads <= 7 && result; ++threads) {
    const size_t buffer_size = buffer_sizes[threads % buffer_sizes.size()];
    result = Agrees(
        expected, ScanFileInParallel(fd, log.size(), settings, threads, nullptr, buffer_size), log,
        settings, std::to_string(threads) + " threads, buffer " + std::to_string(buffer_size));
  }
  close(fd);
  return result;
}

// Scans `log` as a stream with each chunk size, on 1 to 3 workers, the
// source handing out a few bytes at a time or all it has. The notes joined
// from the chunks must agree too, line numbers included.
::testing::AssertionResult AgreesAsStream(const std::string& log, const ScanSettings& settings,
                                          const std::vector<size_t>& chunk_sizes, uint64_t seed) {
  const ScanResult expected = ReferenceScan(log, settings);
  std::mt19937_64 rng(seed);
  for (size_t i = 0; i < chunk_sizes.size(); ++i) {
    const unsigned workers = 1 + static_cast<unsigned>(i % 3);
    const size_t max_chunk = rng() % 2 == 0 ? 5 : log.size() + 1;
    StringSource source(log, rng(), max_chunk);
    const ScanOutcome outcome = ScanStream(source, settings, workers, chunk_sizes[i]);
    const std::string how = "stream, chunk " + std::to_string(chunk_sizes[i]) + ", " +
                            std::to_string(workers) + " workers, reads of at most " +
                            std::to_string(max_chunk) + " bytes";
    auto result = Agrees(expected, outcome, log, settings, how);
    if (!result) return result;
  }
  return ::testing::AssertionSuccess();
}

// Formats `unix_seconds` as the log writes it, in the zone `offset_minutes`
// east of UTC: "14/Nov/2023:22:13:20 +0000".
std::string FormatTimestamp(int64_t unix_seconds, int offset_minutes) {
  using namespace std::chrono;
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const sys_seconds local{seconds{unix_seconds + int64_t{offset_minutes} * 60}};
  const sys_days day = floor<days>(local);
  const year_month_day date{day};
  const hh_mm_ss<seconds> time{local - day};
  const int offset = offset_minutes < 0 ? -offset_minutes : offset_minutes;
  char text[64];
  std::snprintf(text, sizeof(text), "%02u/%s/%04d:%02d:%02d:%02d %c%02d%02d",
                static_cast<unsigned>(date.day()), kMonths[static_cast<unsigned>(date.month()) - 1],
                static_cast<int>(date.year()), static_cast<int>(time.hours().count()),
                static_cast<int>(time.minutes().count()), static_cast<int>(time.seconds().count()),
                offset_minutes < 0 ? '-' : '+', offset / 60, offset % 60);
  return text;
}

// The instant in the ISO 8601 form that nginx's $time_iso8601 writes, at
// an offset of `offset_minutes` from UTC ("Z" for UTC when `zulu`).
std::string FormatIsoTimestamp(int64_t unix_seconds, int offset_minutes, bool zulu = false) {
  using namespace std::chrono;
  const sys_seconds local{seconds{unix_seconds + int64_t{offset_minutes} * 60}};
  const sys_days day = floor<days>(local);
  const year_month_day date{day};
  const hh_mm_ss<seconds> time{local - day};
  const int offset = offset_minutes < 0 ? -offset_minutes : offset_minutes;
  char text[64];
  std::snprintf(text, sizeof(text), "%04d-%02u-%02uT%02d:%02d:%02d", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                static_cast<int>(time.seconds().count()));
  std::string stamp = text;
  if (zulu && offset_minutes == 0) return stamp + "Z";
  std::snprintf(text, sizeof(text), "%c%02d:%02d", offset_minutes < 0 ? '-' : '+', offset / 60,
                offset % 60);
  return stamp + text;
}

TEST(DifferentialReference, CutsLinesAndFieldsByTheRules) {
  const struct {
    std::string input;
    std::vector<std::string> lines;
  } kLines[] = {
      {"", {}},           {"\n", {""}},         {"\r\n", {""}},
      {"\n\n", {"", ""}}, {"a\nb", {"a", "b"}}, {"a\nb\n", {"a", "b"}},
      {"a\r", {"a\r"}},   {"a\r\r\n", {"a\r"}}, {"\ra\rb\r\n\r", {"\ra\rb", "\r"}},
  };
  for (const auto& c : kLines) EXPECT_EQ(ReferenceLines(c.input), c.lines) << Quote(c.input);

  EXPECT_EQ(ReferenceFields(ReferenceQuote("a  b")), (std::vector<std::string>{"\"a", "", "b\""}));
  EXPECT_EQ(ReferenceFields(ReferenceQuote(" ")), (std::vector<std::string>{"\"", "\""}));
  EXPECT_EQ(ReferenceFields(ReferenceQuote("")), (std::vector<std::string>{"\"\""}));
}

// The reference's own rendering and timestamp reading, on cases worked out
// by hand from the rules.
TEST(DifferentialReference, RendersAndReadsTimestampsByTheRules) {
  const struct {
    std::string line;
    std::string quoted;
  } kQuoted[] = {
      {"", "\"\""},
      {"a \"b\\", "\"a \\\"b\\\\\""},
      {"\a\b\t\n\v\f\r\x01\x1f\x7f", "\"\\a\\b\\t\\n\\v\\f\\r\\x01\\x1f\\u007f\""},
      {"路\xc2\xa0\xc2\xad\xe3\x80\x80\xef\xbb\xbf", "\"路\\u00a0\\u00ad\\u3000\\ufeff\""},
      {"\xf0\x9f\x98\x80\xf3\xa0\x80\x81\xf4\x8f\xbf\xbf",
       "\"\xf0\x9f\x98\x80\\U000e0001\\U0010ffff\""},
      // Overlong, surrogate, beyond U+10FFFF, cut short: each byte alone.
      {"\xc0\xaf\xed\xa0\x80\xf4\x90\x80\x80\xe4\xb8",
       "\"\\xc0\\xaf\\xed\\xa0\\x80\\xf4\\x90\\x80\\x80\\xe4\\xb8\""},
  };
  for (const auto& c : kQuoted) EXPECT_EQ(ReferenceQuote(c.line), c.quoted) << c.quoted;

  const struct {
    std::string text;
    int64_t instant;  // kReferenceZeroInstant: does not parse
  } kStamps[] = {
      {"14/Nov/2023:22:13:20 +0000", kBase},
      {"15/nOV/2023:6:13:20.999999999   +0800", kBase},
      {"14/Nov/2023:22:13:20.0000000001 +0000", kBase},
      {"14/Nov/2023:22:13:20 -+1-3", kBase + 3600 - 180},
      {"01/Jan/0000:00:00:00 +9999", -62167219200 - 99 * 3600 - 99 * 60},
      {"29/Feb/2000:00:00:00 +0000", 951782400},
      {"01/Mar/2024:00:00:00 +0000", 1709251200},
      {"31/Dec/9999:23:59:59 +0000", 253402300799},
      {"29/Feb/1900:00:00:00 +0000", kReferenceZeroInstant},
      {"31/Apr/2023:00:00:00 +0000", kReferenceZeroInstant},
      {"14/Nov/2023:22:13:60 +0000", kReferenceZeroInstant},
      {"14/Nov/2023:24:13:20 +0000", kReferenceZeroInstant},
      {"14/Nov/2023:22:13:20.1000000000 +0000", kReferenceZeroInstant},
      {"14/Nov/2023:22:13:20,5 +0000", kReferenceZeroInstant},
      {"14/Nov/2023:22:13:20\t+0000", kReferenceZeroInstant},
      {"14/Nov/2023:22:13:20 +00:00", kReferenceZeroInstant},
      // The ISO 8601 form is no access-log timestamp.
      {"2023-11-14T22:13:20+00:00", kReferenceZeroInstant},
      {"14/Nov/2023:22:13:20 +0000 ", kReferenceZeroInstant},
      {"4/Nov/2023:22:13:20 +0000", kReferenceZeroInstant},
      {"", kReferenceZeroInstant},
  };
  for (const auto& c : kStamps) {
    int64_t instant = kReferenceZeroInstant;
    EXPECT_EQ(ReferenceTimestamp(c.text, &instant), c.instant != kReferenceZeroInstant) << c.text;
    EXPECT_EQ(instant, c.instant) << c.text;
  }
}

TEST(DifferentialReference, ReadsIsoTimestampsByTheRules) {
  const struct {
    std::string text;
    int64_t instant;  // kReferenceZeroInstant: does not parse
  } kStamps[] = {
      {"2023-11-14T22:13:20+00:00", kBase},
      {"2023-11-15T06:13:20+08:00", kBase},
      {"2023-11-14T22:13:20Z", kBase},
      {"2023-11-14t22:13:20z", kBase},
      {"2023-11-14T15:13:20-0700", kBase},
      {"2023-11-14T22:13:20.999999999Z", kBase},
      {"2023-11-14T22:13:20.0000000001+00:00", kBase},
      {"2000-02-29T00:00:00Z", 951782400},
      {"0000-01-01T00:00:00+23:59", -62167219200 - 23 * 3600 - 59 * 60},
      {"9999-12-31T23:59:59Z", 253402300799},
      {"1900-02-29T00:00:00Z", kReferenceZeroInstant},
      {"2023-04-31T00:00:00Z", kReferenceZeroInstant},
      {"2023-11-14T24:00:00Z", kReferenceZeroInstant},
      {"2023-11-14T22:13:60Z", kReferenceZeroInstant},
      {"2023-11-14T22:13:20.1000000000Z", kReferenceZeroInstant},
      {"2023-11-14T22:13:20", kReferenceZeroInstant},
      {"2023-11-14T22:13:20+24:00", kReferenceZeroInstant},
      {"2023-11-14T22:13:20+00:60", kReferenceZeroInstant},
      {"2023-11-14T22:13:20+0:00", kReferenceZeroInstant},
      {"2023-11-14T22:13:20+00", kReferenceZeroInstant},
      {"2023-11-14T22:13:20 +00:00", kReferenceZeroInstant},
      {"2023-11-14 22:13:20Z", kReferenceZeroInstant},
      {"2023-11-14T22:13:20Zx", kReferenceZeroInstant},
      {"23-11-14T22:13:20Z", kReferenceZeroInstant},
      {"14/Nov/2023:22:13:20 +0000", kReferenceZeroInstant},
  };
  for (const auto& c : kStamps) {
    int64_t instant = kReferenceZeroInstant;
    EXPECT_EQ(ReferenceIsoTimestamp(c.text, &instant), c.instant != kReferenceZeroInstant)
        << c.text;
    EXPECT_EQ(instant, c.instant) << c.text;
  }
}

// The program's ISO 8601 reading against the reference's, on timestamps
// of every zone and era, and on each of them bent at one byte.
TEST(DifferentialIso, ParserAgreesWithReference) {
  std::mt19937_64 rng(37);
  auto between = [&](int64_t low, int64_t high) {
    return std::uniform_int_distribution<int64_t>(low, high)(rng);
  };
  constexpr int64_t kYearZero = -62167219200;
  constexpr int64_t kYearTenThousand = 253402300800;
  const std::string kBytes = "0123456789-+:.TtZz []x";
  int parsed = 0;
  for (int i = 0; i < 200000; ++i) {
    const int zone = static_cast<int>(between(-23 * 60 - 59, 23 * 60 + 59));
    const int64_t instant = between(kYearZero + 86400, kYearTenThousand - 86400);
    std::string text = FormatIsoTimestamp(instant, zone, between(0, 1) == 1);
    if (between(0, 3) == 0) text.insert(19, "." + std::to_string(between(0, 99999999999)));
    if (between(0, 1) == 0) {
      const auto at = static_cast<size_t>(between(0, static_cast<int64_t>(text.size())));
      const char byte = kBytes[static_cast<size_t>(between(0, kBytes.size() - 1))];
      switch (between(0, 2)) {
        case 0:
          if (at < text.size()) text[at] = byte;
          break;
        case 1:
          text.insert(at, 1, byte);
          break;
        default:
          if (at < text.size()) text.erase(at, 1);
          break;
      }
    }
    int64_t got = kReferenceZeroInstant;
    int64_t expected = kReferenceZeroInstant;
    const bool ok = ParseIsoTimestamp(text, &got);
    ASSERT_EQ(ok, ReferenceIsoTimestamp(text, &expected)) << text;
    ASSERT_EQ(got, expected) << text;
    parsed += ok;
  }
  EXPECT_GT(parsed, 50000);  // those left whole, and some bent that still read
}

TEST(DifferentialReference, TalliesASmallLogAsWorkedOutByHand) {
  const std::string log =
      "1.1.1.1 - - [14/Nov/2023:22:13:20 +0000] \"GET /a HTTP/1.1\" 200 1\n"
      "1.1.1.1 - - [15/Nov/2023:06:13:20 +0800] \"GET /a HTTP/1.1\" 200 1\r\n"   // same instant
      "1.1.1.1 - - [14/Nov/2023:22:13:21 +0000] \"GET /b\"x HTTP/1.1\" 200 1\n"  // one past the end
      "1.1.1.1 - - [14/Nov/2023:22:13:19 +0000] \"GET /路径 HTTP/1.1\" 200 1\n"
      "1.1.1.1 - - [14/Nov/2023:22:13:20 +0000] \"GET / HTTP/1.1\" 200 1\n"
      "1.1.1.1 - - [14/Nov/2023:22:13:20 +0000] \"GET /favicon.ico HTTP/1.1\" 200 1\n"
      "1.1.1.1 - - [garbage here] \"GET /zero HTTP/1.1\" 200 1\n"
      "\n"
      "\r\n"
      "short line\n"
      "1.1.1.1 - - [14/Nov/2023:22:13:20 +0000] \"GET /\x01\" HTTP/1.1\" 200 1";
  ScanSettings settings{kBase - 1, kBase, 3, 6};
  ScanResult expected;
  expected.counts = {{"/a", 2}, {"/路径", 1}, {"/\\x01\\\"", 1}};
  // "short line", but not the empty lines; and the garbage timestamp. The
  // span takes in the timestamps outside the window, not those of "/".
  expected.notes = {.lines = 11,
                    .short_lines = 1,
                    .first_short_line = 10,
                    .bad_times = 1,
                    .first_bad_time_line = 7,
                    .spanned = true,
                    .first_instant = kBase - 1,
                    .last_instant = kBase + 1,
                    .left_out_in_window = -1};
  EXPECT_EQ(ReferenceScan(log, settings), expected) << Describe(ReferenceScan(log, settings));

  // "/" and "/favicon.ico" in a window that holds no other line are
  // counted apart.
  settings = {kBase, kBase, 3, 6};
  expected.counts = {{"/a", 2}, {"/\\x01\\\"", 1}};
  expected.notes.left_out_in_window = -1;
  EXPECT_EQ(ReferenceScan(log, settings), expected) << Describe(ReferenceScan(log, settings));
  const std::string left_out =
      "1.1.1.1 - - [14/Nov/2023:22:13:20 +0000] \"GET / HTTP/1.1\" 200 1\n"
      "1.1.1.1 - - [2023-11-14T22:13:20Z] x \"GET /favicon.ico HTTP/1.1\" 200 1\n"
      "1.1.1.1 - - [14/Nov/2023:22:13:21 +0000] \"GET /favicon.ico HTTP/1.1\" 200 1\n"
      "1.1.1.1 - - [14/Nov/2023:22:13:21 +0000] \"GET /b HTTP/1.1\" 200 1\n";
  ScanResult only_left_out;
  only_left_out.notes = {.lines = 4,
                         .spanned = true,
                         .first_instant = kBase + 1,
                         .last_instant = kBase + 1,
                         .left_out_in_window = 2};
  EXPECT_EQ(ReferenceScan(left_out, settings), only_left_out)
      << Describe(ReferenceScan(left_out, settings));

  // ISO 8601 in one field, within brackets or not; the URI's position is
  // one less. JSON lines, short or with no timestamp, are counted apart.
  const std::string iso =
      "1.1.1.1 - - [2023-11-14T22:13:20+00:00] \"GET /a HTTP/1.1\" 200 1\n"
      "1.1.1.1 - - 2023-11-15T06:13:20+08:00 \"GET /a HTTP/1.1\" 200 1\n"
      "1.1.1.1 - - [2023-11-14T22:13:20Z \"GET /b HTTP/1.1\" 200 1\n"
      "1.1.1.1 - - [2023-11-14T22:13:20+00:00]] \"GET /c HTTP/1.1\" 200 1\n"
      "{\"time\":\"2023-11-14T22:13:20+00:00\",\"request\":\"GET /j HTTP/1.1\"}\n"
      "{\"a\": 1, \"b\": 2, \"c\": 3, \"d\": 4, \"e\": 5}\n";
  ScanResult iso_expected;
  iso_expected.counts = {{"/a", 2}, {"/b", 1}};
  iso_expected.notes = {.lines = 6,
                        .short_lines = 1,
                        .first_short_line = 5,
                        .bad_times = 2,
                        .first_bad_time_line = 4,
                        .spanned = true,
                        .first_instant = kBase,
                        .last_instant = kBase,
                        .json_lines = 2,
                        .first_json_line = 5,
                        .left_out_in_window = -1};
  EXPECT_EQ(ReferenceScan(iso, settings = {kBase, kBase, 3, 5}), iso_expected)
      << Describe(ReferenceScan(iso, settings));

  settings = {kZeroInstant, kZeroInstant, 3, 6};
  expected.counts = {{"/zero", 1}};
  expected.notes.left_out_in_window = 0;
  EXPECT_EQ(ReferenceScan(log, settings), expected) << Describe(ReferenceScan(log, settings));

  // No field follows the largest time position, so every line is short but
  // the empty ones and those whose URI is skipped before the timestamp.
  settings = {kMin, kMax, kMax, 6};
  expected.counts = {};
  expected.notes = {.lines = 11, .short_lines = 7, .first_short_line = 1};
  EXPECT_EQ(ReferenceScan(log, settings), expected) << Describe(ReferenceScan(log, settings));
}

// Small logs built around the places where a fast path can go wrong, run
// with every buffer size up to the log's length.
TEST(DifferentialFixed, TrickyLogsAtEveryBufferSize) {
  const std::string stamp = "[14/Nov/2023:22:13:20 +0000]";
  const std::string line = "x /a " + stamp + " y";
  const std::string logs[] = {
      "",
      "\n",
      "\r",
      "\r\n",
      "\r\r\n\r",
      "\n\r\n\r",
      " ",
      "  \n \r\n",
      line,
      line + "\r",
      line + "\r\n" + line + "\n" + line,
      line + "\r\r\n" + line + "\r \n",
      "x /a\r\n" + line + "\r",
      "x /a " + stamp + "\r\n",
      "x /a [14/Nov/2023:22:13:20 \r\n+0000]",
      "x / " + stamp + " y\nx /favicon.ico " + stamp + "\nx /favicon.ico\n",
      "x /a [[14/Nov/2023:22:13:20 +0000]] y\nx /a [14/Nov/2023:22:13:20 +0000]]] y",
      "x /a  " + stamp + "\nx  /a " + stamp,
      "x /路径 [15/Nov/2023:06:13:20 +0800] y\n",
      "x /\xe4 \xb8\xad " + stamp + "\nx /\xe4\xb8 \xad\n",
      "\xef\xbb\xbfx /a " + stamp + " y\nx\t/a " + stamp + "\n",
      "x \"/a\\\" " + stamp + "\n\"x /a " + stamp,
      "x /a " + stamp + " y\n\n\nx /b garbage y\n",
      "/a " + stamp + "\n/a\n",
      // The same bad timestamp on neighbouring lines, then a good one, then
      // the bad one again; and the zero instant written out, which parses.
      "x /a [bad y] z\nx /a [bad y] z\nx /b " + stamp + " z\nshort\nx /a [bad y] z\n",
      "x /a [01/Jan/0001:00:00:00 +0000] z\nx /a [01/Jan/0001:00:00:00 +0000] z\nx /a [x y]",
      // Runs of empty and short lines, longer than a block of 64 bytes,
      // which are counted a block at a time: the lines after them must keep
      // their numbers, and a lone carriage return is no empty line.
      std::string(150, '\n') + line + "\n" + std::string(70, '\n'),
      Repeat("\r\n", 70) + "short\n" + Repeat("\n\r\n", 30) + "\r\r\n" + line,
      Repeat("x y\n", 40) + "\n" + Repeat("x\r\n", 30) + line + "\r\n" + Repeat("x\n\n", 40),
      Repeat("\n", 63) + "x /a\n" + Repeat("\r\n", 40) + "x",
  };
  const ScanSettings settings[] = {
      {kMin, kMax, 2, 1},        {kBase, kBase, 2, 1},  {kZeroInstant, kZeroInstant, 2, 1},
      {kMin, kMax, 1, 0},        {kMin, kMax, 0, 2},    {kMin, kMax, 3, 3},
      {kMin, kMax, -1, 1},       {kMin, kMax, 2, -1},   {kMin, kMax, kMax, 1},
      {kMin, kMax, kMax - 1, 1}, {kMin, kMax, 2, kMax},
  };
  ScratchDir dir;
  uint64_t seed = 1;
  for (const std::string& log : logs) {
    // Where the buffer ends matters to cutting lines and fields more than
    // the settings do: every buffer size for a few settings, and a few
    // sizes for the rest.
    std::vector<size_t> every_size = {kScanBufferSize};
    for (size_t size = 1; size <= log.size() + 1; ++size) every_size.push_back(size);
    for (size_t i = 0; i < std::size(settings); ++i) {
      ASSERT_TRUE(AgreesInMemory(log, settings[i], i < 3 ? every_size : kFewBufferSizes, ++seed));
      // A chunk holds whole lines, or one line longer than a chunk reduced
      // to its needed fields.
      ASSERT_TRUE(AgreesAsStream(log, settings[i], i < 3 ? every_size : kFewBufferSizes, ++seed));
    }
    // Where the threads' ranges begin matters here more than the settings.
    for (const ScanSettings& s : {settings[0], settings[3]}) {
      ASSERT_TRUE(AgreesFromFile(dir, log, s, {1, 3, kScanBufferSize}));
    }
  }
}

// A line that begins with a compressed format's magic number is noted,
// with its number and format, wherever it falls: first, after a run of
// short lines counted a block at a time, among lines on the quick path, cut
// across buffers, chunks and ranges, last without a line feed; whether it
// holds a line that counts, one whose URI is skipped or a short one. So is
// a magic number inside a line, when a binary byte follows it closely (as
// one does in every compressed stream); a printable one alone is text.
// Near misses are not noted.
TEST(DifferentialFixed, CompressedLineStartsAtEveryBufferSize) {
  using namespace std::string_literals;
  const std::string stamp = "[14/Nov/2023:22:13:20 +0000]";
  const std::string line = "x /a " + stamp + " y\n";
  const struct {
    std::string magic;
    std::string_view format;
  } magics[] = {
      {"\x1f\x8b\x08", "gzip"},
      {"\x28\xb5\x2f\xfd", "zstd"},
      {"\x5e\x2a\x4d\x18", "zstd"},
      {"\xfd"
       "7zXZ\0"s,
       "xz"},
      {"BZh91AY&SY", "bzip2"},
      {"BZh1\x17\x72\x45\x38\x50\x90", "bzip2"},
      {"\x04\x22\x4d\x18", "lz4"},
      {"\x1f\x8b\x07", ""},
      {"\x28\xb5\x2f\xfe", ""},
      {"\x4f\x2a\x4d\x18", ""},
      {"\xfd"
       "7zXZ!",
       ""},
      {"BZh91AY&SX", ""},
      {"BZh0\x17\x72\x45\x38\x50\x90", ""},
      {"\x04\x22\x4d\x19", ""},
  };
  const ScanSettings settings[] = {{kMin, kMax, 2, 1}, {kBase + 1, kMax, 2, 1}};
  ScratchDir dir;
  uint64_t seed = 100;
  for (const auto& m : magics) {
    const struct {
      std::string log;
      uint64_t line;  // of the magic number
    } logs[] = {
        {m.magic + " /a " + stamp + " y\n" + line, 1},
        {line + Repeat("x y\n", 40) + "\n\n" + m.magic + "\n" + line, 44},
        {Repeat(line, 5) + m.magic + " / " + stamp + " y\r\n" + line, 6},
        {Repeat(line, 3) + m.magic + "x\n" + Repeat(line, 2), 4},
        {Repeat(line, 2) + m.magic, 3},
        {line + "x " + m.magic + " /a " + stamp + "\n" + m.magic.substr(0, 2) + "\n" + line,
         std::any_of(m.magic.begin(), m.magic.end(),
                     [](char c) { return IsBinaryByte(static_cast<unsigned char>(c)); })
             ? 2u
             : 0u},
    };
    for (const auto& l : logs) {
      SCOPED_TRACE(Excerpt(l.log));
      const bool found = !m.format.empty() && l.line != 0;
      ASSERT_EQ(ReferenceScan(l.log, settings[0]).notes.first_compressed_line, found ? l.line : 0);
      ASSERT_EQ(ReferenceScan(l.log, settings[0]).notes.compressed_format,
                found ? m.format : std::string_view());
      std::vector<size_t> every_size = {kScanBufferSize};
      for (size_t size = 1; size <= l.log.size() + 1; ++size) every_size.push_back(size);
      for (const ScanSettings& s : settings) {
        ASSERT_TRUE(AgreesInMemory(l.log, s, every_size, ++seed));
        ASSERT_TRUE(AgreesAsStream(l.log, s, every_size, ++seed));
        ASSERT_TRUE(AgreesFromFile(dir, l.log, s, {1, 3, kScanBufferSize}));
      }
    }
  }
}

// URIs of one length on neighbouring lines that differ in a single byte,
// for every length up to past two 16-byte blocks and about 64, and every
// position: a line's URI is taken to be the last line's when their bytes
// match, so each byte must be compared.
TEST(DifferentialFixed, NeighbouringUrisThatDifferInOneByte) {
  const std::string stamp = "[14/Nov/2023:22:13:20 +0000]";
  std::string log;
  std::vector<size_t> lengths;
  for (size_t length = 1; length <= 40; ++length) lengths.push_back(length);
  for (size_t length = 63; length <= 72; ++length) lengths.push_back(length);
  for (size_t length : lengths) {
    std::string uri = "/";
    for (size_t i = 1; i < length; ++i) uri += static_cast<char>('a' + i % 26);
    for (size_t at = 0; at < length; ++at) {
      std::string other = uri;
      other[at] = '~';
      // Either one first, and the same one twice, so that a run of one URI
      // ends at the other.
      log += "x " + uri + " " + stamp + "\nx " + other + " " + stamp + "\nx " + other + " " +
             stamp + "\nx " + uri + " " + stamp + "\n";
    }
  }
  const ScanSettings settings{kMin, kMax, 2, 1};
  for (bool wide : {true, false}) {
    LineAnalyzer::UseWideBlocks(wide);
    EXPECT_TRUE(AgreesInMemory(log, settings, {kScanBufferSize, 4096}, 1));
    EXPECT_TRUE(AgreesAsStream(log, settings, {4096, kStreamChunkSize}, 2));
  }
  LineAnalyzer::UseWideBlocks(true);
}

// Makes random logs: mostly lines of the combined format, with noise, short
// lines, empty lines, long lines and every kind of line ending mixed in.
class LogMaker {
 public:
  explicit LogMaker(uint64_t seed) : rng_(seed) {}

  std::string Log() {
    std::string log;
    long_lines_ = OneIn(12);
    instants_.clear();
    const bool runs = OneIn(3);
    const bool neighbours = OneIn(3);
    const int lines = static_cast<int>(Between(0, OneIn(4) ? 3 : 40));
    for (int i = 0; i < lines; ++i) {
      if (runs && OneIn(4)) {
        log += RunOfShortLines();
        continue;
      }
      if (neighbours && OneIn(6)) {
        log += NeighbouringUris();
        continue;
      }
      log += Line();
      log += LineEnd();
    }
    if (OneIn(3) && !log.empty() && log.back() == '\n') {
      log.pop_back();
      if (OneIn(3) && !log.empty() && log.back() == '\r') log.pop_back();
      if (OneIn(4)) log += '\r';
    }
    return log;
  }

  ScanSettings Settings() {
    ScanSettings s;
    if (OneIn(2)) {
      s.time_position = 3;
      s.uri_position = 6;
    } else {
      s.time_position = Position();
      s.uri_position = Position();
    }
    switch (Between(0, 7)) {
      case 0:
        s.start_time = kMin;
        s.end_time = kMax;
        break;
      case 1:
        s.start_time = s.end_time = kZeroInstant;
        break;
      case 2:
        s.start_time = kZeroInstant - Between(0, 1);
        s.end_time = kBase + Between(-3600, 3600);
        break;
      case 3:
        s.start_time = kZeroInstant + 1;
        s.end_time = kMax;
        break;
      case 4:
        s.start_time = static_cast<int64_t>(rng_());
        s.end_time = static_cast<int64_t>(rng_());
        break;
      case 5:
        // Around an instant that a timestamp of the log stands for: a
        // reading off by a second, or a day, moves the line out.
        if (!instants_.empty()) {
          const int64_t instant = instants_[Between(0, instants_.size() - 1)];
          s.start_time = instant - Between(0, 1);
          s.end_time = instant + Between(0, 1);
          break;
        }
        [[fallthrough]];
      default:
        s.start_time = kBase - Between(0, 4 * 3600);
        s.end_time = kBase + Between(-60, 4 * 3600);
        break;
    }
    return s;
  }

 private:
  int64_t Between(int64_t low, int64_t high) {
    return std::uniform_int_distribution<int64_t>(low, high)(rng_);
  }
  bool OneIn(int n) { return Between(1, n) == 1; }
  template <size_t N>
  const char* Pick(const char* const (&choices)[N]) {
    return choices[Between(0, N - 1)];
  }

  int64_t Position() {
    switch (Between(0, 9)) {
      case 0:
        return -Between(1, 3);
      case 1:
        return kMax - Between(0, 1);
      case 2:
        return OneIn(2) ? kMin : int64_t{1} << Between(32, 62);
      default:
        return Between(0, 8);
    }
  }

  std::string LineEnd() {
    switch (Between(0, 9)) {
      case 0:
      case 1:
        return "\r\n";
      case 2:
        return "\r\r\n";
      case 3:
        return "\n\r";
      default:
        return "\n";
    }
  }

  // Empty lines, lines of a lone carriage return and lines with too few
  // fields, in runs long enough to fill whole blocks of 64 bytes, which the
  // scan counts a block at a time.
  std::string RunOfShortLines() {
    const int64_t count = Between(1, 300);
    const int64_t kind = Between(0, 3);
    std::string run;
    for (int64_t i = 0; i < count; ++i) {
      switch (kind == 3 ? Between(0, 2) : kind) {
        case 0:
          run += "\n";
          break;
        case 1:
          run += OneIn(20) ? "\r\r\n" : "\r\n";
          break;
        default:
          run += ShortLine() + LineEnd();
          break;
      }
    }
    return run;
  }

  // Lines one after another whose URIs have one length and differ in one
  // byte, at every position in turn: a line's URI is taken to be the last
  // line's when their bytes match, and a comparison that left out a byte,
  // or a word across an 8- or 16-byte edge, would count one for the other.
  std::string NeighbouringUris() {
    // Up to past two words and a half, or about the 64 bytes past which
    // byte strings are compared otherwise.
    static constexpr int64_t kLong[] = {63, 64, 65, 72};
    const size_t length =
        static_cast<size_t>(OneIn(4) ? kLong[Between(0, std::size(kLong) - 1)] : Between(1, 40));
    std::string uri = "/";
    while (uri.size() < length) uri += static_cast<char>(Between('a', 'z'));
    uri.resize(length);
    std::string run;
    const std::string stamp = "[" + FormatTimestamp(kBase, 0) + "]";
    for (size_t at = 0; at < length; ++at) {
      std::string other = uri;
      other[at] = other[at] == 'q' ? 'r' : 'q';
      run += "1.1.1.1 - - " + stamp + " \"GET " + uri + " HTTP/1.1\" 200 1\n";
      run += "1.1.1.1 - - " + stamp + " \"GET " + other + " HTTP/1.1\" 200 1" + LineEnd();
    }
    return run;
  }

  std::string Line() {
    if (long_lines_ && OneIn(3)) return LongLine();
    switch (Between(0, 12)) {
      case 0:
        return "";
      case 1:
        return Noise(Between(0, 30));
      case 12:
        return "{\"time_local\":\"" + FormatTimestamp(kBase, 0) + "\",\"request\":\"GET " + Path() +
               " HTTP/1.1\"}";
      case 2:
        return ShortLine();
      default:
        return CombinedLine(Path());
    }
  }

  std::string Path() {
    static constexpr const char* kPaths[] = {
        "/",
        "/favicon.ico",
        "/index.html",
        "/api/v1/items?id=3&x=[1]",
        "/静态/首页.html",
        "/a\"b",
        "/back\\slash",
        "/bad\xff\xfe",
        "/cut\xe4\xb8",
        "/tab\tx",
        ("/\xef\xbb\xbf"
         "bom"),
        "/ctrl\x01\x1b",
        "/named\x07\x08\x0b\x0c",
        "/overlong\xf0\x8f\xbf\xbf\xe0\x9f\xbf\xc1\xbf",
        "/del\x7f",
        "/emoji\xf0\x9f\x98\x80",
        "/nbsp\xc2\xa0",
        "/zw\xe2\x80\x8b",
        "/surrogate\xed\xa0\x80",
        "/[x]",
        "/favicon.ico?v=2",
        "//",
        "/a\rb",
    };
    if (OneIn(4)) return "/" + Noise(Between(0, 8));
    return Pick(kPaths);
  }

  std::string Stamp() {
    static constexpr int kZones[] = {0, 480, -420, 330, -720, 840, 59};
    const int zone = kZones[Between(0, std::size(kZones) - 1)];
    switch (Between(0, 19)) {
      case 0:
        return "[" + Noise(Between(0, 12)) + " " + Noise(Between(0, 6)) + "]";
      case 16:
      case 17:
        // $time_iso8601, one field: the URI's position then holds another
        // part of the request, and a position one less the URI.
        return "[" + FormatIsoTimestamp(kBase + Between(-4 * 3600, 4 * 3600), zone, OneIn(2)) + "]";
      case 18:
        return FormatIsoTimestamp(kBase + Between(-5, 5), zone, OneIn(2)) +
               Pick({"", "]", "]]", ".5", "Zz", " "});
      case 19:
        return "[" +
               FormatIsoTimestamp(kBase + Between(-5, 5), 0)
                   .replace(static_cast<size_t>(Between(0, 24)), 1,
                            Pick({"", "1", "-", ":", " ", "t"})) +
               "]";
      case 1:
        return "[32/Nov/2023:22:13:20 +0000]";
      case 2:
        return "[14/Nov/2023:22:13:20.5 +0000]";
      case 3:
        return "[[" + FormatTimestamp(kBase + Between(-5, 5), zone) + "]]";
      case 4:
      case 5:
      case 6:
      case 7:
        return "[" + EdgeStamp(zone) + "]";
      default:
        return "[" + FormatTimestamp(kBase + Between(-4 * 3600, 4 * 3600), zone) + "]";
    }
  }

  // A timestamp near the end of February, of a year or of a day, in years
  // that are leap years or not, written out by std::chrono; its instant is
  // kept for the window. One in three is then bent at one element, to a
  // value that still has the form or one just past what the form allows.
  std::string EdgeStamp(int zone) {
    using namespace std::chrono;
    static constexpr int kYears[] = {0, 1, 4, 100, 400, 1900, 1970, 2000, 2023, 2024, 2100, 9998};
    static constexpr unsigned kMonths[] = {1, 2, 2, 3, 12};
    const year_month_day date{year{kYears[Between(0, std::size(kYears) - 1)]},
                              month{kMonths[Between(0, std::size(kMonths) - 1)]},
                              day{static_cast<unsigned>(Between(1, 2))}};
    int64_t instant = sys_seconds{sys_days{date}}.time_since_epoch().count() +
                      Between(-2 * 86400, 86400) - int64_t{zone} * 60;
    // Nothing before year 0, which has no four-digit form.
    constexpr int64_t kYearZero = -62167219200;
    if (instant < kYearZero + 86400) instant += 3 * 86400;
    std::string stamp = FormatTimestamp(instant, zone);
    if (!OneIn(3)) {
      instants_.push_back(instant);
      return stamp;
    }
    // "DD/Mon/YYYY:HH:MM:SS +hhmm"
    switch (Between(0, 7)) {
      case 0:
        return stamp.replace(0, 2, Pick({"29", "30", "31", "00"}));
      case 1:
        return stamp.replace(3, 3, Pick({"feb", "FEB", "Fe", "Feb."}));
      case 2:
        return stamp.replace(12, 2, Pick({"24", "23", "00"}));  // the hour
      case 3:
        return stamp.replace(stamp[12] == '0' ? 12 : 15, 1, "");  // one digit
      case 4:
        return stamp.replace(15, 2, Pick({"60", "59"}));  // the minute
      case 5:
        return stamp.replace(18, 2, Pick({"60", "59"}));  // the second
      case 6:
        return stamp.insert(
            20, Pick({".5", ".999999999", ".1000000000", ".0000000000001", ".", ",5", " "}));
      default:
        return stamp.replace(21, 5, Pick({"+-130", "-+1-3", "+9999", "+0-5", "-00+9", "+000"}));
    }
  }

  std::string CombinedLine(const std::string& path) {
    static constexpr const char* kAgents[] = {
        "curl/8.0", "Mozilla/5.0 (X11; Linux x86_64) Gecko/20100101 Firefox/120.0", "-",
        "\xe6\xb5\x8f\xe8\xa7\x88\xe5\x99\xa8 \"quoted\" \\", ""};
    std::string line = std::to_string(Between(1, 255)) + ".0.0." + std::to_string(Between(1, 9));
    line += OneIn(10) ? "  - " : " - ";
    line += OneIn(8) ? "us er" : "-";
    line += " " + Stamp() + " \"" + Pick({"GET", "POST", "HEAD", ""}) + " " + path;
    line +=
        " HTTP/1.1\" " + std::to_string(Between(100, 599)) + " " + std::to_string(Between(0, 9999));
    line += " \"" + std::string(Pick({"-", "https://example.org/", "\xe4\xb8\xad"})) + "\" \"";
    line += Pick(kAgents);
    line += "\"";
    if (OneIn(10)) line = "\xef\xbb\xbf" + line;
    if (OneIn(10)) line += " " + Noise(Between(0, 6));
    return line;
  }

  std::string ShortLine() {
    std::string line = Pick({"x", "1.2.3.4", "[", "-", "/"});
    const int fields = static_cast<int>(Between(0, 5));
    for (int i = 0; i < fields; ++i) line += " " + std::string(Pick({"-", "/a", "[x", "]", ""}));
    return line;
  }

  // Longer than the larger test buffers, so that it is reduced as it is read.
  std::string LongLine() {
    const size_t length = static_cast<size_t>(Between(4000, 9000));
    switch (Between(0, 3)) {
      case 0:
        return CombinedLine("/" + std::string(length, 'p'));
      case 1: {
        std::string path = "/";
        while (path.size() < length) path += Noise(64);
        // Noise can hold spaces and line feeds; the URI is then cut short.
        return CombinedLine(path);
      }
      case 2: {
        std::string line = CombinedLine(Path());
        while (line.size() < length) line += " " + std::string(Pick({"a", "\xe4\xb8\xad", "\"\\"}));
        return line + (OneIn(2) ? "\r" : "");
      }
      default:
        return Noise(length);
    }
  }

  // Bytes biased towards those that matter to line cutting, field splitting
  // and rendering.
  std::string Noise(int64_t length) {
    static constexpr const char* kPieces[] = {" ",
                                              " ",
                                              " ",
                                              "\n",
                                              "\r",
                                              "\r\n",
                                              "\"",
                                              "\\",
                                              "[",
                                              "]",
                                              "\t",
                                              "/",
                                              "/favicon.ico",
                                              "\xe4\xb8\xad",
                                              "\xef\xbb\xbf",
                                              "\xe4",
                                              "\xb8",
                                              "\xf0\x9f",
                                              "\xc2\xa0",
                                              "\x7f",
                                              "\x01",
                                              "14/Nov/2023:22:13:20",
                                              "+0000",
                                              "[14/Nov/2023:22:13:20",
                                              "+0800]",
                                              "a",
                                              "Z",
                                              "0"};
    std::string text;
    while (static_cast<int64_t>(text.size()) < length) {
      if (OneIn(5)) {
        text += static_cast<char>(Between(0, 255));
      } else {
        text += Pick(kPieces);
      }
    }
    return text;
  }

  std::mt19937_64 rng_;
  bool long_lines_ = false;
  std::vector<int64_t> instants_;  // of the log's unbent edge timestamps
};

TEST(DifferentialRandom, InMemorySourcesAgreeWithReference) {
  for (uint64_t seed = 1; seed <= 250; ++seed) {
    // Fields are located 64 bytes at a time where the processor allows;
    // every other log checks the 16-byte blocks too.
    LineAnalyzer::UseWideBlocks(seed % 2 == 0);
    LogMaker maker(seed);
    const std::string log = maker.Log();
    for (int i = 0; i < 3; ++i) {
      ASSERT_TRUE(AgreesInMemory(log, maker.Settings(), kFewBufferSizes, seed)) << "seed " << seed;
    }
  }
  LineAnalyzer::UseWideBlocks(true);
}

TEST(DifferentialRandom, ParallelFileScanAgreesWithReference) {
  ScratchDir dir;
  for (uint64_t seed = 1001; seed <= 1100; ++seed) {
    LogMaker maker(seed);
    const std::string log = maker.Log();
    // Every read is a system call here: the tiniest buffers only for short logs.
    std::mt19937_64 rng(seed);
    const size_t buffer_size = log.size() < 512
                                   ? std::uniform_int_distribution<size_t>(1, 16)(rng)
                                   : std::uniform_int_distribution<size_t>(17, 300)(rng);
    ASSERT_TRUE(AgreesFromFile(dir, log, maker.Settings(), {buffer_size, kScanBufferSize}))
        << "seed " << seed;
  }
}

TEST(DifferentialRandom, StreamScanAgreesWithReference) {
  for (uint64_t seed = 2001; seed <= 2150; ++seed) {
    LogMaker maker(seed);
    const std::string log = maker.Log();
    std::mt19937_64 rng(seed);
    const size_t small = std::uniform_int_distribution<size_t>(1, 300)(rng);
    ASSERT_TRUE(AgreesAsStream(log, maker.Settings(), {small, 1, 4096, kStreamChunkSize}, seed))
        << "seed " << seed;
  }
}

TEST(DifferentialFailure, ScanReturnsTheSourceFailure) {
  const std::string log = "x /a [14/Nov/2023:22:13:20 +0000] y\nx /b [14/Nov";
  for (size_t buffer_size : {size_t{1}, size_t{8}, kScanBufferSize}) {
    FailingSource source(log, 3, "disk on fire");
    ScanOutcome outcome = ScanOnThisThread(source, {kMin, kMax, 2, 1}, buffer_size);
    EXPECT_FALSE(outcome.status.ok()) << "buffer " << buffer_size;
    EXPECT_EQ(outcome.status.message(), "disk on fire") << "buffer " << buffer_size;
    // The same through the chunk queue, the failure perhaps inside a line
    // being reduced.
    FailingSource stream_source(log, 3, "disk on fire");
    outcome = ScanStream(stream_source, {kMin, kMax, 2, 1}, 2, buffer_size);
    EXPECT_EQ(outcome.status.message(), "disk on fire") << "chunk " << buffer_size;
  }
}

TEST(DifferentialFailure, AnalyzeSourceReportsTheReasonAndWritesNothing) {
  ScratchDir dir;
  const std::string report_path = dir.Write("report", "");
  const std::string note_path = dir.Write("note", "");
  const int report_fd = open(report_path.c_str(), O_WRONLY | O_CLOEXEC);
  const int note_fd = open(note_path.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(report_fd, 0);
  ASSERT_GE(note_fd, 0);

  FailingSource source("x /a [14/Nov/2023:22:13:20 +0000] y\nshort\n", 10, "disk on fire");
  Status s = AnalyzeSource(source, "access.log", {kMin, kMax, 2, 1}, {report_fd, note_fd});
  close(report_fd);
  close(note_fd);

  EXPECT_FALSE(s.ok());
  EXPECT_NE(s.message().find("disk on fire"), std::string::npos) << s.message();
  EXPECT_NE(s.message().find("access.log"), std::string::npos) << s.message();
  std::FILE* report = std::fopen(report_path.c_str(), "rb");
  std::FILE* note = std::fopen(note_path.c_str(), "rb");
  ASSERT_NE(report, nullptr);
  ASSERT_NE(note, nullptr);
  EXPECT_EQ(std::fgetc(report), EOF) << "the report was written to";
  EXPECT_EQ(std::fgetc(note), EOF) << "a note was written";
  std::fclose(report);
  std::fclose(note);
}

}  // namespace
}  // namespace uritally::testing
