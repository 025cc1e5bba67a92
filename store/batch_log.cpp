/*
 * Writes a batch's progress as JSON lines and reads such logs back into one summary of a period.
 * BatchLog stands between the batch and its view: each progress call is written and synced first,
 * then passed on, so the log is not behind what the view shows. begin has to come first, because
 * it sets the start time and the names that position and note look up by index. Reading goes the
 * other way: chainOfPeriod takes the runs in order, turns their lines into store results and lets
 * a later result replace an earlier one only where replaces agrees.
 */
#include "store/batch_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>

#include "maintenance/folders.h"
#include "platform/private_files.h"

namespace kestrane::store {
namespace {

using Json = nlohmann::ordered_json;

// notChecked is tested before the state, because a StoreCheck starts as refused: a store that a
// stop kept from being read would otherwise be logged as refused.
std::string checkState(const StoreCheck& check) {
  if (check.notChecked) return "not_checked";
  switch (check.state) {
    case Readiness::ready:
      return "ready";
    case Readiness::alreadyClosed:
      return "already_closed";
    case Readiness::unreachable:
      return "unreachable";
    case Readiness::refused:
      return "refused";
  }
  return "refused";
}

std::string stepState(BatchStep step) {
  switch (step) {
    case BatchStep::backingUp:
      return "backing_up";
    case BatchStep::previewing:
      return "previewing";
    case BatchStep::archiving:
      return "archiving";
    case BatchStep::restoringTriggers:
      return "restoring_triggers";
    case BatchStep::closing:
      break;
  }
  return "closing";
}

// Everything the summary says of a store, so the chain's page can be built from logs alone.
Json storeFigures(const report::ChainStore& s) {
  // Seconds keep one decimal: 12.34 becomes 123.4, rounds to 123 and is written as 12.3. The
  // left-off triggers go out twice, as a count and as names; storeOf uses the count only when it
  // finds no names.
  return {{"seconds", std::round(s.seconds * 10) / 10},
          {"database", s.database},
          {"server", s.server},
          {"unencrypted", s.unencrypted},
          {"periodStart", s.periodStart},
          {"documentsDeleted", s.documentsDeleted},
          {"linesDeleted", s.linesDeleted},
          {"balanced", s.balanced},
          {"explained", s.explained},
          {"kindsOutOfBalance", s.kindsOutOfBalance},
          {"stoppedAtRow", s.stoppedAtRow},
          {"triggersLeftOff", s.triggersLeftOff.size()},
          {"triggerNames", s.triggersLeftOff},
          {"indexesLeftOff", s.indexesLeftOff},
          {"tillsKeptOut", s.tillsKeptOut},
          {"followUpPending", s.followUpPending},
          {"followUpProgram", s.followUpProgram},
          {"report", s.report},
          {"backupFile", s.backupFile},
          {"archiveFile", s.archiveFile},
          {"triggersRestored", s.triggersRestored}};
}

}  // namespace

// Gives local time with milliseconds and the offset from UTC, so a line stays unambiguous when the
// clocks change. summaryTime relies on the first 19 characters having this fixed layout.
std::string logTimeText(std::chrono::system_clock::time_point time) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
  // What is left after the whole seconds are taken off, such as 42 for 21.042 s; the format below
  // pads it to 042.
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(
                          time.time_since_epoch() - std::chrono::seconds(seconds))
                          .count();
  std::tm local{};
  localtime_r(&seconds, &local);
  char stamp[32], offset[8];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &local);
  std::strftime(offset, sizeof offset, "%z", &local);  // "+0800"
  char text[64];
  // strftime gives the offset without a colon, so it is cut in two: from "+0800" come "+08" and,
  // starting at offset + 3, "00", joined as "+08:00".
  std::snprintf(text, sizeof text, "%s.%03d%.3s:%.2s", stamp, static_cast<int>(millis), offset,
                offset + 3);
  return text;
}

// The view is held by pointer and not owned, so it must outlive the log.
BatchLog::BatchLog(const std::string& path, std::string runId, BatchProgress& view)
    : path_(path), runId_(std::move(runId)), view_(&view) {
  fd_ = platform::openPrivateFile(path_);
}

BatchLog::~BatchLog() {
  if (fd_ >= 0) ::close(fd_);
}

// Appends one line and syncs it. There is no lock here: callers must come one at a time, as the
// batch's progress calls do, or lines could mix.
void BatchLog::write(const std::string& line) {
  std::string text = line + "\n";
  const char* at = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    const ssize_t n = ::write(fd_, at, left);
    // A signal that interrupts the call before anything is written is no error; the same bytes are
    // tried again. A partial write moves on below and the loop sends the rest.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // Only the first error is kept, as later ones tend to follow from it. Nothing is thrown, so
      // a full disk does not end the closes under way.
      if (writeError_.empty()) writeError_ = std::strerror(errno);
      return;
    }
    at += n;
    left -= static_cast<std::size_t>(n);
  }
  // On the disk before the next step: a power cut at night keeps what was done before it.
  ::fdatasync(fd_);
}

