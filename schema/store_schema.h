#pragma once
// The store database: its DDL and a deterministic demo/bench data generator.
#include <functional>
#include <string>
#include <vector>

#include "db/sql_connection.h"

namespace kestrane::schema {

// The DDL of the store database as single statements (no terminators), in order:
// tables, indexes, triggers.
std::vector<std::string> SchemaStatements();

// Runs SchemaStatements() on an empty database (each committed on its own).
void CreateSchema(db::SQLConnection& connection);

struct DemoOptions {
  int scale = 1;             // multiplies every count
  unsigned seed = 2004;      // same seed and scale: the same database, byte for byte in content
  int year = 2004;           // documents are dated in this year; PUB_PARAM.BEGIN_DATE year/01/01
};

// Fills an empty store database. progress(done, total) is called now and then.
void FillDemoData(db::SQLConnection& connection, const DemoOptions& options,
                  const std::function<void(long done, long total)>& progress = {});

// Creates `path` (embedded), the schema and the demo data. Uses the driver settings of
// `files` (the connections file's section gives the driver; its Database is replaced).
void CreateDemoDatabase(const std::string& path, const DemoOptions& options,
                        const db::SettingsFiles& files,
                        const std::function<void(long done, long total)>& progress = {});

}  // namespace kestrane::schema
