#pragma once
// Who else is attached to the store database, and ending them. A till that stays attached
// (or is in the middle of a sale) while the close switches the triggers off would write
// without its trigger work; the close starts only once nobody else is there.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "db/sql_query.h"

namespace kestrane::rollover {

struct OtherAttachment {
  std::int64_t id = 0;
  std::string user;
  std::string remoteAddress;  // empty for a local (embedded) attachment
  std::string program;        // the program's path as its client sent it
  std::string since;          // yyyy/mm/dd hh:mm:ss, the server's clock
  long pid = 0;
  // The attachment an earlier close of this database recorded as its own.
  bool earlierClose = false;
  // A program the close's gate lets in (the tool, a hand-off program, gbak): no till.
  bool admitted = false;
  // Whether it keeps a close from starting: a program of the store's own.
  bool blocksClose() const { return !earlierClose && !admitted; }
};

// Every attachment but this one and the server's own, oldest first; `earlierClose` is the
// attachment the last close recorded (TMP_CLOSE_LOCK), if any.
std::vector<OtherAttachment> otherAttachments(db::SQLQuery& query,
                                              std::optional<std::int64_t> earlierClose = {});

// Waits until none of `ids` is attached any more, at most `seconds`, saying so through `note`
// every few seconds; `what` names what is waited for. Returns those still there.
std::vector<std::int64_t> waitUntilGone(db::SQLQuery& query, std::vector<std::int64_t> ids,
                                        int seconds, const std::string& what,
                                        const std::function<void(const std::string&)>& note);

// Ends the attachments (the server rolls their open transactions back: a sale half sent is
// not kept) and waits, at most `seconds`, until they are gone. Returns those that ended.
std::vector<OtherAttachment> endAttachments(db::SQLQuery& query,
                                            const std::vector<OtherAttachment>& attachments,
                                            int seconds,
                                            const std::function<void(const std::string&)>& note);

}  // namespace kestrane::rollover
