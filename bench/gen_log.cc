// SPDX-License-Identifier: Apache-2.0
// Writes a synthetic access log in the combined format, for benchmarking.
//
// The output depends only on the options (no libm, no std distributions, our
// own PRNG), so the same seed gives the same bytes on every platform.
//
//   gen_log --size 1073741824 --seed 1 -o bench/data/access.log
//   gen_log --lines 1000 | head
//
// What it writes: IPv4 and IPv6 clients with a skewed share of requests;
// timestamps from 2026-12-01 00:00:00 +0800 onward over --days days, in order
// but for an occasional line a few seconds late; mostly GET; URIs drawn from a
// Zipf-like law over --paths distinct URIs (many with query strings, some
// percent-encoded, a few with raw UTF-8 or invalid bytes), plus about 5% "/",
// 1% "/favicon.ico" and --unique-pct percent of lines with a cache-busting
// query that makes them one of a kind; status codes, body sizes, referers and
// user agents. Lines average about 230 bytes. With --all-distinct every line
// asks for a URI of its own instead ("/item/N?ref=HEX", about 30 bytes), and
// none for "/" or "/favicon.ico".
//
// A summary goes to stderr as "key value" lines (lines, bytes, first, last,
// min, max, and with --window-middle P, "window START END": the Unix seconds
// that bound the middle P% of the time range).

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace uritally {
namespace {

// Builds a synthetic log in memory and writes it out in large chunks, drawing every random choice
// from one generator. ParseOptions turns the command line into an Options, and Run first fills the
// pools of URIs, clients and referers, each with a ZipfTable that favours low ranks. The main loop
// then assembles one line at a time from those pools and the weighted tables, moves a simulated
// clock forward, and flushes the buffer when it is large enough. Because all steps share the
// generator, the order of the draws is part of the output: an added, removed or moved draw changes
// what follows it.
__extension__ typedef unsigned __int128 Uint128;

// xoshiro256** seeded through splitmix64.
class Rng {
 public:
  explicit Rng(uint64_t seed) {
    // SplitMix advances the local copy of the seed on each call, so the four words come from four
    // different states. Its mixing is one-to-one, so at most one word can be zero; an all-zero
    // state would make Next return zero for good.
    for (uint64_t& word : s_) word = SplitMix(&seed);
  }

  uint64_t Next() {
    // The result is taken from the old state, before the updates below change it.
    const uint64_t result = Rotl(s_[1] * 5, 7) * 9;
    // Saved now because s_[1] is overwritten before this value is mixed into s_[2].
    const uint64_t t = s_[1] << 17;
    s_[2] ^= s_[0];
    s_[3] ^= s_[1];
    s_[1] ^= s_[2];
    s_[0] ^= s_[3];
    s_[2] ^= t;
    s_[3] = Rotl(s_[3], 45);
    return result;
  }

  // Uniform in [0, n), n > 0. Lemire's multiply-shift; the bias is far below
  // anything a benchmark could notice.
  uint64_t Below(uint64_t n) { return static_cast<uint64_t>((Uint128{Next()} * n) >> 64); }

  // True with probability num / den.
  bool Chance(uint64_t num, uint64_t den) { return Below(den) < num; }

 private:
  // k must stay within 1 to 63, since a shift by 64 is undefined for a 64-bit value.
  static uint64_t Rotl(uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }
  static uint64_t SplitMix(uint64_t* state) {
    uint64_t z = (*state += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }

  uint64_t s_[4];
};

// Draws ranks 0..n-1 with weight 1/(rank + offset), a Zipf-Mandelbrot law
// with exponent 1. Integer weights keep the table identical everywhere.
class ZipfTable {
 public:
  // Stores running totals rather than single weights. The offset must be positive, as rank 0
  // divides by it; a larger one flattens the curve. With offset 3, rank 0 weighs 2^40/3 and rank 3
  // weighs 2^40/6, half as much.
  ZipfTable(size_t n, uint64_t offset) : cumulative_(n) {
    uint64_t total = 0;
    for (size_t i = 0; i < n; ++i) {
      total += (uint64_t{1} << 40) / (i + offset);
      cumulative_[i] = total;
    }
  }

  // Finds the first running total above r by binary search. With totals {5, 8}, r from 0 to 4
  // gives rank 0 and r from 5 to 7 gives rank 1. As r is below the last total, the search always
  // finds an entry, but the table must not be empty.
  size_t Draw(Rng* rng) const {
    const uint64_t r = rng->Below(cumulative_.back());
    return std::upper_bound(cumulative_.begin(), cumulative_.end(), r) - cumulative_.begin();
  }

 private:
  std::vector<uint64_t> cumulative_;
};

// Picks from a short list of items with integer weights.
template <typename T>
struct Weighted {
  T value;
  uint32_t weight;
};

// Subtracts weights from r until it falls inside one. For kProtocols the total is 100: r from 0 to
// 79 gives HTTP/1.1, 80 to 97 gives HTTP/2.0, and 98 or 99 gives HTTP/1.0. The result refers into
// the table itself, so the table must outlive it.
template <typename T, size_t N>
const T& PickWeighted(const Weighted<T> (&items)[N], Rng* rng) {
  uint32_t total = 0;
  for (const auto& item : items) total += item.weight;
  uint64_t r = rng->Below(total);
  for (const auto& item : items) {
    if (r < item.weight) return item.value;
    r -= item.weight;
  }
  // Not reached while r starts below the total; it gives the function a value on every path.
  return items[N - 1].value;
}

// Each entry is equally likely, and one listed twice would be drawn twice as often.
template <typename T, size_t N>
const T& Pick(const T (&items)[N], Rng* rng) {
  return items[rng->Below(N)];
}

// Pick scales its draw by the number of entries, so adding, removing or reordering words changes
// the log that a given seed produces.
constexpr std::string_view kWords[] = {
    "account", "admin",   "alpha",    "archive", "article",  "audio",     "beta",     "billing",
    "blog",    "book",    "cart",     "catalog", "category", "chart",     "checkout", "city",
    "comment", "config",  "contact",  "content", "coupon",   "dashboard", "data",     "delta",
    "device",  "docs",    "download", "event",   "export",   "feed",      "file",     "forum",
    "gallery", "garden",  "gift",     "group",   "guide",    "health",    "help",     "history",
    "home",    "hotel",   "image",    "import",  "index",    "invoice",   "item",     "job",
    "kitchen", "label",   "library",  "list",    "login",    "logout",    "map",      "media",
    "member",  "message", "metrics",  "mobile",  "music",    "news",      "note",     "offer",
    "order",   "page",    "partner",  "payment", "photo",    "plan",      "policy",   "post",
    "price",   "product", "profile",  "project", "promo",    "query",     "recipe",   "report",
    "review",  "river",   "sale",     "search",  "season",   "service",   "session",  "settings",
    "share",   "shop",    "sitemap",  "sport",   "stats",    "store",     "summer",   "support",
    "tag",     "team",    "ticket",   "topic",   "travel",   "upload",    "user",     "video",
    "village", "weather", "widget",   "winter",  "world",    "zone",
};

// Path segments in Chinese, raw UTF-8 and percent-encoded.
constexpr std::string_view kChineseRaw[] = {"中文", "北京", "上海", "新闻", "产品", "搜索结果"};
// These are plain ASCII once encoded, so MakeUri does not count them as an oddity and they may
// hold top ranks.
constexpr std::string_view kChineseEncoded[] = {"%E4%B8%AD%E6%96%87", "%E5%8C%97%E4%BA%AC",
                                                "%E4%B8%8A%E6%B5%B7", "%E6%96%B0%E9%97%BB",
                                                "%E4%BA%A7%E5%93%81", "%E6%90%9C%E7%B4%A2"};

// Byte strings that are not UTF-8: stray continuation and lead bytes, an
// overlong slash, 0xff.
constexpr std::string_view kInvalidBytes[] = {"\xff", "\xc0\xaf", "\xfe\xff",
                                              "\x80", "\xe4\xb8", "\xed\xa0\x80"};

// Entry i is drawn with weight kUserAgentWeights[i], so the two arrays must be edited together and
// kept in the same order.
constexpr std::string_view kUserAgents[] = {
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/131.0.0.0 Safari/537.36",
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/130.0.0.0 Safari/537.36 Edg/130.0.0.0",
    "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) "
    "Version/18.1 Safari/605.1.15",
    "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/131.0.0.0 Safari/537.36",
    "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/129.0.0.0 "
    "Safari/537.36",
    "Mozilla/5.0 (X11; Ubuntu; Linux x86_64; rv:132.0) Gecko/20100101 Firefox/132.0",
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64; rv:133.0) Gecko/20100101 Firefox/133.0",
    "Mozilla/5.0 (iPhone; CPU iPhone OS 18_1 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like "
    "Gecko) Version/18.1 Mobile/15E148 Safari/604.1",
    "Mozilla/5.0 (iPad; CPU OS 17_6 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) "
    "Version/17.6 Mobile/15E148 Safari/604.1",
    "Mozilla/5.0 (Linux; Android 14; Pixel 8) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/131.0.6778.39 Mobile Safari/537.36",
    "Mozilla/5.0 (Linux; Android 13; SM-S918B) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/130.0.6723.102 Mobile Safari/537.36",
    "Mozilla/5.0 (Linux; Android 12; M2102J20SG) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/120.0.6099.144 Mobile Safari/537.36 XiaoMi/MiuiBrowser/18.2.150419",
    "Mozilla/5.0 (iPhone; CPU iPhone OS 17_5 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like "
    "Gecko) Mobile/15E148 MicroMessenger/8.0.50(0x1800323b) NetType/WIFI Language/zh_CN",
    "Mozilla/5.0 (compatible; Googlebot/2.1; +http://www.google.com/bot.html)",
    "Mozilla/5.0 (compatible; bingbot/2.0; +http://www.bing.com/bingbot.htm)",
    "Mozilla/5.0 (compatible; Baiduspider/2.0; +http://www.baidu.com/search/spider.html)",
    "Mozilla/5.0 (compatible; AhrefsBot/7.0; +http://ahrefs.com/robot/)",
    "curl/8.5.0",
    "python-requests/2.32.3",
    "Go-http-client/1.1",
    "okhttp/4.12.0",
    "Prometheus/2.54.1",
};
// Browsers take two thirds; crawlers, scripts and monitoring the rest.
constexpr uint32_t kUserAgentWeights[] = {22, 4, 8, 6, 4, 3, 4, 10, 2, 6, 4,
                                          1,  2, 6, 3, 3, 2, 8, 6,  4, 3, 4};
// Catches a missing or extra weight, but not two entries in the wrong order.
static_assert(std::size(kUserAgents) == std::size(kUserAgentWeights));

// The weights add up to 1000, so each can be read as a share per thousand.
constexpr Weighted<std::string_view> kMethods[] = {{"GET", 880}, {"POST", 70},   {"HEAD", 20},
                                                   {"PUT", 15},  {"DELETE", 10}, {"OPTIONS", 5}};
constexpr Weighted<std::string_view> kProtocols[] = {
    {"HTTP/1.1", 80}, {"HTTP/2.0", 18}, {"HTTP/1.0", 2}};
// These also add up to 1000. The status drawn here decides the range of the body size later in the
// line.
constexpr Weighted<int> kStatuses[] = {{200, 800}, {304, 60}, {404, 50}, {301, 20},
                                       {302, 20},  {206, 10}, {400, 10}, {403, 10},
                                       {499, 8},   {500, 7},  {502, 3},  {503, 2}};
constexpr std::string_view kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr std::string_view kHosts[] = {"https://www.example.com", "https://example.com",
                                       "https://m.example.com", "https://shop.example.com"};
constexpr std::string_view kSearchReferers[] = {"https://www.google.com/", "https://www.bing.com/",
                                                "https://www.baidu.com/", "https://duckduckgo.com/",
                                                "https://t.co/"};

constexpr char kHex[] = "0123456789abcdef";

// The largest 64-bit value has 20 digits, so the buffer always suffices and to_chars cannot run
// out of room.
void AppendUint(uint64_t value, std::string* out) {
  char digits[20];
  out->append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
}

// Fills the digits from the right and keeps just the lowest ones: width 2 turns 7 into "07" and
// 123 into "23". The width must not exceed 20, the size of the buffer.
void AppendPadded(uint64_t value, int width, std::string* out) {
  char digits[20];
  for (int i = width - 1; i >= 0; --i) {
    digits[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  out->append(digits, width);
}

// Spends four bits of a draw on each digit, so one draw covers up to 16 digits.
void AppendHex(Rng* rng, int n, std::string* out) {
  uint64_t bits = rng->Next();
  for (int i = 0; i < n; ++i) {
    // The first draw serves digits 0 to 14, and each later one a full 16, so the bits never run
    // out. With n = 21, the single refill comes at digit 15.
    if (i % 16 == 15) bits = rng->Next();
    out->push_back(kHex[bits & 15]);
    bits >>= 4;
  }
}

void AppendSlug(Rng* rng, std::string* out) {
  // Two to four words; the same word may come up more than once.
  const int words = 2 + static_cast<int>(rng->Below(3));
  for (int i = 0; i < words; ++i) {
    if (i > 0) out->push_back('-');
    out->append(Pick(kWords, rng));
  }
}

// Which kind of unusual bytes a URI carries.
enum class Oddity { kNone, kUtf8, kInvalid };

// One URI of the pool. Returns whether it holds raw UTF-8 or invalid bytes.
Oddity MakeUri(Rng* rng, std::string* uri) {
  uri->clear();
  Oddity oddity = Oddity::kNone;
  // The case labels act as weights out of 20: REST paths take four of them (20%), static assets,
  // blog posts and shop pages three each, images and searches two each, and the last three kinds
  // one each.
  switch (rng->Below(20)) {
    case 0:
    case 1:
    case 2:
    case 3: {  // REST API
      static constexpr std::string_view kResources[] = {
          "users/",    "items/",   "orders/",   "products/", "carts/",   "sessions/",
          "comments/", "reviews/", "invoices/", "payments/", "devices/", "tickets/"};
      // Three in four go to v1.
      uri->append(rng->Chance(3, 4) ? "/api/v1/" : "/api/v2/");
      uri->append(Pick(kResources, rng));
      AppendUint(rng->Below(100000), uri);
      if (rng->Chance(1, 3)) {
        static constexpr std::string_view kSubs[] = {"/history", "/items", "/status", "/tags"};
        uri->append(Pick(kSubs, rng));
      }
      if (rng->Chance(2, 5)) {
        uri->append("?fields=");
        uri->append(Pick(kWords, rng));
        uri->append("%2C");
        uri->append(Pick(kWords, rng));
        uri->append("&limit=");
        // Gives multiples of ten from 10 to 100.
        AppendUint(10 * (1 + rng->Below(10)), uri);
      }
      break;
    }
    case 4:
    case 5:
    case 6: {  // static assets
      static constexpr std::string_view kDirs[] = {"/static/js/", "/static/css/", "/assets/"};
      static constexpr std::string_view kExts[] = {".js", ".css", ".woff2", ".svg", ".js.map"};
      uri->append(Pick(kDirs, rng));
      uri->append(Pick(kWords, rng));
      uri->push_back('.');
      AppendHex(rng, 8, uri);
      uri->append(Pick(kExts, rng));
      if (rng->Chance(1, 4)) {
        uri->append("?v=");
        AppendUint(rng->Below(1000), uri);
      }
      break;
    }
    case 7:
    case 8: {  // images
      static constexpr std::string_view kExts[] = {".jpg", ".png", ".webp", ".gif"};
      uri->append("/images/");
      uri->append(Pick(kWords, rng));
      uri->push_back('/');
      // Names vary from 2 to 21 digits, which also varies the length of the URI.
      AppendHex(rng, 2 + rng->Below(20), uri);
      uri->append(Pick(kExts, rng));
      if (rng->Chance(1, 3)) {
        uri->append("?w=");
        AppendUint(80 * (1 + rng->Below(12)), uri);
        uri->append("&q=80");
      }
      break;
    }
    case 9:
    case 10:
    case 11: {  // blog posts
      uri->append("/blog/");
      // Years run from 2015 to 2026, and the month below is padded to two digits.
      AppendUint(2015 + rng->Below(12), uri);
      uri->push_back('/');
      AppendPadded(1 + rng->Below(12), 2, uri);
      uri->push_back('/');
      AppendSlug(rng, uri);
      if (rng->Chance(1, 4)) {
        uri->append("?utm_source=");
        uri->append(Pick(kWords, rng));
        uri->append("&utm_medium=social");
      }
      break;
    }
    case 12:
    case 13:
    case 14: {  // shop
      uri->append("/products/");
      uri->append(Pick(kWords, rng));
      uri->push_back('/');
      AppendSlug(rng, uri);
      if (rng->Chance(1, 2)) {
        uri->append("?color=");
        uri->append(Pick(kWords, rng));
        uri->append("&size=");
        AppendUint(30 + rng->Below(20), uri);
      }
      break;
    }
    case 15:
    case 16: {  // search, often percent-encoded
      uri->append("/search?q=");
      // Six in ten searches are two plain words, three in ten are two encoded Chinese terms, and
      // one in ten is a quoted word with further encoded punctuation.
      const uint64_t form = rng->Below(10);
      if (form < 6) {
        uri->append(Pick(kWords, rng));
        uri->append(rng->Chance(1, 2) ? "%20" : "+");
        uri->append(Pick(kWords, rng));
      } else if (form < 9) {
        uri->append(Pick(kChineseEncoded, rng));
        uri->append(Pick(kChineseEncoded, rng));
      } else {
        // The quote, ampersand and equals sign are percent-encoded, so they belong to the value of
        // q and do not start another parameter.
        uri->append("%22");
        uri->append(Pick(kWords, rng));
        uri->append("%22%26%3D");
      }
      uri->append("&page=");
      AppendUint(1 + rng->Below(20), uri);
      break;
    }
    case 17: {  // docs
      uri->append("/docs/");
      uri->append(Pick(kWords, rng));
      uri->push_back('/');
      AppendSlug(rng, uri);
      uri->append(".html");
      break;
    }
    case 18: {  // user pages, some under encoded Chinese tags
      if (rng->Chance(1, 2)) {
        uri->append("/user/");
        uri->append(Pick(kWords, rng));
        AppendUint(rng->Below(50000), uri);
        uri->append("/profile");
      } else {
        uri->append("/tag/");
        uri->append(Pick(kChineseEncoded, rng));
        uri->push_back('/');
        AppendUint(rng->Below(5000), uri);
      }
      break;
    }
    default: {  // the noise every public server sees
      static constexpr std::string_view kProbes[] = {
          "/wp-login.php", "/.env",
          "/.git/config",  "/phpmyadmin/index.php",
          "/cgi-bin/luci", "/vendor/phpunit/phpunit/src/Util/PHP/eval-stdin.php"};
      uri->append(Pick(kProbes, rng));
      uri->append("?");
      // The list of paths is short and Run drops duplicates, so the hex digits are what lets this
      // kind supply more than a handful of different URIs.
      AppendHex(rng, 6, uri);
      break;
    }
  }
  // Now and then raw UTF-8 or bytes that are no UTF-8 at all.
  const uint64_t odd = rng->Below(1000);
  // Values 0 to 3 replace the URI, 0.4% of the pool candidates; value 4 alone adds invalid bytes,
  // 0.1% of them.
  if (odd < 4) {
    // Discards the URI built above, though the draws spent on it still count in the sequence.
    uri->assign("/wiki/");
    uri->append(Pick(kChineseRaw, rng));
    uri->push_back('/');
    uri->append(Pick(kChineseRaw, rng));
    AppendUint(rng->Below(100000), uri);
    oddity = Oddity::kUtf8;
  } else if (odd < 5) {
    // The bytes go at the very end, so they land in the query string when the URI has one.
    uri->append(Pick(kInvalidBytes, rng));
    oddity = Oddity::kInvalid;
  }
  return oddity;
}

// Days since 1970-01-01 to a civil date, from Howard Hinnant's algorithms.
void CivilFromDays(int64_t z, int* year, int* month, int* day) {
  // Moves day zero to 1 March of year 0. With years starting in March, the leap day is the last
  // day of a year and needs no special case.
  z += 719468;
  // An era is 400 years, or 146097 days. The adjustment for negative values makes the division
  // round down instead of toward zero.
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const uint64_t doe = static_cast<uint64_t>(z - era * 146097);
  // Takes out the leap days before dividing by 365. For day 20788, doe is 9771, so yoe is (9771 -
  // 6) / 365 = 26 in era 5, the year 2026.
  const uint64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t y = static_cast<int64_t>(yoe) + era * 400;
  const uint64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Months count from March as 0. In the same example doy is 275 and mp is 9, which the lines
  // below turn into day 1 of month 12.
  const uint64_t mp = (5 * doy + 2) / 153;
  *day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  *month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  *year = static_cast<int>(y + (*month <= 2));
}

// The inverse of CivilFromDays, with the same March-based years. For 2026-12-01, era is 5, yoe 26,
// doy 275 and doe 9771, which gives 730485 + 9771 - 719468 = 20788.
int64_t DaysFromCivil(int year, int month, int day) {
  // January and February belong to the year that began the March before.
  year -= month <= 2;
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const uint64_t yoe = static_cast<uint64_t>(year - era * 400);
  const uint64_t doy = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const uint64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

constexpr int64_t kZoneSeconds = 8 * 3600;  // the server logs in +0800

// "01/Dec/2026:00:00:00 +0800" for a Unix second.
std::string FormatStamp(int64_t unix_seconds) {
  const int64_t local = unix_seconds + kZoneSeconds;
  int64_t days = local / 86400;
  int64_t rem = local % 86400;
  // Division truncates toward zero, so a time before 1970 leaves a negative remainder. A local
  // value of -1 becomes day -1 and second 86399.
  if (rem < 0) {
    rem += 86400;
    --days;
  }
  int year, month, day;
  CivilFromDays(days, &year, &month, &day);
  std::string s;
  AppendPadded(day, 2, &s);
  s.push_back('/');
  s.append(kMonths[month - 1]);
  s.push_back('/');
  AppendPadded(year, 4, &s);
  s.push_back(':');
  AppendPadded(rem / 3600, 2, &s);
  s.push_back(':');
  AppendPadded(rem / 60 % 60, 2, &s);
  s.push_back(':');
  AppendPadded(rem % 60, 2, &s);
  s.append(" +0800");
  return s;
}

// The first octet runs from 1 to 223, which leaves out 0 and the multicast and reserved ranges
// from 224 up. Addresses may repeat.
std::string MakeIpv4(Rng* rng) {
  std::string ip;
  AppendUint(1 + rng->Below(223), &ip);
  for (int i = 0; i < 3; ++i) {
    ip.push_back('.');
    AppendUint(rng->Below(256), &ip);
  }
  return ip;
}

std::string MakeIpv6(Rng* rng) {
  static constexpr std::string_view kPrefixes[] = {"2001:db8", "2409:8a00", "240e:3b4", "2600:1700",
                                                   "2a02:c7f"};
  // Each prefix already supplies two of the eight groups.
  std::string ip(Pick(kPrefixes, rng));
  auto group = [&] {
    ip.push_back(':');
    const uint64_t v = rng->Below(0x10000);
    char buf[8];
    // The value has at most four hex digits, so it fits the buffer with its terminator. Leading
    // zeros are not written.
    ip.append(buf, std::snprintf(buf, sizeof buf, "%" PRIx64, v));
  };
  if (rng->Chance(1, 2)) {  // compressed, like most addresses in the wild
    group();
    // This colon and the one that the next group starts with form the "::". The result looks like
    // 2001:db8:1a::2b:3c.
    ip.append(":");
    for (int i = 0; i < 2; ++i) group();
  } else {
    // Six groups after the prefix make a full address of eight.
    for (int i = 0; i < 6; ++i) group();
  }
  return ip;
}

struct Options {
  uint64_t size = 0;   // target bytes, or 0
  uint64_t lines = 0;  // exact lines, or 0
  uint64_t seed = 1;
  uint64_t paths = 200000;
  uint64_t clients = 50000;
  uint64_t days = 5;
  // Applies to the lines that draw from the URI pool, not to "/", "/favicon.ico" or --all-distinct
  // lines.
  uint64_t unique_pct = 1;
  bool all_distinct = false;
  // Zero leaves the window line out of the summary.
  int window_middle = 0;
  const char* output = "-";
};

// A null message prints the usage text alone. Callers rely on this not returning: they go on
// without checking again.
[[noreturn]] void Usage(const char* message) {
  if (message != nullptr) std::fprintf(stderr, "gen_log: %s\n", message);
  std::fprintf(stderr,
               "usage: gen_log (--size BYTES | --lines N) [--seed S] [--paths N]\n"
               "               [--clients N] [--days D] [--unique-pct P]\n"
               "               [--all-distinct] [--window-middle P] [-o FILE]\n"
               "BYTES takes a K, M or G suffix (powers of 1024). Output goes to stdout\n"
               "without -o or with -o -.\n");
  std::exit(2);
}

uint64_t ParseCount(const char* text, bool allow_suffix) {
  char* end = nullptr;
  // strtoull reports overflow only through errno, which a successful call leaves as it was, so it
  // has to be cleared first.
  errno = 0;
  const unsigned long long value = std::strtoull(text, &end, 10);
  // With no digits at all, end stays at text. The minus sign needs its own test because strtoull
  // accepts it and wraps the value around.
  if (errno != 0 || end == text || text[0] == '-') Usage("bad number");
  uint64_t scale = 1;
  // A suffix counts only as the very last character. "64M" is scaled by 2^20, while for "64MB" end
  // stays on the M and the check below rejects it.
  if (allow_suffix && *end != '\0' && end[1] == '\0') {
    switch (*end) {
      case 'K':
      case 'k':
        scale = uint64_t{1} << 10;
        ++end;
        break;
      case 'M':
      case 'm':
        scale = uint64_t{1} << 20;
        ++end;
        break;
      case 'G':
      case 'g':
        scale = uint64_t{1} << 30;
        ++end;
        break;
      default:
        break;
    }
  }
  if (*end != '\0') Usage("bad number");
  return value * scale;
}

Options ParseOptions(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // Takes the next argument and steps i past it, so the loop does not read it as an option. It
    // must be called just once per option.
    auto value = [&]() -> const char* {
      if (i + 1 >= argc) Usage("missing value");
      return argv[++i];
    };
    if (arg == "--size") {
      o.size = ParseCount(value(), true);
    } else if (arg == "--lines") {
      o.lines = ParseCount(value(), false);
    } else if (arg == "--seed") {
      o.seed = ParseCount(value(), false);
    } else if (arg == "--paths") {
      o.paths = ParseCount(value(), false);
    } else if (arg == "--clients") {
      o.clients = ParseCount(value(), false);
    } else if (arg == "--days") {
      o.days = ParseCount(value(), false);
    } else if (arg == "--unique-pct") {
      o.unique_pct = ParseCount(value(), false);
    } else if (arg == "--all-distinct") {
      o.all_distinct = true;
    } else if (arg == "--window-middle") {
      o.window_middle = static_cast<int>(ParseCount(value(), false));
    } else if (arg == "-o" || arg == "--output") {
      o.output = value();
    } else if (arg == "-h" || arg == "--help") {
      Usage(nullptr);
    } else {
      Usage("unknown option");
    }
  }
  // Rejects both and neither. Zero means not given, so "--size 0" alone is refused too.
  if ((o.size == 0) == (o.lines == 0)) Usage("give one of --size and --lines");
  // An empty pool would leave a ZipfTable without entries, and Draw needs at least one.
  if (o.paths == 0 || o.clients == 0 || o.days == 0) Usage("counts must be positive");
  if (o.unique_pct > 100 || o.window_middle > 100) Usage("percentages go up to 100");
  return o;
}

// Serves just to guess the number of lines when spacing the timestamps; the size of the output
// does not depend on it.
constexpr uint64_t kTypicalLineBytes = 230;

int Run(const Options& o) {
  Rng rng(o.seed);

  // The URI pool, ranked by popularity after a shuffle. URIs with raw UTF-8 or
  // invalid bytes are kept out of the top ranks so that they stay rare.
  std::vector<std::string> uris;
  // Runs parallel to uris, so each swap below has to be done on both.
  std::vector<Oddity> oddities;
  {
    std::unordered_set<std::string> seen;
    std::string uri;
    while (uris.size() < o.paths) {
      const Oddity oddity = MakeUri(&rng, &uri);
      // The line loop gives "/" and "/favicon.ico" shares of their own, so they stay out of the
      // pool. A duplicate is skipped, which keeps the pool at exactly o.paths distinct URIs.
      if (uri == "/" || uri == "/favicon.ico" || !seen.insert(uri).second) continue;
      uris.push_back(uri);
      oddities.push_back(oddity);
    }
    // A Fisher-Yates shuffle: position i - 1 swaps with a random one at or below it, possibly
    // itself.
    for (size_t i = uris.size(); i > 1; --i) {
      const size_t j = rng.Below(i);
      std::swap(uris[i - 1], uris[j]);
      std::swap(oddities[i - 1], oddities[j]);
    }
    // At most half the pool is protected, so a small pool still has ranks to swap with: 200000
    // URIs protect 1000 ranks, 10 URIs protect 5.
    const size_t protected_ranks = std::min<size_t>(1000, uris.size() / 2);
    for (size_t i = 0; i < protected_ranks; ++i) {
      // A loop, because the URI swapped in may be an odd one as well.
      while (oddities[i] != Oddity::kNone) {
        const size_t j = protected_ranks + rng.Below(uris.size() - protected_ranks);
        std::swap(uris[i], uris[j]);
        std::swap(oddities[i], oddities[j]);
      }
    }
  }
  const ZipfTable uri_ranks(uris.size(), 3);

  std::vector<std::string> clients(o.clients);
  for (auto& ip : clients) ip = rng.Chance(17, 20) ? MakeIpv4(&rng) : MakeIpv6(&rng);
  // The larger offset makes clients less skewed than URIs: rank 20 still has half the weight of
  // rank 0, where the URI table reaches half at rank 3.
  const ZipfTable client_ranks(clients.size(), 20);

  // Referers: same-site pages (the popular ones more often) and search engines.
  std::vector<std::string> referers;
  for (size_t i = 0; i < 4000; ++i) {
    // One in eight is a search engine, spread evenly over the ranks, so popular and rare referers
    // alike include some.
    if (i % 8 == 7) {
      referers.emplace_back(Pick(kSearchReferers, &rng));
    } else {
      referers.push_back(std::string(Pick(kHosts, &rng)) + uris[uri_ranks.Draw(&rng)]);
    }
  }
  const ZipfTable referer_ranks(referers.size(), 5);

  uint32_t ua_total = 0;
  for (uint32_t w : kUserAgentWeights) ua_total += w;

  std::FILE* out = stdout;
  if (std::string_view(o.output) != "-") {
    // Binary mode keeps each newline a single byte on platforms that would translate it, so the
    // byte count matches the file.
    out = std::fopen(o.output, "wb");
    if (out == nullptr) {
      std::fprintf(stderr, "gen_log: cannot open %s: %s\n", o.output, std::strerror(errno));
      return 1;
    }
  }
  // The loop gathers about 1 MiB per write itself, so a second buffer in stdio would only add a
  // copy. This has to come before the first write to the stream.
  std::setvbuf(out, nullptr, _IONBF, 0);

  // The clock runs in microseconds; gaps are uniform around the mean that
  // spreads the expected number of lines over the chosen days.
  const int64_t start = DaysFromCivil(2026, 12, 1) * 86400 - kZoneSeconds;
  // The added 1 keeps the divisor below from being zero for sizes under 230 bytes. For 1 GiB this
  // gives 4668443 lines.
  const uint64_t expected_lines = o.lines != 0 ? o.lines : o.size / kTypicalLineBytes + 1;
  const uint64_t span_us = o.days * 86400 * 1000000;
  // Over 5 days, 4668443 lines are 92536 microseconds apart on average. The floor of 1 keeps the
  // clock moving when there are more lines than microseconds.
  const uint64_t mean_gap_us = std::max<uint64_t>(1, span_us / expected_lines);
  uint64_t clock_us = 0;

  // A value that no line can have, so the first line always formats its stamp. After that, lines
  // within the same second reuse the text.
  int64_t stamp_second = INT64_MIN;
  std::string stamp;
  // first and last follow the order of the log, while min and max follow time; late lines can make
  // them differ.
  int64_t first = 0, last = 0, min = INT64_MAX, max = INT64_MIN;

  std::string buf;
  // Twice the flush threshold, so the line that crosses it fits without growing the buffer.
  buf.reserve(1 << 21);
  uint64_t bytes = 0, lines = 0;
  auto flush = [&] {
    // A short write ends the program with status 1, so no summary is printed for an incomplete
    // log.
    if (!buf.empty() && std::fwrite(buf.data(), 1, buf.size(), out) != buf.size()) {
      std::fprintf(stderr, "gen_log: write failed: %s\n", std::strerror(errno));
      std::exit(1);
    }
    buf.clear();
  };

  // With --size, the loop ends after the line that reaches the target. Lines are never cut, so the
  // output may run over by part of a line.
  while (o.lines != 0 ? lines < o.lines : bytes < o.size) {
    const size_t line_start = buf.size();
    int64_t second = start + static_cast<int64_t>(clock_us / 1000000);
    // About one line in 200 was held up and logged a few seconds late.
    if (rng.Chance(1, 200)) second -= 1 + static_cast<int64_t>(rng.Below(5));
    if (second != stamp_second) {
      stamp_second = second;
      stamp = FormatStamp(second);
    }
    if (lines == 0) first = second;
    last = second;
    min = std::min(min, second);
    max = std::max(max, second);

    buf.append(clients[client_ranks.Draw(&rng)]);
    buf.append(rng.Chance(1, 100) ? " - alice [" : " - - [");
    buf.append(stamp);
    buf.append("] \"");
    buf.append(PickWeighted(kMethods, &rng));
    buf.push_back(' ');
    // Drawn even with --all-distinct, which ignores it.
    const uint64_t kind = rng.Below(100);
    if (o.all_distinct) {
      // The line number makes the URI new; the hex part stands for a token.
      buf.append("/item/");
      AppendUint(lines, &buf);
      buf.append("?ref=");
      // The loop below prints the low 48 bits as 12 hex digits, highest first.
      const uint64_t token = rng.Next();
      for (int shift = 44; shift >= 0; shift -= 4)
        buf.push_back("0123456789abcdef"[token >> shift & 15]);
    } else if (kind < 5) {
      buf.push_back('/');
    } else if (kind < 6) {
      buf.append("/favicon.ico");
    } else {
      const std::string& uri = uris[uri_ranks.Draw(&rng)];
      buf.append(uri);
      if (rng.Below(100) < o.unique_pct) {  // cache buster: one of a kind
        // Joins the parameter to an existing query string or starts a new one.
        buf.append(uri.find('?') == std::string::npos ? "?_=" : "&_=");
        // Simulated Unix time in milliseconds plus up to 999 more; on the first line it falls
        // between 1796054400000 and 1796054400999.
        AppendUint(static_cast<uint64_t>(start) * 1000 + clock_us / 1000 + rng.Below(1000), &buf);
      }
    }
    buf.push_back(' ');
    buf.append(PickWeighted(kProtocols, &rng));
    buf.append("\" ");
    const int status = PickWeighted(kStatuses, &rng);
    AppendUint(status, &buf);
    buf.push_back(' ');
    // Stays 0 for a 304, which carries no body. Other statuses outside 200 and 206 get 100 to 599
    // bytes.
    uint64_t body = 0;
    if (status == 200 || status == 206) {
      // Mostly small pages and API replies, some large assets.
      const uint64_t bucket = rng.Below(100);
      // 60% fall in 200 to 8199 bytes, 35% in 8000 to 127999, and 5% in 128000 to 4127999.
      body = bucket < 60   ? 200 + rng.Below(8000)
             : bucket < 95 ? 8000 + rng.Below(120000)
                           : 128000 + rng.Below(4000000);
    } else if (status != 304) {
      body = 100 + rng.Below(500);
    }
    AppendUint(body, &buf);
    buf.append(" \"");
    if (rng.Chance(11, 20)) {
      buf.push_back('-');
    } else {
      buf.append(referers[referer_ranks.Draw(&rng)]);
    }
    buf.append("\" \"");
    // The same walk as in PickWeighted, over two parallel arrays. As r is below the sum of the
    // weights, it stops before the end.
    uint64_t r = rng.Below(ua_total);
    size_t ua = 0;
    while (r >= kUserAgentWeights[ua]) r -= kUserAgentWeights[ua++];
    buf.append(kUserAgents[ua]);
    buf.append("\"\n");

    bytes += buf.size() - line_start;
    ++lines;
    // Uniform from 0 to twice the mean, so the average gap is the mean. A late line shifts just
    // its own stamp, never the clock.
    clock_us += rng.Below(2 * mean_gap_us + 1);
    // Flushing between lines keeps line_start valid, since it is an offset into the buffer.
    if (buf.size() >= (1 << 20)) flush();
  }
  flush();
  // Closing can still report a failed write, so its result counts. stdout is left open.
  if (out != stdout && std::fclose(out) != 0) {
    std::fprintf(stderr, "gen_log: close failed: %s\n", std::strerror(errno));
    return 1;
  }

  std::fprintf(stderr, "lines %" PRIu64 "\nbytes %" PRIu64 "\n", lines, bytes);
  std::fprintf(stderr, "first %" PRId64 "\nlast %" PRId64 "\nmin %" PRId64 "\nmax %" PRId64 "\n",
               first, last, min, max);
  if (o.window_middle > 0) {
    const int64_t range = max - min;
    // Trims the same amount from each end. With a range of 1000 seconds and P = 50, trim is 250
    // and the middle 500 seconds remain.
    const int64_t trim = range * (100 - o.window_middle) / 200;
    std::fprintf(stderr, "window %" PRId64 " %" PRId64 "\n", min + trim, max - trim);
  }
  return 0;
}

}  // namespace
}  // namespace uritally

int main(int argc, char** argv) { return uritally::Run(uritally::ParseOptions(argc, argv)); }
