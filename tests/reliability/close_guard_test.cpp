// The guards that must hold when a store is not alone: two closes of one store, a period
// record that cannot be trusted, a period end in the future, a till in the middle of a sale,
// and an archive stopped dead. Each ends with nothing lost, checked by digest.
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/select.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "db/sql_connection.h"
#include "db/sql_query.h"
#include "db/transaction.h"
#include "platform/platform.h"
#include "rollover/close_claim.h"
#include "rollover/phases.h"
#include "rollover/refusal.h"
#include "rollover/run_driver.h"
#include "tests/reliability/reliability_support.h"
#include "tests/support/period_end.h"

namespace kestrane::test {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* kPeriodEnd = "2004/12/31";

// The CLI on a terminal of its own (a pseudo-terminal), so it asks its y/N question.
class TerminalChild {
 public:
  TerminalChild(const std::string& program, const std::vector<std::string>& arguments,
                const std::map<std::string, std::string>& environment) {
    pid_ = forkpty(&master_, nullptr, nullptr, nullptr);
    if (pid_ == 0) {
      for (const auto& [name, value] : environment) setenv(name.c_str(), value.c_str(), 1);
      std::vector<char*> argv{const_cast<char*>(program.c_str())};
      for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(program.c_str(), argv.data());
      _exit(127);
    }
    if (pid_ < 0) throw Error("forkpty failed");
  }
  ~TerminalChild() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) close(master_);
  }

  // Reads what the program wrote until `text` appears or `limit` passes.
  bool waitFor(const std::string& text, std::chrono::seconds limit) {
    const auto end = Clock::now() + limit;
    while (output_.find(text) == std::string::npos && Clock::now() < end) readSome();
    return output_.find(text) != std::string::npos;
  }
  void type(const std::string& text) {
    if (write(master_, text.data(), text.size()) < 0) throw Error("write to the terminal failed");
  }
  int wait(std::chrono::seconds limit) {
    const auto end = Clock::now() + limit;
    int status = 0;
    while (Clock::now() < end) {
      readSome();
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
    }
    return -1;
  }
  const std::string& output() const { return output_; }

 private:
  void readSome() {
    fd_set set;
    FD_ZERO(&set);
    FD_SET(master_, &set);
    timeval tv{0, 50'000};
    if (select(master_ + 1, &set, nullptr, nullptr, &tv) <= 0) return;
    char buffer[4096];
    const ssize_t n = read(master_, buffer, sizeof buffer);
    if (n > 0) output_.append(buffer, static_cast<std::size_t>(n));
  }
  pid_t pid_ = -1;
  int master_ = -1;
  std::string output_;
};

// An empty kept list says what no kept list says: nothing is left switched off. Whether the
// index was switched at all depends on who else was attached, not on the store's data.
std::map<std::string, std::string> withoutEmptyKeptLists(std::map<std::string, std::string> d) {
  std::erase_if(d, [](const auto& entry) {
    return entry.first.starts_with("TMP_SUSPENDED_") && entry.second.starts_with("0 ");
  });
  return d;
}

LoopbackServer* serverOrSkip(std::string* whyNot) {
  return LoopbackServer::instance(whyNot);
}

// A served demo store whose digest leaves empty kept lists out.
struct GuardedStore : ServedStore {
  using ServedStore::ServedStore;
  std::map<std::string, std::string> tables() const {
    return withoutEmptyKeptLists(digestOf(remote, false, digestEnvironment));
  }
};

// One undisturbed close of the demo store on `server`: the tables every correct close there
// ends with.
const std::map<std::string, std::string>& oneClose(LoopbackServer& server) {
  static std::mutex mutex;
  static std::map<LoopbackServer*, std::map<std::string, std::string>> closes;
  std::lock_guard lock(mutex);
  auto& tables = closes[&server];
  if (tables.empty()) {
    TempDir dir;
    GuardedStore store(server, dir);
    const auto run = store.folder.run({"run", "--yes", kPeriodEnd});
    if (run.exitCode != 0) throw Error("the undisturbed close failed: " + run.err);
    tables = store.tables();
  }
  return tables;
}

