#include "store/batch.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>

#include "db/client_dataset.h"
#include "db/error.h"
#include "db/sql_connection.h"
#include "db/sql_query.h"
#include "db/trace.h"
#include "maintenance/archive.h"
#include "maintenance/backup_catalog.h"
#include "maintenance/backup_plan.h"
#include "maintenance/folders.h"
#include "maintenance/verify.h"
#include "platform/error.h"
#include "platform/platform.h"
#include "platform/text.h"
#include "rollover/phases.h"
#include "rollover/run_driver.h"
#include "rollover/summary_text.h"
#include "store/archive.h"
#include "store/backup.h"
#include "store/close_text.h"
#include "store/error_text.h"
#include "store/open_store.h"

namespace kestrane::store {
namespace {

using Outcome = report::StoreOutcome;

using Clock = std::chrono::steady_clock;

// Runs work(i) for i in [0, count), `jobs` at a time, each index once, in order of start.
void forEachBounded(std::size_t count, int jobs, const std::function<void(std::size_t)>& work) {
  std::atomic<std::size_t> next{0};
  std::vector<std::thread> workers;
  const std::size_t threads =
      std::min<std::size_t>(count, static_cast<std::size_t>(std::max(1, jobs)));
  for (std::size_t t = 0; t < threads; ++t)
    workers.emplace_back([&] {
      for (std::size_t i; (i = next.fetch_add(1)) < count;) work(i);
    });
  for (auto& worker : workers) worker.join();
}

// A failure to reach the server (network, port, refused connection, encryption levels), as
// opposed to a store that answers and refuses.
bool unreachable(const db::DbError& e) {
  switch (e.kind()) {
    case db::ErrorKind::unreachable:
    case db::ErrorKind::lostServer:
      return true;
    // A server that answers and will not encrypt is reachable: what to change is its setting.
    default:
      return e.sqlState().starts_with("08");
  }
}

// The driver's text and the line that says what to do about it (the server's encryption, its
// user, its address), as the window and the CLI show them.
std::string withAdvice(const Store& store, const db::DbError& error) {
  if (auto own = toolSentence(error)) return *own;
  const std::string line = errorAdvice(error, store);
  return line.empty() ? error.what() : std::string(error.what()) + "\n" + line;
}

// A store's close seen by the batch: yes to the question (the batch was confirmed as a whole),
// marks to the batch's progress.
class BatchAdapter : public CloseAdapter {
 public:
  BatchAdapter(std::size_t index, BatchProgress& progress, std::mutex& mutex, bool preview,
               bool allowFuture, bool endConnections)
      : index_(index),
        progress_(progress),
        mutex_(mutex),
        preview_(preview),
        allowFuture_(allowFuture),
        endConnections_(endConnections) {}
  Choice ask(const rollover::PreFlight& preFlight) override {
    if (preFlight.afterToday && !allowFuture_ && !preview_) return Choice::cancel;
    return preview_ ? Choice::preview : Choice::run;
  }
  void setMaximum(int) override {}
  void setPosition(int row) override {
    std::lock_guard lock(mutex_);
    progress_.position(index_, row);
  }
  void tickItem(int) override {}
  bool endConnections(const std::vector<rollover::OtherAttachment>&) override {
    return endConnections_;
  }
  void note(const std::string& text) override {
    std::lock_guard lock(mutex_);
    progress_.note(index_, text);
  }

