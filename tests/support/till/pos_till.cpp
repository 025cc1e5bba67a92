// A till for the live-store tests: sells one line every --interval-ms, as a POS program does,
// logged in as the settings say (SYSDBA). --mode attached keeps one attachment (and attaches
// again when it loses it, as POS programs do); --mode per-sale attaches for every sale. Each
// sale is one transaction: a POS_MASTER row and a POS_SUB line of quantity 1, dated today.
// Every outcome is one line of --out: "OK <bill>" once the commit returned, "REFUSED <text>"
// when the attachment was refused, "LOST <text>" when a sale failed after attaching. It ends
// after --seconds, or when the file --stop exists. --hold-ms keeps each sale open that long
// before its commit (a cashier in the middle of a sale): "OPEN <bill>" once it is written.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "db/sql_connection.h"
#include "db/sql_query.h"
#include "db/transaction.h"
#include "platform/platform.h"

namespace {

using namespace kestrane;

struct Options {
  std::string connections;
  std::string drivers;
  std::string mode = "attached";
  std::string prefix = "T";
  std::string stock = "W01";
  std::string product = "P00001";
  std::string out;
  std::string stop;
  int intervalMs = 100;
  int holdMs = 0;
  int seconds = 60;
};

std::string oneLine(std::string text) {
  for (char& c : text)
    if (c == '\n' || c == '\r') c = ' ';
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string key = argv[i];
    const std::string value = argv[i + 1];
    if (key == "--connections") o.connections = value;
    if (key == "--drivers") o.drivers = value;
    if (key == "--mode") o.mode = value;
    if (key == "--prefix") o.prefix = value;
    if (key == "--stock") o.stock = value;
    if (key == "--product") o.product = value;
    if (key == "--out") o.out = value;
    if (key == "--stop") o.stop = value;
    if (key == "--interval-ms") o.intervalMs = std::stoi(value);
    if (key == "--seconds") o.seconds = std::stoi(value);
    if (key == "--hold-ms") o.holdMs = std::stoi(value);
  }
  db::SettingsFiles files{o.connections, o.drivers};
  files.password = platform::environmentValue("KESTRANE_PASSWORD");
  std::ofstream out(o.out, std::ios::app);
  const std::string today = platform::localTimeText(std::chrono::system_clock::now(), "%Y/%m/%d");
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(o.seconds);
  std::unique_ptr<db::SQLConnection> connection;
  for (int sale = 1; std::chrono::steady_clock::now() < end; ++sale) {
    if (!o.stop.empty() && std::filesystem::exists(o.stop)) break;
    const std::string bill = o.prefix + "-" + std::to_string(sale);
    bool attached = false;
    try {
      if (!connection || o.mode == "per-sale") {
        connection.reset();
        connection = std::make_unique<db::SQLConnection>(files);
        connection->connection();
      }
      attached = true;
      db::SQLQuery query(*connection);
      db::Transaction transaction(*connection);
      db::ExecWithParams(query,
                         {"INSERT INTO POS_MASTER (MASTERBILLID, SAL_DATE, STOCK_ID, POS_NO, "
                          "SAL_AMT) VALUES (:BILL, :DAY, :STOCK, :POS, 10)"},
                         {{"BILL", db::Value(bill)},
                          {"DAY", db::Value(today)},
                          {"STOCK", db::Value(o.stock)},
                          {"POS", db::Value(o.prefix)}});
      db::ExecWithParams(query,
                         {"INSERT INTO POS_SUB (MASTERBILLID, ITEM_NO, SAL_DATE, PROD_ID, "
                          "STOCK_ID, SAL_QTY, SAL_PRICE, SAL_AMT) VALUES (:BILL, 1, :DAY, "
                          ":PRODUCT, :STOCK, 1, 10, 10)"},
                         {{"BILL", db::Value(bill)},
                          {"DAY", db::Value(today)},
                          {"PRODUCT", db::Value(o.product)},
                          {"STOCK", db::Value(o.stock)}});
      query.Close();
      if (o.holdMs > 0) {
        out << "OPEN " << bill << std::endl;
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(o.holdMs);
        while (std::chrono::steady_clock::now() < until &&
               (o.stop.empty() || !std::filesystem::exists(o.stop)))
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      transaction.commit();
      out << "OK " << bill << std::endl;
    } catch (const std::exception& e) {
      out << (attached ? "LOST " : "REFUSED ") << oneLine(e.what()) << std::endl;
      connection.reset();  // attach again for the next sale
    }
    if (o.mode == "per-sale") connection.reset();
    std::this_thread::sleep_for(std::chrono::milliseconds(o.intervalMs));
  }
  return 0;
}
