// SPDX-License-Identifier: Apache-2.0
#include "merge/forms.h"

#include <charconv>
#include <cstring>
#include <string>
#include <string_view>

#include "analysis/report.h"
#include "common/render.h"
#include "merge/html_page.h"
#include "report/report_writer.h"
#include "report/row_writer.h"

namespace uritally {
namespace {

// The room of a row beyond its escaped URI: separators, quotes, a count of
// at most 20 digits and the JSON keys.
constexpr size_t kRowRoom = 64;

char* PutCount(char* p, int64_t count) { return std::to_chars(p, p + 20, count).ptr; }

char* Put(char* p, std::string_view text) {
  std::memcpy(p, text.data(), text.size());
  return p + text.size();
}

// Most URIs are plain ASCII (common/render), which no form escapes but
// for a comma in CSV: they are copied as they are, checked once.

struct TsvRow {
  std::string scratch;
  size_t Bound(const kv& e) const { return kEscapeGrowth * e.Key.size() + kRowRoom; }
  char* Make(char* p, const kv& e, size_t) {
    p = Put(p, IsPlainAscii(e.Key) ? e.Key : Clean(e.Key, &scratch));
    *p++ = '\t';
    p = PutCount(p, e.Value);
    *p++ = '\n';
    return p;
  }
};

struct CsvRow {
  std::string scratch;
  size_t Bound(const kv& e) const { return kEscapeGrowth * e.Key.size() + kRowRoom; }
  char* Make(char* p, const kv& e, size_t) {
    if (IsPlainCsv(e.Key)) {
      p = Put(p, e.Key);
    } else {
      p = PutCsvField(p, Clean(e.Key, &scratch));
    }
    *p++ = ',';
    p = PutCount(p, e.Value);
    *p++ = '\n';
    return p;
  }
};

// {"uri":…,"count":…}, after a comma and a line feed but for the first
// row of a json array, and followed by a line feed in ndjson.
struct JsonRow {
  bool ndjson;
  std::string scratch;
  size_t Bound(const kv& e) const { return kEscapeGrowth * e.Key.size() + kRowRoom; }
  char* Make(char* p, const kv& e, size_t index) {
    if (!ndjson && index > 0) p = Put(p, ",\n");
    p = Put(p, "{\"uri\":");
    if (IsPlainAscii(e.Key)) {
      *p++ = '"';
      p = Put(p, e.Key);
      *p++ = '"';
    } else {
      p = PutJsonString(p, Clean(e.Key, &scratch));
    }
    p = Put(p, ",\"count\":");
    p = PutCount(p, e.Value);
    *p++ = '}';
    if (ndjson) *p++ = '\n';
    return p;
  }
};

// "URI" or "路径", "URIs" or "paths": what a row names.
std::string_view Things(const Summary& s, bool many) {
  if (s.paths) return many ? "paths" : "path";
  return many ? "URIs" : "URI";
}

// The last rows of tsv and csv: the rows left out, when there are any, and
// the totals.
std::string LastRows(const Summary& s, char separator) {
  std::string rows;
  const auto row = [&](size_t n, std::string_view after, WideCount count) {
    rows += "(" + std::to_string(n) + " ";
    rows += Things(s, n != 1);
    rows += after;
    rows += separator;
    AppendDecimal(count, &rows);
    rows += '\n';
  };
  if (s.rest_uris() > 0) row(s.rest_uris(), " left out)", s.rest_requests);
  row(s.uris, " in total)", s.requests);
  return rows;
}

// The json object's members before its ranking, from '{' on.
std::string JsonSummary(const Summary& s) {
  std::string text = "{\"run_time\":";
  AppendJsonString(s.run_time, &text);
  text += ",\"run_time_ns\":" + std::to_string(s.run_time_ns);
  text += s.paths ? ",\"paths\":true" : ",\"paths\":false";
  text += ",\"requests\":";
  AppendDecimal(s.requests, &text);
  text += ",\"uris\":" + std::to_string(s.uris);
  text += ",\"rest\":{\"uris\":" + std::to_string(s.rest_uris()) + ",\"requests\":";
  AppendDecimal(s.rest_requests, &text);
  text += "}";
  return text;
}

}  // namespace

Status WriteForm(int fd, Form form, const Summary& s, const Ranking& ss, unsigned threads) {
  switch (form) {
    case Form::kText: {
      std::string tail;
      if (s.rest_uris() > 0) {
        tail =
            "（其余 " + std::to_string(s.rest_uris()) + (s.paths ? " 个路径" : " 个 URI") + "，共 ";
        AppendDecimal(s.rest_requests, &tail);
        tail += " 次请求）\n";
      }
      return WriteRows(fd, Banner(s.run_time), ss, s.rows, ReportLine{}, tail, threads);
    }
    case Form::kTsv:
      return WriteRows(fd, "uri\tcount\n", ss, s.rows, TsvRow{}, LastRows(s, '\t'), threads);
    case Form::kCsv:
      return WriteRows(fd, "uri,count\n", ss, s.rows, CsvRow{}, LastRows(s, ','), threads);
    case Form::kJson:
      return WriteRows(fd, JsonSummary(s) + ",\"ranking\":[\n", ss, s.rows, JsonRow{false, {}},
                       s.rows > 0 ? "\n]}\n" : "]}\n", threads);
    case Form::kNdjson:
      return WriteRows(fd, "", ss, s.rows, JsonRow{true, {}}, JsonSummary(s) + "}\n", threads);
    case Form::kHtml:
      return WriteHtmlPage(fd, s, ss, threads);
  }
  return Status::Ok();
}

}  // namespace uritally
