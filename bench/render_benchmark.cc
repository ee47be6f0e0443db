// SPDX-License-Identifier: Apache-2.0
// Throughput of the quoted rendering, which every log line goes through
// before it is split into fields.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/render.h"

namespace uritally {
namespace {

// A tiny fixed generator so every run sees the same inputs.
class Lcg {
 public:
  // The low bits of such a generator repeat after short periods, so the shift drops them and keeps
  // the top 31.
  uint32_t Next() {
    state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<uint32_t>(state_ >> 33);
  }
  // n must not be zero. The slight bias of the modulo does not matter for picking inputs.
  uint32_t Below(uint32_t n) { return Next() % n; }

 private:
  // MakeCorpus starts a new generator each time, so both benchmarks measure the same inputs for a
  // given profile.
  uint64_t state_ = 42;
};

// The values are benchmark arguments as well as indexes into kProfileNames, so they must stay
// consecutive from 0 and in the same order as the names.
enum Profile : int64_t {
  kPlainUri,       // ASCII URIs that render as themselves
  kLogLine,        // whole combined-format lines: a handful of quotes each
  kUtf8Uri,        // URIs with Chinese segments and the odd quote or backslash
  kMostlyEscaped,  // invalid bytes and control characters
};

constexpr std::string_view kProfileNames[] = {"plain_uri", "log_line", "utf8_uri",
                                              "mostly_escaped"};

constexpr std::string_view kWords[] = {"api",    "v1",     "items", "orders", "blog",
                                       "static", "search", "user",  "cart",   "products"};
constexpr std::string_view kChinese[] = {"中文", "北京", "新闻", "搜索结果"};

// Two to five words, then a number; half of the URIs also get a query string.
std::string PlainUri(Lcg* rng) {
  std::string uri;
  const int segments = 2 + rng->Below(4);
  for (int i = 0; i < segments; ++i) {
    uri += '/';
    uri += kWords[rng->Below(std::size(kWords))];
  }
  uri += '/' + std::to_string(rng->Below(100000));
  if (rng->Below(2) == 0) uri += "?page=" + std::to_string(rng->Below(50)) + "&sort=desc%2Cname";
  return uri;
}

std::string MakeInput(Profile profile, Lcg* rng) {
  switch (profile) {
    case kPlainUri:
      return PlainUri(rng);
    case kLogLine:
      return "203.0.113." + std::to_string(rng->Below(256)) +
             " - - [01/Dec/2026:00:00:01 +0800] \"GET " + PlainUri(rng) + " HTTP/1.1\" 200 " +
             std::to_string(rng->Below(100000)) + " \"https://www.example.com" + PlainUri(rng) +
             "\" \"Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like "
             "Gecko) Chrome/131.0.0.0 Safari/537.36\"";
    case kUtf8Uri: {
      std::string uri = "/wiki/";
      uri += kChinese[rng->Below(std::size(kChinese))];
      uri += PlainUri(rng);
      uri += '/';
      uri += kChinese[rng->Below(std::size(kChinese))];
      if (rng->Below(4) == 0) uri += "?q=\"x\"";
      // Adds a backslash and the letter n, not a line break.
      if (rng->Below(8) == 0) uri += "\\n";
      return uri;
    }
    case kMostlyEscaped: {
      static constexpr char kOdd[] = {'\xff', '\xc0', '\x80', '\xfe', '\x01',
                                      '\x1b', '\x7f', '\t',   '"',    '\\'};
      std::string bytes;
      const int n = 20 + rng->Below(60);
      for (int i = 0; i < n; ++i) {
        // About one byte in five is a lowercase letter; the others come from kOdd, where sizeof
        // equals the number of entries because each is one byte.
        bytes += rng->Below(5) == 0 ? static_cast<char>('a' + rng->Below(26))
                                    : kOdd[rng->Below(sizeof kOdd)];
      }
      return bytes;
    }
  }
  // A new profile needs a case above: an empty string adds nothing to the total, so the loop in
  // MakeCorpus would never end.
  return {};
}

// About 256 KiB of inputs, enough to leave the L1 and L2 caches behind.
std::vector<std::string> MakeCorpus(Profile profile, int64_t* total_bytes) {
  Lcg rng;
  std::vector<std::string> corpus;
  *total_bytes = 0;
  // The last input may go past the limit. The total counts it in full, since the throughput is
  // computed from it.
  while (*total_bytes < (256 << 10)) {
    corpus.push_back(MakeInput(profile, &rng));
    *total_bytes += static_cast<int64_t>(corpus.back().size());
  }
  return corpus;
}

void BM_AppendEscaped(benchmark::State& state) {
  const auto profile = static_cast<Profile>(state.range(0));
  int64_t total_bytes = 0;
  const std::vector<std::string> corpus = MakeCorpus(profile, &total_bytes);
  std::string out;
  // Clearing a string keeps its capacity in practice, so the timed loop does not pay for an
  // allocation per input.
  out.reserve(4096);
  for (auto _ : state) {
    for (const std::string& input : corpus) {
      out.clear();
      AppendEscaped(input, &out);
      // Together with ClobberMemory, this makes the compiler treat the rendered bytes as read, so
      // it cannot drop the work.
      benchmark::DoNotOptimize(out.data());
      benchmark::ClobberMemory();
    }
  }
  // Counts input bytes, so the rate does not rise just because escaping makes the output longer.
  state.SetBytesProcessed(state.iterations() * total_bytes);
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(corpus.size()));
  state.SetLabel(std::string(kProfileNames[profile]));
}

void BM_IsPlainAscii(benchmark::State& state) {
  const auto profile = static_cast<Profile>(state.range(0));
  int64_t total_bytes = 0;
  const std::vector<std::string> corpus = MakeCorpus(profile, &total_bytes);
  for (auto _ : state) {
    int64_t plain = 0;
    for (const std::string& input : corpus) {
      bool is_plain = IsPlainAscii(input);
      // Forces each result to be computed, even though only their sum is kept.
      benchmark::DoNotOptimize(is_plain);
      plain += is_plain;
    }
    benchmark::DoNotOptimize(plain);
  }
  state.SetBytesProcessed(state.iterations() * total_bytes);
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(corpus.size()));
  state.SetLabel(std::string(kProfileNames[profile]));
}

// DenseRange includes both ends, so this runs once for each of the four profiles; a profile added
// after the last one needs the bound moved.
BENCHMARK(BM_AppendEscaped)->DenseRange(kPlainUri, kMostlyEscaped);
BENCHMARK(BM_IsPlainAscii)->DenseRange(kPlainUri, kMostlyEscaped);

}  // namespace
}  // namespace uritally
