#pragma once
#include <functional>
#include <optional>
#include <string>

#include "db/value.h"

namespace kestrane::db {

// One column of the current row. Texts are UTF-8 (converted from the server's CP950). A blob
// is read from the server only when its value is first asked for.
class Field {
 public:
  using Loader = std::function<Value()>;

  Field() = default;
  Field(std::string name, Value value) : name_(std::move(name)), value_(std::move(value)) {}
  // A value as it came from the server: a text is converted for AsString() and AsVariant(),
  // and its bytes are kept for AsServerValue() when the conversion changed them.
  static Field fromServer(std::string name, Value value);
  // A non-null value that `load` reads when it is first needed.
  Field(std::string name, Loader load) : name_(std::move(name)), load_(std::move(load)) {}
  const std::string& FieldName() const { return name_; }
  // The value as the server holds it: a text as its bytes (Bytes), to be bound back unchanged;
  // any other value as AsVariant() gives it. (A blob read on demand gives its converted text.)
  Value AsServerValue() const;
  bool IsNull() const { return !load_ && isNull(value_); }
  std::string AsString() const { return valueToText(AsVariant()); }
  const Value& AsVariant() const {
    if (load_) {
      value_ = load_();
      load_ = nullptr;
    }
    return value_;
  }

 private:
  std::string name_;
  mutable Value value_;
  mutable Loader load_;
  // Set only when the text's bytes are not the text itself (the text was converted).
  std::optional<std::string> serverBytes_;
};

}  // namespace kestrane::db
