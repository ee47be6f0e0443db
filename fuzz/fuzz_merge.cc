// SPDX-License-Identifier: Apache-2.0
// The report reader on arbitrary bytes: it either refuses them with a
// one-line message, or accepts them, and then the merged ranking must hold
// exactly the sums of a plain reading of the "URI count" lines, in ranking
// order. The same bytes read in two pieces must give the same outcome.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>

#include "common/render.h"
#include "merge/merged_counts.h"
#include "merge/report_reader.h"

namespace {

using uritally::MergedCounts;
using uritally::Quote;
using uritally::ReportReader;
using uritally::Status;

// Wide enough for any sum of counts that the reader could accept.
__extension__ typedef unsigned __int128 Wide;

[[noreturn]] void Fail(std::string_view input, const std::string& what) {
  std::fprintf(stderr, "merging %s: %s\n", Quote(input).c_str(), what.c_str());
  std::abort();
}

// The sums of the lines that hold a space, split at the last one, each
// without its tag (what comes before a TAB); only meaningful for an input
// that the reader accepted, where every such line is a URI and its count and
// no banner line holds a space.
std::map<std::string, Wide> PlainSums(std::string_view input) {
  std::map<std::string, Wide> sums;
  size_t from = 0;
  for (size_t lf = input.find('\n'); lf != std::string_view::npos; lf = input.find('\n', from)) {
    std::string_view line = input.substr(from, lf - from);
    from = lf + 1;
    const size_t tab = line.find('\t');
    if (tab != std::string_view::npos) line.remove_prefix(tab + 1);
    const size_t space = line.rfind(' ');
    if (space == std::string_view::npos) continue;
    Wide count = 0;
    for (char c : line.substr(space + 1)) count = count * 10 + static_cast<unsigned>(c - '0');
    sums[std::string(line.substr(0, space))] += count;
  }
  return sums;
}

// Reads `input` handing the reader `split` bytes first, as a read of a
// file can end anywhere.
Status ReadInTwo(std::string_view input, size_t split, MergedCounts* into) {
  ReportReader reader("fuzz", into);
  size_t used = 0;
  Status s = reader.Read(input.substr(0, split), &used);
  if (!s.ok()) return s;
  size_t more = 0;
  const std::string_view rest = input.substr(used);
  s = reader.Read(rest, &more);
  if (!s.ok()) return s;
  return reader.End(rest.substr(more));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  MergedCounts whole;
  const Status s = uritally::ReadReports(input, "fuzz", &whole);

  MergedCounts pieces;
  const Status t = ReadInTwo(input, size == 0 ? 0 : data[0] % size, &pieces);
  if (s.ok() != t.ok() || s.message() != t.message()) {
    Fail(input, "read whole: \"" + s.message() + "\", in two pieces: \"" + t.message() + "\"");
  }

  if (!s.ok()) {
    const std::string& m = s.message();
    if (m.rfind("读取报告失败：fuzz：", 0) != 0 || m.find('\n') != std::string::npos) {
      Fail(input, "malformed message: " + Quote(m));
    }
    return 0;
  }
  if (input.empty() || input.back() != '\n') Fail(input, "accepted without a final line feed");

  const uritally::Ranking ss = whole.Rank(2);
  std::map<std::string, Wide> sums = PlainSums(input);
  if (ss.size() != sums.size()) Fail(input, "URI count differs from a plain reading");
  for (size_t i = 0; i < ss.size(); ++i) {
    const auto it = sums.find(std::string(ss[i].Key));
    if (it == sums.end() || it->second != static_cast<Wide>(ss[i].Value)) {
      Fail(input, "sum of " + Quote(ss[i].Key) + " differs from a plain reading");
    }
    if (i > 0 && (ss[i - 1].Value < ss[i].Value ||
                  (ss[i - 1].Value == ss[i].Value && ss[i - 1].Key >= ss[i].Key))) {
      Fail(input, "out of ranking order at " + Quote(ss[i].Key));
    }
  }
  return 0;
}
