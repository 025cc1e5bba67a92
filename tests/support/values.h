#pragma once
// Short spellings for expected rows and texts in the phase tests.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/trace.h"
#include "db/value.h"

namespace kestrane::test {

using Rows = std::vector<std::vector<db::Value>>;

inline db::Value S(const char* text) {
  return db::Value(std::string(text));
}
inline db::Value D(double number) {
  return db::Value(number);
}
inline const db::Value N = db::Null{};

// The table probe's text as the runner sends it.
inline std::string Probe(const std::string& name) {
  return "SELECT * FROM RDB$RELATIONS \r\n WHERE RDB$RELATION_NAME = '" + name + "'\r\n";
}

// The trace holds exactly `expected`, in order: SELECTs (table probes and other catalog
// reads) as catalog reads, every other text as a statement without parameters.
inline void ExpectProbesAndStatements(const db::RecordingTrace& trace,
                                      const std::vector<std::string>& expected) {
  ASSERT_EQ(trace.entries.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    const bool probe = expected[i].rfind("SELECT ", 0) == 0;
    EXPECT_EQ(trace.entries[i].op, probe ? "query" : "exec") << "entry " << i;
    EXPECT_EQ(trace.entries[i].sql, expected[i]) << "entry " << i;
    EXPECT_TRUE(trace.entries[i].params.empty()) << "entry " << i;
  }
}

}  // namespace kestrane::test
