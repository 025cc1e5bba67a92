/*
 * Does the balance arithmetic of one store's closing report, renders the report as JSON and writes
 * it to disk as HTML, JSON and CSV. The arithmetic is built in steps: difference compares the
 * totals, explained sums the unmatched rows' effects, and unexplained is what remains, judged by
 * explainedInFull. renderJson puts these results beside the raw figures. writeReport takes its
 * file name from reportBaseName and reserves all three files before it renders anything, so one
 * report's files always share a stem.
 */
#include "report/closing_report.h"

#include "report/closing_report_totals.h"

#include "platform/error.h"
#include "platform/private_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>
#include <nlohmann/json.hpp>
#include <system_error>
#include <utility>
#include <vector>

namespace kestrane::report {

// Opening minus closing, so a negative figure means less was carried over than the books closed
// with: closing 1000 and opening 972 give -28.
double difference(const KindTotals& totals) {
  return totals.openingTotal - totals.closingTotal;
}

// notComputed is text used as a flag: when it is not empty the totals mean nothing, and callers
// must check this before using them.
bool computed(const KindTotals& totals) {
  return totals.notComputed.empty();
}

// Half a cent of tolerance absorbs the residue of adding doubles: a difference of 0.004 passes,
// 0.01 does not. The same limit applies to quantities and points. A kind that was not computed is
// never in balance.
bool inBalance(const KindTotals& totals) {
  return computed(totals) && std::fabs(difference(totals)) < 0.005;
}

// Everything but these two kinds counts as money, an unknown kind included, and renderJson then
// rounds it to the cent. A new kind that counts units has to be added here.
bool isMoney(const std::string& kind) {
  return kind != "stock" && kind != "member_points";
}

// Kind and scope must both match. Two absent scopes are equal, but an absent one does not match a
// named one, so rows of one warehouse are not credited to another. No matching row gives 0.
double explained(const ClosingReport& report, const KindTotals& totals) {
  double sum = 0;
  for (const auto& u : report.unmatched)
    if (u.kind == totals.kind && u.scope == totals.scope) sum += u.effect;
  return sum;
}

// With a difference of -28 and unmatched rows of -20 and -8, nothing is left; with the -20 row
// alone, -8 stays unexplained.
double unexplained(const ClosingReport& report, const KindTotals& totals) {
  return difference(totals) - explained(report, totals);
}

// True for a kind that was not computed, the opposite of inBalance: without figures there is no
// remainder to report. Callers that need to tell the two cases apart must ask computed() as well.
bool explainedInFull(const ClosingReport& report, const KindTotals& totals) {
  return !computed(totals) || std::fabs(unexplained(report, totals)) < 0.005;
}

// The map is built once, on the first call. A kind without an entry is shown by its key, so a
// missing label does not hide the row.
std::string kindLabel(const std::string& kind) {
  static const std::map<std::string, std::string> labels = {
      {"stock", "期末庫存數量"},
      {"cost", "期末平均成本"},
      {"member_points", "會員點數"},
      {"member_amounts", "會員消費金額"},
      {"stored_value", "會員儲值餘額"},
      {"vendor_payables", "廠商應付帳款"},
      {"vendor_prepayments", "廠商預付款"},
      {"customer_receivables", "客戶應收帳款"},
      {"customer_advances", "客戶預收款"},
  };
  const auto found = labels.find(kind);
  return found == labels.end() ? kind : found->second;
}

namespace {

// Seconds since the epoch of a local "yyyy/mm/dd hh:mm:ss", read as if it were UTC: only
// differences are used, and Taiwan has no daylight saving time.
std::optional<long> parseLocalTime(const std::string& text) {
  int y, mo, d, h, mi, s;
  char tail;
  // The trailing %c is there to fail: text left over after the seconds makes sscanf return 7, not
  // 6. "2024/1/02 03:04:05x" has the right length of 19 and is refused this way.
  if (text.size() != 19 || std::sscanf(text.c_str(), "%4d/%2d/%2d %2d:%2d:%2d%c", &y, &mo, &d, &h,
                                       &mi, &s, &tail) != 6) {
    return std::nullopt;
  }
  const std::chrono::year_month_day date{std::chrono::year(y), std::chrono::month(mo),
                                         std::chrono::day(d)};
  // sscanf accepts any two digits, so the ranges are checked here; ok() also knows the length of
  // months and refuses 2023/02/29.
  if (!date.ok() || h > 23 || mi > 59 || s > 59) return std::nullopt;
  const auto days = std::chrono::sys_days(date).time_since_epoch().count();
  // "1970/01/02 00:01:40" gives 86400 + 60 + 40 = 86500.
  return static_cast<long>(days) * 86400 + h * 3600 + mi * 60 + s;
}

std::string digitsOf(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c >= '0' && c <= '9') out += c;
  }
  return out;
}

