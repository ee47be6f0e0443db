// SPDX-License-Identifier: Apache-2.0
#include "merge/report_reader.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <utility>

#include "analysis/report.h"
#include "common/output.h"
#include "common/render.h"

namespace uritally {
namespace {

// The label of the run-time line; what follows it is the run time.
constexpr std::string_view kRunTimeLabel = "运行时间：";

// What uritally prints in place of a report when the log is missing.
constexpr std::string_view kMissingLog = "文件不存在";

// True iff `text` can be a run time as the banner writes it: digits, a
// point and the unit letters ("1h2m3.5s", "15.625ms", "1.001µs", "0s").
bool IsRunTime(std::string_view text) {
  if (text.empty() || text.back() != 's') return false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if ((c >= '0' && c <= '9') || c == '.' || c == 'h' || c == 'm' || c == 's' || c == 'n') {
      continue;
    }
    // The micro sign, U+00B5.
    if (c == '\xC2' && i + 1 < text.size() && text[i + 1] == '\xB5') {
      ++i;
      continue;
    }
    return false;
  }
  return true;
}

enum class CountError { kNone, kNotDecimal, kTooLarge };

// Reads a count as uritally writes it: a decimal number without sign or
// leading zeros, at least 1 and at most the largest 64-bit count.
CountError ParseCount(std::string_view text, int64_t* count) {
  if (text.empty() || text[0] < '1' || text[0] > '9') return CountError::kNotDecimal;
  uint64_t value = 0;
  bool too_large = false;
  for (char c : text) {
    if (c < '0' || c > '9') return CountError::kNotDecimal;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    if (value > (uint64_t{INT64_MAX} - digit) / 10) too_large = true;
    if (!too_large) value = value * 10 + digit;
  }
  if (too_large) return CountError::kTooLarge;
  *count = static_cast<int64_t>(value);
  return CountError::kNone;
}

// The banner's lines, split at its line feeds; the last one is the empty
// line before the list.
std::vector<std::string> BannerLines() {
  const std::string banner = Banner("");
  std::vector<std::string> lines;
  size_t from = 0;
  for (size_t lf = banner.find('\n'); lf != std::string::npos; lf = banner.find('\n', from)) {
    lines.push_back(banner.substr(from, lf - from));
    from = lf + 1;
  }
  return lines;
}

}  // namespace

ReportReader::ReportReader(std::string name, MergedCounts* into)
    : name_(std::move(name)), into_(into), banner_(BannerLines()) {}

// The place of a fault: the input; the tag; the report, which a tag's
// first needs no number for, as a tag is most often one host's one report;
// and, when `with_line`, the line within the report.
std::string ReportReader::Place(const Group& group, bool with_line) const {
  std::string place = name_;
  if (group.tagged) {
    place += "：";
    AppendEscaped(group.tag, &place);
  }
  std::string position;
  if (!group.tagged || group.report > 1)
    position = "第 " + std::to_string(group.report) + " 份报告";
  if (with_line) {
    if (!position.empty()) position += "，";
    position += "第 " + std::to_string(group.line) + " 行";
  }
  if (!position.empty()) place += "：" + position;
  return place;
}

Status ReportReader::Fail(const Group& group, std::string_view what) const {
  return Status::Corruption("读取报告失败：" + Place(group, true) + "：" + std::string(what));
}

// As Fail, for a fault that takes the place of a whole report, and so has
// no line of its own to name.
Status ReportReader::FailAtReport(const Group& group, std::string_view what) const {
  return Status::Corruption("读取报告失败：" + Place(group, false) + "：" + std::string(what));
}

Status ReportReader::Read(std::string_view bytes, size_t* used) {
  const char* const begin = bytes.data();
  const char* const end = begin + bytes.size();
  // Untagged lines, the most common input, are told apart at once.
  const bool tags = std::memchr(begin, '\t', bytes.size()) != nullptr;
  const char* p = begin;
  *used = 0;
  while (p != end) {
    const char* lf = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
    if (lf == nullptr) break;
    const std::string_view line(p, static_cast<size_t>(lf - p));
    const char* tab = tags ? static_cast<const char*>(std::memchr(p, '\t', line.size())) : nullptr;
    Status s = tab != nullptr ? TaggedLine(line, tab) : Line(untagged_, line);
    if (!s.ok()) {
      into_->Flush();
      return s;
    }
    p = lf + 1;
  }
  // The URIs of these lines may be overwritten once this returns.
  into_->Flush();
  *used = static_cast<size_t>(p - begin);
  return Status::Ok();
}

ReportReader::Group& ReportReader::GroupOf(std::string_view tag) {
  if (last_tagged_ != nullptr && last_tagged_->tag == tag) return *last_tagged_;
  auto it = tagged_.find(tag);
  if (it == tagged_.end()) {
    it = tagged_.emplace(std::string(tag), Group{}).first;
    it->second.tagged = true;
    it->second.tag = it->first;
  }
  last_tagged_ = &it->second;
  return it->second;
}

Status ReportReader::TaggedLine(std::string_view line, const char* tab) {
  const size_t at = static_cast<size_t>(tab - line.data());
  Group& group = GroupOf(line.substr(0, at));
  const std::string_view rest = line.substr(at + 1);
  // A report's own lines hold no TAB. A second one is the next tag's line
  // joined to a line that was cut short.
  if (rest.find('\t') != std::string_view::npos) {
    ++group.line;
    return Fail(group, "标记之后还有制表符：这一行被截断，接上了另一行");
  }
  return Line(group, rest);
}

