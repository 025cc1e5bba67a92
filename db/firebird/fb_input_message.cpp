/*
 * Turns bound values into one buffer and the metadata that describes it, as Firebird takes a
 * statement's input. Both constructors get a metadata builder, one from the statement's own
 * declaration and one from the values alone, and hand it to build, which sets the field types, has
 * the message laid out and writes each value at its offset. The offsets hold only for the buffer
 * sized from the same metadata.
 */
#include "db/firebird/fb_input_message.h"

#include <cstring>
#include <string>

#include "db/error.h"
#include "db/firebird/fb_metadata.h"
#include "db/firebird/fb_status.h"

namespace kestrane::db::firebird {

using namespace ::Firebird;

InputMessage::InputMessage(const Api& api, IStatement* statement, const std::vector<Value>& params)
    : api_(api) {
  Status st(api);
  Ref<IMessageMetadata> declared(statement->getInputMetadata(&st));
  const unsigned count = declared->getCount(&st);
  // Compared before the early return, so values given to a statement without parameters are
  // refused too.
  if (count != params.size())
    throw kestrane::Error("The statement has " + std::to_string(count) + " parameters, but " +
                          std::to_string(params.size()) + " values were given");
  if (count == 0) return;
  Ref<IMetadataBuilder> builder(declared->getBuilder(&st));
  build(builder.get(), params);
}

InputMessage::InputMessage(const Api& api, const std::vector<Value>& params) : api_(api) {
  if (params.empty()) return;
  Status st(api);
  Ref<IMetadataBuilder> builder(
      api.master->getMetadataBuilder(&st, static_cast<unsigned>(params.size())));
  for (unsigned i = 0; i < params.size(); ++i)
    if (isNull(params[i])) setBytes(builder.get(), st, i, 1);
  build(builder.get(), params);
}

void InputMessage::build(IMetadataBuilder* builder, const std::vector<Value>& params) {
  Status st(api_);
  const auto count = static_cast<unsigned>(params.size());
  for (unsigned i = 0; i < count; ++i) {
    const Value& v = params[i];
    // An empty text still declares one byte, but the length written below is 0, so it arrives as
    // an empty text and not as null.
    if (const auto* s = std::get_if<std::string>(&v))
      setBytes(builder, st, i, s->empty() ? 1 : static_cast<unsigned>(s->size()));
    else if (std::holds_alternative<std::int64_t>(v))
      setNumeric(builder, st, i, SQL_INT64);
    else if (std::holds_alternative<double>(v))
      setNumeric(builder, st, i, SQL_DOUBLE);
  }
  // Offsets depend on the types and lengths of the fields, so the metadata is built only after the
  // loop has set them.
  meta_ = Ref(builder->getMetadata(&st));
  buffer_.assign(meta_->getMessageLength(&st), 0);

  unsigned char* base = buffer_.data();
  for (unsigned i = 0; i < count; ++i) {
    const unsigned offset = meta_->getOffset(&st, i);
    const unsigned nullOffset = meta_->getNullOffset(&st, i);
    const Value& v = params[i];
    const short nullFlag = isNull(v) ? -1 : 0;
    std::memcpy(base + nullOffset, &nullFlag, sizeof nullFlag);
    // "abc" takes 5 bytes: a two-byte length of 3, then the text.
    if (const auto* s = std::get_if<std::string>(&v)) {
      const auto length = static_cast<unsigned short>(s->size());
      std::memcpy(base + offset, &length, sizeof length);
      std::memcpy(base + offset + sizeof length, s->data(), s->size());
    } else if (const auto* n = std::get_if<std::int64_t>(&v)) {
      std::memcpy(base + offset, n, sizeof *n);
    } else if (const auto* d = std::get_if<double>(&v)) {
      std::memcpy(base + offset, d, sizeof *d);
    }
  }
}

}  // namespace kestrane::db::firebird
