/*
 * Turns a server text into UTF-8 on the way in and gives its original bytes back when the value is
 * bound again.
 */
#include "db/field.h"

#include "db/cp950.h"

namespace kestrane::db {

Field Field::fromServer(std::string name, Value value) {
  Field field(std::move(name), Null{});
  if (auto* s = std::get_if<std::string>(&value)) {
    std::string text = valueFromServer(*s);
    // Must come before `value` is reassigned, since `s` points into it.
    if (text != *s) field.serverBytes_ = std::move(*s);
    value = std::move(text);
  }
  field.value_ = std::move(value);
  return field;
}

Value Field::AsServerValue() const {
  if (serverBytes_) return Bytes{*serverBytes_};
  const Value& value = AsVariant();
  if (const auto* s = std::get_if<std::string>(&value)) return Bytes{*s};
  return value;
}

}  // namespace kestrane::db
