#pragma once
// Setting a message field to one of the types the driver exchanges values in.
#include <firebird/Interface.h>
#include <ibase.h>

#include "db/firebird/fb_status.h"

namespace kestrane::db::firebird {

// The SQL type without its "nullable" bit.
inline unsigned baseType(unsigned type) {
  return type & ~1u;
}

// BIGINT or DOUBLE PRECISION. The builder keeps a field's old length when its type changes:
// set both.
inline void setNumeric(::Firebird::IMetadataBuilder* builder, Status& st, unsigned index,
                       unsigned type) {
  builder->setType(&st, index, type + 1);
  builder->setLength(&st, index, 8);
  builder->setScale(&st, index, 0);
}

// VARCHAR(length) in character set NONE: the bytes pass unchanged.
inline void setBytes(::Firebird::IMetadataBuilder* builder, Status& st, unsigned index,
                     unsigned length) {
  builder->setType(&st, index, SQL_VARYING + 1);
  builder->setLength(&st, index, length);
  builder->setCharSet(&st, index, 0);
}

}  // namespace kestrane::db::firebird