// The switch has no default, so a compiler can warn when an Outcome is added without a key. A
// value outside the enumeration is reported as failed, never as done.
const char* outcomeKey(Outcome outcome) {
  switch (outcome) {
    case Outcome::done:
      return "done";
    case Outcome::failed:
      return "failed";
    case Outcome::refused:
      return "refused";
  }
  return "failed";
}

// Money to the cent, so a total reads as the books do (no 1303600.550000003); quantities and
// points as the database holds them.
double rounded(double value, bool money) {
  // Infinity and NaN pass through unchanged, as do quantities and points.
  if (!money || !std::isfinite(value)) return value;
  const double cents = std::round(value * 100) / 100;
  // Rounding -0.004 gives a negative zero, which would be written as -0.0; it compares equal to 0
  // and is replaced here.
  return cents == 0 ? 0.0 : cents;  // no -0
}

}  // namespace

// Empty when either time does not parse, as with a report that has no end time yet. The date is
// part of the sum, so a close from 23:59:50 to 00:00:10 the next day lasts 20 seconds. A clock set
// back in between would give a negative number.
std::optional<long> durationSeconds(const ClosingReport& report) {
  const auto start = parseLocalTime(report.startedAt), end = parseLocalTime(report.endedAt);
  if (!start || !end) return std::nullopt;
  return *end - *start;
}

