// SPDX-License-Identifier: Apache-2.0
// FlagSet: the command-line option parser. Options are registered with a
// name, a help text and the variable that receives their value; Parse()
// then reads the arguments after the program name.
//
// Syntax: "-name value", "-name=value", and the same with two dashes.
// Scanning stops at the first argument that is empty, a lone "-" or does not
// begin with "-", and after "--". An option may repeat; the last one wins.
#ifndef URITALLY_OPTIONS_FLAG_SET_H_
#define URITALLY_OPTIONS_FLAG_SET_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace uritally::options {

class FlagSet {
 public:
  enum class Outcome {
    kOk,     ///< every option read; the variables hold their final values
    kError,  ///< a malformed command line; the message says what
    kHelp,   ///< -h or -help was given
  };

  /// Registers a text option. `target` must outlive the FlagSet.
  void String(std::string* target, std::string_view name, std::string_view help);
  /// Registers a signed 64-bit integer option. `target` must outlive the FlagSet.
  void Int64(int64_t* target, std::string_view name, std::string_view help);

  /// What Parse() tells besides the values, on kOk.
  struct Details {
    size_t stop = 0;                 ///< the argument that ended the options ("--" too)
    std::vector<std::string> given;  ///< the names of the options read, as registered
  };

  /// Reads `args` (the arguments after the program name) into the registered
  /// variables, stopping at the first error. On kError, *message is set to
  /// the message line, ended by "\n". On kOk, *operands (when given) is set
  /// to the index in `args` of the first argument after the options: the
  /// one that ended them, or the one after "--"; args.size() when none; and
  /// *details (when given) says where they ended and which were given.
  Outcome Parse(const std::vector<std::string>& args, std::string* message,
                size_t* operands = nullptr, Details* details = nullptr) const;

  /// Whether `arg` names a registered option in one of the forms that
  /// Parse() reads: "-name", "--name", "-name=value", "--name=value".
  bool Names(std::string_view arg) const;

  /// The list of options for the usage text: in ascending byte order of the
  /// names, for each "  -name type", then the help text on a line of its own
  /// behind four spaces and a tab.
  std::string Defaults() const;

 private:
  enum class Kind { kString, kInt64 };
  struct Flag {
    std::string name;
    std::string help;
    Kind kind;
    void* target;
    std::string initial;  // the value at registration, as text
  };

  const Flag* Find(std::string_view name) const;
  static bool Set(const Flag& flag, std::string_view value, std::string* message);

  std::vector<Flag> flags_;  // in registration order
};

}  // namespace uritally::options

#endif  // URITALLY_OPTIONS_FLAG_SET_H_