Status ReportReader::Line(Group& group, std::string_view line) {
  switch (group.state) {
    case State::kRanking:
      return RankingLine(group, line);
    case State::kBanner:
      ++group.line;
      return BannerLine(group, line);
    case State::kNothingYet:
      break;
  }
  if (line != banner_[0] && line != kMissingLog) {
    group.report = 1;
    group.line = 1;
    return Fail(group, "不是报告的开头，应为“" + banner_[0] + "”");
  }
  return StartReport(group, line);
}

// `line`, the banner's first line or uritally's word for a missing log,
// takes the place of the group's next report.
Status ReportReader::StartReport(Group& group, std::string_view line) {
  ++group.report;
  group.line = 1;
  if (line == kMissingLog) return FailAtReport(group, "日志文件不存在，没有报告");
  group.state = State::kBanner;
  group.banner_line = 1;
  return Status::Ok();
}

Status ReportReader::End(std::string_view rest) {
  if (!rest.empty()) {
    const size_t tab = rest.find('\t');
    Group& group = tab == std::string_view::npos ? untagged_ : GroupOf(rest.substr(0, tab));
    if (group.state == State::kNothingYet) group.report = 1;
    ++group.line;
    return Fail(group, "最后一行没有换行符，报告不完整");
  }
  if (untagged_.state == State::kNothingYet && tagged_.empty()) {
    return Status::Corruption("读取报告失败：" + name_ + "：没有任何报告");
  }
  // A report whose banner is not whole is cut short, in any group.
  const auto cut_short = [this](Group& group) {
    ++group.line;
    return Fail(group, "输入在报告开头处结束，报告不完整");
  };
  if (untagged_.state == State::kBanner) return cut_short(untagged_);
  for (auto& [tag, group] : tagged_) {
    if (group.state == State::kBanner) return cut_short(group);
  }
  return Status::Ok();
}

int64_t ReportReader::reports() const {
  int64_t n = untagged_.report;
  for (const auto& [tag, group] : tagged_) n += group.report;
  return n;
}

Status ReportReader::BannerLine(Group& group, std::string_view line) {
  const std::string& expected = banner_[group.banner_line];
  if (expected == kRunTimeLabel) {
    if (line.substr(0, kRunTimeLabel.size()) != kRunTimeLabel) {
      return Fail(group, "报告开头不完整，应为“" + expected + "……”");
    }
    if (!IsRunTime(line.substr(kRunTimeLabel.size()))) return Fail(group, "运行时间的格式不对");
  } else if (line != expected) {
    return Fail(group, expected.empty() ? std::string("报告开头不完整，应为空行")
                                        : "报告开头不完整，应为“" + expected + "”");
  }
  if (++group.banner_line == banner_.size()) {
    group.state = State::kRanking;
    group.last_count = INT64_MAX;
  }
  return Status::Ok();
}

Status ReportReader::RankingLine(Group& group, std::string_view line) {
  const size_t space = line.rfind(' ');
  if (space == std::string_view::npos) {
    if (line == banner_[0] || line == kMissingLog) return StartReport(group, line);
    ++group.line;
    if (line.empty()) return Fail(group, "空行，应为“URI 次数”");
    return Fail(group, "缺少次数，应为“URI 次数”");
  }
  ++group.line;
  int64_t count = 0;
  switch (ParseCount(line.substr(space + 1), &count)) {
    case CountError::kNone:
      break;
    case CountError::kNotDecimal:
      return Fail(group, "次数不是十进制正整数");
    case CountError::kTooLarge:
      return Fail(group, "次数超出 64 位整数的范围");
  }
  if (count > group.last_count) return Fail(group, "次数大于上一行的次数，不是排名的次序");
  group.last_count = count;
  if (!into_->Add(line.substr(0, space), count)) {
    return Fail(group, "这个 URI 的次数之和超出 64 位整数的范围");
  }
  return Status::Ok();
}

Status ReadReports(std::string_view bytes, const std::string& name, MergedCounts* into) {
  ReportReader reader(name, into);
  size_t used = 0;
  Status s = reader.Read(bytes, &used);
  if (!s.ok()) return s;
  return reader.End(bytes.substr(used));
}

Status ReadReportsFrom(int fd, const std::string& name, MergedCounts* into, int64_t* reports) {
  ReportReader reader(name, into);
  // Whole lines are read from a buffer that holds at least one of them; the
  // start of a line that the buffer cuts moves to its front.
  size_t capacity = 1 << 20;
  std::unique_ptr<char[]> buffer(new char[capacity]);
  size_t have = 0;
  for (;;) {
    if (have == capacity) {
      std::unique_ptr<char[]> larger(new char[capacity * 2]);
      std::memcpy(larger.get(), buffer.get(), have);
      buffer = std::move(larger);
      capacity *= 2;
    }
    const ssize_t got = read(fd, buffer.get() + have, capacity - have);
    if (got < 0) {
      if (errno == EINTR) continue;
      return Status::IoError("读取报告失败：" + name + "：" + SystemReason(errno));
    }
    if (got == 0) break;
    const size_t before = have;
    have += static_cast<size_t>(got);
    // Lines can only have ended in what just arrived.
    if (std::memchr(buffer.get() + before, '\n', static_cast<size_t>(got)) == nullptr) continue;
    size_t used = 0;
    Status s = reader.Read(std::string_view(buffer.get(), have), &used);
    if (!s.ok()) return s;
    std::memmove(buffer.get(), buffer.get() + used, have - used);
    have -= used;
  }
  Status s = reader.End(std::string_view(buffer.get(), have));
  if (reports != nullptr) *reports = reader.reports();
  return s;
}

}  // namespace uritally
