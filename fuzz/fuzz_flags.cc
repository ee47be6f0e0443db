// SPDX-License-Identifier: Apache-2.0
// The option parser on argument vectors cut from the input at NUL bytes,
// with the program's five options registered against local variables.
// Checks the shape of every error message, that the outcome depends on the
// arguments alone, and that the list of defaults never changes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "common/render.h"
#include "options/flag_set.h"

namespace {

using uritally::options::FlagSet;

// Each parse gets a fresh Values, so every run starts from the same empty string and zeros, and a
// difference afterwards comes from parsing.
struct Values {
  std::string f;
  int64_t start_time = 0;
  int64_t end_time = 0;
  int64_t time_position = 0;
  int64_t uri_position = 0;

  // The defaulted comparison covers every member, so a field added here joins the checks of the
  // repeated and the extended parse by itself.
  bool operator==(const Values&) const = default;
};

// Every option registered here takes a value; the walk over the arguments at the end of the fuzz
// target relies on that when it skips the argument after an option without '='. The names must
// also stay in step with IsOption.
void Register(FlagSet* set, Values* v) {
  set->String(&v->f, "f", "日志文件路径");
  set->Int64(&v->start_time, "start_time", "开始时间");
  set->Int64(&v->end_time, "end_time", "结束时间");
  set->Int64(&v->time_position, "time_position", "时间在nginx日志的位置，从0计数");
  set->Int64(&v->uri_position, "uri_position", "uri在nginx日志的位置，从0计数");
}

// Quoting keeps empty arguments and control bytes visible: {"-f", ""} gives [ "-f" "" ], and no
// arguments give [ ].
std::string Show(const std::vector<std::string>& args) {
  std::string out = "[";
  for (const std::string& a : args) out += " " + uritally::Quote(a);
  return out + " ]";
}

// Aborting is what makes the fuzzer record the input as a crash.
[[noreturn]] void Fail(const std::vector<std::string>& args, const std::string& what) {
  std::fprintf(stderr, "Parse(%s): %s\n", Show(args).c_str(), what.c_str());
  std::abort();
}

// substr cuts the length to what is there, so a text shorter than the prefix simply compares
// unequal.
bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

bool IsOption(std::string_view name) {
  return name == "f" || name == "start_time" || name == "end_time" || name == "time_position" ||
         name == "uri_position";
}

bool IsIntOption(std::string_view name) { return IsOption(name) && name != "f"; }

// The name that an error message ends with, between `prefix` and "\n".
std::string_view NameIn(std::string_view message, std::string_view prefix) {
  // The caller must have checked the prefix and the final newline; otherwise the subtraction would
  // wrap around.
  return message.substr(prefix.size(), message.size() - prefix.size() - 1);
}

void CheckError(const std::vector<std::string>& args, const std::string& message) {
  if (message.empty() || message.back() != '\n') Fail(args, "message without final newline");
  constexpr std::string_view kUndefined = "flag provided but not defined: -";
  constexpr std::string_view kNeedsArgument = "flag needs an argument: -";
  constexpr std::string_view kInvalid = "invalid value \"";
  if (StartsWith(message, "bad flag syntax: ")) return;
  if (StartsWith(message, kUndefined)) {
    std::string_view name = NameIn(message, kUndefined);
    // "h" and "help" are not registered, yet the parser must not call them undefined.
    if (IsOption(name) || name == "h" || name == "help") {
      Fail(args, "known name reported as undefined: " + uritally::Quote(message));
    }
    return;
  }
  if (StartsWith(message, kNeedsArgument)) {
    if (!IsOption(NameIn(message, kNeedsArgument))) {
      Fail(args, "unknown name said to need an argument: " + uritally::Quote(message));
    }
    return;
  }
  if (StartsWith(message, kInvalid)) {
    // invalid value "<quoted value>" for flag -<name>: <reason>
    const size_t flag = message.rfind("\" for flag -");
    // Both searches run from the end because the quoted value is input and may hold the same text.
    // Neither accepted reason contains ": ", so in a well-formed message the last one comes right
    // after the name.
    const size_t colon = message.rfind(": ");
    if (flag == std::string::npos || colon == std::string::npos || colon < flag) {
      Fail(args, "malformed invalid-value message: " + uritally::Quote(message));
    }
    // 12 is the length of the marker from its quote to its dash. In `invalid value "x" for flag
    // -end_time: parse error` the marker starts at 16 and the colon is at 36, so the name starts
    // at 28 and has 36 - 16 - 12 = 8 characters.
    std::string_view name(message.data() + flag + 12, colon - flag - 12);
    // The 3 takes off the colon, the space and the final newline.
    std::string_view reason(message.data() + colon + 2, message.size() - colon - 3);
    // Only integer options can have an invalid value; the string option accepts any text.
    if (!IsIntOption(name) || (reason != "parse error" && reason != "value out of range")) {
      Fail(args, "malformed invalid-value message: " + uritally::Quote(message));
    }
    return;
  }
  Fail(args, "message with an unknown prefix: " + uritally::Quote(message));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> args;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  // Empty input means no arguments at all, not one empty argument. Otherwise n NUL bytes give n +
  // 1 arguments, so a trailing NUL adds an empty one.
  if (!input.empty()) {
    size_t start = 0;
    for (;;) {
      const size_t nul = input.find('\0', start);
      args.emplace_back(input.substr(start, nul - start));
      if (nul == std::string_view::npos) break;
      start = nul + 1;
    }
  }

  Values values;
  FlagSet set;
  Register(&set, &values);
  // Taken before parsing, so that the later comparison shows whether Parse altered the defaults
  // through the variables it sets.
  const std::string defaults = set.Defaults();
  std::string message;
  const FlagSet::Outcome outcome = set.Parse(args, &message);
  if (outcome == FlagSet::Outcome::kError) {
    CheckError(args, message);
  } else if (!message.empty()) {
    Fail(args, "message without an error: " + uritally::Quote(message));
  }
  if (set.Defaults() != defaults) Fail(args, "Defaults() changed by parsing");

  // A second parser from scratch reads the same.
  Values again;
  FlagSet other;
  Register(&other, &again);
  if (other.Defaults() != defaults) Fail(args, "Defaults() differs between parsers");
  std::string other_message;
  // The values are compared only after kOk; what a parse with another outcome leaves in them is
  // not checked.
  if (other.Parse(args, &other_message) != outcome || other_message != message ||
      (outcome == FlagSet::Outcome::kOk && !(again == values))) {
    Fail(args, "a second parse read otherwise");
  }

  // Options end at the first operand: one more argument after an operand,
  // or after "--", changes nothing.
  if (outcome == FlagSet::Outcome::kOk && !args.empty()) {
    std::vector<std::string> more = args;
    more.push_back("-no_such_flag");
    Values extended;
    FlagSet third;
    Register(&third, &extended);
    std::string third_message;
    const FlagSet::Outcome third_outcome = third.Parse(more, &third_message);
    bool stopped = false;
    for (size_t i = 0; i < args.size() && !stopped; ++i) {
      const std::string& a = args[i];
      // An empty argument, a lone "-", anything without a leading dash and "--" end the options.
      // In {"-f", "--"} the "--" is skipped as the value of -f, so the walk finds no end and
      // nothing is asserted; in {"-f", "x", "y"} it stops at "y".
      stopped = a.size() < 2 || a[0] != '-' || a == "--";
      // Skip the value of an option written without '='.
      if (!stopped && a.find('=') == std::string::npos) ++i;
    }
    if (stopped && (third_outcome != FlagSet::Outcome::kOk || !(extended == values))) {
      Fail(more, "an argument after the options' end was read");
    }
  }
  return 0;
}
