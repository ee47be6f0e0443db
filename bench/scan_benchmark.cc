// SPDX-License-Identifier: Apache-2.0
// Throughput of the scan's hot routines over realistic log lines: locating
// the fields of a line and deciding on it (LineAnalyzer), and the tally.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/line_analyzer.h"
#include "analysis/tally.h"
#include "splitmix.h"

namespace uritally {
namespace {

// A URI from `distinct` paths, drawn with a skew towards the first ones
// (the square of a uniform draw), as real traffic favours a few pages.
std::string Uri(uint64_t* state, uint64_t distinct) {
  double u = static_cast<double>(Mix(state) >> 11) / static_cast<double>(1ULL << 53);
  uint64_t id = static_cast<uint64_t>(u * u * static_cast<double>(distinct));
  return "/api/v1/items/" + std::to_string(id) + "?fields=name%2Cprice&limit=20";
}

// Combined-format lines, one second apart every ten lines.
std::vector<std::string> Lines(size_t n, uint64_t distinct) {
  uint64_t state = 1;
  std::vector<std::string> lines;
  for (size_t i = 0; i < n; ++i) {
    int s = static_cast<int>(i / 10 % 60), m = static_cast<int>(i / 600 % 60);
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "[01/Dec/2026:08:%02d:%02d +0800]", m, s);
    lines.push_back("203.0.113.9 - - " + std::string(stamp) + " \"GET " + Uri(&state, distinct) +
                    " HTTP/1.1\" 200 5120 \"https://example.com/\" \"Mozilla/5.0 (X11; Linux "
                    "x86_64; rv:128.0) Gecko/20100101 Firefox/128.0\"");
  }
  return lines;
}

// The whole decision on every line: fields, timestamp, window, tally.
void BM_AnalyzeLine(benchmark::State& state) {
  const auto lines = Lines(1 << 16, static_cast<uint64_t>(state.range(0)));
  ScanSettings settings{1796054400, 1796140799, 3, 6};
  int64_t bytes = 0;
  for (auto _ : state) {
    Counts counts;
    LineAnalyzer analyzer(settings, &counts);
    for (const std::string& line : lines) analyzer.AnalyzeLine(line, /*stable=*/true);
    analyzer.Flush();
    benchmark::DoNotOptimize(counts.size());
    for (const std::string& line : lines) bytes += static_cast<int64_t>(line.size());
  }
  state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_AnalyzeLine)->Arg(100)->Arg(10000)->Arg(1000000);

// Field location alone: a window that takes nothing, so no line reaches
// the tally and all lines share a timestamp lookup.
void BM_LocateFields(benchmark::State& state) {
  const auto lines = Lines(1 << 16, 1000);
  ScanSettings settings{1, 2, 3, 6};
  int64_t bytes = 0;
  Counts counts;
  LineAnalyzer analyzer(settings, &counts);
  for (auto _ : state) {
    for (const std::string& line : lines) analyzer.AnalyzeLine(line, /*stable=*/true);
    for (const std::string& line : lines) bytes += static_cast<int64_t>(line.size());
  }
  benchmark::DoNotOptimize(counts.size());
  state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_LocateFields);

// The tally alone, over skewed URIs from 100 to a million distinct ones.
void BM_Tally(benchmark::State& state) {
  uint64_t seed = 7;
  std::vector<std::string> uris;
  for (int i = 0; i < (1 << 18); ++i)
    uris.push_back(Uri(&seed, static_cast<uint64_t>(state.range(0))));
  int64_t bytes = 0;
  for (auto _ : state) {
    Counts counts;
    for (const std::string& uri : uris) counts.Add(uri);
    benchmark::DoNotOptimize(counts.size());
    for (const std::string& uri : uris) bytes += static_cast<int64_t>(uri.size());
  }
  state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_Tally)->Arg(100)->Arg(10000)->Arg(1000000);

}  // namespace
}  // namespace uritally
