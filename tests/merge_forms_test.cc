// SPDX-License-Identifier: Apache-2.0
//
// Tests of the shapes of uritally-merge's report: every form read back by a
// real parser of its kind (Python's csv, json and html.parser) gives the
// URIs and counts of the report, escapes and all; --top cuts ties in the
// ranking's order and tells the rest; --paths sums the URIs of a path; and
// a malformed option's value is named.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "merge/merge_options.h"
#include "report_matchers.h"
#include "test_util.h"

namespace uritally::testing {
namespace {

RunResult RunMerge(const std::vector<std::string>& args, const std::string& input) {
  std::vector<std::string> argv = {URITALLY_MERGE_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunCommand(argv, input);
}

// A report that lists `lines`, as uritally writes it.
std::string Written(const std::string& lines) {
  return "程序作者：Tamsorel\n\n邮箱：tamsorel@uritally.org\n\n运行时间：1.5ms\n\n" + lines;
}

// The report of a log that asks for each of `uris` as often as it says.
std::string ReportOf(const std::vector<std::pair<std::string, int>>& uris) {
  ScratchDir dir;
  std::string log;
  for (const auto& [uri, n] : uris) {
    for (int i = 0; i < n; ++i) log += Line(uri) + "\n";
  }
  const RunResult r = RunUritally(Options(dir.Write("access.log", log)));
  EXPECT_EQ(r.status, 0) << r.err;
  return r.out;
}

// Reads a form on standard input with Python's own parser of that kind and
// prints what it holds, the same for every form: "URI<TAB>count" a row,
// then "= uris requests rest_uris rest_requests". In tsv and csv the rows
// whose first cell begins with "(" and holds a space are the rest and the
// totals; a page holds no totals to compare and prints none.
constexpr const char* kReadBack = R"PY(
import csv, html.parser, json, sys
form = sys.argv[1]
text = sys.stdin.buffer.read().decode("utf-8")
rows, totals = [], None
def summary(o):
    return [o["uris"], o["requests"], o["rest"]["uris"], o["rest"]["requests"]]
if form in ("tsv", "csv"):
    lines = text.split("\n")
    assert lines.pop() == "", "the last row ends with a line feed"
    table = [l.split("\t") for l in lines] if form == "tsv" else list(csv.reader(lines, strict=True))
    assert table[0] == ["uri", "count"], table[0]
    rest = [0, 0]
    for uri, count in table[1:]:
        if uri.startswith("(") and " " in uri:
            n = int(uri[1:].split(" ")[0])
            if uri.endswith(" left out)"): rest = [n, int(count)]
            else: totals = [n, int(count)] + rest
        else:
            assert totals is None, "a URI after the totals"
            rows.append((uri, int(count)))
elif form == "json":
    o = json.loads(text)
    rows = [(r["uri"], r["count"]) for r in o["ranking"]]
    totals = summary(o)
    assert isinstance(o["run_time_ns"], int) and o["run_time"].endswith("s")
elif form == "ndjson":
    objects = [json.loads(l) for l in text.split("\n")[:-1]]
    rows = [(o["uri"], o["count"]) for o in objects[:-1]]
    totals = summary(objects[-1])
elif form == "html":
    class Cells(html.parser.HTMLParser):
        cell = None
        def handle_starttag(self, tag, attrs):
            if tag == "td": self.cell = dict(attrs).get("class"); self.text = ""
        def handle_endtag(self, tag):
            if tag == "td" and self.cell == "u": self.uri = self.text
            if tag == "td" and self.cell == "c": rows.append((self.uri, int(self.text)))
            if tag == "td": self.cell = None
        def handle_data(self, data):
            if self.cell: self.text += data
    Cells(convert_charrefs=True).feed(text)
for uri, count in rows:
    print(f"{uri}\t{count}")
if totals is not None:
    print("=", *totals)
)PY";

std::string ReadBack(const std::string& form, const std::string& text) {
  const RunResult r = RunCommand({"python3", "-c", kReadBack, form}, text);
  EXPECT_EQ(r.status, 0) << form << ": " << r.err << "\n" << text;
  return r.out;
}

// "URI<TAB>count" for each line of the report's ranking.
std::string RowsOf(const std::string& report) {
  std::string rows;
  size_t at = 0;
  for (int banner = 0; banner < 6; ++banner) at = report.find('\n', at) + 1;
  while (at < report.size()) {
    const size_t lf = report.find('\n', at);
    std::string line = report.substr(at, lf - at);
    line[line.rfind(' ')] = '\t';
    rows += line + "\n";
    at = lf + 1;
  }
  return rows;
}

TEST(MergeForms, EveryFormReadsBackAsTheReportWithItsEscapes) {
  // Every kind of escape that uritally writes, and what each form quotes.
  const std::string report = ReportOf({{"/a\"b", 9},                 // \"
                                       {"/back\\slash", 8},          // \\ .
                                       {"/tab\there", 7},            // \t
                                       {"/ctl\x01x", 6},             // \x01
                                       {"/del\x7fx", 5},             // \u007f
                                       {"/bad\xff", 4},              // \xff
                                       {"/nel\xc2\x85x", 3},         // \u0085
                                       {"/tag\xf3\xa0\x80\x81", 3},  // \U000e0001
                                       {"/a,b", 2},
                                       {"/q=\"a,b\"", 2},
                                       {"/%E4%B8%AD/中文?x=é", 1},
                                       {"/<i>&amp;'", 1}});
  const std::string rows = RowsOf(report);
  for (const std::string escape :
       {"\\\"", "\\\\", "\\t", "\\x01", "\\u007f", "\\xff", "\\u0085", "\\U000e0001"}) {
    EXPECT_NE(rows.find(escape), std::string::npos) << escape << " in\n" << rows;
  }
  const std::string totals = "= 12 51 0 0\n";
  for (const std::string form : {"tsv", "csv", "json", "ndjson", "html"}) {
    const RunResult r = RunMerge({"--format", form}, report);
    ASSERT_EQ(r.status, 0) << form << ": " << r.err;
    EXPECT_EQ(ReadBack(form, r.out), rows + (form == "html" ? "" : totals)) << form;
  }
  // The text form is the report itself.
  const RunResult r = RunMerge({"--format=text"}, report);
  EXPECT_EQ(WithoutRunTime(r.out), WithoutRunTime(report));
}

// Bytes that uritally never writes raw, in a report of another program's,
// are written escaped as uritally would, so that every form stays valid.
TEST(MergeForms, RawControlBytesAndBadUtf8AreEscapedAsUritallyWould) {
  const std::string report = Written("/raw\rcr\x01\xff\x7f 2\n/ok 1\n");
  const std::string expected = "/raw\\rcr\\x01\\xff\\u007f\t2\n/ok\t1\n";
  for (const std::string form : {"tsv", "csv", "json", "ndjson", "html"}) {
    const RunResult r = RunMerge({"--format", form}, report);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReadBack(form, r.out).substr(0, expected.size()), expected) << form;
  }
}

TEST(MergeForms, TopCutsTiesInTheRankingsOrderAndTellsTheRest) {
  const std::string report = Written("/a 5\n/b 3\n/c 3\n/d 3\n/e 1\n");
  // Three URIs tie at 3: a cut among them keeps the first in byte order.
  RunResult r = RunMerge({"--top", "2"}, report);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(WithoutRunTime(r.out), Report("/a 5\n/b 3\n（其余 3 个 URI，共 7 次请求）\n"));
  for (const std::string form : {"tsv", "csv", "json", "ndjson"}) {
    r = RunMerge({"--top=2", "--format", form}, report);
    EXPECT_EQ(ReadBack(form, r.out), "/a\t5\n/b\t3\n= 5 15 3 7\n") << form;
  }
  r = RunMerge({"--top", "2", "--format", "csv"}, report);
  EXPECT_EQ(r.out, "uri,count\n/a,5\n/b,3\n(3 URIs left out),7\n(5 URIs in total),15\n");
  // A cut past the end leaves nothing out and says nothing of a rest.
  r = RunMerge({"--top", "5"}, report);
  EXPECT_EQ(WithoutRunTime(r.out), WithoutRunTime(report));
  r = RunMerge({"--top", "0", "--format", "json"}, report);
  EXPECT_EQ(ReadBack("json", r.out), "= 5 15 5 15\n");
  r = RunMerge({"--top", "1", "--format", "html"}, report);
  EXPECT_NE(r.out.find("另有 4 个 URI（10 次请求）未列出"), std::string::npos) << r.out;
  // A cut report is no report of uritally's: the merge refuses its last line
  // rather than sum a part of a ranking as if it were all of it.
  r = RunMerge({"--top", "2"}, report);
  r = RunMerge({}, r.out);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "读取报告失败：标准输入：第 1 份报告，第 9 行：次数不是十进制正整数\n");
}

