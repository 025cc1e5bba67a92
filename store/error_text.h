#pragma once
// What an error means for the operator of a store. The driver's text stays as it is; a line in
// Traditional Chinese is added that says what happened, names the settings file, the database
// or the server, and the next step. One table maps the errors to those lines, for the window's
// error box and the CLI alike. It lives here, not in db/, because the line names what only the
// store knows as a whole: which settings file and section the operator has to open.
#include <exception>
#include <optional>
#include <string>

#include "store/store.h"

namespace kestrane::store {

// The line for `error` of a connect or a statement on `store`'s database; "" when no line of
// the table fits (the driver's text is then all there is to show).
std::string errorAdvice(const std::exception& error, const Store& store);

// The sentence of an error the tool words wholly itself (a Said: a stop, a refusal, a wait that
// ran out; a scratch folder it could not make, a settings file that is a folder): it needs no
// driver's text beside it. nullopt for any other error, and for none.
std::optional<std::string> toolSentence(const std::exception& error);
std::optional<std::string> toolSentence(const std::exception_ptr& error);

// An error as a window's box shows it: the sentence the operator reads first, in Traditional
// Chinese, and the driver's own text (the "." rule applied) for the box's 「技術細節」. An
// error the tool words itself has no details.
struct ErrorParts {
  std::string sentence;
  std::string details;
};
ErrorParts errorParts(const std::exception& error, const Store& store);
ErrorParts errorParts(const std::exception_ptr& error, const Store& store);

// Said when no line of the table fits: the driver's text is all there is.
inline constexpr const char* kUnexplainedError =
    "工作在這一步停止：資料庫或系統回報了本程式無法說明的錯誤（原文在「技術細節」）。請確認連線"
    "設定與資料庫後再試一次；若仍發生，請把技術細節交給 Kestrane 的維護人員。";

// The error as one text (a terminal, a report, a summary): the sentence, then the driver's
// text (the "." rule applied) after 「技術細節：」.
std::string errorText(const std::exception& error, const Store& store);
// The same for an error kept as an exception_ptr (a close that failed); "" for none.
std::string errorText(const std::exception_ptr& error, const Store& store);

}  // namespace kestrane::store
