// SPDX-License-Identifier: Apache-2.0
// Throughput of the access-log timestamp parser, which runs on every line
// whose stamp differs from the one before it.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/timestamp.h"

namespace uritally {
namespace {

enum Profile : int64_t {
  kTypical,    // "01/Dec/2026:00:00:00 +0800"
  kFraction,   // "01/Dec/2026:00:00:00.123456 +0800"
  kMalformed,  // near misses the parser has to turn down
};

constexpr std::string_view kProfileNames[] = {"typical", "fraction", "malformed"};
constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr const char* kZones[] = {"+0800", "+0000", "-0700", "+0530", "-0230"};

// 4096 distinct stamps spread over years, months and zones.
std::vector<std::string> MakeStamps(Profile profile) {
  std::vector<std::string> stamps;
  uint32_t x = 12345;
  auto next = [&x](uint32_t n) {
    x = x * 1103515245u + 12345u;
    return (x >> 8) % n;
  };
  char buf[64];
  for (int i = 0; i < 4096; ++i) {
    const int day = 1 + next(28), year = 1990 + next(50);
    const int hour = next(24), minute = next(60), second = next(60);
    const char* month = kMonths[next(12)];
    const char* zone = kZones[next(5)];
    int n = 0;
    switch (profile) {
      case kTypical:
        n = std::snprintf(buf, sizeof buf, "%02d/%s/%04d:%02d:%02d:%02d %s", day, month, year, hour,
                          minute, second, zone);
        break;
      case kFraction:
        n = std::snprintf(buf, sizeof buf, "%02d/%s/%04d:%02d:%02d:%02d.%0*u %s", day, month, year,
                          hour, minute, second, 3 + static_cast<int>(next(7)), next(1000000), zone);
        break;
      case kMalformed: {
        static constexpr const char* kForms[] = {
            "%02d/%s/%04d:%02d:%02d:%02d",         // no zone
            "%02d/%s/%04d:%02d:%02d:%02d +08",     // short zone
            "%02d-%s-%04d %02d:%02d:%02d +0800",   // wrong separators
            "%02d/%s/%04d:%02d:%02d:%02d +0800]",  // bracket left on
        };
        n = std::snprintf(buf, sizeof buf, kForms[next(4)], day, month, year, hour, minute, second);
        break;
      }
    }
    stamps.emplace_back(buf, n);
  }
  return stamps;
}

void BM_ParseTimestamp(benchmark::State& state) {
  const auto profile = static_cast<Profile>(state.range(0));
  const std::vector<std::string> stamps = MakeStamps(profile);
  int64_t total_bytes = 0;
  for (const std::string& s : stamps) total_bytes += static_cast<int64_t>(s.size());
  int64_t parsed = 0;
  for (auto _ : state) {
    for (const std::string& s : stamps) {
      int64_t seconds = 0;
      bool ok = ParseTimestamp(s, &seconds);
      benchmark::DoNotOptimize(ok);
      benchmark::DoNotOptimize(seconds);
      parsed += ok;
    }
  }
  // Shows at a glance whether a profile exercises the path it is meant to.
  state.counters["parsed"] =
      static_cast<double>(parsed) / static_cast<double>(state.iterations() * stamps.size());
  state.SetBytesProcessed(state.iterations() * total_bytes);
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(stamps.size()));
  state.SetLabel(std::string(kProfileNames[profile]));
}

BENCHMARK(BM_ParseTimestamp)->DenseRange(kTypical, kMalformed);

}  // namespace
}  // namespace uritally
