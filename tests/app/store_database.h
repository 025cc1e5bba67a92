#pragma once
// A fresh store database for one window test: a copy of the schema template with settings
// files naming it, in a folder removed afterwards.
#include <filesystem>
#include <memory>
#include <string>

#include "db/sql_connection.h"
#include "tests/support/store_fixture.h"

namespace kestrane::test {

struct StoreDatabase {
  StoreDatabase() {
    path = dir.path() + "/store.fdb";
    std::filesystem::copy_file(templateDatabase(), path);
    files = writeSettingsFiles(dir.path(), path);
    // A store carried forward to 2000/01/01: the close needs a period record to write.
    db::SQLConnection connection(files);
    connection.connection().execute(
        "INSERT INTO PUB_PARAM (STORE_ID, BEGIN_DATE) VALUES ('01', '2000/01/01')", {});
  }
  TempDir dir;
  std::string path;
  db::SettingsFiles files;
};

}  // namespace kestrane::test