TEST(OneCloseAtATime, AQuestionHeldWhileAnotherClosesIsRefusedAtYes) {
  std::string whyNot;
  LoopbackServer* server = serverOrSkip(&whyNot);
  if (!server) GTEST_SKIP() << "no loopback Firebird server: " << whyNot;
  TempDir dir;
  GuardedStore store(*server, dir);
  auto environment = store.folder.environment();

  TerminalChild a(store.folder.cli(), {"run", kPeriodEnd}, environment);
  ASSERT_TRUE(a.waitFor("(y 是 / N 否)", std::chrono::seconds(60))) << a.output();
  const auto b = store.folder.run({"run", "--yes", kPeriodEnd});
  ASSERT_EQ(b.exitCode, 0) << b.err;
  const auto afterB = store.tables();
  EXPECT_EQ(joined(differingParts(afterB, oneClose(*server))), "");

  a.type("y\n");
  EXPECT_EQ(a.wait(std::chrono::seconds(120)), 3) << a.output();
  EXPECT_NE(a.output().find("已經結轉過"), std::string::npos) << a.output();
  EXPECT_EQ(joined(differingParts(store.tables(), afterB)), "") << "A changed the store B closed";
}

// On each Firebird a chain runs.
class OneCloseOnEachServer : public ::testing::TestWithParam<Firebird> {};

TEST_P(OneCloseOnEachServer, TwoClosesStartedTogetherCloseOnce) {
  std::string whyNot;
  LoopbackServer* server = LoopbackServer::of(GetParam(), &whyNot);
  if (!server) GTEST_SKIP() << "no loopback Firebird server: " << whyNot;
  TempDir dir;
  GuardedStore store(*server, dir);
  const auto env = store.folder.environment();
  Child first(store.folder.cli(), {"run", "--yes", kPeriodEnd}, env, dir.path() + "/1.out",
              dir.path() + "/1.err");
  Child second(store.folder.cli(), {"run", "--yes", kPeriodEnd}, env, dir.path() + "/2.out",
               dir.path() + "/2.err");
  const int statuses[] = {first.wait(), second.wait()};
  const std::string errors[] = {readFile(dir.path() + "/1.err"), readFile(dir.path() + "/2.err")};
  EXPECT_EQ(std::min(statuses[0], statuses[1]), 0) << errors[0] << "\n" << errors[1];
  EXPECT_EQ(std::max(statuses[0], statuses[1]), 3) << errors[0] << "\n" << errors[1];
  const std::string& refused = errors[statuses[0] == 3 ? 0 : 1];
  // Refused at the question's summary, at the claim, or (when the first had ended) as closed.
  EXPECT_TRUE(refused.find("正在結轉") != std::string::npos ||
              refused.find("已經結轉過") != std::string::npos)
      << refused;
  EXPECT_EQ(joined(differingParts(store.tables(), oneClose(*server))), "");
}

INSTANTIATE_TEST_SUITE_P(Servers, OneCloseOnEachServer, ::testing::ValuesIn(kFirebirds),
                         firebirdName);

// The claim names who holds it: when, from which machine and program.
TEST(OneCloseAtATime, TheRefusalNamesTheCloseThatHoldsTheStore) {
  std::string whyNot;
  LoopbackServer* server = serverOrSkip(&whyNot);
  if (!server) GTEST_SKIP() << "no loopback Firebird server: " << whyNot;
  TempDir dir;
  GuardedStore store(*server, dir);
  db::SQLConnection connection(store.folder.files);
  db::SQLQuery query(connection);
  const auto claim = rollover::CloseClaim::take(query, periodEndOf(kPeriodEnd));
  const auto refused = store.folder.run({"run", "--yes", kPeriodEnd});
  EXPECT_EQ(refused.exitCode, 3) << refused.err;
  EXPECT_NE(refused.err.find("這個資料庫正在結轉"), std::string::npos) << refused.err;
  EXPECT_NE(refused.err.find(platform::hostName()), std::string::npos) << refused.err;
  EXPECT_NE(refused.err.find("PID " + std::to_string(getpid())), std::string::npos) << refused.err;
  EXPECT_NE(refused.err.find("127.0.0.1"), std::string::npos) << refused.err;
  // A second claim in the same process is refused too: nothing assumes one close per process.
  db::SQLConnection other(store.folder.files);
  db::SQLQuery otherQuery(other);
  EXPECT_THROW(rollover::CloseClaim::take(otherQuery, periodEndOf(kPeriodEnd)), rollover::Refusal);
}

