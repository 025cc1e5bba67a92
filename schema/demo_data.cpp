// The demo / bench store: one year of a small retail chain (purchasing, selling, stock
// movements, production, kitting, store sales with members and stored-value cards) plus a
// few documents of the next January, which a carry-forward to year/12/31 must leave alone.
// The fillers are in schema/demo/.
#include "db/error.h"
#include "db/transaction.h"
#include "schema/demo/fillers.h"
#include "schema/store_schema.h"

namespace kestrane::schema {
namespace {

// Switches the connection's trace off for the fill and back on afterwards.
class TraceOff {
 public:
  explicit TraceOff(db::SQLConnection& connection)
      : connection_(connection), saved_(connection.trace()) {
    connection_.setTrace(nullptr);
  }
  ~TraceOff() { connection_.setTrace(saved_); }

 private:
  db::SQLConnection& connection_;
  db::TraceSink* saved_;
};

}  // namespace

void fillDemoData(db::SQLConnection& connection, const DemoOptions& options,
                  const std::function<void(long, long)>& progress) {
  if (options.scale < 1 || options.divisor < 1)
    throw Error("demo data: scale and divisor must be at least 1");
  if (options.year < 1900 || options.year > 9000) throw Error("demo data: year out of range");
  TraceOff traceOff(connection);
  demo::World world(options);
  const long estimate = world.scaled(125000);
  demo::Sink sink(connection, estimate, progress);
  db::Transaction transaction(connection);
  demo::fillMasters(world, sink);
  demo::fillPrices(world, sink);
  demo::fillPurchasing(world, sink);
  demo::fillSelling(world, sink);
  demo::fillStock(world, sink);
  demo::fillProduction(world, sink);
  demo::fillStore(world, sink);
  demo::fillMemberValue(world, sink);
  sink.close();
  transaction.commit();
  if (progress) progress(sink.done(), sink.done());
}

void createDemoDatabase(const std::string& path, const DemoOptions& options,
                        const db::SettingsFiles& files,
                        const std::function<void(long, long)>& progress) {
  db::SQLConnection connection(files);
  connection.createDatabase(path);
  createSchema(connection);
  fillDemoData(connection, options, progress);
}

}  // namespace kestrane::schema
