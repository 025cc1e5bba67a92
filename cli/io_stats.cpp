// `--stats FILE`: Firebird's own page counters of the run's attachment, for the benchmark.
#include <fstream>
#include <stdexcept>
#include <string>

#include "cli/commands.h"
#include "db/sql_query.h"

namespace kestrane::cli {

// Needs the run's own connection still open, since the row is picked by CURRENT_CONNECTION.
void writeIoStats(db::SQLQuery& query, const std::string& path) {
  db::SQLConnection& connection = query.connection();
  db::TraceSink* trace = connection.trace();
  // Detached first so that this statement stays out of the run's trace.
  connection.setTrace(nullptr);
  db::OpenCatalog(
      query, {
                 "SELECT i.MON$PAGE_READS AS PAGE_READS, i.MON$PAGE_WRITES AS PAGE_WRITES,",
                 " i.MON$PAGE_FETCHES AS PAGE_FETCHES, i.MON$PAGE_MARKS AS PAGE_MARKS",
                 " FROM MON$IO_STATS i JOIN MON$ATTACHMENTS a ON a.MON$STAT_ID = i.MON$STAT_ID",
                 " WHERE a.MON$ATTACHMENT_ID = CURRENT_CONNECTION",
             });
  // Opened for appending, so the counters of earlier runs stay in the file.
  std::ofstream out(path, std::ios::app);
  if (!out) throw std::runtime_error("cannot write " + path);
  for (const char* name : {"PAGE_READS", "PAGE_WRITES", "PAGE_FETCHES", "PAGE_MARKS"}) {
    // Without a row the names are still written, each with an empty value.
    out << name << ' ' << (query.Eof() ? std::string() : query.FieldByName(name).AsString())
        << '\n';
  }
  query.Close();
  connection.setTrace(trace);
}

}  // namespace kestrane::cli
