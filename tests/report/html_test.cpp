// The markup builder: every way a value gets into a page leaves it text, our own markup goes in
// only as literals, and a row of figures comes out as the report's tables expect.
#include "report/html.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "report/svg_chart.h"
#include "tests/support/store_fixture.h"

namespace kestrane::report::html {
namespace {

// Markup of our own only from literals: a string made at run time does not compile as markup,
// nor as the name of a tag or an attribute, and no string becomes a fragment.
template <typename T>
concept TakenAsMarkup = requires(Markup m, T t) {
  m.raw(t);
};
// A three-letter literal has this type, its fourth character being the terminating null. This
// accepted case gives the refusals below their meaning: if raw() took nothing at all, each of them
// would still hold.
static_assert(TakenAsMarkup<const char (&)[4]>);
static_assert(!TakenAsMarkup<std::string>);
static_assert(!TakenAsMarkup<const std::string&>);
static_assert(!TakenAsMarkup<std::string_view>);
static_assert(!TakenAsMarkup<const char*>);
// A writable buffer differs from a literal's array only in const, so raw() has to tell the two
// apart.
static_assert(!TakenAsMarkup<char (&)[4]>);
static_assert(!std::is_constructible_v<Attribute, std::string, std::string>);
static_assert(!std::is_constructible_v<Markup, std::string>);
static_assert(!std::is_constructible_v<Markup, const char*>);

// Markup, quotes of both kinds, an entity that is already one, and CJK text.
constexpr const char* kHostile = "<script>alert(\"x&amp;y\")</script> '門市'";
// The entity already in the value is escaped again, &amp; to &amp;amp;, so a reader sees the
// characters that were stored. Both kinds of quote are replaced because the same text also goes
// into attributes. The CJK characters stay as they are.
constexpr const char* kEscaped =
    "&lt;script&gt;alert(&quot;x&amp;amp;y&quot;)&lt;/script&gt; &#39;門市&#39;";

TEST(Markup, ValuesStayTextInEveryPlaceTheyGo) {
  const std::string h = kHostile, e = kEscaped;
  // Each case holds a name for the failure message, a step that builds the markup and the exact
  // output. The steps capture h by reference, so they can run only while this test's locals live.
  const std::vector<std::tuple<const char*, std::function<void(Markup&)>, std::string>> cases = {
      {"text", [&](Markup& m) { m.text(h); }, e},
      {"element and attribute",
       [&](Markup& m) {
         m.element("td", h, {{"title", h}, {"class", "num"}});
       },
       "<td title=\"" + e + "\" class=\"num\">" + e + "</td>"},
      {"open and close",
       [&](Markup& m) {
         m.open("div", {{"data-x", h}}).close("div");
       },
       "<div data-x=\"" + e + "\"></div>"},
      {"empty element",
       [&](Markup& m) {
         m.empty("rect", {{"fill", h}});
       },
       "<rect fill=\"" + e + "\"/>"},
      {"cell text and class", [&](Markup& m) { m.row({Cell(h, h)}); },
       "<tr><td class=\"" + e + "\">" + e + "</td></tr>\n"},
      {"link text",
       [&](Markup& m) {
         m.fileLink("a.html", h, {{"title", h}});
       },
       "<a href=\"a.html\" title=\"" + e + "\">" + e + "</a>"},
      {"link path", [&](Markup& m) { m.fileLink(h, "x"); },
       "<a href=\"%3Cscript%3Ealert%28%22x%26amp%3By%22%29%3C/"
       "script%3E%20%27%E9%96%80%E5%B8%82%27\">x</a>"},
      {"fragment inside an element",
       [&](Markup& m) {
         // The inner fragment is escaped once by text() and must go in unchanged. A second escape
         // would turn its &lt; into &amp;lt;.
         m.element("p", Markup().text(h), {{"class", h}});
       },
       "<p class=\"" + e + "\">" + e + "</p>"},
  };
  for (const auto& [name, build, expected] : cases) {
    // A new Markup for each case, since str() returns everything appended so far.
    Markup m;
    build(m);
    EXPECT_EQ(m.str(), expected) << name;
  }
}

// Slashes and dots survive, so relative paths still work, while a colon becomes %3A and leaves the
// browser no scheme to read. A percent sign is encoded too: %41 becomes %2541, which decodes to
// the file's literal %41 and not to A. CJK goes byte by byte in UTF-8, 門 giving %E9%96%80.
TEST(Markup, LinksNameTheFileAndNeverAScheme) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"reports/STORE_20241231.html", "reports/STORE_20241231.html"},
      {"reports/門市 A#1.html", "reports/%E9%96%80%E5%B8%82%20A%231.html"},
      {"javascript:alert(1)", "javascript%3Aalert%281%29"},
      {"../x?y=1&z=%41.html", "../x%3Fy%3D1%26z%3D%2541.html"},
  };
  for (const auto& [path, href] : cases) {
    EXPECT_EQ(Markup().fileLink(path, "報表").str(), "<a href=\"" + href + "\">報表</a>") << path;
  }
}

