// SPDX-License-Identifier: Apache-2.0
#include "settings.h"

#include <unistd.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "common/output.h"
#include "common/render.h"

namespace uritally {

Settings& settings() {
  // Built on the first call and kept until the process exits, so the field addresses that flags()
  // registers stay valid.
  static Settings values;
  return values;
}

const options::FlagSet& flags() {
  // The lambda runs once, on the first call. It passes the addresses of the fields, so a parsed
  // value lands straight in settings().
  static const options::FlagSet set = [] {
    Settings& s = settings();
    options::FlagSet fs;
    fs.String(&s.f, "f", "日志文件路径");
    fs.Int64(&s.start_time, "start_time", "开始时间");
    fs.Int64(&s.end_time, "end_time", "结束时间");
    fs.Int64(&s.time_position, "time_position", "时间在nginx日志的位置，从0计数");
    fs.Int64(&s.uri_position, "uri_position", "uri在nginx日志的位置，从0计数");
    return fs;
  }();
  return set;
}

std::string UsageText() {
  return "分析Nginx日志（给定时间段内的uri请求次数）:\n" + flags().Defaults();
}

std::string OptionsAfterLogs(const std::vector<std::string>& args, size_t stop, size_t operands) {
  // The first match ends the search, so one line is told however many options follow. `stop` is
  // used only then, and must index `args`.
  for (size_t i = operands; i < args.size(); ++i) {
    if (flags().Names(args[i])) {
      // The arguments are shown escaped, on one line, as the report shows URIs.
      std::string text = "注意：选项的解析在“";
      AppendEscaped(args[stop], &text);
      text += "”处停止，其后的参数（包括“";
      AppendEscaped(args[i], &text);
      return text + "”）都被当作日志文件；选项应写在日志文件之前\n";
    }
  }
  return "";
}

std::string MissingOptions(const std::vector<std::string>& given) {
  const Settings& s = settings();
  const struct {
    const char* name;
    bool set;  // holds a value other than the one that counts as not given
  } options[] = {
      {"f", !s.f.empty()},
      {"start_time", s.start_time != 0},
      {"end_time", s.end_time != 0},
      {"time_position", s.time_position != 0},
      {"uri_position", s.uri_position != 0},
  };
  std::string missing, zero, empty;
  for (const auto& o : options) {
    if (o.set) continue;
    const bool named = std::find(given.begin(), given.end(), o.name) != given.end();
    // -uri_position given as 0 goes to `zero`, -f given empty to `empty`, and an option absent
    // from `given` to `missing`. The string_view makes == compare characters, not pointers.
    std::string& list = !named ? missing : o.name == std::string_view("f") ? empty : zero;
    // The first name gets a bare dash, later ones the separator before it: -start_time、-end_time.
    list += (list.empty() ? "-" : "、-") + std::string(o.name);
  }
  std::string text;
  if (!missing.empty()) text += "注意：缺少选项 " + missing + "\n";
  if (!empty.empty()) text += "注意：" + empty + " 为空，与未给出相同\n";
  if (!zero.empty()) text += "注意：" + zero + " 为 0，与未给出相同\n";
  return text;
}

void usage() {
  // Nothing useful can be done when standard error cannot be written.
  (void)WriteAll(STDERR_FILENO, UsageText());
}

}  // namespace uritally
