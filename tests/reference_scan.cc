#include "reference_scan.h"

#include <algorithm>
#include <cstring>

#include "analysis/timestamp.h"
#include "common/render.h"

namespace uritally::testing {
namespace {

// True iff `position` names one of `count` fields.
bool HasField(int64_t position, size_t count) {
  return position >= 0 && static_cast<uint64_t>(position) < count;
}

std::string WithoutAll(std::string text, char drop) {
  text.erase(std::remove(text.begin(), text.end(), drop), text.end());
  return text;
}

}  // namespace

std::vector<std::string> ReferenceLines(std::string_view input) {
  const std::string all(input);
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < all.size()) {
    const size_t lf = all.find('\n', start);
    if (lf == std::string::npos) {
      lines.push_back(all.substr(start));  // a last line without a line feed keeps its CR
      break;
    }
    std::string line = all.substr(start, lf - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    start = lf + 1;
  }
  return lines;
}

std::vector<std::string> ReferenceFields(std::string_view text) {
  const std::string all(text);
  std::vector<std::string> fields;
  size_t start = 0;
  for (;;) {
    const size_t space = all.find(' ', start);
    if (space == std::string::npos) {
      fields.push_back(all.substr(start));
      return fields;
    }
    fields.push_back(all.substr(start, space - start));
    start = space + 1;
  }
}

ScanResult ReferenceScan(std::string_view input, const ScanSettings& settings) {
  ScanResult result;
  LineNotes& notes = result.notes;
  auto note_short = [&](const std::string& line) {
    if (line.empty()) return;
    if (notes.short_lines == 0) notes.first_short_line = notes.lines;
    ++notes.short_lines;
  };
  for (const std::string& line : ReferenceLines(input)) {
    ++notes.lines;
    const std::vector<std::string> fields = ReferenceFields(Quote(line));
    const int64_t u = settings.uri_position;
    const int64_t t = settings.time_position;
    if (!HasField(u, fields.size())) {
      note_short(line);
      continue;
    }
    const std::string& uri = fields[static_cast<size_t>(u)];
    if (uri == "/" || uri == "/favicon.ico") continue;
    // t + 1 would overflow for the largest t, which names no field pair.
    if (t < 0 || t == INT64_MAX || !HasField(t + 1, fields.size())) {
      note_short(line);
      continue;
    }
    const std::string time_text = WithoutAll(fields[static_cast<size_t>(t)], '[') + " " +
                                  WithoutAll(fields[static_cast<size_t>(t + 1)], ']');
    int64_t instant = kZeroInstant;
    if (!ParseTimestamp(time_text, &instant)) {
      if (notes.bad_times == 0) notes.first_bad_time_line = notes.lines;
      ++notes.bad_times;
    }
    if (settings.start_time <= instant && instant <= settings.end_time) ++result.counts[uri];
  }
  return result;
}

ScanResult ToScanResult(const Counts& counts, const LineNotes& notes) {
  ScanResult result;
  counts.ForEach([&](std::string_view uri, int64_t count) {
    auto [it, fresh] = result.counts.emplace(uri, count);
    if (!fresh) it->second = -1;  // listed twice: no plain reading gives that
  });
  result.notes = notes;
  return result;
}

std::string Describe(const ScanResult& result) {
  const LineNotes& n = result.notes;
  std::string out = "lines=" + std::to_string(n.lines) +
                    " short_lines=" + std::to_string(n.short_lines) + " (first " +
                    std::to_string(n.first_short_line) +
                    ") bad_times=" + std::to_string(n.bad_times) + " (first " +
                    std::to_string(n.first_bad_time_line) + ") counts={";
  for (const auto& [uri, count] : result.counts) {
    out += " " + Quote(uri) + ":" + std::to_string(count);
  }
  return out + " }";
}

std::string Describe(const ScanSettings& settings) {
  return "start_time=" + std::to_string(settings.start_time) +
         " end_time=" + std::to_string(settings.end_time) +
         " time_position=" + std::to_string(settings.time_position) +
         " uri_position=" + std::to_string(settings.uri_position);
}

Status StringSource::Read(char* buf, size_t n, size_t* got) {
  const size_t left = data_.size() - pos_;
  size_t take = std::min(n, left);
  if (take > 1) {
    take = std::uniform_int_distribution<size_t>(1, std::min(take, max_chunk_))(rng_);
  }
  std::memcpy(buf, data_.data() + pos_, take);
  pos_ += take;
  *got = take;
  return Status::Ok();
}

Status FailingSource::Read(char* buf, size_t n, size_t* got) {
  *got = 0;
  if (pos_ == data_.size()) return Status::IoError(reason_);
  const size_t take = std::min({n, max_chunk_, data_.size() - pos_});
  std::memcpy(buf, data_.data() + pos_, take);
  pos_ += take;
  *got = take;
  return Status::Ok();
}

}  // namespace uritally::testing
