#include "report/text_format.h"

#include <cmath>
#include <cstdio>
#include <map>

namespace kestrane::report {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// Length of the well-formed UTF-8 sequence starting at text[i], or 0.
size_t utf8SequenceLength(std::string_view text, size_t i) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (i + length > text.size()) return 0;
  if (byte(i + 1) < low || byte(i + 1) > high) return 0;
  for (size_t k = 2; k < length; ++k) {
    if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) return 0;
  }
  return length;
}

}  // namespace

std::string escapeHtml(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  for (size_t i = 0; i < text.size();) {
    const size_t length = utf8SequenceLength(text, i);
    if (length == 0) {
      out += kReplacement;
      ++i;
      continue;
    }
    if (length > 1) {
      out.append(text.substr(i, length));
      i += length;
      continue;
    }
    const char c = text[i++];
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      case '\t':
      case '\n':
      case '\r':
        out += c;
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
          out += kReplacement;
        } else {
          out += c;
        }
    }
  }
  return out;
}

std::string formatNumber(double value, int decimals) {
  if (!std::isfinite(value)) return "—";
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
  std::string digits = buffer;
  bool negative = !digits.empty() && digits[0] == '-';
  if (negative) digits.erase(0, 1);
  // A value that rounds to zero is shown without a sign.
  if (digits.find_first_not_of("0.") == std::string::npos) negative = false;
  const size_t point = digits.find('.');
  const size_t integerEnd = point == std::string::npos ? digits.size() : point;
  std::string out;
  for (size_t i = 0; i < integerEnd; ++i) {
    if (i > 0 && (integerEnd - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  out.append(digits, integerEnd);
  return negative ? "-" + out : out;
}

std::string formatDuration(long seconds) {
  const long hours = seconds / 3600, minutes = seconds % 3600 / 60, rest = seconds % 60;
  std::string out;
  if (hours > 0) out += std::to_string(hours) + " 小時 ";
  if (hours > 0 || minutes > 0) out += std::to_string(minutes) + " 分 ";
  return out + std::to_string(rest) + " 秒";
}

std::string causeText(const std::string& cause) {
  static const std::map<std::string, std::string> texts = {
      {"no_snapshot_row", "找不到對應的期末資料，期初值沒有寫入"},
      {"null_id", "編號是空白，無法對應"},
      {"duplicate_id", "編號重複，期初值可能重複計算"},
      {"stock_without_store_qty_row",
       "有期末庫存，但庫存檔沒有這個倉庫與商品的資料列，期初庫存沒有寫入"},
      {"two_store_qty_rows", "庫存檔中同一倉庫與商品有兩筆以上資料列"},
  };
  const auto found = texts.find(cause);
  return found == texts.end() ? cause : found->second;
}

}  // namespace kestrane::report
