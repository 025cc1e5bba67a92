/*
 * Settles how each result column is delivered and turns a fetched buffer into values. The
 * constructor starts from the statement's declared output, rewrites the column types to the few
 * that decode handles, and records where each field lies in the resulting message. A fetch must
 * use this metadata together with this buffer, and decode then reads the buffer through the
 * recorded offsets. Blob fields hold just an id, which decode passes to the caller's reader.
 */
#include "db/firebird/fb_row_format.h"

#include <cstring>
#include <string>

#include "db/firebird/fb_metadata.h"
#include "db/firebird/fb_status.h"

namespace kestrane::db::firebird {

using namespace ::Firebird;

namespace {

// Copies the bytes out instead of casting the pointer, so the field's alignment does not matter.
template <typename T>
T readAt(const unsigned char* p) {
  T value;
  std::memcpy(&value, p, sizeof value);
  return value;
}

// The column number in the message counts from 1, while index counts from 0.
DbError unknownType(IMessageMetadata* declared, Status& st, unsigned index, unsigned type) {
  const char* alias = declared->getAlias(&st, index);
  return DbError("dbExpress Error: Firebird error " + std::to_string(kIscDataTypeUnknown) +
                     "\nSQL Server Error: Data type unknown\n-column " + std::to_string(index + 1) +
                     " (" + (alias ? alias : "") + ") has SQL type " + std::to_string(type) +
                     ", which this driver does not read",
                 kIscDataTypeUnknown, "HY004");
}

}  // namespace

RowFormat::RowFormat(const Api& api, IStatement* statement) {
  Status st(api);
  Ref<IMessageMetadata> declared(statement->getOutputMetadata(&st));
  const unsigned count = declared->getCount(&st);
  Ref<IMetadataBuilder> builder(declared->getBuilder(&st));
  for (unsigned i = 0; i < count; ++i) {
    const unsigned type = baseType(declared->getType(&st, i));
    switch (type) {
      case SQL_SHORT:
      case SQL_LONG:
      case SQL_INT64:
        // The scale comes from the declared metadata, since setNumeric sets the builder's to 0. A
        // NUMERIC(9,2), a SQL_LONG with scale -2, is therefore fetched as a double such as 12.34,
        // not as the integer 1234.
        setNumeric(builder.get(), st, i, declared->getScale(&st, i) == 0 ? SQL_INT64 : SQL_DOUBLE);
        break;
      case SQL_FLOAT:
      case SQL_D_FLOAT:
      case SQL_DOUBLE:
        setNumeric(builder.get(), st, i, SQL_DOUBLE);
        break;
      case SQL_TYPE_DATE:
      case SQL_TYPE_TIME:
      case SQL_TIMESTAMP:
        setBytes(builder.get(), st, i, 40);
        break;
      case SQL_TEXT:
      case SQL_VARYING:
      case SQL_BOOLEAN:
      case SQL_BLOB:
      case SQL_NULL:  // a bare NULL (SELECT NULL): always null
        // The added 1 is the nullable bit; length and scale stay as declared.
        builder->setType(&st, i, type + 1);
        break;
      default:
        // A type read as nothing would be a silent NULL (a figure of 0): refused instead.
        throw unknownType(declared.get(), st, i, type);
    }
  }
  meta_ = Ref(builder->getMetadata(&st));
  buffer_.assign(meta_->getMessageLength(&st), 0);
  columns_.reserve(count);
  names_.reserve(count);
  for (unsigned i = 0; i < count; ++i) {
    // Positions are read from the rebuilt metadata, because changed types move the fields. The
    // nullable bit is taken off so that decode can compare with the plain SQL constants.
    columns_.push_back({meta_->getOffset(&st, i), meta_->getNullOffset(&st, i),
                        baseType(meta_->getType(&st, i)), meta_->getLength(&st, i)});
    const char* alias = meta_->getAlias(&st, i);
    names_.emplace_back(alias ? alias : "");
  }
}

void RowFormat::decode(std::vector<Value>& row, bool trimChar, const BlobReader& readBlob) const {
  // Every column starts as null, so a field with a non-zero null flag is simply skipped.
  row.assign(columns_.size(), Null{});
  const unsigned char* base = buffer_.data();
  for (size_t i = 0; i < columns_.size(); ++i) {
    const Column& c = columns_[i];
    if (readAt<short>(base + c.nullOffset) != 0) continue;
    const unsigned char* field = base + c.offset;
    switch (c.type) {
      case SQL_TEXT: {
        // CHAR arrives padded to its full length: with trimChar "AB   " becomes "AB", and a field
        // of blanks becomes an empty text, not null.
        std::string s(reinterpret_cast<const char*>(field), c.length);
        if (trimChar)
          while (!s.empty() && s.back() == ' ') s.pop_back();
        row[i] = std::move(s);
        break;
      }
      case SQL_VARYING:
        row[i] = std::string(reinterpret_cast<const char*>(field) + sizeof(unsigned short),
                             readAt<unsigned short>(field));
        break;
      case SQL_INT64:
        row[i] = readAt<std::int64_t>(field);
        break;
      case SQL_DOUBLE:
        row[i] = readAt<double>(field);
        break;
      case SQL_BOOLEAN:
        row[i] = static_cast<std::int64_t>(field[0] != 0);
        break;
      case SQL_BLOB:
        row[i] = readBlob(i, readAt<ISC_QUAD>(field));
        break;
      // Of the types the constructor accepts, only SQL_NULL comes here, and its value stays null.
      default:
        break;
    }
  }
}

}  // namespace kestrane::db::firebird
