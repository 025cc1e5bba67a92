#include "store/batch_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <ctime>
#include <nlohmann/json.hpp>

#include "platform/private_files.h"

namespace kestrane::store {
namespace {

using Json = nlohmann::ordered_json;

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

std::string stepState(const std::string& step) {
  if (step == "備份") return "backing_up";
  if (step == "預覽") return "previewing";
  return "closing";
}

Json storeFigures(const report::ChainStore& s) {
  return {{"seconds", std::round(s.seconds * 10) / 10},
          {"documentsDeleted", s.documentsDeleted},
          {"linesDeleted", s.linesDeleted},
          {"balanced", s.balanced},
          {"explained", s.explained},
          {"stoppedAtRow", s.stoppedAtRow},
          {"triggersLeftOff", s.triggersLeftOff.size()},
          {"indexesLeftOff", s.indexesLeftOff},
          {"tillsKeptOut", s.tillsKeptOut},
          {"followUpPending", s.followUpPending},
          {"report", s.report},
          {"backupFile", s.backupFile}};
}

}  // namespace

std::string logTimeText(std::chrono::system_clock::time_point time) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(
                          time.time_since_epoch() - std::chrono::seconds(seconds))
                          .count();
  std::tm local{};
  localtime_r(&seconds, &local);
  char stamp[32], offset[8];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &local);
  std::strftime(offset, sizeof offset, "%z", &local);  // "+0800"
  char text[64];
  std::snprintf(text, sizeof text, "%s.%03d%.3s:%.2s", stamp, static_cast<int>(millis), offset,
                offset + 3);
  return text;
}

BatchLog::BatchLog(const std::string& path, std::string runId, BatchProgress& view)
    : path_(path), runId_(std::move(runId)), view_(&view) {
  fd_ = platform::openPrivateFile(path_);
}

BatchLog::~BatchLog() {
  if (fd_ >= 0) ::close(fd_);
}

void BatchLog::write(const std::string& line) {
  std::string text = line + "\n";
  const char* at = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    const ssize_t n = ::write(fd_, at, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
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

Json event(const std::string& runId, const char* name) {
  Json line;
  line["run"] = runId;
  line["time"] = logTimeText(std::chrono::system_clock::now());
  line["event"] = name;
  return line;
}

std::string dumped(const Json& line) {
  return line.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace

void BatchLog::begin(const report::ChainSummary& summary, const std::vector<Store>& stores) {
  Json line = event(runId_, "batch_started");
  line["storesFile"] = summary.storesFile;
  line["periodEnd"] = summary.periodEnd;
  line["preview"] = summary.preview;
  line["jobs"] = summary.jobs;
  line["stores"] = Json::array();
  for (const auto& s : stores) {
    names_.push_back(s.name);
    line["stores"].push_back(s.name);
  }
  write(dumped(line));
}

void BatchLog::checked(std::size_t index, const StoreCheck& check) {
  Json line = event(runId_, "checked");
  line["store"] = check.store.name;
  line["state"] = checkState(check);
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

void BatchLog::started(std::size_t index, const Store& store, const std::string& step) {
  Json line = event(runId_, "started");
  line["store"] = store.name;
  line["state"] = stepState(step);
  write(dumped(line));
  view_->started(index, store, step);
}

void BatchLog::position(std::size_t index, int row) {
  Json line = event(runId_, "step");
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

void BatchLog::ended(std::size_t index, const report::ChainStore& result) {
  Json line = event(runId_, "ended");
  line["store"] = result.name;
  line["state"] = result.outcome;
  line["figures"] = storeFigures(result);
  line["message"] = result.message;
  write(dumped(line));
  view_->ended(index, result);
}

void BatchLog::end(const std::vector<report::ChainStore>& results, bool stopped, int exitStatus,
                   const std::string& summaryFile) {
  Json line = event(runId_, "batch_ended");
  line["stopped"] = stopped;
  line["exitStatus"] = exitStatus;
  line["summary"] = summaryFile;
  line["stores"] = Json::array();
  for (const auto& s : results) line["stores"].push_back({{"store", s.name}, {"state", s.outcome}});
  write(dumped(line));
}

void BatchLog::notified(const std::string& program, int exitStatus) {
  Json line = event(runId_, "notified");
  line["program"] = program;
  line["exitStatus"] = exitStatus;
  write(dumped(line));
}

}  // namespace kestrane::store
