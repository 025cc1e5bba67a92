#include "rollover/server_support.h"

namespace kestrane::rollover {
namespace {

// The major version; from the ODS when the server gave no version text (12: 3.0, 13.0: 4.0,
// 13.1: 5.0, 11 and older: 2.x). 0: unknown.
int majorVersion(const db::ServerVersion& server) {
  if (const auto release = db::engineRelease(server)) return release->major;
  if (server.odsMajor == 12) return 3;
  if (server.odsMajor == 13) return server.odsMinor >= 1 ? 5 : 4;
  if (server.odsMajor > 0 && server.odsMajor < 12) return 2;
  return 0;
}

std::string named(const db::ServerVersion& server) {
  const std::string label = db::serverLabel(server);
  return label.empty() ? "（版本不明）" : label;
}

}  // namespace

ServerSupport serverSupport(const db::ServerVersion& server) {
  switch (majorVersion(server)) {
    case 3:
    case 4:
      return ServerSupport::tested;
    case 5:
      return ServerSupport::untested;
    default:
      return ServerSupport::refused;
  }
}

std::string serverLine(const db::ServerVersion& server) {
  std::string line = named(server);
  if (serverSupport(server) == ServerSupport::untested)
    line += "（以與 Firebird 4.0 相同的方式支援，但尚未在 Firebird " +
            std::to_string(majorVersion(server)) + " 上實際測試過：結轉前請確認已有可還原的備份）";
  return line;
}

std::optional<std::string> serverRefusal(const db::ServerVersion& server) {
  if (serverSupport(server) != ServerSupport::refused) return std::nullopt;
  const int major = majorVersion(server);
  const std::string onlyThese =
      "本程式只在 Firebird 3.0、4.0 與 5.0 上結轉，不會在這個伺服器上結轉；資料庫沒有任何變更。\n";
  if (major == 0)
    return "無法得知這個資料庫伺服器的版本（伺服器沒有回報）：" + onlyThese +
           "請確認設定檔的 Database 指向 Firebird 伺服器上的門市資料庫，再試一次。";
  const std::string head = "這個資料庫的伺服器是 " + named(server) + "：" + onlyThese;
  if (major < 3)
    return head +
           "請先把門市資料庫移到 Firebird 3.0 以上的伺服器（建議 4.0 或 5.0）：\n"
           "  1. 讓門市與後台程式都離線，在門市伺服器上用現有的 gbak 備份："
           "gbak -b -user SYSDBA -password 密碼 POSDATA.FDB POSDATA.FBK\n"
           "  2. 安裝新版 Firebird，用新版的 gbak 還原成新檔："
           "gbak -c -user SYSDBA -password 密碼 POSDATA.FBK POSDATA-new.FDB\n"
           "  3. 把設定檔的 Database 指向新檔（舊檔留存備查），門市程式也改用新伺服器，"
           "再執行一次結轉。";
  return head +
         "這個版本比本程式認得的新：請向 Kestrane 的維護人員取得支援它的新版程式，"
         "在那之前不要結轉這家門市。";
}

}  // namespace kestrane::rollover
