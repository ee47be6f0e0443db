// SPDX-License-Identifier: Apache-2.0
#include "options/flag_set.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace uritally::options {
namespace {

// A parser with the program's five options, bound to fresh variables.
struct Fixture {
  std::string f;
  int64_t start_time = 0, end_time = 0, time_position = 0, uri_position = 0;
  // Holds the addresses of the members above, so a copied Fixture would still parse into the
  // original's variables.
  FlagSet set;
  Fixture() {
    set.String(&f, "f", "日志文件路径");
    set.Int64(&start_time, "start_time", "开始时间");
    set.Int64(&end_time, "end_time", "结束时间");
    set.Int64(&time_position, "time_position", "时间在nginx日志的位置，从0计数");
    set.Int64(&uri_position, "uri_position", "uri在nginx日志的位置，从0计数");
  }
};

// Each case checks the index of the first operand as well as the values, since an option that
// takes one argument too many or too few shifts that index.
TEST(FlagSet, AcceptsEveryForm) {
  struct Case {
    std::vector<std::string> args;
    std::string f;
    int64_t start_time;
    size_t operands;  // where the arguments after the options begin
  };
  // The integer cases also cover the notation: "010" is octal and gives 8, "0x10" gives 16, and
  // "1_0" gives 10 because the underscore is skipped.
  const Case cases[] = {
      {{"-f", "x.log"}, "x.log", 0, 2},
      {{"-f=x.log"}, "x.log", 0, 1},
      {{"--f=x.log"}, "x.log", 0, 1},
      {{"--f", "x.log"}, "x.log", 0, 2},
      {{"-f="}, "", 0, 1},
      {{"-f=a=b"}, "a=b", 0, 1},                     // the first "=" splits
      {{"-f", "-start_time"}, "-start_time", 0, 2},  // the next argument, whatever it is
      {{"-f", "--"}, "--", 0, 2},
      {{"-f", ""}, "", 0, 2},
      {{"-f", "a", "-f", "b"}, "b", 0, 4},  // the last one wins
      {{"-start_time", "010"}, "", 8, 2},
      {{"-start_time=0x10"}, "", 16, 1},
      {{"-start_time", "1_0"}, "", 10, 2},
      // Scanning stops at an operand, an empty argument, a lone "-" and "--".
      {{"x.log", "-f", "y.log"}, "", 0, 0},
      {{"", "-f", "y.log"}, "", 0, 0},
      {{"-", "-f", "y.log"}, "", 0, 0},
      {{"--", "-f", "y.log"}, "", 0, 1},
      {{"-start_time", "5", "--", "-nope"}, "", 5, 3},
      {{"-f", "a.log", "b.log", "-c"}, "a.log", 0, 2},
      {{}, "", 0, 0},
  };
  for (const Case& c : cases) {
    // A new Fixture for each case starts every variable at empty or 0, so no value carries over
    // from the case before.
    Fixture fx;
    std::string message;
    // No case expects 99, so the comparison below fails if Parse() returns kOk without setting the
    // index.
    size_t operands = 99;
    ASSERT_EQ(fx.set.Parse(c.args, &message, &operands), FlagSet::Outcome::kOk) << message;
    EXPECT_EQ(operands, c.operands);
    EXPECT_EQ(fx.f, c.f);
    EXPECT_EQ(fx.start_time, c.start_time);
  }
}

// Messages are compared whole, with their line feed. They name the option with one dash even when
// two were typed, so "--nope=1" is reported as "-nope".
TEST(FlagSet, ReportsTheFirstError) {
  struct Case {
    std::vector<std::string> args;
    FlagSet::Outcome outcome;
    std::string message;
  };
  using O = FlagSet::Outcome;
  // The order of checks decides several outcomes: {"-h", "---bad"} returns kHelp before the bad
  // argument is reached, while {"-nope", "-h"} fails at its first argument.
  const Case cases[] = {
      {{"---f"}, O::kError, "bad flag syntax: ---f\n"},
      {{"-=x"}, O::kError, "bad flag syntax: -=x\n"},
      {{"--=x"}, O::kError, "bad flag syntax: --=x\n"},
      {{"-F", "x"}, O::kError, "flag provided but not defined: -F\n"},
      {{"--nope=1"}, O::kError, "flag provided but not defined: -nope\n"},
      {{"-f"}, O::kError, "flag needs an argument: -f\n"},
      {{"--uri_position"}, O::kError, "flag needs an argument: -uri_position\n"},
      {{"-start_time", "08"},
       O::kError,
       "invalid value \"08\" for flag -start_time: parse error\n"},
      {{"--end_time=1__0"}, O::kError, "invalid value \"1__0\" for flag -end_time: parse error\n"},
      {{"-end_time="}, O::kError, "invalid value \"\" for flag -end_time: parse error\n"},
      {{"-time_position", "9223372036854775808"},
       O::kError,
       "invalid value \"9223372036854775808\" for flag -time_position: value out of range\n"},
      {{"-uri_position", "a\"b\\\t\xff"},
       O::kError,
       "invalid value \"a\\\"b\\\\\\t\\xff\" for flag -uri_position: parse error\n"},
      // A bad repeat fails although an earlier occurrence was valid.
      {{"-start_time", "1", "-start_time", "x"},
       O::kError,
       "invalid value \"x\" for flag -start_time: parse error\n"},
      // Help, in every spelling, before any later error.
      {{"-h"}, O::kHelp, ""},
      {{"-help"}, O::kHelp, ""},
      {{"--help"}, O::kHelp, ""},
      {{"-h=1"}, O::kHelp, ""},
      {{"-h", "---bad"}, O::kHelp, ""},
      // The parser stops at the first error it meets.
      {{"-nope", "-h"}, O::kError, "flag provided but not defined: -nope\n"},
  };
  for (const Case& c : cases) {
    Fixture fx;
    std::string message;
    // Leaves out the operands and details pointers, which default to null. Every case here has at
    // least one argument, so args[0] is there to label a failure.
    EXPECT_EQ(fx.set.Parse(c.args, &message), c.outcome) << c.args[0];
    // For the kHelp cases this also checks that the message stays empty.
    EXPECT_EQ(message, c.message) << c.args[0];
  }
}

// Registers the options as text, count, n and expects count, n, text, so the output must come from
// sorting and not from the order of registration.
TEST(FlagSet, DefaultsFollowTheGeneralRule) {
  // These values must be set before the options are registered, because registration records them
  // as the defaults.
  std::string name = "n", text = "x";
  int64_t count = 3;
  FlagSet set;
  // The line feed in the help text checks that a continuation line gets the same four spaces and
  // tab as the first.
  set.String(&text, "text", "line one\nline two");
  set.Int64(&count, "count", "how many");
  set.String(&name, "n", "short");
  // Text defaults are printed in quotes and integer defaults bare. None is empty or 0 here, so
  // each entry ends with its default.
  EXPECT_EQ(set.Defaults(),
            "  -count int\n    \thow many (default 3)\n"
            "  -n string\n    \tshort (default \"n\")\n"
            "  -text string\n    \tline one\n    \tline two (default \"x\")\n");
}

}  // namespace
}  // namespace uritally::options
