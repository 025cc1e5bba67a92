/*
 * Turns a chain's stores file into a list of Store values, or into one error that lists its
 * mistakes. readStoresFile parses the text, lets formProblems check the layout, then has storeOf
 * check the keys and build a store for each usable section. Both add to the same list of problems,
 * and a single entry in it makes the whole file unusable, so a caller never receives a half-valid
 * list. Passwords from a file or an environment variable are fetched during this reading.
 * selectStores then narrows the finished list by name.
 */
#include "store/stores_file.h"

#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

#include "db/cp950.h"
#include "db/param_list.h"
#include "maintenance/archive.h"
#include "maintenance/folders.h"
#include "platform/platform.h"
#include "platform/text.h"

namespace kestrane::store {
namespace {

// Names and values come from a file anyone may have written: shown escaped, so a control
// byte never reaches the terminal.
std::string shown(const std::string& text) {
  return db::displayText(text);
}

// The opening of a message about one section; an empty `key` leaves the key part out.
std::string where(const std::string& path, const std::string& section, const std::string& key) {
  return "門市設定檔 " + shown(path) + " 的 [" + shown(section) + "]" +
         (key.empty() ? "" : " 的 " + key);
}

std::string lineOf(std::size_t number) {
  return "第 " + std::to_string(number) + " 行";
}

// The cast matters for names in Chinese: std::tolower is undefined for a negative char, which the
// bytes of UTF-8 text can be.
std::string lowered(std::string text) {
  for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// 077 is octal and masks the group's and others' permission bits: mode 0600 passes, 0640 does not.
// A file whose mode cannot be read counts as not private.
bool ownerOnly(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && (st.st_mode & 077) == 0;
}

// PasswordFile=: a file holding the password alone (as systemd's LoadCredential= provides it).
// A relative path is looked for in $CREDENTIALS_DIRECTORY when systemd set it, else beside the
// stores file. Only its owner may read it, as the stores file that holds a password. Gives the
// password, or returns why not.
std::string passwordFromFile(const std::string& storesFile, const std::string& name,
                             std::string& password) {
  std::filesystem::path file(name);
  if (file.is_relative()) {
    const std::string credentials = platform::environmentValue("CREDENTIALS_DIRECTORY");
    // For a stores file given without a folder, such as "stores.ini", parent_path() is empty and
    // the name is resolved against the working directory.
    file = (credentials.empty() ? std::filesystem::path(storesFile).parent_path()
                                : std::filesystem::path(credentials)) /
           file;
  }
  const std::string path = file.string();
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0)
    return "找不到密碼檔 " + shown(path) + "（" + std::strerror(errno) +
           "）。請確認路徑，或把該門市的密碼放進這個檔案。";
  // Checked before opening, since opening a named pipe, for example, would wait for a writer.
  if (!S_ISREG(st.st_mode))
    return "密碼檔 " + shown(path) + " 不是一般檔案。請指定只放密碼的檔案。";
  if ((st.st_mode & 077) != 0)
    return "密碼檔 " + shown(path) + " 其他使用者也讀得到。請以 chmod 600 " + shown(path) +
           " 讓只有擁有者能讀，再執行一次。";
  std::ifstream in(path, std::ios::binary);
  std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  // The buffer iterators above set no flags on the stream, so this catches a file that could not
  // be opened, for instance one owned by another user.
  if (!in && !in.eof())
    return "密碼檔 " + shown(path) + " 無法讀取：請確認執行的使用者就是它的擁有者。";
  // The line end an editor or `echo` adds is no part of the password.
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  // Tested after the line ends are stripped, so a file holding just a newline counts as empty.
  // Blanks are kept as part of the password.
  if (text.empty()) return "密碼檔 " + shown(path) + " 是空的。請把該門市的密碼寫進這個檔案。";
  password = text;
  return {};
}

// The store of one section; every key that is wrong adds a line to `problems`.
Store storeOf(const std::string& path, const std::string& name, const db::ParamList& params,
              const std::string& reportFolder, const std::string& drivers, bool privateFile,
              std::vector<std::string>& problems) {
  // Records the mistake and lets the checks go on, so one pass reports several wrong keys of the
  // same section. The Store being built is still returned, but readStoresFile throws it away once
  // `problems` has an entry.
  auto fail = [&](const std::string& key, const std::string& what) {
    problems.push_back(where(path, name, key) + "：" + what);
  };
  const std::string database(platform::trimmed(params.value("Database")));
  const auto server = maintenance::serverPrefix(database);
  if (database.empty()) {
    fail("Database", "沒有設定資料庫。請填入 Database=主機[/埠號]:路徑（或本機檔案路徑）。");
  } else if (server && server->find('/') != std::string::npos) {
    const auto slash = server->find('/');
    const std::string port = server->substr(slash + 1, server->size() - slash - 2);
    // The order protects std::stol: it sees one to five digits and nothing else, so it can neither
    // throw nor overflow. "70000" passes the first three tests and is refused by the range.
    if (port.empty() || port.size() > 5 ||
        port.find_first_not_of("0123456789") != std::string::npos || std::stol(port) < 1 ||
        std::stol(port) > 65535)
      fail("Database", "「" + shown(database) +
                           "」的埠號不是 1 到 65535 的數字。格式是 Database=主機/埠號:路徑，"
                           "例如 10.8.1.10/3050:/srv/POSDATA.FDB。");
  }
  if (params.value("DriverName").empty())
    fail("DriverName",
         "沒有設定。請從該門市的連線設定檔（dbxconnections.ini 的 [Halvern]）整段貼上，"
         "或加上 DriverName=Interbase。");
  if (platform::trimmed(params.value("User_Name")).empty())
    fail("User_Name",
         "沒有設定登入的使用者。請加上 User_Name=SYSDBA（或該門市給總部使用的帳號）。");
  Store store;
  store.name = name;
  store.settings.connections = path;
  store.settings.drivers = drivers;
  store.settings.section = name;
  store.settings.wireCrypt = "Required";
  const std::string wireCrypt(platform::trimmed(params.value("WireCrypt")));
  if (!wireCrypt.empty() && !platform::equalNoCase(wireCrypt, "Required") &&
      !platform::equalNoCase(wireCrypt, "Enabled") && !platform::equalNoCase(wireCrypt, "Disabled"))
    fail("WireCrypt", "「" + shown(wireCrypt) + "」不是 Required、Enabled 或 Disabled。");
  const std::string passwordEnv(platform::trimmed(params.value("PasswordEnv")));
  // A password written in the section is not copied into settings.password; it stays among the
  // section's keys, and Store::password() looks there through params().
  const bool passwordInFile = !params.value("Password").empty();
  if (passwordInFile && !privateFile)
    fail("Password",
         "密碼寫在檔案裡，但這個檔案其他使用者也讀得到。請改用 PasswordEnv=環境變數名稱，"
         "或以 chmod 600 " +
             shown(path) + " 讓只有擁有者能讀。");
  const std::string passwordFile(platform::trimmed(params.value("PasswordFile")));
  // find() asks whether the key is written at all, value() what it holds, so "PasswordFile=" with
  // nothing after it is reported instead of being taken as absent. This branch comes first so that
  // a second password source beside PasswordFile is refused before the password file is opened.
  if (params.find("PasswordFile")) {
    if (passwordFile.empty())
      fail("PasswordFile", "沒有寫檔案的路徑。請寫成 PasswordFile=只放密碼的檔案路徑。");
    else if (params.find("PasswordEnv") || passwordInFile)
      fail("PasswordFile",
           "同一家門市的密碼只能有一個來源：請只留 PasswordFile、PasswordEnv 或 Password "
           "其中一個。");
    else if (const auto why = passwordFromFile(path, passwordFile, store.settings.password);
             !why.empty())
      fail("PasswordFile", why);
  } else if (params.find("PasswordEnv") && passwordEnv.empty()) {
    fail("PasswordEnv", "沒有寫環境變數的名稱。請寫成 PasswordEnv=環境變數名稱。");
  } else if (!passwordEnv.empty()) {
    // A variable that is unset (null) and one that is set but empty get different messages,
    // because the operator has to do different things about them.
    const char* value = std::getenv(passwordEnv.c_str());
    if (!value)
      fail("PasswordEnv",
           "環境變數 " + shown(passwordEnv) + " 沒有設定。請先設定它（密碼不必寫在檔案裡）。");
    else if (!*value)
      fail("PasswordEnv", "環境變數 " + shown(passwordEnv) +
                              " 是空的。請把該門市的密碼放進這個環境變數，再執行一次。");
    else
      store.settings.password = value;
  } else if (server && !passwordInFile && !params.find("PasswordFile")) {
    // A server asks for a password; an embedded database does not.
    fail("PasswordEnv",
         "沒有密碼。請加上 PasswordEnv=環境變數名稱，並把該門市的密碼放進那個環境變數。");
  }
  const std::string followUp(platform::trimmed(params.value("FollowUp")));
  if (!followUp.empty() && !platform::equalNoCase(followUp, "yes") &&
      !platform::equalNoCase(followUp, "no"))
    fail("FollowUp", "「" + shown(followUp) + "」不是 yes 或 no。");
  // Without the key the follow-up program runs. A misspelt value also gives true here, but it has
  // already been recorded as a problem, so that store is never handed out.
  store.followUp = !platform::equalNoCase(followUp, "no");
  store.dataFolder = maintenance::joinPath(
      maintenance::joinPath(maintenance::dataFolder(), "stores"), maintenance::folderNameFor(name));
  store.reportFolder = reportFolder;
  store.archiveFolder = maintenance::joinPath(store.dataFolder, "archive");
  // Letter 'C' goes to index 2 and stands for the folder "drives/c" below this store's data
  // folder, so each store has its own set of drive folders.
  for (char letter = 'A'; letter <= 'Z'; ++letter)
    store.drives[static_cast<std::size_t>(letter - 'A')] =
        maintenance::joinPath(maintenance::joinPath(store.dataFolder, "drives"),
                              std::string(1, char(letter - 'A' + 'a')));
  store.programFolder = platform::programFolder();
  return store;
}

// The sections of the text with what is wrong in their form: a line that is no "key=value"
// or stands before any section, a name that is empty or holds a control character, a section
// or a key written twice (names and keys are compared without case).
std::vector<std::string> formProblems(const std::string& path,
                                      const std::vector<db::IniSection>& sections) {
  std::vector<std::string> problems;
  const std::string file = "門市設定檔 " + shown(path) + " ";
  // Holds pointers into `sections`, which must stay unchanged while this function runs.
  std::map<std::string, const db::IniSection*> firstLine;  // lower-cased name -> its section
  for (const db::IniSection& section : sections) {
    if (section.line == 0) {
      for (const auto& line : section.lines)
        problems.push_back(file + lineOf(line.number) + "「" + shown(line.text) +
                           "」不在任何門市區段裡：請把它移到某個 [門市名稱] 之下，或刪除它。");
      continue;
    }
    const std::string at = file + lineOf(section.line) + " [" + shown(section.name) + "]";
    if (!section.closed)
      problems.push_back(file + lineOf(section.line) + "「[" + shown(section.name) +
                         "」少了「]」：門市區段要寫成 [門市名稱]。");
    else if (section.name.empty())
      problems.push_back(file + lineOf(section.line) +
                         " 有一個沒有名稱的區段 []：請填入門市名稱。");
    else if (shown(section.name) != section.name)
      problems.push_back(at +
                         "：門市名稱含有控制字元或不是 UTF-8 的位元組（以 \\x 表示）。"
                         "請改名，並以 UTF-8 存檔。");
    // emplace keeps the entry already there, so `seen` is the first section of that name: a third
    // copy is reported against the first one too, not against the second.
    const auto [seen, isNew] = firstLine.emplace(lowered(section.name), &section);
    if (!isNew)
      problems.push_back(at + " 與" + lineOf(seen->second->line) + "的 [" +
                         shown(seen->second->name) +
                         "] 是同一個門市（名稱不分大小寫）：每個門市只能有一段，請刪除或改名"
                         "其中一段。");
    // Created anew for each section, so the same key in two stores is no duplicate.
    std::map<std::string, std::size_t> keys;  // lower-cased key -> its line
    for (const auto& line : section.lines) {
      // The first '=' ends the key, so a value may contain more of them: "Password=a=b" has the
      // key "Password". A line such as "=x" has no key and is refused.
      const auto eq = line.text.find('=');
      if (eq == std::string::npos || platform::trimmed(line.text.substr(0, eq)).empty()) {
        problems.push_back(at + " 的" + lineOf(line.number) + "「" + shown(line.text) +
                           "」不是「名稱=值」：請改正或刪除這一行。");
        continue;
      }
      const std::string key(platform::trimmed(line.text.substr(0, eq)));
      const auto [other, first] = keys.emplace(lowered(key), line.number);
      if (!first)
        problems.push_back(at + " 的 " + shown(key) + " 寫了兩次（" + lineOf(other->second) + "與" +
                           lineOf(line.number) + "）：請只留下一行。");
    }
  }
  return problems;
}

// Limits the length of the message: with 35 problems, 30 are listed and a last line says 5 more
// remain; with exactly 30 there is no such line.
constexpr std::size_t kProblemsShown = 30;

}  // namespace

StoresFile readStoresFile(const std::string& path, const std::string& reportFolder,
                          const std::string& drivers) {
  std::error_code ec;
  // Tested first because opening a folder as a stream can succeed on Linux and would then look
  // like an empty file. With `ec`, a path that cannot be examined gives false instead of throwing,
  // and the open below reports it.
  if (std::filesystem::is_directory(path, ec))
    throw StoresFileError("門市設定檔 " + shown(path) +
                          " 是一個資料夾，不是檔案：請指定資料夾裡的門市設定檔（例如 " +
                          shown((std::filesystem::path(path) / "stores.ini").string()) + "）。");
  std::ifstream in(path, std::ios::binary);
  if (!in) throw StoresFileError("門市設定檔 " + shown(path) + " 無法讀取：請確認路徑與權限。");
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  StoresFile file;
  file.path = path;
  const bool privateFile = ownerOnly(path);
  const std::vector<db::IniSection> sections = db::parseIni(text);
  // Every mistake of the file at once, before any store is touched.
  std::vector<std::string> problems = formProblems(path, sections);
  for (const db::IniSection& section : sections) {
    // formProblems has already reported these sections, so checking their keys would only add
    // noise. A section with a repeated name is still built here, and its recorded problem stops
    // the file below.
    if (section.line == 0 || !section.closed || section.name.empty()) continue;
    file.stores.push_back(storeOf(path, section.name, db::ParamList(db::iniParamLines(section)),
                                  reportFolder, drivers, privateFile, problems));
  }
  // Said only when nothing else is wrong; a file with just a broken header already has a more
  // exact message.
  if (problems.empty() && file.stores.empty())
    problems.push_back(
        "門市設定檔 " + shown(path) +
        " 沒有任何門市區段。每個門市一段：[門市名稱]，下一行起是 Database=… 等設定。");
  if (!problems.empty()) {
    std::string message;
    for (std::size_t i = 0; i < problems.size() && i < kProblemsShown; ++i)
      message += (i ? "\n" : "") + problems[i];
    if (problems.size() > kProblemsShown)
      message += "\n……另有 " + std::to_string(problems.size() - kProblemsShown) + " 個問題。";
    throw StoresFileError(message);
  }
  return file;
}

std::vector<Store> selectStores(const StoresFile& file, const std::string& only) {
  if (only.empty()) return file.stores;
  std::vector<std::string> names;
  // Splits at commas, trims each piece and drops empty ones: "A, ,B" gives A and B. The loop ends
  // at the piece with no comma after it. Text of commas alone gives no names, and so an empty
  // selection.
  for (std::size_t start = 0; start <= only.size();) {
    const auto comma = only.find(',', start);
    const std::string name(platform::trimmed(
        only.substr(start, comma == std::string::npos ? std::string::npos : comma - start)));
    if (!name.empty()) names.push_back(name);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  std::vector<Store> selected;
  // Names are checked before any store is selected, so one misspelt name refuses the whole request
  // instead of quietly leaving a store out.
  for (const auto& name : names) {
    bool found = false;
    for (const auto& store : file.stores) found = found || platform::equalNoCase(store.name, name);
    if (!found)
      throw StoresFileError("門市設定檔 " + shown(file.path) + " 沒有門市 [" + shown(name) +
                            "]（--only）。請確認名稱與檔案中的區段名稱相同。");
  }
  // Looping over the file's stores on the outside gives the file's order, whatever order the names
  // came in. The break keeps a store named twice, as in "A,a", from being added twice.
  for (const auto& store : file.stores)
    for (const auto& name : names)
      if (platform::equalNoCase(store.name, name)) {
        selected.push_back(store);
        break;
      }
  return selected;
}

}  // namespace kestrane::store
