# Writes the store DDL script into a C++ source as one raw string literal.
#   cmake -DINPUT=store.sql -DOUTPUT=store_sql.cpp -P embed_sql.cmake
file(READ "${INPUT}" text)
string(FIND "${text}" ")KSQL\"" clash)
if(NOT clash EQUAL -1)
  message(FATAL_ERROR "${INPUT} contains the raw-string delimiter )KSQL\"")
endif()
file(WRITE "${OUTPUT}.tmp"
  "// Generated from schema/store.sql by schema/embed_sql.cmake. Do not edit.\n"
  "#include \"schema/store_sql.h\"\n\n"
  "namespace kestrane::schema {\n\n"
  "const char* const kStoreSql = R\"KSQL(${text})KSQL\";\n\n"
  "}  // namespace kestrane::schema\n")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