// Keys appear in the order they are set, since ordered_json keeps insertion order. Values that are
// unknown or do not apply are written as null where the code below tests for them.
std::string renderJson(const ClosingReport& report) {
  using Json = nlohmann::ordered_json;
  Json json;
  json["schemaVersion"] = 3;
  json["database"] = report.database;
  json["server"] = report.server;
  json["periodEnd"] = report.periodEnd;
  json["oldPeriodStart"] = report.oldPeriodStart;
  json["newPeriodStart"] = report.newPeriodStart;
  json["startedAt"] = report.startedAt;
  json["endedAt"] = report.endedAt;
  const auto duration = durationSeconds(report);
  json["durationSeconds"] = duration ? Json(*duration) : Json(nullptr);
  json["programVersion"] = report.programVersion;
  json["preview"] = report.preview;
  json["outcome"] = outcomeKey(report.outcome);
  json["failure"] = report.failure;
  // Row 0 is a real row, so the test is for a negative number and not for zero.
  json["stoppedAtRow"] = report.stoppedAtRow >= 0 ? Json(report.stoppedAtRow) : Json(nullptr);
  json["stoppedOnRequest"] = report.stoppedOnRequest;
  json["committed"] = report.committed;
  json["rows"] = Json::array();
  for (const auto& row : report.rows) {
    json["rows"].push_back({{"row", row.row}, {"text", row.text}, {"seconds", row.seconds}});
  }
  json["kinds"] = Json::array();
  for (const auto& k : report.kinds) {
    const bool money = isMoney(k.kind);
    // A figure not computed is unknown: null, never a zero that reads as balanced.
    const auto figure = [&](double value) {
      return computed(k) ? Json(rounded(value, money)) : Json(nullptr);
    };
    // Differences are taken from the full values and rounded last, so they can be a cent away from
    // the printed totals. Opening 10.006 and closing 10.004 print as 10.01 and 10.0 with a
    // difference of 0.0, and inBalance, which also uses the full values, is true.
    json["kinds"].push_back({{"kind", k.kind},
                             {"label", k.label.empty() ? kindLabel(k.kind) : k.label},
                             {"scope", k.scope ? Json(*k.scope) : Json(nullptr)},
                             {"money", money},
                             {"notComputed", computed(k) ? Json(nullptr) : Json(k.notComputed)},
                             {"closingTotal", figure(k.closingTotal)},
                             {"closingRows", computed(k) ? Json(k.closingRows) : Json(nullptr)},
                             {"openingTotal", figure(k.openingTotal)},
                             {"openingRows", computed(k) ? Json(k.openingRows) : Json(nullptr)},
                             {"difference", figure(difference(k))},
                             {"inBalance", inBalance(k)},
                             {"explained", figure(explained(report, k))},
                             {"unexplained", figure(unexplained(report, k))},
                             {"explainedInFull", explainedInFull(report, k)},
                             {"rowMatch",
                              {{"written", k.match.written},
                               {"repeated", k.match.repeated},
                               {"notWritten", k.match.notWritten},
                               {"emptied", k.match.emptied},
                               {"left", k.match.left}}}});
  }
  json["unmatched"] = Json::array();
  for (const auto& u : report.unmatched) {
    const bool money = isMoney(u.kind);
    // value can be absent and is then null, while effect is always a number, because explained()
    // adds it up.
    json["unmatched"].push_back(
        {{"kind", u.kind},
         {"scope", u.scope ? Json(*u.scope) : Json(nullptr)},
         {"cause", u.cause},
         {"id", u.id},
         {"value", u.value ? Json(rounded(*u.value, money)) : Json(nullptr)},
         {"effect", rounded(u.effect, money)},
         {"masterRows", u.masterRows},
         {"snapshotRows", u.snapshotRows}});
  }
  json["purge"] = Json::array();
  for (const auto& p : report.purge) {
    json["purge"].push_back({{"group", p.group},
                             {"label", p.label},
                             {"headersDeleted", p.headersDeleted},
                             {"linesDeleted", p.linesDeleted},
                             {"remainingUpToPeriodEnd", p.remainingUpToPeriodEnd},
                             {"emptiedByDate", p.emptiedByDate}});
  }
  json["store"] = report.store;
  json["triggersLeftOff"] = report.triggersLeftOff;
  json["indexesLeftOff"] = report.indexesLeftOff;
  json["leftOffUnverified"] = report.leftOffUnverified;
  json["followUpProgram"] = report.followUpProgram;
  json["tillsKeptOutAt"] = report.tillsKeptOutAt;
  json["triggersOffAt"] = report.triggersOffAt;
  json["tillsStillKeptOut"] = report.tillsStillKeptOut;
  json["endedAttachments"] = Json::array();
  for (const auto& a : report.endedAttachments)
    json["endedAttachments"].push_back(
        {{"program", a.program}, {"user", a.user}, {"address", a.address}, {"since", a.since}});
  json["writesWhileOff"] = Json::array();
  for (const auto& w : report.writesWhileOff)
    json["writesWhileOff"].push_back({{"program", w.program},
                                      {"user", w.user},
                                      {"address", w.address},
                                      {"table", w.table},
                                      {"inserts", w.inserts},
                                      {"updates", w.updates},
                                      {"deletes", w.deletes},
                                      {"handOff", w.handOff}});
  // Holds the reason when the stock value could not be worked out, else null. The array after it
  // is written in either case, so a reader should check this key before taking an empty list as no
  // stock.
  json["stockValueNotComputed"] =
      report.stockValueNotComputed.empty() ? Json(nullptr) : Json(report.stockValueNotComputed);
  json["stockValue"] = Json::array();
  for (const auto& w : report.stockValue) {
    json["stockValue"].push_back({{"warehouse", w.warehouse},
                                  {"closingQuantity", w.closingQuantity},
                                  {"closingValue", rounded(w.closingValue, true)}});
  }
  // UTF-8 as written (no \u escapes: the file is read by people too). Ids come from the
  // database as bytes: a stray byte becomes U+FFFD instead of an exception.
  return json.dump(2, ' ', /*ensure_ascii=*/false, Json::error_handler_t::replace) + "\n";
}

