#pragma once
// What the driver learns of the server right after attaching, before any statement: which
// Firebird it is and the database's on-disk structure, and, when the settings require an
// encrypted link, whether the link really is encrypted.
#include <firebird/Interface.h>

#include "db/firebird/fb_api.h"
#include "db/server_version.h"

namespace kestrane::db::firebird {

class FbConnection;

// isc_dpb_set_bind (Firebird 4.0 and later; unknown to Firebird 3.0's headers): how the types
// Firebird 3.0's client cannot describe reach it. Firebird 3.0 and 2.5 skip DPB items they do
// not know.
constexpr unsigned char kDpbSetBind = 93;
// Since 4.0, SUM over BIGINT is INT128 and over NUMERIC(18,x) NUMERIC(38,x), DECFLOAT is new,
// and CURRENT_TIMESTAMP and MON$ timestamps carry a time zone: all come back as 3.0 had them.
constexpr const char* kLegacyBind = "int128 to legacy; decfloat to legacy; time zone to legacy";

// The server's version text and the database's ODS, through the attachment's information items
// (one round trip, no transaction, answered by every Firebird since 1.0).
ServerVersion readServerVersion(const Api& api, ::Firebird::IAttachment* attachment);

// Throws (isc_miss_wirecrypt) unless the link to a server is encrypted: a server before 3.0
// never encrypts and ignores the client's demand; a 3.0 or later one says so itself. A local
// (embedded) attachment has no link and passes.
void requireEncryptedLink(FbConnection& connection);

}  // namespace kestrane::db::firebird
