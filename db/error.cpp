/*
 * Reduces a database error to an ErrorKind when the DbError is built, so callers can branch on the
 * kind instead of on codes or message text. One constructor derives the kind from the primary
 * code, the further codes, the OS error and the message; the other takes it as given. kindOf reads
 * it back from a caught exception.
 */
#include "db/error.h"

#include <algorithm>
#include <cerrno>

namespace kestrane::db {
namespace {

ErrorKind classify(long code, const std::vector<long>& codes, int osError, std::string_view text) {
  switch (code) {
    // One code covers several causes, so the OS error decides first and the message text is
    // searched only when that settles nothing.
    case kIscIoError:
      if (osError == ENOENT) return ErrorKind::noSuchFile;
      if (osError == EACCES || osError == EPERM) return ErrorKind::fileDenied;
      // These two carry no code of their own beyond the I/O error: the engine's text tells.
      if (text.find("already opened") != std::string_view::npos) return ErrorKind::heldElsewhere;
      if (text.find("File size is less than expected") != std::string_view::npos)
        return ErrorKind::notFirebird;
      return ErrorKind::other;
    case kIscBadDbFormat:
      return ErrorKind::notFirebird;
    case kIscDsqlError:
      // The primary code is too general here, so the accompanying codes are searched for the
      // unknown relation; without it the kind is other.
      return std::ranges::find(codes, kIscRelationUnknown) != codes.end() ? ErrorKind::tableUnknown
                                                                          : ErrorKind::other;
    case kIscLockDirAccess:
    case kIscSysRequest:
      return ErrorKind::lockFolder;
    case kIscLogin:
      return ErrorKind::login;
    case kIscNetworkError:
      return ErrorKind::unreachable;
    case kIscNetReadError:
    case kIscNetWriteError:
    case kIscLostDbConnection:
    case kIscConnectionLost:
    case kIscShutdown:
      return ErrorKind::lostServer;
    case kIscAttachmentShutdown:
      return ErrorKind::attachmentEnded;
    case kIscLockTimeout:
      return ErrorKind::lockTimeout;
    case kIscDataTypeUnknown:
      return ErrorKind::unknownType;
    case kIscWireCryptIncompatible:
      return ErrorKind::serverWillNotEncrypt;
    case kIscMissWireCrypt:
      return ErrorKind::userCannotEncrypt;
    default:
      return ErrorKind::other;
  }
}

}  // namespace

DbError::DbError(const std::string& message, long errorCode, std::string sqlState,
                 std::vector<long> codes, int osError)
    : Error(message),
      errorCode_(errorCode),
      sqlState_(std::move(sqlState)),
      kind_(classify(errorCode, codes, osError, message)) {}

DbError::DbError(ErrorKind kind, const std::string& message, long errorCode, std::string sqlState)
    : Error(message), errorCode_(errorCode), sqlState_(std::move(sqlState)), kind_(kind) {}

ErrorKind kindOf(const std::exception& error) {
  // An exception of another type, a plain Error included, carries no kind and counts as other.
  if (const auto* db = dynamic_cast<const DbError*>(&error)) return db->kind();
  return ErrorKind::other;
}

}  // namespace kestrane::db
