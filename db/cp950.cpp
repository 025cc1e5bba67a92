/*
 * Converts text between UTF-8 and CP950, and renders text for display. The strict conversions pass
 * the whole text to iconv and throw if a character fails; valueFromServer catches that and returns
 * the raw bytes. The display functions don't throw on bad bytes: shownBytes walks the server's
 * bytes by character, displayText walks UTF-8 by sequence, and both write what they can't show as
 * \xHH. Pure ASCII is the same in both encodings, so it bypasses iconv.
 */
#include "db/cp950.h"

#include <iconv.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>

#include "db/error.h"

namespace kestrane::db {
namespace {

bool isAscii(std::string_view s) {
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}

std::string convert(const char* to, const char* from, std::string_view in, const char* what) {
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) throw Error(std::string("No converter for ") + to);
  std::string out(in.size() * 2 + 16, '\0');
  char* src = const_cast<char*>(in.data());
  size_t srcLeft = in.size();
  char* dst = out.data();
  size_t dstLeft = out.size();
  while (srcLeft > 0) {
    if (iconv(cd, &src, &srcLeft, &dst, &dstLeft) == static_cast<size_t>(-1)) {
      // The output is full, but iconv has already moved src and dst past what it converted.
      // Resizing may move the buffer, so dst is rebuilt from its offset and the loop resumes where
      // it stopped.
      if (errno == E2BIG) {
        size_t used = dst - out.data();
        out.resize(out.size() * 2);
        dst = out.data() + used;
        dstLeft = out.size() - used;
        continue;
      }
      iconv_close(cd);
      throw Error(std::string(what) + ": the text has a character that cannot be converted");
    }
  }
  iconv_close(cd);
  // Cuts off the unused part of the estimated buffer, which would otherwise remain as null bytes.
  out.resize(dst - out.data());
  return out;
}

}  // namespace

std::string utf8ToCp950(std::string_view utf8) {
  if (isAscii(utf8)) return std::string(utf8);
  return convert("CP950", "UTF-8", utf8, "CP950");
}

std::string cp950ToUtf8(std::string_view bytes) {
  if (isAscii(bytes)) return std::string(bytes);
  return convert("UTF-8", "CP950", bytes, "CP950");
}

std::string valueFromServer(std::string_view bytes) {
  try {
    return cp950ToUtf8(bytes);
  } catch (const Error&) {
    return std::string(bytes);
  }
}

Value valueToServer(const Value& value) {
  if (const auto* s = std::get_if<std::string>(&value)) return utf8ToCp950(*s);
  if (const auto* b = std::get_if<Bytes>(&value)) return b->bytes;
  return value;
}

namespace {

void appendEscaped(std::string& out, unsigned char byte) {
  // Exactly one escape: backslash, x, two hex digits and the terminating null.
  char hex[5];
  std::snprintf(hex, sizeof hex, "\\x%02X", byte);
  out += hex;
}

bool isControl(unsigned char c) {
  return c < 0x20 || c == 0x7F;
}

// One converter per text shown, not per character.
class Converter {
 public:
  Converter(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
  ~Converter() {
    if (usable()) iconv_close(cd_);
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;
  bool usable() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
  // The whole of `in` converted, or false.
  bool convert(std::string_view in, std::string& out) {
    // Returns the descriptor to its initial state, since it is reused for each pair and an earlier
    // one may have failed.
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    char buffer[16];
    char* src = const_cast<char*>(in.data());
    size_t srcLeft = in.size();
    char* dst = buffer;
    size_t dstLeft = sizeof buffer;
    if (iconv(cd_, &src, &srcLeft, &dst, &dstLeft) == static_cast<size_t>(-1) || srcLeft != 0)
      return false;
    out.assign(buffer, dst);
    return true;
  }

 private:
  iconv_t cd_;
};

bool isLeadByte(unsigned char c) {
  return c >= 0x81 && c <= 0xFE;
}
bool isTrailByte(unsigned char c) {
  return (c >= 0x40 && c <= 0x7E) || (c >= 0xA1 && c <= 0xFE);
}

}  // namespace

std::string shownBytes(std::string_view serverBytes) {
  std::string out;
  out.reserve(serverBytes.size());
  if (isAscii(serverBytes)) {
    for (unsigned char c : serverBytes) isControl(c) ? appendEscaped(out, c) : void(out += c);
    return out;
  }
  Converter toUtf8("UTF-8", "CP950"), back("CP950", "UTF-8");
  for (std::size_t i = 0; i < serverBytes.size(); ++i) {
    const auto c = static_cast<unsigned char>(serverBytes[i]);
    if (c < 0x80) {
      isControl(c) ? appendEscaped(out, c) : void(out += static_cast<char>(c));
      continue;
    }
    // A byte without a valid partner is escaped alone and the next one is examined afresh: 0x81
    // 0x20 gives \x81 and then a blank.
    if (!isLeadByte(c) || i + 1 == serverBytes.size() ||
        !isTrailByte(static_cast<unsigned char>(serverBytes[i + 1]))) {
      appendEscaped(out, c);
      continue;
    }
    const std::string_view pair = serverBytes.substr(i, 2);
    std::string utf8, again;
    if (toUtf8.usable() && back.usable() && toUtf8.convert(pair, utf8) &&
        back.convert(utf8, again) && again == pair) {
      out += utf8;
    } else {
      appendEscaped(out, c);
      appendEscaped(out, static_cast<unsigned char>(pair[1]));
    }
    // Steps over the trail byte; the loop's own increment takes the lead byte.
    ++i;
  }
  return out;
}

std::string displayText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      isControl(c) ? appendEscaped(out, c) : void(out += static_cast<char>(c));
      ++i;
      continue;
    }
    // The length of a well-formed UTF-8 sequence starting here, or 0.
    std::size_t length = c >= 0xC2 && c <= 0xDF   ? 2
                         : c >= 0xE0 && c <= 0xEF ? 3
                         : c >= 0xF0 && c <= 0xF4 ? 4
                                                  : 0;
    // Keeps the payload bits of the first byte; each continuation byte then adds six. For E4 B8 AD
    // the code goes 0x4, 0x138, 0x4E2D.
    std::uint32_t code = length == 2 ? c & 0x1F : length == 3 ? c & 0x0F : c & 0x07;
    for (std::size_t k = 1; length && k < length; ++k) {
      // Past the end of the text next is 0, which fails the continuation test, so a truncated
      // sequence counts as malformed.
      const auto next = i + k < text.size() ? static_cast<unsigned char>(text[i + k]) : 0;
      if ((next & 0xC0) != 0x80) length = 0;
      code = (code << 6) | (next & 0x3F);
    }
    // Two-byte overlongs are already excluded because lead bytes start at 0xC2. E0 80 AF decodes
    // to 0x2F, below 0x800, and is rejected here.
    const bool overlong = (length == 3 && code < 0x800) || (length == 4 && code < 0x10000);
    const bool invalid = code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF);
    if (!length || overlong || invalid || (code >= 0x80 && code <= 0x9F)) {
      // A C1 control is escaped byte by byte too: what it does on a terminal is its bytes'.
      const std::size_t n = length && !overlong && !invalid ? length : 1;
      for (std::size_t k = 0; k < n; ++k)
        appendEscaped(out, static_cast<unsigned char>(text[i + k]));
      i += n;
      continue;
    }
    out.append(text.substr(i, length));
    i += length;
  }
  return out;
}

}  // namespace kestrane::db
