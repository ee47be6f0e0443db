// SPDX-License-Identifier: Apache-2.0
#include "run/notes.h"

#include "analysis/field_shapes.h"
#include "common/shown_name.h"

namespace uritally {
namespace {

// The example of one kind of line: where the first of them is. With
// several logs it names the log, as the user named it. `detail`, when
// given, says what the line holds.
std::string FirstExample(const std::vector<LogName>& logs, size_t log, uint64_t line,
                         const std::string& detail = "") {
  std::string text = "（首例：";
  if (logs.size() > 1) text += ShownName(logs[log].named) + " ";
  text += "第 " + std::to_string(line) + " 行";
  if (!detail.empty()) text += "，" + detail;
  return text + "）";
}

// The kept lines of one odd kind, of every log in turn, as many as one
// input keeps.
std::vector<std::string> Samples(const std::vector<LineNotes>& notes,
                                 std::vector<std::string> LineNotes::*kind) {
  std::vector<std::string> samples;
  for (const LineNotes& n : notes) {
    for (const std::string& line : n.*kind) {
      if (samples.size() < LineNotes::kMaxSamples) samples.push_back(line);
    }
  }
  return samples;
}

// The line that suggests field `position` for `option`, when it is found
// and is not the one given already.
std::string Suggestion(int64_t position, int64_t given, const std::string& what,
                       const std::string& option) {
  if (position < 0 || position == given) return "";
  const std::string k = std::to_string(position);
  return "注意：这些行的字段 " + k + " 像" + what + "：" + option + " " + k + "？\n";
}

// Whether field `position` of most of `lines` `looks` like what was sought.
bool MostlyLike(const std::vector<std::string>& lines, int64_t position,
                bool (*looks)(std::string_view)) {
  size_t alike = 0;
  for (const std::string& line : lines) {
    size_t from = 0;
    for (int64_t k = 0; k < position && from != std::string::npos; ++k) {
      from = line.find(' ', from);
      if (from != std::string::npos) ++from;
    }
    if (position < 0 || from == std::string::npos) continue;
    const std::string_view field = std::string_view(line).substr(from, line.find(' ', from) - from);
    alike += looks(field);
  }
  return 2 * alike > lines.size();
}

// The line that suggests a timestamp's position for most lines whose
// timestamp does not parse. A field put before both (a $host first) moves
// the URI too: when the URI's field of those lines does not hold one and
// another does, that field is suggested in the same line, so that one run
// more fixes both.
std::string TimeSuggestion(const std::vector<std::string>& samples, const ScanSettings& settings) {
  std::string what = "时间戳（[dd/Mon/yyyy:hh:mm:ss）";
  int64_t time_at = FieldMostLike(samples, OpensTimestamp, 1);
  if (time_at < 0) {
    what = "时间戳（[yyyy-mm-ddThh:mm:ss）";
    time_at = FieldMostLike(samples, OpensIsoTimestamp, 1);
  }
  if (time_at < 0 || time_at == settings.time_position) return "";
  const int64_t uri_at = MostlyLike(samples, settings.uri_position, LooksLikeUri)
                             ? -1
                             : FieldMostLike(samples, LooksLikeUri, 0);
  if (uri_at < 0 || uri_at == settings.uri_position) {
    return Suggestion(time_at, settings.time_position, what, "-time_position");
  }
  const std::string k = std::to_string(time_at);
  const std::string u = std::to_string(uri_at);
  return "注意：这些行的字段 " + k + " 像" + what + "，字段 " + u + " 像 URI：-time_position " + k +
         " -uri_position " + u + "？\n";
}

// A timestamp seen in a log, as written and in Unix seconds; with several
// logs, the log's name too.
std::string Seen(const std::vector<LogName>& logs, size_t log, const SeenTime& seen) {
  std::string text = seen.text + "（";
  if (logs.size() > 1) text += ShownName(logs[log].named) + "，";
  return text + std::to_string(seen.instant) + "）";
}

}  // namespace

std::string NotesText(const std::vector<LogName>& logs, const std::vector<LineNotes>& notes,
                      const Counts& counts, const ScanSettings& settings) {
  int64_t short_lines = 0;
  int64_t bad_times = 0;
  uint64_t lines = 0;
  size_t short_log = 0;
  size_t bad_time_log = 0;
  size_t odd_uri_log = SIZE_MAX;
  int64_t json_lines = 0;
  size_t json_log = 0;
  int64_t left_out = 0;
  size_t earliest_log = SIZE_MAX;
  size_t latest_log = SIZE_MAX;
  for (size_t i = notes.size(); i-- > 0;) {
    const LineNotes& n = notes[i];
    lines += n.lines;
    short_lines += n.short_lines;
    bad_times += n.bad_times;
    if (n.first_short_line != 0) short_log = i;
    if (n.first_bad_time_line != 0) bad_time_log = i;
    if (n.first_odd_uri_line != 0) odd_uri_log = i;
    json_lines += n.json_lines;
    if (n.first_json_line != 0) json_log = i;
    left_out += n.left_out_in_window > 0 ? n.left_out_in_window : 0;
    // The earlier log wins a tie, as the earlier line does within a log.
    if (n.timed &&
        (earliest_log == SIZE_MAX || n.earliest.instant <= notes[earliest_log].earliest.instant)) {
      earliest_log = i;
    }
    if (n.timed &&
        (latest_log == SIZE_MAX || n.latest.instant >= notes[latest_log].latest.instant)) {
      latest_log = i;
    }
  }
  std::string text;
  if (short_lines > 0) {
    text += "注意：" + std::to_string(short_lines) + " 行字段数不足，未计入统计" +
            FirstExample(logs, short_log, notes[short_log].first_short_line) + "\n";
  }
  if (bad_times > 0) {
    text += "注意：" + std::to_string(bad_times) +
            " 行时间戳无法解析，视为 0001-01-01 00:00:00 UTC" +
            FirstExample(logs, bad_time_log, notes[bad_time_log].first_bad_time_line) + "\n";
    // Most lines that hold the fields: the position is wrong, not a line.
    if (2 * static_cast<uint64_t>(bad_times) > lines - static_cast<uint64_t>(short_lines)) {
      text += TimeSuggestion(Samples(notes, &LineNotes::bad_time_samples), settings);
    }
  }
  if (json_lines > 0) {
    // Fields split at spaces cannot be read out of JSON: the notes above
    // are no matter of positions.
    text += "注意：" + std::to_string(json_lines) + " 行以“{”开头，是 JSON 格式的日志" +
            FirstExample(logs, json_log, notes[json_log].first_json_line) +
            "，无法按字段位置读取；请用 jq 把每行转成 uritally 能读的行，经 -f - 读入"
            "（见 man uritally 的 JSON LOGS）\n";
  }
  if (odd_uri_log != SIZE_MAX) {
    // Each URI is judged once, in the tally, whatever its number of
    // requests.
    int64_t counted = 0;
    int64_t odd = 0;
    counts.ForEach([&](std::string_view uri, int64_t count) {
      counted += count;
      if (!LooksLikeUri(uri)) odd += count;
    });
    const LineNotes& first = notes[odd_uri_log];
    text += "注意：" + std::to_string(odd) + " 行计入统计的 URI 字段不像 URI" +
            FirstExample(logs, odd_uri_log, first.first_odd_uri_line,
                         "URI 字段为“" + first.first_odd_uri + "”") +
            "，请检查 -uri_position；常见而无害的原因是请求记为 \"-\""
            "（连接在发出请求之前关闭，状态码多为 408 或 400）\n";
    if (2 * odd > counted) {
      text +=
          Suggestion(FieldMostLike(Samples(notes, &LineNotes::odd_uri_samples), LooksLikeUri, 0),
                     settings.uri_position, " URI", "-uri_position");
    }
  }
  if (settings.start_time > settings.end_time) {
    text += "注意：start_time（" + std::to_string(settings.start_time) + "）晚于 end_time（" +
            std::to_string(settings.end_time) + "），时间窗口为空\n";
  } else if (counts.empty() && left_out > 0) {
    text += "注意：时间窗口内的 " + std::to_string(left_out) +
            " 行都是 / 或 /favicon.ico，未计入统计\n";
  } else if (counts.empty() && earliest_log != SIZE_MAX) {
    text += "注意：时间窗口 " + std::to_string(settings.start_time) + " 至 " +
            std::to_string(settings.end_time) + "（Unix 秒）内没有日志行；日志的时间戳最早为 " +
            Seen(logs, earliest_log, notes[earliest_log].earliest) + "，最晚为 " +
            Seen(logs, latest_log, notes[latest_log].latest) + "\n";
  }
  return text;
}

}  // namespace uritally
