/*
 * Turns an exception into what the operator reads: a sentence and, where it helps, the driver's
 * own text. errorParts first asks toolSentence whether the error's own words are enough. If not,
 * errorAdvice classifies the error with db::kindOf, placeOf collects the names from the store's
 * settings, and lineFor picks the sentence; a general one stands in when none fits. errorText
 * joins the two parts into one text. The exception_ptr forms rethrow to reach the exception and
 * hand it to the reference forms. Nothing is cached, so the settings are read again for each error
 * that is explained.
 */
#include "store/error_text.h"

#include <cstring>
#include <filesystem>
#include <optional>
#include <string_view>

#include "db/error.h"
#include "maintenance/archive.h"
#include "maintenance/backup_plan.h"
#include "maintenance/folders.h"
#include "platform/platform.h"
#include "platform/text.h"

namespace kestrane::store {
namespace {

using Kind = db::ErrorKind;

// Where the error happened, as the settings name it. Read without throwing: the error being
// explained may be that the settings cannot be read.
struct Place {
  // The file names and the section come straight from the store and are there even when the
  // settings cannot be read; the fields from driverName on may then be empty.
  std::string settingsFile;
  std::string section;
  std::string driversFile;
  std::string driverName;
  std::string database;
  std::string user;
  std::string host;  // empty for an embedded database
  std::string port;  // Firebird's own 3050 when the settings name none
};

Place placeOf(const Store& store) {
  Place place;
  place.settingsFile = store.settings.connections;
  place.section = store.settings.section;
  place.driversFile = store.settings.drivers;
  try {
    // Both this call and the lookups may throw. What was assigned before the throw stays, so the
    // sentence can still name the settings file.
    const db::ParamList params = store.params();
    place.driverName = params.value("DriverName");
    // Trimmed so that blanks around the setting do not show up in the sentences.
    place.database = std::string(platform::trimmed(params.value("Database")));
    place.user = params.value("User_Name");
  } catch (const std::exception&) {
    // Named by the settings file alone.
  }
  // Without a server prefix the database is embedded, and host and port both stay empty.
  if (const auto prefix = maintenance::serverPrefix(place.database)) {
    // The prefix "pos1/3051:" loses its colon and splits at the slash into host "pos1" and port
    // "3051". "pos1:" has no slash: substr up to npos keeps the whole name as host, and the port
    // becomes 3050.
    const std::string server = prefix->substr(0, prefix->size() - 1);  // without the ":"
    const auto slash = server.find('/');
    place.host = server.substr(0, slash);
    place.port = slash == std::string::npos ? "3050" : server.substr(slash + 1);
  }
  return place;
}

// The line after "-Table unknown" in the driver's text: the table's name.
std::string missingTable(std::string_view text) {
  const auto at = text.find("Table unknown");
  if (at == std::string_view::npos) return {};
  const auto lineStart = text.find("\n-", at);
  if (lineStart == std::string_view::npos) return {};
  const auto name = text.substr(lineStart + 2);
  return std::string(platform::trimmed(name.substr(0, name.find('\n'))));
}

// The lock folder the embedded engine uses: FIREBIRD_LOCK, else Firebird's own.
std::string lockFolder() {
  // An empty value counts as not set and falls back to the default folder.
  const std::string set = platform::environmentValue("FIREBIRD_LOCK");
  return set.empty() ? "/tmp/firebird" : set;
}

std::string settingsNamed(const Place& p) {
  return "設定檔 " + p.settingsFile + " 的 [" + p.section + "] 區段";
}

// For an embedded database host and port are empty, which is why lostServer and unknownType look
// at p.host before they use this.
std::string serverNamed(const Place& p) {
  return "伺服器 " + p.host + " 的連接埠 " + p.port;
}

// What to do when the store is to be closed over an encrypted link only, and it cannot be.
std::string optOut(const Place& p) {
  return "若確定要以不加密的連線結轉，在" + settingsNamed(p) + "加上 WireCrypt=Enabled。";
}

// The folder named where a settings file was to be: the path between the quotes of the
// error's text.
std::string settingsFolderText(std::string_view text) {
  // For "\"/etc/kestrane\" is a folder" open is 0 and close is 14, so 13 characters are taken:
  // /etc/kestrane. rfind takes the last match, so a quote inside the path does not end it early.
  // Without the pattern the whole text stands in for the path. The test close <= open keeps the
  // unsigned length from wrapping around when the only quote found is the closing one.
  const auto open = text.find('"');
  const auto close = text.rfind("\" is a folder");
  const std::string path(open == std::string_view::npos || close == std::string_view::npos ||
                                 close <= open
                             ? text
                             : text.substr(open + 1, close - open - 1));
  return "設定檔 " + path + " 是一個資料夾，不是設定檔：請指定資料夾裡的設定檔（例如 " +
         (std::filesystem::path(path) / "dbxconnections.ini").string() + "）。";
}

// The raw error text is needed by two kinds only, settingsFolder and tableUnknown; the others are
// worded from Place. Its fields go in as they are, so an empty one leaves a gap in the sentence
// unless the case handles it, as login and userCannotEncrypt do for the user.
std::string lineFor(Kind kind, const Place& p, std::string_view text) {
  switch (kind) {
    // Reached when errorAdvice is called directly; errorParts has already answered this kind
    // through toolSentence.
    case Kind::settingsFolder:
      return settingsFolderText(text);
    case Kind::noSettingsFile:
      return "找不到連線設定檔 " + p.settingsFile +
             "：請把 dbxconnections.ini 放在程式的資料夾，或用環境變數 "
             "KESTRANE_CONNECTIONS_FILE（命令列 --connections）指定它，再試一次。";
    case Kind::settingsFileUnreadable:
      return "連線設定檔 " + p.settingsFile +
             " 存在，但執行本程式的使用者沒有權限讀取：請讓它屬於使用本程式的帳號（sudo chown "
             "帳號 " +
             p.settingsFile + "），或請管理員用 sudo 修改它，再試一次。";
    case Kind::passwordFileOpen:
      return "連線設定檔 " + p.settingsFile +
             " 寫著 Password，但其他使用者也讀得到這個檔案：為了不讓密碼外流，沒有連線。請執行 "
             "chmod 600 " +
             p.settingsFile +
             " 讓只有擁有者能讀，或把 Password 清空、改用環境變數 KESTRANE_PASSWORD，再試一次。";
    case Kind::noDriverName:
      return "設定檔 " + p.settingsFile + " 沒有 [" + p.section +
             "] 區段，或該區段沒有 DriverName：請檢查連線設定檔，再試一次。";
    case Kind::noDriverSection:
      return "驅動程式設定檔 " + p.driversFile + " 沒有 [" + p.driverName +
             "] 區段，或該區段沒有 LibraryName 或 VendorLib：請檢查驅動程式設定檔（環境變數 "
             "KESTRANE_DRIVERS_FILE），再試一次。";
    case Kind::noDriverLibrary:
      return "無法載入驅動程式設定檔 " + p.driversFile + " 的 [" + p.driverName +
             "] 區段指定的程式庫：請確認 LibraryName 的檔案在程式的資料夾裡，並已安裝 "
             "libfbclient2，再試一次。";
    case Kind::noDatabaseSetting:
      return settingsNamed(p) + "沒有 Database：請填入資料庫檔案的路徑（或 主機:路徑），再試一次。";
    case Kind::noSuchFile:
      return "找不到資料庫檔案 " + p.database + "（" + settingsNamed(p) +
             "的 Database）：請確認路徑正確、檔案存在，修改設定檔後再試一次。";
    case Kind::fileDenied:
      return "沒有權限開啟資料庫檔案 " + p.database + "（" + settingsNamed(p) +
             "的 Database）：請讓執行本程式的使用者（或 Firebird "
             "伺服器）可以讀寫這個檔案，再試一次。";
    case Kind::notFirebird:
      return p.database + " 不是 Firebird 資料庫檔案：請確認" + settingsNamed(p) +
             "的 Database 指向門市資料庫（例如 POSDATA.FDB），再試一次。";
    case Kind::tableUnknown: {
      const std::string table = missingTable(text);
      return "資料庫 " + p.database + " 沒有資料表 " + (table.empty() ? "（見上方）" : table) +
             "：這不是門市資料庫，或它的結構與本程式不符。請確認" + settingsNamed(p) +
             "的 Database 指向門市資料庫，再試一次。";
    }
    case Kind::heldElsewhere:
      return "資料庫 " + p.database +
             " 正由另一個程式開啟（內嵌資料庫一次只能由一個程式使用）：請先關閉使用它的程式"
             "（另一個 kestrane 視窗、kestrane-cli 或 isql），再試一次；要多人同時使用，請在" +
             settingsNamed(p) + "把 Database 改成伺服器上的資料庫（主機:路徑）。";
    case Kind::lockFolder:
      return "Firebird 無法使用它的鎖定資料夾 " + lockFolder() + "（開啟內嵌資料庫 " + p.database +
             " 時需要寫入它）：請把這個使用者加入 firebird 群組（sudo adduser $USER "
             "firebird，重新登入後生效），或把環境變數 FIREBIRD_LOCK 設為自己可寫入的資料夾，"
             "再試一次。";
    case Kind::login:
      return serverNamed(p) + " 不接受使用者 " + (p.user.empty() ? "（未設定）" : p.user) +
             " 的登入（使用者名稱或密碼錯誤）：請檢查" + settingsNamed(p) +
             "的 User_Name 與 Password（Password 空白時用環境變數 KESTRANE_PASSWORD），再試一次。";
    case Kind::unreachable:
      return "無法連上資料庫" + serverNamed(p) + "（" + settingsNamed(p) +
             "的 Database）：請確認伺服器已開機、Firebird 服務正在執行，且網路與防火牆允許這個"
             "連接埠，再試一次。";
    case Kind::lostServer:
      return "與資料庫" + (p.host.empty() ? std::string() : serverNamed(p) + " ") +
             "的連線在執行中斷了（伺服器停止或網路中斷）：沒有提交的變更已由資料庫回復，沒有"
             "資料遺失。請確認伺服器正常執行後，再執行一次。";
    case Kind::attachmentEnded:
      return "這個連線被資料庫伺服器或管理員結束了（例如從 MON$ATTACHMENTS 刪除、伺服器關閉"
             "資料庫）：工作隨之停止，沒有提交的變更已由資料庫回復，沒有資料遺失；結轉的鎖也隨之"
             "放開。請確認沒有人正在結束連線後，再執行一次。";
    case Kind::lockTimeout:
      return "另一個程式鎖住了要處理的資料，等候時間到了仍未放開：工作已停止，沒有提交的變更已由"
             "資料庫回復，沒有資料遺失。請讓門市與後台程式完成交易並離線後，再執行一次。";
    case Kind::unknownType:
      return "資料庫伺服器傳回了本程式讀不了的資料型別（見上方）：本程式不會把讀不到的值當成 0 "
             "或空白使用。沒有提交的變更都已由資料庫回復（結轉在提交前停止時，沒有刪除任何單據，"
             "期初餘額與開帳日期都沒有變更）。請確認" +
             (p.host.empty() ? std::string("資料庫") : serverNamed(p)) +
             "是 Firebird 3.0、4.0 或 5.0，並把這段訊息交給 Kestrane 的維護人員。";
    case Kind::serverWillNotEncrypt:
      return serverNamed(p) +
             " 不接受加密連線（它的 firebird.conf 設定了 WireCrypt = Disabled），而" +
             settingsNamed(p) +
             "要求加密：沒有連線，資料庫沒有任何變更。請在門市伺服器的 firebird.conf 設定 "
             "WireCrypt = Enabled（或 Required）並重新啟動 Firebird，再試一次；" +
             optOut(p);
    case Kind::userCannotEncrypt:
      return serverNamed(p) + " 無法加密使用者 " + (p.user.empty() ? "（未設定）" : p.user) +
             " 的連線，而" + settingsNamed(p) +
             "要求加密：沒有連線，資料庫沒有任何變更。只有以 SRP 建立的使用者能加密連線，這個使用"
             "者應是舊式（Legacy_Auth）使用者。請在門市伺服器上為本程式建立 SRP 使用者（isql 執行 "
             "CREATE USER 名稱 PASSWORD '密碼' USING PLUGIN Srp；firebird.conf 的 AuthServer 要含 "
             "Srp），填入該區段的 User_Name 與密碼，再試一次。伺服器的 WireCrypt 是 Enabled 時，"
             "也可以不加密：" +
             optOut(p);
    // Unlike the two encryption cases above, this one does not offer optOut: the sentence sends
    // the operator to a newer server instead.
    case Kind::serverCannotEncrypt:
      return serverNamed(p) +
             " 的 Firebird 早於 3.0，不能加密連線（它不理會加密的要求，資料以明文傳送），而" +
             settingsNamed(p) +
             "要求加密：已立即中斷連線，資料庫沒有任何變更。請先把門市資料庫移到 Firebird 3.0 "
             "以上的伺服器（用 gbak 備份，再以新版的 gbak 還原），再試一次。";
    // Leaves the switch for the empty return below, which callers read as "no line fits". There is
    // no default, so a compiler that checks switches can report a new kind that has no sentence.
    case Kind::other:
      break;
  }
  return {};
}

}  // namespace

std::string errorAdvice(const std::exception& error, const Store& store) {
  const Kind kind = db::kindOf(error);
  // Returns before placeOf, so the settings are not read for an error that has no line anyway.
  if (kind == Kind::other) return {};
  return lineFor(kind, placeOf(store), error.what());
}

// Goes from the particular to the general: the two folder errors get a sentence built from their
// own fields, a settings folder is reworded from its text, and any other Said is passed on word
// for word. Testing Said earlier would return the plain what() for an error that is also one of
// the others.
std::optional<std::string> toolSentence(const std::exception& error) {
  if (const auto* scratch = dynamic_cast<const maintenance::ScratchFolderError*>(&error))
    return "無法建立暫存資料夾 " + scratch->folder() + ": " +
           std::strerror(scratch->errorNumber()) + "；請確認 TMPDIR 指向可寫入的資料夾後再試一次";
  if (const auto* blank = dynamic_cast<const maintenance::BlankFolderError*>(&error))
    return "備份沒有開始：備份程式 " + blank->goScript() +
           " 所在的資料夾名稱含有空白，系統無法啟動它。請把 KESTRANE_DRIVE_C 設成名稱沒有空白的"
           "資料夾後再備份一次；資料庫沒有任何變更。";
  const std::string text = error.what();
  // Recognised by its kind, not by a type of its own, and worded by the same helper as in lineFor,
  // so both ways give the same sentence.
  if (db::kindOf(error) == Kind::settingsFolder) return settingsFolderText(text);
  if (dynamic_cast<const Said*>(&error)) return text;
  return std::nullopt;
}

std::optional<std::string> toolSentence(const std::exception_ptr& error) {
  if (!error) return std::nullopt;
  try {
    // An exception_ptr gives no direct access to its object; rethrowing and catching by reference
    // keeps the dynamic type that the casts rely on. Something not derived from std::exception
    // ends as nullopt.
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return toolSentence(e);
  } catch (...) {
  }
  return std::nullopt;
}

ErrorParts errorParts(const std::exception& error, const Store& store) {
  const std::string text = error.what();
  // The tool's own errors are the sentence.
  if (auto own = toolSentence(error)) return {std::move(*own), {}};
  // errorAdvice works on the error's unaltered what(), since its searches depend on the exact
  // wording; errorBoxText is applied only to the copy shown as details.
  const std::string advice = errorAdvice(error, store);
  return {advice.empty() ? kUnexplainedError : advice, platform::errorBoxText(text)};
}

ErrorParts errorParts(const std::exception_ptr& error, const Store& store) {
  if (!error) return {};
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return errorParts(e, store);
  } catch (...) {
    // An object that is not a std::exception has no what() to show, so a fixed text takes the
    // place of the driver's.
    return {kUnexplainedError, platform::errorBoxText("Unknown error")};
  }
}

namespace {

// The sentence first, as the window's box opens with it; the driver's text after it.
std::string joined(const ErrorParts& parts) {
  // Empty details, as with the tool's own errors, leave out the 技術細節 heading too.
  return parts.details.empty() ? parts.sentence : parts.sentence + "\n技術細節：" + parts.details;
}

}  // namespace

std::string errorText(const std::exception& error, const Store& store) {
  return joined(errorParts(error, store));
}

std::string errorText(const std::exception_ptr& error, const Store& store) {
  return error ? joined(errorParts(error, store)) : std::string();
}

}  // namespace kestrane::store