// Each URI's sum fits in 64 bits, as the merge makes sure; their total may
// not, and is told exactly.
TEST(MergeForms, TotalsBeyond64BitsAreExact) {
  const std::string report = Written("/a 9223372036854775807\n/b 9223372036854775807\n/c 3\n");
  RunResult r = RunMerge({"--top", "1", "--format", "json"}, report);
  EXPECT_EQ(ReadBack("json", r.out),
            "/a\t9223372036854775807\n= 3 18446744073709551617 2 9223372036854775810\n");
  r = RunMerge({"--format", "csv"}, report + report);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("这个 URI 的次数之和超出 64 位整数的范围"), std::string::npos) << r.err;
}

TEST(MergeForms, PathsSumTheURIsOfAPath) {
  const std::string report =
      Written("/a?x=1 4\n/b 4\n/a 3\n?q=1 2\n/a?y=2 2\n/b?x?y 2\n/c%3Fd?e 1\n/q\\\"?x 1\n");
  RunResult r = RunMerge({"--paths"}, report);
  EXPECT_EQ(r.status, 0) << r.err;
  // "?" first leaves the empty path; the first of two cuts; an escaped "?"
  // is no "?"; the sums are ranked anew.
  EXPECT_EQ(WithoutRunTime(r.out), Report("/a 9\n/b 6\n 2\n/c%3Fd 1\n/q\\\" 1\n"));
  r = RunMerge({"--paths", "--top", "1", "--format", "tsv"}, report);
  EXPECT_EQ(r.out, "uri\tcount\n/a\t9\n(4 paths left out)\t10\n(5 paths in total)\t19\n");
  r = RunMerge({"--paths", "--format", "json"}, report);
  EXPECT_NE(r.out.find("\"paths\":true"), std::string::npos);
}