namespace {

// Letters, digits, "_" and "-", and the bytes of UTF-8 letters (a store named in Chinese keeps
// its name); anything else becomes "_".
std::string fileNamePart(const std::string& text) {
  std::string name;
  for (char c : text) {
    // Works byte by byte. Every byte of a multi-byte UTF-8 character is 0x80 or above, so such
    // characters are kept whole: "A店 1" becomes "A店_1". The cast matters where char is signed,
    // since those bytes would compare as negative.
    const bool allowed = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                         (c >= '0' && c <= '9') || c == '_' || c == '-' ||
                         static_cast<unsigned char>(c) >= 0x80;
    name += allowed ? c : '_';
  }
  return name;
}

// Six hex digits of the whole Database value: two stores whose files share a name apart.
std::string shortHash(const std::string& text) {
  // This is 32-bit FNV-1a; the multiplication wraps around, as unsigned arithmetic is defined to.
  // Changing it would give the same database different file names from one run to the next
  // version's.
  std::uint32_t hash = 2166136261u;
  for (unsigned char c : text) hash = (hash ^ c) * 16777619u;
  char digits[16];
  // Only the low 24 bits are kept and padded with zeros, so the result always has six digits.
  std::snprintf(digits, sizeof digits, "%06x", hash & 0xffffffu);
  return digits;
}

}  // namespace

// Store W01 with /data/store.fdb, period end 2024/12/31 and start 2025/01/02 03:04:05 gives
// W01_store-, six hex digits, then _20241231_20250102-030405. The hash is taken from the full
// database value, not from the shortened file name.
std::string reportBaseName(const std::string& store, const std::string& database,
                           const std::string& periodEnd, const std::string& startedAt,
                           bool preview) {
  // "host/port:C:\path\STORE.FDB" and "/data/store.fdb" both give the file's own name.
  std::string file = database.substr(database.find_last_of("/\\:") + 1);
  // Removes only the last extension, and not when the dot comes first, so ".fdb" does not shrink
  // to nothing.
  if (const size_t dot = file.find_last_of('.'); dot != std::string::npos && dot > 0) {
    file.erase(dot);
  }
  std::string name = fileNamePart(file);
  // A database value that ends in a separator leaves no file name; the hash still tells such
  // values apart.
  if (name.empty()) name = "database";
  name += "-" + shortHash(database);
  if (!store.empty()) name = fileNamePart(store) + "_" + name;
  // The hyphen between date and time goes in only when all 14 digits are there; a shorter start
  // time is used as it is.
  std::string started = digitsOf(startedAt);
  if (started.size() == 14) started.insert(8, "-");
  return name + "_" + digitsOf(periodEnd) + "_" + started + (preview ? "_preview" : "");
}

// Looks for the first free stem, reserves its three files, then renders and writes them. Returns
// the paths actually used, which may carry a number.
ReportFiles writeReport(const ClosingReport& report, const std::string& folder) {
  platform::makePrivateFolder(folder);
  const std::string base = folder + (folder.ends_with('/') ? "" : "/") +
                           reportBaseName(report.store, report.database, report.periodEnd,
                                          report.startedAt, report.preview);
  // The first try has no number, the later ones end in _2 to _999.
  for (int n = 1; n < 1000; ++n) {
    const std::string stem = n == 1 ? base : base + "_" + std::to_string(n);
    ReportFiles files{stem + ".html", stem + ".json", stem + ".csv"};
    // All three names taken together, or none: a name whose one file exists goes to the next.
    std::vector<std::pair<int, std::string>> opened;
    bool taken = false;
    try {
      for (const std::string* path : {&files.html, &files.json, &files.csv}) {
        // A negative descriptor is taken to mean the name is in use and leads to the next number;
        // other failures arrive as exceptions and end the search.
        const int fd = platform::openPrivateFile(*path, true);
        if (fd < 0) {
          taken = true;
          break;
        }
        opened.emplace_back(fd, *path);
      }
    } catch (...) {
      // Files created in this round are still empty, so they are closed and removed before the
      // error goes on to the caller.
      for (const auto& [fd, path] : opened) {
        ::close(fd);
        ::unlink(path.c_str());
      }
      throw;
    }
    if (taken) {
      // If the .html name was free but the .json exists, the .html just created is removed again,
      // so no empty file is left under a stem that was given up.
      for (const auto& [fd, path] : opened) {
        ::close(fd);
        ::unlink(path.c_str());
      }
      continue;
    }
    // The descriptors were stored in the order html, json, csv; the indexes here depend on that
    // order.
    platform::writeAndClose(opened[0].first, files.html, renderHtml(report));
    platform::writeAndClose(opened[1].first, files.json, renderJson(report));
    platform::writeAndClose(opened[2].first, files.csv, renderCsv(report));
    return files;
  }
  throw Said("報表檔名已用盡：" + base + "（_2 到 _999 都已存在）；請整理報表資料夾後再試一次。");
}

}  // namespace kestrane::report
