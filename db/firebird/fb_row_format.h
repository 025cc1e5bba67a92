#pragma once
// The columns of a result as the driver reads them, worked out once per cursor: integers
// without scale as BIGINT, every other number as DOUBLE PRECISION, dates and times as text,
// texts and blobs as bytes. A type it does not read is refused when the cursor opens, never read
// as null. Holds the buffer each fetch fills.
#include <firebird/Interface.h>

#include <functional>
#include <string>
#include <vector>

#include "db/firebird/fb_api.h"
#include "db/firebird/fb_holders.h"
#include "db/value.h"

namespace kestrane::db::firebird {

class RowFormat {
 public:
  // The value a blob column takes, from its column number and blob id.
  using BlobReader = std::function<Value(std::size_t column, const ISC_QUAD& id)>;

  RowFormat(const Api& api, ::Firebird::IStatement* statement);

  ::Firebird::IMessageMetadata* metadata() const { return meta_.get(); }
  unsigned char* buffer() { return buffer_.data(); }
  // Column names as the server gives them (aliases), in order.
  const std::vector<std::string>& names() const { return names_; }

  // The fetched buffer as values; a non-null blob column's value comes from readBlob.
  void decode(std::vector<Value>& row, bool trimChar, const BlobReader& readBlob) const;

 private:
  struct Column {
    unsigned offset;
    unsigned nullOffset;
    unsigned type;
    unsigned length;
  };

  Ref<::Firebird::IMessageMetadata> meta_;
  std::vector<unsigned char> buffer_;
  std::vector<Column> columns_;
  std::vector<std::string> names_;
};

}  // namespace kestrane::db::firebird
