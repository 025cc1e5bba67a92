#pragma once
// The store database: its DDL and a deterministic demo/bench data generator.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "db/sql_connection.h"

namespace kestrane::schema {

// Splits a script as isql takes it into single statements without terminators: comments
// are dropped, SET TERM is consumed (it changes the terminator), and terminators inside
// quoted text or inside trigger bodies written under SET TERM stay part of their statement.
std::vector<std::string> splitSqlScript(std::string_view script);

// The DDL of the store database (schema/store.sql) as single statements (no terminators),
// in order: tables, indexes, triggers.
std::vector<std::string> schemaStatements();

// Runs schemaStatements() on an empty database through the statement runner, all in one
// transaction (a commit per DDL statement costs a forced write each; one is far quicker).
void createSchema(db::SQLConnection& connection);

struct DemoOptions {
  int scale = 1;         // multiplies every count
  unsigned seed = 2004;  // same seed and scale: the same database, byte for byte in content
  int year = 2004;       // documents are dated in this year; PUB_PARAM.BEGIN_DATE year/01/01
  int divisor = 1;       // divides every count but the warehouses (small test databases)
};

// Fills an empty store database (schema of createSchema) in one transaction, with its user
// triggers active: STORE_QTY is written first with NOW_QTY = BEFORE_QTY, and the movement
// triggers then bring NOW_QTY to the stock after every generated movement. The connection's
// trace is switched off during the fill. progress(done, total) is called now and then; total
// is an estimate until the last call, which has done == total.
void fillDemoData(db::SQLConnection& connection, const DemoOptions& options,
                  const std::function<void(long done, long total)>& progress = {});

// Creates `path` (embedded), the schema and the demo data. Uses the driver settings of
// `files` (the connections file's section gives the driver; its Database is replaced).
void createDemoDatabase(const std::string& path, const DemoOptions& options,
                        const db::SettingsFiles& files,
                        const std::function<void(long done, long total)>& progress = {});

}  // namespace kestrane::schema
