#pragma once
// The per-kind totals as a store manager reads them, wherever they are shown: the window's end
// box (a table of cells), the terminal (a layout chosen by its width), and the listed rows as a
// CSV file an accountant opens in Excel. One wording, one colour per result, everywhere.
#include <string>
#include <vector>

#include "report/closing_report.h"

namespace kestrane::report {

// What a kind's result says, and so its colour: agrees (green), an explained difference
// (amber: the books differ, the rows say why), the tool's own error or a figure not computed
// (red).
enum class Tone { agrees, explained, wrong, unknown };

// The colour of a tone as "#rrggbb", the same in the HTML report and the window; the report's
// class for it ("good", "explained", "bad").
const char* toneColour(Tone tone);
const char* toneClass(Tone tone);

// 「相符」, 「期初比期末多 1,275,010.00，已逐筆說明」, 「未說明 -0.01（本工具的錯誤）」,
// 「無法計算（原因見結轉報表）」.
std::string resultText(const ClosingReport& report, const KindTotals& totals);
Tone resultTone(const ClosingReport& report, const KindTotals& totals);

// One kind's line of the totals, every figure already formatted ("—" when not computed).
struct TotalsRow {
  std::string kind;  // the KindTotals key
  std::string name;  // 「期末庫存數量 W01」
  std::string closing, closingRows, opening, openingRows, difference;
  std::string result;  // resultText
  Tone tone = Tone::agrees;
};

struct TotalsTable {
  std::string heading;               // what the figures are (a preview's: what would be written)
  std::vector<std::string> columns;  // 項目, 期末合計, 筆數, 期初合計, 筆數, 差額, 結果
  std::vector<TotalsRow> rows;
  std::vector<std::string> notes;  // sentences under the table: what to look at, what to do
};

TotalsTable totalsTable(const ClosingReport& report);

// The totals for a terminal `columns` wide (0: not a terminal): the full table when it fits
// (with the whole result sentence, else a short one beside the difference), else without the
// row counts, else one block per kind; no line wider than the terminal as long as one figure
// and its name fit, a number never broken. `colour`: the results painted with ANSI colours
// (green, yellow, red).
std::string totalsText(const ClosingReport& report, int columns, bool colour = false);

// What a preview did, in the words the report, the window and the CLI all use.
std::string previewDoneText();

// Every listed row (Unmatched) as CSV for a spreadsheet: UTF-8 with a byte order mark (so
// Excel on a Traditional Chinese Windows reads it as UTF-8), CRLF line ends, a heading line.
std::string renderCsv(const ClosingReport& report);

}  // namespace kestrane::report