// A close whose machine vanished holds the store until the server notices (hours): once the
// operator knows, --release-claim names it, ends its attachment and closes.
TEST(OneCloseAtATime, ReleaseClaimEndsTheCloseOfAMachineThatIsGone) {
  std::string whyNot;
  LoopbackServer* server = serverOrSkip(&whyNot);
  if (!server) GTEST_SKIP() << "no loopback Firebird server: " << whyNot;
  TempDir dir;
  GuardedStore store(*server, dir);
  db::SQLConnection connection(store.folder.files);
  db::SQLQuery query(connection);
  const auto claim = rollover::CloseClaim::take(query, periodEndOf(kPeriodEnd));
  dbaIsql(store.remote, "UPDATE TMP_CLOSE_LOCK SET HOST = 'far-pc' WHERE ID = 2;\nCOMMIT;\n",
          store.digestEnvironment);
  const auto piped = store.folder.run({"run", "--release-claim", kPeriodEnd});
  EXPECT_EQ(piped.exitCode, 3) << piped.err;  // no terminal to confirm on, no --yes
  EXPECT_NE(piped.err.find("far-pc"), std::string::npos) << piped.err;

  const auto released = store.folder.run({"run", "--yes", "--release-claim", kPeriodEnd});
  EXPECT_EQ(released.exitCode, 0) << released.err;
  EXPECT_NE(released.err.find("已結束上一次結轉留下的連線"), std::string::npos) << released.err;
  EXPECT_EQ(joined(differingParts(store.storeTables(), storeTablesOf(oneClose(*server)))), "");
  // The vanished close's attachment is gone: nothing it sends gets through any more.
  EXPECT_THROW(db::ReadRows(query, {"SELECT 1 FROM RDB$DATABASE"}), db::DbError);
}

// ---- the period record ----

class PeriodRecordTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db = dir.path() + "/store.fdb";
    fs::copy_file(demoDatabase(), db);
    folder = std::make_unique<CliFolder>(dir.path(), db);
    // The test reads and writes as a DBA does: a store the CLI closed keeps other programs out.
    folder->files.skipDatabaseTriggers = true;
  }
  void exec(const std::string& sql) {
    db::SQLConnection connection(folder->files);
    db::SQLQuery query(connection);
    db::ExecStatement(query, {sql});
  }
  std::string beginDates() {
    db::SQLConnection connection(folder->files);
    db::SQLQuery query(connection);
    std::string dates;
    for (const auto& row :
         db::ReadRows(query, {"SELECT BEGIN_DATE FROM PUB_PARAM ORDER BY BEGIN_DATE"}))
      dates += db::valueToText(row[0]) + ";";
    return dates;
  }
  // The store's own tables (no scratch table, no catalog): the documents and balances.
  std::map<std::string, std::string> storeTables() {
    auto tables = digestOf(db, false);
    std::erase_if(tables, [](const auto& entry) { return entry.first.starts_with("TMP_"); });
    return tables;
  }
  TempDir dir;
  std::string db;
  std::unique_ptr<CliFolder> folder;
};