 private:
  std::size_t index_;
  BatchProgress& progress_;
  std::mutex& mutex_;
  bool preview_, allowFuture_, endConnections_;
};

// The store's settings with the batch's bound on a connect.
db::SettingsFiles boundedSettings(const Store& store, const BatchOptions& options) {
  db::SettingsFiles settings = store.settings;
  settings.connectTimeout = options.connectTimeout;
  return settings;
}

// An unreachable store: the driver's text and advice, then what was tried, and for how long.
std::string unreachableText(const Store& store, const db::DbError& error, double seconds,
                            const BatchOptions& options) {
  std::string text = withAdvice(store, error);
  std::string database;
  try {
    database = store.database();
  } catch (const std::exception&) {
    // The settings cannot be read: the driver's text says so.
  }
  const bool timedOut = options.connectTimeout > 0 && seconds + 1 >= options.connectTimeout;
  return text + "\n" +
         connectTriedText(database.empty() ? store.name : database,
                          timedOut ? options.connectTimeout : 0);
}

// A store whose section lets the link go unencrypted (WireCrypt=Enabled or Disabled): whether
// it did. A required link is proven encrypted at connect; an embedded database has no link.
bool plainLink(const Store& store, db::SQLQuery& query) {
  const std::string wireCrypt(platform::trimmed(store.params().value("WireCrypt")));
  if (wireCrypt.empty() || platform::equalNoCase(wireCrypt, "Required")) return false;
  const auto rows =
      db::ReadRows(query, {"SELECT RDB$GET_CONTEXT('SYSTEM', 'NETWORK_PROTOCOL'), "
                           "RDB$GET_CONTEXT('SYSTEM', 'WIRE_ENCRYPTED') FROM RDB$DATABASE"});
  if (rows.empty() || rows[0].size() != 2) return false;
  const auto text = [](const db::Value& v) {
    return std::string(platform::trimmed(db::valueToText(v)));
  };
  return !text(rows[0][0]).empty() && text(rows[0][1]) != "TRUE";
}

// Whether a close's failure was the stop asked for.
bool stoppedByRequest(const std::exception_ptr& error) {
  if (!error) return false;
  try {
    std::rethrow_exception(error);
  } catch (const Stopped&) {
    return true;
  } catch (...) {
    return false;
  }
}

report::ChainStore resultOfCheck(const StoreCheck& check) {
  report::ChainStore result;
  result.name = check.store.name;
  if (check.preFlight) {
    result.database = check.preFlight->database;
    result.server = db::serverLabel(check.preFlight->server);
  } else {
    try {
      result.database = check.store.database();
    } catch (const std::exception&) {
      // The settings cannot be read: the message says so.
    }
  }
  result.periodStart =
      check.preFlight ? check.preFlight->periodStart.value_or(std::string()) : std::string();
  result.message = check.message;
  result.unencrypted = check.unencrypted;
  // What an earlier close (or a stopped one) left off stays in the summary until restored.
  if (check.preFlight) {
    result.triggersLeftOff = check.preFlight->triggersLeftOff;
    result.indexesLeftOff = check.preFlight->indexesLeftOff;
    result.tillsKeptOut = check.preFlight->gateUp;
  }
  if (check.notChecked) {
    result.outcome = Outcome::notStarted;
    return result;
  }
  switch (check.state) {
    case Readiness::alreadyClosed:
      result.outcome = Outcome::alreadyClosed;
      result.message.clear();
      break;
    case Readiness::unreachable:
      result.outcome = Outcome::unreachable;
      break;
    default:
      result.outcome = Outcome::refused;
  }
  return result;
}

void addCloseFigures(const CloseOutcome& closed, report::ChainStore& result) {
  if (!closed.report) return;
  const report::ClosingReport& r = *closed.report;
  for (const auto& g : r.purge) {
    result.documentsDeleted += g.headersDeleted;
    result.linesDeleted += g.linesDeleted;
  }
  for (const auto& k : r.kinds) {
    if (report::inBalance(k) && report::explainedInFull(r, k)) continue;
    result.balanced = result.balanced && report::inBalance(k);
    result.explained = result.explained && report::explainedInFull(r, k);
    result.kindsOutOfBalance.push_back(outOfBalanceText(r, k));
  }
  result.triggersLeftOff = r.triggersLeftOff;
  result.indexesLeftOff = r.indexesLeftOff;
  result.tillsKeptOut = r.tillsStillKeptOut;
  result.stoppedAtRow = r.stoppedAtRow;
  result.followUpProgram = r.followUpProgram;
}

// The period's archive for --archive: made now, or one of this database verified before.
// Empty when there is one; else why the store is not closed.
std::string verifiedArchive(const Store& store, const rollover::PeriodEnd& periodEnd,
                            std::string& file) {
  const ArchiveDone done = archivePeriod(store, periodEnd);
  file = done.file;
  if (done.state == ArchiveDone::State::done) return {};
  if (done.state == ArchiveDone::State::exists) {
    const auto known = maintenance::archiveKnown(store.database(), archivePath(store, periodEnd));
    if (known.entry && known.entry->verified()) return {};
  }
  file.clear();
  return std::string(platform::trimmed(done.text));
}

// The triggers, the indexes and the gate back on after the close, on its own attachment.
void restoreAfterClose(OpenStore& open, report::ChainStore& result,
                       const std::function<void(const std::string&)>& note) {
  RestoreOptions options;
  options.note = note;
  const Restored restored = restoreLeftOff(open, options);
  result.triggersRestored = restored.allOn();
  if (restored.triggersOff == 0) result.triggersLeftOff.clear();
  result.indexesLeftOff = restored.indexesOff;
  result.tillsKeptOut = restored.gateUp();
  note(rollover::describeRestore(restored.outcome));
}

// gbak through the store's own Backup.sh and go.sh, then the check by restore.
std::string verifiedBackup(const Store& store, std::string& file) {
  BackupEnvironment environment = defaultBackupEnvironment();
  // A store's folders are named after it, blanks and all: go.sh runs as one word.
  environment.splitsOnBlanks = false;
  const auto plan = planBackup(store, kDefaultBackupDrive, environment);
  environment.run = [goScript = plan->goScript](const std::string&,
                                                const maintenance::ProgramEnvironment& variables) {
    return platform::runProgramCapturing({"/bin/sh", goScript}, variables,
                                         [](const std::string&) {});
  };
  const BackupCheck check = runBackup(store, *plan, environment, true);
  file = check.backupFile;
  return check.verified ? std::string() : backupReason(check);
}

}  // namespace

std::string traceFileFor(const std::string& traceFile, const std::string& storeName) {
  const std::filesystem::path path(traceFile);
  return (path.parent_path() / (path.stem().string() + "." + maintenance::folderNameFor(storeName) +
                                path.extension().string()))
      .string();
}

std::vector<StoreCheck> checkStores(const std::vector<Store>& stores,
                                    const rollover::PeriodEnd& periodEnd,
                                    const BatchOptions& options, BatchProgress& progress) {
  std::vector<StoreCheck> checks(stores.size());
  std::mutex mutex;
  forEachBounded(stores.size(), options.jobs, [&](std::size_t i) {
    StoreCheck& check = checks[i];
    check.store = stores[i];
    const auto start = Clock::now();
    try {
      if (platform::stopRequested()) {
        check.notChecked = true;
        check.message = kBatchNotStarted;
        std::lock_guard lock(mutex);
        progress.checked(i, check);
        return;
      }
      db::SQLConnection connection(boundedSettings(stores[i], options));
      db::SQLQuery query(connection);
      rollover::PreFlight preFlight = rollover::gatherPreFlight(query, periodEnd);
      // Attached once: the client's own signal handlers are in place, ours go after them.
      platform::installStopSignals();
      check.unencrypted = plainLink(stores[i], query);
      addStoreFacts(stores[i], preFlight);
      if (preFlight.periodClosed()) {
        check.state = Readiness::alreadyClosed;
      } else if (preFlight.refusal) {
        check.state = Readiness::refused;
        check.message = rollover::refusalText(preFlight, stores[i].programFolder);
      } else if (preFlight.afterToday && !options.allowFuture && !options.preview) {
        check.state = Readiness::refused;
        check.message = rollover::futureDocumentsText(preFlight) + rollover::kFutureRefusal;
      } else if (const auto attached = blockingAttachments(preFlight.otherAttachments);
                 !attached.empty() && !options.endConnections && !options.preview) {
        check.state = Readiness::refused;
        check.message = attachedRefusal(attached);
      } else {
        check.state = Readiness::ready;
      }
      check.preFlight = std::move(preFlight);
    } catch (const db::DbError& e) {
      check.state = unreachable(e) ? Readiness::unreachable : Readiness::refused;
      check.message =
          check.state == Readiness::unreachable
              ? unreachableText(stores[i], e,
                                std::chrono::duration<double>(Clock::now() - start).count(),
                                options)
              : withAdvice(stores[i], e);
    } catch (const std::exception& e) {
      check.state = Readiness::refused;
      check.message = e.what();
    }
    std::lock_guard lock(mutex);
    progress.checked(i, check);
  });
  return checks;
}

std::vector<report::ChainStore> closeStores(const std::vector<StoreCheck>& checks,
                                            const rollover::PeriodEnd& periodEnd,
                                            const BatchOptions& options, BatchProgress& progress) {
  std::vector<report::ChainStore> results(checks.size());
  std::mutex mutex;
  for (std::size_t i = 0; i < checks.size(); ++i)
    if (checks[i].state != Readiness::ready) results[i] = resultOfCheck(checks[i]);
  std::vector<std::size_t> ready;
  for (std::size_t i = 0; i < checks.size(); ++i)
    if (checks[i].state == Readiness::ready) ready.push_back(i);

  forEachBounded(ready.size(), options.jobs, [&](std::size_t k) {
    const std::size_t i = ready[k];
    const Store& store = checks[i].store;
    report::ChainStore& result = results[i];
    result.name = store.name;
    result.database = checks[i].preFlight->database;
    result.server = db::serverLabel(checks[i].preFlight->server);
    result.periodStart = checks[i].preFlight->periodStart.value_or("");
    result.unencrypted = checks[i].unencrypted;
    const auto start = Clock::now();
    // Nothing has ended this store's turn yet (a failed backup, a stop, …): it goes on.
    auto undecided = [&] {
      return result.outcome == Outcome::notStarted && result.message.empty();
    };
    // A stop asked for before this store began: it stays as it is.
    auto stoppedBefore = [&] {
      if (!platform::stopRequested()) return false;
      result.outcome = Outcome::notStarted;
      result.message = kBatchNotStarted;
      return true;
    };
    try {
      if (stoppedBefore()) {
        // Nothing started: no time counted.
      } else if (options.backup && !options.preview) {
        {
          std::lock_guard lock(mutex);
          progress.started(i, store, BatchStep::backingUp);
        }
        std::string why;
        try {
          why = verifiedBackup(store, result.backupFile);
        } catch (const std::exception& e) {
          // The backup could not even start: the store is not closed, as for a failed check.
          why = errorText(e, store);
        }
        if (!why.empty()) {
          result.outcome = Outcome::backupNotVerified;
          result.message = why;
        }
      }
      if (undecided() && options.archive && !options.preview && !stoppedBefore()) {
        {
          std::lock_guard lock(mutex);
          progress.started(i, store, BatchStep::archiving);
        }
        const std::string why = verifiedArchive(store, periodEnd, result.archiveFile);
        if (!why.empty()) {
          result.outcome = Outcome::archiveNotVerified;
          result.message = why;
        }
      }
      if (undecided() && !stoppedBefore()) {
        {
          std::lock_guard lock(mutex);
          progress.started(i, store, options.preview ? BatchStep::previewing : BatchStep::closing);
        }
        OpenStore open(boundedSettings(store, options),
                       options.traceFile.empty() ? std::string()
                                                 : traceFileFor(options.traceFile, store.name));
        BatchAdapter adapter(i, progress, mutex, options.preview, options.allowFuture,
                             options.endConnections);
        CloseOptions closeOptions;
        // The follow-up's exit status, when the batch waited for it (-1: it did not run here).
        int followUpStatus = -1;
        const bool waitForFollowUp = options.restoreTriggers && !options.preview;
        if (options.startProgram)
          closeOptions.startProgram = [&](const std::string& line) {
            followUpStatus = options.startProgram(store, line);
          };
        else if (waitForFollowUp && store.followUp)
          closeOptions.startProgram = [&](const std::string& line) {
            followUpStatus = platform::runProgramAndWait(
                line, {{"KESTRANE_STORE", store.name}, {"KESTRANE_DATABASE", store.database()}});
          };
        const CloseOutcome closed =
            closeStore(store, periodEnd, open.lease(), adapter, closeOptions);
        using State = CloseOutcome::State;
        switch (closed.state) {
          case State::closed:
            result.outcome = Outcome::closed;
            break;
          case State::previewed:
            result.outcome = Outcome::previewed;
            break;
          case State::refused:
            result.outcome =
                closed.refusal == rollover::RefusalKind::periodClosed && !closed.started
                    ? Outcome::alreadyClosed
                    : Outcome::refused;
            if (result.outcome == Outcome::refused) result.message = closed.message;
            break;
          case State::cancelled:
            result.outcome = Outcome::refused;
            result.message = closed.preFlight ? rollover::futureDocumentsText(*closed.preFlight) +
                                                    rollover::kFutureRefusal
                                              : std::string(rollover::kFutureRefusal);
            break;
          case State::failed:
            result.outcome = stoppedByRequest(closed.error) ? Outcome::stopped : Outcome::failed;
            // With the line that says what it means, as the window and the CLI show it.
            result.message = closed.error ? errorText(closed.error, store) : closed.message;
            break;
        }
        addCloseFigures(closed, result);
        if (closed.reportFiles) {
          const auto slash = closed.reportFiles->html.find_last_of('/');
          result.report = closed.reportFiles->html.substr(slash + 1);
        }
        if (!store.followUp && closed.state == State::closed) {
          result.followUpPending = true;
          result.followUpProgram = rollover::followUpCommandLine(store.programFolder, periodEnd);
        }
        if (waitForFollowUp && closed.state == State::closed) {
          auto note = [&](const std::string& text) {
            std::lock_guard lock(mutex);
            progress.note(i, text);
          };
          if (store.followUp && followUpStatus != 0) {
            // Its work may be half done: the triggers stay off for the one who looks at it.
            result.message = followUpNotDoneText(result.followUpProgram, followUpStatus);
            note(result.message);
          } else {
            {
              std::lock_guard lock(mutex);
              progress.started(i, store, BatchStep::restoringTriggers);
            }
            try {
              restoreAfterClose(open, result, note);
            } catch (const std::exception& e) {
              // The close has committed: it stays closed; what is still off is said.
              result.message = restoreAfterCloseFailedText(errorText(e, store));
              note(result.message);
            }
          }
        }
      }
    } catch (const db::DbError& e) {
      result.outcome = unreachable(e) ? Outcome::unreachable : Outcome::failed;
      result.message =
          result.outcome == Outcome::unreachable
              ? unreachableText(
                    store, e, std::chrono::duration<double>(Clock::now() - start).count(), options)
              : withAdvice(store, e);
    } catch (const std::exception& e) {
      result.outcome = Outcome::failed;
      result.message = e.what();
    }
    if (result.outcome != Outcome::notStarted)
      result.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::lock_guard lock(mutex);
    progress.ended(i, result);
  });
  return results;
}

int batchExitStatus(const std::vector<report::ChainStore>& results) {
  if (platform::stopRequested()) return 1;
  for (const auto& r : results)
    if (!report::good(r.outcome)) return 1;
  return 0;
}

}  // namespace kestrane::store
