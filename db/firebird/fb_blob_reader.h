#pragma once
// Reads a whole blob. A failing read is an error, never short data; the blob is closed when
// read to the end and released on every other path.
#include <firebird/Interface.h>

#include <string>

#include "db/firebird/fb_api.h"

namespace kestrane::db::firebird {

std::string readBlob(const Api& api, ::Firebird::IAttachment* attachment,
                     ::Firebird::ITransaction* tx, ISC_QUAD id);

}  // namespace kestrane::db::firebird
