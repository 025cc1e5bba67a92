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
  }
  TempDir dir;
  std::string path;
  db::SettingsFiles files;
};

}  // namespace kestrane::test