TEST_F(PeriodRecordTest, ARecordThatCannotBeTrustedIsRefusedAndNothingChanges) {
  struct Case {
    const char* name;
    std::vector<std::string> rows;  // BEGIN_DATE values of PUB_PARAM
    std::string said;               // in the refusal
  };
  const std::vector<Case> cases = {
      {"no row", {}, "PUB_PARAM 沒有任何資料列"},
      {"closed, written with dashes", {"'2005-01-01'"}, "目前的期初日期 2005/01/01"},
      {"no date", {"'2004/01/01'", "'01.01.2005'"}, "第 2 筆 BEGIN_DATE = '01.01.2005'"},
      {"no calendar date", {"'2005/02/30'"}, "BEGIN_DATE = '2005/02/30'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    exec("DELETE FROM PUB_PARAM");
    for (const auto& value : c.rows)
      exec("INSERT INTO PUB_PARAM (STORE_ID, BEGIN_DATE) VALUES ('S1', " + value + ")");
    const auto before = digestOf(db, true);
    const auto result = folder->run({"run", "--yes", kPeriodEnd});
    EXPECT_EQ(result.exitCode, 3) << result.err;
    EXPECT_NE(result.err.find(c.said), std::string::npos) << result.err;
    EXPECT_EQ(digestOf(db, true), before);
  }
}

TEST_F(PeriodRecordTest, AStartWrittenWithDashesIsReadAndTheNewStartWrittenWithSlashes) {
  exec("UPDATE PUB_PARAM SET BEGIN_DATE = '2004-01-01'");
  const auto result = folder->run({"run", "--yes", kPeriodEnd});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_NE(result.out.find("目前期初日期：2004/01/01"), std::string::npos) << result.out;
  EXPECT_EQ(beginDates().find('-'), std::string::npos) << beginDates();
  EXPECT_NE(beginDates().find("2005/01/01"), std::string::npos) << beginDates();
}

// Inside the run transaction: a period start that does not read back stops the run, and the
// rollback leaves every document.
TEST_F(PeriodRecordTest, ARunWhoseNewStartIsWrittenNowhereRollsBack) {
  const auto before = storeTables();
  {
    db::SQLConnection connection(folder->files);
    db::SQLQuery query(connection);
    db::ClientDataSet cds(connection);
    std::vector<std::string> suspended;
    rollover::RunContext context{query, cds, suspended, "/nowhere/", [](const std::string&) {}};
    // The record goes away inside the run transaction, after the guard read it.
    context.hooks.beforePurge = [&] { db::ExecStatement(query, {"DELETE FROM PUB_PARAM"}); };
    struct Silent : rollover::ProgressObserver {
      void setMaximum(int) override {}
      void setPosition(int) override {}
      void tickItem(int) override {}
    } silent;
    EXPECT_THROW(rollover::runCarryForward(context, silent, periodEndOf(kPeriodEnd)), Error);
    EXPECT_FALSE(connection.inTransaction());
  }
  EXPECT_EQ(joined(differingParts(storeTables(), before)), "");
}

TEST_F(PeriodRecordTest, APeriodEndAfterTodayNeedsFutureAndItsStartReadsBack) {
  exec("INSERT INTO POS_MASTER (MASTERBILLID, SAL_DATE) VALUES ('FUTURE1', '" +
       std::string("9000/01/01") + "')");
  const auto before = digestOf(db, true);
  const auto refused = folder->run({"run", "--yes", "9998/12/31"});
  EXPECT_EQ(refused.exitCode, 3) << refused.err;
  EXPECT_NE(refused.err.find("--future"), std::string::npos) << refused.err;
  EXPECT_NE(refused.err.find("門市銷售資料刪除：1 張"), std::string::npos) << refused.err;
  EXPECT_EQ(digestOf(db, true), before);

  const auto allowed = folder->run({"run", "--yes", "--future", "9998/12/31"});
  ASSERT_EQ(allowed.exitCode, 0) << allowed.err;
  EXPECT_NE(beginDates().find("9999/01/01"), std::string::npos) << beginDates();
  // The start it wrote is read back: the store is closed, not "never carried forward".
  const auto again = folder->run({"run", "--yes", kPeriodEnd});
  EXPECT_EQ(again.exitCode, 3) << again.err;
  EXPECT_NE(again.err.find("目前的期初日期 9999/01/01"), std::string::npos) << again.err;
}

// ---- a till in the middle of a sale ----

// Another connection with an uncommitted sale in POS_MASTER, as a till holds one.
class Till {
 public:
  explicit Till(const db::SettingsFiles& files) : connection_(files), query_(connection_) {
    transaction_.emplace(connection_);
    db::ExecStatement(query_, {"INSERT INTO POS_MASTER (MASTERBILLID, SAL_DATE, SAL_AMT) VALUES "
                               "('TILL-OPEN', '2030/01/01', 10)"});
  }
  void endSale() { transaction_.reset(); }  // rolled back

 private:
  db::SQLConnection connection_;
  db::SQLQuery query_;
  std::optional<db::Transaction> transaction_;
};

std::string saleDateIndexInactive(const ServedStore& store) {
  db::SQLConnection connection(store.folder.files);
  db::SQLQuery query(connection);
  const auto rows = db::ReadRows(query, {"SELECT COALESCE(RDB$INDEX_INACTIVE, 0) FROM RDB$INDICES "
                                         "WHERE RDB$INDEX_NAME = 'IX_POS_MASTER_DATE'"});
  return rows.empty() ? "missing" : db::valueToText(rows[0][0]);
}

// A till in the middle of a sale keeps the close from starting, and says so; asked to, the
// close ends it (the sale is rolled back, as the till's own failure would) and closes.
TEST(LiveStore, ATillHoldingASaleIsNamedAndEndedOnlyWhenAsked) {
  std::string whyNot;
  LoopbackServer* server = serverOrSkip(&whyNot);
  if (!server) GTEST_SKIP() << "no loopback Firebird server: " << whyNot;
  TempDir dir;
  GuardedStore store(*server, dir);
  Till till(store.folder.files);
  const auto refused = store.folder.run({"run", "--yes", kPeriodEnd});
  EXPECT_EQ(refused.exitCode, 3) << refused.err;
  EXPECT_NE(refused.err.find("close_guard_test"), std::string::npos) << refused.err;
  const auto run = store.folder.run({"run", "--yes", "--end-connections", kPeriodEnd});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  till.endSale();
  EXPECT_EQ(joined(differingParts(store.tables(), oneClose(*server))), "");
}

// A program the close lets in (here the reset program) holds a sale while a sale date index a
// stopped close left off must be switched on: switching it on must wait, the close stops
// within its bound with nothing lost and the index kept, and restore-triggers switches it on
// once the sale is over. SIGTERM during the wait stops the CLI the same way.
TEST(LiveStore, AnIndexThatCannotBeSwitchedOnStopsTheCloseWithinItsBound) {
  std::string whyNot;
  LoopbackServer* server = serverOrSkip(&whyNot);
  if (!server) GTEST_SKIP() << "no loopback Firebird server: " << whyNot;
  for (const bool signal : {false, true}) {
    SCOPED_TRACE(signal ? "SIGTERM while waiting" : "the wait runs out");
    TempDir dir;
    GuardedStore store(*server, dir);
    {
      db::SQLConnection connection(store.folder.files);
      db::SQLQuery query(connection);
      db::ExecStatement(query, {"ALTER INDEX IX_POS_MASTER_DATE INACTIVE"});
      db::ExecStatement(query, {"CREATE TABLE TMP_SUSPENDED_INDEXES (SEQ INTEGER NOT NULL, "
                                "INDEX_NAME VARCHAR(63) NOT NULL)"});
      db::ExecStatement(query,
                        {"INSERT INTO TMP_SUSPENDED_INDEXES VALUES (0, 'IX_POS_MASTER_DATE')"});
    }
    const auto before = store.storeTables();
    const std::string holder = dir.path() + "/Corvane.exe";
    fs::copy_file(KESTRANE_POS_TILL, holder);
    const std::string held = dir.path() + "/held.log";
    Child till(
        holder,
        {"--connections", store.folder.files.connections, "--drivers", store.folder.files.drivers,
         "--out", held, "--hold-ms", "600000", "--seconds", "600"},
        {}, dir.path() + "/till.out", dir.path() + "/till.err");
    while (readFile(held).find("OPEN ") == std::string::npos && till.running())
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    auto environment = store.folder.environment();
    environment["KESTRANE_INDEX_WAIT_SECONDS"] = signal ? "600" : "3";
    const auto start = Clock::now();
    Child cli(store.folder.cli(), {"run", "--yes", kPeriodEnd}, environment,
              dir.path() + "/cli.out", dir.path() + "/cli.err");
    if (signal) {
      while (cli.running() &&
             readFile(dir.path() + "/cli.err").find("等候其他連線") == std::string::npos &&
             Clock::now() - start < std::chrono::seconds(120))
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      cli.signal(SIGTERM);
    }
    int status = -1;
    while (cli.running() && Clock::now() - start < std::chrono::seconds(180))
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    status = cli.wait();
    const std::string err = readFile(dir.path() + "/cli.err");
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(180));
    EXPECT_NE(status, 0) << err;
    if (!signal) {
      EXPECT_EQ(status, 1) << err;
      EXPECT_NE(err.find("IX_POS_MASTER_DATE"), std::string::npos) << err;
      EXPECT_NE(err.find("restore-triggers"), std::string::npos) << err;
    }
    till.killNow();
    till.wait();
    EXPECT_EQ(joined(differingParts(store.storeTables(), before)), "") << err;
    EXPECT_EQ(saleDateIndexInactive(store), "1");
    // The summary of the next close says so; restore-triggers switches it on.
    const auto preview = store.folder.run({"run", kPeriodEnd});
    EXPECT_NE(preview.out.find("索引 IX_POS_MASTER_DATE"), std::string::npos) << preview.out;
    const auto restored = store.folder.run({"restore-triggers"});
    EXPECT_EQ(restored.exitCode, 0) << restored.err;
    EXPECT_NE(restored.out.find("1 個索引"), std::string::npos) << restored.out;
    EXPECT_EQ(saleDateIndexInactive(store), "0");
  }
}

