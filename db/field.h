#pragma once
#include <string>

#include "db/value.h"

namespace kestrane::db {

// One column of the current row. Texts are UTF-8 (converted from the server's CP950).
class Field {
 public:
  Field() = default;
  Field(std::string name, Value value) : name_(std::move(name)), value_(std::move(value)) {}
  const std::string& FieldName() const { return name_; }
  bool IsNull() const { return isNull(value_); }
  std::string AsString() const { return valueToText(value_); }
  const Value& AsVariant() const { return value_; }

 private:
  std::string name_;
  Value value_;
};

}  // namespace kestrane::db
