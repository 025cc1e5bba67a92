// The Firebird driver: a shared library loaded by name, entered through
// getSQLDriverINTERBASE. It loads the client library (VendorLib) itself and speaks the
// Firebird OO API. Every status becomes a DbError in one place: Status::checkException.
#include <dlfcn.h>
#include <ibase.h>
#include <langinfo.h>
#include <strings.h>

#include <firebird/Interface.h>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "db/driver.h"
#include "db/firebird/fb_api.h"
#include "db/firebird/fb_connection.h"
#include "db/firebird/fb_holders.h"
#include "db/firebird/fb_server.h"
#include "db/firebird/fb_status.h"

namespace kestrane::db::firebird {
namespace {

using namespace ::Firebird;

class FbDriver : public driver::Driver {
 public:
  explicit FbDriver(Api api) : api_(api) {}

  std::unique_ptr<driver::Connection> connect(const driver::ConnectOptions& options) override {
    return attach(options, false);
  }

  std::unique_ptr<driver::Connection> createDatabase(
      const driver::ConnectOptions& options) override {
    return attach(options, true);
  }

 private:
  std::unique_ptr<driver::Connection> attach(const driver::ConnectOptions& options, bool create) {
    Status st(api_);
    Disposable<IXpbBuilder> dpb(api_.util->getXpbBuilder(&st, IXpbBuilder::DPB, nullptr, 0));
    // Paths are UTF-8 here; without the tag the client converts them from the process's
    // locale, and a store folder named in Chinese fails with "Cannot transliterate".
    dpb->insertTag(&st, isc_dpb_utf8_filename);
    // The user name is always sent: embedded, it decides the privileges.
    dpb->insertString(&st, isc_dpb_user_name, options.user.c_str());
    dpb->insertString(&st, isc_dpb_password, options.password.c_str());
    if (!options.role.empty()) dpb->insertString(&st, isc_dpb_sql_role_name, options.role.c_str());
    if (!options.serverCharSet.empty())
      dpb->insertString(&st, isc_dpb_lc_ctype, options.serverCharSet.c_str());
    dpb->insertInt(&st, isc_dpb_sql_dialect, options.dialect);
    if (options.noDatabaseTriggers) dpb->insertInt(&st, isc_dpb_no_db_triggers, 1);
    if (!options.processName.empty()) {
      dpb->insertString(&st, isc_dpb_process_name, options.processName.c_str());
      dpb->insertInt(&st, isc_dpb_process_id, static_cast<int>(options.processId));
    }
    // The client's configuration for this attachment alone (other stores keep theirs).
    std::string config;
    if (!options.wireCrypt.empty()) config += "WireCrypt = " + options.wireCrypt + "\n";
    if (options.connectTimeout > 0)
      config += "ConnectionTimeout = " + std::to_string(options.connectTimeout) + "\n";
    if (!config.empty()) dpb->insertString(&st, isc_dpb_config, config.c_str());
    // Types newer than this client come back as it knows them (see kLegacyBind).
    dpb->insertString(&st, kDpbSetBind, kLegacyBind);
    if (create) {
      dpb->insertInt(&st, isc_dpb_page_size, 8192);
      dpb->insertInt(&st, isc_dpb_set_db_sql_dialect, options.dialect);
      dpb->insertInt(&st, isc_dpb_force_write, options.forcedWrites ? 1 : 0);
    }
    const unsigned length = dpb->getBufferLength(&st);
    const unsigned char* buffer = dpb->getBuffer(&st);
    Ref<IAttachment> attachment(
        create ? api_.provider->createDatabase(&st, options.database.c_str(), length, buffer)
               : api_.provider->attachDatabase(&st, options.database.c_str(), length, buffer));
    auto connection = std::make_unique<FbConnection>(api_, std::move(attachment), options);
    connection->setServerVersion(readServerVersion(api_, connection->attachment()));
    // Proven, not assumed: a server before 3.0 ignores the client's demand. A refusal detaches.
    if (strcasecmp(options.wireCrypt.c_str(), "Required") == 0) requireEncryptedLink(*connection);
    return connection;
  }

  Api api_;
};

}  // namespace
}  // namespace kestrane::db::firebird

extern "C" __attribute__((visibility("default"))) kestrane::db::driver::Driver*
getSQLDriverINTERBASE(const char* vendorLib, char* error, unsigned errorSize) {
  using namespace kestrane::db::firebird;
  static std::mutex mutex;
  static std::map<std::string, std::unique_ptr<FbDriver>> drivers;
  std::lock_guard lock(mutex);
  auto& slot = drivers[vendorLib];
  if (slot) return slot.get();
  auto fail = [&](const std::string& message) -> kestrane::db::driver::Driver* {
    std::snprintf(error, errorSize, "%s", message.c_str());
    return nullptr;
  };
  // Paths reach the engine as UTF-8 (isc_dpb_utf8_filename), and the embedded engine turns
  // them into the file system's bytes by the process's character type: 7-bit ASCII until it
  // is set. With a UTF-8 one a folder named in Chinese stays as it is.
  if (std::strcmp(nl_langinfo(CODESET), "UTF-8") != 0) std::setlocale(LC_CTYPE, "C.UTF-8");
  void* lib = dlopen(vendorLib, RTLD_NOW | RTLD_GLOBAL);
  if (!lib) return fail(std::string("Unable to Load ") + vendorLib);
  using GetMaster = ::Firebird::IMaster* (*)();
  auto getMaster = reinterpret_cast<GetMaster>(dlsym(lib, "fb_get_master_interface"));
  if (!getMaster) return fail("Unable to Find Procedure fb_get_master_interface");
  Api api;
  api.master = getMaster();
  api.provider = api.master->getDispatcher();
  api.util = api.master->getUtilInterface();
  api.sqlState = reinterpret_cast<decltype(api.sqlState)>(dlsym(lib, "fb_sqlstate"));
  slot = std::make_unique<FbDriver>(api);
  return slot.get();
}