// ---- the archive stopped dead ----

TEST(ArchiveKill, AKilledArchiveLeavesNoArchiveAndTheNextMakesAWholeOne) {
  TempDir dir;
  const std::string db = dir.path() + "/store.fdb";
  fs::copy_file(demoDatabase(), db);
  CliFolder folder(dir.path(), db);
  const std::string archives = dir.path() + "/archive";
  const std::string scratch = dir.path() + "/tmp";
  fs::create_directories(scratch);
  auto environment = folder.environment();
  environment["KESTRANE_ARCHIVE_DIR"] = archives;
  environment["TMPDIR"] = scratch;
  const std::string archive = archives + "/Halvern/POSDATA200412.FDB";
  auto partials = [&] {
    int n = 0;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(archives + "/Halvern", ec))
      if (entry.path().filename().string().ends_with(".partial")) ++n;
    return n;
  };
  {
    Child cli(folder.cli(), {"archive", kPeriodEnd}, environment, dir.path() + "/a.out",
              dir.path() + "/a.err");
    const auto start = Clock::now();
    // Killed while gbak restores into the copy.
    while (cli.running() && partials() == 0 && Clock::now() - start < std::chrono::seconds(60))
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(partials(), 1) << readFile(dir.path() + "/a.err");
    cli.killNow();
    cli.wait();
  }
  EXPECT_FALSE(fs::exists(archive)) << "a stopped archive passes for the archive";
  const auto again = [&] {
    Child cli(folder.cli(), {"archive", kPeriodEnd}, environment, dir.path() + "/b.out",
              dir.path() + "/b.err");
    CliResult result;
    result.exitCode = cli.wait();
    result.out = readFile(dir.path() + "/b.out");
    result.err = readFile(dir.path() + "/b.err");
    return result;
  }();
  ASSERT_EQ(again.exitCode, 0) << again.out << again.err;
  EXPECT_NE(again.out.find("已完成並驗證"), std::string::npos) << again.out;
  EXPECT_TRUE(fs::exists(archive));
  EXPECT_EQ(partials(), 0);
  // The scratch copies of the killed run and of this one are gone.
  int scratchLeft = 0;
  for (const auto& entry : fs::directory_iterator(scratch))
    if (entry.path().filename().string().starts_with("kestrane-scratch-")) ++scratchLeft;
  EXPECT_EQ(scratchLeft, 0);
  // The archive holds the store's rows: its digest is the store's.
  auto stored = digestOf(db, false);
  auto archived = digestOf(archive, false);
  EXPECT_EQ(archived, stored);
}

}  // namespace
}  // namespace kestrane::test