TEST(MergeForms, AMalformedValueNamesItsOption) {
  const struct {
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
      {{"--top", "x"}, "--top 的值无效：“x”（应为非负十进制整数）"},
      {{"--top=-1"}, "--top 的值无效：“-1”（应为非负十进制整数）"},
      {{"--top", "18446744073709551616"},
       "--top 的值无效：“18446744073709551616”（应为非负十进制整数）"},
      {{"--top="}, "--top 的值无效：“”（应为非负十进制整数）"},
      {{"--top"}, "--top 缺少值"},
      {{"--format", "xml"},
       "--format 的值无效：“xml”（应为 text、tsv、csv、json、ndjson 或 html）"},
      {{"--format=JSON"}, "--format 的值无效：“JSON”（应为 text、tsv、csv、json、ndjson 或 html）"},
      {{"--format=\x1b"},
       "--format 的值无效：“\\x1b”（应为 text、tsv、csv、json、ndjson 或 html）"},
      {{"--paths=yes"}, "--paths 不带值"},
      {{"--Top", "1"}, "未知选项：--Top"},
  };
  for (const auto& c : cases) {
    const RunResult r = RunMerge(c.args, Written("/a 1\n"));
    EXPECT_EQ(r.status, 2) << c.error;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "uritally-merge：" + c.error + "\n" + std::string(kMergeUsage));
  }
  // The last of an option wins; a value may look like an option.
  const RunResult r =
      RunMerge({"--format", "csv", "--top", "0", "--format", "tsv"}, Written("/a 1\n"));
  EXPECT_EQ(r.out, "uri\tcount\n(1 URI left out)\t1\n(1 URI in total)\t1\n");
}

}  // namespace
}  // namespace uritally::testing
