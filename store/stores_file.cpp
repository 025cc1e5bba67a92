#include "store/stores_file.h"

#include <sys/stat.h>

#include <fstream>
#include <iterator>

#include "db/param_list.h"
#include "maintenance/folders.h"
#include "platform/platform.h"
#include "platform/text.h"

namespace kestrane::store {
namespace {

std::string where(const std::string& path, const std::string& section, const std::string& key) {
  return "門市設定檔 " + path + " 的 [" + section + "]" + (key.empty() ? "" : " 的 " + key);
}

// A name for a folder: the display name, with what a path cannot hold replaced.
std::string folderName(const std::string& name) {
  std::string folder;
  for (char c : name) folder += (c == '/' || c == '\\' || c == '\0') ? '_' : c;
  if (folder.empty() || folder == "." || folder == "..") folder = "_" + folder;
  return folder;
}

bool ownerOnly(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && (st.st_mode & 077) == 0;
}

Store storeOf(const std::string& path, const std::string& name, const db::ParamList& params,
              const std::string& reportFolder, const std::string& drivers, bool privateFile) {
  auto fail = [&](const std::string& key, const std::string& what) -> StoresFileError {
    return StoresFileError(where(path, name, key) + "：" + what);
  };
  if (platform::trimmed(params.value("Database")).empty())
    throw fail("Database", "沒有設定資料庫。請填入 Database=主機[/埠號]:路徑（或本機檔案路徑）。");
  if (params.value("DriverName").empty())
    throw fail("DriverName",
               "沒有設定。請從該門市的連線設定檔（dbxconnections.ini 的 [Halvern]）整段貼上，"
               "或加上 DriverName=Interbase。");
  Store store;
  store.name = name;
  store.settings.connections = path;
  store.settings.drivers = drivers;
  store.settings.section = name;
  store.settings.wireCrypt = "Required";
  const std::string wireCrypt(platform::trimmed(params.value("WireCrypt")));
  if (!wireCrypt.empty() && !platform::equalNoCase(wireCrypt, "Required") &&
      !platform::equalNoCase(wireCrypt, "Enabled") && !platform::equalNoCase(wireCrypt, "Disabled"))
    throw fail("WireCrypt", "「" + wireCrypt + "」不是 Required、Enabled 或 Disabled。");
  const std::string passwordEnv(platform::trimmed(params.value("PasswordEnv")));
  const bool passwordInFile = !params.value("Password").empty();
  if (passwordInFile && !privateFile)
    throw fail("Password",
               "密碼寫在檔案裡，但這個檔案其他使用者也讀得到。請改用 PasswordEnv=環境變數名稱，"
               "或以 chmod 600 " +
                   path + " 讓只有擁有者能讀。");
  if (!passwordEnv.empty()) {
    const char* value = std::getenv(passwordEnv.c_str());
    if (!value)
      throw fail("PasswordEnv",
                 "環境變數 " + passwordEnv + " 沒有設定。請先設定它（密碼不必寫在檔案裡）。");
    store.settings.password = value;
  }
  const std::string followUp(platform::trimmed(params.value("FollowUp")));
  if (!followUp.empty() && !platform::equalNoCase(followUp, "yes") &&
      !platform::equalNoCase(followUp, "no"))
    throw fail("FollowUp", "「" + followUp + "」不是 yes 或 no。");
  store.followUp = !platform::equalNoCase(followUp, "no");
  store.dataFolder = maintenance::joinPath(
      maintenance::joinPath(maintenance::dataFolder(), "stores"), folderName(name));
  store.reportFolder = reportFolder;
  store.archiveFolder = maintenance::joinPath(store.dataFolder, "archive");
  for (char letter = 'A'; letter <= 'Z'; ++letter)
    store.drives[static_cast<std::size_t>(letter - 'A')] =
        maintenance::joinPath(maintenance::joinPath(store.dataFolder, "drives"),
                              std::string(1, char(letter - 'A' + 'a')));
  store.programFolder = platform::programFolder();
  return store;
}

}  // namespace

StoresFile readStoresFile(const std::string& path, const std::string& reportFolder,
                          const std::string& drivers) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw StoresFileError("門市設定檔 " + path + " 無法讀取：請確認路徑與權限。");
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  StoresFile file;
  file.path = path;
  const bool privateFile = ownerOnly(path);
  for (const std::string& name : db::iniSectionNames(text)) {
    if (name.empty()) throw StoresFileError("門市設定檔 " + path + " 有一個沒有名稱的區段 []。");
    const db::ParamList params(db::parseIniSection(text, name));
    file.stores.push_back(storeOf(path, name, params, reportFolder, drivers, privateFile));
  }
  if (file.stores.empty())
    throw StoresFileError(
        "門市設定檔 " + path +
        " 沒有任何門市區段。每個門市一段：[門市名稱]，下一行起是 Database=… 等設定。");
  return file;
}

std::vector<Store> selectStores(const StoresFile& file, const std::string& only) {
  if (only.empty()) return file.stores;
  std::vector<std::string> names;
  for (std::size_t start = 0; start <= only.size();) {
    const auto comma = only.find(',', start);
    const std::string name(platform::trimmed(
        only.substr(start, comma == std::string::npos ? std::string::npos : comma - start)));
    if (!name.empty()) names.push_back(name);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  std::vector<Store> selected;
  for (const auto& name : names) {
    bool found = false;
    for (const auto& store : file.stores) found = found || platform::equalNoCase(store.name, name);
    if (!found)
      throw StoresFileError("門市設定檔 " + file.path + " 沒有門市 [" + name +
                            "]（--only）。請確認名稱與檔案中的區段名稱相同。");
  }
  for (const auto& store : file.stores)
    for (const auto& name : names)
      if (platform::equalNoCase(store.name, name)) {
        selected.push_back(store);
        break;
      }
  return selected;
}

}  // namespace kestrane::store
