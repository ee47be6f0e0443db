#include "run/notes.h"

namespace uritally {
namespace {

// The example of one kind of line: where the first of them is. With
// several logs it names the log, as the user named it.
std::string FirstExample(const std::vector<LogName>& logs, size_t log, uint64_t line) {
  if (logs.size() == 1) return "（首例：第 " + std::to_string(line) + " 行）";
  return "（首例：" + logs[log].named + " 第 " + std::to_string(line) + " 行）";
}

}  // namespace

std::string NotesText(const std::vector<LogName>& logs, const std::vector<LineNotes>& notes) {
  int64_t short_lines = 0;
  int64_t bad_times = 0;
  size_t short_log = 0;
  size_t bad_time_log = 0;
  for (size_t i = notes.size(); i-- > 0;) {
    short_lines += notes[i].short_lines;
    bad_times += notes[i].bad_times;
    if (notes[i].first_short_line != 0) short_log = i;
    if (notes[i].first_bad_time_line != 0) bad_time_log = i;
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
  }
  return text;
}

}  // namespace uritally
