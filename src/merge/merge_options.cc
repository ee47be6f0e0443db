// SPDX-License-Identifier: Apache-2.0
#include "merge/merge_options.h"

#include <cstdint>
#include <optional>

#include "common/render.h"
#include "common/shown_name.h"
#include "common/standard_input.h"

namespace uritally {

// Turns the arguments of uritally-merge into one MergeCommand in a single pass from left to right,
// and holds the texts for help and version. ParseMergeCommand passes option values to ParseTop and
// ParseForm, whose empty result becomes a kError command built by Error and Invalid. The first
// help, version or error met returns at once, so later arguments are not looked at. Nothing is
// printed or opened here.
const std::string_view kMergeUsage =
    "用法：uritally-merge [选项] [报告 ...]\n"
    "把 uritally 的报告相加，按同样的次序写出一份排名。\n"
    "没有报告或报告为“-”时读标准输入；“--”之后的参数都是报告。\n"
    "\n"
    "      --top N          只列出排名的前 N 行，其余的合计为最后一行\n"
    "      --paths          URI 在第一个“?”处截断，同一路径的次数相加\n"
    "      --format 格式    text（默认，报告本身）、tsv、csv、json、ndjson 或 html\n"
    "  -h, --help           显示本帮助并退出\n"
    "      --version        显示版本并退出\n";

// URITALLY_VERSION has to be a string literal, since it is joined to its neighbours at compile
// time.
const std::string_view kMergeVersion = "uritally-merge " URITALLY_VERSION "\n";

namespace {

// A count as --top takes it: decimal digits only, within 64 bits.
std::optional<uint64_t> ParseTop(std::string_view text) {
  // Without this test the loop would not run and "--top=" would pass as 0.
  if (text.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    // Tests before multiplying, as unsigned arithmetic would wrap silently. With value
    // 1844674407370955161 a next digit 5 just fits UINT64_MAX, while 6 lowers the bound to
    // 1844674407370955160 and is refused.
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

std::optional<Form> ParseForm(std::string_view text) {
  static constexpr struct {
    std::string_view name;
    Form form;
  } kForms[] = {{"text", Form::kText}, {"tsv", Form::kTsv},       {"csv", Form::kCsv},
                {"json", Form::kJson}, {"ndjson", Form::kNdjson}, {"html", Form::kHtml}};
  for (const auto& f : kForms) {
    if (f.name == text) return f.form;
  }
  return std::nullopt;
}

// Starts from a fresh command, so the inputs and shape gathered so far are dropped.
MergeCommand Error(std::string line) {
  MergeCommand command;
  command.kind = MergeCommand::Kind::kError;
  command.error = "uritally-merge：" + line + "\n";
  return command;
}

std::string Invalid(std::string_view option, std::string_view value, std::string_view wanted) {
  std::string line = std::string(option) + " 的值无效：“";
  AppendEscaped(value, &line);
  return line + "”（" + std::string(wanted) + "）";
}

}  // namespace

MergeCommand ParseMergeCommand(const std::vector<std::string>& args) {
  MergeCommand command;
  bool options = true;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // The size test lets "-" and an empty argument through as inputs, and guards arg[0].
    if (!options || arg.size() < 2 || arg[0] != '-') {
      command.inputs.push_back(arg);
      continue;
    }
    if (arg == "--") {
      options = false;
      continue;
    }
    if (arg == "-h" || arg == "--help") {
      command.kind = MergeCommand::Kind::kHelp;
      return command;
    }
    if (arg == "--version") {
      command.kind = MergeCommand::Kind::kVersion;
      return command;
    }
    // "--name=value" or "--name value" for the options that take a value.
    const size_t equals = arg.find('=');
    // Without a '=', equals is npos and the name is the whole argument.
    const std::string name = arg.substr(0, equals);
    if (name == "--top" || name == "--format") {
      std::string value;
      if (equals != std::string::npos) {
        value = arg.substr(equals + 1);
      } else if (i + 1 < args.size()) {
        // Takes the next argument whatever it looks like, so "--top --paths" fails on the value
        // "--paths".
        value = args[++i];
      } else {
        return Error(name + " 缺少值");
      }
      if (name == "--top") {
        // "--top 0" gives a set optional holding 0, which differs from no --top.
        command.shape.top = ParseTop(value);
        if (!command.shape.top) return Error(Invalid(name, value, "应为非负十进制整数"));
      } else {
        const std::optional<Form> form = ParseForm(value);
        if (!form) return Error(Invalid(name, value, "应为 text、tsv、csv、json、ndjson 或 html"));
        command.shape.form = *form;
      }
      continue;
    }
    if (name == "--paths") {
      if (equals != std::string::npos) return Error("--paths 不带值");
      command.shape.paths = true;
      continue;
    }
    return Error("未知选项：" + ShownName(arg));
  }
  // Reached with no inputs also when "--" is the last argument.
  if (command.inputs.empty()) command.inputs.push_back(std::string(kStandardInput));
  return command;
}

}  // namespace uritally
