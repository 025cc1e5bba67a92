#pragma once
// How the close of one store ended: one value for the close, the window, the chain's summary
// and its event log, with a stable key for JSON and the words the operator reads.
#include <optional>
#include <string_view>

namespace kestrane::report {

enum class StoreOutcome {
  closed,              // the close ran and committed
  previewed,           // the preview ran: snapshots and report, nothing deleted
  alreadyClosed,       // the period was closed before: nothing to do
  refused,             // a guard refused it; nothing changed
  cancelled,           // the operator said no (the window, the CLI's question)
  unreachable,         // the database could not be reached
  failed,              // it stopped on an error; the run rolled back
  backupNotVerified,   // the chain's --backup: no verified backup, no close
  archiveNotVerified,  // the chain's --archive: no verified archive, no close
  stopped,             // a stop (Ctrl-C, SIGTERM) ended it; the run rolled back
  notStarted,          // the chain was stopped before this store began
};

// "closed", "previewed", "already_closed", "refused", "cancelled", "unreachable", "failed",
// "backup_not_verified", "archive_not_verified", "stopped", "not_started".
std::string_view outcomeKey(StoreOutcome outcome);
// nullopt for any other text (a log of a newer version, a state of the pre-flight).
std::optional<StoreOutcome> outcomeOfKey(std::string_view key);
// The operator's words: 已結轉, 已預覽, …
std::string_view outcomeLabel(StoreOutcome outcome);

// The close (or its preview) ran to its end.
constexpr bool ran(StoreOutcome outcome) {
  return outcome == StoreOutcome::closed || outcome == StoreOutcome::previewed;
}
// Nothing is left to do for the store's close: it ran now, or the period was closed before.
constexpr bool good(StoreOutcome outcome) {
  return ran(outcome) || outcome == StoreOutcome::alreadyClosed;
}

}  // namespace kestrane::report
