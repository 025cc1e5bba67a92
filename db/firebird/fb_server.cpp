#include "db/firebird/fb_server.h"

#include <ibase.h>

#include <string>
#include <vector>

#include "db/firebird/fb_connection.h"
#include "db/firebird/fb_status.h"

namespace kestrane::db::firebird {

namespace {

// A little-endian integer of `length` bytes, as information items carry them.
int infoInteger(const unsigned char* p, unsigned length) {
  long value = 0;
  for (unsigned i = 0; i < length && i < 4; ++i) value |= static_cast<long>(p[i]) << (8 * i);
  return static_cast<int>(value);
}

std::string text(const Value& value) {
  const auto* s = std::get_if<std::string>(&value);
  if (!s) return {};
  std::string trimmed = *s;
  while (!trimmed.empty() && trimmed.back() == ' ') trimmed.pop_back();
  return trimmed;
}

}  // namespace

ServerVersion readServerVersion(const Api& api, ::Firebird::IAttachment* attachment) {
  const unsigned char items[] = {isc_info_firebird_version, isc_info_ods_version,
                                 isc_info_ods_minor_version, isc_info_end};
  std::vector<unsigned char> buffer(1024);
  Status st(api);
  attachment->getInfo(&st, sizeof items, items, static_cast<unsigned>(buffer.size()),
                      buffer.data());
  ServerVersion server;
  const unsigned char* p = buffer.data();
  const unsigned char* end = p + buffer.size();
  while (p + 3 <= end && *p != isc_info_end && *p != isc_info_truncated) {
    const unsigned char item = *p;
    const unsigned length = static_cast<unsigned>(infoInteger(p + 1, 2));
    const unsigned char* data = p + 3;
    if (data + length > end) break;
    switch (item) {
      case isc_info_firebird_version:
        // A count, then that many texts (length byte, bytes); the first is the engine that
        // serves the database, the others the layers between (the client's remote layer).
        if (length >= 2 && data[0] >= 1 && 2u + data[1] <= length)
          server.text.assign(reinterpret_cast<const char*>(data + 2), data[1]);
        break;
      case isc_info_ods_version:
        server.odsMajor = infoInteger(data, length);
        break;
      case isc_info_ods_minor_version:
        server.odsMinor = infoInteger(data, length);
        break;
      default:  // isc_info_error: an item this server does not know
        break;
    }
    p = data + length;
  }
  return server;
}

void requireEncryptedLink(FbConnection& connection) {
  const ServerVersion& server = connection.serverVersion();
  const std::string name = serverLabel(server);
  // The link is plain for the user's sake (no SRP user) unless the server cannot encrypt at all.
  auto refuse = [&](const std::string& why, ErrorKind kind = ErrorKind::userCannotEncrypt) {
    throw DbError(
        kind,
        "dbExpress Error: Firebird error " + std::to_string(kIscMissWireCrypt) +
            "\nSQL Server Error: Client attempted to attach unencrypted but wire encryption is "
            "required\n-" +
            why,
        kIscMissWireCrypt, "28000");
  };
  // ODS 11 and older: a server before 3.0, reached through the network (the 3.0 engine of
  // this client opens no such file), which has no wire encryption at all.
  if (server.odsMajor > 0 && server.odsMajor < 12)
    refuse("the server (" + name + ") cannot encrypt: wire encryption needs Firebird 3.0 or later",
           ErrorKind::serverCannotEncrypt);
  auto cursor = connection.open(
      "SELECT RDB$GET_CONTEXT('SYSTEM', 'NETWORK_PROTOCOL'), "
      "RDB$GET_CONTEXT('SYSTEM', 'WIRE_ENCRYPTED') FROM RDB$DATABASE",
      {}, driver::Blobs::withRow);
  std::vector<Value> row;
  if (!cursor->fetch(row) || row.size() != 2) refuse("the server did not say whether it is");
  if (text(row[0]).empty()) return;  // embedded: no link
  if (text(row[1]) != "TRUE") refuse("the link to the server (" + name + ") is not encrypted");
}

}  // namespace kestrane::db::firebird
