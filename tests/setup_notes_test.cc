// SPDX-License-Identifier: Apache-2.0
// End-to-end tests of the notes that point at a wrong setup: URI fields
// that do not look like URIs, the positions that the lines suggest, a
// window that holds no line. The report stays as it is; only the notes
// after it tell.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "report_matchers.h"
#include "test_util.h"

namespace uritally::testing {
namespace {

// A combined log of one minute, with a request logged as "-" (a connection
// closed before its request line: 408) and one logged as "" (400).
const std::string kCombined =
    "203.0.113.9 - - [01/Dec/2026:08:00:00 +0800] \"GET /a HTTP/1.1\" 200 512 \"-\" "
    "\"curl/8.5.0\"\n"
    "198.51.100.7 - - [01/Dec/2026:08:00:01 +0800] \"GET /b?q=1 HTTP/1.1\" 200 512 "
    "\"https://example.org/\" \"Mozilla/5.0 (X11; Linux x86_64)\"\n"
    "203.0.113.9 - - [01/Dec/2026:08:00:02 +0800] \"POST /api/login HTTP/1.1\" 302 0 \"-\" "
    "\"curl/8.5.0\"\n"
    "192.0.2.4 - - [01/Dec/2026:08:00:03 +0800] \"-\" 408 0 \"-\" \"-\"\n"
    "203.0.113.9 - - [01/Dec/2026:08:00:04 +0800] \"GET /a HTTP/1.1\" 304 0 \"-\" \"curl/8.5.0\"\n"
    "203.0.113.9 - - [01/Dec/2026:08:00:05 +0800] \"GET http://example.org/p HTTP/1.1\" 200 9 "
    "\"-\" \"curl/8.5.0\"\n"
    "192.0.2.4 - - [01/Dec/2026:08:00:06 +0800] \"\" 400 0 \"-\" \"-\"\n"
    "203.0.113.9 - - [01/Dec/2026:08:00:07 +0800] \"OPTIONS * HTTP/1.1\" 200 0 \"-\" "
    "\"curl/8.5.0\"\n";

// The same requests without the two that were logged without one.
std::string Clean() {
  std::string log;
  for (size_t from = 0; from < kCombined.size();) {
    const size_t end = kCombined.find('\n', from) + 1;
    const std::string line = kCombined.substr(from, end - from);
    if (line.find("\"-\" 4") == std::string::npos && line.find("\"\" 4") == std::string::npos) {
      log += line;
    }
    from = end;
  }
  return log;
}

// Every line of `log` with `prefix` before it.
std::string Prefixed(const std::string& prefix, const std::string& log) {
  std::string out;
  for (size_t from = 0; from < log.size();) {
    const size_t end = log.find('\n', from) + 1;
    out += prefix + log.substr(from, end - from);
    from = end;
  }
  return out;
}

constexpr int64_t kMinute = kDayStart + 8 * 3600;  // 01/Dec/2026:08:00:00 +0800

// The clean log as `log_format` with `[$time_iso8601]` in place of
// `[$time_local]` writes it, the zone written "+08:00", or "Z" when `utc`.
std::string Iso(bool utc = false) {
  std::string log = Clean();
  for (size_t at; (at = log.find("[01/Dec/2026:08:00:0")) != std::string::npos;) {
    const char second = log[at + 20];
    log.replace(at, 28,
                utc ? std::string("[2026-12-01T00:00:0") + second + "Z]"
                    : std::string("[2026-12-01T08:00:0") + second + "+08:00]");
  }
  return log;
}

// The requests of the clean log as nginx's JSON log_format (escape=json)
// writes them.
std::string Json() {
  std::string log;
  for (const char* request :
       {"GET /a HTTP/1.1", "GET /b?q=1 HTTP/1.1", "POST /api/login HTTP/1.1"}) {
    log += std::string(
               "{\"time_local\":\"01/Dec/2026:08:00:00 +0800\",\"remote_addr\":\"203.0.113.9\","
               "\"request\":\"") +
           request + "\",\"status\":200,\"http_user_agent\":\"curl/8.5.0\"}\n";
  }
  return log;
}

// The note on `n` counted lines whose URI field does not look like a URI,
// the first of them at `where` ("第 4 行"), its field `uri`.
std::string OddUriNote(int n, const std::string& where, const std::string& uri) {
  return "注意：" + std::to_string(n) + " 行计入统计的 URI 字段不像 URI（首例：" + where +
         "，URI 字段为“" + uri +
         "”），请检查 -uri_position；常见而无害的原因是请求记为 \"-\"（连接在发出请求之前关闭，"
         "状态码多为 408 或 400）\n";
}

std::string UriSuggestion(int k) {
  return "注意：这些行的字段 " + std::to_string(k) + " 像 URI：-uri_position " + std::to_string(k) +
         "？\n";
}

TEST(SetupNotes, ReportUnchangedNotesTellTheSetup) {
  const struct {
    const char* what;
    std::vector<std::pair<std::string, std::string>> logs;  // name, contents
    int64_t start, end, time_position, uri_position;
    std::string listed, notes;
  } cases[] = {
      {"clean combined log",
       {{"access.log", Clean()}},
       kMinute,
       kMinute + 59,
       3,
       6,
       "/a 2\n* 1\n/api/login 1\n/b?q=1 1\nhttp://example.org/p 1\n",
       ""},
      // No suggestion: the two lines hold no URI anywhere.
      {"requests logged as \"-\"",
       {{"access.log", kCombined}},
       kMinute,
       kMinute + 59,
       3,
       6,
       "/a 2\n* 1\n/api/login 1\n/b?q=1 1\n400 1\n408 1\nhttp://example.org/p 1\n",
       OddUriNote(2, "第 4 行", "408")},
      {"-uri_position 5",
       {{"access.log", kCombined}},
       kMinute,
       kMinute + 59,
       3,
       5,
       "\\\"GET 4\n\\\"-\\\" 1\n\\\"OPTIONS 1\n\\\"POST 1\n\\\"\\\" 1\n",
       OddUriNote(8, "第 1 行", "\\\"GET") + UriSuggestion(6)},
      {"-uri_position 8",
       {{"access.log", kCombined}},
       kMinute,
       kMinute + 59,
       3,
       8,
       "200 4\n\\\"-\\\" 2\n302 1\n304 1\n",
       OddUriNote(8, "第 1 行", "200") + UriSuggestion(6)},
      {"-uri_position 3",
       {{"access.log", kCombined}},
       kMinute,
       kMinute + 59,
       3,
       3,
       "[01/Dec/2026:08:00:00 1\n[01/Dec/2026:08:00:01 1\n[01/Dec/2026:08:00:02 1\n"
       "[01/Dec/2026:08:00:03 1\n[01/Dec/2026:08:00:04 1\n[01/Dec/2026:08:00:05 1\n"
       "[01/Dec/2026:08:00:06 1\n[01/Dec/2026:08:00:07 1\n",
       OddUriNote(8, "第 1 行", "[01/Dec/2026:08:00:00") + UriSuggestion(6)},
      {"$host first, -uri_position 6",
       {{"access.log", Prefixed("example.org ", Clean())}},
       kMinute,
       kMinute + 59,
       4,
       6,
       "\\\"GET 4\n\\\"OPTIONS 1\n\\\"POST 1\n",
       OddUriNote(6, "第 1 行", "\\\"GET") + UriSuggestion(7)},
      // Every line at the zero instant, none in the window: the window's
      // note waits for timestamps that parse.
      {"-time_position 2",
       {{"access.log", kCombined}},
       kMinute,
       kMinute + 59,
       2,
       6,
       "",
       "注意：8 行时间戳无法解析，视为 0001-01-01 00:00:00 UTC（首例：第 1 行）\n"
       "注意：这些行的字段 3 像时间戳（[dd/Mon/yyyy:hh:mm:ss）：-time_position 3？\n"},
      {"window in milliseconds",
       {{"access.log", kCombined}},
       kMinute * 1000,
       (kMinute + 59) * 1000,
       3,
       6,
       "",
       "注意：时间窗口 1796083200000 至 1796083259000（Unix 秒）内没有日志行；日志的时间戳最早为 "
       "[01/Dec/2026:08:00:00 +0800]（1796083200），最晚为 [01/Dec/2026:08:00:07 "
       "+0800]（1796083207）\n"},
      // The latest and earliest are not the last and first lines.
      {"window missed, lines out of order",
       {{"access.log", Line("/a", "01/Dec/2026:08:00:05 +0800") +
                           Line("/a", "01/Dec/2026:08:00:01 +0800") +
                           Line("/a", "01/Dec/2026:08:00:01 +0800") + Line("/a", "x y") +
                           Line("/a", "01/Dec/2026:08:00:03 +0800")}},
       kMinute + 3600,
       kMinute + 7200,
       3,
       6,
       "",
       "注意：1 行时间戳无法解析，视为 0001-01-01 00:00:00 UTC（首例：第 4 行）\n"
       "注意：时间窗口 1796086800 至 1796090400（Unix 秒）内没有日志行；日志的时间戳最早为 "
       "[01/Dec/2026:08:00:01 +0800]（1796083201），最晚为 [01/Dec/2026:08:00:05 "
       "+0800]（1796083205）\n"},
      {"start after end",
       {{"access.log", kCombined}},
       kMinute + 59,
       kMinute,
       3,
       6,
       "",
       "注意：start_time（1796083259）晚于 end_time（1796083200），时间窗口为空\n"},
      {"several logs, one with a request logged as \"-\"",
       {{"access.log", Clean()}, {"access.log.1", kCombined}},
       kMinute,
       kMinute + 59,
       3,
       6,
       "/a 4\n* 2\n/api/login 2\n/b?q=1 2\nhttp://example.org/p 2\n400 1\n408 1\n",
       OddUriNote(2, "{1} 第 4 行", "408")},
      {"several logs, window in milliseconds",
       {{"access.log", Clean()},
        {"access.log.1", Line("/late", "01/Dec/2026:08:01:00 +0800") + Clean()}},
       kMinute * 1000,
       (kMinute + 59) * 1000,
       3,
       6,
       "",
       "注意：时间窗口 1796083200000 至 1796083259000（Unix 秒）内没有日志行；日志的时间戳最早为 "
       "[01/Dec/2026:08:00:00 +0800]（{0}，1796083200），最晚为 [01/Dec/2026:08:01:00 "
       "+0800]（{1}，1796083260）\n"},
      // One field more in front: one run suggests both positions.
      {"$host first, -time_position 3 -uri_position 6",
       {{"access.log", Prefixed("example.org ", Clean())}},
       kMinute,
       kMinute + 59,
       3,
       6,
       "",
       "注意：6 行时间戳无法解析，视为 0001-01-01 00:00:00 UTC（首例：第 1 行）\n"
       "注意：这些行的字段 4 像时间戳（[dd/Mon/yyyy:hh:mm:ss），字段 7 像 URI：-time_position 4 "
       "-uri_position 7？\n"},
      {"$time_iso8601",
       {{"access.log", Iso()}, {"access.log.1", Iso(/*utc=*/true)}},
       kMinute,
       kMinute + 59,
       3,
       5,
       "/a 4\n* 2\n/api/login 2\n/b?q=1 2\nhttp://example.org/p 2\n",
       ""},
      {"$time_iso8601, -time_position 2",
       {{"access.log", Iso()}},
       kMinute,
       kMinute + 59,
       2,
       5,
       "",
       "注意：6 行时间戳无法解析，视为 0001-01-01 00:00:00 UTC（首例：第 1 行）\n"
       "注意：这些行的字段 3 像时间戳（[yyyy-mm-ddThh:mm:ss）：-time_position 3？\n"},
      {"$time_iso8601, window missed",
       {{"access.log", Iso()}},
       kMinute + 3600,
       kMinute + 7200,
       3,
       5,
       "",
       "注意：时间窗口 1796086800 至 1796090400（Unix 秒）内没有日志行；日志的时间戳最早为 "
       "[2026-12-01T08:00:00+08:00]（1796083200），最晚为 [2026-12-01T08:00:07+08:00]（1796083207）"
       "\n"},
      // The lines have too few fields: no position reads them.
      {"JSON",
       {{"access.log", Json()}},
       kMinute,
       kMinute + 59,
       3,
       6,
       "",
       "注意：3 行字段数不足，未计入统计（首例：第 1 行）\n"
       "注意：3 行以“{”开头，是 JSON 格式的日志（首例：第 1 行），无法按字段位置读取；请用 jq "
       "把每行转成 uritally 能读的行，经 -f - 读入（见 man uritally 的 JSON LOGS）\n"},
      // A quiet minute of load-balancer checks, between lines outside it.
      {"only / and /favicon.ico in the window",
       {{"access.log",
         Line("/a", "01/Dec/2026:07:59:00 +0800") + Line("/", "01/Dec/2026:08:00:10 +0800") +
             Line("/favicon.ico", "01/Dec/2026:08:00:20 +0800") +
             Line("/", "01/Dec/2026:08:00:30 +0800") + Line("/b", "01/Dec/2026:08:01:00 +0800")},
        {"access.log.1", Line("/", "01/Dec/2026:08:00:40 +0800")}},
       kMinute,
       kMinute + 59,
       3,
       6,
       "",
       "注意：时间窗口内的 4 行都是 / 或 /favicon.ico，未计入统计\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    std::vector<std::string> args;
    for (const auto& [name, contents] : c.logs) args.push_back(dir.Write(name, contents));
    std::vector<std::string> options =
        Options(args[0], c.start, c.end, c.time_position, c.uri_position);
    options.insert(options.end(), args.begin() + 1, args.end());
    RunResult r = RunUritally(options);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(WithoutRunTime(r.out), Report(c.listed));
    std::string notes = c.notes;
    // "{i}" stands for log i as named on the command line.
    for (size_t i = 0; i < args.size(); ++i) {
      const std::string mark = "{" + std::to_string(i) + "}";
      if (size_t at = notes.find(mark); at != std::string::npos) notes.replace(at, 3, args[i]);
    }
    EXPECT_EQ(r.err, notes);
  }
}

}  // namespace
}  // namespace uritally::testing
