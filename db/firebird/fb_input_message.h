#pragma once
// The input message of a prepared statement filled with the values to bind: texts as
// VARCHAR in character set NONE, integers as BIGINT, other numbers as DOUBLE PRECISION,
// nulls in the type the statement declares.
#include <firebird/Interface.h>

#include <vector>

#include "db/firebird/fb_api.h"
#include "db/firebird/fb_holders.h"
#include "db/value.h"

namespace kestrane::db::firebird {

class InputMessage {
 public:
  // Throws when the number of values is not the number of parameters.
  InputMessage(const Api& api, ::Firebird::IStatement* statement, const std::vector<Value>& params);
  // For a statement not prepared (prepared and executed in one call): the same types, built
  // from the values alone, a null as VARCHAR(1); the server checks the number of values.
  InputMessage(const Api& api, const std::vector<Value>& params);

  // Both null for a statement without parameters.
  ::Firebird::IMessageMetadata* metadata() const { return meta_.get(); }
  unsigned char* data() { return meta_ ? buffer_.data() : nullptr; }

 private:
  // Sets each field's type from its value (a null keeps the builder's), then fills the buffer.
  void build(::Firebird::IMetadataBuilder* builder, const std::vector<Value>& params);

  const Api& api_;
  Ref<::Firebird::IMessageMetadata> meta_;
  std::vector<unsigned char> buffer_;
};

}  // namespace kestrane::db::firebird
