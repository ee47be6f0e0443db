// SPDX-License-Identifier: Apache-2.0
#include "merge/html_page.h"

#include <charconv>
#include <cstring>
#include <string>
#include <string_view>

#include "merge/escapes.h"
#include "report/row_writer.h"

namespace uritally {
namespace {

// The head is left open: WriteHtmlPage adds the title and closes it. The policy forbids loading
// anything from elsewhere, so styles and script must stay inline, as must the width that each
// row's bar sets in its style attribute.
constexpr std::string_view kHead = R"(<!DOCTYPE html>
<html lang="zh-CN">
<head>
<meta charset="utf-8">
<meta http-equiv="Content-Security-Policy" content="default-src 'none'; style-src 'unsafe-inline'; script-src 'unsafe-inline'">
<meta name="viewport" content="width=device-width, initial-scale=1">
<meta name="generator" content="uritally-merge">
<style>
body { font: 14px/1.4 system-ui, sans-serif; margin: 1.5em; color: #1b1f24; background: #fff; }
h1 { font-size: 1.4em; margin: 0 0 .3em; }
.totals { font-size: 1.1em; margin: .2em 0; }
.meta, .rest, #shown { color: #57606a; }
.tools { margin: 1em 0 .5em; }
#filter { font: inherit; padding: .25em .5em; width: 24em; max-width: 70vw; }
table { border-collapse: collapse; width: 100%; table-layout: fixed; }
th, td { padding: .2em .5em; border-bottom: 1px solid #eaeef2; text-align: left; vertical-align: middle; }
th { background: #f6f8fa; position: sticky; top: 0; }
th button { font: inherit; font-weight: bold; border: 0; background: none; cursor: pointer; padding: 0; }
th[aria-sort=descending] button::after { content: " \25BC"; }
th[aria-sort=ascending] button::after { content: " \25B2"; }
.n { width: 4em; color: #57606a; text-align: right; }
.u { font-family: ui-monospace, monospace; overflow-wrap: anywhere; }
.c { width: 8em; text-align: right; font-variant-numeric: tabular-nums; }
.b { width: 30%; }
.b i { display: block; height: .9em; min-width: 1px; background: #2f81f7; border-radius: 2px; }
</style>
)";

// The script: the filter narrows the rows to those whose URI holds its
// text, whatever the case; the buttons of the header sort by count (the
// ranking's own order, or its reverse) or by URI.
constexpr std::string_view kScript = R"(<script>
(function () {
  "use strict";
  var body = document.querySelector("#ranking tbody");
  var rows = Array.prototype.slice.call(body.rows);
  rows.forEach(function (row, i) {
    row.rank = i;
    row.uri = row.cells[1].textContent;
    row.key = row.uri.toLowerCase();
  });
  var filter = document.getElementById("filter");
  var shown = document.getElementById("shown");
  function narrow() {
    var text = filter.value.toLowerCase(), n = 0;
    rows.forEach(function (row) {
      row.hidden = row.key.indexOf(text) < 0;
      if (!row.hidden) n++;
    });
    shown.textContent = "显示 " + n + " / " + rows.length + " 行";
  }
  filter.addEventListener("input", narrow);
  var heads = document.querySelectorAll("#ranking th[data-sort]");
  Array.prototype.forEach.call(heads, function (th) {
    th.querySelector("button").addEventListener("click", function () {
      var by = th.getAttribute("data-sort");
      var descending = th.getAttribute("aria-sort") === "descending" ? false :
          th.getAttribute("aria-sort") === "ascending" ? true : by === "count";
      Array.prototype.forEach.call(heads, function (h) { h.removeAttribute("aria-sort"); });
      th.setAttribute("aria-sort", descending ? "descending" : "ascending");
      var sign = descending ? -1 : 1;
      rows.sort(by === "count" ?
          function (a, b) { return sign * (b.rank - a.rank); } :
          function (a, b) { return sign * (a.uri < b.uri ? -1 : a.uri > b.uri ? 1 : 0); });
      var fragment = document.createDocumentFragment();
      rows.forEach(function (row) { fragment.appendChild(row); });
      body.appendChild(fragment);
    });
  });
  narrow();
})();
</script>
)";

// A row: its rank, the URI, the count and a bar of the count's share of
// the largest, in tenths of a percent.
struct HtmlRow {
  // The divisor of each bar's share, so it must not be 0. It must also be no less than the count
  // of any row, or the share would pass 100%.
  WideCount largest;
  // Holds the cleaned URI of the current row and is overwritten by a later one, so two threads
  // must not call Make on the same object at once.
  std::string scratch;
  // The fixed markup takes 109 bytes, the rank and the count at most 20 each and the share at most
  // 5, as in "100.0": 154 in all, within the 192. A longer tag or a new column must be counted in
  // here, since Make writes without checking.
  size_t Bound(const kv& e) const { return kEscapeGrowth * e.Key.size() + 192; }
  // The URI has to stay in the second cell, because the script reads it from row.cells[1] to
  // filter and to sort.
  char* Make(char* p, const kv& e, size_t index) {
    // Captures p by reference, so that the markup and the numbers written directly through p
    // advance the same position.
    const auto put = [&p](std::string_view text) {
      std::memcpy(p, text.data(), text.size());
      p += text.size();
    };
    put("<tr><td class=\"n\">");
    p = std::to_chars(p, p + 20, index + 1).ptr;
    put("</td><td class=\"u\">");
    // Cleaning comes first so that the cell holds valid UTF-8, the charset that the page declares;
    // the HTML references are then made from the cleaned text.
    p = PutHtmlText(p, Clean(e.Key, &scratch));
    put("</td><td class=\"c\">");
    p = std::to_chars(p, p + 20, e.Value).ptr;
    put("</td><td class=\"b\"><i style=\"width:");
    // Multiplied before dividing, or every share below the largest would be 0, and in 128 bits, as
    // a large count times 1000 may not fit in 64. A count of 1 against 3 gives 333, written as
    // 33.3%. Shares round down: 1 against 5000 gives 0.0%, and the min-width in the style still
    // shows a sliver.
    const auto tenths = static_cast<unsigned>(static_cast<WideCount>(e.Value) * 1000 / largest);
    p = std::to_chars(p, p + 4, tenths / 10).ptr;
    *p++ = '.';
    *p++ = static_cast<char>('0' + tenths % 10);
    put("%\"></i></td></tr>\n");
    return p;
  }
};

std::string Html(std::string_view text) {
  std::string out;
  AppendHtmlText(text, &out);
  return out;
}

std::string Decimal(WideCount value) {
  std::string out;
  AppendDecimal(value, &out);
  return out;
}

}  // namespace

// Builds everything before and after the rows as two strings and leaves the rows to WriteRows,
// whose status it returns. The ids and the data-sort attributes written here are the ones that
// kScript looks up, so the two must change together.
Status WriteHtmlPage(int fd, const Summary& s, const Ranking& ss, unsigned threads) {
  const std::string things = s.paths ? "个路径" : "个 URI";
  const std::string totals =
      Decimal(s.requests) + " 次请求，" + std::to_string(s.uris) + " " + things;
  std::string head(kHead);
  head += "<title>URI 排名：" + totals + "</title>\n</head>\n<body>\n<header>\n";
  head += s.paths ? "<h1>路径排名</h1>\n" : "<h1>URI 排名</h1>\n";
  head += "<p class=\"totals\">" + totals + "</p>\n";
  int64_t reports = 0;
  // One input may hold several reports, so their sum is shown apart from the number of inputs.
  for (const Source& source : s.sources) reports += source.reports;
  head += "<details class=\"meta\"><summary>汇总了 " + std::to_string(reports) + " 份报告，来自 " +
          std::to_string(s.sources.size()) + " 个输入；合并用时 " + Html(s.run_time) +
          "</summary>\n<ul>\n";
  for (const Source& source : s.sources) {
    // An input's name may hold '<' or '&', so it is escaped before it goes into the markup.
    head += "<li>" + Html(source.name) + "：" + std::to_string(source.reports) + " 份报告</li>\n";
  }
  head += "</ul></details>\n</header>\n";
  // The same wording as the script's narrow() writes, with all rows shown, so the line already
  // reads right before the script has run.
  head +=
      "<div class=\"tools\"><label>过滤 <input id=\"filter\" type=\"search\" "
      "placeholder=\"URI 中的文字\" autocomplete=\"off\"></label> <span id=\"shown\">显示 " +
      std::to_string(s.rows) + " / " + std::to_string(s.rows) + " 行</span></div>\n";
  // The count column starts marked as descending because the rows are written in ranking order.
  // The first click on it therefore turns to ascending, while the first click on the URI column,
  // which has no mark yet, sorts ascending.
  head +=
      "<table id=\"ranking\">\n<thead><tr><th class=\"n\">#</th>"
      "<th class=\"u\" data-sort=\"uri\"><button type=\"button\">" +
      std::string(s.paths ? "路径" : "URI") +
      "</button></th><th class=\"c\" data-sort=\"count\" aria-sort=\"descending\">"
      "<button type=\"button\">次数</button></th><th class=\"b\"></th></tr></thead>\n<tbody>\n";

  std::string tail = "</tbody>\n</table>\n";
  if (s.rest_uris() > 0) {
    tail += "<p class=\"rest\" id=\"rest\">另有 " + std::to_string(s.rest_uris()) + " " + things +
            "（" + Decimal(s.rest_requests) + " 次请求）未列出；用 --top 可列出更多。</p>\n";
  }
  // The script runs as soon as it is parsed and looks up the table's body at once, so it has to
  // come after the table.
  tail += kScript;
  tail += "</body>\n</html>\n";
  // Relies on the ranking having its largest count first. With no rows listed ss[0] is not read,
  // and 1 stands in as a divisor that is not 0.
  const WideCount largest = s.rows > 0 ? static_cast<WideCount>(ss[0].Value) : 1;
  return WriteRows(fd, head, ss, s.rows, HtmlRow{largest, {}}, tail, threads);
}

}  // namespace uritally
