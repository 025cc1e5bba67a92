/*
 * Reads the latest BEGIN_DATE in PUB_PARAM as one line of text and appends such lines to a log in
 * the program's folder; a standard exception while reading becomes an ERROR line.
 */
#include "tools/common/period_start.h"

#include <exception>
#include <fstream>

#include "db/sql_connection.h"
#include "db/sql_query.h"
#include "platform/platform.h"
#include "platform/text.h"

namespace kestrane::tools {

std::string readPeriodStart() {
  try {
    db::SettingsFiles files = db::defaultSettingsFiles();
    files.database = platform::environmentValue("KESTRANE_DATABASE");
    db::SQLConnection connection(files);
    db::SQLQuery query(connection);
    // MAX without GROUP BY gives one row even for an empty table, holding NULL.
    const auto rows = db::ReadRows(query, {"SELECT MAX(BEGIN_DATE) FROM PUB_PARAM"});
    const std::string start =
        rows.empty() ? std::string() : std::string(platform::trimmed(db::valueToText(rows[0][0])));
    return "BEGIN_DATE=" + start;
  } catch (const std::exception& e) {
    std::string message = e.what();
    // Keeps the result on one line: "\r\n" becomes two spaces.
    for (char& c : message)
      if (c == '\n' || c == '\r') c = ' ';
    return "ERROR " + message;
  }
}

void noteBesideProgram(const std::string& logName, const std::string& line) {
  std::ofstream log(platform::programFolder() + logName, std::ios::app);
  log << line << '\n';
}

}  // namespace kestrane::tools
