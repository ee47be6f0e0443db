#include "merge/merge_options.h"

#include "common/shown_name.h"
#include "common/standard_input.h"

namespace uritally {

const std::string_view kMergeUsage =
    "用法：uritally-merge [选项] [报告 ...]\n"
    "把 uritally 的报告相加，按同样的次序写出一份排名。\n"
    "没有报告或报告为“-”时读标准输入；“--”之后的参数都是报告。\n"
    "\n"
    "  -h, --help  显示本帮助并退出\n";

MergeCommand ParseMergeCommand(const std::vector<std::string>& args) {
  MergeCommand command;
  bool options = true;
  for (const std::string& arg : args) {
    if (options && arg == "--") {
      options = false;
    } else if (options && (arg == "-h" || arg == "--help")) {
      command.kind = MergeCommand::Kind::kHelp;
      return command;
    } else if (options && arg.size() > 1 && arg[0] == '-') {
      command.kind = MergeCommand::Kind::kError;
      command.error = "uritally-merge：未知选项：" + ShownName(arg) + "\n";
      return command;
    } else {
      command.inputs.push_back(arg);
    }
  }
  if (command.inputs.empty()) command.inputs.push_back(std::string(kStandardInput));
  return command;
}

}  // namespace uritally
