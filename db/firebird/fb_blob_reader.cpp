#include "db/firebird/fb_blob_reader.h"

#include "db/firebird/fb_holders.h"
#include "db/firebird/fb_status.h"

namespace kestrane::db::firebird {

using namespace ::Firebird;

std::string readBlob(const Api& api, IAttachment* attachment, ITransaction* tx, ISC_QUAD id) {
  Status st(api);
  Ref<IBlob> blob(attachment->openBlob(&st, tx, &id, 0, nullptr));
  std::string data;
  char chunk[16384];
  // A failed getSegment throws through the status: only the end of the blob ends the loop.
  for (;;) {
    unsigned got = 0;
    const int result = blob->getSegment(&st, sizeof chunk, chunk, &got);
    if (result == IStatus::RESULT_NO_DATA) break;
    data.append(chunk, got);
  }
  blob->close(&st);
  blob.ended();
  return data;
}

}  // namespace kestrane::db::firebird
