#pragma once
// The text of schema/store.sql, embedded at build time.

namespace kestrane::schema {

extern const char* const kStoreSql;

}  // namespace kestrane::schema
