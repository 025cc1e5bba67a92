/*
 * Maps a close outcome to its key and label, and a key back to its outcome, by scanning one table,
 * so both texts of a value stay in one row.
 */
#include "report/outcome.h"

#include <array>
#include <utility>

namespace kestrane::report {
namespace {

struct Words {
  StoreOutcome outcome;
  std::string_view key;
  std::string_view label;
};

// The size must match the rows. With fewer rows the rest are zero-filled, which reads as closed
// with an empty key, and outcomeOfKey would then accept empty text.
constexpr std::array<Words, 11> kWords = {{
    {StoreOutcome::closed, "closed", "已結轉"},
    {StoreOutcome::previewed, "previewed", "已預覽"},
    {StoreOutcome::alreadyClosed, "already_closed", "已結轉過"},
    {StoreOutcome::refused, "refused", "未結轉（拒絕）"},
    {StoreOutcome::cancelled, "cancelled", "未結轉（未確認）"},
    {StoreOutcome::unreachable, "unreachable", "無法連線"},
    {StoreOutcome::failed, "failed", "結轉失敗"},
    {StoreOutcome::backupNotVerified, "backup_not_verified", "備份未通過驗證"},
    {StoreOutcome::archiveNotVerified, "archive_not_verified", "沒有通過驗證的封存檔"},
    {StoreOutcome::stopped, "stopped", "已中止（變更已撤銷）"},
    {StoreOutcome::notStarted, "not_started", "未開始（批次已中止）"},
}};

const Words& wordsOf(StoreOutcome outcome) {
  for (const Words& w : kWords)
    if (w.outcome == outcome) return w;
  // Counts rows from zero, so a row inserted above the failed one shifts this fallback.
  return kWords[6];  // failed: never reached, every value is listed
}

}  // namespace

std::string_view outcomeKey(StoreOutcome outcome) {
  return wordsOf(outcome).key;
}

std::optional<StoreOutcome> outcomeOfKey(std::string_view key) {
  for (const Words& w : kWords)
    if (w.key == key) return w.outcome;
  return std::nullopt;
}

std::string_view outcomeLabel(StoreOutcome outcome) {
  return wordsOf(outcome).label;
}

}  // namespace kestrane::report
