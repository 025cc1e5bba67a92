#pragma once
// Markup built so that text cannot turn into markup by being forgotten: data goes in through
// text(), attribute values and cells, which always escape; markup of our own goes in only as
// string literals, checked by the compiler.
#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>

namespace kestrane::report::html {

// Markup written in the program's source. Its constructor runs at compile time, so it accepts a
// string literal (or a static constexpr array) and nothing made at run time: a std::string, a
// pointer or a filled buffer does not compile.
class Literal {
 public:
  template <std::size_t N>
  consteval Literal(const char (&text)[N]) : text_(text, N - 1) {}
  template <std::size_t N>
  Literal(char (&)[N]) = delete;  // a writable buffer is filled at run time

  constexpr std::string_view view() const { return text_; }

 private:
  std::string_view text_;
};

// name="value": the name is ours, the value is escaped when written.
struct Attribute {
  Attribute(Literal name, std::string_view value) : name(name), value(value) {}

  Literal name;
  std::string value;
};
using Attributes = std::initializer_list<Attribute>;

struct Cell;

// A fragment of HTML or SVG that only this builder has written. Charts and sections return it,
// pages append it; no std::string becomes one.
class Markup {
 public:
  // Our own markup, as written in the source.
  Markup& raw(Literal markup);
  // Plain text, escaped: & < > " ' become entities, bytes that are not UTF-8 and control
  // characters become U+FFFD.
  Markup& text(std::string_view text);
  // Figures as the report shows them: "1,234,567.89" (decimals places), "52,430".
  Markup& number(double value, int decimals);
  Markup& count(long value);
  // A quoted CSS string (inside our own style), escaped so that no text ends the string or
  // the style element.
  Markup& cssString(std::string_view text);
  // Another fragment built the same way.
  Markup& append(const Markup& other);

  // <tag name="value" ...>
  Markup& open(Literal tag, Attributes attributes = {});
  // </tag>
  Markup& close(Literal tag);
  // <tag name="value" .../> (SVG shapes).
  Markup& empty(Literal tag, Attributes attributes = {});
  // <tag ...>text</tag>, the text escaped.
  Markup& element(Literal tag, std::string_view text, Attributes attributes = {});
  // <tag ...>content</tag>.
  Markup& element(Literal tag, const Markup& content, Attributes attributes = {});
  // <a href="path">text</a> to a file given by its path relative to the page. The path is
  // percent-encoded byte by byte except for letters, digits, "/", ".", "-", "_" and "~", so a
  // name with "#", "?", "%", ":" or a space still names the file and never reads as a scheme.
  Markup& fileLink(std::string_view relativePath, std::string_view text,
                   Attributes attributes = {});

  // <tr ...><td class="...">…</td>…</tr> and a line break: one table row from values.
  Markup& row(std::initializer_list<Cell> cells, Attributes attributes = {});

  const std::string& str() const { return html_; }

 private:
  void attributes(Attributes attributes);
  void startTag(Literal tag, Attributes attributes);  // "<tag" and the attributes

  std::string html_;
};

// One cell of a row: text (escaped) or a built fragment, with an optional class ("num" for a
// right-aligned figure in the report's style).
struct Cell {
  Cell(std::string_view text, std::string_view cssClass = {});
  Cell(const Markup& content, std::string_view cssClass = {});

  Markup content;
  std::string cssClass;
};

// A figure cell: the number formatted as the report shows it, right-aligned.
Cell numberCell(double value, int decimals);
Cell countCell(long value);

// A whole page in Traditional Chinese: doctype, head with its title (escaped) and inline style,
// then the body's own markup inside <main>. `printHeader`, when given, heads every printed page
// (the left of its top margin).
Markup page(std::string_view title, Literal style, const Markup& main,
            std::string_view printHeader = {});

}  // namespace kestrane::report::html