// Figures are rounded, then grouped: 1234567.891 with two decimals gives 1,234,567.89. A value
// that rounds to zero loses its sign, so -0.001 shows 0.00. A cell without a class gets a bare td,
// and each row ends with a newline.
TEST(Markup, RowOfFiguresLinksAndClasses) {
  Markup link;
  link.fileLink("reports/W01.html", "W01 報表");
  Markup table;
  table.raw("<table><tbody>\n")
      .row({Cell("門市 <A>"), numberCell(1234567.891, 2), countCell(52430), numberCell(-0.001, 2),
            Cell(link, "link"), Cell("")},
           {{"data-store", "門市 <A>"}})
      .row({Cell("合計"), numberCell(-3200.75, 2), countCell(-123456), Cell("—", "num bad")},
           {{"class", "total"}})
      .raw("</tbody></table>\n");
  EXPECT_EQ(table.str(),
            "<table><tbody>\n"
            "<tr data-store=\"門市 &lt;A&gt;\"><td>門市 &lt;A&gt;</td>"
            "<td class=\"num\">1,234,567.89</td><td class=\"num\">52,430</td>"
            "<td class=\"num\">0.00</td>"
            "<td class=\"link\"><a href=\"reports/W01.html\">W01 報表</a></td><td></td></tr>\n"
            "<tr class=\"total\"><td>合計</td><td class=\"num\">-3,200.75</td>"
            "<td class=\"num\">-123,456</td><td class=\"num bad\">—</td></tr>\n"
            "</tbody></table>\n");
}

TEST(Markup, PageWrapsTheBodyAndEscapesTheTitle) {
  static constexpr char style[] = "body { margin: 0; }";
  const std::string page = html::page(kHostile, style, Markup().raw("<h1>報表</h1>\n")).str();
  // The expected text starts as a std::string because kEscaped is a plain pointer, and two
  // character pointers can't be joined with +.
  EXPECT_EQ(page, std::string(
                      "<!DOCTYPE html>\n<html lang=\"zh-Hant\">\n<head>\n<meta charset=\"utf-8\">\n"
                      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
                      "<title>") +
                      kEscaped +
                      "</title>\n<style>body { margin: 0; }</style>\n</head>\n<body>\n<main>\n"
                      "<h1>報表</h1>\n</main>\n</body>\n</html>\n");
}

