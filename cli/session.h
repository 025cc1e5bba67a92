#pragma once
// The database objects of one CLI command on its store, as the window owns them: SQLConnection1
// with the trace of --trace attached, SQLQuery1 and CDS_Query.
#include <memory>

#include "cli/commands.h"
#include "db/client_dataset.h"
#include "db/sql_connection.h"
#include "db/sql_query.h"
#include "db/trace.h"

namespace kestrane::cli {

class Session {
 public:
  Session(const CliOptions& options, const store::Store& store)
      : trace_(options.traceFile.empty() ? nullptr
                                         : std::make_unique<db::JsonLinesTrace>(options.traceFile)),
        connection_(store.settings),
        query_(connection_),
        cds_(connection_) {
    connection_.setTrace(trace_.get());
  }

  db::SQLConnection& connection() { return connection_; }
  db::SQLQuery& query() { return query_; }
  db::ClientDataSet& cds() { return cds_; }

 private:
  std::unique_ptr<db::JsonLinesTrace> trace_;  // outlives the connection that writes to it
  db::SQLConnection connection_;
  db::SQLQuery query_;
  db::ClientDataSet cds_;
};

}  // namespace kestrane::cli
