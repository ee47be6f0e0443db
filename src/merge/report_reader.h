// SPDX-License-Identifier: Apache-2.0
// ReportReader: reads the reports that uritally writes, one input at a time,
// and adds their counts to a MergedCounts.
//
// An input holds one or more whole reports one after another, each its
// banner and then its "URI count" lines in ranking order. A line may begin
// with a tag and a TAB, as `parallel --tag` marks the output of each host:
// its report is then the tag's, the lines of each tag are read as an input
// of their own, and the lines of many tags may interleave. Anything else is
// refused with a message that names the input, the tag, the report and its
// line, and the fault: a merge that dropped a part it could not read would
// print a ranking that looks right and is not.
#ifndef URITALLY_MERGE_REPORT_READER_H_
#define URITALLY_MERGE_REPORT_READER_H_

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "common/status.h"
#include "merge/merged_counts.h"

namespace uritally {

class ReportReader {
 public:
  /// Reads an input called `name` in messages into `into`, which must
  /// outlive the reader.
  ReportReader(std::string name, MergedCounts* into);

  /// Reads the lines of `bytes` that end with a line feed, and sets `*used`
  /// to the bytes they take; the rest is for the next call. Stops at the
  /// first fault, whose message it returns.
  Status Read(std::string_view bytes, size_t* used);

  /// Ends the input. `rest` is what the last Read left unread.
  Status End(std::string_view rest);

  /// The reports begun so far, in every tag.
  int64_t reports() const;

 private:
  enum class State { kNothingYet, kBanner, kRanking };

  // Where the reports of one tag stand, or those of the untagged lines.
  struct Group {
    bool tagged = false;
    std::string tag;
    State state = State::kNothingYet;
    size_t banner_line = 0;  // in kBanner, the index of the next banner line
    int64_t report = 0;      // the report the last line belongs to, from 1
    int64_t line = 0;        // that line within the report, from 1
    int64_t last_count = 0;  // in kRanking, the count of the line before
  };

  Status Line(Group& group, std::string_view line);
  Status TaggedLine(std::string_view line, const char* tab);
  Status StartReport(Group& group, std::string_view line);
  Status BannerLine(Group& group, std::string_view line);
  Status RankingLine(Group& group, std::string_view line);
  Group& GroupOf(std::string_view tag);
  std::string Place(const Group& group, bool with_line) const;
  Status Fail(const Group& group, std::string_view what) const;
  Status FailAtReport(const Group& group, std::string_view what) const;

  std::string name_;
  MergedCounts* into_;
  std::vector<std::string> banner_;  // the banner's lines; the run time's holds its label only
  Group untagged_;
  std::map<std::string, Group, std::less<>> tagged_;
  Group* last_tagged_ = nullptr;  // the group of the last tagged line, most often the next one's
};

/// Reads the whole input `bytes` called `name` into `into`.
Status ReadReports(std::string_view bytes, const std::string& name, MergedCounts* into);

/// Reads the input open on `fd` to its end into `into`, and sets *reports,
/// when given, to the number of reports it held.
Status ReadReportsFrom(int fd, const std::string& name, MergedCounts* into,
                       int64_t* reports = nullptr);

}  // namespace uritally

#endif  // URITALLY_MERGE_REPORT_READER_H_
