// SPDX-License-Identifier: Apache-2.0
// The tally and the ranking at the sizes that real logs give them: new URIs
// going into a growing tally, hits on a large one, the merge of two
// threads' tallies and the ranking, from a few thousand to millions of
// distinct URIs.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "analysis/ranking.h"
#include "analysis/report.h"
#include "analysis/tally.h"
#include "scan/scan_outcome.h"
#include "splitmix.h"

namespace uritally {
namespace {

// `n` distinct URIs of about 30 bytes, as a log whose every line asks for
// something new has them: "/item/N?ref=HEX".
std::vector<std::string> DistinctUris(size_t n, uint64_t seed) {
  std::vector<std::string> uris;
  uris.reserve(n);
  char hex[16];
  for (size_t i = 0; i < n; ++i) {
    const uint64_t token = Mix(&seed);
    for (int d = 0; d < 12; ++d) hex[d] = "0123456789abcdef"[token >> (4 * d) & 15];
    uris.push_back("/item/" + std::to_string(i) + "?ref=" + std::string(hex, 12));
  }
  return uris;
}

// Adds `uris` as the scan does: each request held back while the memory of
// its lookup is fetched, and added sixteen requests later.
void AddAll(const std::vector<std::string>& uris, Counts* counts) {
  constexpr size_t kAhead = 16;
  Counts::Key ring[kAhead];
  const size_t n = uris.size();
  for (size_t i = 0; i < n + kAhead; ++i) {
    Counts::Key& slot = ring[i % kAhead];
    if (i >= kAhead) counts->Add(slot);
    if (i < n) {
      slot = Counts::MakeKey(uris[i]);
      counts->Prefetch(slot);
    }
    if (i >= kAhead / 2 && i - kAhead / 2 < n) counts->Warm(ring[(i - kAhead / 2) % kAhead]);
  }
}

int64_t Bytes(const std::vector<std::string>& uris) {
  int64_t bytes = 0;
  for (const std::string& uri : uris) bytes += static_cast<int64_t>(uri.size());
  return bytes;
}

// New URIs only: the tally grows from empty to range(0) entries.
void BM_TallyInsertNew(benchmark::State& state) {
  const auto uris = DistinctUris(static_cast<size_t>(state.range(0)), 1);
  for (auto _ : state) {
    Counts counts;
    AddAll(uris, &counts);
    benchmark::DoNotOptimize(counts.size());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
  state.SetBytesProcessed(state.iterations() * Bytes(uris));
}
BENCHMARK(BM_TallyInsertNew)->Arg(10000)->Arg(300000)->Arg(2000000)->Unit(benchmark::kMillisecond);

// Only URIs that the tally holds, in an order unlike the one they came in.
void BM_TallyHits(benchmark::State& state) {
  auto uris = DistinctUris(static_cast<size_t>(state.range(0)), 1);
  Counts counts;
  AddAll(uris, &counts);
  uint64_t seed = 3;
  for (size_t i = uris.size(); i > 1; --i) std::swap(uris[i - 1], uris[Mix(&seed) % i]);
  // Copied in their new order, so that their bytes follow one another as a
  // log's lines do: the lookups are timed, not fetching the URIs to hash.
  const std::vector<std::string> laid_out(uris.begin(), uris.end());
  uris.clear();
  for (auto _ : state) AddAll(laid_out, &counts);
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_TallyHits)->Arg(10000)->Arg(300000)->Arg(2000000)->Unit(benchmark::kMillisecond);

// Two tallies of range(0) URIs each, range(1) percent of them in both, as
// two scanning threads leave them; the merge alone is timed.
void BM_TallyMerge(benchmark::State& state) {
  const auto n = static_cast<size_t>(state.range(0));
  const auto shared = n * static_cast<size_t>(state.range(1)) / 100;
  const auto all = DistinctUris(2 * n - shared, 1);
  const std::vector<std::string> a(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(n));
  const std::vector<std::string> b(all.begin() + static_cast<std::ptrdiff_t>(n - shared),
                                   all.end());
  for (auto _ : state) {
    state.PauseTiming();
    Counts x, y;
    AddAll(a, &x);
    AddAll(b, &y);
    state.ResumeTiming();
    MergeTallies(&x, std::move(y));
    benchmark::DoNotOptimize(x.size());
    state.PauseTiming();
    { Counts drop = std::move(x); }
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_TallyMerge)
    ->Args({150000, 90})
    ->Args({2000000, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The ranking of range(0) URIs: with skewed counts from 1 up (range(1) = 0),
// or every count 1 (range(1) = 1), where only the URIs' bytes decide.
void BM_Rank(benchmark::State& state) {
  const auto uris = DistinctUris(static_cast<size_t>(state.range(0)), 1);
  Counts counts;
  uint64_t seed = 5;
  for (const std::string& uri : uris) {
    const double u = static_cast<double>(Mix(&seed) >> 11) / static_cast<double>(1ULL << 53);
    counts.Add(Counts::MakeKey(uri),
               state.range(1) == 1 ? 1 : 1 + static_cast<int64_t>(1 / (u + 1e-4)));
  }
  counts.DropIndex();
  for (auto _ : state) {
    Ranking ss = Rank(counts, Executor(2));
    benchmark::DoNotOptimize(ss.data());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Rank)
    ->Args({300000, 0})
    ->Args({300000, 1})
    ->Args({4000000, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
}  // namespace uritally
