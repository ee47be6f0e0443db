// SPDX-License-Identifier: Apache-2.0
#include "options/flag_set.h"

#include <algorithm>

#include "common/render.h"
#include "options/int_notation.h"

namespace uritally::options {

// The text in *target at this moment is copied as the default that Defaults() prints, so a caller
// must assign the variable its default before registering it. A later Parse() changes the variable
// but not that copy.
void FlagSet::String(std::string* target, std::string_view name, std::string_view help) {
  flags_.push_back({std::string(name), std::string(help), Kind::kString, target, *target});
}

// Kind::kInt64 is what lets Set() cast the untyped pointer back to int64_t*, so kind and target
// type must stay paired here as in String().
void FlagSet::Int64(int64_t* target, std::string_view name, std::string_view help) {
  flags_.push_back(
      {std::string(name), std::string(help), Kind::kInt64, target, std::to_string(*target)});
}

// Scans in registration order, so the first of two equal names wins. The result points into
// flags_, and a later registration may reallocate that vector and leave the pointer dangling.
const FlagSet::Flag* FlagSet::Find(std::string_view name) const {
  for (const Flag& flag : flags_) {
    if (flag.name == name) return &flag;
  }
  return nullptr;
}

bool FlagSet::Set(const Flag& flag, std::string_view value, std::string* message) {
  if (flag.kind == Kind::kString) {
    static_cast<std::string*>(flag.target)->assign(value);
    return true;
  }
  // Parsed into a local, so a malformed or too large number leaves the registered variable as it
  // was.
  int64_t number = 0;
  IntParse parsed = ParseInt64(value, &number);
  if (parsed == IntParse::kOk) {
    *static_cast<int64_t*>(flag.target) = number;
    return true;
  }
  *message = "invalid value " + Quote(value) + " for flag -" + flag.name + ": " +
             (parsed == IntParse::kSyntax ? "parse error" : "value out of range") + "\n";
  return false;
}

// Values are stored while the arguments are read, so after kError or kHelp the options before the
// stopping point have already changed their variables.
FlagSet::Outcome FlagSet::Parse(const std::vector<std::string>& args, std::string* message,
                                size_t* operands, Details* details) const {
  size_t i = 0;
  size_t stop = args.size();
  std::vector<std::string> given;
  for (; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg.size() < 2 || arg[0] != '-') {  // "", "-" and operands end the options
      stop = i;
      break;
    }
    if (arg == "--") {
      // For {"-start_time", "5", "--", "-nope"}, stop becomes 2, the index of "--", and i becomes
      // 3, the first operand.
      stop = i++;
      break;
    }

    std::string_view rest(arg);
    rest.remove_prefix(rest[1] == '-' ? 2 : 1);
    if (rest.empty() || rest[0] == '-' || rest[0] == '=') {
      *message = "bad flag syntax: " + arg + "\n";
      return Outcome::kError;
    }

    std::string_view name = rest;
    std::string_view value;
    bool has_value = false;
    // Only the first "=" splits: "-f=a=b" gives "a=b". "-f=" counts as having an empty value, so
    // the next argument is not consumed.
    if (size_t eq = rest.find('='); eq != std::string_view::npos) {
      name = rest.substr(0, eq);
      value = rest.substr(eq + 1);
      has_value = true;
    }

    const Flag* flag = Find(name);
    if (flag == nullptr) {
      // Tested only after the lookup fails, so a program may register its own "h" or "help".
      if (name == "h" || name == "help") return Outcome::kHelp;
      *message = "flag provided but not defined: -" + std::string(name) + "\n";
      return Outcome::kError;
    }
    if (!has_value) {
      if (i + 1 == args.size()) {
        *message = "flag needs an argument: -" + std::string(name) + "\n";
        return Outcome::kError;
      }
      value = args[++i];
    }
    if (!Set(*flag, value, message)) return Outcome::kError;
    // A repeated option is listed once for each occurrence.
    given.push_back(flag->name);
  }
  if (operands != nullptr) *operands = i;
  if (details != nullptr) *details = {stop, std::move(given)};
  return Outcome::kOk;
}

// The value is not checked, so "-name=" with a bad value still counts as naming the option.
bool FlagSet::Names(std::string_view arg) const {
  if (!arg.starts_with('-')) return false;
  arg.remove_prefix(arg.starts_with("--") ? 2 : 1);
  return Find(arg.substr(0, arg.find('='))) != nullptr;
}

std::string FlagSet::Defaults() const {
  std::vector<const Flag*> sorted;
  for (const Flag& flag : flags_) sorted.push_back(&flag);
  std::sort(sorted.begin(), sorted.end(),
            [](const Flag* a, const Flag* b) { return a->name < b->name; });

  std::string out;
  for (const Flag* flag : sorted) {
    std::string line = "  -" + flag->name;
    line += flag->kind == Kind::kString ? " string" : " int";
    // A first line this short would take the help text beside it; ours
    // always carry a type word, so theirs goes on a line of its own.
    line += line.size() <= 4 ? "\t" : "\n    \t";
    for (char c : flag->help) {
      line += c;
      if (c == '\n') line += "    \t";
    }
    // An empty string or a 0 is left out of the help as a default not worth showing.
    bool zero = flag->kind == Kind::kString ? flag->initial.empty() : flag->initial == "0";
    if (!zero) {
      line +=
          " (default " + (flag->kind == Kind::kString ? Quote(flag->initial) : flag->initial) + ")";
    }
    out += line;
    out += '\n';
  }
  return out;
}

}  // namespace uritally::options
