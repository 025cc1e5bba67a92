#pragma once
// The database's errors: the tool's one exception type, with the server's code and SQLSTATE,
// and what the error means, told by Firebird's codes once, here.
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"

namespace kestrane {
namespace db {

// What a database error means, for the tables above db/ that turn it into words.
enum class ErrorKind {
  other,
  // The tool's own settings and driver set-up (no server code).
  noSettingsFile,
  settingsFileUnreadable,  // there, but this user may not read it
  settingsFolder,          // a folder where a settings file was named: "... \"<path>\" ..."
  passwordFileOpen,        // holds a Password and others may read it
  noDriverName,
  noDriverSection,
  noDriverLibrary,
  noDatabaseSetting,
  // Opening the database.
  noSuchFile,
  fileDenied,
  heldElsewhere,
  notFirebird,
  lockFolder,
  login,
  unreachable,
  // While working with it.
  tableUnknown,
  lostServer,
  attachmentEnded,
  lockTimeout,
  unknownType,
  // The encrypted link.
  serverWillNotEncrypt,
  serverCannotEncrypt,
  userCannotEncrypt,
};

// Firebird's codes that the kinds are told by (isc_* in ibase.h).
inline constexpr long kIscIoError = 335544344;
inline constexpr long kIscBadDbFormat = 335544323;
inline constexpr long kIscDsqlError = 335544569;
inline constexpr long kIscRelationUnknown = 335544580;  // isc_dsql_relation_err
inline constexpr long kIscLogin = 335544472;
inline constexpr long kIscSysRequest = 335544373;
inline constexpr long kIscLockDirAccess = 335544992;
inline constexpr long kIscNetworkError = 335544721;
inline constexpr long kIscNetReadError = 335544726;
inline constexpr long kIscNetWriteError = 335544727;
inline constexpr long kIscLostDbConnection = 335544741;
inline constexpr long kIscConnectionLost = 335544648;
inline constexpr long kIscShutdown = 335544528;
inline constexpr long kIscAttachmentShutdown = 335544856;
inline constexpr long kIscLockTimeout = 335544878;
inline constexpr long kIscDataTypeUnknown = 335544573;  // isc_dsql_datatype_err
inline constexpr long kIscWireCryptIncompatible = 335545064;
inline constexpr long kIscMissWireCrypt = 335545065;

// A status from the database server (or the client library), with the server's own text.
class DbError : public Error {
 public:
  // `codes`: every code of the status vector; `osError`: the system's error number an I/O
  // error carries (0: none).
  DbError(const std::string& message, long errorCode = 0, std::string sqlState = {},
          std::vector<long> codes = {}, int osError = 0);
  // An error whose meaning the thrower knows: the tool's own settings, the driver's checks.
  DbError(ErrorKind kind, const std::string& message, long errorCode = 0,
          std::string sqlState = {});
  long errorCode() const { return errorCode_; }
  const std::string& sqlState() const { return sqlState_; }
  ErrorKind kind() const { return kind_; }

 private:
  long errorCode_;
  std::string sqlState_;
  ErrorKind kind_;
};

// The kind of any error: a DbError's own, else other.
ErrorKind kindOf(const std::exception& error);

}  // namespace db
}  // namespace kestrane
