#pragma once
// The CLI's words for what its sentences ask of the operator: commands, not window buttons.
#include <string>

#include "rollover/summary_text.h"

namespace kestrane::cli {

// 執行 kestrane-cli … for each thing a sentence may ask; `periodEnd` goes into the archive's.
inline rollover::HowTo terminalHowTo(const std::string& periodEnd) {
  return {"執行 kestrane-cli backup ", "執行 kestrane-cli archive " + periodEnd + " ",
          "執行 kestrane-cli restore-triggers "};
}

}  // namespace kestrane::cli
