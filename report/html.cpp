/*
 * Builds HTML by appending to one string inside Markup, whose methods return the object so that
 * calls chain. Fixed markup comes in as Literal and is added as it stands, while other text is
 * escaped on the way in. Nesting is not tracked, so callers must pair open and close themselves.
 * Cells hold finished markup that row writes out, and page wraps a finished body into a whole
 * document.
 */
#include "report/html.h"

#include "report/text_format.h"

namespace kestrane::report::html {

namespace {

// The slash is kept so folders stay separate. A percent sign is not, so a path must arrive
// unencoded or it is encoded twice.
bool keptInPath(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '/' ||
         c == '.' || c == '-' || c == '_' || c == '~';
}

std::string percentEncoded(std::string_view path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : path) {
    // Bytes of 0x80 and up can be negative as char and would index outside kHex. The three bytes
    // of 期 become %E6%9C%9F.
    const auto byte = static_cast<unsigned char>(c);
    if (keptInPath(byte)) {
      out += c;
    } else {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0xF];
    }
  }
  return out;
}

}  // namespace

Markup& Markup::raw(Literal markup) {
  html_ += markup.view();
  return *this;
}

Markup& Markup::text(std::string_view text) {
  html_ += escapeHtml(text);
  return *this;
}

Markup& Markup::number(double value, int decimals) {
  return text(formatNumber(value, decimals));
}

Markup& Markup::count(long value) {
  return text(formatCount(value));
}

Markup& Markup::cssString(std::string_view text) {
  // Qualified because the member of the same name hides the free function here.
  html_ += report::cssString(text);
  return *this;
}

Markup& Markup::append(const Markup& other) {
  // Copied without escaping, since the other markup was escaped when it was built; a second pass
  // would show entities as text.
  html_ += other.html_;
  return *this;
}

void Markup::attributes(Attributes attributes) {
  for (const auto& attribute : attributes) {
    html_ += ' ';
    html_ += attribute.name.view();
    html_ += "=\"";
    html_ += escapeHtml(attribute.value);
    html_ += '"';
  }
}

// Leaves the tag unfinished, so the caller can add more attributes before ending it with > or />.
void Markup::startTag(Literal tag, Attributes attributes) {
  html_ += '<';
  html_ += tag.view();
  this->attributes(attributes);
}

Markup& Markup::open(Literal tag, Attributes attributes) {
  startTag(tag, attributes);
  html_ += '>';
  return *this;
}

Markup& Markup::close(Literal tag) {
  html_ += "</";
  html_ += tag.view();
  html_ += '>';
  return *this;
}

Markup& Markup::empty(Literal tag, Attributes attributes) {
  startTag(tag, attributes);
  html_ += "/>";
  return *this;
}

Markup& Markup::element(Literal tag, std::string_view text, Attributes attributes) {
  return open(tag, attributes).text(text).close(tag);
}

Markup& Markup::element(Literal tag, const Markup& content, Attributes attributes) {
  return open(tag, attributes).append(content).close(tag);
}

Markup& Markup::fileLink(std::string_view relativePath, std::string_view text,
                         Attributes attributes) {
  // A colon, question mark or hash in the name is encoded too, so the link stays a path. The
  // attributes passed in must not hold another href.
  startTag("a", {{"href", percentEncoded(relativePath)}});
  this->attributes(attributes);
  html_ += '>';
  return this->text(text).close("a");
}

Markup& Markup::row(std::initializer_list<Cell> cells, Attributes attributes) {
  open("tr", attributes);
  for (const auto& cell : cells) {
    if (cell.cssClass.empty()) {
      element("td", cell.content);
    } else {
      element("td", cell.content, {{"class", cell.cssClass}});
    }
  }
  return close("tr").raw("\n");
}

Cell::Cell(std::string_view text, std::string_view cssClass) : cssClass(cssClass) {
  content.text(text);
}

Cell::Cell(const Markup& content, std::string_view cssClass)
    : content(content), cssClass(cssClass) {}

Cell numberCell(double value, int decimals) {
  return {formatNumber(value, decimals), "num"};
}

Cell countCell(long value) {
  return {formatCount(value), "num"};
}

Markup page(std::string_view title, Literal style, const Markup& main,
            std::string_view printHeader) {
  Markup html;
  html.raw(
          "<!DOCTYPE html>\n<html lang=\"zh-Hant\">\n<head>\n<meta charset=\"utf-8\">\n"
          "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n")
      .element("title", title)
      .raw("\n<style>")
      .raw(style);
  // An empty header leaves the whole print rule out. The text sits inside a style element, so it
  // is escaped as a CSS string, not as HTML.
  if (!printHeader.empty())
    html.raw("@page { @top-left { content: ").cssString(printHeader).raw("; } }\n");
  return html.raw("</style>\n</head>\n<body>\n<main>\n")
      .append(main)
      .raw("</main>\n</body>\n</html>\n");
}

}  // namespace kestrane::report::html
