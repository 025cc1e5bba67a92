#pragma once
// The chain's year end: the pre-flight of many stores and then their closes, a bounded number at
// a time. Each store's own Firebird server does the work; here only the statements are sent. One
// store's failure stays in that store; each close stays all or nothing.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "report/chain_summary.h"
#include "rollover/period_end.h"
#include "rollover/preflight.h"
#include "store/close.h"
#include "store/store.h"

namespace kestrane::store {

// What the pre-flight found a store to be.
enum class Readiness {
  ready,          // the close can start
  alreadyClosed,  // its period start lies after the period end
  unreachable,    // no connection: the server's (or the client's) message says why
  refused,        // a guard or a fault refuses it: the message says why
};

// What the batch is doing with a store (the event log's state, the live view's word).
enum class BatchStep { backingUp, archiving, closing, previewing, restoringTriggers };

struct StoreCheck {
  Store store;
  Readiness state = Readiness::refused;
  std::string message;
  std::optional<rollover::PreFlight> preFlight;
  // A stop came before its pre-flight started: nothing was read.
  bool notChecked = false;
  // Reached over a link that is not encrypted (its section opts out with WireCrypt=).
  bool unencrypted = false;
};

struct BatchOptions {
  int jobs = 2;
  bool backup = false;  // a verified backup before each close; no close without one
  // The period's verified archive before each close (as the archive step makes it, or one of
  // this database already there); no close without it.
  bool archive = false;
  // Each closed store's triggers (and the tills' gate) back on once its follow-up program has
  // ended well, or at once when its follow-up is run at the store (FollowUp=no). Until then
  // the store stays closed to its tills.
  bool restoreTriggers = false;
  bool allowFuture = false;  // a period end after today
  bool preview = false;      // snapshots and reports only
  // Programs attached to a store (tills) are ended before its close; otherwise such a store
  // is refused.
  bool endConnections = false;
  // --trace: every statement of each store's close in a file of its own, named by
  // traceFileFor; empty: no trace.
  std::string traceFile;
  // Seconds a store's server has to answer a connect before the store counts as unreachable;
  // 0: the client library's own bound.
  int connectTimeout = 30;
  // The follow-up program for each closed store; by default the platform's, with the store's
  // name and database in its environment. With restoreTriggers the batch waits for it, and
  // its exit status (0: done) decides the restore.
  std::function<int(const Store&, const std::string& commandLine)> startProgram;
};

// What the batch tells while it works; called from its worker threads, one call at a time.
class BatchProgress {
 public:
  virtual ~BatchProgress() = default;
  virtual void checked(std::size_t index, const StoreCheck& check) { (void)index, (void)check; }
  virtual void started(std::size_t index, const Store& store, BatchStep step) = 0;
  virtual void position(std::size_t index, int row) = 0;
  virtual void note(std::size_t index, const std::string& text) = 0;
  virtual void ended(std::size_t index, const report::ChainStore& result) = 0;
};

// A stop asked for (SIGINT, SIGTERM: platform::stopRequested) starts no further pre-flight or
// close; a close already running ends between two statements with its rollback, or goes
// through when it has committed. The caller holds platform::StopHonoured around both.

// The pre-flight of every store (reads only), `jobs` at a time, in the stores' order.
std::vector<StoreCheck> checkStores(const std::vector<Store>& stores,
                                    const rollover::PeriodEnd& periodEnd,
                                    const BatchOptions& options, BatchProgress& progress);

// The ready stores closed (or previewed) `jobs` at a time; a store not ready gets its result
// from the check. Results in the stores' order.
std::vector<report::ChainStore> closeStores(const std::vector<StoreCheck>& checks,
                                            const rollover::PeriodEnd& periodEnd,
                                            const BatchOptions& options, BatchProgress& progress);

// 0 every store closed or already closed (previewed, for a preview); 1 otherwise.
// A batch cut short by a stop ends with 1 whatever its stores' results.
int batchExitStatus(const std::vector<report::ChainStore>& results);

// The trace of `storeName` for the batch's --trace FILE: FILE with the store's folder name
// before its extension ("night.jsonl" -> "night.台北店.jsonl").
std::string traceFileFor(const std::string& traceFile, const std::string& storeName);

}  // namespace kestrane::store