namespace {

// The head shared by all lines. The JSON type keeps insertion order, so run, time and event stand
// first in each line.
Json event(const std::string& runId, const char* name) {
  Json line;
  line["run"] = runId;
  line["time"] = logTimeText(std::chrono::system_clock::now());
  line["event"] = name;
  return line;
}

// Indent -1 keeps the object on one line, and line breaks inside strings are escaped, so one line
// of the file is one event. Bytes that are not valid UTF-8, as a driver's message may hold, are
// replaced; the default handler would throw.
std::string dumped(const Json& line) {
  return line.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace

void BatchLog::begin(const report::ChainSummary& summary, const std::vector<Store>& stores) {
  // The steady clock measures the batch's length, so setting the system clock during the night
  // does not distort it.
  begun_ = std::chrono::steady_clock::now();
  Json line = event(runId_, "batch_started");
  line["storesFile"] = summary.storesFile;
  line["periodEnd"] = summary.periodEnd;
  line["preview"] = summary.preview;
  line["jobs"] = summary.jobs;
  line["stores"] = Json::array();
  for (const auto& s : stores) {
    // Appended in the stores' order, which makes a name's place here the index used by the later
    // calls. A second begin would add the names again and break that match.
    names_.push_back(s.name);
    line["stores"].push_back(s.name);
  }
  write(dumped(line));
}

void BatchLog::checked(std::size_t index, const StoreCheck& check) {
  Json line = event(runId_, "checked");
  line["store"] = check.store.name;
  line["state"] = checkState(check);
  // Stays an empty object when no pre-flight was gathered, as for an unreachable store, so the
  // line has the same keys either way.
  Json figures = Json::object();
  if (check.preFlight) {
    const auto& p = *check.preFlight;
    figures["periodStart"] = p.periodStart.value_or("");
    figures["documents"] = p.totalHeaders;
    figures["lines"] = p.totalLines;
    figures["otherAttachments"] = p.otherAttachments.size();
  }
  line["figures"] = figures;
  line["message"] = check.message;
  write(dumped(line));
  view_->checked(index, check);
}

void BatchLog::started(std::size_t index, const Store& store, BatchStep step) {
  Json line = event(runId_, "started");
  line["store"] = store.name;
  line["state"] = stepState(step);
  write(dumped(line));
  view_->started(index, store, step);
}

void BatchLog::position(std::size_t index, int row) {
  Json line = event(runId_, "step");
  // An index outside the names given to begin yields an empty store name instead of reading past
  // the end.
  line["store"] = index < names_.size() ? names_[index] : std::string();
  line["state"] = "closing";
  line["figures"] = {{"row", row}};
  write(dumped(line));
  view_->position(index, row);
}

void BatchLog::note(std::size_t index, const std::string& text) {
  Json line = event(runId_, "note");
  line["store"] = index < names_.size() ? names_[index] : std::string();
  line["message"] = text;
  write(dumped(line));
  view_->note(index, text);
}

// Carries the store's full result, so a batch killed before its last line still leaves the figures
// of each store that had ended.
void BatchLog::ended(std::size_t index, const report::ChainStore& result) {
  Json line = event(runId_, "ended");
  line["store"] = result.name;
  line["state"] = report::outcomeKey(result.outcome);
  line["figures"] = storeFigures(result);
  line["message"] = result.message;
  write(dumped(line));
  view_->ended(index, result);
}

// Repeats every store's result with its figures, so this one line is enough to rebuild the stores'
// results. The exit status is passed in, not worked out here.
void BatchLog::end(const std::vector<report::ChainStore>& results, bool stopped, int exitStatus,
                   const std::string& summaryFile) {
  Json line = event(runId_, "batch_ended");
  line["stopped"] = stopped;
  line["exitStatus"] = exitStatus;
  line["seconds"] =
      std::round(std::chrono::duration<double>(std::chrono::steady_clock::now() - begun_).count() *
                 10) /
      10;
  line["summary"] = summaryFile;
  line["stores"] = Json::array();
  for (const auto& s : results)
    line["stores"].push_back({{"store", s.name},
                              {"state", report::outcomeKey(s.outcome)},
                              {"message", s.message},
                              {"figures", storeFigures(s)}});
  write(dumped(line));
}

// chainOfPeriod has no branch for this event and passes over it, so it does not affect the page.
void BatchLog::notified(const std::string& program, int exitStatus) {
  Json line = event(runId_, "notified");
  line["program"] = program;
  line["exitStatus"] = exitStatus;
  write(dumped(line));
}

namespace {

// Reads one value without throwing: a missing key, a null or a value of the wrong type gives
// `otherwise`. With "jobs": "two", reading an int with 0 as fallback gives 0. This lets logs with
// fewer or different fields still be read.
template <typename T>
T field(const Json& json, const char* key, T otherwise) {
  const auto it = json.find(key);
  if (it == json.end() || it->is_null()) return otherwise;
  try {
    return it->get<T>();
  } catch (const Json::exception&) {
    return otherwise;
  }
}

// A store's state as one line of the log gives it.
report::ChainStore storeOf(const Json& line, const std::string& nameKey) {
  report::ChainStore s;
  s.name = field<std::string>(line, nameKey.c_str(), "");
  // A state of the pre-flight's (below) or of a newer version's: the store did not start.
  s.outcome = report::outcomeOfKey(field<std::string>(line, "state", ""))
                  .value_or(report::StoreOutcome::notStarted);
  s.message = field<std::string>(line, "message", "");
  // A line without figures gets an empty object here, so each field below falls to its default.
  const Json figures = field<Json>(line, "figures", Json::object());
  s.seconds = field<double>(figures, "seconds", 0);
  s.database = field<std::string>(figures, "database", "");
  s.server = field<std::string>(figures, "server", "");
  s.unencrypted = field<bool>(figures, "unencrypted", false);
  s.periodStart = field<std::string>(figures, "periodStart", "");
  s.documentsDeleted = field<long>(figures, "documentsDeleted", 0);
  s.linesDeleted = field<long>(figures, "linesDeleted", 0);
  // Absent means true for these two, so a log that says nothing about balance does not show the
  // store as out of balance.
  s.balanced = field<bool>(figures, "balanced", true);
  s.explained = field<bool>(figures, "explained", true);
  s.kindsOutOfBalance = field<std::vector<std::string>>(figures, "kindsOutOfBalance", {});
  s.stoppedAtRow = field<int>(figures, "stoppedAtRow", -1);
  // With a count of 3 and no names the list becomes three "?", so its size still tells how many
  // are off.
  s.triggersLeftOff = field<std::vector<std::string>>(figures, "triggerNames", {});
  // A log of an older version counted them only.
  if (s.triggersLeftOff.empty())
    s.triggersLeftOff.resize(field<std::size_t>(figures, "triggersLeftOff", 0), "?");
  s.indexesLeftOff = field<std::vector<std::string>>(figures, "indexesLeftOff", {});
  s.tillsKeptOut = field<bool>(figures, "tillsKeptOut", false);
  s.followUpPending = field<bool>(figures, "followUpPending", false);
  s.followUpProgram = field<std::string>(figures, "followUpProgram", "");
  s.report = field<std::string>(figures, "report", "");
  s.backupFile = field<std::string>(figures, "backupFile", "");
  s.archiveFile = field<std::string>(figures, "archiveFile", "");
  s.triggersRestored = field<bool>(figures, "triggersRestored", false);
  return s;
}

// "2026-12-18T09:53:21.042+08:00" as the summary writes times: "2026/12/18 09:53:21".
std::string summaryTime(std::string logTime) {
  // The length is tested first, which makes reading index 10 valid. Text in another form, the
  // empty one included, is returned as it came.
  if (logTime.size() < 19 || logTime[10] != 'T') return logTime;
  logTime = logTime.substr(0, 19);
  logTime[4] = logTime[7] = '/';
  logTime[10] = ' ';
  return logTime;
}

// Whether what a later batch says of a store replaces what an earlier one said.
bool replaces(const report::ChainStore& later, const report::ChainStore& earlier) {
  using report::StoreOutcome;
  if (later.outcome == StoreOutcome::notStarted) return false;  // nothing changed at the store
  // A second run finds a store closed by the first one already closed; the first result stays,
  // since it holds the figures of the close. After a failed or refused result, already closed is
  // news and replaces it.
  if (later.outcome == StoreOutcome::alreadyClosed) return earlier.outcome != StoreOutcome::closed;
  return true;
}

}  // namespace

std::string batchesFolder() {
  return maintenance::joinPath(maintenance::dataFolder(), "batches");
}

// The stamp comes first so that the names sort by start time, which chainOfPeriod depends on. The
// period end loses its separators by position: 2026-12-31 gives 20261231.
std::string batchFolder(const std::string& stamp, const rollover::PeriodEnd& periodEnd,
                        bool preview) {
  const std::string end = periodEnd.text();
  return maintenance::joinPath(batchesFolder(), stamp + "_" + end.substr(0, 4) + end.substr(5, 2) +
                                                    end.substr(8, 2) + (preview ? "_preview" : ""));
}

// Merges the runs of one period, previews left out, into a single page. `periodEnd` must be
// spelled exactly as begin logged it, since the two are compared as text.
report::ChainSummary chainOfPeriod(const std::string& batchesFolder, const std::string& periodEnd) {
  namespace fs = std::filesystem;
  std::vector<std::string> runs;
  std::error_code ec;
  // An error in opening or advancing the listing ends the loop without throwing, so a missing
  // folder gives a page with no stores.
  for (fs::directory_iterator it(batchesFolder, ec), end; !ec && it != end; it.increment(ec))
    if (it->is_directory() && fs::exists(it->path() / "batch-log.jsonl"))
      runs.push_back(it->path().filename().string());
  // The folders are named by the time the batch started: their order is the order they ran.
  std::sort(runs.begin(), runs.end());

  report::ChainSummary page;
  page.periodEnd = periodEnd;
  page.programVersion = KESTRANE_VERSION;
  std::vector<std::string> order;
  std::map<std::string, report::ChainStore> latest;
  for (const auto& run : runs) {
    std::ifstream log(fs::path(batchesFolder) / run / "batch-log.jsonl");
    // What this run alone says of each store. Later lines overwrite earlier ones, and it is merged
    // into `latest` only once the whole log is read.
    std::map<std::string, report::ChainStore> states;
    std::vector<std::string> named;
    // Stays false until a batch_started line matches, so a log that cannot be opened or has lost
    // that line adds nothing.
    bool ofPeriod = false;
    double seconds = 0;
    std::string startedAt, endedAt, storesFile;
    int jobs = 0;
    for (std::string text; std::getline(log, text);) {
      // With false as the last argument a bad line gives a discarded value, not an exception, and
      // the object test below drops it.
      const Json line = Json::parse(text, nullptr, false);
      if (!line.is_object()) continue;  // a line cut short by a kill
      const std::string event = field<std::string>(line, "event", "");
      if (event == "batch_started") {
        ofPeriod = field<std::string>(line, "periodEnd", "") == periodEnd &&
                   !field<bool>(line, "preview", false);
        named = field<std::vector<std::string>>(line, "stores", {});
        storesFile = field<std::string>(line, "storesFile", "");
        jobs = field<int>(line, "jobs", 0);
        startedAt = summaryTime(field<std::string>(line, "time", ""));
      } else if (event == "checked") {
        // Ready: the store's turn comes later in the log; not checked: a stop came first.
        if (field<std::string>(line, "state", "") == "ready") continue;
        states[field<std::string>(line, "store", "")] = storeOf(line, "store");
      } else if (event == "ended") {
        states[field<std::string>(line, "store", "")] = storeOf(line, "store");
      } else if (event == "batch_ended") {
        for (const auto& entry : field<Json>(line, "stores", Json::array())) {
          report::ChainStore s = storeOf(entry, "store");
          // A log of an older version named only the state here.
          auto it = states.find(s.name);
          // The result already read from this run is kept over an entry without figures. A store
          // not yet seen still takes its state from such an entry.
          if (it != states.end() && !entry.contains("figures")) continue;
          states[s.name] = s;
        }
        seconds = field<double>(line, "seconds", 0);
        endedAt = summaryTime(field<std::string>(line, "time", ""));
      }
    }
    if (!ofPeriod) continue;
    page.runs.push_back(run);
    // Adds up the runs' own lengths, not the time between them: 120 s and 30.5 s give 150.5. A run
    // with no batch_ended line adds 0.
    page.wallSeconds += seconds;
    // The page starts with its first run and ends with the last one that logged an end; the stores
    // file and the jobs are the latest run's.
    if (page.startedAt.empty()) page.startedAt = startedAt;
    page.endedAt = endedAt.empty() ? page.endedAt : endedAt;
    page.storesFile = storesFile;
    page.jobs = jobs;
    for (const auto& name : named)
      if (std::find(order.begin(), order.end(), name) == order.end()) order.push_back(name);
    for (auto& [name, s] : states) {
      // The log holds the bare file name, so the run's folder is put before it to tell apart
      // reports of different runs. This must come before the copy into `latest`.
      if (!s.report.empty()) s.report = run + "/" + s.report;
      const auto it = latest.find(name);
      // Runs are visited oldest first, so `s` is the later one here. If run 1 closed a store and
      // run 2 never started it, run 1's result stays.
      if (it == latest.end() || replaces(s, it->second)) latest[name] = s;
      if (std::find(order.begin(), order.end(), name) == order.end()) order.push_back(name);
    }
  }
  // Stores come out in the order they were first named, over all runs. One that was named but has
  // no result in any run is left out.
  for (const auto& name : order)
    if (const auto it = latest.find(name); it != latest.end()) page.stores.push_back(it->second);
  return page;
}

}  // namespace kestrane::store
