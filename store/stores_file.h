#pragma once
// A chain's stores file: one INI section per store, the section's name the store's display
// name, with the keys of the connection settings (so a store's [Halvern] section can be pasted
// in) and these of its own:
//   PasswordEnv=NAME   the password is in the environment variable NAME
//   Password=...       accepted only while the file is readable by its owner alone
//   FollowUp=no        the follow-up program is run at the store, not here
//   WireCrypt=...      Required (the default for a server), Enabled or Disabled: the explicit
//                      opt-out for a store whose server will not encrypt
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/error.h"
#include "store/store.h"

namespace kestrane::store {

// A stores file that cannot be used; the message names the file, the section and the key.
class StoresFileError : public Said {
 public:
  using Said::Said;
};

struct StoresFile {
  std::string path;
  std::vector<Store> stores;  // in the file's order
};

// Reads and checks every section. Each store's folders (drives for its backups, its archive)
// lie under <data folder>/stores/<name>; its reports go to `reportFolder`. `drivers` is the
// drivers file the window and the CLI use.
StoresFile readStoresFile(const std::string& path, const std::string& reportFolder,
                          const std::string& drivers);

// The stores named in `only` (comma-separated display names), in the file's order; all when
// `only` is empty. A name the file does not hold is a StoresFileError.
std::vector<Store> selectStores(const StoresFile& file, const std::string& only);

}  // namespace kestrane::store
