#pragma once
// The demo store's stored-value difference as listed rows: 300 cards that a member and a
// sub-card both hold, each written twice; 299 of 4,250 and one of 4,260, 1,275,010 in all.
#include <cstdio>
#include <string>
#include <vector>

#include "report/closing_report.h"

namespace kestrane::report {

inline std::vector<Unmatched> storedValueCards() {
  std::vector<Unmatched> cards;
  for (int i = 0; i < 300; ++i) {
    char id[16];
    std::snprintf(id, sizeof id, "VC%06d", i);
    const double value = i == 0 ? 4260 : 4250;
    cards.push_back({"stored_value", "two_master_rows", id, value, value, {}, 2, 1});
  }
  return cards;
}

}  // namespace kestrane::report