TEST(Markup, ChartsDrawLabelsAndTitlesAsText) {
  // Only the first bar carries the hostile text, once as label and once as value text, so the
  // second adds nothing to the counts below. Its negative value also takes both charts below zero.
  const std::vector<ChartBar> bars = {{kHostile, 12.5, kHostile}, {"W02", -3, "-3"}};
  // aria-label, <title>, the bar's label and its value text; the columns also the axis unit.
  const std::vector<std::pair<Markup, size_t>> charts = {
      {horizontalBarChart(bars, kHostile), 4}, {columnChart(bars, kHostile, kHostile), 5}};
  for (const auto& [chart, escapedTexts] : charts) {
    const std::string& svg = chart.str();
    // Searching backwards from position 0 can match only at the very start, so this checks the
    // prefix.
    EXPECT_EQ(svg.rfind("<svg xmlns=\"http://www.w3.org/2000/svg\" class=\"chart\"", 0), 0u);
    EXPECT_EQ(svg.find("<script"), std::string::npos) << svg;
    EXPECT_EQ(svg.find("'門市'"), std::string::npos) << svg;
    size_t found = 0;
    for (size_t at = svg.find(kEscaped); at != std::string::npos; at = svg.find(kEscaped, at + 1))
      ++found;
    // The exact count catches both a label left out and one escaped twice, because a doubly
    // escaped text no longer contains kEscaped.
    EXPECT_EQ(found, escapedTexts) << svg;
  }
}

// What Python's HTML parser makes of a page: its start tags with their attributes, and its
// texts, as JSON.
std::optional<nlohmann::json> parsed(const std::string& html, const std::string& folder) {
  const std::string path = folder + "/page.html";
  // The temporary stream closes at the end of this statement, so the page is complete on disk
  // before Python opens it.
  std::ofstream(path, std::ios::binary) << html;
  // The script stands in single quotes for the shell and so uses only double quotes itself. The
  // path is quoted the same way, so the folder's name must not contain a single quote. The parser
  // decodes entities before reporting text, and close() hands over any text it still holds back.
  const std::string command =
      "python3 -c 'import html.parser, json, sys\n"
      "class P(html.parser.HTMLParser):\n"
      "  events = []\n"
      "  def handle_starttag(self, tag, attrs): self.events.append([tag, attrs])\n"
      "  def handle_data(self, data): self.events.append(data)\n"
      "p = P(); p.feed(open(sys.argv[1], encoding=\"utf-8\").read()); p.close()\n"
      "print(json.dumps(p.events))' '" +
      path + "' 2>/dev/null";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return std::nullopt;
  std::string out;
  char buffer[4096];
  while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  // A non-zero exit, such as an exception in the script, gives no result rather than an attempt to
  // parse partial output.
  if (::pclose(pipe) != 0) return std::nullopt;
  return nlohmann::json::parse(out);
}

// A start tag as the parser reports it: [tag, [[name, value], ...]].
nlohmann::json startTag(const std::string& tag,
                        const std::vector<std::pair<std::string, std::string>>& attributes) {
  auto list = nlohmann::json::array();
  // The explicit array() matters: nlohmann reads a brace list made up of pairs that begin with a
  // string as an object, which would not equal the parser's nested lists.
  for (const auto& [name, value] : attributes) list.push_back(nlohmann::json::array({name, value}));
  return nlohmann::json::array({tag, list});
}

TEST(Markup, AnHtmlParserReadsBackTheValuesAndOnlyOurTags) {
  // Python is tried first, so a machine without it skips the test, while a later failure of
  // parsed() counts as a real one.
  if (std::system("python3 -c 'import html.parser' 2>/dev/null") != 0) {
    GTEST_SKIP() << "no python3 (scripts/install-deps installs it)";
  }
  test::TempDir dir;
  const std::string h = kHostile;
  Markup m;
  m.open("table")
      .row({Cell(h, "num"), Cell(Markup().fileLink("a b.html", h, {{"title", h}}))},
           {{"data-store", h}})
      .close("table");
  const auto events = parsed(m.str(), dir.path());
  ASSERT_TRUE(events) << m.str();
  // The parser must give back the unescaped value in each place, with no script tag among the
  // events. The bare strings in this list also keep it a JSON array, since start tags alone would
  // be taken for an object's pairs. The last text is the newline that row() appends.
  const nlohmann::json expected = {
      startTag("table", {}),
      startTag("tr", {{"data-store", h}}),
      startTag("td", {{"class", "num"}}),
      h,
      startTag("td", {}),
      startTag("a", {{"href", "a%20b.html"}, {"title", h}}),
      h,
      "\n",
  };
  EXPECT_EQ(*events, expected) << m.str();
}

}  // namespace
}  // namespace kestrane::report::html
