/*
 * Turns a closing report into a table of ready-formatted strings, lays that table out as terminal
 * text, and writes the unmatched rows as CSV. Each kind is first judged to a Tone, and its
 * wording, its colour and the warning note all follow from that. Table rows are built in the order
 * of report.kinds, which the terminal layouts rely on when they pair a row with its kind by index.
 * Widths are measured in display columns rather than bytes, because Chinese text and colour codes
 * make the two differ.
 */
#include "report/closing_report_totals.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "platform/text.h"
#include "report/text_format.h"

namespace kestrane::report {

namespace {

// An empty label falls back to kindLabel, and a scope follows after a space, so two warehouses of
// one kind can be told apart.
std::string nameOf(const KindTotals& k) {
  return (k.label.empty() ? kindLabel(k.kind) : k.label) + (k.scope ? " " + *k.scope : "");
}

std::string amount(double value) {
  return formatNumber(value, 2);
}

// The explained difference's direction, with its amount or without (when it stands beside).
std::string direction(const KindTotals& k, bool withAmount) {
  // The words carry the sign, so the amount is shown without it: -12.5 reads 期初比期末少 12.50. Zero
  // would also read as 少, but callers ask only for an explained kind, whose difference is not in
  // balance.
  const double d = difference(k);
  return std::string(d > 0 ? "期初比期末多" : "期初比期末少") +
         (withAmount ? " " + amount(std::fabs(d)) : "");
}

// The result in the room a layout has for it: the whole sentence, or a short one when the
// difference stands in its own column beside it.
std::string resultIn(const ClosingReport& report, const KindTotals& k, bool brief) {
  switch (resultTone(report, k)) {
    case Tone::agrees:
      return "相符";
    case Tone::explained:
      // The brief form drops the amount because the layouts using it show the difference in the
      // column beside it.
      return brief ? (difference(k) > 0 ? "期初多，已說明" : "期初少，已說明")
                   : direction(k, true) + "，已逐筆說明";
    case Tone::wrong:
      return brief ? "未說明 " + formatEffect(unexplained(report, k), 2)
                   : "未說明 " + formatEffect(unexplained(report, k), 2) + "（本工具的錯誤）";
    case Tone::unknown:
      return brief ? "無法計算" : "無法計算（原因見結轉報表）";
  }
  // Reached only by a value outside the enum, as each enumerator returns above.
  return {};
}

// How each tone looks: on screen and paper (CSS colour and the report's class), and on a
// terminal (ANSI colour). Indexed by Tone.
struct Look {
  const char* colour;
  const char* cssClass;
  const char* ansi;
};
// The order must follow the declaration of Tone, since lookOf indexes with the enumerator's value;
// a Tone added there needs its entry here, or the lookup runs past the array.
constexpr Look kLooks[] = {
    {"#2e7d32", "good", "\x1b[32m"},       // agrees: green
    {"#b26a00", "explained", "\x1b[33m"},  // explained: amber
    {"#c0392b", "bad", "\x1b[31m"},        // wrong: red
    {"#c0392b", "bad", "\x1b[31m"},        // unknown: red
};
const Look& lookOf(Tone tone) {
  return kLooks[static_cast<size_t>(tone)];
}
const char* ansiColour(Tone tone) {
  return lookOf(tone).ansi;
}

// A layout's lines, each with the width it takes, so the widest can be compared with the room.
struct Lines {
  std::vector<std::string> lines;
  int widest = 0;
  // The width is passed in rather than measured here, because a painted line holds colour codes
  // that take bytes but no columns.
  void add(std::string line, int width) {
    widest = std::max(widest, width);
    lines.push_back(std::move(line));
  }
};

// Cells in columns: the first left-aligned, the others right-aligned, the last (the result)
// left-aligned and painted.
Lines tableLines(const std::vector<std::vector<std::string>>& cells, const std::vector<Tone>& tones,
                 bool colour, const std::string& indent = "  ") {
  // Widths cover the heading row too, so a column is never narrower than its heading. Rows may
  // differ in length: the list grows to the longest.
  std::vector<int> widths;
  for (const auto& row : cells) {
    widths.resize(std::max(widths.size(), row.size()), 0);
    for (size_t c = 0; c < row.size(); ++c)
      widths[c] = std::max(widths[c], platform::displayWidth(row[c]));
  }
  Lines out;
  for (size_t r = 0; r < cells.size(); ++r) {
    const auto& row = cells[r];
    std::string line = indent;
    for (size_t c = 0; c < row.size(); ++c) {
      if (c > 0) line += "  ";
      if (c + 1 == row.size()) {
        // Row 0 is the headings and has no tone, so data row r takes tones[r - 1]; tones must hold
        // one entry per data row. The painted cell is the last and is not padded, so its codes
        // cannot shift a column.
        const bool painted = colour && r > 0;
        line += painted ? ansiColour(tones[r - 1]) + row[c] + "\x1b[0m" : row[c];
      } else {
        line +=
            c == 0 ? platform::padRight(row[c], widths[c]) : platform::padLeft(row[c], widths[c]);
      }
    }
    // The same line without colour codes, built only to be measured. Padding on the right instead
    // of the left gives the same width.
    std::string plain = indent;
    for (size_t c = 0; c < row.size(); ++c)
      plain += (c > 0 ? "  " : "") +
               (c + 1 == row.size() ? row[c] : platform::padRight(row[c], widths[c]));
    out.add(line, platform::displayWidth(plain));
  }
  return out;
}

}  // namespace

const char* toneColour(Tone tone) {
  return lookOf(tone).colour;
}

const char* toneClass(Tone tone) {
  return lookOf(tone).cssClass;
}

Tone resultTone(const ClosingReport& report, const KindTotals& k) {
  if (!computed(k)) return Tone::unknown;
  if (!explainedInFull(report, k)) return Tone::wrong;
  return inBalance(k) ? Tone::agrees : Tone::explained;
}

std::string resultText(const ClosingReport& report, const KindTotals& k) {
  return resultIn(report, k, false);
}

std::string previewDoneText() {
  return "預覽只計算結轉的數字：重建了結轉用的暫存表（TMP_ 開頭），沒有關閉觸發程序、"
         "沒有刪除任何單據，也沒有寫入期初餘額與開帳日期。";
}

TotalsTable totalsTable(const ClosingReport& report) {
  TotalsTable table;
  table.heading = report.preview
                      ? "預覽的數字核對（期初是正式結轉將寫入的數字；差額 = 期初 − 期末）："
                      : "結轉數字核對（差額 = 期初 − 期末）：";
  // The order of these headings must match the cells totalsText puts in its two wide layouts,
  // which use this list as their first row.
  table.columns = {"項目", "期末合計", "筆數", report.preview ? "期初合計（將寫入）" : "期初合計",
                   "筆數", "差額",     "結果"};
  long wrong = 0, explainedKinds = 0;
  for (const auto& k : report.kinds) {
    TotalsRow row;
    row.kind = k.kind;
    row.name = nameOf(k);
    row.tone = resultTone(report, k);
    row.result = resultText(report, k);
    if (computed(k)) {
      row.closing = amount(k.closingTotal);
      row.closingRows = formatCount(k.closingRows);
      row.opening = amount(k.openingTotal);
      row.openingRows = formatCount(k.openingRows);
      row.difference = amount(difference(k));
    } else {
      // A dash rather than a zero, which would read as a real total.
      row.closing = row.closingRows = row.opening = row.openingRows = row.difference = "—";
    }
    if (row.tone == Tone::wrong) ++wrong;
    if (row.tone == Tone::explained) ++explainedKinds;
    table.rows.push_back(std::move(row));
  }
  if (!report.unmatched.empty()) {
    const std::string count = formatCount(static_cast<long>(report.unmatched.size()));
    // The advice at the end depends on the run: a preview can be corrected and repeated, a
    // committed run has balances to check, and a run that did neither gets no advice.
    table.notes.push_back(
        "有 " + count +
        " 筆資料沒有一對一結轉：每一筆和它對差額的影響都列在結轉報表的「逐筆說明」，"
        "也存成同名的 CSV 檔（可用 Excel 開啟）。" +
        (report.preview ? std::string("要更正的資料請在後台程式中更正，再預覽一次。")
         : report.committed
             ? std::string("請逐筆核對；有不對的，請把報表交給會計或總部資訊人員確認期初值。")
             : std::string()));
  }
  if (wrong > 0)
    table.notes.push_back("有 " + std::to_string(wrong) +
                          " 項差額無法逐筆說明：這是本工具的錯誤，請保留結轉報表與結轉前的備份，"
                          "回報給資訊人員。");
  return table;
}

// Tries the layouts from widest to narrowest and keeps the first that fits. A room of 0 means no
// limit, so the widest is kept and nothing is wrapped.
std::string totalsText(const ClosingReport& report, int columns, bool colour) {
  const TotalsTable table = totalsTable(report);
  // Lines are kept a column short of the terminal: a line exactly as wide wraps on some.
  const int room = columns > 0 ? columns - 1 : 0;
  std::vector<Tone> tones;
  for (const auto& row : table.rows) tones.push_back(row.tone);

  std::vector<std::vector<std::string>> whole = {table.columns};
  std::vector<std::vector<std::string>> full = {table.columns};
  std::vector<std::vector<std::string>> compact = {
      {"項目", "期末合計", report.preview ? "期初（將寫入）" : "期初合計", "差額", "結果"}};
  for (size_t i = 0; i < table.rows.size(); ++i) {
    const auto& r = table.rows[i];
    // The short result serves both narrower layouts; the table row carries only the whole
    // sentence.
    const std::string brief = resultIn(report, report.kinds[i], true);
    whole.push_back(
        {r.name, r.closing, r.closingRows, r.opening, r.openingRows, r.difference, r.result});
    full.push_back(
        {r.name, r.closing, r.closingRows, r.opening, r.openingRows, r.difference, brief});
    compact.push_back({r.name, r.closing, r.opening, r.difference, brief});
  }

  Lines chosen = tableLines(whole, tones, colour);
  // Each test measures the layout chosen last, so a later one is built only when the one before
  // was too wide. At 80 columns the room is 79.
  if (room > 0 && chosen.widest > room) chosen = tableLines(full, tones, colour);
  // The compact table gives up its indent too: eighty columns hold it with figures of 14.
  if (room > 0 && chosen.widest > room) chosen = tableLines(compact, tones, colour, "");
  if (room > 0 && chosen.widest > room) {
    // One block per kind: a figure to a line, its name before it, or above it when both do
    // not fit.
    chosen = {};
    const std::vector<std::string> labels = {
        "期末合計", report.preview ? "期初（將寫入）" : "期初合計", "差額", "結果"};
    int labelWidth = 0;
    for (const auto& label : labels)
      labelWidth = std::max(labelWidth, platform::displayWidth(label));
    for (size_t i = 0; i < table.rows.size(); ++i) {
      const auto& r = table.rows[i];
      chosen.add("  " + r.name, platform::displayWidth(r.name) + 2);
      const KindTotals& k = report.kinds[i];
      // The difference has its own line in the block, so an explained result names only the
      // direction. Other results keep the whole sentence, which can wrap here.
      const std::string result = resultTone(report, k) == Tone::explained
                                     ? direction(k, false) + "，已逐筆說明"
                                     : resultIn(report, k, false);
      // The closing and opening lines test computed themselves, so a missing figure is a single
      // dash and not a dash with a row count of dashes. The difference is already a dash by then.
      const std::vector<std::pair<std::string, std::string>> figures = {
          {labels[0], computed(k) ? r.closing + "（" + r.closingRows + " 筆）" : "—"},
          {labels[1], computed(k) ? r.opening + "（" + r.openingRows + " 筆）" : "—"},
          {labels[2], r.difference},
          {labels[3], result}};
      for (size_t f = 0; f < figures.size(); ++f) {
        const auto& [label, value] = figures[f];
        const bool isResult = f + 1 == figures.size();
        const auto paint = [&](const std::string& text) {
          return colour && isResult ? ansiColour(r.tone) + text + "\x1b[0m" : text;
        };
        const std::string head = "    " + platform::padRight(label, labelWidth) + "  ";
        // Must equal the width of head: four blanks, the padded label, two blanks.
        const int headWidth = 4 + labelWidth + 2;
        if (headWidth + platform::displayWidth(value) <= room) {
          chosen.add(head + paint(value), headWidth + platform::displayWidth(value));
          continue;
        }
        chosen.add("    " + label, 4 + platform::displayWidth(label));
        // A part that already starts with the indent is left as it is, and one without it gets it,
        // so all line up under the label. Parts are painted one by one, so each line closes its
        // own colour.
        for (const auto& part : wrapWidth(value, room - 6, "      "))
          chosen.add((part.starts_with("      ") ? "" : "      ") + paint(part),
                     platform::displayWidth(part) + (part.starts_with("      ") ? 0 : 6));
      }
    }
  }

  std::string text;
  // Puts `first` before the first line only, while its width is taken off the room for every line.
  const auto wrapped = [&](const std::string& sentence, std::string_view first,
                           std::string_view indent) {
    if (room <= 0) return std::string(first) + sentence + "\n";
    std::string out;
    const int firstWidth = platform::displayWidth(first);
    for (const auto& line : wrapWidth(sentence, room - firstWidth, indent))
      out += (out.empty() ? std::string(first) : std::string()) + line + "\n";
    return out;
  };
  text += wrapped(table.heading, "", "  ");
  for (const auto& line : chosen.lines)
    text += std::string(platform::withoutTrailingBlanks(line)) + "\n";
  for (const auto& note : table.notes) text += wrapped(note, "  ", "  ");
  return text;
}

namespace {

// A CSV field: quoted when it holds a separator, a quote or a line end; a text a spreadsheet
// would take for a formula (=, +, -, @ first) gets a leading apostrophe.
std::string csvField(const std::string& text, bool isText = true) {
  // The apostrophe is added before quoting so that it lands inside the quotes: =A,1 becomes
  // "'=A,1". A quote inside is doubled: a"b becomes "a""b".
  std::string value = text;
  if (isText && !value.empty() &&
      (value[0] == '=' || value[0] == '+' || value[0] == '-' || value[0] == '@'))
    value = "'" + value;
  if (value.find_first_of(",\"\r\n") == std::string::npos) return value;
  std::string quoted = "\"";
  for (char c : value) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

// Written without thousands separators, as a comma would split the field. A value that is not
// finite gives an empty field, and one such as -0.004, which prints as -0.00, loses its sign.
std::string csvNumber(double value) {
  if (!std::isfinite(value)) return {};
  char digits[64];
  std::snprintf(digits, sizeof digits, "%.2f", value);
  std::string text = digits;
  if (text == "-0.00") text = "0.00";
  return text;
}

}  // namespace

std::string renderCsv(const ClosingReport& report) {
  std::string csv = "\xEF\xBB\xBF";
  csv += "項目,範圍,編號,原因,數值,影響（期初 − 期末）\r\n";
  for (const auto& u : report.unmatched) {
    // Picks the side that holds the id more than once: two snapshot rows give 2 whatever the
    // master count, otherwise the master rows are counted.
    const long rows = u.snapshotRows > 1 ? u.snapshotRows : u.masterRows;
    // Numbers bypass csvField, so a negative one gets no apostrophe and stays a number. A missing
    // value leaves its field empty, distinct from 0.00.
    csv += csvField(kindLabel(u.kind)) + "," + csvField(u.scope.value_or("")) + "," +
           csvField(u.id.empty() ? "（空白）" : u.id) + "," +
           csvField(causeText(u.kind, u.cause, rows)) + "," +
           (u.value ? csvNumber(*u.value) : std::string()) + "," + csvNumber(u.effect) + "\r\n";
  }
  return csv;
}

}  // namespace kestrane::report
