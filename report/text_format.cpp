/*
 * Prepares texts and figures for the HTML page, its charts and the terminal. The escaping
 * functions and wrapWidth walk their input one UTF-8 sequence at a time through
 * utf8SequenceLength, whose result of 0 marks a bad byte that they step over singly. Figures are
 * rounded by formatNumber first, and signs are decided on the rounded text, so formatEffect never
 * contradicts the digits shown. The functions keep no state between calls.
 */
#include "report/text_format.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "platform/text.h"

namespace kestrane::report {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// Length of the well-formed UTF-8 sequence starting at text[i], or 0.
size_t utf8SequenceLength(std::string_view text, size_t i) {
  // Plain char may be signed, so bytes are compared as unsigned. The caller guarantees that i is
  // inside the text.
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
  if (lead < 0x80) return 1;
  // C0 and C1 are left out because they could only begin an overlong form of an ASCII character.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    // A smaller second byte after E0, or after F0 below, would be an overlong form. The limit
    // after F4 ends the range at U+10FFFF.
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  // Must come before the reads below, which would otherwise run past the end of a text cut off
  // inside a character.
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
      // Skips only the bad byte, so a valid character right behind it survives. Each bad byte gets
      // its own replacement.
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

std::string cssString(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (size_t i = 0; i < text.size();) {
    const size_t length = utf8SequenceLength(text, i);
    unsigned long code = 0xFFFD;
    if (length == 1) {
      code = static_cast<unsigned char>(text[i]);
    } else if (length > 1) {
      // Keeps the payload bits of the lead byte: five, four or three for lengths 2, 3 and 4. The
      // bytes E5 8F B0 give 5, then 14F, then 53F0.
      code = static_cast<unsigned char>(text[i]) & (0x7F >> length);
      for (size_t k = 1; k < length; ++k)
        code = (code << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    }
    i += length == 0 ? 1 : length;
    const bool plain = (code >= 'a' && code <= 'z') || (code >= 'A' && code <= 'Z') ||
                       (code >= '0' && code <= '9') || code == ' ';
    if (plain) {
      out += static_cast<char>(code);
      continue;
    }
    // This also keeps code above 0, without which the loop below would produce no digits and leave
    // a bare backslash.
    if (code < 0x20 || code == 0x7F) code = 0xFFFD;  // no control characters, escaped or not
    std::string digits;
    for (; code > 0; code >>= 4) digits.insert(digits.begin(), kHex[code & 0xF]);
    out += "\\" + digits + " ";  // the blank ends the escape
  }
  return out + "\"";
}

std::string formatNumber(double value, int decimals) {
  // formatEffect compares against this same dash to leave it without a sign.
  if (!std::isfinite(value)) return "—";
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
  std::string digits = buffer;
  // The minus comes off before grouping, so that it is not counted as a digit. It goes back at the
  // end unless only zeros are left: -0.004 with two decimals becomes 0.00.
  bool negative = !digits.empty() && digits[0] == '-';
  if (negative) digits.erase(0, 1);
  // A value that rounds to zero is shown without a sign.
  if (digits.find_first_not_of("0.") == std::string::npos) negative = false;
  const size_t point = digits.find('.');
  const size_t integerEnd = point == std::string::npos ? digits.size() : point;
  std::string out;
  for (size_t i = 0; i < integerEnd; ++i) {
    // Counts the digits still to come: 1234567 gets commas before the 2 and the 5, where six and
    // three remain.
    if (i > 0 && (integerEnd - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  out.append(digits, integerEnd);
  return negative ? "-" + out : out;
}

std::string clockText(double seconds, bool twoDigitMinutes) {
  // Rounds before splitting into units, so 59.6 seconds reads 1:00 and not 0:60. Negative lengths
  // count as 0.
  const long s = static_cast<long>(std::max(0.0, seconds) + 0.5);
  char text[32];
  if (s >= 3600)
    std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
  else
    std::snprintf(text, sizeof text, twoDigitMinutes ? "%02ld:%02ld" : "%ld:%02ld", s / 60, s % 60);
  return text;
}

std::string formatDuration(long seconds) {
  // Minutes appear whenever hours do, even as 0, so 3605 seconds reads 1 小時 0 分 5 秒.
  const long hours = seconds / 3600, minutes = seconds % 3600 / 60, rest = seconds % 60;
  std::string out;
  if (hours > 0) out += std::to_string(hours) + " 小時 ";
  if (hours > 0 || minutes > 0) out += std::to_string(minutes) + " 分 ";
  return out + std::to_string(rest) + " 秒";
}

std::string formatEffect(double value, int decimals) {
  const std::string text = formatNumber(value, decimals);
  // Tests the rounded text and not the value, so 0.004 with two decimals stays 0.00 without a
  // plus.
  return text.find_first_not_of("0.,") == std::string::npos || text[0] == '-' || text == "—"
             ? text
             : "+" + text;
}

std::string causeText(const std::string& kind, const std::string& cause, long rows) {
  // The kind changes the wording only for the first four causes; the later ones read the same for
  // every kind.
  const bool card = kind == "stored_value";
  const std::string n = std::to_string(rows);
  if (cause == "null_id")
    return card ? "卡號空白：這筆期末儲值沒有寫回任何一列" : "編號空白：這筆期末值沒有寫回任何一列";
  if (cause == "no_snapshot_row")
    return card ? "找不到對應的期末資料：這一列沒有寫回，保留原本的期初儲值"
                : "找不到對應的期末資料：期初被設為空白（這一列在期末快照之後才加入）";
  if (cause == "no_master_row")
    return card ? "沒有任何會員或副卡持有這張卡：這筆期末儲值沒有寫回"
                : "期末資料找不到這個編號的資料列（快照之後被刪除或改了編號）：期末值沒有寫回";
  if (cause == "two_master_rows")
    return card ? "這張卡由 " + n + " 列持有（會員與副卡），每列都寫入同一筆儲值"
                : "同一編號有 " + n + " 列，每列都寫入同一個期末值";
  if (cause == "duplicate_id")
    return "期末資料中這個編號有 " + n + " 筆：正式結轉寫回時會失敗，請先更正重複的編號";
  if (cause == "empty_card_member") return "會員的卡號空白：這一列沒有寫回，保留原本的期初儲值";
  if (cause == "empty_card_subcard") return "副卡的卡號空白：這一列沒有寫回，保留原本的期初儲值";
  if (cause == "stock_without_store_qty_row")
    return "有期末庫存，但庫存檔沒有這個倉庫與商品的資料列，期初庫存沒有寫入";
  if (cause == "two_store_qty_rows")
    return "庫存檔中同一倉庫與商品有 " + n + " 列，每列都寫入同一個期末數量";
  return cause;
}

namespace {

// Marks that stay with the character before them, and those that stay with the one after.
bool closingMark(std::string_view c) {
  for (std::string_view mark : {"，", "。", "、", "；", "：", "）", "」", "』", "！", "？", "％"})
    if (c == mark) return true;
  return false;
}
bool openingMark(std::string_view c) {
  return c == "（" || c == "「" || c == "『";
}

// The width is in terminal columns, not bytes, and has to grow together with the text.
struct Piece {
  std::string text;
  int width = 0;
  bool blankBefore = false;  // a blank stood between it and the piece before
};

}  // namespace

std::vector<std::string> wrapWidth(std::string_view text, int columns, std::string_view indent) {
  // Pieces that are never broken: a wide character with its marks, or a run of narrow ones.
  std::vector<Piece> pieces;
  // What the previous character left behind: a blank, an opening mark that holds the next
  // character, or a narrow character that a narrow one may continue.
  bool blank = false, glueNext = false, lastNarrow = false;
  for (size_t i = 0; i < text.size();) {
    size_t length = utf8SequenceLength(text, i);
    // A bad byte passes as a character of its own, so the loop still advances.
    if (length == 0) length = 1;
    const std::string_view c = text.substr(i, length);
    i += length;
    // Blanks are not stored, only remembered, so a run of them shrinks to one and leading ones
    // vanish. A blank also cancels any joining, even before a closing mark.
    if (c == " ") {
      blank = true;
      glueNext = lastNarrow = false;
      continue;
    }
    const int width = platform::displayWidth(c);
    const bool narrow = width <= 1;
    const bool joins =
        !pieces.empty() && !blank && (glueNext || closingMark(c) || (narrow && lastNarrow));
    if (joins) {
      pieces.back().text += c;
      pieces.back().width += width;
    } else {
      pieces.push_back({std::string(c), width, blank});
    }
    glueNext = openingMark(c);
    lastNarrow = narrow;
    blank = false;
  }
  std::vector<std::string> lines;
  std::string line;
  int used = 0;
  const int indentWidth = platform::displayWidth(indent);
  // Fills lines greedily. With 8 columns, "共 12 筆，完成" has the pieces 共, 12, 筆，, 完 and 成: the first
  // two use 5, the third would reach 10 and starts a new line, which the rest fill to exactly 8.
  for (const Piece& piece : pieces) {
    const int gap = piece.blankBefore && used > 0 ? 1 : 0;
    // A line without text takes its piece even if that is too wide, so no empty line is put out
    // before a long one.
    const bool lineHasText = lines.empty() ? used > 0 : used > indentWidth;
    if (lineHasText && used + gap + piece.width > columns) {
      lines.push_back(line);
      line = std::string(indent);
      used = indentWidth;
    } else if (gap > 0) {
      line += ' ';
      ++used;
    }
    line += piece.text;
    used += piece.width;
  }
  // Empty input still gives one empty line, so callers can count on at least one.
  if (!line.empty() || lines.empty()) lines.push_back(line);
  return lines;
}

}  // namespace kestrane::report
